// `gaugeset establish` failing for real over pseudo-terminals: the exact
// status texts, Settings.SSS left as it was, a line that never goes quiet;
// and the usage errors, which need no meter.
#include "establish_run.h"

#include <QSerialPort>

using namespace gs::test;

namespace {
// This is written into every test folder and compared byte for byte afterwards, so an attempt that
// fails or is refused must leave the file exactly as it was.
const QByteArray kBefore = "150300010001068100000000000\r\n01F6123456789ABCF6CB00000000\r\n";
// Status texts begin with a space, and the first output line is compared whole, so that space is
// part of the expectation.
const QString kNoReply = " The Meter failed to respond. Check Com Port, Baud rate, cabling.";
}  // namespace

class TestEstablishFailure : public QObject {
    Q_OBJECT
private slots:
    void fails_data()
    {
        QTest::addColumn<QStringList>("meter");  // empty: no meter at all
        QTest::addColumn<QString>("portMap");    // ComPorts.txt when there is no meter
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("err");        // a part of standard error
        QTest::addColumn<bool>("holdPort");      // another program has the port open
        QTest::addColumn<QString>("diagnosis");  // the start of the third line
        QTest::addColumn<QString>("absent");     // not on standard error
        // The silent simulator never answers, so the attempt ends as a non-response. An empty err
        // pattern is contained in any standard error, so nothing is required there.
        QTest::newRow("no reply") << QStringList{"--protocol", "custom-ascii", "--fault", "silent"} << QString()
                                  << QStringList{"--port", "3", "--protocol", "custom-ascii", "--link", "rs232"}
                                  << kNoReply << QString() << false
                                  << "Nothing came back at all: check the wiring and the meter's power, that this "
                                     "is the meter's Com port, the rate and the address; Find Meter (gaugeset scan) "
                                     "tries the ports and rates."
                                  << QString();
        // With no meter and no ComPorts.txt, COM99 has no mapping, so the attempt fails at the
        // port before any traffic is sent.
        QTest::newRow("port without a device")
            << QStringList() << QString() << QStringList{"--port", "99", "--link", "rs232"}
            << " Com 99 not configured as a valid Serial Port."
            << "COM99 has no serial device" << false << "The port is not there" << QString();
        QTest::newRow("mapped device missing")
            << QStringList() << "COM12=/dev/gaugeset-test-no-such-device\n"
            << QStringList{"--port", "12", "--link", "rs232"} << " Com 12 not configured as a valid Serial Port."
            << "the device does not exist" << false << "The port is not there" << QString();
        // The simulator reports meter type 8, which the program reads and then refuses. The status
        // line and standard error carry that refusal instead of a port text.
        QTest::newRow("incompatible meter")
            << QStringList{"--protocol", "custom-ascii", "--type", "8"} << QString()
            << QStringList{"--port", "3", "--protocol", "custom-ascii", "--link", "rs232"}
            << " Not a KPM-3/ZST Meter type connected."
            << "Incompatible Program: Program is incompatible with the VXM meter.  Download VXM Gaugeset from "
               "Velmora, Inc website"
            << false << "The meter answered: it is a model this program does not serve" << QString();
        // A meter in continuous output never lets the line go quiet: the
        // attempt still ends, as a meter that does not answer.
        QTest::newRow("line never quiet")
            << QStringList{"--protocol", "modbus-rtu", "--fault", "continuous"} << QString()
            << QStringList{"--port", "3", "--protocol", "modbus-rtu", "--parity", "none", "--link", "rs232"} << kNoReply
            << QString() << false << "Bytes kept coming without a pause" << QString();
        // holdPort makes the test open the simulator's device itself, so the program finds the
        // port already taken.
        QTest::newRow("port in use") << QStringList{"--protocol", "modbus-rtu"} << QString()
                                     << QStringList{"--port",   "3",    "--protocol", "modbus-rtu",
                                                    "--parity", "none", "--link",     "rs232"}
                                     << " Com 3 not configured as a valid Serial Port."
                                     << "in use by another program" << true << "Another program holds the port"
                                     << QString();
        // A Modbus exception: the status line says so instead of the port text
        // of result 4, and the third line gives its meaning.
        QTest::newRow("exception 4") << QStringList{"--protocol", "modbus-rtu", "--exception", "4"} << QString()
                                     << QStringList{"--port",   "3",    "--protocol", "modbus-rtu",
                                                    "--parity", "none", "--link",     "rs232"}
                                     << " The Meter answered with Modbus exception 4." << QString() << false
                                     << "The meter answered with Modbus exception 4: the meter failed" << QString();
        // A path that is no serial port gets the "not a serial port" sentence
        // only, never the processes that hold /dev/null open.
        QTest::newRow("mapped to /dev/null")
            << QStringList() << "COM5=/dev/null\n"
            << QStringList{"--port", "5", "--link", "rs232"} << " Com 5 not configured as a valid Serial Port."
            << "Com 5 is mapped to /dev/null, which is not a serial port." << false << "The port failed"
            << "held open";
        // Port 0 stays refused, whatever ComPorts.txt says, and is called so.
        QTest::newRow("port 0 in the map")
            << QStringList() << "COM0=/dev/null\n"
            << QStringList{"--port", "0", "--link", "rs232"} << " Com 0 not configured as a valid Serial Port."
            << "COM0 is not a COM number this program uses: they start at COM1." << false << "The port is not there"
            << "has no line";
    }

