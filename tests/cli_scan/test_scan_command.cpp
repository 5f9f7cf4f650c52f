// `gaugeset scan` for real over pseudo-terminals: the meter simulator and an
// independent Modbus peer (Debian's pymodbus) at rates other than the
// default, the command line's errors, the output forms and --establish.
//
// A pseudo-terminal keeps no parity: the peers here tell rates apart, and a
// Modbus ASCII peer states its parity in register 76, which the search reads
// back. Parity on the wire is covered by the simulated-port tests of the
// search itself.
#include "cli_establish/establish_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

using namespace gs::test;

namespace {

EstablishRun runScan(const QString& folder, const QStringList& args, int timeoutMs = 60000, const QString& errFile = {})
{
    EstablishRun r = runCommand(QStringLiteral("scan"), folder, args, timeoutMs, errFile);
    if (r.out == QStringList{QString()}) r.out.clear();  // no line at all
    return r;
}

}  // namespace

class TestScanCommand : public QObject {
    Q_OBJECT
private slots:
    // A bad command line is exit status 2 before any port is opened: the
    // port named in ComPorts.txt does not even exist.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--fast"};
        QTest::newRow("port out of range") << QStringList{"--ports", "1,100"};
        QTest::newRow("rate not in the set") << QStringList{"--rates", "9600,14400"};
        QTest::newRow("protocol") << QStringList{"--protocols", "modbus-tcp"};
        QTest::newRow("parity") << QStringList{"--parities", "mark"};
        QTest::newRow("link") << QStringList{"--link", "rs422"};
        QTest::newRow("address without rs485") << QStringList{"--link", "rs232", "--address", "3"};
        QTest::newRow("custom ascii address") << QStringList{"--link", "rs485-full", "--address", "40"};
        QTest::newRow("missing value") << QStringList{"--rates"};
        QTest::newRow("unknown option before a value") << QStringList{"--jsn", "--ports", "4"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QTemporaryDir folder;
        writeFile(folder.filePath("ComPorts.txt"), "COM4=/dev/gaugeset-no-such-device\n");
        const EstablishRun r = runScan(folder.path(), args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("usage: gaugeset scan"));
        QVERIFY(!r.err.contains("COM4"));
        QVERIFY(r.out.isEmpty());
    }

