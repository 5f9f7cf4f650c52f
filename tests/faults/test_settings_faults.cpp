// Settings.SSS under faults: a program killed mid-save, a folder it may not
// write, a disk that fills up. The file is always the old or the new content,
// never torn, and a refused save is reported, never fatal.
#include "other_user.h"

#include <sys/mount.h>
#include <unistd.h>
#include <QRandomGenerator>
#include <QtTest>
#include <csignal>

namespace {
const QByteArray kA = "150100010010000000000000000\r\n01F6000000000000F6CB00000000\r\n";
const QByteArray kB = "261207110100680102100000000\r\n01F6A1B2C3D4E5F6F6CB7F000001\r\n";

QString saver() { return QDir(qEnvironmentVariable("GS_BINARY_DIR")).filePath("tests/faults/settings_saver"); }

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void killedMidSaveNeverTearsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, kA);
        QRandomGenerator rng(7);
        QElapsedTimer budget;
        budget.start();
        int kills = 0;
        for (; kills < 300 && budget.elapsed() < 40000; ++kills) {
            QProcess p;
            p.start(saver(), {dir.path(), "loop"});
            QVERIFY(p.waitForReadyRead(10000));
            QThread::usleep(rng.bounded(20000));
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(10000));
            const QByteArray now = readFile(path);
            QVERIFY2(now == kA || now == kB, now.constData());
        }
        QVERIFY(kills >= 50);
        // Nothing but the file itself may be left behind... except the
        // temporary of a save that was killed, which the next save replaces.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QVERIFY(left.contains("Settings.SSS"));
        QVERIFY(left.size() <= 2);
    }

    void readOnlyFolderRefusesTheSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, kA);
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        gs::test::OtherUserKit kit;
        QProcess p;
        if (::geteuid() == 0) {
            // Root writes anywhere: run the saver as an ordinary user.
            if (QStandardPaths::findExecutable("setpriv").isEmpty()) QSKIP("needs setpriv to drop root");
            const QString program = kit.Program(saver());
            if (!kit.Problem().isEmpty()) QSKIP(qPrintable(kit.Problem()));
            p.setProcessEnvironment(kit.Environment());
            p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program, dir.path(), "once"});
        } else {
            p.start(saver(), {dir.path(), "once"});
        }
        QVERIFY(p.waitForFinished(20000));
        const QByteArray out = p.readAllStandardOutput();
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(out.startsWith("refused|261207110100680102100000000|"), out.constData());
        QVERIFY(out.trimmed().size() > QByteArray("refused|261207110100680102100000000|").size());  // a reason
        QCOMPARE(readFile(path), kA);
    }

    void fullDiskKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, kA);
        // Files limited to 20 bytes: the write of the new content fails as
        // on a full disk.
        QProcess p;
        p.start(saver(), {dir.path(), "fsize", "20"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 3);
        QVERIFY(p.readAllStandardOutput().startsWith("refused|"));
        QCOMPARE(readFile(path), kA);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Settings.SSS"});
    }

    void fullTmpfsKeepsTheOldFile()
    {
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        QTemporaryDir dir;
        if (::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=4k") != 0)
            QSKIP("this machine does not allow mounting a tmpfs");
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, kA);
        // Fill the rest of the 4 KiB file system.
        {
            QFile filler(dir.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(512, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QProcess p;
        p.start(saver(), {dir.path(), "once"});
        QVERIFY(p.waitForFinished(20000));
        const int code = p.exitCode();
        const QByteArray now = readFile(path);
        ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
        QCOMPARE(code, 3);
        QCOMPARE(now, kA);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFaults)
#include "test_settings_faults.moc"
