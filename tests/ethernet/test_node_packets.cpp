// The node packet routines: every rule and edge case as a table row.
#include "app/clock.h"
#include "app/message_sink.h"
#include "common/recording_sink.h"
#include "ethernet/node_packets.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

using namespace gs::node;

namespace {
// Shorthand so table rows can spell packets as hex text.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

using gs::test::RecordingSink;
}  // namespace

// Each _data slot builds a table, and the slot with the same name minus the suffix runs once per
// row, so a new rule or edge case is a new row rather than new code.
class TestNodePackets : public QObject {
    Q_OBJECT
private slots:
    // The columns are the packet before sealing and the sealed bytes expected back; an empty
    // expected array means InsertPacketChecksum must refuse the packet.
    void seal_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QByteArray>("sealed");
        // A 13-byte packet has no variant byte: the sealed form gains 00 at offset 13 and the two
        // checksum bytes, 16 bytes in all, already a multiple of 4.
        QTest::newRow("13 bytes 00..0C, variant 0")
            << hex("000102030405060708090A0B0C") << hex("000102030405060708090A0B0C002A24");
        // Bytes 14 and 15 are overwritten with the checksum whatever they held (FFFF here), and at
        // 20 bytes the length is already a multiple of 4, so nothing is appended.
        QTest::newRow("multiple of 4 gets no fill")
            << hex("000102030405060708090A0B0C00FFFF11223344") << hex("000102030405060708090A0B0C006E8A11223344");
        // One packet sealed with each variant (sums from independent 32-bit arithmetic).
        const char* sums[] = {"CD06", "6501", "85CA", "FE1E", "86E8", "4383", "B241", "B9F9", "0AEC"};
        // The head is 14 bytes with the variant in byte 13; each input adds a zero checksum field
        // and 7 body bytes, 23 in all, so each sealed packet gains one zero fill byte to reach 24.
        for (int v = 0; v <= 8; ++v) {
            const QString head = QStringLiteral("FFFFFFFFFFFF01001234000600") + HexPad(v, 2);
            const QByteArray in = HexToBytes(head + "0000" + "0000F6CB0000C3");
            const QByteArray out = HexToBytes(head + QLatin1String(sums[v]) + "0000F6CB0000C300");
            QTest::newRow(qPrintable(QStringLiteral("variant %1").arg(v))) << in << out;
        }
        // Variants above 8 are refused, as is a packet shorter than 13 bytes.
        QTest::newRow("variant 9 refused") << hex("000102030405060708090A0B0C09") << QByteArray();
        QTest::newRow("variant FF refused") << hex("000102030405060708090A0B0CFF") << QByteArray();
        QTest::newRow("12 bytes refused") << hex("000102030405060708090A0B") << QByteArray();
    }
    // Beyond matching the bytes, each sealed packet must pass TestPacketChecksum and fail once one
    // bit of its last byte flips, so the check reaches the end of the packet.
    void seal()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, sealed);
        // Kept to prove InsertPacketChecksum works on its own copy and returns a new array.
        const QByteArray copy = packet;
        const QByteArray got = InsertPacketChecksum(packet);
        QCOMPARE(got.toHex().toUpper(), sealed.toHex().toUpper());
        QCOMPARE(packet, copy);  // the caller's copy is untouched
        if (!sealed.isEmpty()) {
            QVERIFY(TestPacketChecksum(got));
            QByteArray broken = got;
            broken[got.size() - 1] = char(broken.back() ^ 0x01);
            QVERIFY(!TestPacketChecksum(broken));
        }
    }

    // The receiver checks the variant range itself: a packet sealed with variant 8 passes, then
    // setting byte 13 to 9 must fail, and so must a 15-byte cut of the 16 sealed bytes.
    void receiverRejectsVariantOutsideRange()
    {
        QByteArray p = InsertPacketChecksum(hex("000102030405060708090A0B0C08"));
        QVERIFY(TestPacketChecksum(p));
        p[13] = char(9);
        QVERIFY(!TestPacketChecksum(p));
        QVERIFY(!TestPacketChecksum(p.left(15)));
        QVERIFY(!TestPacketChecksum(p + "\0\0"));
    }

    // Column b is the second word for add and xor, is unused for fold, and is the rotation key for
    // rotl and rotr.
    void words_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<QByteArray>("result");
        // 00000001 + FFFFFFFF overflows to 1 00000000; the carry out of bit 31 is added back at
        // the bottom, giving 00000001 rather than 0.
        QTest::newRow("add end-around carry") << "add" << hex("00000001") << hex("FFFFFFFF") << hex("00000001");
        QTest::newRow("add plain") << "add" << hex("00000102") << hex("00000304") << hex("00000406");
        QTest::newRow("add carry across bytes") << "add" << hex("000000FF") << hex("00000001") << hex("00000100");
        // Folding adds the two 16-bit halves with end-around carry: FFFF + 0001 = 10000, whose
        // carry folds back to 0001; 1234 + 5678 = 68AC needs no carry.
        QTest::newRow("fold FFFF0001") << "fold" << hex("FFFF0001") << QByteArray() << hex("0001");
        QTest::newRow("fold 12345678") << "fold" << hex("12345678") << QByteArray() << hex("68AC");
        QTest::newRow("xor") << "xor" << hex("F0F0AA55") << hex("0FF0AAAA") << hex("FF0000FF");
        // Only the last key byte counts, and the rows treat it modulo 32: key 20 (32) and key 1200
        // (last byte 00) both rotate by 0, while key 21 (33) rotates by 1, turning 80000001 into
        // 00000003 to the left or C0000000 to the right.
        QTest::newRow("rotate key 20 unchanged") << "rotl" << hex("80000001") << hex("20") << hex("80000001");
        QTest::newRow("rotate key 00 unchanged") << "rotr" << hex("80000001") << hex("1200") << hex("80000001");
        QTest::newRow("rotate left by 21 = 1") << "rotl" << hex("80000001") << hex("21") << hex("00000003");
        QTest::newRow("rotate right by 21 = 1") << "rotr" << hex("80000001") << hex("21") << hex("C0000000");
        // Key FF08 rotates by its last byte, 8: the top byte 12 moves to the bottom, so 12345678
        // becomes 34567812.
        QTest::newRow("rotate left by 8, last key byte") << "rotl" << hex("12345678") << hex("FF08") << hex("34567812");
    }
    void words()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(QByteArray, result);
        QByteArray got;
        if (op == "add") {
            // AddWords32 adds a into acc in place and also returns the sum; the compare below
            // checks that both agree.
            QByteArray acc = b;
            got = AddWords32(a, acc);
            QCOMPARE(acc, got);  // the accumulator is updated in place
        } else if (op == "fold") {
            got = FoldSum16(a);
        } else if (op == "xor") {
            got = XorWords(a, b);
        } else {
            // The third argument picks the direction: 0 rotates left, 1 rotates right.
            got = RotateWord(a, b, op == "rotl" ? 0 : 1);
        }
        QCOMPARE(got.toHex().toUpper(), result.toHex().toUpper());
    }

    // NibbleBits maps 0..15 to four binary digits, most significant first; WordToBits joins them
    // across all four bytes, and BitsToWord turns the 32 digits back into the same bytes.
    void bits()
    {
        QCOMPARE(NibbleBits()[0], QStringLiteral("0000"));
        QCOMPARE(NibbleBits()[10], QStringLiteral("1010"));
        QCOMPARE(NibbleBits()[15], QStringLiteral("1111"));
        QCOMPARE(WordToBits(hex("8001A5FF")), QStringLiteral("10000000000000011010010111111111"));
        QCOMPARE(BitsToWord(QStringLiteral("10000000000000011010010111111111")), hex("8001A5FF"));
    }

    // Every case is text in and text out; where an op needs two arguments, "in" packs them as
    // "value,width" or "char,half".
    void conversions_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // An odd number of digits leaves the last byte's low nibble 0, so ABC gives the bytes AB
        // C0.
        QTest::newRow("hex odd digit") << "h2b"
                                       << "ABC"
                                       << "ABC0";
        // A character that is not a hex digit counts as 0 rather than stopping the conversion.
        QTest::newRow("hex non-digit is 0") << "h2b"
                                            << "0g"
                                            << "00";
        QTest::newRow("hex lower case") << "h2b"
                                        << "abff"
                                        << "ABFF";
        QTest::newRow("hex empty") << "h2b"
                                   << ""
                                   << "";
        // HexPad keeps only the lowest digits of the value: 256 is 100, cut to 00 at width 2; -1
        // shows as FF at width 2 and FFFFFFFF at width 8; 4660 is 1234, cut to 234 at width 3.
        QTest::newRow("pad 255,2") << "pad"
                                   << "255,2"
                                   << "FF";
        QTest::newRow("pad 256,2") << "pad"
                                   << "256,2"
                                   << "00";
        QTest::newRow("pad -1,2") << "pad"
                                  << "-1,2"
                                  << "FF";
        QTest::newRow("pad 5,8") << "pad"
                                 << "5,8"
                                 << "0005";
        QTest::newRow("pad -1,8") << "pad"
                                  << "-1,8"
                                  << "FFFFFFFF";
        QTest::newRow("pad 4660,3") << "pad"
                                    << "4660,3"
                                    << "234";
        QTest::newRow("ip to text") << "b2ip"
                                    << "C633640A"
                                    << "198.51.100.10";
        QTest::newRow("ip empty") << "b2ip"
                                  << ""
                                  << "";
        QTest::newRow("text to ip") << "ip2b"
                                    << "198.51.100.10"
                                    << "C633640A";
        // Blanks around parts are ignored and a part that is not a number reads as 0, but a part
        // outside 0..255, or fewer than four parts, refuses the whole text.
        QTest::newRow("text blanks") << "ip2b"
                                     << " 10 . 0 .0. 7"
                                     << "0A000007";
        QTest::newRow("text non-number part") << "ip2b"
                                              << "10.x.0.7"
                                              << "0A000007";
        QTest::newRow("text part above 255 refused") << "ip2b"
                                                     << "198.51.100.256"
                                                     << "refused";
        QTest::newRow("text negative part refused") << "ip2b"
                                                    << "10.-1.0.1"
                                                    << "refused";
        QTest::newRow("text three parts refused") << "ip2b"
                                                  << "198.51.100"
                                                  << "refused";
        // BytesToWord reads the first two bytes big-endian (F6CB = 63179, 01F6 = 502), ignores any
        // further bytes, and gives 0 for no bytes.
        QTest::newRow("word F6CB") << "word"
                                   << "F6CB"
                                   << "63179";
        QTest::newRow("word empty") << "word"
                                    << ""
                                    << "0";
        QTest::newRow("word extra bytes ignored") << "word"
                                                  << "01F6FFFF"
                                                  << "502";
        // The half selector is matched case-sensitively: lower-case "ms" gives the same result as
        // "LS".
        QTest::newRow("nibble A MS") << "nib"
                                     << "A,MS"
                                     << "4";
        QTest::newRow("nibble A LS") << "nib"
                                     << "A,LS"
                                     << "1";
        QTest::newRow("nibble A ms is low") << "nib"
                                            << "A,ms"
                                            << "1";
    }
    void conversions()
    {
        QFETCH(QString, op);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QString got;
        if (op == "h2b") {
            got = BytesToHex(HexToBytes(in));
        } else if (op == "pad") {
            // section(',', 0, 0) is the value and section(',', 1) is the width.
            got = HexPad(in.section(',', 0, 0).toInt(), in.section(',', 1).toInt());
        } else if (op == "b2ip") {
            got = BytesToIpText(QByteArray::fromHex(in.toLatin1()));
        } else if (op == "ip2b") {
            const auto b = IpTextToBytes(in);
            // IpTextToBytes returns an empty optional when it refuses; that shows as "refused", so
            // one string column covers both outcomes.
            got = b ? BytesToHex(*b) : QStringLiteral("refused");
        } else if (op == "word") {
            got = QString::number(BytesToWord(QByteArray::fromHex(in.toLatin1())));
        } else {
            // in[0] is the character before the comma; the text after the comma names the half.
            got = QString::number(NibbleOf(in[0], in.section(',', 1)));
        }
        QCOMPARE(got, out);
    }

    void ipRoundTrip()
    {
        const auto b = IpTextToBytes(QStringLiteral("198.51.100.10"));
        QVERIFY(b);
        QCOMPARE(BytesToIpText(*b), QStringLiteral("198.51.100.10"));
    }

    // Inputs are hex digit strings; the rows sit on the padding boundaries at 30 and 32 digits and
    // past 32, and each is checked against reference().
    void password_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty: terminator and 30 filler digits") << "";
        QTest::newRow("OpenAccess") << BytesToHex("OpenAccess");
        QTest::newRow("16 characters") << BytesToHex("Abcdefgh12345678");
        // At 30 digits only the terminator 0D fits, making 32; at 32 nothing is added; at 34 the
        // last pair is never read.
        QTest::newRow("30 digits: terminator only") << QString(30, QLatin1Char('1'));
        QTest::newRow("32 digits: nothing added") << QString(32, QLatin1Char('2'));
        QTest::newRow("34 digits: first 16 pairs") << QString(32, QLatin1Char('2')) + "99";
    }
    void password()
    {
        QFETCH(QString, input);
        const QString copy = input;
        const QString got = EncodePassword(input);
        QCOMPARE(input, copy);
        // Whatever the input length, the result is 32 upper-case hex digits, one pair for each of
        // 16 input pairs.
        QCOMPARE(got.size(), 32);
        QVERIFY(QRegularExpression("^[0-9A-F]{32}$").match(got).hasMatch());
        // reference() recomputes the scheme separately, so a change to EncodePassword's rules
        // shows up on every row.
        QCOMPARE(got, reference(input));
    }
    // A fixed value catches changes that the implementation and reference() could share.
    void passwordGolden()
    {
        // The value a node compares for "OpenAccess" (also in the protocol document).
        QCOMPARE(EncodePassword(BytesToHex("OpenAccess")), QStringLiteral("08DACA4C6B224FDA931EA5F40F98343A"));
    }
    void passwordCaseMatters()
    {
        // Letter case changes the bytes, so the codes must differ; 32 and 34 digits agree because
        // digits past 32 are dropped.
        QVERIFY(EncodePassword(BytesToHex("abc")) != EncodePassword(BytesToHex("ABC")));
        QCOMPARE(EncodePassword(QString(32, '2')), EncodePassword(QString(32, '2') + "99"));
        // 30 digits: the 16th pair is the terminator.
        const QString t = EncodePassword(QString(30, '1'));
        // The 30 ones and the terminator put 0D in pair 16, which only gets its offset added, so
        // the last two digits are HexPad(0x0D + PasswordOffsets[16], 2).
        QCOMPARE(t.right(2), HexPad(0x0D + PasswordOffsets[16], 2));
    }

    // The text reaches the sink whole, with the '|' left in it, and the title is recorded next to
    // it.
    void messageBoxGoesToSink()
    {
        RecordingSink sink;
        ShowMessageBox(sink, QStringLiteral("a|b"), 1, QStringLiteral("T"));
        QCOMPARE(sink.texts, QStringList{"a|b"});
        QCOMPARE(sink.titles, QStringList{"T"});
    }

