// The working folder: the program's own folder when it can be written; for an
// installed program the folder used last (remembered in the user's
// configuration by the screens, never by a command), else ~/Gaugeset made on
// the first start; --folder always.
// Every case works in a temporary home with a configuration file of its own.
#include "app/working_folder.h"
#include "common/files.h"

#include <unistd.h>
#include <QtTest>

using namespace gs;

namespace {

struct Home {
    QTemporaryDir dir;
    QString program() const { return dir.filePath("opt/bin"); }
    QString home() const { return dir.filePath("home"); }
    QString config() const { return dir.filePath("home/.config/gaugeset/gaugeset.conf"); }

    Home()
    {
        QDir().mkpath(program());
        QDir().mkpath(home());
    }
    // The screens remember their folder; a command passes remember = false.
    WorkingFolderInputs inputs(bool programWritable, const QString& requested = {}, bool remember = true) const
    {
        return {requested, program(), programWritable, home(), config(), remember};
    }
};

}  // namespace

class TestWorkingFolder : public QObject {
    Q_OBJECT
private slots:
    void writableProgramFolder()
    {
        Home h;
        const WorkingFolder w = ChooseWorkingFolder(h.inputs(true));
        QCOMPARE(w.Folder, h.program());
        QVERIFY(w.Notice.isEmpty());
        // A copied program leaves the user's configuration alone.
        QVERIFY(!QFileInfo::exists(h.config()));
        QVERIFY(!QFileInfo::exists(QDir(h.home()).filePath("Gaugeset")));
    }

    void installedFirstStartMakesHomeFolder()
    {
        Home h;
        const QString made = QDir(h.home()).filePath("Gaugeset");
        const WorkingFolder first = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(first.Folder, made);
        QVERIFY(QFileInfo(made).isDir());
        QVERIFY2(first.Notice.contains(made) && first.Notice.contains("--folder"), qPrintable(first.Notice));
        QCOMPARE(RememberedFolder(h.config()), made);
        // Said once: the next start keeps quiet.
        const WorkingFolder second = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(second.Folder, made);
        QVERIFY(second.Notice.isEmpty());
    }

