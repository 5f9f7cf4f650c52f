// The establish attempt on virtual time: reports, offers, the rebuild and
// save of the setup string, the device-choice-1 probe, re-entry.
#include "engine_rig.h"
#include "setup/setup_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace gs;
using gs::sim::LineFault;
using gs::sim::MeterConfig;
using gs::sim::MeterProtocol;

namespace {

// Adds a temporary folder as the attempt's save folder; folder is declared before attempt, so its
// path exists when attempt is built.
struct AttemptRig : test::EngineRig {
    QTemporaryDir folder;
    EstablishAttempt attempt{eng, folder.path()};

    // Keeps a copy of the configuration so that a test can add a fault to it later and configure
    // the meter again.
    void useMeter(MeterProtocol protocol, int type, int revision)
    {
        MeterConfig m;
        m.protocol = protocol;
        m.typeCode = type;
        m.revision = revision;
        meterConfig = m;
        meter.Configure(m);
    }
    // Empty when Settings.SSS was never written, which failureText relies on.
    QByteArray saved() const
    {
        QFile f(folder.filePath("Settings.SSS"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    MeterConfig meterConfig;
};

}  // namespace

// Each test builds a fresh rig, so no setup, port or saved file carries over between rows.
class TestEstablishAttempt : public QObject {
    Q_OBJECT
private slots:
    // Reports by port number and protocol; the port field keeps two
    // characters ("  3" reads " 3", 123 reads "23").
    void successText_data()
    {
        // The status column is compared through QTEST against the report's StatusText.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("parity");
        QTest::addColumn<QString>("status");
        // Port 3 shows as "Com  3", padded to two characters; the RTU address shows as "=  1".
        QTest::newRow("rtu com 3") << 1 << 3 << 0
                                   << " Communication Established on Com  3, Baud = 9600, MODBUS RTU Address =  1, "
                                      "Parity = None";
        QTest::newRow("rtu com 12 odd")
            << 1 << 12 << 1
            << " Communication Established on Com 12, Baud = 9600, MODBUS RTU Address =  1, "
               "Parity = Odd";
        // Port 123 keeps only its last two digits, "23"; the Custom ASCII address has a single
        // space, "= 1".
        QTest::newRow("custom com 123") << 0 << 123 << 0
                                        << " Communication Established on Com 23, Baud = 9600, Custom ASCII Address = "
                                           "1, Parity = None";
    }
    void successText()
    {
        QFETCH(int, protocol);
        QFETCH(int, port);
        QFETCH(int, parity);
        AttemptRig rig;
        // Protocol 0 gets a Custom ASCII meter and any other value a Modbus RTU one, so the meter
        // always speaks the protocol written into the setup.
        rig.useMeter(protocol == 0 ? MeterProtocol::CustomAscii : MeterProtocol::ModbusRtu, 1, 68);
        rig.setup.Write(SetupField::Protocol, qint16(protocol));
        rig.setup.Write(SetupField::Parity, qint16(parity));
        rig.setup.CommPort = qint16(port);
        // The spy must be connected before Run so that it catches the first, waiting line.
        QSignalSpy status(&rig.attempt, &EstablishAttempt::statusLineChanged);
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Ran && r.Success);
        QTEST(r.StatusText, "status");
        QCOMPARE(r.StatusColor, rig.tables.ColorOK);
        QCOMPARE(r.MeterTypeText, QString(" DPM Revision 68"));
        QCOMPARE(r.MeterTypeColor, rig.tables.ColorOK);
        QVERIFY(r.Saved);
        // CommEstablished is set to 1 only on success; failureText checks that it stays 0.
        QCOMPARE(rig.setup.CommEstablished, qint16(1));
        // The waiting line first, in the waiting colour.
        QCOMPARE(status.first().at(0).toString(), QString(" Wait while attempting to establish communications"));
        QCOMPARE(status.first().at(1).toDouble(), rig.tables.ColorWait);
        // The port stays open for the display test.
        QVERIFY(rig.port.PortOpen());
    }

    void failureText_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("multiBus");
        QTest::addColumn<bool>("portMissing");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("status");
        // A type of -1 means a silent meter; brand 8 puts the private label name in place of "The
        // Meter".
        QTest::newRow("no reply") << 0 << 3 << 0 << false << -1
                                  << " The Meter failed to respond. Check Com Port, Baud rate, cabling.";
        QTest::newRow("no reply, private label") << 8 << 3 << 0 << false << -1
                                                 << " The KPM-3/ZST failed to respond. Check Com Port, Baud rate, "
                                                    "cabling.";
        QTest::newRow("no reply, address entered") << 0 << 3 << 1 << false << -1
                                                   << " The Meter failed to respond. Check Com Port, Baud rate, "
                                                      "cabling.";
        // Ports 0 and 123 are absent from the port list, and the message uses the same
        // two-character port field as on success.
        QTest::newRow("port 0") << 0 << 0 << 0 << true << 1 << " Com 0 not configured as a valid Serial Port.";
        QTest::newRow("port 123") << 0 << 123 << 0 << true << 1 << " Com 23 not configured as a valid Serial Port.";
        // Type 8 is answered but refused; type 9 reads the same as no reply.
        QTest::newRow("incompatible") << 0 << 3 << 0 << false << 8 << " Not a KPM-3/ZST Meter type connected.";
        QTest::newRow("unknown code") << 0 << 3 << 0 << false << 9
                                      << " The Meter failed to respond. Check Com Port, Baud rate, cabling.";
    }
    void failureText()
    {
        QFETCH(int, brand);
        QFETCH(int, port);
        QFETCH(int, multiBus);
        QFETCH(bool, portMissing);
        QFETCH(int, type);
        AttemptRig rig;
        // A silent meter still needs a type, so 1 is used and the fault is added below.
        rig.useMeter(MeterProtocol::ModbusRtu, type < 0 ? 1 : type, 68);
        if (type < 0) {
            MeterConfig m = rig.meterConfig;
            m.fault = LineFault::Silent;
            rig.meter.Configure(m);
        }
        // Only port 1 is present, so the requested port 0 or 123 cannot be opened.
        if (portMissing) rig.port.SetPresentPorts({1});
        rig.setup.Write(SetupField::Protocol, 1);
        rig.setup.BrandCode = qint16(brand);
        rig.setup.CommPort = qint16(port);
        rig.setup.MultiMeterBus = qint16(multiBus);
        rig.setup.ModbusAddressHex = "01";
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Ran && !r.Success);
        QTEST(r.StatusText, "status");
        QCOMPARE(r.StatusColor, rig.tables.ColorFail);
        // Changing the address is offered only when MultiMeterBus is 1.
        QCOMPARE(r.OfferChangeAddress, multiBus == 1);
        QCOMPARE(r.PortFault, portMissing);
        // A port failure reason is given exactly when the port was missing.
        QCOMPARE(r.PortFailureReason.isEmpty(), !portMissing);
        QCOMPARE(rig.setup.CommEstablished, qint16(0));
        // A failed attempt leaves the port closed, unlike a successful one.
        QVERIFY(!rig.port.PortOpen());
        QVERIFY(rig.saved().isEmpty());  // nothing written
    }

