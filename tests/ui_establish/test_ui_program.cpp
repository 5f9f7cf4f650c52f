// The program's screens together, offscreen, with the establish screen's
// engine on a simulated meter and virtual time: what another screen may do
// while an attempt runs, the selection screen after an establish, and the end
// of the program when its last screen goes.
#include "app/startup.h"
#include "common/files.h"
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "selection_model/fakes.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/establish/frm_ec.h"
#include "ui/navigator/screens.h"
#include "ui/selection/frm_app.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace gs;
using namespace gs::ui;

namespace {

// Revision 68 of an RTU panel meter is series 2: PANELB.exe.
const QByteArray kRtuFile = "150310010010000000000000000\r\n01F6000000000000F6CB00000000\r\n";

struct Program {
    QTemporaryDir dir;
    AppShell shell;
    sim::VirtualClock clock;
    sim::SimulatedMeter meter;
    sim::SimulatedPort port{clock, meter};
    gs::test::RecordingSink sink;
    std::unique_ptr<Screens> screens;
    std::unique_ptr<SerialEngine> engine;
    QList<int> exits;

    explicit Program(const QByteArray& settings = kRtuFile)
    {
        gs::test::writeFile(dir.filePath("Settings.SSS"), settings);
        gs::test::writeFile(dir.filePath("C0.ID"), "1");
        for (const char* name : {"PANELA.exe", "PANELB.exe"}) gs::test::installStandIn(dir.path(), name);
        qputenv("GS_STAND_IN_RECORD", dir.filePath("record.log").toLocal8Bit());
        shell = RunStartup(dir.path());
        screens = std::make_unique<Screens>(shell);
        screens->setExitHandler([this](int status) { exits << status; });
        clock.OnYield([] { QCoreApplication::processEvents(); });
        engine = std::make_unique<SerialEngine>(screens->engine(), screens->setup(), shell.Tables, clock, port, sink);
        screens->setSerialEngine(engine.get());
    }
    ~Program()
    {
        screens.reset();  // the screens go before the engine they use
    }
    frmComm* comm()
    {
        screens->showComm();
        return screens->comm();
    }
    ui::frmEC* ec() const { return screens->establish(); }
    ui::frmApp* app() const { return screens->selection(); }
    template <typename T = QWidget>
    T* child(QWidget* screen, const char* name) const
    {
        return screen ? screen->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QByteArray savedLine1() const { return gs::test::readFile(dir.filePath("Settings.SSS")).left(27); }
};

void click(QWidget* w)
{
    QVERIFY(w);
    const QPoint at = qobject_cast<QRadioButton*>(w) ? QPoint(8, w->height() / 2) : w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

}  // namespace

class TestUiProgram : public QObject {
    Q_OBJECT
private slots:
    // Nothing an attempt reads or writes changes while it runs: the
    // communications setup screen made active (a click on it, Alt-Tab) or
    // shown again during the exchange waits with its activation until the
    // attempt is over, and no other screen takes input meanwhile.
    void setupScreenActivatedDuringAnAttempt_data()
    {
        QTest::addColumn<bool>("shownAgain");  // Screens::showComm rather than a window activation
        QTest::newRow("window activated") << false;
        QTest::newRow("shown again") << true;
    }
    void setupScreenActivatedDuringAnAttempt()
    {
        QFETCH(bool, shownAgain);
        Program p;
        frmComm* c = p.comm();
        QCOMPARE(c->activations(), 1);
        click(c->cmd232);
        ui::frmEC* ec = p.ec();
        QVERIFY(ec && ec->isVisible());

        int activationsDuring = -1;
        bool commEnabledDuring = true;
        bool done = false;
        p.clock.OnYield([&] {
            if (done || !ec->Attempt().Running()) return;
            done = true;
            if (shownAgain) {
                p.screens->showComm();
            } else {
                QEvent activate(QEvent::WindowActivate);
                QApplication::sendEvent(c, &activate);
            }
            activationsDuring = c->activations();
            commEnabledDuring = c->isEnabled();
        });
        click(p.child(ec, "cmdEstablish"));
        QVERIFY(done);
        QCOMPARE(activationsDuring, 1);
        QVERIFY(!commEnabledDuring);
        QVERIFY(c->isEnabled());
        QCOMPARE(p.child<QLabel>(ec, "lblMType")->text(), QString(" DPM Revision 68"));
        // The saved revision and series are the meter's.
        QCOMPARE(p.savedLine1().mid(12, 3), QByteArray("068"));
        QCOMPARE(p.engine->Engine().SeriesTwo, qint16(1));
        // Shown during the attempt, the screen's activation runs at its end.
        if (shownAgain) QCOMPARE(c->activations(), 2);
    }

