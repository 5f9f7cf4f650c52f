// Meter identification over a simulated meter on virtual time: every result
// code, both CRC paths, both editions, every device type.
#include "engine_rig.h"
#include "protocol/establish_attempt.h"
#include "protocol/frame_codec.h"

#include <QtTest>

using namespace gs;
using gs::sim::LineFault;
using gs::sim::MeterConfig;
using gs::sim::MeterProtocol;

namespace {

// One row of the identify table: the first block sets up the simulated meter, the port and the
// operator's settings before the attempt, the second holds what the attempt must yield. The
// protocol code follows the helpers below (0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII), and the
// parity code follows the settings tests (1 opens the port odd, 2 stands for even).
struct Case {
    // The link and the operator's choices.
    int protocol = 1;
    // Parity code passed with the protocol to useProtocol; asciiSequence shows 1 opening the port
    // as "9600,o,7,1".
    int parity = 0;
    MeterConfig meter;
    // Non-zero makes identify() apply the address text below before the attempt; with 0 the
    // address text is ignored.
    int multiBus = 0;
    QString address;  // ModbusAddressHex or the Custom ASCII address number, with multiBus
    int halfDuplex = 0;
    int brand = 0;
    int transmitterSelected = 0;
    int skipWrite = 0;
    bool echo = false;
    int receiveOn = 0;
    bool portMissing = false;
    int startType = -1;  // DeviceType and MeterRevision before the attempt (from the file)
    QString startRevision;

    // Expected; a null text or -1 is not checked.
    int result = 0;
    // Checked against the setup's DeviceType; 4 is also the one value for which identify() expects
    // the instrument-selection flag to be set.
    int deviceType = -1;
    QString revision;
    QString meterName;
    QString typeText;
    // Expected StandardCrc flag on the engine: 1 where the row expects the standard CRC path, 0
    // where the variant path is kept.
    int standardCrc = -1;
    int meterAddress = -1;
    QString asciiDisplay;
    QString writeBack;  // "W112xxxx" / "W11Exxxx"; empty: nothing written back
    bool checkWriteBack = false;
    // The one message the row expects to be shown; a null message means the rig must have shown no
    // message at all.
    QString message;
    QString setupString;
    int broadcasts = -1;  // broadcasts the meter received (the restart is one)
};

// Base meter config for every helper: only protocol, type code and revision are set, so each other
// field keeps MeterConfig's default.
MeterConfig rtuMeter(int type, int revision)
{
    MeterConfig m;
    m.protocol = MeterProtocol::ModbusRtu;
    m.typeCode = type;
    m.revision = revision;
    return m;
}

// Starts from the RTU config so type and revision are set in one place, then switches protocol and
// sets the meter's own parity, which can differ from the link parity a row chooses.
MeterConfig asciiMeter(int type, int revision, int parity = 0)
{
    MeterConfig m = rtuMeter(type, revision);
    m.protocol = MeterProtocol::ModbusAscii;
    m.parity = parity;
    return m;
}

// The address given here is the meter's Custom ASCII address; rows that talk to one meter by
// address must also set multiBus and the address text.
MeterConfig customMeter(int type, int revision, int address = 1)
{
    MeterConfig m = rtuMeter(type, revision);
    m.protocol = MeterProtocol::CustomAscii;
    m.asciiAddress = address;
    return m;
}

// Link protocol 1 matches the RTU meter, so the row starts with link and meter agreeing; rows then
// change one side to test a mismatch.
Case rtu(int type, int revision)
{
    Case c;
    c.protocol = 1;
    c.meter = rtuMeter(type, revision);
    return c;
}

// Link protocol 0 is the Custom ASCII path, matched here to a Custom ASCII meter.
Case custom(int type, int revision, int address = 1)
{
    Case c;
    c.protocol = 0;
    c.meter = customMeter(type, revision, address);
    return c;
}

}  // namespace

