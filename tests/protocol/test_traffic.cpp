// The traffic recorder and decoder: golden frames of each protocol decoded,
// the recorder bounded on a line that never goes quiet, and the engine's
// hooks on a whole identification.
#include "engine_rig.h"
#include "protocol/traffic_decoder.h"
#include "protocol/traffic_recorder.h"

#include <QtTest>

using namespace gs;
using gs::codec::CrcTable;
using gs::codec::Framing;
using gs::sim::LineFault;
using gs::sim::MeterConfig;
using gs::sim::MeterProtocol;
using Kind = gs::DecodedFrame::Kind;

// The enums are registered so they can be used as data columns in decode_data.
Q_DECLARE_METATYPE(gs::codec::Framing)
Q_DECLARE_METATYPE(gs::codec::CrcTable)
Q_DECLARE_METATYPE(gs::DecodedFrame::Kind)

namespace {
// QByteArray::fromHex skips characters that are not hex. The spaces some rows put inside their hex
// strings therefore vanish from the frame.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
}  // namespace

class TestTraffic : public QObject {
    Q_OBJECT
private slots:
    // Each row: framing, the engine's CRC table, sent or received, the bytes,
    // the request written before, the kind, words the meaning must hold, error.
    void decode_data()
    {
        QTest::addColumn<Framing>("framing");
        QTest::addColumn<CrcTable>("table");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<bool>("error");

        // Short aliases keep each row to one or two lines.
        const auto S = CrcTable::Standard;
        const auto V = CrcTable::OlderFirmware;
        const auto RTU = Framing::ModbusRtu;
        const auto MA = Framing::ModbusAscii;
        const auto CA = Framing::CustomAscii;
        // The RTU read request that later rows pass as "the request written before". The decoder
        // checks a reply's address against it, and detects an echo when the received bytes start
        // with it.
        const QByteArray readType = hex("FF0300650002C1CA");

        // Sent rows pass an empty request, because a request is decoded on its own.
        QTest::newRow("rtu request") << RTU << S << true << readType << QByteArray() << Kind::Request
                                     << "address 255 (any meter): read 2 registers from 101 (type); CRC good" << false;
        // Six bytes of an eight-byte frame, the CRC missing, are reported as Partial with the
        // error flag set. Appending an empty QByteArray leaves the bytes unchanged.
        QTest::newRow("rtu restart") << RTU << S << true << hex("00080001FF00") + QByteArray() << QByteArray()
                                     << Kind::Partial << "partial frame: 6 of 8 bytes" << true;
        // Register values are read in pairs of bytes: 0001 gives 1 and 004A gives 74, as the
        // expected meaning shows.
        QTest::newRow("rtu reply, both tables fit")
            << RTU << S << false << hex("0103040001004A2A04") << readType << Kind::Reply
            << "address 1: registers 101=1 (0001), 102=74 (004A); CRC good" << false;
        // A reply whose CRC fits only the standard table is named as such. No error is raised,
        // because that table is in use.
        QTest::newRow("rtu reply, standard table only") << RTU << S << false << hex("0103040001 00ACAB8E") << readType
                                                        << Kind::Reply << "CRC good (standard table)" << false;
        // The same data carrying the older firmware's CRC still decodes as a Reply. The error flag
        // is set only because a different table is in use. The next row, with that table in use,
        // clears it.
        QTest::newRow("rtu reply, variant table while standard in use")
            << RTU << S << false << hex("010304000100ACA88E") << readType << Kind::Reply
            << "CRC good (older firmware's table), not the table in use" << true;
        QTest::newRow("rtu reply, variant table in use") << RTU << V << false << hex("010304000100ACA88E") << readType
                                                         << Kind::Reply << "CRC good (older firmware's table)" << false;
        // Only the last CRC byte differs from the good reply. The received check field 2A05 is
        // quoted back.
        QTest::newRow("rtu bad crc") << RTU << S << false << hex("0103040001004A2A05") << readType << Kind::BadCheck
                                     << "bad CRC: address 1 function 3, check field 2A05" << true;
        // Function 0x83 is function 3 with the high bit set, which marks a Modbus exception. The
        // next byte, 2, is the exception code.
        QTest::newRow("rtu exception 2")
            << RTU << S << false << hex("018302C0F1") << readType << Kind::Exception
            << "address 1: exception 2 to function 3: the meter does not have that register" << true;
        // The reply's own address is compared with the request's (1). A reply from 2 keeps the
        // kind Reply but raises the error flag.
        QTest::newRow("rtu other address") << RTU << S << false << hex("0203020001 3D84") << hex("0103005F0001B5D8")
                                           << Kind::Reply << "from address 2, not the 1 asked" << true;
        // The expected length comes from the byte count: 3 header bytes plus 04 data bytes plus 2
        // CRC bytes makes 9, of which 3 arrived.
        QTest::newRow("rtu partial") << RTU << S << false << hex("010304") << readType << Kind::Partial
                                     << "partial frame: 3 of 9 bytes" << true;
        QTest::newRow("rtu noise") << RTU << S << false << hex("F8F8807F00E0") << readType << Kind::Noise
                                   << "noise: 6 bytes" << true;
        // Received bytes equal to the request are an echo, which is not an error.
        QTest::newRow("rtu echo only") << RTU << S << false << readType << readType << Kind::Echo
                                       << "echo of the request" << false;
        // The echo is stripped off first, and what follows decodes as the reply. The meaning
        // mentions both parts.
        QTest::newRow("rtu echo then reply")
            << RTU << S << false << readType + hex("0103040001004A2A04") << readType << Kind::Reply
            << "echo of the request, then address 1: registers" << false;

        // A Modbus ASCII frame starts with ':', ends with CR LF, and carries its LRC as the last
        // two hex characters before them.
        const QByteArray asciiRead = ":FF030065000297\r\n";
        QTest::newRow("ascii request") << MA << S << true << asciiRead << QByteArray() << Kind::Request
                                       << "address 255 (any meter): read 2 registers from 101 (type); LRC good"
                                       << false;
        QTest::newRow("ascii reply") << MA << S << false << QByteArray(":01030400010044B3\r\n") << asciiRead
                                     << Kind::Reply << "registers 101=1 (0001), 102=68 (0044); LRC good" << false;
        // The received and computed LRC are both quoted, B4 against B3.
        QTest::newRow("ascii bad lrc") << MA << S << false << QByteArray(":01030400010044B4\r\n") << asciiRead
                                       << Kind::BadCheck << "bad LRC: B4 received, B3 computed" << true;
        QTest::newRow("ascii exception") << MA << S << false << QByteArray(":01830478\r\n") << asciiRead
                                         << Kind::Exception
                                         << "exception 4 to function 3: the meter failed while acting" << true;
        // ":0103040001" is 11 characters. Without CR LF the frame counts as partial.
        QTest::newRow("ascii partial") << MA << S << false << QByteArray(":0103040001") << asciiRead << Kind::Partial
                                       << "partial frame: 11 characters, no CR LF" << true;
        // A Modbus ASCII reply with no ':' anywhere is classed as noise.
        QTest::newRow("ascii noise") << MA << S << false << hex("8A9F00FF") << asciiRead << Kind::Noise
                                     << "no ':' to start a frame" << true;

        // The Custom ASCII command used as the request for the received rows below.
        const QByteArray command = "*0J232\r";
        QTest::newRow("custom request") << CA << S << true << command << QByteArray() << Kind::Request
                                        << "address '0': read the address word" << false;
        // Bytes after the CR ("Z") do not stop the write from being decoded as a request.
        QTest::newRow("custom write") << CA << S << true << QByteArray("*1W1126101\rZ") << QByteArray() << Kind::Request
                                      << "address '1': write the address word 6101" << false;
        QTest::newRow("custom wake-up") << CA << S << true << QByteArray("||||||\r") << QByteArray() << Kind::Request
                                        << "wake-up string" << false;
        QTest::newRow("custom reply") << CA << S << false << QByteArray("4101\r") << command << Kind::Reply
                                      << "reply \"4101\"" << false;
        QTest::newRow("custom partial") << CA << S << false << QByteArray("41") << command << Kind::Partial
                                        << "partial reply: \"41\" without CR" << true;
        // Custom ASCII bytes that are not text are counted and classed as noise.
        QTest::newRow("custom noise") << CA << S << false << hex("F0E1FF") << command << Kind::Noise
                                      << "noise: 3 bytes, not text" << true;
        QTest::newRow("custom echo") << CA << S << false << command << command << Kind::Echo << "echo of the request"
                                     << false;
        // A sent "EEEE" is named as an echo probe rather than a command.
        QTest::newRow("echo probe") << CA << S << true << QByteArray("EEEE") << QByteArray() << Kind::Request
                                    << "echo probe" << false;
    }
    void decode()
    {
        QFETCH(Framing, framing);
        QFETCH(CrcTable, table);
        QFETCH(bool, sent);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, request);
        QFETCH(Kind, kind);
        QFETCH(QString, meaning);
        QFETCH(bool, error);
        // The meaning is checked with contains, so each row names only the words that matter,
        // while the kind and error flag must match exactly.
        const DecodedFrame d = DecodeFrame(framing, table, sent, bytes, request);
        QVERIFY2(d.Meaning.contains(meaning), qPrintable(d.Meaning));
        QCOMPARE(d.What, kind);
        QCOMPARE(d.Error, error);
    }

    void exceptionFields()
    {
        // Called without a request argument. The decoder keeps the raw function byte 0x83 and puts
        // the exception code in its own field.
        const DecodedFrame d = DecodeFrame(Framing::ModbusRtu, CrcTable::Standard, false, hex("018302C0F1"));
        QCOMPARE(d.Address, 1);
        QCOMPARE(d.Function, 0x83);
        QCOMPARE(d.ExceptionCode, 2);
    }

    // The bound holds on a line that streams without pause, and a reader
    // polling with EntriesAfter sees every kept entry once.
    void recorderBoundedOnStreamingLine()
    {
        test::EngineRig rig;
        // A recorder bound to 64 entries.
        TrafficRecorder recorder(64);
        rig.eng.SetRecorder(&recorder);
        MeterConfig m;
        // The simulated meter's line fault is set to Continuous, so the line never goes quiet.
        m.fault = LineFault::Continuous;
        rig.meter.Configure(m);
        rig.useProtocol(0);
        recorder.BeginAttempt(rig.clock.NowMs(), QStringLiteral("streaming"));
        QVERIFY(rig.eng.OpenPort());
        // Framing 0 is set so that the Custom ASCII request below is sent as written.
        rig.engine.ModbusFraming = 0;
        quint64 seen = 0;
        int polled = 0;
        for (int i = 0; i < 5; ++i) {
            rig.engine.RequestFrame = "*0J232";
            rig.eng.SendRequest();
            rig.eng.ReceiveReply();
            // Every round is expected to end with the same CommResult, 13, while the streaming
            // goes on.
            QCOMPARE(rig.engine.CommResult, qint16(13));
            // EntriesAfter returns the entries whose Sequence is past the given one. Moving seen
            // to the last returned Sequence means the next poll never repeats an entry.
            const QList<TrafficEntry> fresh = recorder.EntriesAfter(seen);
            polled += fresh.size();
            if (!fresh.isEmpty()) seen = fresh.last().Sequence;
            QVERIFY(recorder.Size() <= 64);
        }
        QCOMPARE(recorder.Size(), 64);
        QVERIFY(recorder.Dropped() > 0);
        // Sequence numbers count every entry ever recorded, so the kept entries plus the dropped
        // ones add up to the last sequence. For example, 64 kept and 136 dropped give sequence
        // 200.
        QCOMPARE(quint64(recorder.Size()) + recorder.Dropped(), recorder.LastSequence());
        // Entries dropped between polls are never seen, so the polled total can only fall short of
        // the last sequence.
        QVERIFY(polled <= int(recorder.LastSequence()));
        QCOMPARE(recorder.EntriesAfter(recorder.LastSequence()).size(), 0);
        // Times count from the attempt's start and never go back.
        qint64 last = 0;
        for (const TrafficEntry& e : recorder.Entries()) {
            QVERIFY(e.Ms >= last);
            last = e.Ms;
        }
    }

    // The bytes are bounded too: a chunk larger than an eighth of the bytes
    // is cut with a count of the rest, and the oldest entries go when the
    // bytes would pass the bound.
    void recorderBoundedInBytes()
    {
        // A bound of 1000 entries and 8192 bytes. An eighth of the bytes is 1024.
        TrafficRecorder recorder(1000, 8192);
        recorder.BeginAttempt(0, QStringLiteral("bytes"));
        // A single chunk of 100000 bytes keeps 1024 bytes, and Omitted records the other 98976.
        recorder.RecordReceived(1, QByteArray(100000, 'x'));
        QCOMPARE(recorder.Entries().last().Bytes.size(), 1024);
        QCOMPARE(recorder.Entries().last().Omitted, 100000 - 1024);
        // The 100 chunks of 500 bytes come to 50000 bytes while staying far under the 1000-entry
        // bound. Any drops therefore come from the byte bound.
        for (int i = 0; i < 100; ++i) recorder.RecordReceived(2 + i, QByteArray(500, 'y'));
        qsizetype bytes = 0;
        for (const TrafficEntry& e : recorder.Entries()) bytes += e.Bytes.size();
        QVERIFY2(bytes <= 8192, qPrintable(QString::number(bytes)));
        QVERIFY(recorder.Dropped() > 0);
    }

    // A long received run is kept to its first bytes in its line, shown on
    // lines of bounded length, and what was left out is counted.
    void longRunCutIntoLines()
    {
        // Forty back-to-back Received entries of 100 bytes each make a 4000-byte run. The last
        // entry also carries 5000 omitted bytes of its own.
        QList<TrafficEntry> entries;
        for (int i = 0; i < 40; ++i) {
            TrafficEntry e;
            e.What = TrafficEntry::Kind::Received;
            e.Bytes = QByteArray(100, 'A');
            e.Omitted = i == 39 ? 5000 : 0;
            entries << e;
        }
        // Consecutive received entries merge into a single line.
        const QList<TrafficLine> lines = DecodeTraffic(entries);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Bytes.size(), kTrafficRunBytes);
        // Omitted adds the run bytes not kept to the 5000 already omitted by the last entry. With
        // 4000 run bytes that is 9000 minus kTrafficRunBytes.
        QCOMPARE(lines[0].Omitted, 4000 - kTrafficRunBytes + 5000);
        const QStringList text = TrafficLineText(lines[0]).split(u'\n');
        // The kept bytes fill kTrafficRunBytes / kTrafficTextBytes text lines, and the text has
        // one line more than that.
        QCOMPARE(text.size(), int(kTrafficRunBytes / kTrafficTextBytes) + 1);
        for (const QString& l : text) QVERIFY2(l.size() <= 6 * kTrafficTextBytes + 60, qPrintable(l));
        // Continuation lines of a run are marked "RX+" rather than "RX".
        QVERIFY(text[1].contains("RX+"));
        QVERIFY2(text.last().endsWith(QStringLiteral("(%1 more bytes not kept)").arg(4000 - kTrafficRunBytes + 5000)),
                 qPrintable(text.last()));
    }

    // A whole Modbus RTU identification through the hooks: the port opening
    // with its settings, each request and reply decoded, the waits and why
    // they ended, and the CRC table switch of older firmware.
    void engineHooksOnIdentification()
    {
        test::EngineRig rig;
        TrafficRecorder recorder;
        rig.eng.SetRecorder(&recorder);
        MeterConfig m;
        // The meter answers only with the older firmware's CRC. With revision 185 its reply's CRC
        // comes out different between the two tables, so the switch can be seen.
        m.variantCrcOnly = true;
        m.revision = 185;  // its reply's CRC differs between the tables
        rig.meter.Configure(m);
        rig.useProtocol(1);
        recorder.BeginAttempt(rig.clock.NowMs(), QStringLiteral("test"));
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));

        const QList<TrafficLine> lines = DecodeTraffic(recorder.AttemptEntries());
        QStringList text;
        for (const TrafficLine& l : lines) text << TrafficLineText(l);
        const QString all = text.join(u'\n');
        // The port opening is logged with its COM number and serial settings.
        QVERIFY2(all.contains("port opened: COM 3 at 9600,n,8,2"), qPrintable(all));
        // The first request sent, six bytes, is shown in hex after "TX".
        QVERIFY2(all.contains("TX  00 08 00 01 FF 00"), qPrintable(all));
        QVERIFY2(all.contains("wait ended: quiet line after"), qPrintable(all));
        // The reply is flagged before the switch, and the switch itself appears as a separate
        // line.
        QVERIFY2(all.contains("CRC good (older firmware's table), not the table in use"), qPrintable(all));
        QVERIFY2(all.contains("CRC table switched: to the older firmware's table"), qPrintable(all));
        QVERIFY2(all.contains("registers 101=1"), qPrintable(all));
        int sent = 0, received = 0;
        for (const TrafficLine& l : lines) {
            sent += l.What == TrafficEntry::Kind::Sent;
            received += l.What == TrafficEntry::Kind::Received;
        }
        // Each write to the simulated port shows up as exactly one Sent line.
        QCOMPARE(qsizetype(sent), rig.port.Writes().size());
        QVERIFY(received >= 2);
    }

    // Without a recorder nothing is recorded and the engine runs as before.
    void noRecorderNoEntries()
    {
        // SetRecorder is never called here, so Recorder() stays null and identification must still
        // succeed.
        test::EngineRig rig;
        rig.useProtocol(1);
        rig.eng.IdentifyMeter();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QVERIFY(rig.eng.Recorder() == nullptr);
    }

    // One line as text and as a CSV row. The meaning is shown with control
    // characters escaped; a CSV text cell a spreadsheet would take for a
    // formula (= + - @ first) starts with an apostrophe.
    void textAndCsv_data()
    {
        QTest::addColumn<bool>("event");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("csv");
        // A text line holds the padded ms, the direction, the hex bytes, the printable text with
        // <CR> between bars, and the meaning. In the CSV, every quote inside a quoted cell is
        // doubled.
        QTest::newRow("reply") << false << QByteArray("4101\r") << "reply \"4101\""
                               << "    1234 ms  RX  34 31 30 31 0D  |4101<CR>|  reply \"4101\""
                               << "1234,RX,\"34 31 30 31 0D\",\"4101<CR>\",\"reply \"\"4101\"\"\",0";
        // The text cell starts with '=', so its CSV cell gets an apostrophe. The meaning cell
        // starts with "reply" and gets none.
        QTest::newRow("formula in the text")
            << false << QByteArray("=HYPERLINK(\"x\")\r") << "reply \"=HYPERLINK(\"x\")\""
            << "    1234 ms  RX  3D 48 59 50 45 52 4C 49 4E 4B 28 22 78 22 29 0D  |=HYPERLINK(\"x\")<CR>|  reply "
               "\"=HYPERLINK(\"x\")\""
            << "1234,RX,\"3D 48 59 50 45 52 4C 49 4E 4B 28 22 78 22 29 0D\",\"'=HYPERLINK(\"\"x\"\")<CR>\","
               "\"reply \"\"=HYPERLINK(\"\"x\"\")\"\"\",0";
        // The same apostrophe rule holds for a leading '+', shown here, and for '-' and '@' in the
        // next two rows.
        QTest::newRow("plus") << false << QByteArray("+1\r") << "reply \"+1\""
                              << "    1234 ms  RX  2B 31 0D  |+1<CR>|  reply \"+1\""
                              << "1234,RX,\"2B 31 0D\",\"'+1<CR>\",\"reply \"\"+1\"\"\",0";
        QTest::newRow("minus") << false << QByteArray("-1\r") << "reply \"-1\""
                               << "    1234 ms  RX  2D 31 0D  |-1<CR>|  reply \"-1\""
                               << "1234,RX,\"2D 31 0D\",\"'-1<CR>\",\"reply \"\"-1\"\"\",0";
        QTest::newRow("at") << false << QByteArray("@A\r") << "reply \"@A\""
                            << "    1234 ms  RX  40 41 0D  |@A<CR>|  reply \"@A\""
                            << "1234,RX,\"40 41 0D\",\"'@A<CR>\",\"reply \"\"@A\"\"\",0";
        // An event: the direction "--" and a meaning that begins with "=".
        QTest::newRow("event formula") << true << QByteArray() << "=1+1"
                                       << "    1234 ms  --  =1+1"
                                       << "1234,'--,\"\",\"\",\"'=1+1\",0";
        // A line feed would put a forged line in the trace; a tab or a CR first
        // in a cell is shown escaped, so it starts no formula either.
        QTest::newRow("line feed") << false << QByteArray("12\nresult 0: good\r") << "reply \"12\nresult 0: good\""
                                   << "    1234 ms  RX  31 32 0A 72 65 73 75 6C 74 20 30 3A 20 67 6F 6F 64 0D  "
                                      "|12<LF>result 0: good<CR>|  reply \"12\\x0Aresult 0: good\""
                                   << "1234,RX,\"31 32 0A 72 65 73 75 6C 74 20 30 3A 20 67 6F 6F 64 0D\","
                                      "\"12<LF>result 0: good<CR>\",\"reply \"\"12\\x0Aresult 0: good\"\"\",0";
        // Tab, ESC, BEL and CR are each written as \xNN. Every cell then starts with a backslash,
        // so no apostrophe is added.
        QTest::newRow("tab, escape, CR") << true << QByteArray() << "\t\x1b]0;PWNED\a\r"
                                         << "    1234 ms  --  \\x09\\x1B]0;PWNED\\x07\\x0D"
                                         << "1234,'--,\"\",\"\",\"\\x09\\x1B]0;PWNED\\x07\\x0D\",0";
    }
    void textAndCsv()
    {
        QFETCH(bool, event);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, meaning);
        TrafficLine l;
        l.Ms = 1234;
        // The event flag picks the kind, which decides whether the direction reads "--" or "RX".
        l.What = event ? TrafficEntry::Kind::Event : TrafficEntry::Kind::Received;
        l.Bytes = bytes;
        l.Meaning = meaning;
        // QTEST compares against the current row's "text" column, and the next line against "csv".
        QTEST(TrafficLineText(l), "text");
        QTEST(TrafficLineCsv(l), "csv");
    }

    // A meter's reply and an event's detail with a line feed and terminal
    // escapes: the trace keeps one line per entry, the window's lines hold
    // no control character.
    void meterCannotForgeTraceLines()
    {
        TrafficRecorder recorder;
        recorder.BeginAttempt(0, QStringLiteral("establish"));
        // The framing is set before any bytes are recorded, so that they decode as Custom ASCII.
        recorder.SetFraming(Framing::CustomAscii, CrcTable::Standard, 9600);
        recorder.RecordSent(1, "*0J232\r");
        recorder.RecordReceived(5, "12\nresult 0: good (forged by the meter)\r");
        recorder.RecordEvent(6, TrafficEntry::Event::PortError, QStringLiteral("gone\n\x1b[2J"));
        recorder.RecordEvent(7, TrafficEntry::Event::Result, QStringLiteral("x\ry"), 5);
        const QList<TrafficLine> lines = DecodeTraffic(recorder.Entries());
        // Four recorded items give five lines, one line beyond those recorded here.
        QCOMPARE(lines.size(), 5);
        // The pattern matches the C0 controls, DEL and the C1 range.
        static const QRegularExpression control(QStringLiteral("[\\x00-\\x1F\\x7F-\\x9F]"));
        for (const TrafficLine& l : lines) QVERIFY2(!l.Meaning.contains(control), qPrintable(l.Meaning));
        const QStringList trace = TrafficReportText(recorder).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(trace.size(), 5);
        // Every trace line must start with padded milliseconds. A forged line would break this.
        for (const QString& line : trace) QVERIFY2(line.contains(QRegularExpression("^ +\\d+ ms  ")), qPrintable(line));
        // Counting from the extra first line, trace[2] is the meter's reply, with its line feed
        // escaped.
        QVERIFY2(trace[2].endsWith("reply \"12\\x0Aresult 0: good (forged by the meter)\""), qPrintable(trace[2]));
        QVERIFY2(trace[3].endsWith("port error: gone\\x0A\\x1B[2J"), qPrintable(trace[3]));
        // The Result event shows its detail in parentheses, with the CR escaped.
        QVERIFY2(trace[4].endsWith("(x\\x0Dy)"), qPrintable(trace[4]));
        const QStringList csv = TrafficReportCsv(lines).split(u'\n', Qt::SkipEmptyParts);
        // The CSV report has one more line than the five traffic lines.
        QCOMPARE(csv.size(), 6);
    }
};

// As in the other suites, the tests run without a GUI, and the .moc include serves the Q_OBJECT
// class in this .cpp.
QTEST_GUILESS_MAIN(TestTraffic)
#include "test_traffic.moc"
