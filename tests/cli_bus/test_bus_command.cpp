// `gaugeset bus` for real over a pseudo-terminal: the command line's errors
// (before the port is opened), an empty line naming every format tried, and
// a meter found with its line and summary, as text and as JSON, and a line
// of three meters (the simulator's --bus-meter) taken by `bus` and told as a
// bus by `scan`. Late answers and every protocol are covered on the
// simulated line of the inventory's own tests.
#include "cli_establish/establish_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace gs::test;

namespace {

EstablishRun runBus(const QString& folder, const QStringList& args, int timeoutMs = 60000)
{
    EstablishRun r = runCommand(QStringLiteral("bus"), folder, args, timeoutMs);
    if (r.out == QStringList{QString()}) r.out.clear();
    return r;
}

}  // namespace

class TestBusCommand : public QObject {
    Q_OBJECT
private slots:
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no port") << QStringList{"--rates", "9600"};
        QTest::newRow("unknown option") << QStringList{"--port", "4", "--fast"};
        QTest::newRow("port out of range") << QStringList{"--port", "100"};
        QTest::newRow("rate not in the set") << QStringList{"--port", "4", "--rates", "14400"};
        QTest::newRow("low above high") << QStringList{"--port", "4", "--low", "20", "--high", "10"};
        QTest::newRow("address out of range") << QStringList{"--port", "4", "--high", "248"};
        QTest::newRow("custom ascii above 31")
            << QStringList{"--port", "4", "--protocols", "custom-ascii", "--low", "40"};
        QTest::newRow("missing value") << QStringList{"--port"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QTemporaryDir folder;
        writeFile(folder.filePath("ComPorts.txt"), "COM4=/dev/gaugeset-no-such-device\n");
        const EstablishRun r = runBus(folder.path(), args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("usage: gaugeset bus"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Nothing on the line: exit 1, every format named as tried.
    void emptyLine()
    {
        QTemporaryDir folder;
        Peer meter;
        QVERIFY(!startMeter(meter, folder.path(), 3, {"--fault", "silent"}).isEmpty());
        const EstablishRun r = runBus(
            folder.path(), {"--port", "3", "--rates", "19200", "--protocols", "modbus-rtu", "--parities", "none,even"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("COM3: no meter answered at any of 2 formats"), qPrintable(r.err));
        QVERIFY2(r.err.contains("tried: 19200 modbus-rtu none, 19200 modbus-rtu even"), qPrintable(r.err));
    }

    // A meter at address 7, its line and the summary; the same as JSON.
    void meterFound()
    {
        QTemporaryDir folder;
        Peer meter;
        QVERIFY(!startMeter(meter, folder.path(), 3, {"--protocol", "modbus-rtu", "--baud", "19200", "--address", "7"})
                     .isEmpty());
        const QStringList args{"--port", "3", "--rates", "19200", "--protocols", "modbus-rtu", "--high", "12"};
        const EstablishRun text = runBus(folder.path(), args);
        QVERIFY2(text.exitCode == 0, qPrintable(text.err));
        QCOMPARE(text.out, (QStringList{"COM3 19200 modbus-rtu none address 7: DPM Revision 68",
                                        "1 meter at 19200 modbus-rtu none; address 7"}));
        const EstablishRun json = runBus(folder.path(), args + QStringList{"--json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.err));
        QCOMPARE(json.out.size(), 2);
        const QJsonObject m = QJsonDocument::fromJson(json.out[0].toUtf8()).object();
        QCOMPARE(m.value("port").toInt(), 3);
        QCOMPARE(m.value("baud").toInt(), 19200);
        QCOMPARE(m.value("protocol").toString(), "modbus-rtu");
        QCOMPARE(m.value("parity").toString(), "none");
        QCOMPARE(m.value("address").toInt(), 7);
        QCOMPARE(m.value("meter").toString(), "DPM");
        QCOMPARE(m.value("type").toInt(), 1);
        QCOMPARE(m.value("revision").toInt(), 68);
        const QJsonObject line = QJsonDocument::fromJson(json.out[1].toUtf8()).object();
        QCOMPARE(line.value("port").toInt(), 3);
        QCOMPARE(line.value("meters").toInt(), 1);
        QCOMPARE(line.value("collision").toBool(true), false);
        QCOMPARE(line.value("formats").toArray().size(), 1);
    }

    // Three meters on one line: `scan` says it is a bus, `bus` finds them.
    void threeMetersOnOneLine()
    {
        QTemporaryDir folder;
        Peer meter;
        QVERIFY(!startMeter(meter, folder.path(), 3,
                            {"--protocol", "modbus-rtu", "--baud", "19200", "--address", "40", "--bus-meter",
                             "address=3,type=2,revision=54,turnaround=7", "--bus-meter",
                             "address=12,type=3,revision=70,turnaround=9"})
                     .isEmpty());
        const QStringList space{"--rates", "19200", "--protocols", "modbus-rtu", "--parities", "none"};
        const EstablishRun scan = runCommand("scan", folder.path(), QStringList{"--ports", "3"} + space, 60000);
        QCOMPARE(scan.exitCode, 1);
        QVERIFY2(scan.err.contains("COM3: several meters answer at 19200 modbus-rtu none: a bus of several meters"),
                 qPrintable(scan.err));
        const EstablishRun bus = runBus(folder.path(), QStringList{"--port", "3", "--high", "45"} + space);
        QVERIFY2(bus.exitCode == 0, qPrintable(bus.err));
        QCOMPARE(bus.out, (QStringList{"COM3 19200 modbus-rtu none address 3: Weight Meter Revision 54",
                                       "COM3 19200 modbus-rtu none address 12: Counter Revision 70",
                                       "COM3 19200 modbus-rtu none address 40: DPM Revision 68",
                                       "3 meters at 19200 modbus-rtu none; addresses 3, 12, 40"}));
    }
};

QTEST_GUILESS_MAIN(TestBusCommand)
#include "test_bus_command.moc"
