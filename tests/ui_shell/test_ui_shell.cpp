// The screens' shell driven offscreen: start-up per brand code, the splash
// hand-over, the communications setup screen through real clicks and keys,
// the message box figures and the help screens.
#include "app/startup.h"
#include "common/files.h"
#include "setup/comm_setup_model.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/common/frm_app_help.h"
#include "ui/common/frm_help.h"
#include "ui/common/frm_msg_box.h"
#include "ui/common/twips.h"
#include "ui/establish/frm_ec.h"
#include "ui/gui.h"
#include "ui/navigator/screens.h"
#include "ui/node/frm_setup.h"
#include "ui/splash/frm_start.h"
#include "ui/splash/frm_start_qbx.h"
#include "ui/splash/splash_geometry.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

using namespace gs;
using namespace gs::ui;

namespace {
using gs::test::readFile;
using gs::test::writeFile;
const QByteArray kDefaultFile = gs::test::kDefaultSettingsFile;

// Reads the label's text colour from its palette's WindowText role.
QColor textColor(QLabel* l) { return l->palette().color(QPalette::WindowText); }

// The program in a temporary folder of its own: start-up reads C0.ID there.
struct Program {
    // Start-up reads C0.ID from this folder, and the screens save Settings.SSS into it.
    QTemporaryDir dir;
    AppShell shell;
    // Built only after start-up has filled shell, since Screens receives it at construction.
    std::unique_ptr<Screens> screens;
    QStringList shown;
    // Exit statuses Screens would have ended the program with, in order.
    QList<int> exits;

    explicit Program(const QByteArray& identity = QByteArray(), qint16 serviceMode = 0)
    {
        // A null identity means no C0.ID at all, which differs from an empty or unreadable file.
        if (!identity.isNull()) writeFile(dir.filePath("C0.ID"), identity);
        shell = RunStartup(dir.path());
        // Forced after start-up, so a test can turn on the device options that only service mode
        // allows.
        shell.ServiceMode = serviceMode;
        screens = std::make_unique<Screens>(shell);
        // Both lambdas capture this. They belong to screens, which the Program owns, so they
        // cannot outlive it.
        screens->setExitHandler([this](int status) { exits << status; });
        QObject::connect(screens.get(), &Screens::navigated, [this](const QString& s) { shown << s; });
    }
    QString settingsPath() const { return dir.filePath("Settings.SSS"); }
    // The last screen shown, leaving out message boxes.
    QString lastScreen() const
    {
        // Walks backwards so a message box opened over a screen does not hide which screen was
        // reached.
        for (auto it = shown.crbegin(); it != shown.crend(); ++it)
            if (*it != "frmMsgBox") return *it;
        return {};
    }
    frmComm* comm()
    {
        // Each call shows the screen again, which can write or reread Settings.SSS, as
        // commFirstStart and commActivationRereadsTheFile rely on.
        screens->showComm();
        return screens->comm();
    }
};

QString checkedIndexes(const frmComm* c)
{
    // Index of the checked button in a group, or -1 if none is checked. The four indexes are
    // joined in the order protocol, parity, stop bits, device, so protocol 1 with the rest at
    // their first buttons gives "1000".
    const auto idx = [](const auto& group) {
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i]->isChecked()) return int(i);
        return -1;
    };
    return QString("%1%2%3%4")
        .arg(idx(c->optProto))
        .arg(idx(c->optParity))
        .arg(idx(c->optStopBits))
        .arg(idx(c->optDevice));
}

template <typename Group>
QString enabledMask(const Group& group)
{
    QString m;
    // A button counts as 1 only when it is enabled and not explicitly hidden, so hidden
    // private-label buttons count as 0.
    for (auto* b : group) m += b->isEnabled() && !b->isHidden() ? u'1' : u'0';
    return m;
}

// Strikes 8 pixels from the left at mid-height, where an option button's indicator sits; push
// buttons accept the same point.
void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }
}  // namespace

class TestUiShell : public QObject {
    Q_OBJECT
private slots:
    // --- start-up and the splash ------------------------------------------------