    // A port the kernel console runs on, named with --ports, is refused
    // before anything is opened (this machine's console, when it has one
    // under /dev).
    void consolePortRefused()
    {
        QFile active("/sys/class/tty/console/active");
        QString console;
        if (active.open(QIODevice::ReadOnly))
            for (const QString& name : QString::fromUtf8(active.readAll()).split(' ', Qt::SkipEmptyParts))
                if (QFileInfo::exists("/dev/" + name.trimmed())) console = "/dev/" + name.trimmed();
        if (console.isEmpty()) QSKIP("this machine's console is not a device under /dev");
        QTemporaryDir folder;
        writeFile(folder.filePath("ComPorts.txt"), "COM4=" + console.toUtf8() + "\n");
        const EstablishRun r = runScan(folder.path(), {"--ports", "4"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(
            r.err.contains("COM4 (" + console + "): the kernel console runs on it (--console-ok searches it anyway)"),
            qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // No meter: exit 1, and with --json the port's reason.
    void noneFound()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("ComPorts.txt"), "COM4=/dev/gaugeset-no-such-device\n");
        const EstablishRun r = runScan(folder.path(), {"--ports", "4", "--json"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out.size(), 1);
        const QJsonObject j = QJsonDocument::fromJson(r.out[0].toUtf8()).object();
        QCOMPARE(j.value("port").toInt(), 4);
        QCOMPARE(j.value("found").toBool(true), false);
        QVERIFY(!j.value("reason").toString().isEmpty());
        QVERIFY(!QFileInfo::exists(folder.filePath("Settings.SSS")));  // the search writes no file
    }

    // Independent peers at a rate of their own, found with their settings.
    void independentPeers_data()
    {
        QTest::addColumn<QString>("framer");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("reg76");
        QTest::addColumn<QString>("line");
        QTest::newRow("rtu 4800") << "rtu" << 4800 << "4"
                                  << "COM3 4800 modbus-rtu none address 7: Weight Meter Revision 9";
        // Register 76: protocol 2 in bits 2-3, parity 2 (even) in bits 0-1.
        QTest::newRow("ascii 19200 even") << "ascii" << 19200 << "10"
                                          << "COM3 19200 modbus-ascii even address 7: Weight Meter Revision 9";
    }
    void independentPeers()
    {
        QFETCH(QString, framer);
        QFETCH(int, baud);
        QFETCH(QString, reg76);
        QFETCH(QString, line);
        QTemporaryDir folder;
        const QString link = folder.filePath("meter");
        Peer peer;
        const QString ready = peer.start(
            "/usr/bin/python3", {QString(qEnvironmentVariable("GS_SOURCE_DIR") + "/tests/cli_scan/gated_peer.py"),
                                 "--link", link, "--baud", QString::number(baud), "--", "--framer", framer, "--address",
                                 "7", "--type", "2", "--revision", "9", "--reg76", reg76});
        QVERIFY2(ready == "ready", qPrintable(ready + peer.errors()));
        writeFile(folder.filePath("ComPorts.txt"), ("COM3=" + link + "\n").toLocal8Bit());
        const EstablishRun r = runScan(folder.path(), {"--ports", "3", "--protocols", "modbus-rtu,modbus-ascii"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringList{line});
    }

    // --trace: every try's traffic on standard error, decoded as
    // `gaugeset establish --trace` prints it; without it, none.
    void traceOfEachTry()
    {
        QTemporaryDir folder;
        Peer meter;
        QVERIFY(!startMeter(meter, folder.path(), 3, {"--protocol", "modbus-rtu", "--baud", "9600"}).isEmpty());
        const QStringList args{"--ports", "3", "--protocols", "modbus-rtu", "--rates", "9600"};
        const EstablishRun traced = runScan(folder.path(), args + QStringList{"--trace"});
        QVERIFY2(traced.exitCode == 0, qPrintable(traced.err));
        QCOMPARE(traced.out, QStringList{"COM3 9600 modbus-rtu none address 1: DPM Revision 68"});
        for (const char* line :
             {R"(^ +0 ms  --  attempt: COM3 9600 modbus-rtu none, short wait$)",
              R"(^ +\d+ ms  --  port opened: COM 3 at 9600,n,8,2$)",
              R"(^ +\d+ ms  TX  FF 03 00 65 00 02 [0-9A-F ]+  \|.*\|  address 255 .*read 2 registers)",
              R"(^ +\d+ ms  RX  FF 03 04 [0-9A-F ]+  \|.*\|  .*CRC good)",
              R"(^ +\d+ ms  --  found: COM3 9600 modbus-rtu none address 1: DPM Revision 68$)"})
            QVERIFY2(traced.err.contains(QRegularExpression(line, QRegularExpression::MultilineOption)),
                     qPrintable(QString(line) + "\n" + traced.err));
        const EstablishRun plain = runScan(folder.path(), args);
        QCOMPARE(plain.out, traced.out);
        QVERIFY2(!plain.err.contains(" ms  TX  "), qPrintable(plain.err));
        // A trace that cannot be written fails the command; the meter found
        // is still printed.
        const EstablishRun lost = runScan(folder.path(), args + QStringList{"--trace"}, 60000, "/dev/full");
        QCOMPARE(lost.exitCode, 1);
        QCOMPARE(lost.out, traced.out);
    }

    // The results come by port number, not in the order the ports finish:
    // COM1 and COM8 name no device and end at once, COM3 has a meter to find.
    void resultsByPort()
    {
        QTemporaryDir folder;
        Peer meter;
        const QString device = startMeter(meter, folder.path(), 3, {"--protocol", "modbus-rtu", "--baud", "19200"});
        QVERIFY(!device.isEmpty());
        writeFile(folder.filePath("ComPorts.txt"),
                  ("COM8=/dev/gaugeset-no-such-device-8\nCOM3=" + device + "\nCOM1=/dev/gaugeset-no-such-device-1\n")
                      .toLocal8Bit());
        const EstablishRun r = runScan(
            folder.path(), {"--ports", "8,3,1", "--protocols", "modbus-rtu", "--rates", "9600,19200", "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QList<int> ports;
        for (const QString& line : r.out)
            ports << QJsonDocument::fromJson(line.toUtf8()).object().value("port").toInt();
        QCOMPARE(ports, (QList<int>{1, 3, 8}));
        QVERIFY2(r.err.indexOf("COM1:") < r.err.indexOf("COM8:"), qPrintable(r.err));
    }

    // A meter reached by two COM numbers (its pseudo-terminal and a link to
    // it) is searched once; the other number is told as the same port.
    void oneDeviceUnderTwoNumbers()
    {
        QTemporaryDir folder;
        Peer meter;
        const QString device = startMeter(meter, folder.path(), 3, {"--protocol", "modbus-rtu", "--baud", "9600"});
        QVERIFY(!device.isEmpty());
        const QString link = folder.filePath("alias");
        QVERIFY(QFile::link(device, link));
        writeFile(folder.filePath("ComPorts.txt"), ("COM3=" + device + "\nCOM4=" + link + "\n").toLocal8Bit());
        const EstablishRun r =
            runScan(folder.path(), {"--ports", "4,3", "--protocols", "modbus-rtu", "--rates", "9600", "--json"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out.size(), 2);
        const QJsonObject found = QJsonDocument::fromJson(r.out[0].toUtf8()).object();
        QCOMPARE(found.value("port").toInt(), 3);
        QCOMPARE(found.value("meter").toString(), "DPM");
        const QJsonObject same = QJsonDocument::fromJson(r.out[1].toUtf8()).object();
        QCOMPARE(same.value("port").toInt(), 4);
        QCOMPARE(same.value("sameAs").toInt(), 3);
        QVERIFY2(r.err.contains("COM4: the same device as COM3 (" + link + " is " + device + ")"), qPrintable(r.err));
    }

    // Ctrl-C during a search: every port is closed (no lock file of the
    // command is left) and the status is that of the signal.
    void interruptLeavesNoLock()
    {
        QTemporaryDir folder;
        Peer meter;
        QVERIFY(!startMeter(meter, folder.path(), 3, {"--fault", "silent"}).isEmpty());
        QProcess p;
        p.setProgram(gaugesetBinary());
        p.setArguments({"scan", "--folder", folder.path(), "--ports", "3"});
        p.start();
        QVERIFY(p.waitForStarted());
        // The search has begun once its first progress line is out.
        QElapsedTimer t;
        t.start();
        QByteArray err;
        while (!err.contains("COM3 pass") && t.elapsed() < 20000) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        QVERIFY2(err.contains("COM3 pass"), err.constData());
        const QString pid = QString::number(p.processId());
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        err += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + SIGINT);
        QVERIFY2(err.contains("interrupted"), err.constData());
        for (const QString& dir : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QDir::tempPath()}) {
            for (const QFileInfo& f : QDir(dir).entryInfoList({"LCK..*"}, QDir::Files)) {
                QFile lock(f.filePath());
                if (lock.open(QIODevice::ReadOnly))
                    QVERIFY2(QString::fromLatin1(lock.readLine()).trimmed() != pid, qPrintable(f.filePath()));
            }
        }
    }

    // The meter simulator at 2400 baud, Custom ASCII: found, then with
    // --establish the attempt of `gaugeset establish` saves exactly what that
    // command saves for the same meter.
    void establishHandOver()
    {
        QTemporaryDir scanFolder, establishFolder;
        Peer meterA, meterB;
        QVERIFY(!startMeter(meterA, scanFolder.path(), 3,
                            {"--protocol", "custom-ascii", "--baud", "2400", "--type", "3", "--revision", "70"})
                     .isEmpty());
        QVERIFY(!startMeter(meterB, establishFolder.path(), 3,
                            {"--protocol", "custom-ascii", "--baud", "2400", "--type", "3", "--revision", "70"})
                     .isEmpty());

        const EstablishRun plain = runScan(scanFolder.path(), {"--ports", "3", "--json"});
        QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
        QCOMPARE(plain.out.size(), 1);
        const QJsonObject j = QJsonDocument::fromJson(plain.out[0].toUtf8()).object();
        QCOMPARE(j.value("port").toInt(), 3);
        QCOMPARE(j.value("baud").toInt(), 2400);
        QCOMPARE(j.value("protocol").toString(), "custom-ascii");
        QCOMPARE(j.value("parity").toString(), "none");
        QCOMPARE(j.value("address").toInt(), 1);
        QCOMPARE(j.value("meter").toString(), "Counter");
        QCOMPARE(j.value("type").toInt(), 3);
        QCOMPARE(j.value("revision").toInt(), 70);
        QVERIFY(!QFileInfo::exists(scanFolder.filePath("Settings.SSS")));

        const EstablishRun scan = runScan(scanFolder.path(), {"--ports", "3", "--establish"});
        QVERIFY2(scan.exitCode == 0, qPrintable(scan.err));
        const EstablishRun direct =
            runEstablish(establishFolder.path(), {"--port", "3", "--baud", "2400", "--protocol", "custom-ascii"});
        QVERIFY2(direct.exitCode == 0, qPrintable(direct.err));
        QCOMPARE(scan.out.size(), 3);
        QCOMPARE(scan.out.mid(1), direct.out);
        const QByteArray saved = readFile(scanFolder.filePath("Settings.SSS"));
        QVERIFY(!saved.isEmpty());
        QCOMPARE(saved, readFile(establishFolder.filePath("Settings.SSS")));
    }
};

QTEST_GUILESS_MAIN(TestScanCommand)
#include "test_scan_command.moc"
