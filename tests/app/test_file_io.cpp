// The small-file reader and the atomic writer against hostile folders:
// FIFOs and other special files, links planted at the file or at its
// temporary, read-only files, a disk that fills up mid-write.
#include "app/atomic_file.h"
#include "app/small_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QtTest>
#include <csignal>
#include <future>
#include <optional>
#include <thread>

using namespace gs;

namespace {

// QVERIFY and QCOMPARE inside this helper return only from the helper: the failure is recorded,
// but the calling test goes on, so later checks may report follow-on failures.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An absent or unreadable file yields the text "<missing>" rather than empty bytes, so a
// comparison can tell a file that was never created from one written empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Converts a Qt path to the local 8-bit file-name encoding that the POSIX calls below take.
QByteArray native(const QString& p) { return QFile::encodeName(p); }

// Runs `work` on a thread and fails when it has not returned within a few
// seconds; a FIFO it blocks on is then opened for writing so that the
// thread can end.
template <typename F>
auto bounded(const QString& fifo, F work) -> std::optional<decltype(work())>
{
    // The future's destructor would wait for the thread, so a call that blocks has to be released
    // below rather than left running.
    auto future = std::async(std::launch::async, work);
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return future.get();
    // Reached only on timeout. A non-blocking open for writing succeeds only while a reader has
    // the FIFO open, and it releases that reader. When no reader waits, fd is -1 and nothing is
    // closed. The wait that follows keeps the thread from outliving the locals its lambda captured
    // by reference.
    const int fd = ::open(native(fifo).constData(), O_WRONLY | O_NONBLOCK);
    future.wait();
    if (fd >= 0) ::close(fd);
    return std::nullopt;
}

mode_t modeOf(const QString& path)
{
    // lstat reports a link itself, so S_ISLNK can be tested on the result; when the call fails,
    // the zeroed struct gives mode 0.
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st.st_mode;
}

}  // namespace

