// The program against hostile files in its folder, run as the operator runs
// it: FIFOs in place of its files (never a hang), a Settings.SSS it may not
// read (kept, the program runs on the defaults), a read-only Settings.SSS
// that the establish command cannot normalise (said), a folder name that is
// not valid text (said as such). Every run is bounded in time.
#include "other_user.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QUdpSocket>
#include <QtTest>

namespace {

const QByteArray kA = "150100010010000000000000000\r\n01F6000000000000F6CB00000000\r\n";

struct Run {
    int Status = -1;  // -1: did not end in time, or crashed
    QByteArray Out, Err;
};

// A UDP port nothing listens on: one the system hands out and takes back.
QString unusedUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0)) return {};
    const quint16 port = probe.localPort();
    probe.close();
    return QString::number(port);
}

Run run(const QString& program, const QStringList& args, int boundMs = 15000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(boundMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.Err = p.readAllStandardError();
        return r;
    }
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

Run gaugeset(const QStringList& args) { return run(qEnvironmentVariable("GAUGESET_BINARY"), args); }

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool isFifo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

class TestFileFaults : public QObject {
    Q_OBJECT
private slots:
    // Each of the program's files a FIFO: the program starts, says which file
    // it did not read, and leaves the FIFO where it is.
    void fifosNeverHang_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("Settings.SSS") << "Settings.SSS" << 1;
        QTest::newRow("Settings.SSS.tmp") << "Settings.SSS.tmp" << 1;
        QTest::newRow("C0.ID") << "C0.ID" << 0;
        QTest::newRow("Gaugeset.ini") << "Gaugeset.ini" << 0;
        QTest::newRow("ComPorts.txt") << "ComPorts.txt" << 0;
    }
    void fifosNeverHang()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        if (name == "Settings.SSS.tmp")
            writeFile(dir.filePath("Settings.SSS"), "150100010010000\r\nX\r\n");  // needs its normalising save
        const Run r = gaugeset({"--folder", dir.path(), "--no-screens"});
        QVERIFY2(r.Status >= 0, "the program did not end");
        QCOMPARE(r.Status, status);
        QVERIFY2(r.Err.contains(path.toUtf8()) && r.Err.contains("a FIFO"), r.Err.constData());
        QVERIFY(isFifo(path));
        if (name == "Settings.SSS") QVERIFY2(r.Err.contains("default"), r.Err.constData());
    }

    // NodeFileGS a FIFO: a node command neither reads nor replaces it, says
    // so, and fails.
    void nodeFileFifo()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("Gaugeset.ini"),
                  "[network]\nbroadcast=127.211.255.255\nresolutionServer=127.211.9.1:46390\n");
        const QString path = dir.filePath("NodeFileGS");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        const QString port = unusedUdpPort();
        QVERIFY(!port.isEmpty());
        const Run r = gaugeset({"node", "discover", "--folder", dir.path(), "--udp-port", port, "--window", "200"});
        QVERIFY2(r.Status >= 0, "the command did not end");
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains(path.toUtf8() + " is a FIFO, not a regular file: it was not read"), r.Err.constData());
        QVERIFY2(r.Err.contains("cannot write the node file") && r.Err.contains("it was not replaced"),
                 r.Err.constData());
        QVERIFY(isFifo(path));
    }

    // A Settings.SSS the user may not read is kept as it is, the reason is
    // said, and the program runs on the defaults without saving over it.
    void unreadableSettingsFileIsKept()
    {
        if (::geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs setpriv to drop root");
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        const QString path = dir.filePath("Settings.SSS");
        const QByteArray saved = "261207110100680102100000000\r\n01F6A1B2C3D4E5F6F6CB7F000001\r\n";
        writeFile(path, saved);
        QFile::setPermissions(path, QFileDevice::WriteOwner);  // not readable, not even by its owner
        QStringList args{"--folder", dir.path(), "--no-screens"};
        gs::test::OtherUserKit kit;
        const QString binary = ::geteuid() == 0 ? kit.Program(qEnvironmentVariable("GAUGESET_BINARY")) : QString();
        if (!kit.Problem().isEmpty()) QSKIP(qPrintable(kit.Problem()));
        const Run r =
            ::geteuid() == 0
                ? run("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", binary} + args, 15000,
                      kit.Environment())
                : gaugeset(args);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (::geteuid() != 0 && r.Status == 0) QSKIP("this user can read a file without read permission");
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains(path.toUtf8()) && r.Err.contains("Permission denied") && r.Err.contains("kept"),
                 r.Err.constData());
        QCOMPARE(readFile(path), saved);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Settings.SSS"});
    }

    // The establish command's load normalises the first line; when that save
    // is refused it says so on standard error, as the program does without
    // its screens.
    void establishReportsTheRefusedNormalisingSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Settings.SSS");
        writeFile(path, "150100010010000\r\n01F6000000000000F6CB00000000\r\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        writeFile(dir.filePath("ComPorts.txt"), "COM7=" + dir.filePath("no-such-device").toUtf8() + "\n");
        const Run r = gaugeset({"establish", "--folder", dir.path(), "--port", "7", "--baud", "9600"});
        QVERIFY2(r.Status > 0, r.Err.constData());
        QVERIFY2(r.Err.contains("gaugeset establish: ") && r.Err.contains(path.toUtf8() + " is read-only"),
                 r.Err.constData());
        QCOMPARE(readFile(path), QByteArray("150100010010000\r\n01F6000000000000F6CB00000000\r\n"));

        const Run n = gaugeset({"--folder", dir.path(), "--no-screens"});
        QCOMPARE(n.Status, 1);
        QVERIFY2(n.Err.contains(path.toUtf8() + " is read-only"), n.Err.constData());
    }

    // A folder name that is not valid UTF-8 is said to be that, not missing.
    void folderNameThatIsNotText()
    {
        QTemporaryDir dir;
        const QByteArray bad = QFile::encodeName(dir.path()) + "/meters-\xff\xfe";
        QCOMPARE(::mkdir(bad.constData(), 0755), 0);
        // QProcess cannot pass bytes that are not text: the shell builds the name.
        const QString script =
            QString("exec \"$0\" --folder \"$(printf '%1/meters-\\377\\376')\" --no-screens").arg(dir.path());
        const Run r = run("/bin/sh", {"-c", script, qEnvironmentVariable("GAUGESET_BINARY")});
        QCOMPARE(r.Status, 2);
        QVERIFY2(r.Err.contains("is not valid UTF-8") && r.Err.contains("meters-\\xff\\xfe"), r.Err.constData());
        QVERIFY2(!r.Err.contains("does not exist"), r.Err.constData());
        ::rmdir(bad.constData());  // a name QTemporaryDir cannot spell
    }
};

QTEST_GUILESS_MAIN(TestFileFaults)
#include "test_file_faults.moc"