// Lets QTest::addColumn<Case> and QFETCH carry a whole Case through QVariant; it must sit at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Case)

class TestIdentify : public QObject {
    Q_OBJECT
private slots:
    // Builds one row per scenario, grouped by protocol; each row only fills the expectations it
    // cares about, leaving the rest at the not-checked defaults.
    void identify_data()
    {
        QTest::addColumn<Case>("c");
        // Full text of the one message a row expects on a type the program does not serve (type
        // 8), compared in identify() against what the rig showed.
        const QString incompatible =
            "Incompatible Program|Program is incompatible with the VXM meter.  Download VXM Gaugeset from Velmora, "
            "Inc website";

        // --- Modbus RTU: device types and names --------------------------------
        {
            // Result 0 is a full success; the whole setup string is compared, so a change in how
            // the attempt writes any field shows up here.
            Case c = rtu(1, 68);
            c.result = 0, c.deviceType = 1, c.revision = "68", c.meterName = " DPM", c.typeText = " DPM Revision 68",
            c.standardCrc = 1, c.meterAddress = 1;
            c.setupString = "150110010010068000000000000";
            QTest::newRow("rtu panel meter") << c;
        }
        {
            // The transmitter type (5) keeps StandardCrc at 0, while the panel meter row above
            // sets it to 1.
            Case c = rtu(5, 30);
            c.deviceType = 5, c.meterName = " DPM Transmitter", c.typeText = " DPM Transmitter Revision 30",
            c.standardCrc = 0;
            QTest::newRow("rtu panel transmitter") << c;
        }
        {
            Case c = rtu(2, 54);
            c.deviceType = 2, c.meterName = " Weight Meter  Revision 54", c.typeText = " Weight Meter Revision 54",
            c.standardCrc = 1;
            QTest::newRow("rtu weight meter 54 standard crc") << c;
        }
        {
            Case c = rtu(6, 5);
            c.deviceType = 6, c.meterName = " Weight Meter Transmitter  Revision 5",
            c.typeText = " Weight Meter Revision 5", c.standardCrc = 0;
            QTest::newRow("rtu weight transmitter") << c;
        }
        {
            // Counter revision 80 keeps the variant CRC and revision 81 switches to standard, so
            // the threshold lies between the two.
            Case c = rtu(3, 80);
            c.deviceType = 3, c.meterName = " Counter  Revision 80", c.standardCrc = 0;
            QTest::newRow("rtu counter 80 keeps variant") << c;
        }
        {
            Case c = rtu(3, 81);
            c.deviceType = 3, c.standardCrc = 1;
            QTest::newRow("rtu counter 81 standard") << c;
        }
        {
            Case c = rtu(7, 70);
            c.deviceType = 7, c.meterName = " Counter Transmitter  Revision 70",
            c.typeText = " Counter Transmitter Revision 70";
            QTest::newRow("rtu counter transmitter") << c;
        }
        {
            // Type 4 still succeeds with result 0 but gives an empty type text, and identify()
            // expects ShowInstrumentSelection to be set for it alone.
            Case c = rtu(4, 12);
            c.result = 0, c.deviceType = 4, c.meterName = " Meter Type Unknown", c.typeText = "";
            QTest::newRow("rtu unknown type") << c;
        }
        {
            // Type 8 answers normally but ends with result 3 and the incompatible message shown.
            Case c = rtu(8, 20);
            c.result = 3, c.deviceType = 8, c.meterName = " VXM", c.message = incompatible;
            QTest::newRow("rtu incompatible line") << c;
        }
        {
            // Types 0 and 9 fall outside the served range and both end with result 1, with the
            // reported type still stored.
            Case c = rtu(0, 20);
            c.result = 1, c.deviceType = 0;
            QTest::newRow("rtu type 0") << c;
        }
        {
            Case c = rtu(9, 20);
            c.result = 1, c.deviceType = 9;
            QTest::newRow("rtu type 9") << c;
        }

        // --- Modbus RTU: addresses, CRC paths, faults ------------------------
        {
            // A meter whose address reads as 0 is stored as address 1, and the setup string
            // matches the default row exactly.
            Case c = rtu(1, 68);
            c.meter.modbusAddress = 0;
            c.meterAddress = 1, c.setupString = "150110010010068000000000000";
            QTest::newRow("rtu unset address gets 1") << c;
        }
        {
            Case c = rtu(1, 68);
            // The meter answers the address read with 7; the setup string differs from the
            // unset-address row only where 7 replaces 1.
            c.meter.modbusAddress = 7;
            c.meterAddress = 7, c.setupString = "150110010070068000000000000";
            QTest::newRow("rtu wildcard learns 7") << c;
        }
        {
            // Address 22 makes the two CRCs differ: the first read is refused,
            // the repeat with the variant CRC is answered; afterwards the
            // revision threshold decides.
            Case c = rtu(1, 40);
            // The address text "16" is hex for 22, so the link really addresses the meter at 22;
            // variantCrcOnly makes the meter refuse a standard-CRC request.
            c.meter.modbusAddress = 22, c.meter.variantCrcOnly = true;
            c.multiBus = 1, c.address = "16";
            c.result = 0, c.deviceType = 1, c.standardCrc = 0, c.meterAddress = 22;
            QTest::newRow("rtu old firmware variant crc") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.modbusAddress = 22;
            // Same address, but the meter takes both CRCs, so the first read is answered and
            // StandardCrc ends at 1.
            c.multiBus = 1, c.address = "16";
            c.result = 0, c.standardCrc = 1, c.meterAddress = 22;
            QTest::newRow("rtu standard crc first try") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.modbusAddress = 5;
            // Address text "06" is 6 while the meter sits at 5, so nothing answers and the result
            // is the no-reply code 10.
            c.multiBus = 1, c.address = "06";
            c.result = 10;
            QTest::newRow("rtu wrong address no reply") << c;
        }
        {
            Case c = rtu(1, 68);
            // A Modbus exception code 2 from the meter surfaces as result 2; in the ASCII section
            // below, exception 3 gives result 3.
            c.meter.exceptionCode = 2;
            c.result = 2;
            QTest::newRow("rtu exception 02") << c;
        }
        {
            Case c = rtu(1, 68);
            // The line faults each map to one result: silence 10, garbage or a cut-short RTU frame
            // 15, a line that never goes quiet 13.
            c.meter.fault = LineFault::Silent;
            c.result = 10;
            QTest::newRow("rtu silent") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.fault = LineFault::Garbage;
            c.result = 15;
            QTest::newRow("rtu garbage") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.fault = LineFault::Truncated;
            c.result = 15;
            QTest::newRow("rtu cut short") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.fault = LineFault::Continuous;
            c.result = 13;
            QTest::newRow("rtu line never quiet") << c;
        }
        // --- Replies that pass their check but do not answer the request ------
        // Nothing is decoded from them and nothing is written after them:
        // above all no broadcast "set address 1" from an address read that
        // carried no data.
        {
            Case c = rtu(1, 68);
            // Only register 95, the address register, answers with a byte count of 0; broadcasts 1
            // means the restart was the only broadcast, with no address write after it.
            c.meter.modbusAddress = 0, c.meter.emptyReadRegister = 95;
            c.result = 16, c.broadcasts = 1;
            QTest::newRow("rtu address read with byte count 0") << c;
        }
        {
            Case c = rtu(1, 68);
            c.meter.fault = LineFault::EmptyRead;
            // Every read comes back empty, so the revision stays at "0" and the attempt stops with
            // result 16.
            c.result = 16, c.broadcasts = 1, c.revision = "0";
            QTest::newRow("rtu every read with byte count 0") << c;
        }
        {
            Case c;
            c.protocol = 2;
            c.meter = asciiMeter(1, 68);
            c.meter.modbusAddress = 0, c.meter.emptyReadRegister = 95;
            c.result = 16, c.broadcasts = 1;
            QTest::newRow("ascii address read with byte count 0") << c;
        }
        {
            Case c;
            c.protocol = 2;
            c.meter = asciiMeter(1, 68);
            c.meter.fault = LineFault::EmptyRead;
            c.result = 16, c.broadcasts = 1;
            QTest::newRow("ascii every read with byte count 0") << c;
        }
        // An older counter's Modbus ASCII replies without line feed are taken
        // as they came, and decoded from what arrived in each exchange.
        {
            // The meter's address is 9 and the starting type and revision mimic a setup file that
            // already names this older counter.
            Case c;
            c.protocol = 2;
            c.meter = asciiMeter(3, 60);
            c.meter.modbusAddress = 9, c.meter.fault = LineFault::NoLineFeed;
            c.startType = 3, c.startRevision = "60";
            c.result = 0, c.deviceType = 3, c.revision = "60", c.meterAddress = 9;
            QTest::newRow("ascii older counter without line feed") << c;
        }
        {
            Case c;
            c.protocol = 2;
            c.meter = asciiMeter(3, 60);
            // The same older counter with an empty address read still stops at 16 with only the
            // restart broadcast.
            c.meter.fault = LineFault::NoLineFeed, c.meter.emptyReadRegister = 95;
            c.startType = 3, c.startRevision = "60";
            c.result = 16, c.broadcasts = 1;
            QTest::newRow("ascii older counter without line feed, empty address read") << c;
        }
        {
            Case c = rtu(1, 68);
            // The meter runs at 19200 while the link opens at 9600 (see rtuSequence), so no reply
            // arrives: result 10.
            c.meter.baud = 19200;
            c.result = 10;
            QTest::newRow("rtu meter at another rate") << c;
        }
        {
            Case c = rtu(1, 68);
            // Only port 1 is reported as present, and the row expects the port fault result 4 with
            // the port left closed.
            c.portMissing = true;
            c.result = 4;
            QTest::newRow("port missing") << c;
        }

        // --- Modbus ASCII ------------------------------------------------------
        {
            Case c;
            // Link and meter both even (2); the setup string is checked in full, so the ASCII
            // protocol, parity, stop-bit and address settings all reach it.
            c.protocol = 2, c.parity = 2, c.meter = asciiMeter(3, 68, 2);
            c.meter.stopBitCode = 1, c.meter.modbusAddress = 9;
            c.result = 0, c.deviceType = 3, c.revision = "68", c.meterName = " Counter  Revision 68",
            c.meterAddress = 9;
            c.setupString = "350122110090068000000000000";
            QTest::newRow("ascii counter") << c;
        }
        {
            Case c;
            c.protocol = 2, c.parity = 0, c.meter = asciiMeter(1, 68, 0);
            // The meter reports RTU in its own settings register while the link speaks ASCII,
            // giving result 5.
            c.meter.reportedProtocol = 1;
            c.result = 5;
            QTest::newRow("ascii meter says rtu") << c;
        }
        {
            Case c;
            // Even link against an odd meter gives result 6, the parity mismatch.
            c.protocol = 2, c.parity = 2, c.meter = asciiMeter(1, 68, 1);
            c.result = 6;
            QTest::newRow("ascii odd meter on even link") << c;
        }
        {
            Case c;
            c.protocol = 2, c.meter = asciiMeter(1, 68);
            // A cut-short ASCII reply gives 17, unlike the 15 the same fault gives on RTU and the
            // 12 it gives on Custom ASCII.
            c.meter.fault = LineFault::Truncated;
            c.result = 17;
            QTest::newRow("ascii cut short") << c;
        }
        {
            Case c;
            c.protocol = 2, c.meter = asciiMeter(1, 68);
            c.meter.exceptionCode = 3;
            c.result = 3;
            QTest::newRow("ascii exception 03") << c;
        }

        // --- Custom ASCII --------------------------------------------------------
        {
            Case c = custom(1, 68, 31);
            // The meter's address word comes from these two bytes; the write-back is compared as
            // command plus word exactly as the meter received it.
            c.meter.addressWordHigh = 0x40, c.meter.addressWordLow = 0x01;
            c.result = 0, c.deviceType = 1, c.revision = "68", c.asciiDisplay = "F.", c.typeText = " DPM Revision 68";
            c.writeBack = "W1127F01", c.checkWriteBack = true;
            c.setupString = "150100010010068000000000000";
            QTest::newRow("custom address word 5F01") << c;
        }
        {
            Case c = custom(3, 68);
            c.result = 0, c.deviceType = 3, c.meterName = " Counter  Revision 68";
            c.writeBack = "W11E6101", c.checkWriteBack = true;
            QTest::newRow("custom counter 4403") << c;
        }
        {
            Case c = custom(3, 65);
            // With the transmitter choice set, a counter of revision 65 becomes type 7, while
            // revision 66 below stays 3, so the cut lies between them.
            c.transmitterSelected = 1;
            c.deviceType = 7, c.meterName = " Counter Transmitter  Revision 65";
            c.writeBack = "W11E6101", c.checkWriteBack = true;
            QTest::newRow("custom counter 65 transmitter chosen") << c;
        }
        {
            Case c = custom(3, 66);
            c.transmitterSelected = 1;
            c.deviceType = 3;
            QTest::newRow("custom counter 66 stays counter") << c;
        }
        {
            Case c = custom(1, 68);
            // SkipMeterWrite suppresses the write-back, so the meter must observe an empty command
            // and word.
            c.skipWrite = 1;
            c.result = 0, c.writeBack = "", c.checkWriteBack = true;
            QTest::newRow("custom skip write") << c;
        }
        {
            Case c = custom(1, 68, 5);
            // With multiBus set, the address text "5" goes through the ASCII address codec and is
            // shown as "5".
            c.multiBus = 1, c.address = "5";
            c.result = 0, c.asciiDisplay = "5";
            QTest::newRow("custom addressed meter") << c;
        }
        {
            Case c = custom(1, 68, 5);
            c.multiBus = 1, c.address = "6";
            c.result = 10;
            QTest::newRow("custom other address no reply") << c;
        }
        {
            Case c = custom(1, 68);
            // customReplies overrides the meter's answer to one command: an empty address word
            // gives 21, three characters 22, an empty revision-and-type reply 23, six characters
            // 24.
            c.meter.customReplies.insert("J232", "\r");
            c.result = 21;
            QTest::newRow("custom empty address word") << c;
        }
        {
            Case c = custom(1, 68);
            c.meter.customReplies.insert("J232", "5F0\r");
            c.result = 22;
            QTest::newRow("custom address word 3 characters") << c;
        }
        {
            Case c = custom(1, 68);
            c.meter.customReplies.insert("X16D", "\r");
            c.result = 23;
            QTest::newRow("custom empty revision and type") << c;
        }
        {
            Case c = custom(1, 68);
            c.meter.customReplies.insert("X16D", "440312\r");
            c.result = 24;
            QTest::newRow("custom revision and type 6 characters") << c;
        }
        {
            // Nothing is written back from a word that is not hex digits.
            Case c = custom(1, 68);
            // A non-hex word also ends at 22, and checkWriteBack with an empty expected text
            // proves nothing was written.
            c.meter.customReplies.insert("J232", "5G\x1b\x07\r");
            c.result = 22, c.checkWriteBack = true, c.writeBack = "";
            QTest::newRow("custom address word not hex") << c;
        }
        {
            Case c = custom(1, 68);
            c.meter.customReplies.insert("X16D", "4 03\r");
            c.result = 24, c.checkWriteBack = true, c.writeBack = "";
            QTest::newRow("custom revision and type not hex") << c;
        }
        {
            Case c = custom(1, 68);
            c.meter.fault = LineFault::Truncated;
            c.result = 12;
            QTest::newRow("custom cut short") << c;
        }
        {
            Case c = custom(1, 68);
            // Half duplex with an echoing adapter and ReceiveOn 1 still succeeds; the write-back
            // differs from the row with address word 5F01 because the default meter supplies its
            // own word.
            c.halfDuplex = 1, c.echo = true, c.receiveOn = 1;
            c.result = 0, c.deviceType = 1, c.writeBack = "W1126101", c.checkWriteBack = true;
            QTest::newRow("custom echoing adapter") << c;
        }
        {
            Case c = custom(1, 68);
            // ReceiveOn 1 without an echo from the port ends with result 11.
            c.receiveOn = 1;
            c.result = 11;
            QTest::newRow("custom echo expected, none") << c;
        }
        {
            Case c = rtu(1, 68);
            c.echo = true, c.receiveOn = 1;
            c.result = 0, c.meterAddress = 1;
            QTest::newRow("rtu echoing adapter") << c;
        }

        // --- the private-label edition ----------------------------------------
        {
            Case c = custom(1, 68);
            // Brand 8 changes the names and appends the sensor state to the type text; teds
            // decides "Connected" against "No TEDS Connected".
            c.brand = 8, c.meter.teds = true;
            c.meterName = " KPM-3", c.typeText = " KPM-3 Revision 68   TEDS Connected";
            QTest::newRow("private label panel meter with sensor") << c;
        }
        {
            Case c = custom(5, 40);
            c.brand = 8;
            c.meterName = "ZST", c.typeText = "ZST Revision 40   No TEDS Connected";
            QTest::newRow("private label transmitter no sensor") << c;
        }
        {
            // The weight meter's type text under brand 8 is the same as in the standard edition.
            Case c = rtu(2, 3);
            c.brand = 8;
            c.typeText = " Weight Meter Revision 3";
            QTest::newRow("private label weight meter") << c;
        }
    }

