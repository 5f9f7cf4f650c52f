/*
 * Builds the request texts for identification reads and decodes their answers; each decoder checks
 * the size, and the digits where they are text, and gives nothing when they do not fit.
 */
#include "meter_queries.h"

#include "codec/hex_text.h"

#include <cctype>

namespace gs::queries {
namespace {

bool isHex(QByteArrayView text)
{
    // The loop checks every character; the empty test at the end also rejects a text with no
    // characters.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return !text.isEmpty();
}

int hexValue(QByteArrayView text) { return QString::fromLatin1(text).toInt(nullptr, 16); }

// Each register word arrives high byte first, so the low byte is the second of its pair. Example:
// in bytes 00 12 00 0A, word 1 gives 0x0A.
int low(const QByteArray& payload, int word) { return quint8(payload[word * 2 + 1]); }

}  // namespace

QString RegisterRead::Hex(int unit) const { return codec::HexByte(unit & 0xFF) + Tail(); }

QString RegisterRead::Tail() const
{
    // Example: kLineSettings gives "03004C0001", function 3 followed by the first register and the
    // count, both high byte first.
    return QStringLiteral("03") + codec::HexByte(first >> 8) + codec::HexByte(first & 0xFF) +
           codec::HexByte(count >> 8) + codec::HexByte(count & 0xFF);
}

QByteArray RevisionTypeCommand(const QString& addressChar) { return ("*" + addressChar + "X16D").toLatin1(); }
QByteArray AddressWordCommand(const QString& addressChar) { return ("*" + addressChar + "J232").toLatin1(); }

std::optional<TypeRevision> TypeRevisionOf(const QByteArray& payload)
{
    if (payload.size() != 4) return std::nullopt;
    return TypeRevision{low(payload, 0), low(payload, 1)};
}

std::optional<TypeRevision> RevisionTypeOf(const QByteArray& text)
{
    if ((text.size() != 4 && text.size() != 5) || !isHex(text.first(4))) return std::nullopt;
    // The text is revision first, then type. Example: "0A12" gives type 0x12 = 18 and revision 10.
    // A fifth character is allowed but never read.
    return TypeRevision{hexValue(text.mid(2, 2)), hexValue(text.first(2))};
}

std::optional<int> OwnAddressOf(const QByteArray& payload)
{
    if (payload.size() != 2) return std::nullopt;
    // The whole 16-bit word, high byte first, so values above 255 survive.
    return (quint8(payload[0]) << 8) | quint8(payload[1]);
}

std::optional<int> AddressWordOf(const QByteArray& text)
{
    if (text.size() != 4 || !isHex(text)) return std::nullopt;
    // Only the first byte counts. Example: "3F00" gives 0x3F & 31 = 31.
    return hexValue(text.first(2)) & 31;
}

std::optional<LineSettingsWord> LineSettingsOf(const QByteArray& payload)
{
    if (payload.size() != 2) return std::nullopt;
    const int v = low(payload, 0);
    // Example: a low byte of 37 (binary 100101) gives parity 1, protocol 1 and stop-bit code 2.
    return LineSettingsWord{qint16(v & 3), qint16((v & 12) >> 2), qint16((v & 48) >> 4)};
}

}  // namespace gs::queries
