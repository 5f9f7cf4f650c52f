// gs_findmeter_pictures: renders the Find Meter window to PNG files. Run
// offscreen (QT_QPA_PLATFORM=offscreen):
//
//   gs_findmeter_pictures OUTDIR
//
// Three simulated ports on virtual time, slowed so the search can be caught
// while it runs: COM1 with a Modbus RTU meter at 19200 baud, even parity;
// COM2 with a Custom ASCII counter at 2400 baud; COM3 with nothing on it.
// While it searches, COM3's row is selected and its latest try shows below;
// the last picture shows the traffic of the try that found COM1's meter.
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "ui/findmeter/frm_find_meter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QTableWidget>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace gs;

namespace {

struct Line {
    sim::VirtualClock clock;
    sim::SimulatedMeter meter;
    sim::SimulatedPort port{clock, meter};
};

// The worker's port: forwards to a line the factory keeps.
struct Forward final : SerialControl {
    std::shared_ptr<Line> l;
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

findmeter::PortFactory factory()
{
    return [](qint16 number) {
        auto line = std::make_shared<Line>();
        sim::MeterConfig c;
        char parity = 'n';
        int bits = 8;
        if (number == 1) {
            c.protocol = sim::MeterProtocol::ModbusRtu;
            c.baud = 19200;
            c.parity = 2;
            parity = 'e';
        } else if (number == 2) {
            c.protocol = sim::MeterProtocol::CustomAscii;
            c.baud = 2400;
            c.typeCode = 3;
            c.revision = 70;
        } else {
            c.fault = sim::LineFault::Silent;
        }
        line->meter.Configure(c);
        line->port.SetMeterFrame(parity, bits);
        // About a tenth of real time, so the picture catches the search.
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
        std::fprintf(stderr, "gs_findmeter_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gs_findmeter_pictures OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    findmeter::SearchSpace space;
    space.rates = findmeter::DefaultRates(0);
    ui::frmFindMeter w(
        {{1, "/dev/serial/by-id/usb-FTDI_FT232R_A10K3QZ-if00-port0"}, {2, "/dev/ttyUSB1"}, {3, "/dev/ttyUSB2"}}, space,
        factory());
    w.show();
    bool ok = save(&w, out, "findmeter-idle");
    w.Start();
    w.Rows()->selectRow(2);  // COM3's latest try, live
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 700) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ok = save(&w, out, "findmeter-searching") && ok;
    w.Search().WaitFinished();
    ok = save(&w, out, "findmeter-result") && ok;
    // The traffic of the try that found the Modbus RTU meter on COM1.
    for (int row = 0; row < w.Found().size(); ++row)
        if (w.Found()[row].port == 1) w.Results()->selectRow(row);
    ok = save(&w, out, "findmeter-traffic") && ok;
    return ok ? 0 : 1;
}