    // Runs one row: configures meter, port and setup, runs IdentifyMeter, applies the result with
    // WriteIdentification, then checks each non-null expectation.
    void identify()
    {
        QFETCH(Case, c);
        test::EngineRig rig;
        rig.meter.Configure(c.meter);
        rig.port.SetEcho(c.echo);
        // Leaving only port 1 present is how the row produces the port-missing result 4.
        if (c.portMissing) rig.port.SetPresentPorts({1});
        rig.useProtocol(c.protocol, c.parity);
        rig.setup.MultiMeterBus = qint16(c.multiBus);
        if (c.multiBus) {
            // A Custom ASCII address goes through the codec via ReplyText, as a meter reply would,
            // while a Modbus address is stored as hex text directly.
            if (c.protocol == 0) {
                rig.engine.ReplyText = c.address.toLatin1();
                codec::SetAsciiAddress(rig.engine, rig.setup);
            } else {
                rig.setup.ModbusAddressHex = c.address;
            }
        }
        rig.setup.HalfDuplex = qint16(c.halfDuplex);
        rig.setup.BrandCode = qint16(c.brand);
        rig.setup.TransmitterSelected = qint16(c.transmitterSelected);
        rig.engine.SkipMeterWrite = qint16(c.skipWrite);
        rig.engine.ReceiveOn = qint16(c.receiveOn);
        // Only rows with a start type or revision preload them; the others keep the rig's
        // defaults.
        if (c.startType >= 0) rig.setup.DeviceType = qint16(c.startType);
        if (!c.startRevision.isNull()) rig.setup.MeterRevision = c.startRevision;

        // The snapshot proves IdentifyMeter itself leaves SetupString alone; only
        // WriteIdentification afterwards may change it.
        const QString before = rig.setup.SetupString;
        const Identification found = rig.eng.IdentifyMeter();
        // The engine writes no setup-string field; the attempt writes what
        // it found.
        QCOMPARE(rig.setup.SetupString, before);
        // The returned result and the engine's CommResult must agree before anything is written
        // back.
        QCOMPARE(found.result, rig.engine.CommResult);
        WriteIdentification(rig.setup, found);

        QCOMPARE(rig.engine.CommResult, qint16(c.result));
        // PortFault and a non-empty failure reason both belong to result 4 only; every other
        // result must leave them clear.
        QCOMPARE(rig.engine.PortFault, qint16(c.result == 4 ? 1 : 0));
        QCOMPARE(rig.eng.PortFailureReason().isEmpty(), c.result != 4);
        if (c.deviceType >= 0) QCOMPARE(rig.setup.DeviceType, qint16(c.deviceType));
        if (!c.revision.isNull()) QCOMPARE(rig.setup.MeterRevision, c.revision);
        if (!c.meterName.isNull()) QCOMPARE(rig.engine.MeterName, c.meterName);
        if (!c.typeText.isNull()) QCOMPARE(rig.engine.MeterTypeText, c.typeText);
        if (c.standardCrc >= 0) QCOMPARE(rig.engine.StandardCrc, qint16(c.standardCrc));
        if (c.meterAddress >= 0) QCOMPARE(rig.setup.MeterAddress, qint16(c.meterAddress));
        if (!c.asciiDisplay.isNull()) QCOMPARE(rig.engine.AsciiAddressDisplay, c.asciiDisplay);
        if (c.checkWriteBack)
            QCOMPARE(rig.meter.Observed().writeCommand + rig.meter.Observed().writtenWord, c.writeBack);
        // Compared on every row, so any unexpected message fails even rows that expect none.
        QCOMPARE(rig.messages.shown, c.message.isNull() ? QStringList() : QStringList{c.message});
        if (!c.setupString.isNull()) QCOMPARE(rig.setup.SetupString, c.setupString);
        if (c.broadcasts >= 0) QCOMPARE(rig.meter.Observed().broadcasts, c.broadcasts);
        // Checked on every row: rows that leave deviceType at -1 expect the flag to be false.
        QCOMPARE(rig.engine.ShowInstrumentSelection, c.deviceType == 4);
        // The identification leaves the port open, except on a port fault.
        QCOMPARE(rig.port.PortOpen(), c.result != 4);
    }