    // The selection screen rebuilds itself each time it becomes active: after
    // an establish saved a newer panel meter, it offers series 2.
    void selectionReactivatesAfterAnEstablish()
    {
        Program p;
        // The setup screen is deleted once it closes: hold it by a guard.
        QPointer<frmComm> c = p.comm();
        click(c->cmdNone);
        ui::frmApp* app = p.app();
        QVERIFY(app && app->isVisible());
        QCOMPARE(app->activations(), 1);
        QVERIFY(p.child<QRadioButton>(app, "optQuintara")->isChecked());
        click(p.child(app, "cmdBack"));
        // The selection left the KF panel meter in the file; the panel meter.
        click(c->optDevice[0]);
        click(c->cmd232);
        ui::frmEC* ec = p.ec();
        QVERIFY(ec);
        click(p.child(ec, "cmdEstablish"));
        QVERIFY2(p.savedLine1().mid(12, 3) == "068",
                 qPrintable(p.child<QLabel>(ec, "Label1")->text() + " / " + p.savedLine1()));

        ec->activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), ec->windowHandle());
        app->activateWindow();
        QTRY_COMPARE(app->activations(), 2);
        QVERIFY(p.child<QRadioButton>(app, "optQuintara2")->isChecked());
        QVERIFY(p.child<QRadioButton>(app, "optDPM")->isChecked());
    }

    // The program ends when its last screen goes, whichever screen that is.
    void endsWhenTheLastScreenGoes()
    {
        Program p;
        // The setup screen is deleted once it closes: hold it by a guard.
        QPointer<frmComm> c = p.comm();
        click(c->cmdNone);
        ui::frmApp* app = p.app();
        QVERIFY(app);
        click(p.child(app, "cmdBack"));
        // The selection left the KF panel meter in the file; the panel meter.
        click(c->optDevice[0]);
        click(c->cmd232);
        ui::frmEC* ec = p.ec();
        QVERIFY(ec);
        click(p.child(ec, "cmdEstablish"));
        click(p.child(ec, "cmdMMenuSC"));
        // The device program started; the communications and establish
        // screens went, the selection screen is still open.
        QTRY_VERIFY(!p.screens->establish());
        QVERIFY(app->isVisible());
        QVERIFY(!c || !c->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(p.exits.isEmpty());
        // Its Quit closes the last screen: the program ends.
        click(p.child(app, "cmdQuit"));
        QTRY_COMPARE(p.exits, QList<int>{0});
    }

    void selectionQuitWithTheSetupScreenStillOpenGoesOn()
    {
        Program p;
        frmComm* c = p.comm();
        click(c->cmdNone);
        click(p.child(p.app(), "cmdQuit"));
        QTRY_VERIFY(!p.screens->selection());
        QCoreApplication::processEvents();
        QVERIFY(c->isVisible());
        QVERIFY(p.exits.isEmpty());
    }

    // Return and keypad Enter press the focused command button on every
    // screen, as Space does.
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("path");    // how the screen is reached
        QTest::addColumn<QString>("window");  // the screen's name
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("keypad");
        QTest::newRow("setup: RS-232") << "comm"
                                       << "frmComm"
                                       << "cmd232" << false;
        QTest::newRow("setup: YES, keypad") << "question"
                                            << "frmComm"
                                            << "cmdOneYes" << true;
        QTest::newRow("setup: NO") << "question"
                                   << "frmComm"
                                   << "cmdOneNo" << false;
        QTest::newRow("setup: Help") << "comm"
                                     << "frmComm"
                                     << "cmdHelp" << false;
        QTest::newRow("establish: Establish") << "establish"
                                              << "frmEC"
                                              << "cmdEstablish" << false;
        QTest::newRow("establish: Main Menu, keypad") << "established"
                                                      << "frmEC"
                                                      << "cmdMMenuSC" << true;
        QTest::newRow("establish: Back") << "establish"
                                         << "frmEC"
                                         << "cmdBack" << false;
        QTest::newRow("selection: Back") << "selection"
                                         << "frmApp"
                                         << "cmdBack" << false;
        QTest::newRow("selection: Quit, keypad") << "selection"
                                                 << "frmApp"
                                                 << "cmdQuit" << true;
        QTest::newRow("help: OK") << "help"
                                  << "frmHelp"
                                  << "cmdOK" << false;
        QTest::newRow("context help: Close") << "appHelp"
                                             << "frmAppHelp"
                                             << "cmdClose" << true;
        QTest::newRow("message box: OK") << "message"
                                         << "frmMsgBox"
                                         << "cmdOK" << false;
    }
    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, path);
        QFETCH(QString, window);
        QFETCH(QString, button);
        QFETCH(bool, keypad);
        Program p;
        if (path == "help")
            p.screens->showHelp();
        else if (path == "appHelp")
            p.screens->showAppHelp(4121);
        else if (path == "message")
            p.screens->showMessage("Node communications appears broken.", "Re-Connect", false);
        else {
            frmComm* c = p.comm();
            if (path == "question") click(c->cmd485HD);
            if (path == "establish" || path == "established") click(c->cmd232);
            if (path == "established") click(p.child(p.ec(), "cmdEstablish"));
            if (path == "selection") click(c->cmdNone);
        }
        QPushButton* b = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == window && w->isVisible()) b = w->findChild<QPushButton*>(button);
        QVERIFY2(b && b->isVisible() && b->isEnabled(), qPrintable(button));
        b->setFocus();
        QSignalSpy pressed(b, &QPushButton::clicked);
        QTest::keyClick(b, keypad ? Qt::Key_Enter : Qt::Key_Return, keypad ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(pressed.count(), 1);
    }
};

QTEST_MAIN(TestUiProgram)
#include "test_ui_program.moc"