    void installedTakesRememberedFolder()
    {
        Home h;
        const QString meters = h.dir.filePath("meters");
        QDir().mkpath(meters);
        QDir().mkpath(QFileInfo(h.config()).absolutePath());
        test::writeFile(h.config(), "[folder]\nlast=" + meters.toUtf8() + "\n");
        const WorkingFolder w = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(w.Folder, meters);
        QVERIFY(w.Notice.isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(h.home()).filePath("Gaugeset")));
    }

    void rememberedFolderGone()
    {
        Home h;
        QDir().mkpath(QFileInfo(h.config()).absolutePath());
        test::writeFile(h.config(), "[folder]\nlast=" + h.dir.filePath("removed").toUtf8() + "\n");
        const WorkingFolder w = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(w.Folder, QDir(h.home()).filePath("Gaugeset"));
        QVERIFY(!w.Notice.isEmpty());
        QCOMPARE(RememberedFolder(h.config()), w.Folder);
    }

    void folderOption_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("screens");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("copied program") << true << true << false;
        QTest::newRow("installed program, screens") << false << true << true;
        QTest::newRow("installed program, command") << false << false << false;
    }
    void folderOption()
    {
        QFETCH(bool, programWritable);
        QFETCH(bool, screens);
        QFETCH(bool, remembered);
        Home h;
        const QString meters = h.dir.filePath("meters");
        QDir().mkpath(meters);
        const WorkingFolder w = ChooseWorkingFolder(h.inputs(programWritable, meters, screens));
        QCOMPARE(w.Folder, meters);
        // The user chose the folder: nothing to announce, whoever remembers it.
        QVERIFY2(w.Notice.isEmpty(), qPrintable(w.Notice));
        QCOMPARE(RememberedFolder(h.config()), remembered ? meters : QString());
        // The installed program's next start without --folder goes to the
        // remembered folder, else to ~/Gaugeset.
        const WorkingFolder next = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(next.Folder, remembered ? meters : QDir(h.home()).filePath("Gaugeset"));
        QCOMPARE(next.Notice.isEmpty(), remembered);
    }

    // A command works where the screens would, and never moves the folder
    // they remember; it tells of ~/Gaugeset only when it made it.
    void commandLeavesRememberedFolder()
    {
        Home h;
        const QString made = QDir(h.home()).filePath("Gaugeset");
        const WorkingFolder first = ChooseWorkingFolder(h.inputs(false, {}, false));
        QCOMPARE(first.Folder, made);
        QVERIFY2(first.Notice.contains(made) && first.Notice.contains("--folder"), qPrintable(first.Notice));
        QVERIFY(!QFileInfo::exists(h.config()));
        QVERIFY(ChooseWorkingFolder(h.inputs(false, {}, false)).Notice.isEmpty());

        const QString meters = h.dir.filePath("meters"), other = h.dir.filePath("other");
        QDir().mkpath(meters);
        QDir().mkpath(other);
        QVERIFY(ChooseWorkingFolder(h.inputs(false, meters)).Error.isEmpty());
        QCOMPARE(RememberedFolder(h.config()), meters);
        const QByteArray config = test::readFile(h.config());
        const WorkingFolder once = ChooseWorkingFolder(h.inputs(false, other, false));
        QCOMPARE(once.Folder, other);
        QVERIFY(once.Notice.isEmpty());
        QCOMPARE(test::readFile(h.config()), config);
        QCOMPARE(ChooseWorkingFolder(h.inputs(false, {}, false)).Folder, meters);
    }

    // Root run with a user's HOME (as sudo often leaves it): the user's link
    // in place of the configuration file must not make root overwrite the
    // file it points to. The user is simulated by uid 65534.
    void rootDoesNotRememberThroughAUsersLink()
    {
        if (::geteuid() != 0) QSKIP("handing a link to another user (lchown) needs root");
        Home h;
        const QString rootFile = h.dir.filePath("root-owned.conf");
        test::writeFile(rootFile, "root's own lines\n");
        const QString folder = QFileInfo(h.config()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(rootFile, h.config()));
        QCOMPARE(::lchown(QFile::encodeName(h.config()).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);

        const WorkingFolder w = ChooseWorkingFolder(h.inputs(false));
        QCOMPARE(w.Folder, QDir(h.home()).filePath("Gaugeset"));  // the start goes on
        QFile f(rootFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("root's own lines\n"));
        QVERIFY(QFileInfo(h.config()).isSymLink());
    }

    void folderOptionMissing()
    {
        Home h;
        const WorkingFolder w = ChooseWorkingFolder(h.inputs(false, h.dir.filePath("nowhere")));
        QVERIFY(w.Folder.isEmpty());
        QVERIFY(w.Error.contains("does not exist"));
        QVERIFY(!QFileInfo::exists(h.config()));
    }

    void thisProgramHonoursXdgConfigHome()
    {
        QTemporaryDir config;
        const test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().toUtf8());
        const WorkingFolderInputs in = WorkingFolderInputs::ForThisProgram(QString(), true);
        QCOMPARE(in.ConfigFile, QDir(config.path()).filePath("gaugeset/gaugeset.conf"));
        QCOMPARE(in.ProgramFolder, QCoreApplication::applicationDirPath());
        // The build folder is the test's own and can be written.
        QVERIFY(in.ProgramFolderWritable);
    }

    void dataFoldersAfterProgramFolder()
    {
        QTemporaryDir data, empty;
        const test::ScopedEnv dataDirs("XDG_DATA_DIRS", data.path().toUtf8());
        const QStringList folders = InstalledDataFolders();
        // The program's own data before any installed copy.
        QCOMPARE(folders.value(0), QDir::cleanPath(QCoreApplication::applicationDirPath()));
        QCOMPARE(folders.value(1), QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/gaugeset"));
        QVERIFY(folders.contains(QDir(data.path()).filePath("gaugeset")));
        test::writeFile(data.filePath("Help41.R20"), "x");
        QCOMPARE(FolderHolding({empty.path(), data.path()}, "Help41.R20"), data.path());
    }
};

QTEST_GUILESS_MAIN(TestWorkingFolder)
#include "test_working_folder.moc"