    // The requests of a one-meter RTU identification, in order, with the
    // learned address used once register 95 has been read.
    void rtuSequence()
    {
        // The meter sits at 7, so the test can show the address is learned and stored as "07".
        test::EngineRig rig;
        MeterConfig m = rtuMeter(1, 68);
        m.modbusAddress = 7;
        rig.meter.Configure(m);
        rig.useProtocol(1);
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QStringList sent;
        for (const auto& w : rig.port.Writes())
            sent << QString::fromLatin1(w.bytes.left(w.bytes.size() - 2).toHex().toUpper());
        // The first request goes to address 00, the broadcast the meter counts; the next two go to
        // FF, with the register-95 address read last.
        QCOMPARE(sent, (QStringList{"00080001FF00", "FF0300650002", "FF03005F0001"}));
        QCOMPARE(rig.port.OpenedSettings().Text(), QString("9600,n,8,2"));
        QCOMPARE(rig.engine.CharTimeMs, qint16(1));
        QCOMPARE(rig.setup.ModbusAddressHex, QString("07"));
        // Paced by the fixed waits: 1 s after the broadcast, the type read and
        // the address read, and 300 ms before each of the three writes.
        QVERIFY2(rig.clock.NowMs() >= 3900 && rig.clock.NowMs() < 6000, qPrintable(QString::number(rig.clock.NowMs())));
    }

