// The instrument selection rules without a screen: preselection from the file,
// the option handlers, Continue, Back, Quit, and the private-label edition.
#include "selection_model/fakes.h"
#include "setup/selection_model.h"
#include "setup/setup_store.h"

#include <QtTest>

using namespace gs;
using gs::test::RecordingLauncher;
using gs::test::RecordingSink;
using M = SelectionModel;

// Drives SelectionModel and PrivateLabelSelectionModel through their handlers, with a recording
// launcher and message sink, and checks the selection state, Settings.SSS, the started program and
// the hook calls.
class TestSelectionModel : public QObject {
    Q_OBJECT

    struct Fixture {
        // The folder handed to the model as its working folder. Settings.SSS is read and written
        // here, and the folder is deleted when the fixture goes.
        QTemporaryDir dir;
        SetupState setup;
        // Records each start request in started and exposes lastName. When fail is set the start
        // fails, which failedStartIsReportedAndNothingElseChanges relies on.
        RecordingLauncher launcher;
        // Collects the texts of every message the model reports. Tests expect it empty on success.
        RecordingSink sink;
        // The model receives this variable's address, and Quit is expected to set it to 1.
        qint16 quit = 0;
        // Counted by the hooks from context(): ShutdownComm, ShowComm (Back) and Unload.
        int shutdowns = 0, backs = 0, unloads = 0;
        // The hooks capture this, so the fixture must outlive the model. Each test declares the
        // fixture first, which destroys it after the model.
        SelectionContext context(qint16 brand)
        {
            SelectionHooks hooks;
            hooks.ShutdownComm = [this] { ++shutdowns; };
            hooks.ShowComm = [this] { ++backs; };
            hooks.Unload = [this] { ++unloads; };
            return SelectionContext{setup, dir.path(), brand, launcher, sink, hooks, &quit};
        }
        QByteArray file() const { return gs::test::readFile(dir.filePath("Settings.SSS")); }
        // With CRLF endings, splitting on '\r' leaves the first line without its end. value(0)
        // gives an empty array when the file is empty.
        QByteArray line1() const { return file().split('\r').value(0); }
    };

private slots:
    void preselectionAndContinue_data()
    {
        // Column 1 is the device type. Characters 13 to 15 hold the revision that decides the
        // series. With 031 versus 045 for the panel, 005 versus 006 for weight and 063 versus 064
        // for the counter, series 1 turns into series 2.
        QTest::addColumn<QByteArray>("line1");  // empty: no Settings.SSS
        QTest::addColumn<int>("option");        // -1: no instrument option
        QTest::addColumn<int>("series");
        QTest::addColumn<bool>("seriesEnabled");
        QTest::addColumn<QString>("program");  // empty: nothing started
        QTest::addColumn<QByteArray>("field1");

        // Without a file the default line has type 1, so the panel option and series 1 are
        // preselected and the panel program starts.
        QTest::newRow("no file") << QByteArray() << int(M::optDPM) << 1 << true << "PANELA.exe" << QByteArray("1");
        QTest::newRow("panel rev 031") << QByteArray("100000000000031000000000000") << int(M::optDPM) << 1 << true
                                       << "PANELA.exe" << QByteArray("1");
        QTest::newRow("panel rev 045") << QByteArray("100000000000045000000000000") << int(M::optDPM) << 2 << true
                                       << "PANELB.exe" << QByteArray("1");
        QTest::newRow("weight rev 005") << QByteArray("200000000000005000000000000") << int(M::optWT) << 1 << true
                                        << "SCALEA.exe" << QByteArray("2");
        QTest::newRow("weight rev 006") << QByteArray("200000000000006000000000000") << int(M::optWT) << 2 << true
                                        << "SCALEB.exe" << QByteArray("2");
        QTest::newRow("counter rev 063") << QByteArray("300000000000063000000000000") << int(M::optCTR) << 1 << true
                                         << "TALLYA.exe" << QByteArray("3");
        QTest::newRow("counter rev 064") << QByteArray("300000000000064000000000000") << int(M::optCTR) << 2 << true
                                         << "TALLYB.exe" << QByteArray("3");
        // Type 4 has no instrument option: series 2 is chosen and PANELC.exe starts.
        QTest::newRow("series 2F") << QByteArray("400000000000000000000000000") << -1 << 2 << true << "PANELC.exe"
                                   << QByteArray("4");
        // Transmitter types select their own option, fix series 2 and disable both series buttons.
        // Continue starts the series-2 program of the matching meter.
        QTest::newRow("panel transmitter") << QByteArray("500000000000000000000000000") << int(M::optDPMTxmr) << 2
                                           << false << "PANELB.exe" << QByteArray("5");
        // Type 6 selects nothing and starts nothing, yet its digit is kept in the file.
        QTest::newRow("weight transmitter")
            << QByteArray("600000000000099000000000000") << -1 << 1 << true << "" << QByteArray("6");
        QTest::newRow("counter transmitter") << QByteArray("700000000000000000000000000") << int(M::optCTRTxmr) << 2
                                             << false << "TALLYB.exe" << QByteArray("7");
        QTest::newRow("private-label type")
            << QByteArray("800000000000099000000000000") << -1 << 1 << true << "" << QByteArray("8");
        // A non-digit type is written back as "0" and nothing is selected.
        QTest::newRow("not a digit") << QByteArray("X00000000000099000000000000") << -1 << 1 << true << ""
                                     << QByteArray("0");
    }
    void preselectionAndContinue()
    {
        QFETCH(QByteArray, line1);
        QFETCH(int, option);
        QFETCH(int, series);
        QFETCH(bool, seriesEnabled);
        QFETCH(QString, program);
        QFETCH(QByteArray, field1);

        Fixture f;
        if (!line1.isEmpty())
            gs::test::writeFile(f.dir.filePath("Settings.SSS"), line1 + "\r\n01F6000000000000F6CB00000000\r\n");
        SelectionModel m(f.context(1));
        int focusMoves = 0;
        // Counts the changed signals after which takeFocus reports Continue. Activation must move
        // the focus there at least once.
        connect(&m, &SelectionModel::changed, [&] { focusMoves += m.takeFocus() == M::Focus::Continue; });
        m.Form_Activate();

        // The loop assumes the options optDPM to optCTRTxmr are consecutive values. Exactly the
        // expected one may be selected, or none when the column is -1.
        for (int o = M::optDPM; o <= M::optCTRTxmr; ++o) QCOMPARE(m.IsSelected(M::Option(o)), o == option);
        QCOMPARE(m.Series(), series);
        QCOMPARE(m.IsSelected(M::optQuintara), series == 1);
        QCOMPARE(m.IsSelected(M::optQuintara2), series == 2);
        QCOMPARE(m.IsEnabled(M::optQuintara), seriesEnabled);
        QCOMPARE(m.IsEnabled(M::optQuintara2), seriesEnabled);
        QVERIFY(focusMoves >= 1);
        // Activation saves: the file holds what the screen shows.
        QCOMPARE(f.line1().size(), 27);

        // Continue saves the type digit as field 1 and starts the program from the folder in the
        // Fixture's dir.
        m.cmdContin_Click();
        QCOMPARE(f.line1().left(1), field1);
        QCOMPARE(f.launcher.lastName(), program);
        QCOMPARE(f.launcher.started.size(), program.isEmpty() ? 0 : 1);
        if (!program.isEmpty())
            QCOMPARE(QFileInfo(f.launcher.started.last()).absolutePath(), QFileInfo(f.dir.path()).absoluteFilePath());
        QVERIFY(f.sink.texts.isEmpty());
    }

