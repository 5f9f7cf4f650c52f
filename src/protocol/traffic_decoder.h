#pragma once
// What the bytes on the line mean: frames of the three protocols decoded for
// people, and the recorder's entries turned into the lines of the traffic
// window, of `gaugeset establish --trace` and of the saved text and CSV.
//
// Pure functions over bytes; the codec gives the CRC tables and the LRC.
#include "codec/crc16.h"
#include "codec/reply_check.h"
#include "traffic_recorder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace gs {

struct DecodedFrame {
    enum class Kind {
        Empty,      // no bytes
        Request,    // a request the program sent
        Reply,      // a valid reply
        Exception,  // a valid Modbus exception reply
        Echo,       // only the request's own bytes came back
        Partial,    // the start of a frame, cut short
        BadCheck,   // a whole frame whose CRC or LRC is wrong
        Noise,      // bytes that make no frame of the framing in force
    };
    Kind What = Kind::Empty;
    QString Meaning;      // one line for people
    bool Error = false;   // worth colouring as an error
    bool Echoed = false;  // the bytes began with the request's own bytes
    int Address = -1;     // Modbus address, or the Custom ASCII address character
    int Function = -1;    // Modbus function (with bit 7 for an exception)
    int ExceptionCode = 0;
    // Modbus RTU: which CRC tables the frame's check field fits.
    bool CrcStandard = false;
    bool CrcVariant = false;
    // The reply's address differs from the one the request asked.
    bool OtherAddress = false;
    // Modbus RTU: the CRC fits only the table the engine did not use.
    bool OtherTable = false;
};

// The meaning of a Modbus exception code, for people ("the meter does not
// have that register").
QString ExceptionMeaning(int code);

// Decodes one frame. sent: the program wrote it; request: the frame written
// last, for echo and address checks of a reply. table: the CRC table the
// engine used (a reply that fits only the other table says so).
DecodedFrame DecodeFrame(codec::Framing framing, codec::CrcTable table, bool sent, QByteArrayView bytes,
                         QByteArrayView request = {});

// One line of the traffic view.
struct TrafficLine {
    qint64 Ms = 0;
    TrafficEntry::Kind What = TrafficEntry::Kind::Event;
    TrafficEntry::Event Ev = TrafficEntry::Event::None;
    int Code = 0;  // the event's code (see TrafficEntry)
    QByteArray Bytes;
    QString Meaning;
    bool Error = false;
    DecodedFrame Frame;  // Sent and Received lines
    qint32 Baud = 0;
    QByteArray Request;  // Received lines: the request they answer
    qint64 Omitted = 0;  // received bytes of the run not kept in Bytes (see kTrafficRunBytes)
};

// A run of received chunks keeps at most this many bytes in its line (the
// rest is counted in Omitted), and the text of a line shows at most
// kTrafficTextBytes per text line: a longer run goes on continuation lines.
inline constexpr qsizetype kTrafficRunBytes = 1024;
inline constexpr qsizetype kTrafficTextBytes = 64;

// The entries as lines: consecutive received chunks join into one line (the
// time of the first), each decoded against the request written before it.
QList<TrafficLine> DecodeTraffic(const QList<TrafficEntry>& entries);

// Column texts.
QString TrafficDirection(const TrafficLine& line);  // "TX", "RX" or "--"
QString TrafficHex(const QByteArray& bytes);        // "01 03 00 65"
QString TrafficText(const QByteArray& bytes);       // printable characters, <CR> <LF>, others '.'
QString TrafficEventText(TrafficEntry::Event event, const QString& detail);

// One line as text (Save as text, --trace):
//   "    1234 ms  TX  01 03 00 65 00 02 D4 14  |..e...|  address 1: read ..."
// A line of more than kTrafficTextBytes bytes continues on lines of its own
// ("             RX+ ..."), and what the run left out is counted after it:
// "             RX+ (6500000 more bytes not kept)".
QString TrafficLineText(const TrafficLine& line);
// CSV (Save as CSV): a header, then one row per line; fields quoted.
QString TrafficCsvHeader();
QString TrafficLineCsv(const TrafficLine& line);

// The whole text of a recorder (Save as text, --trace): one line each, with
// a first line saying how many older entries the bound dropped, if any.
QString TrafficReportText(const TrafficRecorder& recorder);
QString TrafficReportText(const QList<TrafficLine>& lines, quint64 dropped);
QString TrafficReportCsv(const QList<TrafficLine>& lines);

}  // namespace gs