    // Modbus ASCII: the settings register first, then the type read at the
    // meter's own address.
    void asciiSequence()
    {
        test::EngineRig rig;
        // A weight meter of revision 9 with odd parity at address 12, on a link opened odd to
        // match.
        MeterConfig m = asciiMeter(2, 9, 1);
        m.modbusAddress = 12;
        rig.meter.Configure(m);
        rig.useProtocol(2, 1);
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QStringList sent;
        for (const auto& w : rig.port.Writes()) {
            QVERIFY(w.bytes.endsWith("\r\n"));
            // Cuts the two LRC characters and CR LF after checking the line ends in CR LF.
            sent << QString::fromLatin1(w.bytes.left(w.bytes.size() - 4));  // without LRC, CR, LF
        }
        // The last request goes to 0C, which is 12 in hex, the meter's own address read from
        // register 95 just before.
        QCOMPARE(sent, (QStringList{":00080001FF00", ":FF03004C0001", ":FF03005F0001", ":0C0300650002"}));
        QCOMPARE(rig.port.OpenedSettings().Text(), QString("9600,o,7,1"));
        QCOMPARE(rig.setup.DeviceType, qint16(2));
        QCOMPARE(rig.setup.MeterRevision, QString("9"));
    }

    // Custom ASCII: the wake-up strings (the second on half duplex only) go
    // out as whole lines; the port runs 8 bits, no parity, whatever the
    // parity choice.
    void customSequence_data()
    {
        QTest::addColumn<int>("halfDuplex");
        QTest::addColumn<QStringList>("sent");
        // Each expected write is compared whole, including line endings; half duplex adds the
        // second wake-up line before the address query.
        QTest::newRow("full duplex") << 0 << QStringList{"||||||\r", "*0J232\r", "*1X16D\r", "*1W1126101\rZ"};
        QTest::newRow("half duplex") << 1
                                     << QStringList{"||||||\r", "**********\r", "*0J232\r", "*1X16D\r",
                                                    "*1W1126101\rZ"};
    }
    void customSequence()
    {
        QFETCH(int, halfDuplex);
        QFETCH(QStringList, sent);
        test::EngineRig rig;
        rig.meter.Configure(customMeter(1, 68));
        // Parity 1 is asked for, yet the port opens "9600,n,8,1", showing Custom ASCII ignores the
        // parity choice.
        rig.useProtocol(0, 1);
        rig.setup.HalfDuplex = qint16(halfDuplex);
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QStringList got;
        for (const auto& w : rig.port.Writes()) got << QString::fromLatin1(w.bytes);
        QCOMPARE(got, sent);
        QCOMPARE(rig.port.OpenedSettings().Text(), QString("9600,n,8,1"));
    }

