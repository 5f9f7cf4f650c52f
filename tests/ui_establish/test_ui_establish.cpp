// The establish screen driven by clicks, offscreen, against a simulated meter
// on virtual time: each test has its own working folder with stand-in device
// programs that record their name, working folder and the Settings.SSS they
// found.
#include "common/establish_rig.h"
#include "selection_model/fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace gs;
using gs::test::RecordingSink;

namespace {

const char* const kAllPrograms[] = {"PANELA.exe", "SCALEA.exe", "TALLYA.exe", "PANELB.exe",
                                    "SCALEB.exe", "TALLYB.exe", "PANELC.exe"};

// Extends the shared establish rig with counters for the screen's navigation hooks and helpers
// that find, click and read controls by object name.
struct Rig : gs::test::EstablishRig<RecordingSink> {
    // Each counter goes up by one when the matching hook in open() runs, so a test shows which way
    // the screen left by comparing them with 0 or 1.
    int showComm = 0, unloadComm = 0, showSelection = 0, endProgram = 0;
    // Counts only the attemptRunning(true) signals, not the matching false ones, so two presses of
    // Establish give 2.
    int attemptsStarted = 0;

    // line: the setup string the communications setup screen left.
    explicit Rig(const QString& line, qint16 brand = 0, qint16 multiMeterBus = 0) : EstablishRig(line)
    {
        // The brand goes to both the shell and the setup; privateLabelAndServiceMode passes 8 and
        // expects the branded title and the extra rate check box.
        shell.BrandCode = brand;
        setup.BrandCode = brand;
        // What the communications setup screen leaves beside the string.
        setup.MultiMeterBus = multiMeterBus;
        // The display-test check reads this field back after the attempt to build the command
        // prefix it expects ("*" followed by this character, then I0 or I1).
        setup.AsciiAddressChar = QStringLiteral("0");
        qputenv("GS_STAND_IN_RECORD", record().toLocal8Bit());
        // Installed before open(), so the launcher finds every program in the folder by the time
        // Main Menu is pressed.
        for (const char* name : kAllPrograms) gs::test::installStandIn(dir.path(), name);
    }

    // Tests wait on this file for a launch, or check that it does not exist to prove nothing was
    // started.
    QString record() const { return dir.filePath("record.log"); }

    // Wires each hook to its counter, builds the screen, then connects attemptRunning before
    // anything is clicked, so the first attempt is counted. The change-address flag is set before
    // the screen is shown; failedAttempt expects Change Address visible only when it was true.
    ui::frmEC* open(bool changeAddress = false)
    {
        ui::EstablishHooks hooks;
        hooks.ShowComm = [this] { ++showComm; };
        hooks.UnloadComm = [this] { ++unloadComm; };
        hooks.ShowSelection = [this] { ++showSelection; };
        hooks.EndProgram = [this] { ++endProgram; };
        create(hooks);
        QObject::connect(screen, &ui::frmEC::attemptRunning, [this](bool on) { attemptsStarted += on ? 1 : 0; });
        screen->SetChangeAddress(changeAddress);
        screen->ShowScreen();
        return screen;
    }

    // Looks a control up by object name and cast type; the warning names a missing control in the
    // test log.
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        T* c = screen->findChild<T*>(name);
        if (!c) qWarning("no control %s", qPrintable(name));
        return c;
    }
    // A radio button is clicked 8 pixels in from its left edge, on its indicator, rather than at
    // the centre of a rectangle that may reach past its text; other controls are clicked at their
    // centre.
    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget* c = child(name);
        const QPoint at = qobject_cast<QRadioButton*>(c) ? QPoint(8, c->height() / 2) : c->rect().center();
        QTest::mouseClick(c, button, {}, at);
    }
    // The status colour is the label's Window palette role: the tests expect 0,255,0 after
    // success, 255,0,0 after failure, 192,192,192 after a reset and 255,255,192 while waiting.
    QString status() const { return child<QLabel>("Label1")->text(); }
    QColor statusColor() const { return child<QLabel>("Label1")->palette().color(QPalette::Window); }
    bool enabled(const QString& name) const { return child(name)->isEnabled(); }
    bool visible(const QString& name) const { return child(name)->isVisible(); }
    // Only the first line of Settings.SSS, up to the first carriage return, which holds the setup
    // string.
    QByteArray savedLine1() const { return gs::test::readFile(dir.filePath("Settings.SSS")).split('\r').value(0); }
};

