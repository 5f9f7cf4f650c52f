/*
 * Converts between bytes and uppercase hex text and computes the Modbus ASCII LRC; HexTextToBytes
 * and Lrc read pairs the same way through HexDigitValue.
 */
#include "hex_text.h"

namespace gs::codec {
namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    // Any other character counts as 0, so a bad digit raises no error.
    return 0;
}

QString HexByte(int value)
{
    value &= 0xFF;
    return QString(QChar(kHex[value >> 4])) + QChar(kHex[value & 15]);
}

QString BytesToHexText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        const auto v = std::uint8_t(b);
        out += QChar(kHex[v >> 4]);
        out += QChar(kHex[v & 15]);
    }
    return out;
}

QByteArray HexTextToBytes(QStringView hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    // An odd trailing digit is dropped.
    for (qsizetype k = 0; k + 1 < hex.size(); k += 2)
        out += char(HexDigitValue(hex[k]) * 16 + HexDigitValue(hex[k + 1]));
    return out;
}

int Lrc(QStringView hexPairs)
{
    int sum = 0;
    for (qsizetype k = 0; k + 1 < hexPairs.size(); k += 2)
        sum += HexDigitValue(hexPairs[k]) * 16 + HexDigitValue(hexPairs[k + 1]);
    // The two's complement of the byte sum, kept in 0 to 255: pairs 01 03 sum to 4, giving 252
    // (FC), and a sum of 0 gives 0 rather than 256.
    return (256 - (sum % 256)) % 256;
}

}  // namespace gs::codec