    void fails()
    {
        QFETCH(QStringList, meter);
        QFETCH(QString, portMap);
        QFETCH(QStringList, options);
        QTemporaryDir folder;
        writeFile(folder.filePath("Settings.SSS"), kBefore);
        QFETCH(bool, holdPort);
        Peer sim;
        QSerialPort holder;
        // With a meter, startMeter maps COM3 to the simulator in ComPorts.txt. Otherwise the row's
        // own map is written, or none at all when portMap is empty.
        if (!meter.isEmpty()) {
            const QString device = startMeter(sim, folder.path(), 3, meter);
            QVERIFY(!device.isEmpty());
            if (holdPort) {
                holder.setPortName(device);
                // The holder stays open through the whole run and closes only when the test
                // function returns.
                QVERIFY(holder.open(QIODevice::ReadWrite));
            }
        } else if (!portMap.isEmpty())
            writeFile(folder.filePath("ComPorts.txt"), portMap.toLocal8Bit());
        // Only --baud is added here; each row's options carry the port, protocol and link.
        const EstablishRun r = runEstablish(folder.path(), QStringList{"--baud", "9600"} + options);
        // Exit status 1 means the attempt was made and failed, unlike the status 2 usage errors
        // below, where nothing is tried.
        QCOMPARE(r.exitCode, 1);
        QFETCH(QString, status);
        QFETCH(QString, err);
        QFETCH(QString, diagnosis);
        // Exactly three lines are expected: the status, a blank line, then the diagnosis, of which
        // only the start is compared.
        QCOMPARE(r.out.size(), 3);
        QCOMPARE(r.out.mid(0, 2), (QStringList{status, QString()}));
        QVERIFY2(r.out[2].startsWith(diagnosis), qPrintable(r.out[2]));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QFETCH(QString, absent);
        // The absent column catches text that must not appear, such as a list of the processes
        // holding /dev/null open.
        if (!absent.isEmpty()) QVERIFY2(!r.err.contains(absent), qPrintable(r.err));
        // 15 s is half of runEstablish's 30 s default, so even the never-quiet line must end on
        // its own well before it would be killed (a killed run also leaves exitCode at -1).
        QVERIFY2(r.ms < 15000, qPrintable(QString::number(r.ms)));
        // A failed attempt does not write the hand-off file.
        QCOMPARE(readFile(folder.filePath("Settings.SSS")), kBefore);
    }

