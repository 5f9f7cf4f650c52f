// The codec's value functions on their own: no engine, no start-up tables.
#include "codec/crc16.h"
#include "codec/frames.h"
#include "codec/rates.h"
#include "codec/reply_check.h"

#include <QtTest>
#include <thread>

using namespace gs::codec;

// Each slot calls the codec functions directly; nothing is shared between slots.
class TestCodec : public QObject {
    Q_OBJECT
private slots:
    // All 256 entries are compared, so any change to either table outside entry 233 fails here.
    void namedTablesDifferInOneEntry()
    {
        const auto& standard = CrcHighTable(CrcTable::Standard);
        const auto& older = CrcHighTable(CrcTable::OlderFirmware);
        for (int i = 0; i < 256; ++i) {
            if (i == 233) continue;
            QCOMPARE(int(older[size_t(i)]), int(standard[size_t(i)]));
        }
        QCOMPARE(int(standard[233]), 0xC1);
        QCOMPARE(int(older[233]), 0xC2);
    }

    void crcVectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("standard");
        QTest::addColumn<int>("older");
        // Empty input looks up no table entry, so both tables return the start value 0xFFFF.
        QTest::newRow("empty") << QByteArray() << 0xFFFF << 0xFFFF;
        // The check string gives the same CRC from both tables, so none of its steps reaches entry
        // 233.
        QTest::newRow("check string") << QByteArray("123456789") << 0x4B37 << 0x4B37;
        // Entry 233 is reached: the two tables give different CRCs.
        QTest::newRow("type query, address 22") << QByteArray::fromHex("160300650002") << 0x33D7 << 0x3393;
    }
    void crcVectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, standard);
        QFETCH(int, older);
        QCOMPARE(int(Crc16(bytes, CrcTable::Standard).word()), standard);
        QCOMPARE(int(Crc16(bytes, CrcTable::OlderFirmware).word()), older);
        // A default Crc16Value stepped byte by byte must equal the whole-buffer result, so the
        // default has to hold the same start value as Crc16.
        Crc16Value stepped;
        for (char b : bytes) stepped = CrcStep(stepped, std::uint8_t(b), CrcTable::Standard);
        QCOMPARE(int(stepped.word()), standard);
    }

    void framesFromValues()
    {
        // The CRC word is appended low byte first: 0x33D7 becomes D7 33 and 0x3393 becomes 93 33.
        QCOMPARE(RtuFrame(u"160300650002", CrcTable::Standard), QByteArray::fromHex("160300650002D733"));
        QCOMPARE(RtuFrame(u"160300650002", CrcTable::OlderFirmware), QByteArray::fromHex("1603006500029333"));
        // The LRC is the two's complement of the byte sum: 01+03+00+00+00+01 = 0x05, and 0x100 -
        // 0x05 = 0xFB, appended as two hex digits before CR LF.
        const ModbusAsciiRequest a = ModbusAsciiFrame(u"010300000001");
        QCOMPARE(a.text, QString(":010300000001"));
        QCOMPARE(a.lrc, 0xFB);
        QCOMPARE(a.frame, QByteArray(":010300000001FB\r\n"));
        // The number decides whether a 'Z' follows the CR: 45 gives none, 46 gives one.
        QCOMPARE(CustomAsciiFrame("*1X16D", 45), QByteArray("*1X16D\r"));
        QCOMPARE(CustomAsciiFrame("*1X16D", 46), QByteArray("*1X16D\rZ"));
    }

    void replyCheckLeavesUnsetValuesEmpty()
    {
        // A CRC mismatch sets no text: the engine keeps the previous one.
        const ReplyCheck bad = CheckReply(Framing::ModbusRtu, CrcTable::Standard, {}, QByteArray::fromHex("0701"));
        QCOMPARE(int(bad.result), 15);
        QVERIFY(!bad.replyHex && !bad.replyText && bad.crc);
        // A Custom ASCII reply with no CR gives result 12 and sets neither text nor hex.
        const ReplyCheck noCr = CheckReply(Framing::CustomAscii, CrcTable::Standard, "*1X16D\r", "0031");
        QCOMPARE(int(noCr.result), 12);
        QVERIFY(!noCr.replyText && !noCr.replyHex);
        // A first value of 1 gives RTU and 2 or 0 gives Modbus ASCII when the second is 1; (1, 0)
        // gives Custom ASCII.
        QCOMPARE(FramingFor(1, 1), Framing::ModbusRtu);
        QCOMPARE(FramingFor(2, 1), Framing::ModbusAscii);
        QCOMPARE(FramingFor(0, 1), Framing::ModbusAscii);
        QCOMPARE(FramingFor(1, 0), Framing::CustomAscii);
    }

    void twoThreadsWithDifferentTables()
    {
        // Nothing is shared: one thread on the standard table and one on the
        // variant each get their own answer every time.
        const QByteArray body = QByteArray::fromHex("160300650002");
        // Each thread writes only its own flag, and &= keeps it false after a single mismatch in
        // 20000 runs.
        bool okStandard = true, okOlder = true;
        std::thread a([&] {
            for (int i = 0; i < 20000; ++i) okStandard &= Crc16(body, CrcTable::Standard).word() == 0x33D7;
        });
        std::thread b([&] {
            for (int i = 0; i < 20000; ++i) okOlder &= Crc16(body, CrcTable::OlderFirmware).word() == 0x3393;
        });
        a.join();
        b.join();
        QVERIFY(okStandard);
        QVERIFY(okOlder);
    }

    void oneRateTable()
    {
        // RateSet(2) must equal kStandardRates itself, and RateTexts(0) must end its shown part at
        // index kStandardRatesShown - 1 with "19200".
        QCOMPARE(RateSet(0)[5], 9600);
        QCOMPARE(RateSet(1)[0], 2400);
        QCOMPARE(RateSet(2), kStandardRates);
        QCOMPARE(RateTexts(1)[9], QString("256000"));
        QCOMPARE(RateTexts(0)[kStandardRatesShown - 1], QString("19200"));
    }
};

QTEST_GUILESS_MAIN(TestCodec)
#include "test_codec.moc"
