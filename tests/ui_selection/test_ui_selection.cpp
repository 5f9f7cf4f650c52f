// The instrument selection screens driven by clicks, offscreen, each test in
// its own working folder with stand-in device programs that record what they
// were handed.
#include "selection_model/fakes.h"
#include "ui/selection/frm_app.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace gs;
using gs::test::RecordingSink;

class TestUiSelection : public QObject {
    Q_OBJECT

    struct Fixture {
        QTemporaryDir dir;
        SetupState setup;
        RecordingSink sink;
        // Written by the screen through the pointer handed over in context(). Tests expect 1 after
        // Quit or closing the window, and 0 while the screen works on.
        qint16 quit = 0;
        // Bumped by the ShowComm and ShutdownComm hooks, so tests can tell that Back and Quit
        // reached the caller exactly once.
        int backs = 0, shutdowns = 0;
        QWidget commScreen;  // stands for the communications setup screen beneath
        Fixture()
        {
            // The installed programs append their line to the file named here. Setting the
            // variable before they run keeps every test's record inside its own folder.
            qputenv("GS_STAND_IN_RECORD", record().toLocal8Bit());
            // Five program names are installed so that every row can be checked against the
            // program it expects. missingProgramIsReportedNotFatal removes one to make a start
            // fail.
            for (const char* name : {"PANELA.exe", "PANELB.exe", "PANELC.exe", "SCALEA.exe", "TALLYB.exe"})
                gs::test::installStandIn(dir.path(), name);
            // Shown so the Quit check can confirm that closing the selection screen leaves this
            // other top-level window open.
            commScreen.show();
        }
        QString record() const { return dir.filePath("record.log"); }
        // The hook lambdas capture this, so a context must not outlive its Fixture.
        SelectionContext context(qint16 brand)
        {
            SelectionHooks hooks;
            hooks.ShowComm = [this] { ++backs; };
            hooks.ShutdownComm = [this] { ++shutdowns; };
            return SelectionContext{setup, dir.path(), brand, SystemProgramLauncher(), sink, hooks, &quit};
        }
        // The one line an installed program is expected to write: program name, folder and both
        // settings lines joined by a bar. The folder is taken in canonical form, so a temporary
        // path reached through a symbolic link still compares equal.
        QString standInLine(const QString& program, const QByteArray& line1, const QByteArray& line2) const
        {
            return QString("program=%1\tfolder=%2\tsettings=%3|%4")
                .arg(program, QFileInfo(dir.path()).canonicalFilePath(), QString(line1), QString(line2));
        }
    };

    // Finds a control by object name. When none exists it logs the name and returns null, so a
    // failing test names the control it could not find.
    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(QLatin1String(name));
        if (!c) qWarning("no control %s", name);
        return c;
    }
    // Option buttons take clicks on their indicator and text only: click near
    // their left edge.
    static void click(QWidget* w, const char* name)
    {
        QWidget* c = child<QWidget>(w, name);
        // Option buttons are struck 8 pixels from the left at mid-height; every other control is
        // struck at its centre.
        const QPoint at = qobject_cast<QRadioButton*>(c) ? QPoint(8, c->height() / 2) : c->rect().center();
        QTest::mouseClick(c, Qt::LeftButton, {}, at);
    }

