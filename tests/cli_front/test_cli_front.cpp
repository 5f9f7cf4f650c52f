// The front of the program: --help and --version of the program and of every
// command answer on standard output with status 0 and without a display; an
// unknown command or option gives the usage on standard error and status 2.
#include "cli/commands.h"

#include <QtTest>

namespace {

struct Run {
    int Status = -1;
    QByteArray Out, Err;
};

// The child gets no display at all: no platform plugin chosen, no X or
// Wayland server named.
Run runProgram(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("GAUGESET_BINARY"), args);
    Run r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

}  // namespace

class TestCliFront : public QObject {
    Q_OBJECT
private slots:
    void programHelpAndVersion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("--help") << QStringList{"--help"} << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("-h") << QStringList{"-h"} << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("--version") << QStringList{"--version"} << QByteArray("gaugeset " GS_TEST_VERSION "\n");
        QTest::newRow("-v") << QStringList{"-v"} << QByteArray("gaugeset " GS_TEST_VERSION "\n");
        QTest::newRow("help after folder")
            << QStringList{"--folder", "/nonexistent", "--help"} << QByteArray("usage: gaugeset [--folder DIR]");
    }
    void programHelpAndVersion()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        const Run r = runProgram(args);
        QCOMPARE(r.Status, 0);
        QVERIFY2(r.Out.startsWith(expected), r.Out.constData());
        QVERIFY2(r.Err.isEmpty(), r.Err.constData());
    }

    // The program's help lists every command of the table.
    void programHelpListsEveryCommand()
    {
        const Run r = runProgram({"--help"});
        QCOMPARE(r.Status, 0);
        QVERIFY(!gs::cli::Commands().empty());
        for (const gs::cli::CommandEntry& c : gs::cli::Commands())
            QVERIFY2(r.Out.contains(QByteArray("\n  ") + c.Name + ' '), c.Name);
    }

    // Every command answers --help with its own usage, wherever the word
    // stands among its options, and --version with the program's version.
    void everyCommandHelpAndVersion()
    {
        for (const gs::cli::CommandEntry& c : gs::cli::Commands()) {
            for (const QStringList& tail :
                 {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--port", "3", "--help"}}) {
                const Run r = runProgram(QStringList{c.Name} + tail);
                QCOMPARE(r.Status, 0);
                QCOMPARE(r.Out, QByteArray(c.Usage));
                QVERIFY(r.Out.startsWith(QByteArray("usage: gaugeset ") + c.Name));
                QVERIFY2(r.Err.isEmpty(), r.Err.constData());
            }
            const Run v = runProgram({c.Name, "--version"});
            QCOMPARE(v.Status, 0);
            QCOMPARE(v.Out, QByteArray("gaugeset " GS_TEST_VERSION "\n"));
        }
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("usage");
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << QByteArray("unknown command 'frobnicate'")
                                         << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QByteArray("unknown option '--frobnicate'")
                                        << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("folder without value")
            << QStringList{"--folder"} << QByteArray("folder") << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("command after an option")
            << QStringList{"--no-screens", "establish"} << QByteArray("a command comes first")
            << QByteArray("usage: gaugeset [--folder DIR]");
        QTest::newRow("establish, unknown option")
            << QStringList{"establish", "--frobnicate"} << QByteArray("unknown option '--frobnicate'")
            << QByteArray("usage: gaugeset establish");
        QTest::newRow("establish, folder without value")
            << QStringList{"establish", "--folder"} << QByteArray("--folder needs a folder")
            << QByteArray("usage: gaugeset establish");
        QTest::newRow("node, option before the command")
            << QStringList{"node", "--jsn", "discover"} << QByteArray("unknown option '--jsn'")
            << QByteArray("usage: gaugeset node");
        QTest::newRow("scan, option without its value")
            << QStringList{"scan", "--ports"} << QByteArray("--ports needs a value")
            << QByteArray("usage: gaugeset scan");
        QTest::newRow("node, unknown command")
            << QStringList{"node", "frobnicate"} << QByteArray("unknown node command")
            << QByteArray("usage: gaugeset node");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, usage);
        QTemporaryDir dir;
        // Commands get a folder of their own so nothing beside the program is touched.
        if (!args.contains("--folder") && args.first() != "--no-screens") args << "--folder" << dir.path();
        const Run r = runProgram(args);
        QCOMPARE(r.Status, 2);
        QVERIFY2(r.Out.isEmpty(), r.Out.constData());
        QVERIFY2(r.Err.contains(reason), r.Err.constData());
        QVERIFY2(r.Err.contains(usage), r.Err.constData());
    }

    // Every command names an option it does not know the same way, wherever
    // it stands, rather than taking it for an option without its value.
    void everyCommandUnknownOption()
    {
        QTemporaryDir dir;
        for (const gs::cli::CommandEntry& c : gs::cli::Commands()) {
            for (const QStringList& words : {QStringList{"--jsn"}, QStringList{"--jsn=1"}}) {
                QStringList args{c.Name};
                if (c.Run == &gs::cli::RunNodeCommand) args << "discover";
                args << words << "--folder" << dir.path();
                const Run r = runProgram(args);
                QCOMPARE(r.Status, 2);
                const QByteArray said = "unknown option '" + words.first().toUtf8() + "'";
                QVERIFY2(r.Err.contains(said), r.Err.constData());
                QVERIFY2(r.Err.contains(QByteArray("usage: gaugeset ") + c.Name), r.Err.constData());
            }
        }
    }

    // No window opens, so no display is needed: this runs over SSH.
    void noScreensWithoutDisplay_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("working folder") << true << 0 << QByteArray("Gaugeset started in");
        QTest::newRow("missing folder") << false << 2 << QByteArray("does not exist");
    }
    void noScreensWithoutDisplay()
    {
        QFETCH(bool, folderExists);
        QFETCH(int, status);
        QFETCH(QByteArray, said);
        QTemporaryDir dir;
        const QString folder = folderExists ? dir.path() : dir.filePath("nonexistent");
        const Run r = runProgram({"--folder", folder, "--no-screens"});
        QCOMPARE(r.Status, status);
        QVERIFY2((status == 0 ? r.Out : r.Err).contains(said), r.Out + r.Err);
        QVERIFY2(!r.Err.contains("platform plugin"), r.Err.constData());
        QCOMPARE(QFileInfo::exists(dir.filePath("Settings.SSS")), folderExists);
    }

    // A wrong resolution server in Gaugeset.ini is told once, where the
    // node command would ask it (the locate is refused before anything is sent).
    void resolutionProblemToldOnce()
    {
        QTemporaryDir dir;
        QFile ini(dir.filePath("Gaugeset.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[network]\nbroadcast=127.0.0.1\nresolutionServer=127.0.0.1:99999\n");
        ini.close();
        const Run r = runProgram({"node", "locate", "0020AB100005", "--folder", dir.path()});
        QVERIFY2(r.Status > 0, r.Err.constData());
        QCOMPARE(r.Err.count("resolutionServer="), 1);
        // Another command still hears of it at the start.
        const Run ports = runProgram({"ports", "--folder", dir.path()});
        QCOMPARE(ports.Err.count("resolutionServer="), 1);
    }
};

QTEST_GUILESS_MAIN(TestCliFront)
#include "test_cli_front.moc"
