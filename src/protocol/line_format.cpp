/*
 * Formats a line format as text and as time on the wire, checks it, parses it back from typed
 * text, and derives it from the meter setup fields; a separate helper gives the engine's
 * whole-millisecond character time.
 */
#include "line_format.h"

#include <QStringList>
#include <cmath>

namespace gs {

QString LineFormat::Text() const
{
    // One and a half stop bits print as "1.5", so FromText reads the same text back.
    const QString stop = stopBits == StopBits::Two          ? QStringLiteral("2")
                         : stopBits == StopBits::OneAndHalf ? QStringLiteral("1.5")
                                                            : QStringLiteral("1");
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QChar::fromLatin1(parity)).arg(dataBits).arg(stop);
}

int LineFormat::BitsPerChar() const
{
    // One and a half stop bits count as two here. Example: 19200,e,7,1.5 gives 1 + 7 + 1 + 2 = 11
    // bits.
    return 1 + dataBits + (parity == 'n' ? 0 : 1) + (stopBits == StopBits::One ? 1 : 2);
}

qint64 LineFormat::WireMs(qsizetype bytes) const
{
    if (baud <= 0) return 0;
    // Example: 8 bytes at 9600,n,8,1 are 8 × 10 × 1000 / 9600 = 8.33 ms, rounded up to 9. A rate
    // of zero or below gives 0 instead of a division.
    return qint64(std::ceil(double(bytes) * BitsPerChar() * 1000.0 / baud));
}

bool LineFormat::Valid() const
{
    return baud > 0 && baud <= 4000000 && dataBits >= 5 && dataBits <= 8 &&
           (parity == 'n' || parity == 'o' || parity == 'e' || parity == 'm' || parity == 's');
}

std::optional<LineFormat> LineFormat::FromText(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) return std::nullopt;
    LineFormat f;
    bool ok = false;
    const qint64 baud = parts[0].trimmed().toLongLong(&ok);
    if (!ok || baud <= 0 || baud > 4000000) return std::nullopt;
    f.baud = qint32(baud);
    const QString p = parts[1].trimmed().toLower();
    // Exactly one letter from the set is allowed, so "ne" or an empty field fails, and case does
    // not matter after toLower.
    if (p.size() != 1 || !QStringLiteral("noems").contains(p)) return std::nullopt;
    f.parity = p[0].toLatin1();
    f.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || f.dataBits < 5 || f.dataBits > 8) return std::nullopt;
    const QString stop = parts[3].trimmed();
    if (stop == u"1")
        f.stopBits = StopBits::One;
    else if (stop == u"2")
        f.stopBits = StopBits::Two;
    else if (stop == u"1.5")
        f.stopBits = StopBits::OneAndHalf;
    else
        return std::nullopt;
    return f;
}

LineFormat LineFormatFor(qint16 protocol, qint16 parity, qint16 deviceType, qint16 stopBitOption, qint32 baud)
{
    LineFormat f;
    f.baud = baud;
    // Any protocol value other than 1 or 2 keeps the defaults and uses only the given rate.
    if (protocol != 1 && protocol != 2) return f;  // Custom ASCII: 8 data bits, no parity, one stop bit
    static const char kParity[] = "noe";
    // A parity value outside 0..2 falls back to none rather than indexing past the table.
    f.parity = parity >= 0 && parity <= 2 ? kParity[parity] : 'n';
    f.dataBits = protocol == 2 ? 7 : 8;
    if (deviceType == 4)
        f.stopBits = stopBitOption == 1 ? StopBits::Two : stopBitOption == 2 ? StopBits::OneAndHalf : StopBits::One;
    else
        f.stopBits = f.parity == 'n' ? StopBits::Two : StopBits::One;
    return f;
}

qint16 EngineCharTimeMs(qint32 baud, qint16 protocol)
{
    if (baud <= 0) return 0;
    const int bits = protocol == 1 ? 11 : 10;
    // Example: protocol 1 at 9600 is 11 × 1000 / 9600 = 1.15, rounded to 1 ms. At 1200 it is 9.17,
    // rounded to 9.
    return qint16(std::lround(bits * 1000.0 / baud));
}

}  // namespace gs
