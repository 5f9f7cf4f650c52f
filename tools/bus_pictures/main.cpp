// gs_bus_pictures: renders the Bus window to PNG files. Run offscreen
// (QT_QPA_PLATFORM=offscreen):
//
//   gs_bus_pictures OUTDIR
//
// One simulated RS-485 line on virtual time behind COM3, slowed so the sweep
// can be caught while it runs: three Modbus RTU meters at 19200 baud without
// parity, at addresses 3 (a counter), 12 and 40 (panel meters). The pictures:
// the window searching (the first meter found), with its result, and with the
// identification traffic of the meter at address 12.
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "ui/bus/frm_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QThread>
#include <cstdio>
#include <deque>
#include <memory>

using namespace gs;

namespace {

sim::MeterConfig meterAt(int address, int type, int revision)
{
    sim::MeterConfig c;
    c.protocol = sim::MeterProtocol::ModbusRtu;
    c.baud = 19200;
    c.modbusAddress = address;
    c.addressWordLow = address;
    c.addressWordHigh = 0x40 | (address & 31);
    c.typeCode = type;
    c.revision = revision;
    return c;
}

struct Line {
    sim::VirtualClock clock;
    std::deque<sim::SimulatedMeter> meters;
    std::unique_ptr<sim::SimulatedPort> port;
    Line()
    {
        for (const sim::MeterConfig& c : {meterAt(40, 1, 68), meterAt(3, 2, 66), meterAt(12, 1, 70)})
            meters.emplace_back(c);
        port = std::make_unique<sim::SimulatedPort>(clock, meters[0]);
        port->SetMeterFrame('n', 8);
        for (size_t i = 1; i < meters.size(); ++i) port->AddMeter(meters[i], 5, 'n', 8);
    }
};

// The search's port: forwards to a line the factory keeps.
struct Forward final : SerialControl {
    std::shared_ptr<Line> l;
    void SetCommPort(qint16 p) override { l->port->SetCommPort(p); }
    qint16 CommPort() const override { return l->port->CommPort(); }
    void SetSettings(const LineFormat& s) override { l->port->SetSettings(s); }
    LineFormat Settings() const override { return l->port->Settings(); }
    bool PortOpen() const override { return l->port->PortOpen(); }
    bool SetPortOpen(bool o) override { return l->port->SetPortOpen(o); }
    bool ChangeOpenSettings(const LineFormat& s) override { return l->port->ChangeOpenSettings(s); }
    void SetRTSEnable(bool on) override { l->port->SetRTSEnable(on); }
    void SetDTREnable(bool on) override { l->port->SetDTREnable(on); }
    void SetHandshaking(int m) override { l->port->SetHandshaking(m); }
    int InBufferCount() override { return l->port->InBufferCount(); }
    int OutBufferCount() override { return l->port->OutBufferCount(); }
    QByteArray Input() override { return l->port->Input(); }
    bool Output(const QByteArray& b) override { return l->port->Output(b); }
    PortFailure Failure() const override { return l->port->Failure(); }
    void ClearFailure() override { l->port->ClearFailure(); }
};

findmeter::PortFactory factory()
{
    return [](qint16) {
        auto line = std::make_shared<Line>();
        // About a tenth of real time, so the picture catches the sweep.
        line->clock.OnYield([clock = &line->clock] {
            if (clock->NowMs() % 10 == 0) QThread::usleep(1000);
        });
        findmeter::PortResources r;
        auto f = std::make_unique<Forward>();
        f->l = line;
        r.clock = &line->clock;
        r.serial = std::move(f);
        return r;
    };
}

bool save(QWidget* w, const QString& dir, const char* name)
{
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name) + ".png");
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "gs_bus_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Runs the event loop until `done` or the time is up.
template <typename F>
bool until(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gs_bus_pictures OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    findmeter::BusSpace bus;
    bus.space.rates = findmeter::DefaultRates(0);
    bus.space.link = findmeter::Link::Rs485Half;
    ui::frmBus w(3, bus, factory());
    w.show();
    bool ended = false;
    QObject::connect(&w.Model(), &ui::BusModel::finished, [&] { ended = true; });
    w.Start();
    // Searching: the sweep under way, the first meter in the table.
    bool ok = until([&] { return w.Table()->rowCount() >= 1; }, 60000);
    ok = save(&w, out, "bus-searching") && ok;
    ok = until([&] { return ended; }, 120000) && ok;
    ok = save(&w, out, "bus-result") && ok;
    w.Table()->selectRow(1);  // the meter at address 12
    ok = save(&w, out, "bus-traffic") && ok;
    return ok ? 0 : 1;
}
