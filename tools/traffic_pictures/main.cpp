// gs_traffic_pictures: renders the traffic window to PNG files. Run offscreen
// (QT_QPA_PLATFORM=offscreen):
//
//   gs_traffic_pictures OUTDIR
//
// A simulated meter on virtual time answers the establish screen: a Modbus RTU
// panel meter for the success (the window taken while the attempt still runs),
// and a meter that answers every request with exception 2 for the failure,
// where the establish screen is taken too, its diagnosis under the status line.
#include "common/establish_rig.h"
#include "ui/traffic/frm_traffic.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

using namespace gs;

namespace {

class QuietSink final : public MessageSink {
public:
    void ShowMessage(const QString&, const QString&) override {}
};

// Modbus RTU, no parity (two stop bits), Com 3 at 9600, RS-232.
struct Run : test::EstablishRig<QuietSink> {
    ui::frmTraffic* traffic = nullptr;

    explicit Run(const sim::MeterConfig& config) : EstablishRig(QStringLiteral("150310000001000000000000010"))
    {
        meter.Configure(config);
        setup.Write(SetupField::StopBitsOption, 1);
        open();
        screen->cmdTraffic_Click();
        traffic = qobject_cast<ui::frmTraffic*>(screen->TrafficWindow());
        traffic->resize(1240, 520);
    }
};

bool save(QWidget* w, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gs_traffic_pictures OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;
    {
        // During a success: taken when identification has named the meter,
        // before the attempt saves and reports.
        Run r{sim::MeterConfig{}};
        bool taken = false;
        QObject::connect(&r.screen->Attempt(), &EstablishAttempt::meterTypeChanged, r.traffic,
                         [&](const QString& text) {
                             if (taken || text.isEmpty() || !r.screen->Attempt().Running()) return;
                             taken = true;
                             r.traffic->View()->Refresh();
                             ok = save(r.traffic, out, QStringLiteral("traffic-success")) && ok;
                         });
        r.screen->cmdEstablish_Click();
        ok = taken && ok;
    }
    {
        sim::MeterConfig c;
        c.exceptionCode = 2;
        Run r{c};
        r.screen->cmdEstablish_Click();
        r.traffic->View()->Refresh();
        ok = save(r.traffic, out, QStringLiteral("traffic-failure")) && ok;
        ok = save(r.screen, out, QStringLiteral("establish-diagnosis")) && ok;
    }
    return ok ? 0 : 1;
}
