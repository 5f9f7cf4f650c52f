// Windows device programs through Wine: the "MZ" check, the runner, the comN
// link, and the start itself through a stand-in runner that records how it
// was called.
#include "app/program_launcher.h"
#include "app/wine.h"
#include "common/files.h"

#include <QtTest>

using namespace gs;

namespace {

// A stand-in for wine: writes its arguments, working folder and WINEPREFIX.
void writeRunner(const QString& path, const QString& record)
{
    // The script writes its record to a ".part" file and then renames it, so the record path
    // appears only once all three lines are in it. waitForFile relies on that, since it reads as
    // soon as the name exists.
    test::writeFile(path, "#!/bin/sh\n{ echo \"args=$*\"; echo \"pwd=$(pwd)\"; echo \"prefix=$WINEPREFIX\"; } > '" +
                              record.toUtf8() + ".part'\nmv '" + record.toUtf8() + ".part' '" + record.toUtf8() +
                              "'\n");
    // The owner gets read, write and execute permission so the script can be started as a runner.
    // Nobody else gets any permission.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Polls at most 200 times at 25 ms, about five seconds, while letting events run. It then reads
// whatever is at the path, whether or not the file turned up.
QByteArray waitForFile(const QString& path)
{
    for (int i = 0; i < 200 && !QFileInfo::exists(path); ++i) QTest::qWait(25);
    return test::readFile(path);
}

// Gives an empty string for a regular file, a folder or a missing path, so comparing with an empty
// string means "not a link".
QString linkText(const QString& path) { return QFileInfo(path).isSymLink() ? QFile::symLinkTarget(path) : QString(); }

}  // namespace

class TestWine : public QObject {
    Q_OBJECT
private slots:
    // Only a file that begins with "MZ" counts. A shell script, a one-byte "M" and a missing file
    // are all rejected.
    void windowsProgram()
    {
        QTemporaryDir dir;
        test::writeFile(dir.filePath("a.exe"), "MZ\x90\x00");
        test::writeFile(dir.filePath("b.exe"), "#!/bin/sh\n");
        test::writeFile(dir.filePath("c.exe"), "M");
        QVERIFY(IsWindowsProgram(dir.filePath("a.exe")));
        QVERIFY(!IsWindowsProgram(dir.filePath("b.exe")));
        QVERIFY(!IsWindowsProgram(dir.filePath("c.exe")));
        QVERIFY(!IsWindowsProgram(dir.filePath("missing.exe")));
    }

    // Without WINEPREFIX the prefix is HOME plus "/.wine"; once WINEPREFIX is set it wins.
    void prefixAndRunner()
    {
        QProcessEnvironment env;
        env.insert("HOME", "/home/tech");
        QCOMPARE(WinePrefix(env), QString("/home/tech/.wine"));
        env.insert("WINEPREFIX", "/srv/wine32");
        QCOMPARE(WinePrefix(env), QString("/srv/wine32"));

        // The record path is never written here, because these runners are only looked up and
        // never started.
        QTemporaryDir bin;
        writeRunner(bin.filePath("wine"), bin.filePath("unused"));
        writeRunner(bin.filePath("box"), bin.filePath("unused"));
        // PATH starts with a folder that does not exist, so the lookup must skip entries it cannot
        // use.
        env.insert("PATH", "/nonexistent:" + bin.path());
        // An empty runner name means "wine" found on PATH.
        QCOMPARE(FindRunner(QString(), env), bin.filePath("wine"));
        QCOMPARE(FindRunner("box", env), bin.filePath("box"));
        // An absolute path that exists is taken as it is.
        QCOMPARE(FindRunner(bin.filePath("box"), env), bin.filePath("box"));
        QCOMPARE(FindRunner("wine64", env), QString());
        // An absolute path that does not exist gives an empty result, with no fall-back to a PATH
        // search.
        QCOMPARE(FindRunner(bin.filePath("missing"), env), QString());
        env.insert("PATH", "/nonexistent");
        QCOMPARE(FindRunner(QString(), env), QString());
    }

