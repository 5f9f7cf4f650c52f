// The headless node commands against the node simulator program: 250 nodes
// discovered, a node located by MAC, settings read and changed with and
// without a password, the meters behind a node discovered and named.
// Addresses 127.130.x.y; every process is ours and ends within its bound.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <vector>

namespace {
// A second, hostile node of its own: a name full of terminal controls, a
// password, and a baud rate it acknowledges but keeps.
constexpr char kHostileIp[] = "127.131.0.1";
const QString kHostileName = QStringLiteral("Evil\x1b]0;owned\x07\x1b[2J");

// Runs the program on a pseudo-terminal until it prompts for a password,
// then ends the prompt by `how` (a signal number, or 0 for Ctrl-D). Fills
// whether echo was off at the prompt and is on again afterwards.
struct PromptRun {
    // prompted is set only if "Password: " arrived within 10 s. echoOffAtPrompt is read from the
    // terminal mode at that moment. ended is set only if the child exits by itself within 10 s of
    // being ended. echoOnAfter is read after the child is gone. After a failed forkpty, all four
    // stay false.
    bool prompted = false, echoOffAtPrompt = false, echoOnAfter = false, ended = false;
};

// The child gets the pseudo-terminal as its controlling terminal, so the program's prompt sees a
// real terminal. Standard input is not a pipe here, unlike in node().
PromptRun runAtPrompt(const QStringList& args, int how)
{
    PromptRun result;
    // argv holds pointers into these byte arrays, so words must stay alive and unchanged until
    // execv. It also supplies the trailing null pointer execv needs.
    QList<QByteArray> words{qgetenv("GAUGESET_BINARY")};
    for (const QString& a : args) words << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int master = -1;
    // forkpty returns -1 on failure, 0 in the child and the child's pid in the parent.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) return result;
    if (child == 0) {
        // execv does no PATH search, so GAUGESET_BINARY must name the file itself. If exec fails,
        // _exit(127) ends the child at once without running the parent's exit handlers.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The slave side is opened here so its mode can be read with tcgetattr, both at the prompt and
    // after the child has ended. O_NOCTTY keeps it from becoming this process's controlling
    // terminal.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    // The loop ends on the prompt, on 10 s, or when read returns 0 or -1. Polling every 100 ms
    // lets the time bound be checked even when nothing arrives.
    while (!seen.contains("Password: ") && t.elapsed() < 10000) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, n);
        }
    }
    result.prompted = seen.contains("Password: ");
    termios tio{};
    if (result.prompted && slave >= 0 && tcgetattr(slave, &tio) == 0) result.echoOffAtPrompt = !(tio.c_lflag & ECHO);
    // Writing to the master is the same as typing. 0x04 is Ctrl-D, the default end-of-file
    // character of a terminal in canonical mode.
    if (how == 0)
        (void)write(master, "\x04", 1);
    else
        kill(child, how);
    int status = 0;
    // The child is reaped with WNOHANG every 20 ms for up to 10 s, so a hung child cannot block
    // the test.
    for (t.restart(); t.elapsed() < 10000;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            result.ended = true;
            break;
        }
        QThread::msleep(20);
    }
    // The SIGKILL fallback leaves no child behind, while ended stays false so the test still
    // fails.
    if (!result.ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // Read after the child is gone, this shows whether the program put the terminal mode back
    // before exiting. If the slave could not be opened, echoOnAfter stays false.
    if (slave >= 0 && tcgetattr(slave, &tio) == 0) result.echoOnAfter = tio.c_lflag & ECHO;
    if (slave >= 0) close(slave);
    close(master);
    return result;
}

// code stays -1 when the program did not start, ran past its bound, or did not exit normally.
struct Run {
    int code = -1;
    QString out, err;
};

// The ports a node simulator program chose, from its "ready" line.
struct Ports {
    QString Udp, Tcp, Resolver;
};

// The simulator is started with every port as 0, so the ports it chose are known only from its
// first line. Output is gathered for up to 100 × 100 ms until a newline arrives. The call returns
// false, leaving *ports untouched, if the process does not start or the line does not match.
bool startSimulator(QProcess& sim, const QStringList& args, Ports* ports)
{
    sim.setProgram(QStringLiteral(GS_NODE_SIM));
    sim.setArguments(args);
    sim.start();
    if (!sim.waitForStarted(5000)) return false;
    QByteArray out;
    for (int i = 0; i < 100 && !out.contains('\n'); ++i)
        if (sim.waitForReadyRead(100)) out += sim.readAllStandardOutput();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("ready udp-port (\\d+) tcp-port (\\d+) resolver-port (\\d+)"))
            .match(QString::fromLatin1(out));
    if (!m.hasMatch()) return false;
    *ports = {m.captured(1), m.captured(2), m.captured(3)};
    return true;
}
}  // namespace

