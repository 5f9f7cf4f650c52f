// Slow meters over pseudo-terminals, each protocol, through `gaugeset scan`:
// a reply that comes late is never credited to a later try. scan finds the
// meter with its own protocol, the parity its register 76 states and its
// address; at the fastest and the slowest turnaround, scan --establish saves
// exactly what one `gaugeset establish` at those settings saves.
#include "cli_establish/establish_run.h"

#include <QtTest>
#include <future>

using namespace gs::test;

class TestScanSlow : public QObject {
    Q_OBJECT
private slots:
    void slowMeters_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("turnaround");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("establish");
        const struct {
            const char* protocol;
            const char* line;
            QStringList establish;
        } kinds[] = {
            {"custom-ascii", "COM3 19200 custom-ascii none address 1: DPM Revision 68", {"--protocol", "custom-ascii"}},
            {"modbus-rtu",
             "COM3 19200 modbus-rtu even address 7: DPM Revision 68",
             {"--protocol", "modbus-rtu", "--parity", "even"}},
            {"modbus-ascii",
             "COM3 19200 modbus-ascii odd address 7: DPM Revision 68",
             {"--protocol", "modbus-ascii", "--parity", "odd"}},
        };
        for (const auto& k : kinds)
            for (int t : {0, 60, 120, 200, 400})
                QTest::addRow("%s %d ms", k.protocol, t) << k.protocol << t << k.line << k.establish;
    }
    void slowMeters()
    {
        QFETCH(QString, protocol);
        QFETCH(int, turnaround);
        QFETCH(QString, line);
        QFETCH(QStringList, establish);
        const QString parity = protocol == "modbus-rtu" ? "even" : protocol == "modbus-ascii" ? "odd" : "none";
        const QStringList meter{"--protocol", protocol,   "--baud", "19200",        "--address",
                                "7",          "--parity", parity,   "--turnaround", QString::number(turnaround)};
        const bool handOver = turnaround == 0 || turnaround == 400;
        QTemporaryDir scanFolder, establishFolder;
        Peer meterA, meterB;
        QVERIFY(!startMeter(meterA, scanFolder.path(), 3, meter).isEmpty());
        if (handOver) QVERIFY(!startMeter(meterB, establishFolder.path(), 3, meter).isEmpty());

        // The direct attempt runs beside the scan, on a meter of its own.
        std::future<EstablishRun> direct;
        if (handOver)
            direct = std::async(std::launch::async, [&] {
                return runEstablish(establishFolder.path(), QStringList{"--port", "3", "--baud", "19200"} + establish,
                                    120000);
            });
        QStringList args{"--ports", "3", "--rates", "19200"};
        if (handOver) args << "--establish";
        const EstablishRun scan = runCommand(QStringLiteral("scan"), scanFolder.path(), args, 120000);
        QVERIFY2(!scan.out.isEmpty(), qPrintable(scan.err));
        QCOMPARE(scan.out.first(), line);
        if (!handOver) {
            QCOMPARE(scan.exitCode, 0);
            return;
        }
        const EstablishRun d = direct.get();
        QCOMPARE(scan.exitCode, d.exitCode);
        QCOMPARE(scan.out.mid(1), d.out);
        const QByteArray saved = readFile(scanFolder.filePath("Settings.SSS"));
        QVERIFY(!saved.isEmpty());
        QCOMPARE(saved, readFile(establishFolder.filePath("Settings.SSS")));
    }
};

QTEST_GUILESS_MAIN(TestScanSlow)
#include "test_scan_slow.moc"
