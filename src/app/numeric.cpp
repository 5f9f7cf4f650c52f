/*
 * Implements number reading and line splitting without exceptions or error codes: malformed text
 * simply reads as 0 or as a shorter field. Val and ValReal scan from the left and stop at the
 * first character that does not fit, and ValReal hands text starting with '&' to Val. SplitLines
 * and FirstField work on bytes and text already read, and ReadFileHead is the only function here
 * that touches the disk, through ReadSmallFileHead.
 */
#include "numeric.h"

#include "small_file.h"

#include <QFile>
#include <QStringList>
#include <cmath>

namespace gs {

qint64 Val(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    // Digits are added only while the value is below 2^52, so any further digits are read but
    // dropped and the value stays below 2^56 instead of wrapping.
    constexpr qint64 kCap = qint64(1) << 52;  // far beyond any field; stops overflow
    // The hex prefix needs both '&' and the letter; "&H" with no digits after it reads 0, a lone
    // "&" falls to the decimal branch and also reads 0, and a sign comes before the prefix, so
    // "-&HFF" reads -255.
    if (i + 1 < n && text[i] == u'&' && (text[i + 1] == u'H' || text[i + 1] == u'h')) {
        i += 2;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else
                break;
            if (value < kCap) value = value * 16 + d;
        }
    } else {
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') break;
            if (value < kCap) value = value * 10 + (c - u'0');
        }
    }
    // The sign is applied last, so "-12abc" reads -12 and "-" alone reads 0.
    return negative ? -value : value;
}

double ValReal(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    // Only text whose first non-blank character is '&' goes to Val, so the hex prefix and its sign
    // rules stay in one place.
    if (i + 1 < n && text[i] == u'&') return double(Val(text));
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    double value = 0;
    // This loop may run zero times, so ".5" still reads 0.5 through the fraction below.
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i].unicode() - u'0');
    if (i < n && text[i] == u'.') {
        // Each fraction digit weighs a tenth of the one before: "3.25" adds 0.2 and then 0.05 to
        // 3.
        double scale = 0.1;
        for (++i; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            value += scale * (text[i].unicode() - u'0');
            scale /= 10;
        }
    }
    return negative ? -value : value;
}

qint16 RoundToInt16(double value, bool* ok)
{
    const double r = std::nearbyint(value);  // default rounding: halves to even
    // Written as a negated range so a NaN, for which both comparisons are false, is refused too;
    // 32767.4 rounds to 32767 and passes, 32767.6 rounds to 32768 and fails.
    if (!(r >= -32768.0 && r <= 32767.0)) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    return qint16(r);
}

QString FirstField(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    // A quoted field runs to the next quote with commas and inner blanks kept; without a closing
    // quote the rest of the line is taken, and anything after the closing quote is ignored.
    if (i < line.size() && line[i] == u'"') {
        const qsizetype close = line.indexOf(u'"', i + 1);
        if (close < 0) return line.mid(i + 1).toString();
        return line.mid(i + 1, close - i - 1).toString();
    }
    const qsizetype comma = line.indexOf(u',', i);
    QStringView field = comma < 0 ? line.mid(i) : line.mid(i, comma - i);
    // Trailing blanks are not part of an unquoted field.
    while (!field.isEmpty() && (field.back() == u' ' || field.back() == u'\t')) field.chop(1);
    return field.toString();
}

QStringList SplitLines(const QByteArray& bytes, int maxLines)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Each CR or LF ends a line, and a CR directly followed by LF counts once: "a\r\nb" gives two
    // lines, but "a\n\rb" gives three, the middle one empty.
    while (i < n && lines.size() < maxLines) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines << QString::fromLatin1(bytes.constData() + start, i - start);
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // The text after the last break becomes a line only when it is not empty, so a trailing
    // newline adds no empty line; a maxLines of 0 or less returns an empty list.
    if (lines.size() < maxLines && start < n) lines << QString::fromLatin1(bytes.constData() + start, n - start);
    return lines;
}

bool ReadFileHead(const QString& path, qint64 maxBytes, QByteArray* out)
{
    // On failure out is left as it was, so the caller keeps whatever it held before.
    const SmallFile f = ReadSmallFileHead(path, maxBytes);
    if (!f.Ok()) return false;
    *out = f.Bytes;
    return true;
}

}  // namespace gs