    // Only comN itself, only when it is a link or missing.
    void comLink_data()
    {
        // Each "before" value chooses what stands at dosdevices/com3 before the call. An empty
        // value also means the dosdevices folder itself is absent.
        QTest::addColumn<QString>("before");  // "" (no dosdevices), "none", "link:<target>", "file", "dir"
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("pointed");
        QTest::newRow("no dosdevices yet: made") << "" << int(ComLinkChange::Kind::Created) << true;
        QTest::newRow("missing: made") << "none" << int(ComLinkChange::Kind::Created) << true;
        QTest::newRow("elsewhere: replaced") << "link:/dev/ttyS2" << int(ComLinkChange::Kind::Replaced) << true;
        // A link whose target is gone is replaced like any other link.
        QTest::newRow("dangling: replaced") << "link:/dev/ttyUSB9" << int(ComLinkChange::Kind::Replaced) << true;
        // "DEVICE" is swapped for the real device path in the test, so this link already points
        // exactly where PointComLink would point it.
        QTest::newRow("already there") << "link:DEVICE" << int(ComLinkChange::Kind::Unchanged) << true;
        QTest::newRow("regular file: left alone") << "file" << int(ComLinkChange::Kind::RegularFile) << false;
        QTest::newRow("folder: left alone") << "dir" << int(ComLinkChange::Kind::RegularFile) << false;
    }
    void comLink()
    {
        QFETCH(QString, before);
        QTemporaryDir prefix;
        const QString device = prefix.filePath("ttyUSB0");
        const QString link = prefix.filePath("dosdevices/com3");
        if (!before.isEmpty()) QVERIFY(QDir().mkpath(prefix.filePath("dosdevices")));
        // "link:" is five characters, so mid(5) is the target to link to.
        if (before.startsWith("link:")) QVERIFY(QFile::link(before.mid(5).replace("DEVICE", device), link));
        if (before == "file") test::writeFile(link, "kept");
        if (before == "dir") QVERIFY(QDir().mkpath(link));
        // The com4 file is written whenever dosdevices exists, so the test can show that only com3
        // is touched.
        const bool neighbour = !before.isEmpty();
        if (neighbour) test::writeFile(prefix.filePath("dosdevices/com4"), "neighbour");

        // Port number 3 selects dosdevices/com3 under the given prefix.
        const ComLinkChange change = PointComLink(prefix.path(), 3, device);
        QTEST(int(change.kind), "kind");
        QFETCH(bool, pointed);
        QCOMPARE(linkText(link), pointed ? device : QString());
        if (before == "file") QCOMPARE(test::readFile(link), QByteArray("kept"));
        // For a replaced link, change.before holds the target the link had before the call.
        if (before.startsWith("link:/dev/ttyS2")) QCOMPARE(change.before, QString("/dev/ttyS2"));
        QVERIFY(change.Describe().contains(link));
        // Nothing else in the folder changed, and no temporary is left.
        if (neighbour) QCOMPARE(test::readFile(prefix.filePath("dosdevices/com4")), QByteArray("neighbour"));
        // QDir::System also lists broken links, so a leftover dangling temporary would raise the
        // count. The count is com3 alone, plus com4 when there is a neighbour.
        QCOMPARE(QDir(prefix.filePath("dosdevices"))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                     .size(),
                 neighbour ? 2 : 1);
    }

    // The link checked a moment ago is swapped for something else before the
    // replacement: a file or folder is never overwritten, another link is.
    void swappedLinkIsNotOverwritten_data()
    {
        QTest::addColumn<QString>("swap");  // "file", "dir", "link"
        QTest::addColumn<int>("kind");
        QTest::newRow("swapped for a regular file") << "file" << int(ComLinkChange::Kind::RegularFile);
        QTest::newRow("swapped for a folder") << "dir" << int(ComLinkChange::Kind::RegularFile);
        QTest::newRow("swapped for another link") << "link" << int(ComLinkChange::Kind::Replaced);
    }
    void swappedLinkIsNotOverwritten()
    {
        QFETCH(QString, swap);
        QTemporaryDir prefix;
        const QString device = prefix.filePath("ttyUSB0");
        const QString link = prefix.filePath("dosdevices/com3");
        QVERIFY(QDir().mkpath(prefix.filePath("dosdevices")));
        // The starting link points at another port, so PointComLink decides to replace it before
        // swapIn runs.
        QVERIFY(QFile::link("/dev/ttyS2", link));
        // Passed as PointComLink's fourth argument, this runs between its check of com3 and the
        // replacement.
        auto swapIn = [&] {
            QVERIFY(QFile::remove(link));
            if (swap == "file") test::writeFile(link, "wine's own");
            // The folder is given content, so it is not an empty folder that could simply be
            // removed.
            if (swap == "dir") QVERIFY(QDir().mkpath(link + "/inside"));
            if (swap == "link") QVERIFY(QFile::link("/dev/ttyS7", link));
        };
        const ComLinkChange change = PointComLink(prefix.path(), 3, device, swapIn);
        QTEST(int(change.kind), "kind");
        if (swap == "file") QCOMPARE(test::readFile(link), QByteArray("wine's own"));
        if (swap == "dir") QVERIFY(QFileInfo(link + "/inside").isDir());
        QCOMPARE(linkText(link), swap == "link" ? device : QString());
        QVERIFY2(change.Describe().contains(link), qPrintable(change.Describe()));
        // QDir::Hidden is added here, so a dot-named temporary left in dosdevices would also fail
        // the comparison.
        QCOMPARE(QDir(prefix.filePath("dosdevices"))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"com3"});
    }