class TestCliNode : public QObject {
    Q_OBJECT
private:
    // m_dir holds the Gaugeset.ini and NodeFileGS files that every slot shares. Later slots read
    // the node file written by discover250.
    QTemporaryDir m_dir;
    QProcess m_sim;
    QProcess m_hostile;
    // Chosen by the simulator programs (every port is asked for as 0).
    QString m_udpPort, m_tcpPort, m_hostileTcp;

    // Standard input gets `input` and is then closed, so a prompt sees end of input after the
    // given lines instead of waiting. With no input, a password prompt reads nothing at all.
    Run node(QStringList args, const QByteArray& input = QByteArray())
    {
        args.prepend(QStringLiteral("node"));
        args << "--folder" << m_dir.path();
        QProcess p;
        p.start(QString::fromLocal8Bit(qgetenv("GAUGESET_BINARY")), args);
        if (!p.waitForStarted(5000)) return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(2000);
            return {};
        }
        // Both streams are read only after the process ends. This works because the pipes are
        // drained by QProcess while waitForFinished waits.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
    }

private slots:
    // The ini can be written only after the first simulator reports its resolver port. The second
    // simulator reuses `ports`, but only its TCP port is kept.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Ports ports;
        QVERIFY(startSimulator(
            m_sim, {"--nodes", "250",          "--subnet",      "130",        "--udp-port",    "0",       "--tcp-port",
                    "0",       "--resolver",   "127.130.9.1:0", "--password", "Secret1",       "--meter", "3",
                    "--meter", "7:1:5:0:2:54", "--time-scale",  "0",          "--lifetime-ms", "120000"},
            &ports));
        m_udpPort = ports.Udp;
        m_tcpPort = ports.Tcp;
        QFile ini(QDir(m_dir.path()).filePath("Gaugeset.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            ("[network]\nbroadcast=127.255.255.255\nresolutionServer=127.130.9.1:" + ports.Resolver + "\n").toLatin1());
        ini.close();
        QVERIFY(startSimulator(
            m_hostile,
            {"--nodes", "1", "--subnet", "131", "--udp-port", "0", "--tcp-port", "0", "--password", "Secret1", "--name",
             kHostileName, "--ignore", "baud", "--time-scale", "0", "--lifetime-ms", "120000"},
            &ports));
        m_hostileTcp = ports.Tcp;
    }

    // Control characters from the network reach the terminal escaped.
    void hostileNameShownEscaped()
    {
        // Addressing the node by --ip and --node-port needs no node file, so this slot can run
        // before discover250.
        const Run r = node({"show", "--ip", kHostileIp, "--node-port", m_hostileTcp});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("Evil\\x1B]0;owned\\x07\\x1B[2J"), qPrintable(r.out));
        for (const QString& text : {r.out, r.err})
            for (QChar c : text) QVERIFY(c.unicode() >= 0x20 || c == u'\n');
    }

    // The password is one line of bounded length: a flood on standard input
    // is refused, not read into memory.
    void passwordLineIsBounded()
    {
        QElapsedTimer t;
        t.start();
        // 8 << 20 is 8,388,608 bytes of 'x' with no newline. The command must refuse it with
        // status 1 well inside node()'s 30 s bound.
        const Run r = node({"password", "--ip", kHostileIp, "--node-port", m_hostileTcp}, QByteArray(8 << 20, 'x'));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("the password line is too long"), qPrintable(r.err));
        QVERIFY(t.elapsed() < 20000);
    }

    // Function: Client is asked first; No sends nothing.
    void clientFunctionAsksFirst()
    {
        // "n" declines the question, so the password line after it is never used and show still
        // reports Server. The last call, with only a password line, puts the node back to Server
        // for the slots that follow.
        Run r = node({"set", "--ip", kHostileIp, "--node-port", m_hostileTcp, "--function", "client"}, "n\nSecret1\n");
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("Function: Client makes the node connect out"));
        QVERIFY(r.err.contains("nothing was sent to the node"));
        QVERIFY(node({"show", "--ip", kHostileIp, "--node-port", m_hostileTcp})
                    .out.contains(QRegularExpression("Function\\s+Server")));
        r = node({"set", "--ip", kHostileIp, "--node-port", m_hostileTcp, "--function", "client"}, "yes\nSecret1\n");
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("Function\\s+Client")));
        r = node({"set", "--ip", kHostileIp, "--node-port", m_hostileTcp, "--function", "server"}, "Secret1\n");
        QCOMPARE(r.code, 0);
    }

    // A value the node acknowledges but keeps is named, and the command fails.
    void setNotTakenIsReported()
    {
        // The hostile simulator ignores baud, so only Baud is reported as not stored. Parity odd
        // is taken, so it must not be named.
        const Run r =
            node({"set", "--ip", kHostileIp, "--node-port", m_hostileTcp, "--baud", "19200", "--parity", "odd"},
                 "Secret1\n");
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("Not Stored: The node kept Baud 9600; 19200 was sent.\n"), qPrintable(r.err));
        QVERIFY(!r.err.contains("Parity"));
        QVERIFY(!r.out.contains("Settings stored in the node."));
    }

    // Echo comes back on however the password prompt ends: Ctrl-C, a
    // termination, Ctrl-D.
    void promptRestoresTerminal_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("terminated") << int(SIGTERM);
        QTest::newRow("hang-up") << int(SIGHUP);
        QTest::newRow("Ctrl-D") << 0;
    }
    // --folder is passed here because runAtPrompt starts the program directly, not through node().
    void promptRestoresTerminal()
    {
        QFETCH(int, how);
        const PromptRun r = runAtPrompt(
            {"node", "password", "--ip", kHostileIp, "--node-port", m_hostileTcp, "--folder", m_dir.path()}, how);
        QVERIFY(r.prompted);
        QVERIFY(r.echoOffAtPrompt);
        QVERIFY(r.ended);
        QVERIFY(r.echoOnAfter);
    }
    // QtTest calls cleanupTestCase after every test function, wherever it is declared.
    void cleanupTestCase()
    {
        m_sim.kill();
        m_sim.waitForFinished(5000);
        m_hostile.kill();
        m_hostile.waitForFinished(5000);
    }

    // Each node line stands between a header and a summary, so 250 nodes give 252 lines. The MAC
    // suffix counts from 0 and the address from 1: Node 250 is 0x0F9 = 249 and 127.130.0.250.
    void discover250()
    {
        const Run r = node({"discover", "--udp-port", m_udpPort, "--window", "1500"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.first().startsWith("NODE NAME"));
        QVERIFY(lines.first().contains("MAC NUMBER"));
        QCOMPARE(lines.last(), QStringLiteral("250 node(s) discovered."));
        QCOMPARE(lines.size(), 252);
        QVERIFY(r.out.contains(
            QRegularExpression("Node 250\\s+0020AB1000F9\\s+127\\.130\\.0\\.250\\s+lo\\s+" + m_udpPort)));
        QFile f(QDir(m_dir.path()).filePath("NodeFileGS"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(f.readAll()).count("node="), 250);
    }

    // A disk that fills up while the node file is saved (here a file-size
    // limit): the old file stays whole, the command says why and fails.
    void discoverOnAFullDiskKeepsTheFile()
    {
        // The node file from discover250 must be over 8192 bytes, so a full rewrite cannot fit the
        // limit.
        const QString path = QDir(m_dir.path()).filePath("NodeFileGS");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        QVERIFY(before.size() > 8192);
        QProcess p;
        // In bash, ulimit -f counts 1024-byte blocks, so 4 caps any file at 4096 bytes. After -c,
        // the next argument becomes $0 and the rest $@. exec then replaces bash with the program
        // under that limit, so its exit status is the program's.
        p.start("/bin/bash",
                {"-c", "ulimit -f 4; exec \"$0\" \"$@\"", QString::fromLocal8Bit(qgetenv("GAUGESET_BINARY")), "node",
                 "discover", "--udp-port", m_udpPort, "--window", "800", "--folder", m_dir.path()});
        QVERIFY(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        // A normal exit with status 1 and "File too large" means the write failed with an error
        // rather than the process dying on the size limit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.contains("cannot write the node file") && err.contains("File too large"), err.constData());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // The new contents go first to a ".tmp" file beside the node file. After the failure, that
        // file must be gone and the old one unchanged.
        QVERIFY(!QFile::exists(path + ".tmp"));
    }

    void locate()
    {
        // A locate by MAC asks the resolution server named in Gaugeset.ini. MAC 0020AB100005 is
        // index 5, so its node is 127.130.0.6.
        const Run r = node({"locate", "0020AB100005"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("0020AB100005\\s+127\\.130\\.0\\.6\\s+" + m_udpPort)));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }

    void show()
    {
        const Run r = node({"show", "--mac", "0020AB100000"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("MAC #\\s+0020AB100000")));
        QVERIFY(r.out.contains(QRegularExpression("Node Type\\s+KNET485")));
        QVERIFY(r.out.contains(QRegularExpression("Baud\\s+9600")));
        QVERIFY(r.out.contains(QRegularExpression("Password protection\\s+yes")));
    }

    void setWithoutPassword()
    {
        Run r =
            node({"set", "--mac", "0020AB100001", "--baud", "19200", "--protocol", "modbus-ascii", "--parity", "even"});
        QCOMPARE(r.code, 0);
        r = node({"show", "--ip", "127.130.0.2", "--node-port", m_tcpPort});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("Protocol\\s+Modbus ASCII")));
        QVERIFY(r.out.contains(QRegularExpression("Baud\\s+19200")));
        QVERIFY(r.out.contains(QRegularExpression("Parity\\s+Even")));
    }

    // A static address that another node of the last discovery holds is
    // asked first: No sends nothing, --yes puts it.
    void staticIpTakenAsksFirst()
    {
        Run r = node({"set", "--mac", "0020AB100002", "--static-ip", "127.130.0.4"}, "n\n");
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("IP address 127.130.0.4 is held by node 0020AB100003"), qPrintable(r.err));
        QVERIFY(r.err.contains("nothing was sent to the node"));
        QVERIFY(node({"show", "--mac", "0020AB100002"})
                    .out.contains(QRegularExpression("Static IP Address\\s+0\\.0\\.0\\.0")));
        r = node({"set", "--mac", "0020AB100002", "--static-ip", "127.130.0.4", "--yes"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("Static IP Address\\s+127\\.130\\.0\\.4")));
    }

    void setWithPassword()
    {
        // "secret1" differs from Secret1 only in case and is refused, so the baud stays 9600.
        Run r = node({"set", "--mac", "0020AB100000", "--baud", "4800"}, "secret1\n");
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("Password Error: Password Error.\nCheck Caps Lock because Password is case sensitive."));
        QVERIFY(node({"show", "--mac", "0020AB100000"}).out.contains(QRegularExpression("Baud\\s+9600")));

        r = node({"set", "--mac", "0020AB100000", "--baud", "4800", "--type", "KTNET"}, "Secret1\n");
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QRegularExpression("Baud\\s+4800")));
        QVERIFY(r.out.contains(QRegularExpression("Node Type\\s+KTNET\\n")));
        QVERIFY(!r.out.contains("Secret1") && !r.err.contains("Secret1"));
        QFile f(QDir(m_dir.path()).filePath("NodeFileGS"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("Secret1"));

        // No password at all on a protected node: refused, nothing changed.
        r = node({"set", "--mac", "0020AB100000", "--baud", "300"});
        QCOMPARE(r.code, 1);
    }

    void devicesAndNames()
    {
        // The node runs at 4800 now; the meters at 9600 are found by the 4800-19200 search.
        Run r = node({"devices", "--mac", "0020AB100000", "--low", "1", "--high", "8", "--discover-hi"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith(" NAME  ADDR"));
        QVERIFY(r.out.contains(QRegularExpression("\\n\\s+3\\s+DPM\\s+68\\s+Modbus RTU\\s+9600\\s+None")));
        QVERIFY(r.out.contains(QRegularExpression("\\n\\s+7\\s+WT\\s+54")));
        QVERIFY(r.err.contains("2 devices(s) discovered at\nDevice Address 3, 7"));

        r = node({"name", "--mac", "0020AB100000", "--device", "7", "Tank 7"}, "Secret1\n");
        QCOMPARE(r.code, 0);
        r = node({"name", "--mac", "0020AB100000", QString(32, 'x')}, "Secret1\n");
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("Length of Name is 32 characters."));

        // The expected answer here is status 1, with the no-response message as the first text on
        // standard error.
        r = node({"devices", "--mac", "0020AB100002", "--low", "1", "--high", "3"});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.startsWith("No Device Response: No devices found."));
    }

    // Every node of the discovery visited: the table as CSV on standard
    // output (after the changes above), the progress on standard error.
    void inventory()
    {
        const Run r = node({"inventory", "--udp-port", m_udpPort, "--window", "1500", "--csv"});
        QCOMPARE(r.code, 0);
        // CSV rows end in CRLF: one header plus 250 nodes gives 251 rows. Rows 1 and 2 carry the
        // changes made by setWithPassword and setWithoutPassword.
        const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 251);
        QCOMPARE(lines[0], QStringLiteral("MAC,IP,INTERFACE,NAME,TYPE,REV,PROTOCOL,BAUD,PARITY,PROTECTED,STATE"));
        QCOMPARE(lines[1], QStringLiteral("0020AB100000,127.130.0.1,lo,Node 1,KTNET,1.07,Modbus RTU,4800,None,yes,ok"));
        QCOMPARE(lines[2],
                 QStringLiteral("0020AB100001,127.130.0.2,lo,Node 2,KNET485,1.07,Modbus ASCII,19200,Even,no,ok"));
        QVERIFY2(r.err.contains("node 1 of 250 (0020AB100000)\n"), qPrintable(r.err.left(400)));
        QVERIFY(r.err.contains(QRegularExpression("node 250 of 250 \\(0020AB1000F9\\), about \\d+ s left\n")));
        QVERIFY(!r.err.contains("discovered"));
    }

    // Input the node could not take is refused with the rest of the command
    // line: exit 2, no node asked, the node file untouched (a connection by
    // MAC would record the node as the selected one).
    void badInputTouchesNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("low above high") << QStringList{"devices", "--mac", "0020AB100001", "--low", "5", "--high", "3"}
                                        << "--low must not be above --high";
        // No --high is given here, yet --low 200 gets the same refusal as an explicit --high below
        // it.
        QTest::newRow("low above the file's high")
            << QStringList{"devices", "--mac", "0020AB100001", "--low", "200"} << "--low must not be above --high";
        QTest::newRow("name of 32 characters")
            << QStringList{"name", "--mac", "0020AB100001", QString(32, 'x')} << "Length of Name is 32 characters.";
        QTest::newRow("device name with a control character")
            << QStringList{"name", "--mac", "0020AB100001", "--device", "3", "Tank\x1b[2J"}
            << "printable characters only";
    }
    // The bytes and the modification time are both compared. So even a rewrite with identical
    // content fails the check, and so does recording the node as selected.
    void badInputTouchesNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QFile file(QDir(m_dir.path()).filePath("NodeFileGS"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is closed before the run and opened again afterwards, so the second read starts
        // from the beginning.
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(before.contains("0020AB100001"));
        QVERIFY(!before.contains("selected=0020AB100001"));
        const QDateTime stamp = QFileInfo(file).lastModified();
        const Run r = node(args, "Secret1\n");
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QFileInfo(file).lastModified(), stamp);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        QTest::newRow("no command") << QStringList{} << 2 << "which node command?";
        QTest::newRow("unknown command") << QStringList{"frob"} << 2 << "unknown node command";
        QTest::newRow("show without node") << QStringList{"show"} << 2 << "--ip ADDRESS or --mac MAC";
        QTest::newRow("mac with hyphens") << QStringList{"locate", "00-20-AB-CD-EF-01"} << 2 << "Omit Hyphens";
        QTest::newRow("wan 0.0.0.0") << QStringList{"discover", "--wan", "0.0.0.0"} << 2
                                     << "IP Address Error.  0.0.0.0  is invalid";
        // m_tcpPort is already set here because QtTest runs initTestCase before any data function.
        QTest::newRow("bad baud") << QStringList{"set",     "--ip",   "127.130.0.3", "--node-port",
                                                 m_tcpPort, "--baud", "1234"}
                                  << 2 << "--baud";
        // Checked before any node is asked: nothing listens on this port.
        QTest::newRow("bad address, no node needed")
            << QStringList{"set", "--ip", "127.0.0.1", "--node-port", "9", "--static-ip", "999.1.1.1"} << 2
            << "--static-ip";
        QTest::newRow("device out of range")
            << QStringList{"name", "--ip", "127.0.0.1", "--node-port", "9", "--device", "248", "TANK"} << 2
            << "--device";
        // A well-formed MAC missing from the node file is a runtime failure with status 1, not a
        // usage error with status 2.
        QTest::newRow("unknown mac") << QStringList{"show", "--mac", "0020AB0000FF"} << 1 << "not in the node file";
        QTest::newRow("unknown option") << QStringList{"discover", "--loud"} << 2 << "unknown option '--loud'";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, err);
        const Run r = node(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestCliNode)
#include "test_cli_node.moc"