class TestFileIo : public QObject {
    Q_OBJECT
private slots:
    // With a limit of 10 the 10-byte file is read whole. With 9 it is TooLarge, and the message
    // names the path and the limit. The head reader returns just the first four bytes. A missing
    // file and a link to nothing both give Missing with an empty message.
    void readsRegularFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        writeFile(path, "0123456789");
        QCOMPARE(ReadSmallFile(path, 10).Bytes, QByteArray("0123456789"));
        const SmallFile big = ReadSmallFile(path, 9);
        QCOMPARE(big.Status, SmallFileStatus::TooLarge);
        QVERIFY2(big.Error.contains(path) && big.Error.contains("larger than 9 bytes"), qPrintable(big.Error));
        QCOMPARE(ReadSmallFileHead(path, 4).Bytes, QByteArray("0123"));
        const SmallFile missing = ReadSmallFile(dir.filePath("none"), 10);
        QCOMPARE(missing.Status, SmallFileStatus::Missing);
        QVERIFY(missing.Error.isEmpty());
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
        QCOMPARE(ReadSmallFile(dir.filePath("dangling"), 10).Status, SmallFileStatus::Missing);
    }

    // Each row names the kind of file to plant and the words the error must contain. The link row
    // expects "a FIFO", so the type is judged on what the link leads to.
    void refusesSpecialFilesWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("FIFO") << "fifo"
                              << "a FIFO";
        QTest::newRow("folder") << "dir"
                                << "a folder";
        QTest::newRow("device") << "dev"
                                << "a character device";
        QTest::newRow("link to a FIFO") << "link"
                                        << "a FIFO";
    }
    void refusesSpecialFilesWithoutBlocking()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath("Gaugeset.ini");
        // This is the FIFO that bounded opens to free a blocked read. For the link row it is the
        // pipe behind the link, not the path being read.
        QString fifo = path;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native(path).constData(), 0644), 0);
        } else if (kind == "dir") {
            QVERIFY(QDir(dir.path()).mkdir("Gaugeset.ini"));
        } else if (kind == "dev") {
            // The character device is reached through a link named like the settings file.
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            fifo = dir.filePath("pipe");
            QCOMPARE(::mkfifo(native(fifo).constData(), 0644), 0);
            QVERIFY(QFile::link(fifo, path));
        }
        // Both the whole-file reader and the head reader must refuse without blocking, each with
        // the same status and wording.
        for (bool whole : {true, false}) {
            const auto r =
                bounded(fifo, [&] { return whole ? ReadSmallFile(path, 100) : ReadSmallFileHead(path, 100); });
            QVERIFY2(r.has_value(), "the read blocked");
            QCOMPARE(r->Status, SmallFileStatus::NotRegular);
            QVERIFY2(r->Error.contains(path) && r->Error.contains(said), qPrintable(r->Error));
        }
    }

    // The second save runs after the mode was set to 0640 and must keep it. Listing with
    // QDir::System shows special files too, so any leftover temporary would break the final
    // one-name comparison.
    void writesAndKeepsTheMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        QString error;
        QVERIFY2(WriteFileAtomically(path, "new", &error), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("new"));
        QCOMPARE(::chmod(native(path).constData(), 0640), 0);
        QVERIFY2(WriteFileAtomically(path, "newer", &error), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("newer"));
        QCOMPARE(modeOf(path) & 07777, mode_t(0640));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"Settings.SSS"});
    }

    void refusesReadOnlyAndSpecialTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("read-only") << "ro"
                                   << "is read-only";
        QTest::newRow("FIFO") << "fifo"
                              << "a FIFO";
        QTest::newRow("folder") << "dir"
                                << "a folder";
    }
    // The mode is captured with lstat before the save and must be unchanged after it fails. The
    // read-only file must keep its old bytes, and no temporary may remain beside it.
    void refusesReadOnlyAndSpecialTargets()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        if (kind == "ro") {
            writeFile(path, "old");
            QCOMPARE(::chmod(native(path).constData(), 0444), 0);
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(native(path).constData(), 0644), 0);
        } else {
            QVERIFY(QDir(dir.path()).mkdir("Settings.SSS"));
        }
        const mode_t before = modeOf(path);
        QString error;
        const auto ok = bounded(path, [&] { return WriteFileAtomically(path, "new", &error); });
        QVERIFY2(ok.has_value(), "the save blocked");
        QVERIFY(!*ok);
        QVERIFY2(error.contains(path) && error.contains(said), qPrintable(error));
        QCOMPARE(modeOf(path), before);
        if (kind == "ro") QCOMPARE(readFile(path), QByteArray("old"));
        // path plus ".tmp" is the temporary's name, the same one temporaryIsNeverFollowed plants
        // files at.
        QVERIFY(!QFileInfo::exists(path + ".tmp"));
    }

    // The link is relative, so it resolves against the folder holding it. After the save the link
    // is still a link, the target holds the new bytes with its 0600 mode, and neither folder holds
    // a temporary.
    void writesThroughALinkBesideItsTarget()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("real"));
        const QString target = dir.filePath("real/Settings.SSS");
        writeFile(target, "old");
        QCOMPARE(::chmod(native(target).constData(), 0600), 0);
        const QString link = dir.filePath("Settings.SSS");
        QCOMPARE(::symlink("real/Settings.SSS", native(link).constData()), 0);  // relative
        QString error;
        QVERIFY2(WriteFileAtomically(link, "new", &error), qPrintable(error));
        QVERIFY(S_ISLNK(modeOf(link)));
        QCOMPARE(readFile(target), QByteArray("new"));
        QCOMPARE(modeOf(target) & 07777, mode_t(0600));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"Settings.SSS"});
        QCOMPARE(QDir(dir.filePath("real")).entryList(QDir::Files | QDir::System), QStringList{"Settings.SSS"});
    }

    // A link is written through only when it and the folder holding it
    // belong to the user running (or root): run by root with a user's HOME,
    // a link that user planted must not redirect a save onto root's files.
    // Another user is simulated by handing the link or folder to uid 65534.
    void linksOfAnotherUserAreRefused_data()
    {
        QTest::addColumn<bool>("linkForeign");    // the link belongs to 65534
        QTest::addColumn<bool>("folderForeign");  // the folder holding it does
        QTest::addColumn<bool>("folderLink");     // the link is a folder on the way
        QTest::addColumn<bool>("dangling");       // it leads where no file is yet
        QTest::newRow("a user's link in the user's folder") << true << true << false << false;
        QTest::newRow("a user's link in root's folder") << true << false << false << false;
        QTest::newRow("root's link in a user's folder") << false << true << false << false;
        QTest::newRow("a user's link to a file not made yet") << true << true << false << true;
        QTest::newRow("a user's folder link on the way") << true << true << true << false;
    }
    void linksOfAnotherUserAreRefused()
    {
        // lchown and chown to uid 65534 need root, so a run by any other user skips this test.
        if (::geteuid() != 0) QSKIP("handing a link to another user (lchown) needs root");
        QFETCH(bool, linkForeign);
        QFETCH(bool, folderForeign);
        QFETCH(bool, folderLink);
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("root") && QDir(dir.path()).mkdir("home"));
        const QString precious = dir.filePath("root/Settings.SSS");
        if (!dangling) writeFile(precious, "precious");
        const QString home = dir.filePath("home");
        // For a folder link, home/work leads to the root folder and the saved path runs through
        // it. Otherwise the link is the file itself and leads to the precious file.
        const QString link = folderLink ? home + "/work" : home + "/Settings.SSS";
        const QString linkTo = folderLink ? dir.filePath("root") : precious;
        QCOMPARE(::symlink(native(linkTo).constData(), native(link).constData()), 0);
        // lchown changes the owner of the link itself, not of what it leads to.
        if (linkForeign) QCOMPARE(::lchown(native(link).constData(), 65534, 65534), 0);
        if (folderForeign) QCOMPARE(::chown(native(home).constData(), 65534, 65534), 0);

        const QString path = folderLink ? link + "/Settings.SSS" : link;
        QString error;
        // The error must name the link rather than the full path; for a folder link the two
        // differ.
        QVERIFY(!WriteFileAtomically(path, "planted", &error));
        QVERIFY2(error.contains(link) && error.contains("another user") && error.contains("changed nothing"),
                 qPrintable(error));
        // In the dangling row the save must not have created the file the link points at.
        QCOMPARE(readFile(precious), dangling ? QByteArray("<missing>") : QByteArray("precious"));
        QVERIFY(S_ISLNK(modeOf(link)));
        QCOMPARE(QDir(dir.filePath("root")).entryList(QDir::Files | QDir::System),
                 dangling ? QStringList() : QStringList{"Settings.SSS"});
    }

    // Rows plant a link to an existing file, a link to nothing, a FIFO or a folder at the
    // temporary's name. Each must make the save fail rather than be followed, opened or replaced.
    void temporaryIsNeverFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to an outside file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "dir";
    }
    void temporaryIsNeverFollowed()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        const QString tmp = path + ".tmp";
        const QString outside = dir.filePath("outside");
        writeFile(path, "old");
        if (kind == "link") {
            writeFile(outside, "precious");
            QVERIFY(QFile::link(outside, tmp));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(outside, tmp));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(native(tmp).constData(), 0644), 0);
        } else {
            QVERIFY(QDir(dir.path()).mkdir("Settings.SSS.tmp"));
        }
        QString error;
        // The temporary's name is what bounded opens if the save blocks on the FIFO planted there.
        const auto ok = bounded(tmp, [&] { return WriteFileAtomically(path, "new", &error); });
        QVERIFY2(ok.has_value(), "the save blocked");
        QVERIFY(!*ok);
        QVERIFY2(error.contains(tmp) && error.contains("remove it"), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("old"));
        // The file stays a regular file, so the refused save renamed nothing over it.
        QVERIFY(!S_ISLNK(modeOf(path)));
        if (kind == "link") QCOMPARE(readFile(outside), QByteArray("precious"));
        if (kind == "dangling") QVERIFY(!QFileInfo::exists(outside));
    }

    // Unlike the special files above, a regular file left at the temporary's name is overwritten
    // and then renamed away.
    void staleTemporaryFileIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("NodeFileGS");
        writeFile(path, "old");
        writeFile(path + ".tmp", "half a save");
        QString error;
        QVERIFY2(WriteFileAtomically(path, "new", &error), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(path + ".tmp"));
    }

    void fullDiskKeepsTheOldFile()
    {
        // Files limited to a few bytes in a child process: the write fails as
        // on a full disk (EFBIG where it would be ENOSPC).
        QTemporaryDir dir;
        const QString path = dir.filePath("NodeFileGS");
        writeFile(path, "old content");
        // 4096 bytes against the child's 100-byte file-size limit, so the write must fail partway.
        const QByteArray content(4096, 'n');
        int pipefd[2];
        QCOMPARE(::pipe(pipefd), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child must not return into the test. _exit ends it without unwinding, so its copy of
        // the QTemporaryDir never removes the folder the parent still checks.
        if (child == 0) {
            ::close(pipefd[0]);
            // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
            // child.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            QString error;
            const bool ok = WriteFileAtomically(path, content, &error);
            // QTest checks cannot report from the child. The error text therefore goes to the
            // parent through the pipe, and success or failure goes through the exit code, 0 or 3.
            const QByteArray said = error.toUtf8();
            (void)!::write(pipefd[1], said.constData(), size_t(said.size()));
            ::_exit(ok ? 0 : 3);
        }
        ::close(pipefd[1]);
        QByteArray said;
        char buffer[512];
        // Reads until end of file, which comes once the child exits. The parent closed its own
        // write end first; otherwise the read would never see end of file.
        for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
        ::close(pipefd[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 3);
        // "File too large" is the system's message for EFBIG, and "unchanged" is the writer
        // telling that the old file stands.
        QVERIFY2(said.contains("File too large") && said.contains("unchanged"), said.constData());
        QCOMPARE(readFile(path), QByteArray("old content"));
        // Only the original name is left, so the partly written temporary was removed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"NodeFileGS"});
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFileIo)
#include "test_file_io.moc"
