// `gaugeset establish` against a Modbus implementation we did not write
// (Debian's pymodbus) across a socat pseudo-terminal pair, so our RTU CRC and
// ASCII LRC framing are checked by independent code.
#include "establish_run.h"

#include <QFileInfo>
#include <QStandardPaths>

using namespace gs::test;

class TestEstablishModbusPeer : public QObject {
    Q_OBJECT
private slots:
    void independentPeer_data()
    {
        QTest::addColumn<QString>("framer");
        QTest::addColumn<QString>("reg76");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QByteArray>("saved");
        // The reg76 values 4 and 8 put 1 and 2 in bits 2-3. Position 5 of the saved line follows
        // with 1 for RTU and 2 for ASCII.
        QTest::newRow("rtu") << "rtu" << "4" << "modbus-rtu"
                             << QStringList{" Communication Established on Com  3, Baud = 9600, MODBUS RTU Address =  7, "
                                            "Parity = None",
                                            " Weight Meter Revision 9"}
                             << QByteArray("250310010070009100100000000\r\n");
        // Register 76: protocol 2 (ASCII) in bits 2-3, no parity.
        QTest::newRow("ascii") << "ascii" << "8" << "modbus-ascii"
                               << QStringList{" Communication Established on Com  3, Baud = 9600, MODBUS ASCII Address =  "
                                              "7, Parity = None",
                                              " Weight Meter Revision 9"}
                               << QByteArray("250320010070009100100000000\r\n");
    }
    void independentPeer()
    {
        QFETCH(QString, framer);
        QFETCH(QString, reg76);
        QFETCH(QString, protocol);
        // socat must be on the PATH; if it is not, the check fails with a message saying where it
        // is meant to come from.
        const QString socat = QStandardPaths::findExecutable("socat");
        QVERIFY2(!socat.isEmpty(), "socat is installed by scripts/install-deps.sh");
        QTemporaryDir folder;
        const QString a = folder.filePath("peerA"), b = folder.filePath("peerB");

        // Two linked pseudo-terminals: the peer on one, the program on the other.
        QProcess pair;
        // raw and echo=0 stop the terminals from translating or echoing bytes, and link= gives
        // each end a fixed path inside the test folder.
        pair.start(socat, {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        QVERIFY(pair.waitForStarted(5000));
        QElapsedTimer t;
        // socat creates the links after it starts, so the loop polls for up to 5 s. Only b, the
        // program's end, is asserted; the peer on a must then print ready.
        t.start();
        while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && t.elapsed() < 5000) QTest::qWait(20);
        QVERIFY(QFileInfo::exists(b));

        Peer peer;
        // The peer script gets the address, meter type, revision and register 76 value that the
        // program must read back. Its first output line must be exactly "ready".
        const QString ready = peer.start(
            "/usr/bin/python3",
            {QString(qEnvironmentVariable("GS_SOURCE_DIR") + "/tests/cli_establish/modbus_peer.py"), "--port", a,
             "--framer", framer, "--address", "7", "--type", "2", "--revision", "9", "--reg76", reg76});
        QVERIFY2(ready == "ready", qPrintable(ready + peer.errors()));
        // COM3 is mapped to the other end, b, so the program and the peer talk only through socat.
        writeFile(folder.filePath("ComPorts.txt"), ("COM3=" + b + "\n").toLocal8Bit());

        const EstablishRun r = runEstablish(folder.path(), {"--port", "3", "--baud", "9600", "--protocol", protocol,
                                                            "--parity", "none", "--link", "rs232", "--trace"});
        // Both helpers are ended before any check, so a failing check returns with nothing left
        // running.
        peer.stop();
        pair.terminate();
        pair.waitForFinished(3000);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QTEST(r.out, "out");
        QFETCH(QByteArray, saved);
        QVERIFY(readFile(folder.filePath("Settings.SSS")).startsWith(saved));
    }
};

QTEST_GUILESS_MAIN(TestEstablishModbusPeer)
#include "test_establish_modbus_peer.moc"