    void startupPerBrandCode_data()
    {
        // Row columns: identity bytes, expected BrandCode, private-label splash or not, first
        // caption and colours. Only the first comma-separated field counts, a trailing CR LF is
        // ignored, and text that is not a number gives 0. Codes 6, 12 and -2 keep their value but
        // show the same splash as 1.
        QTest::addColumn<QByteArray>("identity");  // null: no C0.ID
        QTest::addColumn<int>("brand");
        QTest::addColumn<bool>("privateLabel");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        const QColor grey(64, 64, 64), green(0, 255, 0);
        QTest::newRow("1: the maker's own splash") << QByteArray("1") << 1 << false << "HALCREST" << grey << green;
        QTest::newRow("no identity file: block 0")
            << QByteArray() << 0 << false << "METER" << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("0: block 0") << QByteArray("0\r\n") << 0 << false << "METER" << QColor(Qt::black)
                                    << QColor(Qt::white);
        QTest::newRow("3,7: only the first field")
            << QByteArray("3,7\r\n") << 3 << false << "ORRIN" << QColor(224, 224, 224) << QColor(Qt::black);
        QTest::newRow("6: no block") << QByteArray("6") << 6 << false << "HALCREST" << grey << green;
        QTest::newRow("12: no block") << QByteArray("12") << 12 << false << "HALCREST" << grey << green;
        QTest::newRow("-2: no block") << QByteArray("-2") << -2 << false << "HALCREST" << grey << green;
        QTest::newRow("not a number: block 0")
            << QByteArray("abc") << 0 << false << "METER" << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("8: the private-label splash")
            << QByteArray("8") << 8 << true << "VELMORA" << QColor(192, 192, 192) << QColor(0, 51, 204);
    }
    void startupPerBrandCode()
    {
        QFETCH(QByteArray, identity);
        QFETCH(bool, privateLabel);
        QFETCH(QString, firstLine);
        Program p(identity);
        // QTEST compares against the row's column of that name without a separate QFETCH.
        QTEST(int(p.shell.BrandCode), "brand");
        p.screens->start();
        // Exactly one accessor is filled: for the private label splash() is null, as the next
        // check asserts.
        SplashBase* splash = privateLabel ? static_cast<SplashBase*>(p.screens->splashQBX())
                                          : static_cast<SplashBase*>(p.screens->splash());
        QVERIFY(splash);
        QCOMPARE(p.screens->splash() == nullptr, privateLabel);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->label("lblCorvel")->text(), firstLine);
        QCOMPARE(splash->label("lblRev")->text(), QString("Rev.   3. 5. 4"));
        QTEST(splash->palette().color(QPalette::Window), "background");
        QTEST(textColor(splash->label("lblCorvel")), "text");
        // Every splash waits 2500 ms on Timer1 before handing over.
        QCOMPARE(splash->Timer1()->interval(), 2500);
        QVERIFY(splash->Timer1()->isActive());
        if (!privateLabel && p.shell.BrandCode == 0) {
            QCOMPARE(splash->label("lblElectronics")->text(), QString("APPLICATION"));
            QCOMPARE(splash->label("lblInc")->text(), QString("SOFTWARE"));
            QVERIFY(splash->label("lblAppSoft")->text().isEmpty());
            QCOMPARE(splash->shapeColor(0), QColor(Qt::white));
        }
        if (privateLabel) QCOMPARE(splash->label("lblMeter")->text(), QString("KPM-3/ZST-GS"));
    }

    void splashCentring_data()
    {
        // Column: screen size in twips for a splash of 11910 × 8220. Roomy: (19200 − 11910)/2 =
        // 3645 and (16200 − 8220)/2 = 3990. At 9000 high only 780 twips are spare, so y falls to 0
        // while x stays centred at 90/2 = 45. Exactly 1000 to spare still centres, at 500 on both
        // axes.
        QTest::addColumn<QSize>("screen");  // twips
        QTest::addColumn<QPoint>("position");
        QTest::newRow("roomy screen") << QSize(19200, 16200) << QPoint(3645, 3990);
        QTest::newRow("less than 1000 twips to spare: top edge") << QSize(12000, 9000) << QPoint(45, 0);
        QTest::newRow("exactly 1000 to spare") << QSize(12910, 9220) << QPoint(500, 500);
    }
    void splashCentring()
    {
        QFETCH(QSize, screen);
        QTEST(CentredSplashPosition(screen.width(), screen.height(), 11910, 8220), "position");
    }

    // How the splash hands over to frmComm: timer, click, key.
    void splashHandOver_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("handsOver");
        QTest::newRow("standard: timer") << QByteArray("1") << "timer" << true;
        QTest::newRow("standard: click on the screen") << QByteArray("1") << "click" << true;
        QTest::newRow("standard: click on a label") << QByteArray("1") << "lblCopyR" << true;
        QTest::newRow("standard: any key") << QByteArray("1") << "key" << true;
        QTest::newRow("private label: timer") << QByteArray("8") << "timer" << true;
        QTest::newRow("private label: click on a picture") << QByteArray("8") << "Picture1" << true;
        QTest::newRow("private label: click on lblMeter") << QByteArray("8") << "lblMeter" << true;
        QTest::newRow("private label: key does nothing") << QByteArray("8") << "key" << false;
        QTest::newRow("private label: rights notice does nothing") << QByteArray("8") << "lblCopyR" << false;
    }
    void splashHandOver()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QString, how);
        QFETCH(bool, handsOver);
        Program p(identity);
        p.screens->start();
        QPointer<SplashBase> splash = p.screens->splash() ? static_cast<SplashBase*>(p.screens->splash())
                                                          : static_cast<SplashBase*>(p.screens->splashQBX());
        // Every row but the timer one stops Timer1, so a hand-over can only come from the click or
        // key under test.
        if (how == "timer")
            splash->Timer1()->setInterval(1);  // the 2500 ms are checked above; run it now
        else
            splash->Timer1()->stop();
        // For label and picture rows, how names the child object to click; click and key rows go
        // to the splash itself.
        if (how == "click")
            QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(5, 5));
        else if (how == "key")
            QTest::keyClick(splash, Qt::Key_Space);
        else if (how != "timer")
            QTest::mouseClick(splash->findChild<QLabel*>(how), Qt::LeftButton);
        // A hand-over deletes the splash, logs frmComm first and opens it at
        // SavedFormLeft/SavedFormTop converted from twips to pixels.
        if (handsOver) {
            QTRY_VERIFY(splash.isNull());  // unloaded
            QVERIFY(p.screens->comm()->isVisible());
            QCOMPARE(p.shown.first(), QString("frmComm"));
            // frmComm opens where the centred splash stood.
            QCOMPARE(p.screens->comm()->pos(), QPoint(Px(p.shell.SavedFormLeft), Px(p.shell.SavedFormTop)));
        } else {
            // After refused input and a short wait, the splash is still shown, not marked done,
            // and nothing has been navigated to.
            QTest::qWait(20);
            QVERIFY(!splash.isNull() && splash->isVisible());
            QVERIFY(!splash->SplashDone());
            QVERIFY(p.shown.isEmpty());
        }
    }

    void splashClosedWithTheFrameEndsTheProgram()
    {
        Program p("1");
        p.screens->start();
        // Closing the splash frame exits with status 0 without showing any screen.
        p.screens->splash()->close();
        QCOMPARE(p.exits, QList<int>{0});
        QVERIFY(p.shown.isEmpty());
    }

    void splashRecordsItsPositionForLaterScreens()
    {
        Program p("1");
        p.screens->start();
        SplashBase* splash = p.screens->splash();
        const QRect screen = splash->screen()->geometry();
        const QSize outer = splash->frameGeometry().size();
        // Recomputes the centred position from the splash's screen and frame sizes converted to
        // twips. Start-up must have stored exactly that position.
        const QPoint expected = CentredSplashPosition(Twips(screen.width()), Twips(screen.height()),
                                                      Twips(outer.width()), Twips(outer.height()));
        QCOMPARE(QPoint(p.shell.SavedFormLeft, p.shell.SavedFormTop), expected);
        QCOMPARE(splash->pos(), QPoint(Px(expected.x()), Px(expected.y())));
        // Marking the splash done opens frmComm; it and later screens, such as help, reuse the
        // splash position.
        splash->setSplashDone();
        QCOMPARE(p.screens->comm()->pos(), splash->pos());
        p.screens->showHelp();
        QCOMPARE(p.screens->help()->pos(), splash->pos());
    }

    // --- the communications setup screen -------------------------------------

    void commFirstStart()
    {
        Program p("1");
        frmComm* c = p.comm();
        // The first show writes the default settings file into the empty folder.
        QCOMPARE(readFile(p.settingsPath()), kDefaultFile);
        QCOMPARE(c->windowTitle(), QString("Communications Setup"));
        QCOMPARE(checkedIndexes(c), QString("0000"));
        QCOMPARE(c->lblDataBits->text(), QString("8"));
        // Each mask lists the buttons' enabled-and-shown state in group order.
        QCOMPARE(enabledMask(c->optParity), QString("100"));
        QCOMPARE(enabledMask(c->optStopBits), QString("100"));
        QCOMPARE(c->optStopBits[0]->text(), QString("1"));
        QCOMPARE(c->optStopBits[1]->text(), QString("2 Standard"));
        QCOMPARE(c->focusWidget(), c->cmd232);
        QCOMPARE(c->cmd232->text(), QString("RS232  (USB)"));
        QVERIFY(!c->optDevice[1]->isEnabled());  // no service mode
        QVERIFY(c->lblOne->isHidden() && c->cmdOneYes->isHidden() && c->txtInitial->isHidden());
    }

    // Real clicks on the options ("P1 R1" = protocol 1, then parity 1).
    void commClicks_data()
    {
        // script holds space-separated steps. Each step is a letter picking the group (P protocol,
        // R parity, S stop bits, any other letter device) followed by the button index.
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("checked");  // protocol, parity, stop bits, device
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("buttons");  // RS-232, FD, HD, Ethernet, None
        QTest::addColumn<QString>("dataBits");
        QTest::addColumn<QString>("stopCaptions");
        QTest::newRow("Modbus RTU, no parity") << 0 << "P1"
                                               << "1010"
                                               << "111"
                                               << "010"
                                               << "11111"
                                               << "8"
                                               << "1|2 Standard";
        QTest::newRow("then Odd") << 0 << "P1 R1"
                                  << "1100"
                                  << "111"
                                  << "100"
                                  << "11111"
                                  << "8"
                                  << "1 Standard|2";
        QTest::newRow("Modbus ASCII") << 0 << "P2"
                                      << "2010"
                                      << "111"
                                      << "010"
                                      << "11111"
                                      << "7"
                                      << "1|2 Standard";
        // Without service mode the D1 click is ignored, and every index stays 0.
        QTest::newRow("KF refused without the service mode") << 0 << "D1"
                                                             << "0000"
                                                             << "111"
                                                             << "100"
                                                             << "11111"
                                                             << "8"
                                                             << "1|2 Standard";
        // In service mode D1 checks device 1, moves protocol to 1, disables protocol 0 and
        // Ethernet, and enables every stop-bit option.
        QTest::newRow("KF in the service mode") << 1 << "D1"
                                                << "1001"
                                                << "011"
                                                << "111"
                                                << "11101"
                                                << "8"
                                                << "1|2 Standard";
        // Device 3 leaves only Ethernet and None enabled, and focus moves to Ethernet.
        QTest::newRow("transmitter KTE, KTSE") << 0 << "D3"
                                               << "0003"
                                               << "111"
                                               << "100"
                                               << "00011"
                                               << "8"
                                               << "1|2 Standard";
    }
    void commClicks()
    {
        QFETCH(int, service);
        QFETCH(QString, script);
        Program p("1", qint16(service));
        frmComm* c = p.comm();
        for (const QString& step : script.split(' ')) {
            // The index is parsed from the rest of the step, so "R1" picks parity button 1.
            const int i = step.mid(1).toInt();
            QRadioButton* b = step[0] == 'P'   ? c->optProto[size_t(i)]
                              : step[0] == 'R' ? c->optParity[size_t(i)]
                              : step[0] == 'S' ? c->optStopBits[size_t(i)]
                                               : c->optDevice[size_t(i)];
            click(b);
        }
        QTEST(checkedIndexes(c), "checked");
        QTEST(enabledMask(c->optProto), "proto");
        QTEST(enabledMask(c->optStopBits), "stop");
        QTEST(enabledMask(std::array<QPushButton*, 5>{c->cmd232, c->cmd485FD, c->cmd485HD, c->cmdEthernet, c->cmdNone}),
              "buttons");
        QTEST(c->lblDataBits->text(), "dataBits");
        QTEST(c->optStopBits[0]->text() + '|' + c->optStopBits[1]->text(), "stopCaptions");
        if (script == "D3") QCOMPARE(c->focusWidget(), c->cmdEthernet);
        // The service-mode D1 choice also makes the in-memory SetupString start with 4.
        if (service && script == "D1") QCOMPARE(p.screens->setup().SetupString.left(1), QString("4"));
    }

    void commPrivateLabel()
    {
        Program p("8", 1);
        frmComm* c = p.comm();
        QCOMPARE(c->windowTitle(), QString("KPM-3/ZST-GS Communications Setup"));
        // The private label hides Ethernet and device options 1 and 3, and None leads to frmAppQBX
        // instead of frmApp.
        QVERIFY(c->cmdEthernet->isHidden());
        QVERIFY(c->optDevice[1]->isHidden() && c->optDevice[3]->isHidden());
        QCOMPARE(c->optDevice[0]->text(), QString("Panel Meter KPM-3 "));
        QCOMPARE(c->optDevice[2]->text(), QString("Transmitter ZST "));
        click(c->cmdNone);
        QCOMPARE(p.lastScreen(), QString("frmAppQBX"));
    }

    void commAddressEntry_data()
    {
        // Protocol 1 accepts 5 but empties 248; protocol 0 accepts 5 but empties 32; text that is
        // not a number is emptied.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Modbus 5") << 1 << "5" << true;
        QTest::newRow("Modbus 248 is emptied") << 1 << "248" << false;
        QTest::newRow("Custom ASCII 5") << 0 << "5" << true;
        QTest::newRow("Custom ASCII 32 is emptied") << 0 << "32" << false;
        QTest::newRow("not a number is emptied") << 1 << "x" << false;
    }
    void commAddressEntry()
    {
        QFETCH(int, protocol);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        Program p("1");
        frmComm* c = p.comm();
        if (protocol) click(c->optProto[size_t(protocol)]);
        // Half duplex asks whether only one meter is on the bus; answering No reveals the address
        // box.
        click(c->cmd485HD);
        QVERIFY(c->lblOne->isVisibleTo(c) && c->cmdOneYes->isVisibleTo(c));
        QCOMPARE(c->lblOne->text(), QString("Is there only one Meter connected to the communications bus?"));
        QCOMPARE(c->focusWidget(), c->cmdOneYes);
        click(c->cmdOneNo);
        QVERIFY(c->txtInitial->isVisibleTo(c) && c->lblInitial->isVisibleTo(c));
        QCOMPARE(c->focusWidget(), c->txtInitial);
        QTest::keyClicks(c->txtInitial, typed);
        // Return either accepts the address and opens frmEC or empties the box; focus returns to
        // the No button in both cases.
        QTest::keyClick(c->txtInitial, Qt::Key_Return);
        QCOMPARE(c->focusWidget(), c->cmdOneNo);
        QCOMPARE(p.shown.contains("frmEC"), accepted);
        QCOMPARE(c->txtInitial->text(), accepted ? typed : QString());
        // Shown on the establish screen, or kept for it until an address is accepted.
        if (accepted)
            QVERIFY(
                p.screens->establish()->findChild<QPushButton*>("cmdChangeAddr")->isVisibleTo(p.screens->establish()));
        else
            QCOMPARE(p.screens->commModel().changeAddress(), CommSetupModel::ChangeAddress::Shown);
        const SetupState& s = p.screens->setup();
        // Under protocol 1 the accepted 5 is stored as the hex text "05". Under protocol 0 it
        // becomes AsciiAddressNumber 5 with a non-empty address character.
        if (accepted && protocol) QCOMPARE(s.ModbusAddressHex, QString("05"));
        if (accepted && !protocol) {
            QCOMPARE(p.screens->engine().AsciiAddressNumber, qint16(5));
            QVERIFY(!s.AsciiAddressChar.isEmpty());
        }
        // The half-duplex and No clicks set both flags, whether or not the address was accepted.
        QCOMPARE(s.HalfDuplex, qint16(1));
        QCOMPARE(s.MultiMeterBus, qint16(1));
        // YES afterwards goes back to the wildcard address.
        click(c->cmdOneYes);
        QCOMPARE(s.MultiMeterBus, qint16(0));
        QVERIFY(!p.screens->establish()->findChild<QPushButton*>("cmdChangeAddr")->isVisibleTo(p.screens->establish()));
        // YES opens frmEC again, this time without Change Address.
        QCOMPARE(p.lastScreen(), QString("frmEC"));
    }

    // An address entered on an earlier visit does not bring Change Address
    // onto the establish screen of a later RS-232 choice.
    void changeAddressAfterBackAndRs232()
    {
        Program p("1");
        frmComm* c = p.comm();
        click(c->cmd485HD);
        click(c->cmdOneNo);
        QTest::keyClicks(c->txtInitial, "5");
        QTest::keyClick(c->txtInitial, Qt::Key_Return);
        QPointer<QWidget> first = p.screens->establish();
        QVERIFY(first && first->findChild<QPushButton*>("cmdChangeAddr")->isVisibleTo(first));
        // Back deletes the establish screen; the poll waits for that before the communications
        // screen is shown again.
        click(first->findChild<QPushButton*>("cmdBack"));
        QTRY_VERIFY(first.isNull());
        c = p.comm();
        click(c->cmd232);
        QCOMPARE(p.lastScreen(), QString("frmEC"));
        QWidget* second = p.screens->establish();
        QVERIFY(second);
        // The RS-232 choice builds a new establish screen, and it must not carry Change Address
        // over.
        QVERIFY(!second->findChild<QPushButton*>("cmdChangeAddr")->isVisibleTo(second));
    }

    void commLinkButtons()
    {
        Program p("1");
        frmComm* c = p.comm();
        click(c->cmd232);
        QCOMPARE(p.lastScreen(), QString("frmEC"));
        QVERIFY(c->isVisible());  // stays beneath the establish screen
        // The node screen's discovery goes to loopback, never to the network.
        p.shell.Settings.BroadcastAddress = "127.97.255.255";
        click(c->cmdEthernet);
        QCOMPARE(p.lastScreen(), QString("frmSetup"));
        QVERIFY(!c->isVisible());  // the node screen takes its place
        QVERIFY(QFile::exists(p.settingsPath()));
        // Hidden by hand, so comm() can bring the communications screen back for the None click.
        p.screens->nodeSetup()->hide();
        c = p.comm();
        click(c->cmdNone);
        // The selection screen rebuilds the deleted file from the default head.
        QCOMPARE(readFile(p.settingsPath()),
                 QByteArray("150100010000000011100000000\r\n01F6000000000000F6CB00000000\r\n"));
        QCOMPARE(p.lastScreen(), QString("frmApp"));
    }

    void commQuitSaves()
    {
        Program p("1");
        frmComm* c = p.comm();
        click(c->optProto[2]);
        click(c->optParity[2]);
        QCOMPARE(readFile(p.settingsPath()), kDefaultFile);  // clicks stay in memory
        click(c->cmdQuit);
        // Quit writes the in-memory protocol and parity choices into the first line, then exits
        // with 0.
        QCOMPARE(readFile(p.settingsPath()),
                 QByteArray("150122010010000000000000000\r\n01F6000000000000F6CB00000000\r\n"));
        QCOMPARE(p.exits, QList<int>{0});
        QVERIFY(!c->isVisible());
    }

    // The node screen's Quit saves the setup as it stands and ends.
    void nodeQuitSaves()
    {
        Program p("1");
        p.shell.Settings.BroadcastAddress = "127.97.255.255";  // discovery stays on loopback
        click(p.comm()->cmdEthernet);
        QCOMPARE(p.lastScreen(), QString("frmSetup"));
        gs::SetupState& setup = p.screens->setup();
        setup.Write(gs::SetupField::Address, 42);
        // Built from the in-memory state after the address change, each line ended by CR LF.
        // Asserting first that the file differs keeps an earlier save from passing the test.
        const QByteArray expected = (setup.SetupString + "\r\n" + setup.SetupLine2 + "\r\n").toLatin1();
        QVERIFY(readFile(p.settingsPath()) != expected);
        click(p.screens->nodeSetup()->findChild<QPushButton*>("cmdQuit"));
        QCOMPARE(readFile(p.settingsPath()), expected);
        QCOMPARE(p.exits, QList<int>{0});
    }

    void commWindowFrameEndsWithoutSaving()
    {
        Program p("1");
        frmComm* c = p.comm();
        click(c->optProto[1]);
        // Closing the frame exits with 0, but unlike Quit it leaves the file as it was.
        c->close();
        QCOMPARE(p.exits, QList<int>{0});
        QCOMPARE(readFile(p.settingsPath()), kDefaultFile);
    }

    void commActivationRereadsTheFile()
    {
        Program p("1");
        frmComm* c = p.comm();
        // activations counts how often the screen became active; the first show makes it 1.
        QCOMPARE(c->activations(), 1);
        click(c->optProto[1]);
        // Help opens above; when it closes, this screen becomes active again
        // and rebuilds itself from Settings.SSS, dropping the unsaved click.
        click(c->cmdHelp);
        frmHelp* help = p.screens->help();
        QVERIFY(help && help->isVisible());
        // Waits until help holds focus, so that closing it hands activation back to this screen.
        QTRY_COMPARE(QGuiApplication::focusWindow(), help->windowHandle());
        click(help->okButton());
        QTRY_VERIFY(!p.screens->help());
        // This activation must reread the file, so the unsaved protocol click is gone.
        c->activateWindow();
        QTRY_COMPARE(c->activations(), 2);
        QCOMPARE(checkedIndexes(c), QString("0000"));
        // Activation recreates a file deleted meanwhile (None, then Back).
        click(c->cmdNone);
        QFile::remove(p.settingsPath());  // as the private-label selection leaves it
        p.screens->showComm();
        // Showing the screen again recreates the missing file with the default contents.
        QCOMPARE(readFile(p.settingsPath()), kDefaultFile);
    }

    // --- the message box ------------------------------------------------------

    void msgBoxFigures_data()
    {
        // All figures are in twips. Height is 2 × lines × lineHeight + 1500, so one line of 195
        // gives 1890, and OK's top is height − 1000. Width is the widest line plus 500, at least
        // 1715; "Check Caps Lock" gives 15 × 100 + 500 = 2000. OK's left centres the 1215-wide
        // button: (2000 − 1215)/2 = 392.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("okLeft");
        QTest::addColumn<int>("okTop");
        // Each character measures 100 twips here.
        QTest::newRow("short message: the minimum width") << "OK" << 195 << 1 << 1715 << 1890 << 250 << 890;
        QTest::newRow("two lines of 195 twips")
            << "Password Error.|Check Caps Lock" << 195 << 2 << 2000 << 2280 << 392 << 1280;
        // An empty piece still counts as a line: 2 × 9 × 200 + 1500 = 5100.
        QTest::newRow("nine pieces with an empty one") << "1|2|3|4||6|7|8|9" << 200 << 9 << 1715 << 5100 << 250 << 4100;
        // All twelve pieces are kept: 2 × 12 × 200 + 1500 = 6300.
        QTest::newRow("more than nine pieces: every one")
            << "1|2|3|4|5|6|7|8|9|10|11|12" << 200 << 12 << 1715 << 6300 << 250 << 5300;
    }
    void msgBoxFigures()
    {
        QFETCH(QString, text);
        QFETCH(int, lineHeight);
        const QStringList lines = SplitMessageLines(text);
        QTEST(int(lines.size()), "lines");
        const MsgBoxLayout l = ComputeMsgBoxLayout(
            lines, [](const QString& s) { return int(s.size()) * 100; }, lineHeight);
        QTEST(l.width, "width");
        QTEST(l.height, "height");
        QTEST(l.okLeft, "okLeft");
        QTEST(l.okTop, "okTop");
        // The box is centred on a 12000 × 8760 twip area.
        QCOMPARE(l.left, (12000 - l.width) / 2);
        QCOMPARE(l.top, (8760 - l.height) / 2);
    }

    void msgBoxOnScreen()
    {
        Program p("1");
        // The bar splits the text into the two lines the box shows.
        frmMsgBox* box = p.screens->showMessage("Password Error.|Check Caps Lock because Password is case sensitive.",
                                                "Password", false);
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowTitle(), QString("Password"));
        QCOMPARE(box->lines(), QStringList({"Password Error.", "Check Caps Lock because Password is case sensitive."}));
        const MsgBoxLayout& l = box->layoutTwips();
        const QFontMetrics fm(box->font());
        QCOMPARE(l.lineHeight, Twips(fm.height()));
        // On screen the same rules apply, using the box font's own measures converted to twips.
        QCOMPARE(l.width, Twips(fm.horizontalAdvance(box->lines()[1])) + 500);
        QCOMPARE(l.height, 4 * l.lineHeight + 1500);
        QCOMPARE(box->size(), TwipSize(l.width, l.height));
        QCOMPARE(box->okButton()->geometry(), TwipRect(l.okLeft, l.okTop, 1215, 375));
        QCOMPARE(box->pos(), QPoint(Px(l.left), Px(l.top)));
        // The text fits: the widest line after its three blanks.
        QVERIFY(fm.horizontalAdvance("   " + box->lines()[1]) < box->width());

        // A second message goes into the open box.
        QCOMPARE(p.screens->showMessage("OK", " ", false), box);
        QCOMPARE(box->lines(), QStringList{"OK"});
        QCOMPARE(box->layoutTwips().width, 1715);
        QCOMPARE(box->layoutTwips().okLeft, 250);
        click(box->okButton());
        QTRY_VERIFY(!p.screens->messageBox());  // OK unloads it
    }

    // A message longer or wider than the screen holds: the box stays on the
    // screen, its text scrolls, OK stays in view.
    void msgBoxLongMessageStaysOnScreen_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("width");  // characters in each piece
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("nine short lines: no scrolling") << 9 << 20 << false << false;
        QTest::newRow("eighty lines") << 80 << 20 << true << false;
        QTest::newRow("one line of 600 characters") << 1 << 600 << false << true;
        QTest::newRow("eighty lines of 600 characters") << 80 << 600 << true << true;
    }
    void msgBoxLongMessageStaysOnScreen()
    {
        QFETCH(int, pieces);
        QFETCH(int, width);
        QFETCH(bool, vertical);
        QFETCH(bool, horizontal);
        Program p("1");
        QStringList lines;
        // Each piece is its number and a space, padded with x to width characters. Eighty pieces
        // overflow vertically, and 600 characters overflow horizontally.
        for (int i = 0; i < pieces; ++i) lines << QString("%1 ").arg(i + 1).leftJustified(width, u'x');
        frmMsgBox* box = p.screens->showMessage(lines.join('|'), "Long", false);
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->lines().size(), pieces);
        const QRect avail = box->screen()->availableGeometry();
        // The whole box must lie inside the screen's available area; on failure the message gives
        // its geometry.
        QVERIFY2(avail.contains(box->geometry()),
                 qPrintable(QString("%1,%2 %3x%4").arg(box->x()).arg(box->y()).arg(box->width()).arg(box->height())));
        // capped is true exactly when some direction had to scroll.
        QCOMPARE(box->layoutTwips().capped, vertical || horizontal);
        // OK inside the box and not covered by the text.
        QVERIFY(box->rect().contains(box->okButton()->geometry()));
        QVERIFY(!box->textArea()->geometry().intersects(box->okButton()->geometry()));
        QCOMPARE(box->textArea()->verticalScrollBar()->maximum() > 0, vertical);
        QCOMPARE(box->textArea()->horizontalScrollBar()->maximum() > 0, horizontal);
        click(box->okButton());
        QTRY_VERIFY(!p.screens->messageBox());
    }

    // The communications screen opens with its focus shown (on the button
    // Return would press).
    void commShowsItsFocus()
    {
        Program p("1");
        frmComm* c = p.comm();
        // This attribute makes Qt draw the focus frame as if focus had been moved by keyboard.
        QVERIFY(c->testAttribute(Qt::WA_KeyboardFocusChange));
        QCOMPARE(c->focusWidget(), static_cast<QWidget*>(c->cmd232));
    }

    // The first start's "Working Folder" box opens once the communications
    // screen does, owned by it and modal to it, so it is on top of it even
    // without a window manager.
    void folderNoticeOverComm()
    {
        Program p("1");
        ShowFolderNoticeWithComm(*p.screens, "The working folder is /tmp/x.");
        frmComm* c = p.comm();
        QMessageBox* box = nullptr;
        // Polls with event processing until the notice exists under frmComm with its object name.
        QTRY_VERIFY((box = c->findChild<QMessageBox*>("folderNotice")));
        QVERIFY(box->isVisible());
        QCOMPARE(box->parentWidget(), static_cast<QWidget*>(c));
        QVERIFY(box->isWindow());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QString("The working folder is /tmp/x."));
        p.screens->showComm();  // shown once only
        QTest::qWait(10);
        // Still exactly one notice after the second show.
        QCOMPARE(c->findChildren<QMessageBox*>("folderNotice").size(), 1);
        box->accept();
        QTRY_VERIFY(c->findChildren<QMessageBox*>("folderNotice").isEmpty());
    }

    // --- the help screens -----------------------------------------------------

    void generalHelp_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<bool>("ethernet");
        QTest::newRow("standard edition") << QByteArray("1") << true;
        QTest::newRow("private-label edition") << QByteArray("8") << false;
    }
    void generalHelp()
    {
        QFETCH(QByteArray, identity);
        QFETCH(bool, ethernet);
        Program p(identity);
        click(p.comm()->cmdHelp);
        frmHelp* help = p.screens->help();
        QVERIFY(help);
        QCOMPARE(help->windowTitle(), QString("Help"));
        const QStringList lines = help->lines();
        QVERIFY(lines.first().isEmpty());
        QCOMPARE(lines[1], QString("  If the Communications Type is RS-232 or RS-485, select the Protocol,"));
        QCOMPARE(lines.last(), QString("  the simulated device type and device series."));
        // The standard edition's help has 16 lines, including Ethernet. The private-label one has
        // 10 and never mentions Ethernet.
        QCOMPARE(lines.join('\n').contains("Ethernet"), ethernet);
        QCOMPARE(lines.size(), ethernet ? 16 : 10);
        QVERIFY(p.screens->comm()->isVisible());  // not hidden by the help
        QTest::keyClick(help, Qt::Key_Escape);    // Escape closes it, as OK does
        QTRY_VERIFY(!p.screens->help());
    }

    void contextHelp_data()
    {
        // Row columns: whether the help pair is copied in, the topic, whether a section is found
        // and the text it must start with.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("topic");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("start");
        QTest::newRow("4121: baud rate and parity") << true << 4121 << true << "BAUD RATE AND PARITY";
        QTest::newRow("4131: discovery options") << true << 4131 << true << "DEVICE DISCOVERY OPTIONS";
        QTest::newRow("section beyond the index") << true << 4199 << false << "";
        QTest::newRow("missing pair") << false << 4121 << false << "";
    }
    void contextHelp()
    {
        QFETCH(bool, installed);
        QFETCH(int, topic);
        QFETCH(bool, found);
        Program p("1");
        if (installed) {
            // The built help files come from the folder named by GS_BINARY_DIR and are copied into
            // the program's folder.
            const QString built = qEnvironmentVariable("GS_BINARY_DIR");
            for (const char* f : {"Help41.R20", "Help41.S20"})
                QVERIFY(QFile::copy(QDir(built).filePath(f), p.dir.filePath(f)));
        }
        p.screens->showAppHelp(qint16(topic));
        frmAppHelp* viewer = p.screens->appHelp();
        QVERIFY(viewer && viewer->isVisible());
        QCOMPARE(viewer->windowTitle(), QString("Application Help"));
        // With the files missing, or for a topic past the index, the viewer still opens and shows
        // a no-help text.
        QCOMPARE(viewer->sectionFound(), found);
        const QString shown = viewer->textBox()->toPlainText();
        if (found) {
            QFETCH(QString, start);
            QVERIFY(shown.startsWith(start));
        } else {
            QVERIFY(shown.contains("No help is available"));
        }
        // filesOpen reports whether the help pair was opened, which happens only when it was
        // copied in.
        QCOMPARE(viewer->filesOpen(), installed);
        // Escape closes it as Close does.
        if (installed)
            click(viewer->closeButton());
        else
            QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(!p.screens->appHelp());
    }
};

QTEST_MAIN(TestUiShell)
#include "test_ui_shell.moc"
