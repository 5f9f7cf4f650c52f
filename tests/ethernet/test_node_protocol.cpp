// The node protocol's packets: building, the parse of good and broken input
// (stream split at every byte, merged packets, lying length fields, wrong
// seals, unknown options) and random input that must never be read past.
#include "ethernet/node_packets.h"
#include "ethernet/node_protocol.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

using namespace gs::node;

// Needed so ParseResult can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(gs::node::ParseResult)

namespace {
// A sealed reply with a fixed MAC and two one-byte options; the id and command can vary, so
// several samples can be told apart in one stream.
QByteArray sample(quint16 id = 0x1234, quint8 command = CmdGet)
{
    Header h;
    h.Mac = QByteArray::fromHex("0020AB100000");
    h.Command = command;
    h.Reply = true;
    h.RequestId = id;
    return BuildPacket(h, BuildValueList({{OptProtocol, QByteArray(1, 1)}, {OptBaud, QByteArray(1, 5)}}));
}
}  // namespace

class TestNodeProtocol : public QObject {
    Q_OBJECT
private slots:
    void discoveryRequestBytes()
    {
        // The MAC is left at its default, which the check below shows opens the packet as all
        // ones.
        Header h;
        h.Command = CmdDiscover;
        h.RequestId = 0x0001;
        // 16 header bytes plus 6 body bytes make 22, filled to 24 when sealed; byte 13 is the
        // variant, 1 for discovery.
        const QByteArray p = BuildPacket(h, QByteArray::fromHex("0000F6CB0000"));
        // The all-ones MAC and the discovery command open the packet.
        QVERIFY(BytesToHex(p).startsWith(QStringLiteral("FFFFFFFFFFFF01")));
        QCOMPARE(p.size(), 24);
        QCOMPARE(int(p[13]), 1);
        QVERIFY(TestPacketChecksum(p));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("datagram");
        QTest::addColumn<ParseResult>("result");
        // Each broken packet is derived from one good sample, so each row differs from it in a
        // single field.
        const QByteArray good = sample();
        QByteArray badSum = good;
        // Byte 15 is part of the stored checksum, so only the seal check can fail.
        badSum[15] = char(badSum[15] + 1);
        QByteArray badVariant = good;
        badVariant[13] = char(9);
        // Resealing keeps the checksum right, so only the match between variant and command can
        // catch it.
        QByteArray otherVariant = good;  // sealed right, but with another command's variant
        otherVariant[13] = char(2);
        otherVariant = InsertPacketChecksum(otherVariant);
        // Bytes 10 and 11 hold the length field; raising byte 10 makes it claim more bytes than
        // the packet has.
        QByteArray lying = good;  // length field past the packet
        lying[10] = char(0x01);
        QByteArray huge = good;  // length field past anything the protocol allows
        huge[10] = char(0xFF);
        huge[11] = char(0xFF);
        // A datagram must hold exactly one whole packet, so short or trailing bytes give
        // BadLength; a stream answers NeedMore while the length could still arrive, but a length
        // beyond the protocol's limit fails at once instead of waiting forever.
        QTest::newRow("good datagram") << good << true << ParseResult::Ok;
        QTest::newRow("good stream") << good << false << ParseResult::Ok;
        QTest::newRow("stream: header only") << good.left(16) << false << ParseResult::NeedMore;
        QTest::newRow("stream: 3 bytes") << good.left(3) << false << ParseResult::NeedMore;
        QTest::newRow("datagram: truncated") << good.left(good.size() - 4) << true << ParseResult::BadLength;
        QTest::newRow("datagram: 10 bytes") << good.left(10) << true << ParseResult::BadLength;
        QTest::newRow("datagram: trailing bytes") << good + QByteArray(4, 0) << true << ParseResult::BadLength;
        QTest::newRow("bad checksum") << badSum << true << ParseResult::BadChecksum;
        // Variant 9 is outside 0..8 and is reported as BadVariant, not as the checksum error it
        // also causes.
        QTest::newRow("variant 9") << badVariant << true << ParseResult::BadVariant;
        QTest::newRow("variant of another command") << otherVariant << true << ParseResult::BadVariant;
        QTest::newRow("datagram: length past packet") << lying << true << ParseResult::BadLength;
        QTest::newRow("stream: length past packet waits") << lying << false << ParseResult::NeedMore;
        QTest::newRow("length above the limit") << huge << false << ParseResult::BadLength;
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, datagram);
        QFETCH(ParseResult, result);
        Packet p;
        // Starts at -1, so an Ok parse proves used was set to the full packet size.
        int used = -1;
        QCOMPARE(ParsePacket(bytes, datagram, &p, &used), result);
        if (result == ParseResult::Ok) {
            QCOMPARE(used, bytes.size());
            QCOMPARE(p.Head.RequestId, quint16(0x1234));
            QCOMPARE(MacText(p.Head.Mac), QStringLiteral("0020AB100000"));
            QVERIFY(p.Head.Reply);
        }
    }

    void streamSplitAtEveryByteAndMerged()
    {
        // Two replies merged, fed one byte at a time: each is found once, whole.
        const QByteArray stream = sample(1) + sample(2, CmdPut);
        QByteArray buffer;
        QList<quint16> ids;
        // Each new byte may complete a packet; the inner loop drains every complete packet before
        // the next byte arrives, and remove() drops exactly the consumed bytes, so the second
        // packet starts at the head of the buffer.
        for (char c : stream) {
            buffer += c;
            for (;;) {
                Packet p;
                int used = 0;
                const ParseResult r = ParsePacket(buffer, false, &p, &used);
                if (r == ParseResult::NeedMore) break;
                QCOMPARE(r, ParseResult::Ok);
                ids << p.Head.RequestId;
                buffer.remove(0, used);
            }
        }
        // Both ids, in order, and nothing left over: no packet is found twice and none is lost.
        QCOMPARE(ids, (QList<quint16>{1, 2}));
        QVERIFY(buffer.isEmpty());
    }

    // A list reads as start byte 01, a count, then each option's code, value length and value,
    // then end byte FF; "where" holds either the reported byte position or the offending option
    // code, depending on the error kind.
    void valueList_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("where");
        QTest::newRow("good") << QByteArray::fromHex("0102020101030105FF") << int(ListError::None) << 0;
        QTest::newRow("empty list") << QByteArray::fromHex("0100FF") << int(ListError::None) << 0;
        QTest::newRow("unknown option 77")
            << QByteArray::fromHex("01017701 00FF") << int(ListError::UnknownOption) << 0x77;
        // Option 0C claims 0x40 value bytes; the failure is reported at its length byte, position
        // 4 counting from 1 (the wrong start byte below is at 1).
        QTest::newRow("length past body") << QByteArray::fromHex("01010C40414243FF") << int(ListError::AtByte) << 4;
        QTest::newRow("wrong value length")
            << QByteArray::fromHex("0101020201 01FF") << int(ListError::BadValueLength) << 0x02;
        // Five bytes and no FF: the missing end byte is reported at 6, one past the body.
        QTest::newRow("no end byte") << QByteArray::fromHex("0101020101") << int(ListError::AtByte) << 6;
        QTest::newRow("count past body") << QByteArray::fromHex("0105020101FF") << int(ListError::AtByte) << 6;
        QTest::newRow("wrong start") << QByteArray::fromHex("020102 0101FF") << int(ListError::AtByte) << 1;
        QTest::newRow("too short") << QByteArray::fromHex("01") << int(ListError::AtByte) << 1;
        // A 32-byte value for option 0C is refused as a bad length, so that option's limit is
        // below 32.
        QTest::newRow("name of 32 bytes")
            << QByteArray::fromHex("01010C20") + QByteArray(32, 'a') + "\xFF" << int(ListError::BadValueLength) << 0x0C;
    }
    void valueList()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, where);
        ListError e;
        const auto v = ParseValueList(body, &e);
        QCOMPARE(int(e.kind), kind);
        // The value is present exactly when no error kind is set.
        QCOMPARE(bool(v), kind == ListError::None);
        if (kind == ListError::AtByte) QCOMPARE(e.BytePosition, where);
        if (kind == ListError::UnknownOption || kind == ListError::BadValueLength) QCOMPARE(int(e.Code), where);
    }

    void requestLists()
    {
        ListError e;
        // Building wraps the codes as 01, count, codes, FF; parsing gives back the codes alone.
        QCOMPARE(BuildRequestList(QByteArray::fromHex("020305")), QByteArray::fromHex("0103020305FF"));
        QCOMPARE(BuildRequestList(QByteArray::fromHex("434F")), QByteArray::fromHex("0102434FFF"));
        QCOMPARE(*ParseRequestList(QByteArray::fromHex("010150FF"), &e), QByteArray::fromHex("50"));
        // 99 is not a known option, and 010302FF promises three codes but holds one.
        QVERIFY(!ParseRequestList(QByteArray::fromHex("010199FF"), &e));
        QCOMPARE(int(e.kind), int(ListError::UnknownOption));
        QVERIFY(!ParseRequestList(QByteArray::fromHex("010302FF"), &e));
    }

    void deviceList()
    {
        DeviceRecord a;
        a.Address = 7;
        a.Type = 2;
        a.Revision = 54;
        a.Name = QStringLiteral("Tank 7");
        DeviceRecord b;
        b.Address = 247;
        // Record b leaves everything but its address at the defaults.
        const QByteArray body = EncodeDeviceList({a, b});
        int err = 0;
        const auto back = DecodeDeviceList(body, &err);
        QVERIFY(back);
        QCOMPARE(back->size(), 2);
        QCOMPARE(back->at(0).Name, QStringLiteral("Tank 7"));
        QCOMPARE(back->at(1).Address, 247);
        // Every truncation, and a count that promises more, is refused.
        for (int n = 0; n < body.size(); ++n) QVERIFY(!DecodeDeviceList(body.left(n), &err));
        // Byte 0 is the record count; 3 promises a record the body lacks.
        QByteArray more = body;
        more[0] = char(3);
        QVERIFY(!DecodeDeviceList(more, &err));
        // Byte 1 is the first record's address, and 0 is refused.
        QByteArray zeroAddress = body;
        zeroAddress[1] = 0;
        QVERIFY(!DecodeDeviceList(zeroAddress, &err));
    }

    // The device list's type column: the meter table's short name, or the
    // code itself for a type without one.
    void deviceTypeText()
    {
        // Codes 1..7 have short names; 8, 0 and negative codes fall back to their number as text.
        const QList<QPair<int, QString>> cases = {{1, "DPM"},      {2, "WT"},      {3, "CTR"},      {4, "DPM"},
                                                  {5, "DPM TXMR"}, {6, "WT TXMR"}, {7, "CTR TXMR"}, {8, "8"},
                                                  {0, "0"},        {-3, "-3"}};
        for (const auto& [code, text] : cases) QCOMPARE(DeviceTypeText(code), text);
    }

    // A node's rates are the first seven of the one rate table, shown five
    // wide in its lists and trimmed where a device's rate is named.
    void rates()
    {
        // The entries are right-aligned to five characters; DeviceBaudText trims the same entry,
        // and an index past the table (7) gives back the index itself.
        const QStringList texts = {"  300", "  600", " 1200", " 2400", " 4800", " 9600", "19200"};
        QCOMPARE(kBaudTexts, texts);
        QCOMPARE(kBaudRates.back(), 19200);
        QCOMPARE(DeviceBaudText(0), QStringLiteral("300"));
        QCOMPARE(DeviceBaudText(6), QStringLiteral("19200"));
        QCOMPARE(DeviceBaudText(7), QStringLiteral("7"));
    }

    void documentExamplesAreSealedPackets()
    {
        // Every worked example of the protocol document is a packet this code accepts.
        QFile doc(qEnvironmentVariable("GS_SOURCE_DIR") + "/docs/node-protocol.md");
        // GS_SOURCE_DIR must point at the source tree, or the open fails.
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(doc.readAll());
        // Captures the body of each fenced hex block; fromHex skips the spaces and newlines inside
        // it.
        QRegularExpression block("```hex\\n([0-9A-F \\n]+)```");
        int count = 0;
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QByteArray bytes = QByteArray::fromHex(it.next().captured(1).toLatin1());
            Packet p;
            int used = 0;
            // Each example is parsed as a datagram, so it must be exactly one whole packet.
            QCOMPARE(ParsePacket(bytes, true, &p, &used), ParseResult::Ok);
            ++count;
        }
        // A lower bound, so a path or pattern that matches nothing cannot pass unnoticed.
        QVERIFY(count >= 25);
    }

    void randomInputNeverReadsPast()
    {
        // Bounded fuzz: random and mutated packets through every parser.
        QRandomGenerator rng(4711);
        // The seed is fixed, so any failing input comes back on the next run.
        const QByteArray good = sample();
        for (int i = 0; i < 3000; ++i) {
            QByteArray b;
            // Odd rounds change three random bytes of a good packet and cut it to 0..size bytes;
            // even rounds use up to 63 random bytes.
            if (i % 2) {
                b = good;
                for (int k = 0; k < 3; ++k) b[rng.bounded(int(b.size()))] = char(rng.bounded(256));
                b = b.left(rng.bounded(int(b.size()) + 1));
            } else {
                b.resize(rng.bounded(64));
                for (auto& c : b) c = char(rng.bounded(256));
            }
            Packet p;
            int used = 0;
            // Every third round parses as a datagram; whatever the result, used must stay inside
            // the input.
            ParsePacket(b, i % 3 == 0, &p, &used);
            QVERIFY(used <= b.size());
            ListError e;
            // The results are ignored: these calls only have to return without reading outside b.
            ParseValueList(b, &e);
            ParseRequestList(b, &e);
            int err = 0;
            DecodeDeviceList(b, &err);
        }
    }
};

// Same entry point as the packet tests: the slots run under a QCoreApplication, with the moc
// include for this class.
QTEST_GUILESS_MAIN(TestNodeProtocol)
#include "test_node_protocol.moc"