private:
    // The scheme written out once more, plainly, from its description.
    static QString reference(const QString& in)
    {
        // Below 32 digits t gains the terminator 0D and, below 30, the last 30 - l digits of
        // kPasswordFiller, so t always has at least 32 digits.
        QString t = in;
        const int l = in.size();
        if (l < 32) {
            t += "0D";
            if (l < 30) t += QString::fromLatin1(kPasswordFiller).right(30 - l);
        }
        QString out;
        // A character that is not a hex digit counts as 0.
        const auto digit = [](QChar c) {
            bool ok;
            int v = QString(c).toInt(&ok, 16);
            return ok ? v : 0;
        };
        int s = 0;
        // i counts from 1, so pair i is t[2i-2] and t[2i-1]; pair 1 is scaled and shifted, pair 3
        // is scaled and gets s, the digit sum of pair 1 (for 4F, s = 4 + 15 = 19), and every other
        // pair gets its own offset.
        for (int i = 1; i <= 16; ++i) {
            const int b = digit(t[2 * i - 2]) * 16 + digit(t[2 * i - 1]);
            int v;
            if (i == 1) {
                v = kPasswordFactor * b + kPasswordConstC1;
                s = digit(t[0]) + digit(t[1]);
            } else if (i == 3) {
                v = kPasswordFactor * b - kPasswordConstC3 + s;
            } else {
                v = b + PasswordOffsets[i];
            }
            // v can go negative after kPasswordConstC3 is subtracted; ((v % 256) + 256) % 256 maps
            // -3 to 253, where v % 256 alone would give -3.
            out += QString::asprintf("%02X", ((v % 256) + 256) % 256);
        }
        return out;
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, and the moc include supplies the
// meta-object for this class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNodePackets)
#include "test_node_packets.moc"