    // The sensor query of the private-label edition goes out as it stands,
    // also after a Modbus identification.
    void privateLabelSensorQueryOnModbus()
    {
        test::EngineRig rig;
        rig.meter.Configure(rtuMeter(1, 68));
        rig.useProtocol(1);
        rig.setup.BrandCode = 8;
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        // The last write is the sensor query byte for byte, after the Modbus exchange.
        QCOMPARE(rig.port.Writes().last().bytes, QByteArray("*1R17F"));
        QCOMPARE(rig.engine.MeterTypeText, QString(" KPM-3 Revision 68   No TEDS Connected"));
    }

    // A port that fails mid-identification ends it with result 4.
    void portFailsDuringIdentification()
    {
        test::EngineRig rig;
        rig.meter.Configure(rtuMeter(1, 68));
        rig.useProtocol(1);
        // FailWriteAfter(2) makes the port fail during the identification instead of at open.
        rig.port.FailWriteAfter(2);
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(4));
        QCOMPARE(rig.engine.PortFault, qint16(1));
        QVERIFY(!rig.eng.PortFailureReason().isEmpty());
    }
};

// Supplies main() without a GUI application; the generated moc file included after it is needed
// because the Q_OBJECT class is declared in this source.
QTEST_GUILESS_MAIN(TestIdentify)
#include "test_identify.moc"
