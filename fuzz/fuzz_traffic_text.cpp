// The trace and CSV writers of the traffic window: any bytes on the line and
// any event detail give one trace line per decoded line (a long run of bytes
// goes on continuation lines) and one CSV row per line, with no control
// character but the line ends, and no CSV cell a spreadsheet would take for a
// formula. The text escaping is idempotent.
#include "app/visible_text.h"
#include "protocol/traffic_decoder.h"
#include "protocol/traffic_recorder.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool hasControl(const QString& s, bool lineEndsAllowed)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (lineEndsAllowed && u == u'\n') continue;
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) return true;
    }
    return false;
}

// The cells of one CSV row (fields in double quotes, "" for a quote).
QStringList cells(const QString& row)
{
    QStringList out;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = row[i];
        if (quoted) {
            if (c == u'"' && i + 1 < row.size() && row[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            out << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (quoted) std::abort();
    out << cell;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const QByteArray all(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // The escaping itself: no control character left, and showing twice
    // changes nothing.
    for (const QString& s : {QString::fromLatin1(all), QString::fromUtf8(all)}) {
        const QString shown = gs::VisibleText(s);
        if (hasControl(shown, false) || gs::VisibleText(shown) != shown) std::abort();
    }

    // Entries: the input split at 0xFF; each piece's first byte says what it
    // is (sent, received, an event with the rest as its detail).
    gs::TrafficRecorder recorder(64);
    recorder.BeginAttempt(0, QStringLiteral("fuzz"));
    recorder.SetFraming(gs::codec::Framing(data[0] % 3),
                        (data[0] & 4) ? gs::codec::CrcTable::OlderFirmware : gs::codec::CrcTable::Standard, 9600);
    qint64 ms = 0;
    for (const QByteArray& piece : all.split('\xFF')) {
        if (piece.isEmpty()) continue;
        const QByteArray rest = piece.mid(1);
        ms += 1;
        switch (quint8(piece[0]) % 4) {
            case 0:
                recorder.RecordSent(ms, rest);
                break;
            case 1:
            case 2:
                recorder.RecordReceived(ms, rest);
                break;
            default:
                recorder.RecordEvent(ms, gs::TrafficEntry::Event(quint8(piece[0]) / 4 % 15),
                                     (piece[0] & 0x40) ? QString::fromUtf8(rest) : QString::fromLatin1(rest),
                                     quint8(piece[0]) / 64);
                break;
        }
    }

    const QList<gs::TrafficLine> lines = gs::DecodeTraffic(recorder.Entries());
    const QString text = gs::TrafficReportText(lines, 0);
    // A long line of bytes goes on continuation lines of kTrafficTextBytes
    // each, then one line for the bytes not kept.
    qsizetype textLines = 0;
    for (const gs::TrafficLine& l : lines) {
        ++textLines;
        if (l.What == gs::TrafficEntry::Kind::Event) continue;
        if (l.Bytes.size() > gs::kTrafficTextBytes) textLines += (l.Bytes.size() - 1) / gs::kTrafficTextBytes;
        if (l.Omitted > 0) ++textLines;
    }
    if (hasControl(text, true) || text.count(u'\n') != textLines) std::abort();
    const QString continuation(13, u' ');
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (!line.contains(QStringLiteral(" ms  ")) && !line.startsWith(continuation)) std::abort();

    const QString csv = gs::TrafficReportCsv(lines);
    if (hasControl(csv, true) || csv.count(u'\n') != lines.size() + 1) std::abort();
    const QStringList rows = csv.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList c = cells(rows[r]);
        if (c.size() != 6) std::abort();
        for (qsizetype i = 1; i < 5; ++i)
            if (!c[i].isEmpty() && QStringView(u"=+-@\t\r").contains(c[i][0])) std::abort();
    }
    return 0;
}
