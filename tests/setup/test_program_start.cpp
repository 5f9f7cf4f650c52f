// Starts the real program against an empty folder.
#include <QtTest>

// Runs the built program named by the GAUGESET_BINARY environment variable as a separate process
// and checks its exit code and the file it leaves.
class TestProgramStart : public QObject {
    Q_OBJECT
private slots:
    void createsSettingsInEmptyFolder()
    {
        QTemporaryDir dir;
        QProcess p;
        // With --no-screens the program exits on its own, so its exit code and its files can be
        // checked.
        p.start(qEnvironmentVariable("GAUGESET_BINARY"), {"--folder", dir.path(), "--no-screens"});
        // waitForFinished returns false on a 30-second timeout or if the process never started,
        // for example when the variable is unset.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QFile f(dir.filePath("Settings.SSS"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("150100010010000000000000000\r\n01F6000000000000F6CB00000000\r\n"));
    }

    void missingFolderIsAUsageError()
    {
        QProcess p;
        // A folder that does not exist must end the program with exit code 2.
        p.start(qEnvironmentVariable("GAUGESET_BINARY"), {"--folder", "/nonexistent/folder/for/sure"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