    // The display test is offered to panel meters above revision 45 and
    // counters above 73.
    void displayTestOffer_data()
    {
        // Weight meters (type 2) are never offered the display test, even at revision 99.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("offered");
        QTest::newRow("panel meter 45") << 1 << 45 << false;
        QTest::newRow("panel meter 46") << 1 << 46 << true;
        QTest::newRow("counter 73") << 3 << 73 << false;
        QTest::newRow("counter 74") << 3 << 74 << true;
        QTest::newRow("weight meter 99") << 2 << 99 << false;
    }
    void displayTestOffer()
    {
        QFETCH(int, type);
        QFETCH(int, revision);
        // Each row runs a full Modbus RTU attempt; only the offer flag differs.
        AttemptRig rig;
        rig.useMeter(MeterProtocol::ModbusRtu, type, revision);
        rig.setup.Write(SetupField::Protocol, 1);
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Success);
        QTEST(r.OfferDisplayTest, "offered");
    }

    // The whole setup string is rebuilt from the values that worked, the
    // node line's positions 5-16 are cleared, and the file is saved.
    void rebuildAndSave()
    {
        // Every value below is changed from the rig's defaults, so each shows up in the rebuilt
        // string.
        AttemptRig rig;
        MeterConfig m;
        m.protocol = MeterProtocol::ModbusAscii;
        m.typeCode = 3;
        m.revision = 70;
        m.modbusAddress = 200;
        m.parity = 2;
        m.stopBitCode = 1;
        // The meter answers at address 200, in Modbus ASCII, even parity, type 3, revision 70.
        rig.meter.Configure(m);
        rig.setup.Write(SetupField::Protocol, 2);
        rig.setup.Write(SetupField::Parity, 2);
        rig.setup.Write(SetupField::RateIndex, 6);
        rig.setup.CommPort = 14;
        rig.setup.HalfDuplex = 0;
        rig.setup.BrandCode = 1;
        rig.setup.Write(SetupField::DeviceChoice, 2);
        rig.setup.Write(SetupField::StopBitsOption, 0);
        // Positions 5-16 hold "123456789ABC", which must come back as twelve zeros in the saved
        // line.
        rig.setup.SetupLine2 = "01F6123456789ABCF6CB00000000";
        // Port 14 is declared present so the attempt can open it.
        rig.port.SetPresentPorts({14});
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Success);
        // The first character is the meter's type code, here 3 (unknownType shows 4 in the same
        // place).
        QCOMPARE(rig.setup.SetupString, QString("361422112000070112000000000"));
        QCOMPARE(rig.setup.SetupString.size(), 27);
        // The file holds the rebuilt setup string and then the second line, each ended by CR LF.
        QCOMPARE(rig.saved(), QByteArray("361422112000070112000000000\r\n01F6000000000000F6CB00000000\r\n"));
    }

    // An RS-485 half-duplex attempt probes the adapter for an echo first;
    // any other link expects none.
    void echoProbeByLink_data()
    {
        QTest::addColumn<int>("halfDuplex");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QChar>("position16");
        // Position 16 is index 15 of the setup string; it reads '2' only when a half-duplex link
        // echoed.
        QTest::newRow("half duplex, echoing") << 1 << true << QChar('2');
        QTest::newRow("half duplex, quiet") << 1 << false << QChar('1');
        QTest::newRow("rs232 after an echoing attempt") << 0 << false << QChar('1');
    }
    void echoProbeByLink()
    {
        QFETCH(int, halfDuplex);
        QFETCH(bool, echo);
        AttemptRig rig;
        rig.useMeter(MeterProtocol::CustomAscii, 1, 68);
        rig.port.SetEcho(echo);
        // A ReceiveOn of 1 left by an earlier attempt must not make an RS-232 attempt expect an
        // echo.
        rig.engine.ReceiveOn = 1;  // left by an earlier attempt
        rig.setup.Write(SetupField::Protocol, 0);
        rig.setup.HalfDuplex = qint16(halfDuplex);
        const EstablishReport r = rig.attempt.Run();
        QVERIFY2(r.Success, qPrintable(r.StatusText));
        QTEST(rig.setup.SetupString.at(15), "position16");
        // The echo probe "EEEE" is the first write only on a half-duplex link.
        QCOMPARE(rig.port.Writes().first().bytes == "EEEE", halfDuplex == 1);
    }

    // The device-choice-1 probe: the recorded block first, else a scan.
    void deviceChoiceOneProbe_data()
    {
        QTest::addColumn<QString>("probeCodes");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("status");
        // With recorded codes the attempt goes straight to block 4 and needs two requests; with
        // none it scans blocks 1 to 4 first.
        QTest::newRow("recorded block 4 first")
            << "0E0A1B1C" << true << QStringList{"FF0340980002", "FF0340A80001"} << true << QString();
        QTest::newRow("empty: scan 1 to 4")
            << "" << true << QStringList{"FF0310980002", "FF0320980002", "FF0330980002", "FF0340980002", "FF0340A80001"}
            << true << QString();
        // The meter without the blocks answers exception 2: the status line
        // says so instead of leaving the waiting text.
        QTest::newRow("no block answers 1C")
            << "" << false << QStringList{"FF0310980002"} << false << " The Meter answered with Modbus exception 2.";
    }
    void deviceChoiceOneProbe()
    {
        QFETCH(QString, probeCodes);
        QFETCH(bool, blocks);
        AttemptRig rig;
        MeterConfig m;
        m.deviceChoiceOneBlocks = blocks;
        rig.meter.Configure(m);
        rig.setup.Write(SetupField::DeviceChoice, 1);
        // Rate index 2, parity 2 and stop-bit option 2 give the frame "9600,e,8,1.5" checked
        // below.
        rig.setup.Write(SetupField::RateIndex, 2);  // 9600
        rig.engine.ProbeCodes = probeCodes;
        rig.setup.Write(SetupField::Protocol, 1);
        rig.setup.Write(SetupField::Parity, 2);
        rig.setup.Write(SetupField::StopBitsOption, 2);
        const EstablishReport r = rig.attempt.Run();
        QStringList sent;
        for (const auto& w : rig.port.Writes())
            sent << QString::fromLatin1(w.bytes.left(w.bytes.size() - 2).toHex().toUpper());
        QTEST(sent, "requests");
        QTEST(r.Success, "success");
        QCOMPARE(rig.port.Writes().first().settings.Text(), QString("9600,e,8,1.5"));
        if (r.Success) {
            // The setup string ends with the probe codes, which are also stored back in the
            // engine, even when the scan started from none.
            QCOMPARE(rig.setup.SetupString, QString("42031201001000110120E0A1B1C"));
            QCOMPARE(rig.engine.ProbeCodes, QString("0E0A1B1C"));
            QCOMPARE(r.StatusText, QString(" Communication Established on Com  3, Baud = 9600, MODBUS RTU Address =  "
                                           "1, Parity = Even"));
        } else {
            QFETCH(QString, status);
            // A failed probe replaces the waiting text with the exception it got.
            QCOMPARE(r.StatusText, status);
            QCOMPARE(r.StatusColor, rig.tables.ColorFail);
        }
    }

    // The unknown type succeeds and asks for the instrument selection.
    void unknownType()
    {
        AttemptRig rig;
        // Type 4, revision 10: the attempt succeeds with no type text and asks for the instrument
        // selection.
        rig.useMeter(MeterProtocol::ModbusRtu, 4, 10);
        rig.setup.Write(SetupField::Protocol, 1);
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Success);
        QVERIFY(r.ShowInstrumentSelection);
        QCOMPARE(r.MeterTypeText, QString());
        QCOMPARE(rig.setup.SetupString.left(1), QString("4"));
    }

    // A save that fails is a failed attempt: red, the waiting text, why.
    void saveFails()
    {
        // A plain EngineRig, because the attempt below is given a folder that does not exist.
        test::EngineRig rig;
        rig.meter.Configure(MeterConfig{});
        rig.setup.Write(SetupField::Protocol, 1);
        EstablishAttempt attempt(rig.eng, QStringLiteral("/nonexistent/gaugeset-test-folder"));
        const EstablishReport r = attempt.Run();
        QVERIFY(!r.Success);
        // The status keeps the waiting text, shown in the failure colour; SaveError says why.
        QCOMPARE(r.StatusText, QString(" Wait while attempting to establish communications"));
        QCOMPARE(r.StatusColor, rig.tables.ColorFail);
        QVERIFY(!r.SaveError.isEmpty());
        QCOMPARE(rig.setup.CommEstablished, qint16(0));
    }

    // The meter was identified and only the save was refused (a folder where
    // Settings.SSS belongs): the diagnosis names the save and the file, not
    // the meter.
    void refusedSaveIsDiagnosedAsTheSave()
    {
        test::EngineRig rig;
        rig.meter.Configure(MeterConfig{});
        rig.setup.Write(SetupField::Protocol, 1);
        TrafficRecorder recorder;
        rig.eng.SetRecorder(&recorder);
        QTemporaryDir folder;
        const QString path = folder.filePath("Settings.SSS");
        // A directory where the file belongs makes the save fail after the meter has answered.
        QVERIFY(QDir().mkdir(path));
        EstablishAttempt attempt(rig.eng, folder.path());
        const EstablishReport r = attempt.Run();
        QVERIFY(!r.Success);
        QVERIFY(!r.SaveError.isEmpty());
        // The diagnosis names the full path of the file that could not be written.
        QVERIFY2(r.Diagnosis.startsWith("The meter was identified, but the settings were not saved to " + path),
                 qPrintable(r.Diagnosis));
        QVERIFY2(r.Diagnosis.endsWith("press Establish again."), qPrintable(r.Diagnosis));
    }

    // A second press while an attempt runs is ignored; SkipMeterWrite stays
    // as the last press set it.
    void reentryAndSkipWrite()
    {
        AttemptRig rig;
        rig.useMeter(MeterProtocol::CustomAscii, 1, 68);
        rig.setup.Write(SetupField::Protocol, 0);
        EstablishReport inner;
        int calls = 0;
        // The handler fires on the outer Run's first status line and calls Run again; calls++
        // keeps it to that first emission.
        connect(&rig.attempt, &EstablishAttempt::statusLineChanged, [&] {
            if (calls++ == 0) inner = rig.attempt.Run();
        });
        rig.attempt.SetSkipMeterWrite(true);
        const EstablishReport r = rig.attempt.Run();
        QVERIFY(r.Success);
        // The inner press returned a report that never ran, and the outer one finished normally.
        QVERIFY(!inner.Ran);
        QVERIFY(!rig.attempt.Running());
        // With SkipMeterWrite set, nothing is written to the meter.
        QCOMPARE(rig.meter.Observed().writtenWord, QString());
        // A following ordinary press writes the address word back.
        rig.attempt.SetSkipMeterWrite(false);
        QVERIFY(rig.attempt.Run().Success);
        // The next ordinary press writes the address word with W112.
        QCOMPARE(rig.meter.Observed().writeCommand, QString("W112"));
    }
};

// Runs without a GUI application; the .moc include is needed because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestEstablishAttempt)
#include "test_establish_attempt.moc"