    // Brand 1 shows the model prefix and the brand's own series captions. Brands 0 and 3 fall back
    // to the generic "Series 1" and "Series 2".
    void brandDecidesCaptionsAndPrefixLabels_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::newRow("maker's brand") << 1 << true << "Quintara"
                                       << "Quintara Series 2";
        QTest::newRow("no identity") << 0 << false << "Series 1"
                                     << "Series 2";
        QTest::newRow("other brand") << 3 << false << "Series 1"
                                     << "Series 2";
    }
    void brandDecidesCaptionsAndPrefixLabels()
    {
        QFETCH(int, brand);
        Fixture f;
        SelectionModel m(f.context(qint16(brand)));
        m.Form_Activate();
        QTEST(m.ModelPrefixVisible(), "prefix");
        QTEST(m.SeriesCaption(1), "one");
        QTEST(m.SeriesCaption(2), "two");
        // The deleted file comes back from the default head and the brand.
        QCOMPARE(f.line1(), QByteArray("1501000100000000") + QByteArray::number(brand) + "1100000000");
    }

    void activationWritesLinkStateAndKeepsSixteenCharacterHead()
    {
        Fixture f;
        // The first line is exactly 16 characters long, so it is kept as the head rather than
        // replaced by the default.
        gs::test::writeFile(f.dir.filePath("Settings.SSS"), "3101000100006500\r\nABC\r\n");
        f.setup.CommEstablished = 1;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        // Only the head's 16th character changes, from 0 to the link state 1. The brand 1 and the
        // standard tail follow, and the second line "ABC" is left as it was.
        QCOMPARE(f.file(), QByteArray("310100010000650111100000000\r\nABC\r\n"));
        QVERIFY(m.IsSelected(M::optCTR));
        QCOMPARE(m.Series(), 2);  // revision 65 is above 63
    }

    void transmitterFixesSeriesAndMeterFreesIt()
    {
        Fixture f;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        // Choosing the panel transmitter clears the panel option and both series, disables the
        // series buttons, and writes "5" into field 1 in memory at once.
        m.Click(M::optDPMTxmr);
        QVERIFY(!m.IsSelected(M::optDPM));
        QVERIFY(!m.IsSelected(M::optQuintara) && !m.IsSelected(M::optQuintara2));
        QVERIFY(!m.IsEnabled(M::optQuintara) && !m.IsEnabled(M::optQuintara2));
        QCOMPARE(f.setup.ReadField(1, 1), QString("5"));
        m.cmdContin_Click();
        QCOMPARE(f.launcher.lastName(), QString("PANELB.exe"));
        QCOMPARE(f.line1().left(1), QByteArray("5"));

        // Back to a meter: the series can be chosen again.
        m.Click(M::optWT);
        QVERIFY(!m.IsSelected(M::optDPMTxmr));
        QVERIFY(m.IsEnabled(M::optQuintara));
        m.Click(M::optQuintara);
        m.cmdContin_Click();
        QCOMPARE(f.launcher.lastName(), QString("SCALEA.exe"));
    }

    void clicksReachTheFileOnlyOnContinueOrNextActivation()
    {
        Fixture f;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        const QByteArray saved = f.file();
        // A click changes only the in-memory state. The file still matches what activation saved.
        m.Click(M::optCTR);
        QCOMPARE(f.file(), saved);
        m.Form_Activate();  // re-reads the file: the click is gone
        QVERIFY(m.IsSelected(M::optDPM));
    }

    void failedStartIsReportedAndNothingElseChanges()
    {
        Fixture f;
        f.launcher.fail = true;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        m.cmdContin_Click();
        // A failed start produces exactly one message naming the program and the folder.
        // LastStarted stays empty, the selection is kept, and neither Quit nor Unload is
        // triggered.
        QCOMPARE(f.sink.texts.size(), 1);
        QVERIFY(f.sink.texts.first().contains("PANELA.exe"));
        QVERIFY(f.sink.texts.first().contains(QDir::toNativeSeparators(f.dir.path())));
        QCOMPARE(m.LastStarted(), QString());
        QVERIFY(m.IsSelected(M::optDPM));
        QCOMPARE(f.quit, 0);
        QCOMPARE(f.unloads, 0);
    }

    void failedSaveStartsNothing()
    {
        Fixture f;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        QVERIFY(QDir(f.dir.path()).rename("Settings.SSS", "moved"));
        // A folder now sits where the file was, so the save inside Continue fails. Because saving
        // comes before starting, nothing is launched and only the save error is reported.
        QVERIFY(QDir(f.dir.path()).mkdir("Settings.SSS"));  // the save cannot replace a folder
        m.cmdContin_Click();
        QVERIFY(f.launcher.started.isEmpty());
        QCOMPARE(f.sink.texts.size(), 1);
        QVERIFY(f.sink.texts.first().startsWith("Settings.SSS could not be saved"));
    }

    void backAndQuit()
    {
        Fixture f;
        SelectionModel m(f.context(1));
        m.Form_Activate();
        m.cmdContin_Click();
        // Back calls only the ShowComm hook. Quit sets quit to 1 and calls ShutdownComm and Unload
        // once each.
        m.cmdBack_Click();
        QCOMPARE(f.backs, 1);
        QCOMPARE(f.unloads, 0);
        m.cmdQuit_Click();
        QCOMPARE(f.quit, 1);
        QCOMPARE(f.shutdowns, 1);
        QCOMPARE(f.unloads, 1);
    }

    void privateLabelContinue_data()
    {
        // inMemory is SetupString before Form_Load. The expected line has type 1 or 5 at position
        // 1 and brand 8 at position 17. A 17-character or empty string ends up 27 characters long
        // in the file.
        QTest::addColumn<QString>("inMemory");
        QTest::addColumn<bool>("transmitter");
        QTest::addColumn<QByteArray>("line1");
        QTest::newRow("panel meter") << "350100010010046000000000000" << false
                                     << QByteArray("150100010010046080000000000");
        QTest::newRow("transmitter") << "150100010010046000000000000" << true
                                     << QByteArray("550100010010046080000000000");
        QTest::newRow("17 characters") << "15010001001004600" << false << QByteArray("150100010010046080000000000");
        QTest::newRow("never loaded") << "" << true << QByteArray("500000000000000080000000000");
    }
    void privateLabelContinue()
    {
        QFETCH(QString, inMemory);
        QFETCH(bool, transmitter);
        QFETCH(QByteArray, line1);
        Fixture f;
        f.setup.SetupString = inMemory;
        f.setup.SetupLine2 = "01F6000000000000F6CB00000000";
        PrivateLabelSelectionModel m(f.context(8));
        // Form_Load preselects the panel meter and sets DeviceType to 1. optDPMTxmr_Click switches
        // DeviceType to 5.
        m.Form_Load();
        QVERIFY(m.DpmSelected());
        QCOMPARE(f.setup.DeviceType, 1);
        if (transmitter) {
            m.optDPMTxmr_Click();
            QVERIFY(!m.DpmSelected());
            QCOMPARE(f.setup.DeviceType, 5);
        }
        m.cmdContin_Click();
        // The second line saved is 28 zeros, even though SetupLine2 was given a different value
        // before loading.
        QCOMPARE(f.file(), line1 + "\r\n" + QByteArray(28, '0') + "\r\n");
        // The panel meter and the panel transmitter both start PANELB.exe.
        QCOMPARE(f.launcher.lastName(), QString("PANELB.exe"));
        m.cmdQuit_Click();
        QCOMPARE(f.quit, 1);
        QCOMPARE(f.unloads, 1);
    }
};

QTEST_GUILESS_MAIN(TestSelectionModel)
#include "test_selection_model.moc"
