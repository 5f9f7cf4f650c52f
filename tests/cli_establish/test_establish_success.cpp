// `gaugeset establish` against the meter simulator over a pseudo-terminal, in
// real time: one success per protocol, and an echoing two-wire adapter.
#include "establish_run.h"

using namespace gs::test;

class TestEstablishSuccess : public QObject {
    Q_OBJECT
private slots:
    void succeeds_data()
    {
        QTest::addColumn<QStringList>("meter");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QByteArray>("saved");
        // Line 1 of the hand-off file before the attempt.
        QTest::addColumn<QByteArray>("before");
        const QByteArray plain = "150100010010000000000000000";
        // This is the only row with --trace, so the trace checks below run for the RTU attempt
        // alone.
        QTest::newRow("modbus rtu")
            << QStringList{"--protocol", "modbus-rtu", "--type", "1", "--revision", "68", "--address", "1"}
            << QStringList{"--protocol", "modbus-rtu", "--parity", "none", "--link", "rs232", "--trace"}
            << QStringList{" Communication Established on Com  3, Baud = 9600, MODBUS RTU Address =  1, Parity = None",
                           " DPM Revision 68"}
            << QByteArray("150310010010068100100000000\r\n01F6000000000000F6CB00000000\r\n") << plain;
        QTest::newRow("modbus ascii")
            << QStringList{"--protocol", "modbus-ascii", "--type",  "3",         "--revision", "70",
                           "--address",  "12",           "--parity", "even", "--stop-code", "1"}
            << QStringList{"--protocol", "modbus-ascii", "--parity", "even", "--link", "rs485-full"}
            << QStringList{" Communication Established on Com  3, Baud = 9600, MODBUS ASCII Address =  12, Parity = Even",
                           " Counter Revision 70"}
            << QByteArray("350322110120070100000000000\r\n01F6000000000000F6CB00000000\r\n") << plain;
        QTest::newRow("custom ascii")
            << QStringList{"--protocol", "custom-ascii", "--type", "2", "--revision", "7", "--ascii-address", "17"}
            << QStringList{"--protocol", "custom-ascii", "--link", "rs232"}
            << QStringList{" Communication Established on Com  3, Baud = 9600, Custom ASCII Address = 1., Parity = None",
                           " Weight Meter Revision 7"}
            << QByteArray("2503000H0000007100000000000\r\n01F6000000000000F6CB00000000\r\n") << plain;
        // A two-wire adapter that returns every byte sent: found by the echo
        // probe, recorded as "2" at position 16.
        QTest::newRow("rs485 half duplex, echoing adapter")
            << QStringList{"--protocol", "custom-ascii", "--type", "1", "--revision", "68", "--echo"}
            << QStringList{"--protocol", "custom-ascii", "--link", "rs485-half"}
            << QStringList{" Communication Established on Com  3, Baud = 9600, Custom ASCII Address = 1, Parity = None",
                           " DPM Revision 68"}
            << QByteArray("150300010001068200000000000\r\n01F6000000000000F6CB00000000\r\n") << plain;
        // Without --link the file's half-duplex flag (position 12) chooses
        // the link, so the echo probe runs.
        QTest::newRow("rs485 half duplex from the file, echoing adapter")
            << QStringList{"--protocol", "custom-ascii", "--type", "1", "--revision", "68", "--echo"}
            << QStringList{"--protocol", "custom-ascii"}
            << QStringList{" Communication Established on Com  3, Baud = 9600, Custom ASCII Address = 1, Parity = None",
                           " DPM Revision 68"}
            << QByteArray("150300010001068200000000000\r\n01F6000000000000F6CB00000000\r\n")
            << QByteArray("150100010011000000000000000");
    }
    void succeeds()
    {
        QFETCH(QStringList, meter);
        QFETCH(QStringList, options);
        QTemporaryDir folder;
        // A hand-off file whose node line carries values: a serial link
        // clears positions 5-16 of it.
        QFETCH(QByteArray, before);
        // The node line written here is nonzero where every expected saved file has zeros, and
        // that difference is how the clearing is checked.
        writeFile(folder.filePath("Settings.SSS"), before + "\r\n01F6123456789ABCF6CB00000000\r\n");
        Peer sim;
        QVERIFY(!startMeter(sim, folder.path(), 3, meter).isEmpty());
        // All rows use COM3 at 9600, which startMeter has mapped to the simulator.
        const EstablishRun r = runEstablish(folder.path(), QStringList{"--port", "3", "--baud", "9600"} + options);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QTEST(r.out, "out");
        QTEST(readFile(folder.filePath("Settings.SSS")), "saved");
        if (options.contains("--trace")) {
            // Every frame and event, decoded, with its time since the attempt began.
            QVERIFY2(r.err.contains(QRegularExpression("\\d+ ms  TX  00 08 00 01 FF 00 F1 EA  \\|.*\\|  broadcast: "
                                                       "restart communications; CRC good")),
                     qPrintable(r.err));
            QVERIFY2(r.err.contains(QRegularExpression("\\d+ ms  RX  FF 03 04 00 01 00 44 .*registers 101=1")),
                     qPrintable(r.err));
            // With parity none the port opens with 2 stop bits, in line with the usage error that
            // refuses 1 stop bit for RTU without parity.
            QVERIFY2(r.err.contains(QRegularExpression("\\d+ ms  --  port opened: COM 3 at 9600,n,8,2")),
                     qPrintable(r.err));
        }
    }

    // A trace asked for and not written (a full device, standard error on
    // one) fails the command after the attempt's own result is printed.
    void traceNotWritten_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("errFile");
        QTest::addColumn<QString>("err");
        // The second row expects an empty err. With standard error sent to /dev/full nothing
        // reaches r.err, and an empty pattern is contained in any string.
        QTest::newRow("trace file on a full device") << QStringList{"--trace-file", "/dev/full"} << QString()
                                                     << "gaugeset establish: the trace was not written to /dev/full";
        QTest::newRow("trace on a full standard error") << QStringList{"--trace"} << "/dev/full" << QString();
    }
    void traceNotWritten()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, errFile);
        QFETCH(QString, err);
        // No Settings.SSS is written first; the meter answers normally, so only the failed trace
        // write can set status 1.
        QTemporaryDir folder;
        Peer sim;
        QVERIFY(!startMeter(sim, folder.path(), 3, {"--protocol", "custom-ascii", "--type", "1", "--revision", "68"})
                     .isEmpty());
        const EstablishRun r = runEstablish(
            folder.path(),
            QStringList{"--port", "3", "--baud", "9600", "--protocol", "custom-ascii", "--link", "rs232"} + options,
            30000, errFile);
        // Status is 1 even though the meter answered, because a trace that was asked for and not
        // written turns success into failure.
        QCOMPARE(r.exitCode, 1);
        // The status and revision lines still appear, since the attempt's result is printed before
        // the trace failure is reported.
        QCOMPARE(r.out.value(1), QString(" DPM Revision 68"));
        QVERIFY2(r.out.value(0).startsWith(" Communication Established on Com  3"), qPrintable(r.out.join('\n')));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestEstablishSuccess)
#include "test_establish_success.moc"
