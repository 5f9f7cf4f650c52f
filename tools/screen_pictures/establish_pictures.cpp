// Pictures of the establish screen (idle, waiting, success, failure) and of
// the instrument selection screens, each against a folder of its own, with a
// simulated meter on virtual time behind the establish screen.
#include "establish_pictures.h"

#include "app/program_launcher.h"
#include "common/establish_rig.h"
#include "ui/selection/frm_app.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace gs::ui {
namespace {

// Prints each message and its title to stderr instead of showing it.
class PrintSink final : public MessageSink {
public:
    void ShowMessage(const QString& text, const QString& title) override
    {
        std::fprintf(stderr, "message %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

// Modbus RTU, no parity (two stop bits), Com 3 at 9600.
struct EstablishRun : test::EstablishRig<PrintSink> {
    explicit EstablishRun(qint16 multiMeterBus = 0) : EstablishRig(QStringLiteral("150310000001000000000000010"))
    {
        QFile map(dir.filePath(QStringLiteral("ComPorts.txt")));
        // Written before create(), so the screen is built with this COM map already in the rig's
        // folder.
        if (map.open(QIODevice::WriteOnly)) map.write("COM1=/dev/ttyUSB0\nCOM3=/dev/ttyUSB1\nCOM4=/dev/ttyS0\n");
        map.close();
        setup.SetupString[18] = u'1';
        setup.MultiMeterBus = multiMeterBus;
        create();
        // Address changing is turned on only when the meter bus value is 1.
        screen->SetChangeAddress(multiMeterBus == 1);
        screen->ShowScreen();
    }
};

}  // namespace

void RenderEstablishAndSelection(const std::function<void(QWidget*, const QString&)>& save)
{
    {
        // Each block builds a fresh rig and folder, and they are destroyed when the block ends.
        EstablishRun r;
        save(r.screen, QStringLiteral("establish-idle"));
    }
    {
        EstablishRun r;
        // The flag saves the waiting picture on the first status-line change only and ignores
        // later changes in the same attempt.
        bool taken = false;
        QObject::connect(&r.screen->Attempt(), &EstablishAttempt::statusLineChanged, r.screen.data(), [&] {
            if (taken) return;
            taken = true;
            save(r.screen, QStringLiteral("establish-waiting"));
        });
        r.screen->cmdEstablish_Click();
        // The waiting picture is taken from inside the attempt through the signal, and the success
        // picture after the click handler returns.
        save(r.screen, QStringLiteral("establish-success"));
    }
    {
        EstablishRun r;
        sim::MeterConfig c;
        c.protocol = sim::MeterProtocol::CustomAscii;
        c.revision = 68;
        r.meter.Configure(c);
        // The setup's protocol field is set to 0 to go with the meter's CustomAscii protocol set
        // just above.
        r.setup.Write(SetupField::Protocol, 0);
        r.screen->cmdEstablish_Click();
        save(r.screen, QStringLiteral("establish-success-display-test"));
    }
    {
        EstablishRun r(1);
        sim::MeterConfig c;
        // A silent meter, on a rig built with bus value 1, gives the failure picture.
        c.fault = sim::LineFault::Silent;
        r.meter.Configure(c);
        r.screen->cmdEstablish_Click();
        save(r.screen, QStringLiteral("establish-failure"));
    }

    // Brand 1 gives the standard selection, plus a transmitter picture after clicking optDPMTxmr;
    // brand 0 gives the other-brand picture.
    for (const qint16 brand : {qint16(1), qint16(0)}) {
        QTemporaryDir dir;
        SetupState setup;
        PrintSink sink;
        auto* app = new frmApp(SelectionContext{setup, dir.path(), brand, SystemProgramLauncher(), sink, {}, nullptr});
        app->ShowScreen();
        save(app, brand == 1 ? QStringLiteral("selection-standard") : QStringLiteral("selection-other-brand"));
        if (brand == 1) {
            app->findChild<QRadioButton*>(QStringLiteral("optDPMTxmr"))->click();
            save(app, QStringLiteral("selection-transmitter"));
        }
        // The screen has no parent, so it is deleted here, before its folder and sink go out of
        // scope.
        delete app;
    }
    {
        QTemporaryDir dir;
        SetupState setup;
        PrintSink sink;
        // Brand value 8 gives the private-label selection screen.
        auto* qbx = new frmAppQBX(SelectionContext{setup, dir.path(), 8, SystemProgramLauncher(), sink, {}, nullptr});
        qbx->ShowScreen();
        save(qbx, QStringLiteral("selection-private-label"));
        delete qbx;
    }
}

}  // namespace gs::ui
