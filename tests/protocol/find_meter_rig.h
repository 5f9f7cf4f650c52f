#pragma once
// Simulated ports for the Find Meter search: one meter (or none) behind each
// port, at its own rate and character frame, on a virtual clock per port.
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/find_meter.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <deque>
#include <functional>
#include <memory>

namespace gs::test {

// What sits behind one simulated port.
struct LineSpec {
    bool meter = true;
    sim::MeterConfig config;  // config.baud: the meter's rate
    bool echo = false;
    int turnaroundMs = 5;
    // A line that cannot tell parities apart (a pseudo-terminal): the meter
    // hears a request at any character frame.
    bool frameBlind = false;
    // More meters on the same line (an RS-485 bus), each with its turnaround.
    QList<QPair<sim::MeterConfig, int>> others;
};

// A meter of a protocol at a rate and parity.
inline sim::MeterConfig MeterAt(int protocol, qint32 baud, int parity = 0)
{
    sim::MeterConfig c;
    c.protocol = sim::MeterProtocol(protocol);
    c.baud = baud;
    c.parity = parity;
    return c;
}

// One port's simulated line and clock.
struct SimLine {
    sim::VirtualClock clock;
    sim::SimulatedMeter meter;
    sim::SimulatedPort port{clock, meter};
    std::deque<sim::SimulatedMeter> others;

    explicit SimLine(const LineSpec& spec)
    {
        for (const auto& [config, turnaround] : spec.others) {
            others.emplace_back(config);
            const char p = config.protocol == sim::MeterProtocol::CustomAscii ? 'n' : "noe"[config.parity & 3];
            port.AddMeter(others.back(), turnaround, spec.frameBlind ? 0 : p,
                          spec.frameBlind ? 0 : (config.protocol == sim::MeterProtocol::ModbusAscii ? 7 : 8));
        }
        sim::MeterConfig c = spec.config;
        if (!spec.meter) c.fault = sim::LineFault::Silent;
        meter.Configure(c);
        port.SetEcho(spec.echo);
        port.SetTurnaroundMs(spec.turnaroundMs);
        // The frame the meter's protocol and parity give: Custom ASCII 8 bits
        // without parity, Modbus RTU 8 bits, Modbus ASCII 7 bits.
        const char parity = c.protocol == sim::MeterProtocol::CustomAscii ? 'n' : "noe"[c.parity & 3];
        if (!spec.frameBlind) port.SetMeterFrame(parity, c.protocol == sim::MeterProtocol::ModbusAscii ? 7 : 8);
    }
};

// A port factory over a table of lines, one SimLine made per worker in its
// own thread. Ports without a line do not exist.
class SimPorts {
public:
    QHash<qint16, LineSpec> lines;
    // Called on every yield of a port's clock (to slow a search down, to
    // cancel at a given virtual time).
    std::function<void(qint16 port, sim::VirtualClock&)> onYield;

    findmeter::PortFactory Factory()
    {
        return [this](qint16 number) {
            findmeter::PortResources r;
            LineSpec spec = lines.value(number, LineSpec{false, {}, false, 5});
            auto line = std::make_shared<SimLine>(spec);
            if (!lines.contains(number)) line->port.SetPresentPorts({});
            if (onYield) {
                auto hook = onYield;
                sim::VirtualClock* clock = &line->clock;
                line->clock.OnYield([hook, number, clock] { hook(number, *clock); });
            }
            {
                QMutexLocker lock(&m_mutex);
                m_made.insert(number, line);
            }
            // The port object belongs to the worker; the line outlives it so
            // the test can look at what the meter saw.
            struct Forward final : SerialControl {
                std::shared_ptr<SimLine> l;
                void SetCommPort(qint16 p) override { l->port.SetCommPort(p); }
                qint16 CommPort() const override { return l->port.CommPort(); }
                void SetSettings(const LineFormat& s) override { l->port.SetSettings(s); }
                LineFormat Settings() const override { return l->port.Settings(); }
                bool PortOpen() const override { return l->port.PortOpen(); }
                bool SetPortOpen(bool o) override { return l->port.SetPortOpen(o); }
                bool ChangeOpenSettings(const LineFormat& s) override { return l->port.ChangeOpenSettings(s); }
                void SetRTSEnable(bool on) override { l->port.SetRTSEnable(on); }
                void SetDTREnable(bool on) override { l->port.SetDTREnable(on); }
                void SetHandshaking(int m) override { l->port.SetHandshaking(m); }
                int InBufferCount() override { return l->port.InBufferCount(); }
                int OutBufferCount() override { return l->port.OutBufferCount(); }
                QByteArray Input() override { return l->port.Input(); }
                bool Output(const QByteArray& b) override { return l->port.Output(b); }
                PortFailure Failure() const override { return l->port.Failure(); }
                void ClearFailure() override { l->port.ClearFailure(); }
            };
            auto f = std::make_unique<Forward>();
            f->l = line;
            r.clock = &line->clock;
            r.serial = std::move(f);
            return r;
        };
    }

    std::shared_ptr<SimLine> made(qint16 port)
    {
        QMutexLocker lock(&m_mutex);
        return m_made.value(port);
    }

private:
    QMutex m_mutex;
    QHash<qint16, std::shared_ptr<SimLine>> m_made;
};

// Every request the meter received was a read: no write, no broadcast, no
// restart.
inline bool OnlyReads(const sim::SimulatedMeter& meter)
{
    const auto& seen = meter.Observed();
    if (!seen.writtenWord.isEmpty() || seen.broadcasts != 0) return false;
    for (const QByteArray& r : seen.requests) {
        if (r.startsWith('*')) {
            const QByteArray cmd = r.mid(2, 4);
            if (cmd != "X16D" && cmd != "J232") return false;
        } else if (r.startsWith(':')) {
            if (r.mid(3, 2) != "03") return false;
        } else if (r.size() >= 2 && quint8(r[1]) != 3) {
            return false;
        }
    }
    return true;
}

}  // namespace gs::test
