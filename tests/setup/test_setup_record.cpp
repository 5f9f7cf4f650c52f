/*
 * Tests the fixed character layout of the two setup lines through SetupRecord and the free
 * functions: formatting and parsing a record, the fields tiling the 27-character setup string and
 * the 28-character node line, how values that do not fit are written, the normalising rules each
 * screen uses, the option-field check, and a store round trip. Every check starts from
 * kDefaultSetupString or from the record built by distinctRecord.
 */
#include "common/files.h"
#include "setup/setup_state.h"
#include "setup/setup_store.h"

#include <QtTest>

using namespace gs;

namespace {

// A record whose every field holds a value no other field holds.
SetupRecord distinctRecord()
{
    // Each field has its own value, so a field written to the wrong place or read from the wrong
    // place shows up as a mismatch.
    SetupRecord r;
    r.Type = 7;
    r.RateIndex = 6;
    r.ComPort = 42;
    r.Protocol = 2;
    r.Parity = 1;
    r.StopBitCode = 3;
    r.AsciiAddress = QStringLiteral("K");
    r.Address = 247;
    r.HalfDuplex = 1;
    r.Revision = 135;
    r.LinkState = 2;
    r.Brand = 8;
    r.DeviceChoice = 3;
    r.StopBitsOption = 2;
    r.ProbeCodes = QStringLiteral("0E0A1B1C");
    r.TcpPort = 0x01F6;
    r.Mac = QStringLiteral("A1B2C3D4E5F6");
    r.UdpPort2 = 0xF6CB;
    r.IpAddress = QStringLiteral("7F000001");
    return r;
}

}  // namespace

class TestSetupRecord : public QObject {
    Q_OBJECT
private slots:
    void formatsBothLinesInTheirPlaces()
    {
        const SetupRecord r = distinctRecord();
        // Read in field order: 7, 6, 42, 2, 1, 3, K, 247, 1, 135, 2, 8, 3, 2, then the eight probe
        // characters. The node line holds the two ports as four hex digits each, the 12-character
        // MAC and the 8-character IP.
        QCOMPARE(r.FormatSetupString(), QString("7642213K247113528320E0A1B1C"));
        QCOMPARE(r.FormatNodeLine(), QString("01F6A1B2C3D4E5F6F6CB7F000001"));
        QCOMPARE(SetupRecord::Parse(r.FormatSetupString(), r.FormatNodeLine()), r);
    }

    // Each field written alone lands in its own characters: parsing gives
    // that field's new value and every other field its old one.
    void everyFieldStandsAlone()
    {
        // Copies only field f from the record's line into the default line. Parsing that line and
        // formatting it again must reproduce it exactly, with f read from the target and every
        // other field from the default.
        const QString base = QString::fromLatin1(kDefaultSetupString);
        const QString target = distinctRecord().FormatSetupString();
        for (SetupField f : AllSetupFields()) {
            QString line = base;
            WriteSetupText(line, f, ReadSetupText(target, f));
            // An empty node line is passed because only the setup string is checked here.
            const QString parsed = SetupRecord::Parse(line, QString()).FormatSetupString();
            QCOMPARE(parsed, line);
            for (SetupField g : AllSetupFields())
                QCOMPARE(ReadSetupText(parsed, g), ReadSetupText(g == f ? target : base, g));
        }
        // The fields tile both lines with no gap and no overlap.
        int next = 1;
        for (SetupField f : AllSetupFields()) {
            QCOMPARE(PlaceOf(f).pos, next);
            next += PlaceOf(f).width;
        }
        // Fields start at position 1, each one where the previous ended, so the widths sum to
        // kSetupStringLength.
        QCOMPARE(next, kSetupStringLength + 1);
        next = 1;
        for (NodeField f : AllNodeFields()) {
            QCOMPARE(PlaceOf(f).pos, next);
            next += PlaceOf(f).width;
        }
        // The node fields fill 4 + 12 + 4 + 8 = 28 characters.
        QCOMPARE(next, 29);
    }

