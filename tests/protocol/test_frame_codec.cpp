/*
 * Tests the frame codec: building RTU, Modbus ASCII and Custom ASCII request frames from a request
 * held in EngineState, completing Custom ASCII commands, hex and ASCII-address encoding, the LRC,
 * and checking replies against the request. Each test builds its own SharedTables and EngineState,
 * so no state carries from one row to the next. BuildRequestFrame writes RequestFrame, and for
 * Modbus ASCII also rewrites RequestHex. CheckReply returns a result code, stores it in
 * CommResult, and may write ReplyText and ReplyHex. Each _data table feeds the slot of the same
 * name, which fetches its columns.
 */
#include "protocol/frame_codec.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace gs;

namespace {
// Decodes hex text. QByteArray::fromHex skips characters that are not hex digits, so the spaces in
// the expected frames below are only there for reading.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
// The bytes of the hex text followed by their standard CRC.
QByteArray withCrc(const char* h)
{
    QByteArray b = hex(h);
    const codec::Crc16Value crc = codec::Crc16(b, codec::CrcTable::Standard);
    // The CRC goes low byte first, then high byte, the same order as the expected RTU frames
    // below.
    b += char(crc.lo);
    b += char(crc.hi);
    return b;
}
}  // namespace

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void rtuRequest_data()
    {
        QTest::addColumn<QString>("requestHex");
        // 1 selects the standard CRC table and 0 the variant one; the value is copied into
        // EngineState::StandardCrc.
        QTest::addColumn<int>("standardCrc");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("read register 0") << "010300000001" << 1 << hex("01030000000184 0A");
        QTest::newRow("address 22 standard") << "160300650002" << 1 << hex("160300650002D733");
        QTest::newRow("address 22 variant") << "160300650002" << 0 << hex("1603006500029333");
        // With the wildcard address FF both tables give the same two CRC bytes, so the variant
        // setting does not change this frame.
        QTest::newRow("wildcard standard") << "FF0300650002" << 1 << hex("FF0300650002C1CA");
        QTest::newRow("wildcard variant") << "FF0300650002" << 0 << hex("FF0300650002C1CA");
    }
    void rtuRequest()
    {
        QFETCH(QString, requestHex);
        QFETCH(int, standardCrc);
        QFETCH(QByteArray, frame);
        SharedTables tables = SharedTables::Build();
        EngineState e;
        e.Protocol = 1;
        e.StandardCrc = qint16(standardCrc);
        e.RequestHex = requestHex;
        // BuildRequestFrame also leaves the shared tables holding the chosen variant, which the
        // check on entry 233 shows: that high-byte entry differs between the two tables.
        codec::BuildRequestFrame(e, tables);
        QCOMPARE(e.RequestFrame.toHex(' '), frame.toHex(' '));
        QCOMPARE(int(tables.CrcHiTable[233]), standardCrc ? 0xC1 : 0xC2);
    }

    void asciiRequest_data()
    {
        QTest::addColumn<QString>("requestHex");
        QTest::addColumn<QByteArray>("frame");
        // The ASCII frame is ':', the hex text, its LRC as two upper-case hex digits, then CR LF.
        // For 010300000001 the bytes sum to 5, so the LRC is 0x100 - 5 = 0xFB.
        QTest::newRow("read register 0") << "010300000001" << QByteArray(":010300000001FB\r\n");
        // 01 + FF = 0x100, whose low byte is 0, so the LRC is 00.
        QTest::newRow("sum multiple of 256") << "01FF" << QByteArray(":01FF00\r\n");
        QTest::newRow("wildcard read") << "FF0300650002" << QByteArray(":FF030065000297\r\n");
    }
    void asciiRequest()
    {
        QFETCH(QString, requestHex);
        QFETCH(QByteArray, frame);
        SharedTables tables = SharedTables::Build();
        EngineState e;
        e.Protocol = 2;
        e.RequestHex = requestHex;
        codec::BuildRequestFrame(e, tables);
        QCOMPARE(e.RequestFrame, frame);
        QCOMPARE(e.RequestHex, ":" + requestHex);  // prefixed in place
    }

    void customAsciiBuildsNothing()
    {
        SharedTables tables = SharedTables::Build();
        EngineState e;
        // Protocol 0 leaves RequestFrame and RequestHex exactly as they were; no Custom ASCII
        // frame is built here.
        e.Protocol = 0;
        e.RequestFrame = "*1X16D";
        e.RequestHex = "0103";
        codec::BuildRequestFrame(e, tables);
        QCOMPARE(e.RequestFrame, QByteArray("*1X16D"));
        QCOMPARE(e.RequestHex, QString("0103"));
    }

    void customAsciiCompletion_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QByteArray>("frame");
        // A revision of 46 or more appends Z after the CR. Revision 45 and an empty revision give
        // the CR alone, and 068 is read as 68.
        QTest::newRow("revision 45") << "45" << QByteArray("*1X16D\r");
        QTest::newRow("revision 46") << "46" << QByteArray("*1X16D\rZ");
        QTest::newRow("revision empty") << "" << QByteArray("*1X16D\r");
        QTest::newRow("revision 068") << "068" << QByteArray("*1X16D\rZ");
    }
    void customAsciiCompletion()
    {
        QFETCH(QString, revision);
        QFETCH(QByteArray, frame);
        QCOMPARE(codec::CompleteCustomAscii("*1X16D", revision), frame);
    }

    void hexByte_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("171") << 171 << "AB";
        QTest::newRow("255") << 255 << "FF";
    }
    void hexByte()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(codec::HexByte(value), text);
        // HexByte also takes a decimal number as text, so "65" becomes 41.
        QCOMPARE(codec::HexByte(QString::number(value)), text);
        QCOMPARE(codec::HexByte(u"65"), QString("41"));
    }

    void asciiAddress_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("commandChar");
        QTest::addColumn<QString>("display");
        // Numbers 0 to 15 use their hex digit for both the command character and the display.
        // Numbers 16 to 31 continue the command characters from G to V, while the display shows
        // the number less 16 followed by a dot, so 25 shows 9. and 31 shows F.
        QTest::newRow("0") << 0 << "0"
                           << "0";
        QTest::newRow("9") << 9 << "9"
                           << "9";
        QTest::newRow("10") << 10 << "A"
                            << "A";
        QTest::newRow("15") << 15 << "F"
                            << "F";
        QTest::newRow("16") << 16 << "G"
                            << "0.";
        QTest::newRow("25") << 25 << "P"
                            << "9.";
        QTest::newRow("26") << 26 << "Q"
                            << "A.";
        QTest::newRow("31") << 31 << "V"
                            << "F.";
    }
    void asciiAddress()
    {
        QFETCH(int, number);
        QFETCH(QString, commandChar);
        QFETCH(QString, display);
        const codec::AsciiAddress a = codec::EncodeAsciiAddress(number);
        QCOMPARE(a.commandChar, commandChar);
        QCOMPARE(a.display, display);

        EngineState e;
        SetupState s;
        // ReplyText is 00 followed by the number in two decimal digits, for example 0025.
        // SetAsciiAddress must read it back as the same number, command character and display.
        e.ReplyText = QByteArray("00") + QByteArray::number(number).rightJustified(2, '0');
        codec::SetAsciiAddress(e, s);
        QCOMPARE(int(e.AsciiAddressNumber), number);
        QCOMPARE(s.AsciiAddressChar, commandChar);
        QCOMPARE(e.AsciiAddressDisplay, display);
    }

    void setAsciiAddressKeepsLowFiveBits()
    {
        EngineState e;
        SetupState s;
        e.ReplyText = "99";  // 99 & 31 = 3
        codec::SetAsciiAddress(e, s);
        QCOMPARE(int(e.AsciiAddressNumber), 3);
        QCOMPARE(s.AsciiAddressChar, QString("3"));
    }

    void lrc()
    {
        // The LRC is the two's complement of the low byte of the byte sum; an empty text sums to 0
        // and gives 0.
        QCOMPARE(codec::Lrc(u"010300000001"), 0xFB);
        QCOMPARE(codec::Lrc(u"01FF"), 0);
        QCOMPARE(codec::Lrc(u""), 0);
    }

    void replyCheck_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("framing");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        // replyCheck starts ReplyText at before and ReplyHex at previous. A row that expects those
        // values shows that the check left the field untouched.
        QTest::addColumn<QByteArray>("replyText");
        QTest::addColumn<QString>("replyHex");

        // Modbus RTU
        QTest::newRow("rtu counter type 3 rev 68") << 1 << 1 << QByteArray() << hex("070304000300446C00") << 0
                                                   << QByteArray("before") << "070304000300446C00 6C00";
        // When an RTU reply passes, ReplyHex holds the whole frame in hex, a space, then its last
        // two bytes. The exception row returns 2 with the same layout.
        QTest::newRow("rtu exception 2") << 1 << 1 << QByteArray() << hex("018302C0F1") << 2 << QByteArray("before")
                                         << "018302C0F1 C0F1";
        QTest::newRow("rtu exception letter is no answer")
            << 1 << 1 << QByteArray() << hex("01830B00F7") << 16 << QByteArray("before") << "";
        // A CRC mismatch, an empty reply and a one-byte reply each return 15 and keep ReplyHex as
        // it was.
        QTest::newRow("rtu crc mismatch keeps ReplyHex")
            << 1 << 1 << QByteArray() << hex("070304000300446C01") << 15 << QByteArray("before") << "previous";
        QTest::newRow("rtu empty") << 1 << 1 << QByteArray() << QByteArray() << 15 << QByteArray("before")
                                   << "previous";
        QTest::newRow("rtu one byte") << 1 << 1 << QByteArray() << hex("07") << 15 << QByteArray("before")
                                      << "previous";
        // FFFF is the CRC of no bytes, so these two bytes pass the CRC check, yet they return 16
        // and clear ReplyHex.
        QTest::newRow("rtu two bytes equal to empty crc")
            << 1 << 1 << QByteArray() << hex("FFFF") << 16 << QByteArray("before") << "";
        // A reply must answer the request: the function asked, the byte count
        // of the registers asked, a frame as long as its byte count. The
        // replies below carry a correct CRC.
        const QByteArray read95 = withCrc("FF03005F0001");
        // These requests carry a correct CRC, so CheckReply can compare the reply's function, byte
        // count and length with them; each mismatch returns 16 and clears ReplyHex.
        const QByteArray readType = withCrc("FF0300650002");
        QTest::newRow("rtu register 95 byte count 0")
            << 1 << 1 << read95 << withCrc("070300") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu type read with one register")
            << 1 << 1 << readType << withCrc("0703020003") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu byte count beyond the frame")
            << 1 << 1 << readType << withCrc("07030500030044") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu byte count short of the frame")
            << 1 << 1 << readType << withCrc("0703020003004400") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu other function")
            << 1 << 1 << readType << withCrc("0704040003004400") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu exception of another function")
            << 1 << 1 << readType << withCrc("018402") << 16 << QByteArray("before") << "";
        QTest::newRow("rtu exception too long")
            << 1 << 1 << readType << withCrc("01830200") << 16 << QByteArray("before") << "";
        // The reply that passes above with no request also passes against the type read, which
        // asks for two registers and gets a byte count of four.
        QTest::newRow("rtu type read answered") << 1 << 1 << readType << hex("070304000300446C00") << 0
                                                << QByteArray("before") << "070304000300446C00 6C00";
        QTest::newRow("rtu exception to the read")
            << 1 << 1 << readType << hex("018302C0F1") << 2 << QByteArray("before") << "018302C0F1 C0F1";
        // Modbus ASCII
        QTest::newRow("ascii counter") << 2 << 1 << QByteArray() << QByteArray(":07030400030044AB\r\n") << 0
                                       << QByteArray(":07030400030044AB") << ":07030400030044AB";
        // Modbus ASCII stores the frame up to, but not including, CR LF in both ReplyText and
        // ReplyHex, and ignores anything after the LF. Without an LF the result is 17 and both
        // fields stay as they were.
        QTest::newRow("ascii ignores after LF") << 2 << 1 << QByteArray() << QByteArray(":07030400030044AB\r\n:garbage")
                                                << 0 << QByteArray(":07030400030044AB") << ":07030400030044AB";
        QTest::newRow("ascii no LF") << 2 << 1 << QByteArray() << QByteArray(":07030400030044AB\r") << 17
                                     << QByteArray("before") << "previous";
        // Only upper-case LRC digits are accepted. Lower-case digits return 18, like a wrong LRC,
        // though ReplyText and ReplyHex are still set.
        QTest::newRow("ascii lower-case lrc") << 2 << 1 << QByteArray() << QByteArray(":07030400030044ab\r\n") << 18
                                              << QByteArray(":07030400030044ab") << ":07030400030044ab";
        QTest::newRow("ascii wrong lrc") << 2 << 1 << QByteArray() << QByteArray(":07030400030044AC\r\n") << 18
                                         << QByteArray(":07030400030044AC") << ":07030400030044AC";
        QTest::newRow("ascii exception 2")
            << 2 << 1 << QByteArray() << QByteArray(":0183027A\r\n") << 2 << QByteArray(":0183027A") << ":0183027A";
        // A lone LF returns 18 and empties ReplyText.
        QTest::newRow("ascii lone LF") << 2 << 1 << QByteArray() << QByteArray("\n") << 18 << QByteArray() << "";
        const QByteArray ascii95(":FF03005F00019E\r\n");
        QTest::newRow("ascii register 95 answered") << 2 << 1 << ascii95 << QByteArray(":0703020007ED\r\n") << 0
                                                    << QByteArray(":0703020007ED") << ":0703020007ED";
        QTest::newRow("ascii register 95 byte count 0")
            << 2 << 1 << ascii95 << QByteArray(":070300F6\r\n") << 16 << QByteArray(":070300F6") << "";
        QTest::newRow("ascii byte count beyond the frame")
            << 2 << 1 << ascii95 << QByteArray(":07030200F4\r\n") << 16 << QByteArray(":07030200F4") << "";
        // An odd number of hex digits returns 16.
        QTest::newRow("ascii odd digits")
            << 2 << 1 << ascii95 << QByteArray(":070302000F4\r\n") << 16 << QByteArray(":070302000F4") << "";
        QTest::newRow("ascii exception letter")
            << 2 << 1 << ascii95 << QByteArray(":01830B71\r\n") << 16 << QByteArray(":01830B71") << "";
        // Custom ASCII
        QTest::newRow("custom odd length cut")
            << 0 << 0 << QByteArray("*1X16D\r") << QByteArray("12345\r") << 0 << QByteArray("1234") << "previous";
        // Custom ASCII never touches ReplyHex. ReplyText is the text before the first CR: cut to
        // an even length after the X command and kept whole after the B command. A reply without a
        // CR returns 12.
        QTest::newRow("custom B command keeps")
            << 0 << 0 << QByteArray("*1B1\r") << QByteArray("12345\r") << 0 << QByteArray("12345") << "previous";
        QTest::newRow("custom even length")
            << 0 << 0 << QByteArray("*1J232\r") << QByteArray("0031\rjunk") << 0 << QByteArray("0031") << "previous";
        QTest::newRow("custom no CR") << 0 << 0 << QByteArray("*1J232\r") << QByteArray("0031") << 12
                                      << QByteArray("before") << "previous";
        QTest::newRow("custom empty reply text")
            << 0 << 0 << QByteArray("*1J232\r") << QByteArray("\r") << 0 << QByteArray() << "previous";
    }
    void replyCheck()
    {
        QFETCH(int, protocol);
        QFETCH(int, framing);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(QByteArray, replyText);
        QFETCH(QString, replyHex);
        SharedTables tables = SharedTables::Build();
        EngineState e;
        e.Protocol = qint16(protocol);
        e.ModbusFraming = qint16(framing);
        e.RequestFrame = request;
        e.ReplyText = "before";
        e.ReplyHex = "previous";
        // CommResult starts at 99, a code no row expects, so the second compare proves that
        // CheckReply wrote it.
        e.CommResult = 99;
        QCOMPARE(int(codec::CheckReply(e, tables, reply)), result);
        QCOMPARE(int(e.CommResult), result);
        QCOMPARE(e.ReplyText, replyText);
        QCOMPARE(e.ReplyHex, replyHex);
    }

    void replyCheckWithVariantCrc()
    {
        // A reply from old firmware carries the variant CRC; only a check with
        // the variant table accepts it.
        SharedTables tables = SharedTables::Build();
        EngineState e;
        e.Protocol = 1;
        e.ModbusFraming = 1;
        e.StandardCrc = 0;
        e.RequestHex = "160300650002";
        // Building the frame first with StandardCrc set to 0 leaves the shared tables at the
        // variant, as rtuRequest shows.
        codec::BuildRequestFrame(e, tables);
        QByteArray variantFrame = hex("16030400030044");
        // The reply's CRC comes from the OlderFirmware table, appended low byte first as in
        // withCrc.
        const codec::Crc16Value crc = codec::Crc16(variantFrame, codec::CrcTable::OlderFirmware);
        variantFrame += char(crc.lo);
        variantFrame += char(crc.hi);
        QCOMPARE(int(codec::CheckReply(e, tables, variantFrame)), 0);
        e.StandardCrc = 1;
        // With StandardCrc set to 1, the same frame fails with 15, the CRC-mismatch code from the
        // rows above.
        QCOMPARE(int(codec::CheckReply(e, tables, variantFrame)), 15);
    }

    void randomRepliesAlwaysGiveAResultCode()
    {
        // The codes any random reply may produce; any other result fails the test.
        const QList<int> allowed{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 18};
        SharedTables tables = SharedTables::Build();
        // A fixed seed keeps the 60,000 random replies the same on every run, so a failure can be
        // repeated.
        QRandomGenerator rng(20261212);
        for (int framing = 0; framing < 3; ++framing) {
            for (int i = 0; i < 20000; ++i) {
                EngineState e;
                e.Protocol = qint16(framing);
                // Protocol and framing move together: protocol 0 is Custom ASCII with framing 0,
                // while protocols 1 and 2 use framing 1.
                e.ModbusFraming = framing == 0 ? 0 : 1;
                e.StandardCrc = qint16(rng.bounded(2));
                // The request is either a B command or the X command, the two Custom ASCII cases
                // whose reply text is handled differently.
                e.RequestFrame = rng.bounded(2) ? QByteArray("*1B") : QByteArray("*1X16D\r");
                // Each reply is 0 to 39 bytes long, and each byte takes any value from 0 to 255 at
                // random.
                QByteArray reply(int(rng.bounded(40)), Qt::Uninitialized);
                for (char& c : reply) c = char(rng.bounded(256));
                const int r = codec::CheckReply(e, tables, reply);
                QVERIFY2(allowed.contains(r), qPrintable(QString::number(r)));
            }
        }
    }
};

// Runs the slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