// A setup string as the communications setup screen leaves it: Modbus runs
// two stop bits without parity, Custom ASCII one.
QString line(int type, int baud, int port, int protocol, int deviceChoice = 0)
{
    // The port is padded to two digits, so line(1, 5, 3, 1) gives "1" "5" "03" "1", twelve fixed
    // characters, "0", "1" and eight zeros: 27 characters. ReadField(2, 1) then reads the rate and
    // ReadField(3, 2) the port, counting positions from 1.
    return QString::number(type) + QString::number(baud) + QString::number(port).rightJustified(2, '0') +
           QString::number(protocol) + "000001000000" + QString::number(deviceChoice) +
           QString::number(protocol == 0 ? 0 : 1) + "00000000";
}

// Shorthand for the status colours compared below.
QColor color(int r, int g, int b) { return QColor(r, g, b); }

}  // namespace

// Each test builds its own Rig, so folders, settings and the simulated meter are never shared
// between tests.
class TestUiEstablish : public QObject {
    Q_OBJECT
private slots:
    // Keyboard: each option group is one Tab stop, the arrow keys move inside
    // it and choose; the right column's buttons from the top down, Find
    // Meter before Ports.
    void keyboardOptionGroupsAndTabOrder()
    {
        // Rate index 5, Com 3 and protocol 1 in the setup string.
        Rig rig(line(1, 5, 3, 1));  // Com 3, 9600
        rig.open();
        rig.screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.screen));
        // The Tab walk starts from the special check box and goes on until a control comes round a
        // second time.
        rig.child("chkDGSpecial")->setFocus();
        QStringList order;
        // Forty steps bound the walk if focus never comes back to a control already seen.
        for (int i = 0; i < 40; ++i) {
            QWidget* at = QApplication::focusWidget();
            QVERIFY(at);
            if (order.contains(at->objectName())) break;
            order << at->objectName();
            QTest::keyClick(at, Qt::Key_Tab);
        }
        // Counts the visited names that start with a prefix; one Tab stop per group means exactly
        // one optECC and one optECB in the walk.
        const auto count = [&](const QString& prefix) {
            return std::count_if(order.begin(), order.end(), [&](const QString& n) { return n.startsWith(prefix); });
        };
        QCOMPARE(count("optECC"), 1);
        QCOMPARE(count("optECB"), 1);
        QVERIFY2(order.contains("optECC3"), qPrintable(order.join(' ')));  // the option chosen
        QVERIFY2(order.indexOf("cmdFindMeter") >= 0 && order.indexOf("cmdFindMeter") < order.indexOf("cmdTraffic") &&
                     order.indexOf("cmdTraffic") < order.indexOf("cmdPorts"),
                 qPrintable(order.join(' ')));

        // Down and Up move inside the group and choose, as a click does.
        rig.child("optECC3")->setFocus();
        // Down from Com 3 moves focus and the check to Com 4, and the setup's CommPort follows at
        // once with no other click.
        QTest::keyClick(rig.child("optECC3"), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), rig.child("optECC4"));
        QVERIFY(rig.child<QRadioButton>("optECC4")->isChecked());
        QVERIFY(!rig.child<QRadioButton>("optECC3")->isChecked());
        QCOMPARE(rig.setup.CommPort, qint16(4));
        // Two presses of Up from Com 4 go through Com 3 to Com 2.
        QTest::keyClick(rig.child("optECC4"), Qt::Key_Up);
        QTest::keyClick(rig.child("optECC3"), Qt::Key_Up);
        QCOMPARE(rig.setup.CommPort, qint16(2));
        // The Tab stop follows the option chosen.
        QVERIFY(rig.child("optECC2")->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(rig.child("optECC3")->focusPolicy() & Qt::TabFocus));
        // Between the rates, hidden options are skipped.
        rig.child("optECB5")->setFocus();
        // Right from rate 5 must land on a visible, checked rate button; the test does not fix
        // which one, only that hidden ones are passed over.
        QTest::keyClick(rig.child("optECB5"), Qt::Key_Right);
        QWidget* next = QApplication::focusWidget();
        QVERIFY(next && next->objectName().startsWith("optECB") && next->isVisible());
        QVERIFY(next != rig.child("optECB5"));
        QVERIFY(qobject_cast<QRadioButton*>(next)->isChecked());
    }

    // Each row pairs what the meter reports with the program Main Menu must start: panel type 1 at
    // revision 31 gives PANELA, at 46 PANELB; the transmitter types 5, 6 and 7 map onto the panel,
    // weight and counter programs.
    void establishThenMainMenuStartsTheProgram_data()
    {
        QTest::addColumn<int>("protocol");  // as chosen on the communications setup screen
        QTest::addColumn<int>("type");      // what the meter reports
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("displayTest");
        QTest::addColumn<QString>("program");

        QTest::newRow("panel, older series, RTU") << 1 << 1 << 31 << false << "PANELA.exe";
        QTest::newRow("panel, newer series, ASCII") << 0 << 1 << 46 << true << "PANELB.exe";
        QTest::newRow("weight, older") << 1 << 2 << 5 << false << "SCALEA.exe";
        QTest::newRow("weight, newer") << 1 << 2 << 6 << false << "SCALEB.exe";
        QTest::newRow("counter, older") << 1 << 3 << 63 << false << "TALLYA.exe";
        QTest::newRow("counter, newer, display test") << 1 << 3 << 74 << true << "TALLYB.exe";
        QTest::newRow("panel transmitter") << 1 << 5 << 40 << false << "PANELB.exe";
        QTest::newRow("weight transmitter") << 1 << 6 << 3 << false << "SCALEA.exe";
        QTest::newRow("counter transmitter") << 1 << 7 << 70 << false << "TALLYB.exe";
    }
    void establishThenMainMenuStartsTheProgram()
    {
        QFETCH(int, protocol);
        QFETCH(int, type);
        QFETCH(int, revision);
        QFETCH(bool, displayTest);
        QFETCH(QString, program);

        // The string starts at Com 1 and rate 0, so the clicks below must change both; the "503"
        // check on the saved line proves they reached Settings.SSS.
        Rig rig(line(1, 0, 1, protocol));
        // The lambda is called at once to build the meter's configuration from the row's values.
        rig.meter.Configure([&] {
            sim::MeterConfig c;
            c.protocol = sim::MeterProtocol(protocol);
            c.typeCode = type;
            c.revision = revision;
            return c;
        }());
        rig.open();
        // Before any attempt only Establish is usable; Main Menu, Display Test and Change Address
        // wait on the result.
        QCOMPARE(rig.screen->windowTitle(), QString("Establish Communications"));
        QVERIFY(rig.enabled("cmdEstablish"));
        QVERIFY(!rig.enabled("cmdMMenuSC"));
        QVERIFY(!rig.visible("cmdDisplayTest"));
        QVERIFY(!rig.visible("cmdChangeAddr"));

        rig.click("optECC3");
        rig.click("optECB5");  // 9600
        rig.click("cmdEstablish");

        QCOMPARE(rig.attemptsStarted, 1);
        // The status line is exactly the attempt's own established text; the prefix check pins the
        // port and rate part, with Com padded to two places.
        QCOMPARE(rig.status(), rig.screen->Attempt().EstablishedText());
        QVERIFY(rig.status().startsWith(" Communication Established on Com  3, Baud = 9600, "));
        QCOMPARE(rig.statusColor(), color(0, 255, 0));
        QVERIFY(!rig.enabled("cmdEstablish"));
        QVERIFY(rig.enabled("cmdMMenuSC"));
        QCOMPARE(rig.visible("cmdDisplayTest"), displayTest);
        QVERIFY(!rig.child<QLabel>("lblMType")->text().isEmpty());
        // Line one must be the full 27-character string, with rate index 5 and Com 3 taken from
        // the clicks.
        const QByteArray line1 = rig.savedLine1();
        QCOMPARE(line1.size(), 27);
        QCOMPARE(line1.mid(1, 3), QByteArray("503"));  // rate index 5, Com 3

        if (displayTest) {
            // The display-test commands are the meters' own language, sent
            // whatever the link's protocol.
            const QByteArray address = rig.setup.AsciiAddressChar.toLatin1();
            // Starting the test writes "*", the address character and I0 to the port; ending it
            // writes I1. Main Menu stays disabled while the test runs.
            rig.click("cmdDisplayTest");
            QVERIFY(rig.port.Writes().last().bytes.startsWith("*" + address + "I0"));
            if (protocol == 0) QVERIFY(rig.meter.Observed().displayTest);
            QCOMPARE(rig.child<QPushButton>("cmdDisplayTest")->text(), QString("End Display Test"));
            QVERIFY(!rig.enabled("cmdMMenuSC"));
            rig.click("cmdDisplayTest");
            QVERIFY(rig.port.Writes().last().bytes.startsWith("*" + address + "I1"));
            QVERIFY(!rig.meter.Observed().displayTest);
            QCOMPARE(rig.child<QPushButton>("cmdDisplayTest")->text(), QString("Start Display Test"));
            QVERIFY(rig.enabled("cmdMMenuSC"));
        }

        // Main Menu must close the port before the device program starts.
        rig.click("cmdMMenuSC");
        QVERIFY(!rig.port.PortOpen());  // freed for the device program
        const QStringList lines = gs::test::waitForStandInRecord(rig.record());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first(), QString("program=%1\tfolder=%2\tsettings=%3|%4")
                                    .arg(program, QFileInfo(rig.dir.path()).canonicalFilePath(), QString(line1),
                                         QString(rig.setup.SetupLine2)));
        // The communications screen is unloaded once and the establish screen hidden; QTRY waits
        // for its pointer to become null, since deletion can come after the click returns. No
        // message reached the sink.
        QCOMPARE(rig.unloadComm, 1);
        QVERIFY(!rig.screen || !rig.screen->isVisible());
        QTRY_VERIFY(rig.screen.isNull());
        QVERIFY(rig.sink.texts.isEmpty());
    }

    void theOperatorsExampleLine()
    {
        // Modbus RTU, no parity, Com 3 at 9600, meter at address 1.
        Rig rig(line(1, 5, 1, 1));
        // The string says Com 1; the click moves the attempt to Com 3.
        rig.open();
        rig.click("optECC3");
        rig.click("optECB5");
        rig.click("cmdEstablish");
        QCOMPARE(rig.status(),
                 QString(" Communication Established on Com  3, Baud = 9600, MODBUS RTU Address =  1, Parity = None"));
        // Offscreen there may be no focus window, so Main Menu having focus is required only when
        // one exists.
        QVERIFY(rig.child<QPushButton>("cmdMMenuSC")->hasFocus() || !QGuiApplication::focusWindow());
    }

    void deviceChoiceOneProbeStartsSeries2F()
    {
        // Setup type 4 with device choice 1 brings a different rate set: the ninth option shows
        // 256000 and the second is 9600.
        Rig rig(line(4, 5, 3, 1, 1));
        sim::MeterConfig c;
        c.deviceChoiceOneBlocks = true;
        rig.meter.Configure(c);
        rig.open();
        QVERIFY(rig.visible("optECB9"));
        QCOMPARE(rig.child<QRadioButton>("optECB9")->text(), QString("256000"));
        rig.click("optECB2");  // 9600 in this rate set
        rig.click("cmdEstablish");
        QCOMPARE(rig.statusColor(), color(0, 255, 0));
        rig.click("cmdMMenuSC");
        QVERIFY(gs::test::waitForStandInRecord(rig.record()).value(0).startsWith("program=PANELC.exe\t"));
    }

    // Both silent-meter rows give the same text; the third makes opening the port fail before
    // anything is sent.
    void failedAttempt_data()
    {
        QTest::addColumn<int>("multiMeterBus");
        QTest::addColumn<bool>("portFails");
        QTest::addColumn<QString>("text");
        QTest::newRow("no reply, one meter")
            << 0 << false << " The Meter failed to respond. Check Com Port, Baud rate, cabling.";
        QTest::newRow("no reply, address entered")
            << 1 << false << " The Meter failed to respond. Check Com Port, Baud rate, cabling.";
        QTest::newRow("port cannot be opened") << 0 << true << " Com 3 not configured as a valid Serial Port.";
    }
    void failedAttempt()
    {
        QFETCH(int, multiMeterBus);
        QFETCH(bool, portFails);
        QFETCH(QString, text);
        // A silent meter never answers, so each attempt ends in failure.
        Rig rig(line(1, 5, 3, 1), 0, qint16(multiMeterBus));
        sim::MeterConfig c;
        c.fault = sim::LineFault::Silent;
        rig.meter.Configure(c);
        // Opening the port fails with NotFound, which the screen reports as a port not configured
        // as a serial port.
        if (portFails) rig.port.FailOpenWith(PortFailure::Kind::NotFound);
        // A known file content proves a failed attempt writes nothing to Settings.SSS.
        gs::test::writeFile(rig.dir.filePath("Settings.SSS"), "untouched\r\n");
        // Change Address is turned on only for the multi-meter-bus row.
        rig.open(multiMeterBus == 1);
        rig.click("cmdEstablish");

        QCOMPARE(rig.status(), text);
        QCOMPARE(rig.statusColor(), color(255, 0, 0));
        QVERIFY(rig.enabled("cmdEstablish"));
        QVERIFY(!rig.enabled("cmdMMenuSC"));
        QCOMPARE(rig.visible("cmdChangeAddr"), multiMeterBus == 1);
        QCOMPARE(rig.enabled("cmdChangeAddr"), multiMeterBus == 1);
        QVERIFY(!rig.port.PortOpen());
        QCOMPARE(rig.setup.CommEstablished, 0);
        QCOMPARE(gs::test::readFile(rig.dir.filePath("Settings.SSS")), QByteArray("untouched\r\n"));

        // Change Address runs the show-communications hook once, and the establish screen is then
        // destroyed.
        if (multiMeterBus == 1) {
            // Change Address goes back to the communications setup screen.
            rig.click("cmdChangeAddr");
            QCOMPARE(rig.showComm, 1);
            QTRY_VERIFY(rig.screen.isNull());
        }
    }

    // Changing the port or rate after a failure clears the status to empty grey and writes the new
    // choice into the setup string at once.
    void portAndRateChangesResetTheStatus()
    {
        Rig rig(line(1, 5, 3, 1));
        sim::MeterConfig c;
        c.fault = sim::LineFault::Silent;
        rig.meter.Configure(c);
        rig.open();
        QCOMPARE(rig.child<QLineEdit>("txtVP")->text(), QString());
        QVERIFY(rig.child<QRadioButton>("optECC3")->isChecked());

        rig.click("cmdEstablish");
        QCOMPARE(rig.statusColor(), color(255, 0, 0));
        rig.click("optECC4");
        QCOMPARE(rig.status(), QString());
        QCOMPARE(rig.statusColor(), color(192, 192, 192));
        QCOMPARE(rig.setup.ReadField(3, 2), QString("04"));
        QVERIFY(!rig.child<QRadioButton>("optECC3")->isChecked());

        rig.click("cmdEstablish");
        QCOMPARE(rig.port.CommPort(), 4);
        QCOMPARE(rig.statusColor(), color(255, 0, 0));
        // Rate option 3 writes "3" into the rate field, and Establish is usable again.
        rig.click("optECB3");
        QCOMPARE(rig.status(), QString());
        QCOMPARE(rig.setup.ReadField(2, 1), QString("3"));
        QVERIFY(rig.enabled("cmdEstablish"));

        // The other-port box: typing clears the Com options; the number is
        // taken when the box is left, at the latest by the next attempt.
        QLineEdit* box = rig.child<QLineEdit>("txtVP");
        // Typing "15" clears all nine Com options; the number reaches the setup only when the box
        // is left, which the next Establish press forces.
        box->setFocus();
        QTest::keyClicks(box, "15");
        for (int n = 1; n <= 9; ++n) QVERIFY(!rig.child<QRadioButton>(QString("optECC%1").arg(n))->isChecked());
        rig.click("cmdEstablish");
        QCOMPARE(rig.setup.ReadField(3, 2), QString("15"));
        QCOMPARE(rig.port.CommPort(), 15);
        QCOMPARE(rig.status(), QString(" The Meter failed to respond. Check Com Port, Baud rate, cabling."));
    }

    void portFromTheStringAndTheOtherPortBox()
    {
        // Port 12 has no option of its own, so the other-port box shows it with a leading space
        // and no Com option is checked.
        Rig rig(line(1, 5, 12, 1));
        rig.open();
        QCOMPARE(rig.child<QLineEdit>("txtVP")->text(), QString(" 12"));
        for (int n = 1; n <= 9; ++n) QVERIFY(!rig.child<QRadioButton>(QString("optECC%1").arg(n))->isChecked());
        QCOMPARE(rig.setup.CommPort, 12);
    }

    void portOptionsNameTheirDevices()
    {
        Rig rig(line(1, 5, 1, 1));
        // ComPorts.txt maps Com 1 and Com 3; the option keeps its own text and the label beside it
        // names the device, while an unmapped port still shows "not mapped".
        gs::test::writeFile(rig.dir.filePath("ComPorts.txt"), "COM1=/dev/ttyUSB0\nCOM3=/dev/pts/7\n");
        rig.open();
        QCOMPARE(rig.child<QRadioButton>("optECC1")->text(), QString("Com 1"));
        QCOMPARE(rig.child<QLabel>("lblPortDevice1")->text(), QString("/dev/ttyUSB0"));
        QCOMPARE(rig.screen->PortDeviceText(3), QString("/dev/pts/7"));
        QCOMPARE(rig.child<QLabel>("lblPortDevice2")->text(), QString("not mapped"));
        QVERIFY(rig.child<QLabel>("lblPortDevice2")->isVisible());
    }

    // A port with a known trouble: its device label carries a mark (nothing
    // moves), a failed attempt on it says the trouble, and Ports… opens the
    // Ports window.
    void portTroublesShowOnTheScreen()
    {
        // The device root is set before open(), so the screen looks up the two made-up devices and
        // their type files under the rig's folder.
        Rig rig(line(1, 5, 2, 1));
        // A machine of its own: ttyS0 has a UART, ttyS1 is only a name.
        rig.devRootPath = rig.dir.filePath("machine/dev");
        QVERIFY(QDir().mkpath(rig.devRootPath));
        for (const char* n : {"ttyS0", "ttyS1"}) {
            QVERIFY(QDir().mkpath(rig.dir.filePath(QString("machine/sys/class/tty/") + n)));
            gs::test::writeFile(rig.devRootPath + "/" + n, "");
            gs::test::writeFile(rig.dir.filePath(QString("machine/sys/class/tty/%1/type").arg(n)),
                                n == QByteArray("ttyS0") ? "4\n" : "0\n");
        }
        sim::MeterConfig c;
        c.fault = sim::LineFault::Silent;
        rig.meter.Configure(c);
        rig.open();
        // The geometry is taken before the checks so the marked label can be shown not to have
        // moved.
        const QRect before = rig.child<QLabel>("lblPortDevice2")->geometry();
        QCOMPARE(rig.screen->PortProblem(1), QString());
        QCOMPARE(rig.screen->PortProblem(2), QString("Com 2 (/dev/ttyS1) has no UART behind it"));
        // Only the port with the trouble carries the mark; PortDeviceText still gives the bare
        // device path.
        QVERIFY(rig.child<QLabel>("lblPortDevice2")->text().startsWith(QChar(0x26A0)));
        QVERIFY(!rig.child<QLabel>("lblPortDevice1")->text().startsWith(QChar(0x26A0)));
        QCOMPARE(rig.child<QLabel>("lblPortDevice2")->geometry(), before);
        QCOMPARE(rig.screen->PortDeviceText(2), rig.devRootPath + "/ttyS1");

        rig.click("cmdEstablish");
        // The status keeps the usual failure text; the port's trouble goes into the label's tool
        // tip.
        QCOMPARE(rig.status(), QString(" The Meter failed to respond. Check Com Port, Baud rate, cabling."));
        QVERIFY(rig.child<QLabel>("Label1")->toolTip().contains("Com 2 (/dev/ttyS1) has no UART behind it"));

        // The expected rectangle is written as four integer divisions by 15: 8040/15 = 536,
        // 4680/15 = 312, 2085/15 = 139 and 480/15 = 32.
        QCOMPARE(rig.child("cmdPorts")->geometry(), QRect(8040 / 15, 4680 / 15, 2085 / 15, 480 / 15));
        rig.click("cmdPorts");
        QTRY_VERIFY(rig.screen->PortsWindow() && rig.screen->PortsWindow()->isVisible());
        auto* table = rig.screen->PortsWindow()->findChild<QTableWidget*>("tblPorts");
        // The Ports table has one row per made-up device, with the one lacking a UART last; its
        // column 1 shows the /dev name rather than the rig's path.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(1, 1)->text(), QString("/dev/ttyS1"));  // the placeholder last
    }

    void rightButtonLeavesOutTheMeterWrite()
    {
        // A Custom ASCII meter gets its address word written back at the end
        // of an identification; the right button leaves that out.
        Rig rig(line(1, 0, 1, 0));
        sim::MeterConfig c;
        c.protocol = sim::MeterProtocol::CustomAscii;
        rig.meter.Configure(c);
        rig.open();
        // A right-button press runs a full attempt but sets SkipMeterWrite, so the meter never
        // sees the address write.
        rig.click("cmdEstablish", Qt::RightButton);
        QCOMPARE(rig.attemptsStarted, 1);
        QCOMPARE(rig.engineState.SkipMeterWrite, 1);
        QCOMPARE(rig.statusColor(), color(0, 255, 0));
        QVERIFY(rig.meter.Observed().writeCommand.isEmpty());

        // Choosing a rate re-enables Establish; a left press clears SkipMeterWrite and the write
        // is sent again.
        rig.click("optECB5");  // a new selection enables Establish again
        rig.click("cmdEstablish");
        QCOMPARE(rig.attemptsStarted, 2);
        QCOMPARE(rig.engineState.SkipMeterWrite, 0);
        QVERIFY(!rig.meter.Observed().writeCommand.isEmpty());
    }

    void whileTheAttemptRunsNothingElseCanStart()
    {
        Rig rig(line(1, 5, 3, 1));
        rig.open(true);
        struct Seen {
            bool checked = false;
            bool hourglass = false;
            QStringList enabled;
            QString status;
            QColor colour;
        } seen;
        // Runs once, on the first status change, while the attempt is still inside the click: it
        // looks at the screen, then tries a second Establish and a close.
        QObject::connect(&rig.screen->Attempt(), &EstablishAttempt::statusLineChanged, [&] {
            if (seen.checked) return;
            seen.checked = true;
            // Let the screen catch up, as it does while the engine waits.
            QCoreApplication::processEvents();
            seen.hourglass =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            for (const char* name :
                 {"cmdEstablish", "cmdMMenuSC", "cmdBack", "cmdQuit", "cmdChangeAddr", "optECC1", "optECB4", "txtVP"})
                if (rig.enabled(name)) seen.enabled << name;
            seen.status = rig.status();
            seen.colour = rig.statusColor();
            // A second press inside the first is not taken; neither is closing.
            rig.screen->cmdEstablish_Click();
            rig.screen->close();
        });
        // Afterwards one attempt was counted, the screen is still shown, the wait cursor is gone
        // and every checked control apart from Establish and Main Menu is enabled again.
        rig.click("cmdEstablish");
        QVERIFY(seen.checked);
        QVERIFY(seen.hourglass);
        QCOMPARE(seen.enabled, QStringList());
        QCOMPARE(seen.status, QString(" Wait while attempting to establish communications"));
        QCOMPARE(seen.colour, color(255, 255, 192));
        QCOMPARE(rig.attemptsStarted, 1);
        QVERIFY(rig.screen && rig.screen->isVisible());
        QVERIFY(!QApplication::overrideCursor());
        for (const char* name : {"cmdBack", "cmdQuit", "cmdChangeAddr", "optECC1", "optECB4", "txtVP"})
            QVERIFY2(rig.enabled(name), name);
    }

    void unknownMeterTypeOpensTheSelection()
    {
        // A meter that reports type 4 leads the screen to run the show-selection hook once.
        Rig rig(line(1, 5, 3, 1));
        sim::MeterConfig c;
        c.typeCode = 4;
        rig.meter.Configure(c);
        rig.open();
        rig.click("cmdEstablish");
        QCOMPARE(rig.showSelection, 1);
    }

    void quitEndsTheDisplayTestSavesAndEnds()
    {
        // Protocol 0 and a revision-50 meter make Display Test available, so Quit is pressed with
        // a display test running.
        Rig rig(line(1, 5, 3, 0));
        sim::MeterConfig c;
        c.protocol = sim::MeterProtocol::CustomAscii;
        c.revision = 50;
        rig.meter.Configure(c);
        rig.open();
        rig.click("cmdEstablish");
        QVERIFY(rig.visible("cmdDisplayTest"));
        rig.click("cmdDisplayTest");
        QVERIFY(rig.meter.Observed().displayTest);
        // Removing Settings.SSS first proves that Quit writes it again.
        QFile::remove(rig.dir.filePath("Settings.SSS"));
        // Quit sends I1 to end the display test, saves, closes the port, unloads the
        // communications screen and ends the program, each once.
        rig.click("cmdQuit");
        QVERIFY(!rig.meter.Observed().displayTest);
        QVERIFY(rig.meter.Observed().requests.last().contains("I1"));
        QCOMPARE(rig.savedLine1(), rig.setup.SetupString.toLatin1());
        QVERIFY(!rig.port.PortOpen());
        QCOMPARE(rig.unloadComm, 1);
        QCOMPARE(rig.endProgram, 1);
    }

    void backSavesAndShowsCommunicationsSetup()
    {
        // Back saves the string with Com 7 from the click, then runs the show-communications hook,
        // and the screen is destroyed.
        Rig rig(line(1, 5, 3, 1));
        rig.open();
        rig.click("optECC7");
        rig.click("cmdBack");
        QCOMPARE(rig.savedLine1(), line(1, 5, 7, 1).toLatin1());
        QCOMPARE(rig.showComm, 1);
        QTRY_VERIFY(rig.screen.isNull());
    }

    void missingProgramIsReportedNotFatal()
    {
        Rig rig(line(1, 5, 3, 1));
        // The program the default meter leads to is removed, so the hand-off cannot start.
        QFile::remove(rig.dir.filePath("PANELB.exe"));
        rig.open();
        rig.click("cmdEstablish");  // the simulated meter: panel meter, revision 68
        rig.click("cmdMMenuSC");
        // One message names the program and the folder in native separators; the screen stays
        // shown with Establish enabled, nothing is unloaded and no record file appears.
        QCOMPARE(rig.sink.texts.size(), 1);
        QVERIFY(rig.sink.texts.first().contains("PANELB.exe"));
        QVERIFY(rig.sink.texts.first().contains(QDir::toNativeSeparators(rig.dir.path())));
        // The screen is cleared for the hand-off: the message says what stays
        // and what to press.
        QVERIFY(rig.sink.texts.first().endsWith(
            "|The settings are saved in Settings.SSS; press Establish again, then Main Menu."));
        QCOMPARE(rig.unloadComm, 0);
        QVERIFY(rig.screen && rig.screen->isVisible());
        QVERIFY(rig.enabled("cmdEstablish"));
        QVERIFY(!QFile::exists(rig.record()));
    }

    void unknownTypeStartsNothingButClosesBoth()
    {
        // Device type 9 leads to no program. The model is driven straight to an established state,
        // so no meter exchange takes place.
        Rig rig(line(9, 5, 3, 1));
        rig.open();
        rig.setup.DeviceType = 9;  // as if identification had left it
        rig.screen->Model().AttemptStarted();
        rig.screen->Model().AttemptFinished(true, false, false);
        // Main Menu still unloads the communications screen; the 50 ms wait gives a launch time to
        // write a record before the test checks that none exists.
        rig.click("cmdMMenuSC");
        QCOMPARE(rig.unloadComm, 1);
        QTest::qWait(50);
        QVERIFY(!QFile::exists(rig.record()));
    }

    void privateLabelAndServiceMode()
    {
        // Brand 8 with service mode on gives a branded title and shows the special check box; rate
        // option 7 appears, as 38400, only once the box is checked.
        Rig rig(line(1, 5, 3, 1), 8);
        rig.shell.ServiceMode = 1;
        rig.open();
        QCOMPARE(rig.screen->windowTitle(), QString("KPM-3/ZST-GS Establish Communications"));
        QVERIFY(rig.visible("chkDGSpecial"));
        QVERIFY(!rig.visible("optECB7"));
        rig.click("chkDGSpecial");
        QVERIFY(rig.visible("optECB7"));
        QCOMPARE(rig.child<QRadioButton>("optECB7")->text(), QString("38400"));
    }
};

QTEST_MAIN(TestUiEstablish)
#include "test_ui_establish.moc"
