// gs_screen_pictures: renders the shell's screens in their main states to PNG
// files (run offscreen: QT_QPA_PLATFORM=offscreen).
//
//   gs_screen_pictures OUTDIR HELPDIR
//
// HELPDIR holds the built help pair (Help41.R20 / Help41.S20). Every screen
// runs against a temporary folder of its own; nothing else is touched.
#include "app/startup.h"
#include "establish_pictures.h"
#include "setup/comm_setup_model.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/common/frm_app_help.h"
#include "ui/common/frm_help.h"
#include "ui/common/frm_msg_box.h"
#include "ui/navigator/screens.h"
#include "ui/splash/frm_start.h"
#include "ui/splash/frm_start_qbx.h"
#include "ui/splash/vendor_branding.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

using namespace gs;
using namespace gs::ui;

namespace {
// Output folder, set once in main before any picture is taken; every save call writes into it.
QString g_out;
// Counts pictures that could not be written; main turns a nonzero count into exit code 1.
int g_failures = 0;

void save(QWidget* w, const QString& name)
{
    // Lets pending layout and paint events run first, so the grab shows the widget in its settled
    // state.
    QCoreApplication::processEvents();
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    // A failed write is reported and counted, and the run goes on with the next picture instead of
    // stopping.
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// One run of the program's screens in a fresh folder.
struct Run {
    // Declared before shell and screens, so it is destroyed after them and the folder outlives
    // every screen that uses it.
    QTemporaryDir dir;
    AppShell shell;
    // Held by pointer because Screens must be built after shell has been filled in.
    std::unique_ptr<Screens> screens;
    Run(qint16 brand, qint16 service, const QString& helpDir = QString())
    {
        shell.Folder = dir.path();
        shell.Tables = SharedTables::Build();
        shell.BrandCode = brand;
        shell.ServiceMode = service;
        // Without a help folder the run has no help pair, which the app-help-missing-files picture
        // depends on.
        if (!helpDir.isEmpty())
            for (const char* f : {"Help41.R20", "Help41.S20"})
                QFile::copy(QDir(helpDir).filePath(QLatin1String(f)), dir.filePath(QLatin1String(f)));
        screens = std::make_unique<Screens>(shell);
        // The exit handler does nothing, so a screen that asks to exit cannot end the picture run.
        screens->setExitHandler([](int) {});
    }
};

void splash(qint16 brand, const QString& name)
{
    Run r(brand, 0);
    SplashBase* s = nullptr;
    // Brand 8 gets the frmStartQBX splash and the rest get frmStart; ApplyVendorBranding receives
    // whichever one exists and nullptr for the other.
    if (brand == 8) {
        auto* q = new frmStartQBX(r.shell);
        ApplyVendorBranding(r.shell, nullptr, q);
        s = q;
    } else {
        auto* f = new frmStart(r.shell);
        ApplyVendorBranding(r.shell, f, nullptr);
        s = f;
    }
    s->show();
    save(s, name);
    // The splash has no parent, so it is deleted here, while Run r and its shell still exist.
    delete s;
}

void comm(qint16 brand, qint16 service, const QString& name, const std::function<void(frmComm*)>& act)
{
    Run r(brand, service);
    r.screens->showComm();
    frmComm* c = r.screens->comm();
    // act may be empty, as for the first-start and private-label pictures, which show the screen
    // untouched.
    if (act) act(c);
    save(c, name);
}

void message(const QString& text, const QString& title, const QString& name)
{
    Run r(0, 0);
    frmMsgBox* box = r.screens->showMessage(text, title, false);
    save(box, name);
}
}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The argument list includes the program name, so three entries means OUTDIR and HELPDIR; a
    // bad call returns 2, apart from the 1 for failed writes.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gs_screen_pictures OUTDIR HELPDIR\n");
        return 2;
    }
    g_out = args[1];
    const QString helpDir = args[2];
    QDir().mkpath(g_out);

    splash(1, QStringLiteral("splash-standard"));
    // Each listed code gets its own file, e.g. code 9 gives splash-vendor-9; codes 1 and 8 are
    // taken separately under their own names.
    for (qint16 code : {0, 2, 3, 4, 5, 7, 9}) splash(code, QStringLiteral("splash-vendor-%1").arg(code));
    splash(8, QStringLiteral("splash-private-label"));

    comm(1, 0, QStringLiteral("comm-first-start"), nullptr);
    // Each callback clicks controls in the order a user would before the grab, and the picture
    // name records the state those clicks are meant to reach.
    comm(1, 0, QStringLiteral("comm-modbus-rtu-odd"), [](frmComm* c) {
        c->optProto[1]->click();
        c->optParity[1]->click();
    });
    comm(1, 0, QStringLiteral("comm-modbus-ascii"), [](frmComm* c) { c->optProto[2]->click(); });
    comm(1, 1, QStringLiteral("comm-kf-service-mode"), [](frmComm* c) { c->optDevice[1]->click(); });
    comm(1, 0, QStringLiteral("comm-transmitter-kte"), [](frmComm* c) { c->optDevice[3]->click(); });
    comm(1, 0, QStringLiteral("comm-one-meter-question"), [](frmComm* c) { c->cmd485HD->click(); });
    // The steps depend on their order: the answer clicked on cmdOneNo follows the click on
    // cmd485HD, and only then is text typed into txtInitial.
    comm(1, 0, QStringLiteral("comm-address-entry"), [](frmComm* c) {
        c->optProto[1]->click();
        c->cmd485HD->click();
        c->cmdOneNo->click();
        // Typed as key clicks rather than set directly, so the line edit's input handling runs as
        // it would for a user.
        QTest::keyClicks(c->txtInitial, QStringLiteral("12"));
    });
    comm(8, 0, QStringLiteral("comm-private-label"), nullptr);

    message(QStringLiteral("Password Error.|Check Caps Lock because Password is case sensitive."),
            QStringLiteral("Password"), QStringLiteral("msgbox-two-lines"));
    message(QStringLiteral("OK"), QStringLiteral(" "), QStringLiteral("msgbox-short"));
    message(QStringLiteral("No devices found.  Make sure that:|  1. Power to the Node has been on for more than 5 "
                           "minutes.|  2. The Node Connection Status is 'Connected'.|  3. The Baud rate of a "
                           "connected device is 4800, 9600 or 19200.|     Devices with these Baud rates will be "
                           "discovered regardless of the Node's Serial Settings.||     To discover a device with a "
                           "Baud rate lower than 4800, click the Serial Port tab and|     set the Node's Serial "
                           "Settings to the devices's Protocol, Baud Rate and Parity settings.|     PUT these "
                           "settings to the Node and then click the 'Device Discovery' tab again."),
            QStringLiteral("No Device Response"), QStringLiteral("msgbox-nine-lines"));
    // '|' separates the lines of a message, so eleven separators give the twelve lines this
    // picture is named for.
    message(QStringLiteral("1|2|3|4|5|6|7|8|9|10|11|12"), QStringLiteral("Twelve lines"),
            QStringLiteral("msgbox-twelve-lines"));

    {
        // Each block scopes its own Run, so that run's temporary folder is gone before the next
        // one starts.
        Run r(1, 0);
        r.screens->showHelp();
        save(r.screens->help(), QStringLiteral("help"));
    }
    {
        Run r(8, 0);
        r.screens->showHelp();
        save(r.screens->help(), QStringLiteral("help-private-label"));
    }
    {
        Run r(1, 0, helpDir);
        r.screens->showAppHelp(4121);
        save(r.screens->appHelp(), QStringLiteral("app-help-4121"));
    }
    {
        // Same topic as the picture above but with no help pair copied, so the screen shows its
        // missing-file state.
        Run r(1, 0);
        r.screens->showAppHelp(4121);
        save(r.screens->appHelp(), QStringLiteral("app-help-missing-files"));
    }
    // Uses the same save, so failures in those pictures also count toward the exit code.
    RenderEstablishAndSelection([](QWidget* w, const QString& name) { save(w, name); });
    return g_failures ? 1 : 0;
}
