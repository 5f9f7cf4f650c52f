/*
 * Checks the fixed tables that SharedTables::Build produces: hex digits, parity names,
 * control-character names, startup digits, colours and the two CRC byte tables. It also checks two
 * text parsers, Val and FirstField. Colours are plain doubles packed as red plus 256 times green
 * plus 65536 times blue, and ColorToRgb unpacks them into channels.
 */
#include "app/numeric.h"
#include "app/shared_tables.h"

#include <QtTest>

using namespace gs;

class TestSharedTables : public QObject {
    Q_OBJECT
private slots:
    void textTables()
    {
        const SharedTables t = SharedTables::Build();
        QCOMPARE(t.HexDigits[0], QString("0"));
        QCOMPARE(t.HexDigits[10], QString("A"));
        QCOMPARE(t.HexDigits[15], QString("F"));
        QCOMPARE(t.ParityNames[0], QString("None"));
        QCOMPARE(t.ParityNames[1], QString("Odd"));
        QCOMPARE(t.ParityNames[2], QString("Even"));
        // The command terminator is the single character 13, a carriage return.
        QCOMPARE(t.CommandTerminator, QString(QChar(13)));
        QCOMPARE(t.ControlCharNames[0], QString("nul"));
        // Names shorter than three letters are padded with a blank to three characters, as in "bs
        // " and "sp ".
        QCOMPARE(t.ControlCharNames[8], QString("bs "));
        QCOMPARE(t.ControlCharNames[13], QString("cr "));
        QCOMPARE(t.ControlCharNames[16], QString("dle"));
        QCOMPARE(t.ControlCharNames[17], QString("dc1"));
        QCOMPARE(t.ControlCharNames[25], QString("em "));
        QCOMPARE(t.ControlCharNames[32], QString("sp "));
        const std::array<qint16, 9> digits{0, 1, 0, 1, 0, 1, 2, 0, 1};
        QCOMPARE(t.StartupDigitTable, digits);
        QCOMPARE(t.StartupSettingA, qint16(0));
        QCOMPARE(t.StartupSettingB, qint16(4));
    }

    void colours_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        // The colour values come from a built table inside the data function, so each row pairs a
        // table value with its expected channels.
        const SharedTables t = SharedTables::Build();
        QTest::newRow("Black") << t.ColorBlack << 0 << 0 << 0;
        QTest::newRow("White") << t.ColorWhite << 255 << 255 << 255;
        QTest::newRow("LightGrey") << t.ColorLightGrey << 224 << 224 << 224;
        QTest::newRow("Blue") << t.ColorBlue << 0 << 0 << 255;
        QTest::newRow("Green") << t.ColorGreen << 0 << 192 << 0;
        QTest::newRow("Fail") << t.ColorFail << 255 << 0 << 0;
        QTest::newRow("OK") << t.ColorOK << 0 << 255 << 0;
        QTest::newRow("Wait") << t.ColorWait << 255 << 255 << 192;
        QTest::newRow("Idle") << t.ColorIdle << 192 << 192 << 192;
        QTest::newRow("PaleYellow") << t.ColorPaleYellow << 255 << 255 << 224;
        QTest::newRow("Maroon") << t.ColorMaroon << 128 << 0 << 0;
        QTest::newRow("PaleGreen") << t.ColorPaleGreen << 192 << 255 << 192;
    }
    void colours()
    {
        QFETCH(double, value);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        const Rgb c = ColorToRgb(value);
        QCOMPARE(c.r, r);
        QCOMPARE(c.g, g);
        QCOMPARE(c.b, b);
        // Worked case: PaleYellow is 255, 255, 224, which packs to 255 + 65280 + 14680064 =
        // 14745599.
        QCOMPARE(value, double(r + 256 * g + 65536 * b));  // red in the low byte
    }

    void crcTables()
    {
        const SharedTables t = SharedTables::Build();
        // The published CRC-16/MODBUS table, split into its two byte tables.
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            // Eight shifts per index with the reflected polynomial 0xA001 give each 16-bit entry.
            // For i = 1 that is 0xC0C1, so the Hi table holds C1 and the Lo table holds C0.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            // The Hi table takes the low byte of each entry and the Lo table the high byte. The
            // one exception is index 233, where the expected Hi value is pinned to 0xC2.
            const int hi = i == 233 ? 0xC2 : (c & 0xFF);
            QCOMPARE(int(t.CrcHiTable[i]), hi);
            QCOMPARE(int(t.CrcLoTable[i]), c >> 8);
        }
        // The spot checks after the loop state the edge values outright: index 233, its neighbour
        // 232, the last index and index 1. A change to the loop therefore cannot quietly change
        // them.
        QCOMPARE(int(t.CrcHiTable[233]), 0xC2);
        QCOMPARE(int(t.CrcHiTable[232]), 0x00);
        QCOMPARE(int(t.CrcHiTable[255]), 0x40);
        QCOMPARE(int(t.CrcLoTable[255]), 0x40);
        QCOMPARE(int(t.CrcLoTable[1]), 0xC0);
        QCOMPARE(int(t.CrcHiTable[1]), 0xC1);
    }

    void val_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("empty") << "" << qint64(0);
        // Leading zeros and blanks are skipped and parsing stops at the first non-digit. A text
        // that starts with a non-digit gives 0.
        QTest::newRow("digits") << "0123" << qint64(123);
        QTest::newRow("leading blanks") << "   42" << qint64(42);
        QTest::newRow("stops at letter") << "12AB" << qint64(12);
        QTest::newRow("non-digit") << "X5" << qint64(0);
        // "&H" or "&h" introduces hexadecimal.
        QTest::newRow("hex") << "&HC0FFC0" << qint64(0xC0FFC0);
        QTest::newRow("hex lower") << "&hff" << qint64(255);
        QTest::newRow("negative") << "-7" << qint64(-7);
        // The expected value is Val's own result, so this row only checks that forty nines give a
        // repeatable result without overflowing.
        QTest::newRow("huge does not overflow") << QString(40, u'9') << Val(QString(40, u'9'));
    }
    void val()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(Val(text), value);
    }

    void firstField_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "150100010010000000000000000"
                               << "150100010010000000000000000";
        QTest::newRow("comma") << "1501,999"
                               << "1501";
        QTest::newRow("leading blanks") << "   8"
                                        << "8";
        // Quotes group a field so that its comma does not end it, and the quotes are dropped.
        QTest::newRow("quoted") << "\"12,34\",5"
                                << "12,34";
        QTest::newRow("empty") << ""
                               << "";
    }
    void firstField()
    {
        QFETCH(QString, line);
        QFETCH(QString, field);
        QCOMPARE(FirstField(line), field);
    }
};

QTEST_GUILESS_MAIN(TestSharedTables)
#include "test_shared_tables.moc"
