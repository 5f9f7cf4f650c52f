// The device-program tables and the real launcher, with the stand-in program.
#include "app/program_launcher.h"
#include "selection_model/fakes.h"

#include <QtTest>

using namespace gs;

// Checks the two program-name tables against fixed rows, then runs
// SystemProgramLauncher::StartProgram on temporary folders to check a successful start, the
// failure messages, and how the program name is resolved.
class TestProgramLauncher : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a device type with the program expected for the second argument 0 ("older")
    // and 1 ("newer"). Types 5 to 8 repeat the names of types 1 to 3, and type 4 gives the same
    // name for both.
    void mainMenuTable_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        QTest::newRow("panel") << 1 << "PANELA.exe"
                               << "PANELB.exe";
        QTest::newRow("weight") << 2 << "SCALEA.exe"
                                << "SCALEB.exe";
        QTest::newRow("counter") << 3 << "TALLYA.exe"
                                 << "TALLYB.exe";
        QTest::newRow("series 2F") << 4 << "PANELC.exe"
                                   << "PANELC.exe";
        QTest::newRow("panel transmitter") << 5 << "PANELA.exe"
                                           << "PANELB.exe";
        QTest::newRow("weight transmitter") << 6 << "SCALEA.exe"
                                            << "SCALEB.exe";
        QTest::newRow("counter transmitter") << 7 << "TALLYA.exe"
                                             << "TALLYB.exe";
        QTest::newRow("private-label") << 8 << "PANELA.exe"
                                       << "PANELB.exe";
        // Type 0 and the out-of-range type 9 both expect an empty name, which is how the table
        // reports that there is no program.
        QTest::newRow("none") << 0 << ""
                              << "";
        QTest::newRow("unknown") << 9 << ""
                                 << "";
    }
    void mainMenuTable()
    {
        QFETCH(int, type);
        // QTEST compares against the named column of the current row, so one test body covers
        // every row.
        QTEST(DeviceProgramFor(qint16(type), 0), "older");
        QTEST(DeviceProgramFor(qint16(type), 1), "newer");
    }

    // For t from 1 to 7, entry t-1 of each list is the expected name. Series 1 names programs only
    // for types 1 to 3. Series 2 gives type 5 the panel program, type 6 nothing and type 7 the
    // counter program.
    void selectionTable()
    {
        const QStringList one = {"PANELA.exe", "SCALEA.exe", "TALLYA.exe", "", "", "", ""};
        const QStringList two = {"PANELB.exe", "SCALEB.exe", "TALLYB.exe", "PANELC.exe",
                                 "PANELB.exe", "",           "TALLYB.exe"};
        for (int t = 1; t <= 7; ++t) {
            QCOMPARE(SelectionProgramFor(qint16(t), 1), one[t - 1]);
            QCOMPARE(SelectionProgramFor(qint16(t), 2), two[t - 1]);
        }
        // A type outside 1..7 and a series other than 1 or 2 both give an empty name, whichever
        // argument is out of range.
        QCOMPARE(SelectionProgramFor(0, 1), QString());
        QCOMPARE(SelectionProgramFor(8, 2), QString());
        QCOMPARE(SelectionProgramFor(1, 3), QString());
    }

    // A runnable file named SCALEB.exe is installed with a two-line Settings.SSS. The test expects
    // exactly one record line from the started program, naming itself, its working folder and the
    // settings it found.
    void startsFromTheFolderDetached()
    {
        QTemporaryDir dir;
        QVERIFY(gs::test::installStandIn(dir.path(), "SCALEB.exe"));
        gs::test::writeFile(dir.filePath("Settings.SSS"), "250100010010006000000000000\r\n0000\r\n");
        const QString record = dir.filePath("record.log");
        // Set in this process before the start, so the started program inherits the variable and
        // knows where to write its record.
        qputenv("GS_STAND_IN_RECORD", record.toLocal8Bit());
        QString message;
        QVERIFY(SystemProgramLauncher().StartProgram(dir.path(), "SCALEB.exe", &message));
        // The start does not wait for the program, so the test polls the record file instead of
        // relying on StartProgram's return.
        const QStringList lines = gs::test::waitForStandInRecord(record);
        QCOMPARE(lines.size(), 1);
        // The folder is compared in canonical form because the temporary path may pass through a
        // symbolic link. The two settings lines appear joined by '|'.
        QCOMPARE(lines.first(), QString("program=SCALEB.exe\tfolder=%1\tsettings=250100010010006000000000000|0000")
                                    .arg(QFileInfo(dir.path()).canonicalFilePath()));
    }

    void missingOrUnrunnableProgramIsReported_data()
    {
        // Only the first row leaves the folder empty. The second writes plain text under the
        // program's name, so the file exists but cannot run.
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "not in the folder";
        QTest::newRow("not a program") << QByteArray("text") << "not a program";
    }
    void missingOrUnrunnableProgramIsReported()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        if (!content.isEmpty()) gs::test::writeFile(dir.filePath("TALLYA.exe"), content);
        QString message;
        // A failed start returns false and puts the reason in the message. The message must name
        // the program and the folder as the platform writes paths, hence toNativeSeparators.
        QVERIFY(!SystemProgramLauncher().StartProgram(dir.path(), "TALLYA.exe", &message));
        QVERIFY2(message.contains("TALLYA.exe"), qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(dir.path())), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }

    // The program exists only in the outer folder. Asked for "../PANELA.exe" from the inner
    // folder, the launcher looks for PANELA.exe in the inner folder, finds nothing and fails.
    void aPathIsNeverFollowed()
    {
        // Only the bare file name counts: "../x" still means x in the folder.
        QTemporaryDir outer;
        QVERIFY(QDir(outer.path()).mkdir("inner"));
        QVERIFY(gs::test::installStandIn(outer.path(), "PANELA.exe"));
        QString message;
        QVERIFY(!SystemProgramLauncher().StartProgram(outer.filePath("inner"), "../PANELA.exe", &message));
    }
};

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestProgramLauncher)
#include "test_program_launcher.moc"