    // The program goes to the runner as its argument, from the working
    // folder, with WINEPREFIX named; the hand-off port's link is set first.
    void startsThroughRunner_data()
    {
        QTest::addColumn<bool>("prefixSet");
        QTest::newRow("WINEPREFIX set") << true;
        QTest::newRow("default prefix") << false;
    }
    void startsThroughRunner()
    {
        QFETCH(bool, prefixSet);
        // The runner's file name contains a space, so the start must pass its path intact.
        QTemporaryDir folder, home, tools;
        const QString record = tools.filePath("record");
        writeRunner(tools.filePath("stand-in wine"), record);
        // The runner is named in Gaugeset.ini under [programs] in the program's own folder.
        test::writeFile(folder.filePath("Gaugeset.ini"),
                        "[programs]\nrunner=" + tools.filePath("stand-in wine").toUtf8() + "\n");
        // The program file has no execute bit, so only the runner can start it.
        test::writeFile(folder.filePath("PANELA.exe"), "MZ windows program");  // not executable here
        const QString prefix = prefixSet ? home.filePath("meters-prefix") : home.filePath(".wine");
        // HOME is saved here and restored after the start. WINEPREFIX is unset afterwards in both
        // rows.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        if (prefixSet)
            qputenv("WINEPREFIX", prefix.toUtf8());
        else
            qunsetenv("WINEPREFIX");
        const QString device = tools.filePath("ttyUSB0");
        QString askedFolder;
        // The lookup is called with the working folder. Its answer, port 3 and the device, is what
        // makes the com3 link.
        SetHandOffPortLookup([&](const QString& f) {
            askedFolder = f;
            return HandOffPort{3, device};
        });

        QString message;
        // QtTest fails the test if an expected message never arrives, so these lines also check
        // that the link and the start were logged.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Wine link .*com3 made: -> .*ttyUSB0"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("started .*PANELA.exe.* through"));
        const bool started = SystemProgramLauncher().StartProgram(folder.path(), "PANELA.exe", &message);
        // The lookup and the environment are reset before any check, so a failed check leaves
        // nothing behind for later tests.
        SetHandOffPortLookup({});
        qputenv("HOME", oldHome);
        qunsetenv("WINEPREFIX");
        QVERIFY2(started, qPrintable(message));
        QCOMPARE(askedFolder, folder.path());
        QCOMPARE(linkText(QDir(prefix).filePath("dosdevices/com3")), device);
        // The runner is started without waiting for it, so the record may appear only later.
        const QByteArray seen = waitForFile(record);
        // The trailing newline checks that the program's full path is the only argument.
        QVERIFY2(seen.contains("args=" + folder.filePath("PANELA.exe").toUtf8() + "\n"), seen.constData());
        QVERIFY2(seen.contains("pwd=" + folder.path().toUtf8() + "\n"), seen.constData());
        QVERIFY2(seen.contains("prefix=" + prefix.toUtf8() + "\n"), seen.constData());
    }

    void noRunnerStartsNothing()
    {
        QTemporaryDir folder, prefix;
        test::writeFile(folder.filePath("Gaugeset.ini"), "[programs]\nrunner=no-such-runner\n");
        test::writeFile(folder.filePath("PANELA.exe"), "MZ windows program");
        // The prefix points at a temporary folder, so any dosdevices folder that was made would
        // show up there.
        qputenv("WINEPREFIX", prefix.path().toUtf8());
        bool asked = false;
        // The flag shows the port lookup is never asked when no runner is found.
        SetHandOffPortLookup([&](const QString&) {
            asked = true;
            return HandOffPort{3, "/dev/ttyUSB0"};
        });
        QString message;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no runner for the Windows program"));
        const bool started = SystemProgramLauncher().StartProgram(folder.path(), "PANELA.exe", &message);
        SetHandOffPortLookup({});
        qunsetenv("WINEPREFIX");
        QVERIFY(!started);
        // The message names the program and the missing runner, and gives the install hint.
        QVERIFY2(message.contains("PANELA.exe") && message.contains("no-such-runner") &&
                     message.contains("apt install wine"),
                 qPrintable(message));
        // Nothing else changed: no link, no prefix folders.
        QVERIFY(!asked);
        QVERIFY(!QFileInfo::exists(prefix.filePath("dosdevices")));
    }
};

// This runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestWine)
#include "test_wine.moc"