    // How a value that does not fit its field is written.
    void fieldWriting_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");  // used when not null
        QTest::addColumn<QString>("line");
        const QString d = QString::fromLatin1(kDefaultSetupString);
        // Replaces characters in the default line starting at the 1-based position pos, giving the
        // expected line for each row.
        auto with = [&](int pos, const QString& chars) { return QString(d).replace(pos - 1, chars.size(), chars); };
        // 123 does not fit the two-character port field, so only "23" is written.
        QTest::newRow("port keeps last two digits")
            << int(SetupField::ComPort) << qint64(123) << QString() << with(3, "23");
        QTest::newRow("port padded") << int(SetupField::ComPort) << qint64(5) << QString() << with(3, "05");
        QTest::newRow("address padded") << int(SetupField::Address) << qint64(5) << QString() << with(9, "005");
        QTest::newRow("revision") << int(SetupField::Revision) << qint64(999) << QString() << with(13, "999");
        // The text is written from the field's first character, so "AB" replaces only the first
        // two of the eight probe characters.
        QTest::newRow("text from its first character")
            << int(SetupField::ProbeCodes) << qint64(0) << QString("AB") << with(20, "AB");
        // The one-character field takes only "0" from "01".
        QTest::newRow("text cut to the field")
            << int(SetupField::AsciiAddress) << qint64(0) << QString("01") << with(8, "0");
    }
    void fieldWriting()
    {
        QFETCH(int, field);
        QFETCH(qint64, number);
        QFETCH(QString, text);
        QFETCH(QString, line);
        QString s = QString::fromLatin1(kDefaultSetupString);
        // A null text column selects the numeric writer, and any other value the text writer.
        if (text.isNull())
            WriteSetupNumber(s, SetupField(field), number);
        else
            WriteSetupText(s, SetupField(field), text);
        QCOMPARE(s, line);
    }

    void editsNeverChangeTheLength()
    {
        QString shortLine = QStringLiteral("15010");
        // Parity sits at position 6, beyond the five-character line, so nothing is written. The
        // port at positions 3 to 4 is overwritten.
        WriteSetupNumber(shortLine, SetupField::Parity, 2);   // just beyond the end
        WriteSetupNumber(shortLine, SetupField::ComPort, 7);  // inside
        QCOMPARE(shortLine, QString("15070"));
        // Address starts at position 9, outside the line, so it reads as empty text and the number
        // 0.
        QCOMPARE(ReadSetupText(shortLine, SetupField::Address), QString());
        QCOMPARE(ReadSetupNumber(shortLine, SetupField::Address), qint64(0));
        // A whole rebuild writes every field without its sign and always 27.
        SetupRecord r;
        r.ComPort = -3;
        r.Revision = 1234;
        // Revision 1234 is too wide for its three characters and keeps "234". Fields left unset
        // are written as zeros.
        QCOMPARE(r.FormatSetupString(), QString("000300000000234000000000000"));
    }

    // The normalising rules of the setup string, as the screens apply them.
    void normalising_data()
    {
        // Each rule name selects one function in normalising(): selection uses brand 3, and
        // private label uses type 5 with brand 8 at position 17.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        const QString d = QString::fromLatin1(kDefaultSetupString);
        QTest::newRow("comm: short padded") << "comm"
                                            << "15"
                                            << "150000000000000000000000000";
        QTest::newRow("comm: long cut") << "comm" << d + "99" << d;
        QTest::newRow("comm: 27 kept") << "comm" << d << d;
        QTest::newRow("selection: 16 kept as head") << "selection"
                                                    << "2502000100000000"
                                                    << "2502000100000000" + QString("3") + "1100000000";
        QTest::newRow("selection: other head replaced") << "selection"
                                                        << "25020"
                                                        << "1501000100000000" + QString("3") + "1100000000";
        QTest::newRow("selection: nothing loaded") << "selection"
                                                   << ""
                                                   << "1501000100000000" + QString("3") + "1100000000";
        // Node hand-off keeps a 27-character line. Any other length becomes one fixed line.
        QTest::newRow("node: 27 kept") << "node"
                                       << "250100010010000000000000000"
                                       << "250100010010000000000000000";
        QTest::newRow("node: other replaced") << "node"
                                              << "2501"
                                              << "150100010010000001100000000";
        QTest::newRow("private label: 27") << "private" << d << "550100010010000080000000000";
        // The private-label rule pads a short line to 27, but leaves a 20-character line at 20
        // with only positions 1 and 17 changed.
        QTest::newRow("private label: short") << "private"
                                              << "1"
                                              << "500000000000000080000000000";
        QTest::newRow("private label: 20 stays 20") << "private"
                                                    << "11111111111111111111"
                                                    << "51111111111111118111";
        // The MAC, characters 5 to 16 of the node line, becomes zeros. A short node line is padded
        // only to 16.
        QTest::newRow("node line: MAC cleared") << "mac"
                                                << "01F6A1B2C3D4E5F6F6CB7F000001"
                                                << "01F6000000000000F6CB7F000001";
        QTest::newRow("node line: short padded") << "mac"
                                                 << "01F6AB"
                                                 << "01F6000000000000";
    }
    void normalising()
    {
        QFETCH(QString, rule);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QString got;
        if (rule == "comm") got = NormaliseSetupString(in);
        if (rule == "selection") got = SelectionSetupString(in, 3);
        if (rule == "node") got = NodeHandOffSetupString(in);
        if (rule == "private") got = PrivateLabelSetupString(in, 5);
        if (rule == "mac") got = NodeLineWithoutMac(in);
        QCOMPARE(got, out);
    }

    // An option field holds a digit with an option behind it, or becomes 0.
    void optionFields_data()
    {
        // ReadSetupOption accepts only digits below the given count of 3. Anything else reads 0,
        // and 0 is also written back into the line.
        QTest::addColumn<QString>("chars");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("after");
        QTest::newRow("valid") << "2" << 2 << "2";
        QTest::newRow("no such option") << "3" << 0 << "0";
        QTest::newRow("letter") << "A" << 0 << "0";
        QTest::newRow("blank") << " " << 0 << "0";
    }
    void optionFields()
    {
        QFETCH(QString, chars);
        QFETCH(int, value);
        QFETCH(QString, after);
        QString s = QString::fromLatin1(kDefaultSetupString);
        WriteSetupText(s, SetupField::Protocol, chars);
        QCOMPARE(int(ReadSetupOption(s, SetupField::Protocol, 3)), value);
        QCOMPARE(ReadSetupText(s, SetupField::Protocol), after);
    }

    // The store writes the record's two lines, and reads the same record back.
    void storeRoundTrip()
    {
        QTemporaryDir dir;
        const SetupRecord r = distinctRecord();
        SetupState s;
        // The record's two lines go into the state and are saved as Latin-1 text with CRLF
        // endings.
        s.SetupString = r.FormatSetupString();
        s.SetupLine2 = r.FormatNodeLine();
        const SetupStore store(dir.path());
        QVERIFY(store.Save(s));
        QCOMPARE(gs::test::readFile(store.Path()), (s.SetupString + "\r\n" + s.SetupLine2 + "\r\n").toLatin1());
        SetupState back;
        QVERIFY(store.Load(back));
        QCOMPARE(back.Record(), r);
        // A field edited by name and saved again changes only its characters.
        back.Write(SetupField::ComPort, 9);
        QVERIFY(store.Save(back));
        SetupState again;
        QVERIFY(store.Load(again));
        SetupRecord expected = r;
        expected.ComPort = 9;
        QCOMPARE(again.Record(), expected);
    }
};

// Same QCoreApplication-based main as the other test files, so no display is needed.
QTEST_GUILESS_MAIN(TestSetupRecord)
#include "test_setup_record.moc"