private slots:
    // Row columns: the first settings line written before start, the option buttons clicked in
    // order, the program that must start (empty for none) and the first line Settings.SSS must
    // then hold. In the weight row the saved line differs from the written one only in its first
    // character.
    void nonePathStartsTheSelectedProgram_data()
    {
        QTest::addColumn<QByteArray>("line1");  // empty: the file was deleted (None)
        QTest::addColumn<QByteArrayList>("clicks");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("fresh, brand 1") << QByteArray() << QByteArrayList{} << "PANELA.exe"
                                        << QByteArray("150100010000000011100000000");
        QTest::newRow("panel rev 045") << QByteArray("100000000000045000000000000") << QByteArrayList{} << "PANELB.exe"
                                       << QByteArray("100000000000045000000000000");
        QTest::newRow("series 2F") << QByteArray("400000000000000000000000000") << QByteArrayList{} << "PANELC.exe"
                                   << QByteArray("400000000000000000000000000");
        QTest::newRow("weight, series 1 by click")
            << QByteArray("100000000000045000000000000") << QByteArrayList{"optWT", "optQuintara"} << "SCALEA.exe"
            << QByteArray("200000000000045000000000000");
        QTest::newRow("analog-input transmitter") << QByteArray() << QByteArrayList{"optDPMTxmr"} << "PANELB.exe"
                                                  << QByteArray("550100010000000011100000000");
        // No program is launched for this first line, yet the file is still written back
        // unchanged.
        QTest::newRow("weight transmitter: nothing") << QByteArray("600000000000000000000000000") << QByteArrayList{}
                                                     << "" << QByteArray("600000000000000000000000000");
    }
    void nonePathStartsTheSelectedProgram()
    {
        QFETCH(QByteArray, line1);
        QFETCH(QByteArrayList, clicks);
        QFETCH(QString, program);
        QFETCH(QByteArray, saved);
        Fixture f;
        // Only the first line varies between rows; the second is fixed. Without a file, the screen
        // writes one itself, as the fresh row's saved line shows.
        if (!line1.isEmpty())
            gs::test::writeFile(f.dir.filePath("Settings.SSS"), line1 + "\r\n01F6000000000000F6CB00000000\r\n");
        // Created on the heap because Quit deletes the screen. The QPointer turns null once that
        // happens, and the end of the test waits for it.
        auto* screen = new ui::frmApp(f.context(1));
        QPointer<ui::frmApp> guard(screen);
        screen->ShowScreen();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        for (const QByteArray& name : clicks) click(screen, name.constData());
        // Continue saves Settings.SSS and launches the selected program. The record comes from a
        // separate process, so it is polled, while the file is read at once.
        click(screen, "cmdContin");

        QCOMPARE(gs::test::readFile(f.dir.filePath("Settings.SSS")), saved + "\r\n01F6000000000000F6CB00000000\r\n");
        if (program.isEmpty()) {
            // The short wait gives a wrongly started program time to write a record before its
            // absence is asserted.
            QTest::qWait(100);
            QVERIFY(!QFile::exists(f.record()));
        } else {
            const QStringList lines = gs::test::waitForStandInRecord(f.record());
            QCOMPARE(lines, QStringList{f.standInLine(program, saved, "01F6000000000000F6CB00000000")});
        }
        QVERIFY(f.sink.texts.isEmpty());
        QVERIFY(screen->isVisible());  // the screen stays open beside the device program

        // Quit unloads only this screen: the communications setup screen stays.
        click(screen, "cmdQuit");
        QVERIFY(!screen->isVisible());
        // Quit sets quit to 1 and calls ShutdownComm once. The deletion arrives later through the
        // event loop, hence the polling check.
        QCOMPARE(f.quit, 1);
        QCOMPARE(f.shutdowns, 1);
        QTRY_VERIFY(guard.isNull());
        QVERIFY(f.commScreen.isVisible());
    }

    // Brand 1 shows the extra labels and lines and the longer series captions. Brand 0 hides them
    // and uses the plain captions.
    void brandDecidesWhatIsShown_data()
    {
        QTest::addColumn<int>("brand");
        QTest::newRow("maker's brand") << 1;
        QTest::newRow("no identity") << 0;
    }
    void brandDecidesWhatIsShown()
    {
        QFETCH(int, brand);
        Fixture f;
        ui::frmApp screen(f.context(qint16(brand)));
        screen.ShowScreen();
        const bool shown = brand == 1;
        for (const char* name :
             {"label4", "Label5", "Label6", "Label7", "Label8", "Label9", "Label10", "Line1", "Line2"})
            QCOMPARE(child<QWidget>(&screen, name)->isVisible(), shown);
        for (const char* name : {"lblAI", "lblCT1", "lblCT2"}) QVERIFY(child<QWidget>(&screen, name)->isVisible());
        QCOMPARE(child<QRadioButton>(&screen, "optQuintara")->text(), shown ? "Quintara" : "Series 1");
        QCOMPARE(child<QRadioButton>(&screen, "optQuintara2")->text(), shown ? "Quintara Series 2" : "Series 2");
        // Whatever the brand, optDPM and optQuintara start selected.
        QVERIFY(child<QRadioButton>(&screen, "optDPM")->isChecked());
        QVERIFY(child<QRadioButton>(&screen, "optQuintara")->isChecked());
        QCOMPARE(screen.windowTitle(), QString("Non-Device Application"));
    }

    void transmitterClickDisablesTheSeries()
    {
        Fixture f;
        ui::frmApp screen(f.context(1));
        screen.ShowScreen();
        // Choosing this transmitter disables and unchecks both series options and clears optDPM.
        click(&screen, "optCTRTxmr");
        auto* one = child<QRadioButton>(&screen, "optQuintara");
        auto* two = child<QRadioButton>(&screen, "optQuintara2");
        QVERIFY(!one->isEnabled() && !two->isEnabled());
        QVERIFY(!one->isChecked() && !two->isChecked());
        QVERIFY(!child<QRadioButton>(&screen, "optDPM")->isChecked());
        QVERIFY(child<QRadioButton>(&screen, "optCTRTxmr")->isChecked());
        // Clicking the selected option again keeps it selected.
        click(&screen, "optCTRTxmr");
        QVERIFY(child<QRadioButton>(&screen, "optCTRTxmr")->isChecked());
    }

    void missingProgramIsReportedNotFatal()
    {
        Fixture f;
        // With the first program gone, Continue on the default selection cannot start it.
        QFile::remove(f.dir.filePath("PANELA.exe"));
        ui::frmApp screen(f.context(1));
        screen.ShowScreen();
        click(&screen, "cmdContin");
        // The failure comes through the sink as one message naming the program and the folder in
        // native separators, titled ProgramStartFailedTitle(). The screen neither closes nor sets
        // quit.
        QCOMPARE(f.sink.texts.size(), 1);
        QVERIFY(f.sink.texts.first().contains("PANELA.exe"));
        QVERIFY(f.sink.texts.first().contains(QDir::toNativeSeparators(f.dir.path())));
        QCOMPARE(f.sink.titles.first(), ProgramStartFailedTitle());
        QVERIFY(screen.isVisible());
        QCOMPARE(f.quit, 0);
        // The file was still saved, and the screen works on.
        QVERIFY(QFile::exists(f.dir.filePath("Settings.SSS")));
        click(&screen, "optWT");
        QVERIFY(child<QRadioButton>(&screen, "optWT")->isChecked());
    }

    void backShowsCommunicationsSetupAndStays()
    {
        Fixture f;
        ui::frmApp screen(f.context(1));
        screen.ShowScreen();
        // Back only calls the ShowComm hook; the selection screen stays visible.
        click(&screen, "cmdBack");
        QCOMPARE(f.backs, 1);
        QVERIFY(screen.isVisible());
    }

    void closingTheWindowIsQuit()
    {
        Fixture f;
        auto* screen = new ui::frmApp(f.context(1));
        QPointer<ui::frmApp> guard(screen);
        screen->ShowScreen();
        // Closing the frame takes the same route as Quit: quit becomes 1 and the screen is
        // deleted.
        screen->close();
        QCOMPARE(f.quit, 1);
        QTRY_VERIFY(guard.isNull());
    }

    // Both rows start from the same preset setup. The transmitter row first clicks optDPMTxmr, and
    // its saved and handed-over line differs in its first character.
    void privateLabelEdition_data()
    {
        QTest::addColumn<bool>("transmitter");
        QTest::addColumn<QByteArray>("line1");
        QTest::newRow("KPM-3") << false << QByteArray("150100010010000080000000000");
        QTest::newRow("ZST") << true << QByteArray("550100010010000080000000000");
    }
    void privateLabelEdition()
    {
        QFETCH(bool, transmitter);
        QFETCH(QByteArray, line1);
        Fixture f;
        // No file is written into the folder, so the private-label screen starts from this
        // in-memory setup.
        f.setup.SetupString = "150100010010000000000000000";
        f.setup.SetupLine2 = "01F6000000000000F6CB00000000";
        // With brand 8 the saved and handed-over second line is 28 zeros, whatever SetupLine2
        // held, and both rows launch PANELB.exe.
        ui::frmAppQBX screen(f.context(8));
        screen.ShowScreen();
        QCOMPARE(screen.windowTitle(), QString("KPM-3/ZST-GS Non-Device Application"));
        QCOMPARE(child<QLabel>(&screen, "lblSelect")->text(), QString("Select Instrument "));
        QVERIFY(child<QRadioButton>(&screen, "optDPM")->isChecked());
        if (transmitter) {
            click(&screen, "optDPMTxmr");
            QVERIFY(!child<QRadioButton>(&screen, "optDPM")->isChecked());
        }
        click(&screen, "cmdContin");
        const QByteArray zeros(28, '0');
        QCOMPARE(gs::test::readFile(f.dir.filePath("Settings.SSS")), line1 + "\r\n" + zeros + "\r\n");
        QCOMPARE(gs::test::waitForStandInRecord(f.record()), QStringList{f.standInLine("PANELB.exe", line1, zeros)});
        QVERIFY(screen.isVisible());
    }
};

QTEST_MAIN(TestUiSelection)
#include "test_ui_selection.moc"
