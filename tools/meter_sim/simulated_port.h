#pragma once
// A serial control with a simulated meter behind it, on any clock (the
// virtual clock in unit tests). Bytes written reach the meter after their
// wire time at the opened rate; the meter's answer arrives after a turnaround
// and its own wire time; an echoing adapter returns every byte sent. Faults
// can be injected: a port that will not open, a write that fails.
//
// More meters can share the line (an RS-485 bus): each hears every request
// at its own rate and character frame and answers after its own turnaround.
// Answers that overlap on the wire mix (see line_mix.h).
#include "meter_sim/line_mix.h"
#include "meter_sim/simulated_meter.h"
#include "protocol/serial_control.h"

#include <QList>
#include <QSet>
#include "app/clock.h"

namespace gs::sim {

class SimulatedPort final : public SerialControl {
public:
    SimulatedPort(Clock& clock, SimulatedMeter& meter);

    // --- what the line is like ----------------------------------------------
    // Ports that exist; every number when never set.
    void SetPresentPorts(const QList<qint16>& ports);
    // The next opens fail with this kind (None: they work again).
    void FailOpenWith(PortFailure::Kind kind) { m_openFailure = kind; }
    // The n-th write from now (1 = the next) fails as a device that went away.
    void FailWriteAfter(int n) { m_failWriteIn = n; }
    // A two-wire adapter that returns every byte sent.
    void SetEcho(bool echo) { m_echo = echo; }
    // The meter's character frame: parity letter ('n', 'o', 'e') and data
    // bits. Set, a port opened with another frame reaches the meter as noise,
    // as a real line would; unset (the default), any frame reaches it.
    void SetMeterFrame(char parity, int dataBits)
    {
        m_meterParity = parity;
        m_meterDataBits = dataBits;
    }
    // A port that cannot change its line format while open (it must be
    // closed and opened again).
    void RefuseChangeWhileOpen(bool refuse) { m_refuseChange = refuse; }
    // Time from the end of a request to the meter's first reply byte.
    void SetTurnaroundMs(int ms) { m_turnaroundMs = ms; }
    // Bytes that arrive at a given time whatever was sent (line noise, a
    // reply in pieces).
    void Inject(qint64 dueMs, const QByteArray& bytes) { m_pending.append({dueMs, bytes}); }
    // Another meter on the same line (owned by the caller), with its own
    // turnaround and character frame (parity 0: any frame reaches it, as
    // SetMeterFrame unset). Its rate is its MeterConfig::baud.
    void AddMeter(SimulatedMeter& meter, int turnaroundMs, char parity = 0, int dataBits = 0)
    {
        m_others.append({&meter, turnaroundMs, parity, dataBits});
    }
    // Requests that more than one meter answered at once.
    int Collisions() const { return m_collisions; }

    // --- what the engine did -----------------------------------------------
    struct Write {
        qint64 atMs;
        QByteArray bytes;
        LineFormat settings;
    };
    const QList<Write>& Writes() const { return m_writes; }
    int Opens() const { return m_opens; }
    LineFormat OpenedSettings() const { return m_openedSettings; }
    bool Rts() const { return m_rts; }
    bool Dtr() const { return m_dtr; }

    // --- SerialControl --------------------------------------------------------
    void SetCommPort(qint16 port) override { m_commPort = port; }
    qint16 CommPort() const override { return m_commPort; }
    void SetSettings(const LineFormat& settings) override;
    LineFormat Settings() const override { return m_settings; }
    bool PortOpen() const override { return m_open; }
    bool SetPortOpen(bool open) override;
    bool ChangeOpenSettings(const LineFormat& settings) override;
    void SetRTSEnable(bool on) override { m_rts = on; }
    void SetDTREnable(bool on) override { m_dtr = on; }
    void SetHandshaking(int) override {}
    int InBufferCount() override;
    int OutBufferCount() override;
    QByteArray Input() override;
    bool Output(const QByteArray& bytes) override;
    PortFailure Failure() const override { return m_failure; }
    void ClearFailure() override { m_failure = {}; }

private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
    };
    struct Drop {
        SimulatedMeter* meter;
        int turnaroundMs;
        char parity;
        int dataBits;
    };
    // What one meter of the line answers to the bytes (nothing when it hears
    // them as noise).
    void hear(const Drop& drop, const QByteArray& bytes, qint64 endMs, QList<Answer>* answers);
    // Answers that overlap on the wire, mixed into what the line carries.
    void deliver(QList<Answer> answers);
    void pump();
    bool applyLine(const LineFormat& settings);
    void fail(PortFailure::Kind kind);
    qint64 wireMs(qsizetype bytes) const;

    Clock& m_clock;
    SimulatedMeter& m_meter;
    QSet<qint16> m_present;
    bool m_anyPort = true;
    PortFailure::Kind m_openFailure = PortFailure::Kind::None;
    int m_failWriteIn = 0;
    bool m_refuseChange = false;
    bool m_echo = false;
    int m_turnaroundMs = 5;
    char m_meterParity = 0;
    int m_meterDataBits = 0;
    char m_parity = 'n';
    int m_dataBits = 8;

    qint16 m_commPort = 0;
    LineFormat m_settings;
    LineFormat m_openedSettings;
    qint32 m_baud = 9600;
    int m_bitsPerChar = 10;
    bool m_open = false;
    bool m_rts = false;
    bool m_dtr = false;
    int m_opens = 0;
    PortFailure m_failure;
    QByteArray m_rx;
    QList<Pending> m_pending;
    qint64 m_txBusyUntil = 0;
    QList<Write> m_writes;
    QList<Drop> m_others;
    int m_collisions = 0;
};

}  // namespace gs::sim