    // Choices the screens would not allow, rates outside the rate set and
    // malformed command lines are usage errors: status 2, nothing tried.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("err");
        QTest::newRow("no port") << QStringList{"--baud", "9600"} << "--port and --baud are required";
        QTest::newRow("unknown option") << QStringList{"--port", "3", "--baud", "9600", "--fast"}
                                        << "unknown option '--fast'";
        // 14400 is outside every rate set. 256000 is accepted only with device choice 1 recorded,
        // as portAndRate in the argument tests shows, so both rows are refused here.
        QTest::newRow("rate outside the set")
            << QStringList{"--port", "3", "--baud", "14400"} << "the rate 14400 is not one of";
        QTest::newRow("device-choice-1 rate without that device")
            << QStringList{"--port", "3", "--baud", "256000"} << "the rate 256000 is not one of";
        QTest::newRow("odd parity with custom ascii")
            << QStringList{"--port", "3", "--baud", "9600", "--protocol", "custom-ascii", "--parity", "odd"}
            << "the parity 'odd' cannot be chosen";
        QTest::newRow("one stop bit, rtu without parity")
            << QStringList{"--port",     "3",        "--baud", "9600",        "--protocol",
                           "modbus-rtu", "--parity", "none",   "--stop-bits", "1"}
            << "1 stop bits cannot be chosen";
        QTest::newRow("future device without service mode")
            << QStringList{"--port", "3", "--baud", "9600", "--device", "1"} << "the device option 1 cannot be chosen";
        QTest::newRow("rs232 for the ethernet transmitter")
            << QStringList{"--port", "3", "--baud", "9600", "--device", "3", "--link", "rs232"}
            << "the link 'rs232' cannot be chosen";
        QTest::newRow("address 32 in custom ascii")
            << QStringList{"--port",       "3",      "--baud",     "9600",      "--protocol",
                           "custom-ascii", "--link", "rs485-full", "--address", "32"}
            << "'32' is not a valid address";
        // Both address rows use an RS-485 link, so the refusal comes from the protocol's address
        // range and not from the link, which has its own message below.
        QTest::newRow("address 248 in modbus")
            << QStringList{"--port",     "3",      "--baud",     "9600",      "--protocol",
                           "modbus-rtu", "--link", "rs485-half", "--address", "248"}
            << "'248' is not a valid address";
        QTest::newRow("address on rs232")
            << QStringList{"--port", "3", "--baud", "9600", "--link", "rs232", "--address", "5"}
            << "--address needs an RS-485 link";
        QTest::newRow("port not a number")
            << QStringList{"--port", "COM3", "--baud", "9600"} << "--port must be a COM number";
        QTest::newRow("port above 99") << QStringList{"--port", "123", "--baud", "9600"}
                                       << "--port must be a COM number from 0 to 99";
        QTest::newRow("trace file without a name")
            << QStringList{"--port", "3", "--baud", "9600", "--trace-file="} << "--trace-file needs a file name";
    }

    void usageErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, err);
        // No simulator and no ComPorts.txt exist here. Port 3 would then fail with status 1 and a
        // port text if the command got that far, so status 2 shows nothing was tried.
        QTemporaryDir folder;
        writeFile(folder.filePath("Settings.SSS"), kBefore);
        const EstablishRun r = runEstablish(folder.path(), options);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QCOMPARE(readFile(folder.filePath("Settings.SSS")), kBefore);
    }

    // --trace writes the decoded traffic to standard error and --trace-file
    // the same lines to a file; the diagnosis is their last line.
    void traceAndTraceFile()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("Settings.SSS"), kBefore);
        Peer sim;
        // A silent custom-ASCII meter gives a short, predictable trace: the port opening, the sent
        // frames, a timeout, then the diagnosis.
        QVERIFY(!startMeter(sim, folder.path(), 3, {"--protocol", "custom-ascii", "--fault", "silent"}).isEmpty());
        const QString file = folder.filePath("trace.txt");
        const EstablishRun r =
            runEstablish(folder.path(), {"--port", "3", "--baud", "9600", "--protocol", "custom-ascii", "--link",
                                         "rs232", "--trace", "--trace-file", file});
        QCOMPARE(r.exitCode, 1);
        const QString trace = QString::fromUtf8(readFile(file));
        // Each trace line starts with the milliseconds since the attempt began and a direction
        // (TX, RX, or -- for events). Then come the bytes in hex, their text between bars and a
        // decoded description.
        QVERIFY2(trace.contains(QRegularExpression("\\d+ ms  --  port opened: COM 3 at 9600,n,8,1\n")),
                 qPrintable(trace));
        QVERIFY2(
            trace.contains(QRegularExpression("\\d+ ms  TX  7C 7C 7C 7C 7C 7C 0D( 5A)?  \\|.*\\|  wake-up string\n")),
            qPrintable(trace));
        QVERIFY2(trace.contains(QRegularExpression("TX  2A 30 4A 32 33 32 0D( 5A)?  \\|\\*0J232<CR>Z?\\|  address '0': "
                                                   "read the address word\n")),
                 qPrintable(trace));
        QVERIFY2(trace.contains("--  wait ended: timeout, nothing within 1000 ms"), qPrintable(trace));
        // The last line of the trace file is the diagnosis, the same text the command prints as
        // its third output line.
        QVERIFY2(trace.trimmed().endsWith("diagnosis: " + r.out.value(2)), qPrintable(trace));
        // Standard error must contain the whole file's text, so --trace and --trace-file write the
        // same lines.
        QVERIFY2(r.err.contains(trace), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestEstablishFailure)
#include "test_establish_failure.moc"
