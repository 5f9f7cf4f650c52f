/*
 * Seals and checks the node's packets, and converts between the text forms the node uses. A
 * packet's checksum sits in bytes 14 and 15. InsertPacketChecksum pads the packet to whole
 * four-byte words and reads the variant in byte 13. It then passes each word through variantWord
 * against the running sum, adds it with end-around carry (AddWords32) and folds the total to 16
 * bits (FoldSum16). TestPacketChecksum reseals a copy and compares those two bytes. Word
 * operations work on 32-character bit strings, most significant bit first. The remaining functions
 * convert hex, IP text, 16-bit words and the password's encoded hex, and hand messages to a sink.
 */
#include "node_packets.h"

#include "app/message_sink.h"
#include "node_protocol.h"

#include <QStringList>
#include <cmath>

namespace gs::node {
namespace {

// Characters that are not hex digits read 0 rather than failing.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return 0;
}

QByteArray wordAt(const QByteArray& bytes, int index) { return bytes.mid(index, 4); }

// Computes X for one word by the variant (A is the accumulator before the add).
QByteArray variantWord(int v, const QByteArray& w, const QByteArray& a)
{
    // Variant 0, and any other value, leaves the word as it is. The three accumulator reorderings
    // are swapped halves, bytes moved left by one, and bytes moved right by one.
    switch (v) {
        case 1:
            return XorWords(w, a);
        case 2:
            return RotateWord(w, w.right(1), 1);
        case 3:
            return XorWords(w, a.mid(2, 2) + a.left(2));
        case 4:
            return RotateWord(w, a.right(1), 0);
        case 5:
            return XorWords(w, a.mid(1, 3) + a.left(1));
        case 6:
            return RotateWord(w, w.right(1), 0);
        case 7:
            return XorWords(w, a.right(1) + a.left(3));
        case 8:
            return RotateWord(w, a.right(1), 1);
        default:
            return w;
    }
}

}  // namespace

const std::array<QString, 16>& NibbleBits()
{
    static const std::array<QString, 16> table = [] {
        std::array<QString, 16> t;
        // n = 5 gives "0101": binary, zero-padded to four places.
        for (int n = 0; n < 16; ++n) t[n] = QString::number(n, 2).rightJustified(4, QLatin1Char('0'));
        return t;
    }();
    return table;
}

QByteArray InsertPacketChecksum(const QByteArray& packet)
{
    // A 13-byte packet pads to 16; anything shorter cannot hold the variant and checksum bytes.
    if (packet.size() < 13) return {};
    QByteArray p = packet;
    while (p.size() % 4 != 0) p.append('\0');
    if (p.size() < 16) return {};
    const int v = quint8(p[13]);
    // Variants outside 0..8 do not exist in the scheme: refuse to seal rather
    // than send a packet no node can check.
    if (v > kMaxChecksumVariant) return {};
    // Both checksum bytes are zeroed before summing, so the result does not depend on what they
    // held. This lets TestPacketChecksum reseal a sealed packet and get the same two bytes.
    p[14] = '\0';
    p[15] = '\0';
    QByteArray acc(4, '\0');
    for (int i = 0; i + 4 <= p.size(); i += 4) {
        const QByteArray x = variantWord(v, wordAt(p, i), acc);
        AddWords32(x, acc);
    }
    const QByteArray sum = FoldSum16(acc);
    p[14] = sum[0];
    p[15] = sum[1];
    return p;
}

bool TestPacketChecksum(const QByteArray& packet)
{
    // A length that is a whole number of words is required, because padding a copy would otherwise
    // change its size and the comparison below.
    if (packet.size() < 16 || packet.size() % 4 != 0) return false;
    if (quint8(packet[13]) > kMaxChecksumVariant) return false;
    const QByteArray resealed = InsertPacketChecksum(packet);
    return resealed.size() == packet.size() && resealed[14] == packet[14] && resealed[15] == packet[15];
}

QByteArray AddWords32(const QByteArray& word, QByteArray& accumulator)
{
    if (accumulator.size() != 4) accumulator = QByteArray(4, '\0');
    QByteArray w = word.left(4);
    w.resize(4, '\0');
    int carry = 0;
    // Byte 3 is the least significant, so the sum runs big-endian from the right.
    for (int i = 3; i >= 0; --i) {
        int s = quint8(accumulator[i]) + quint8(w[i]) + carry;
        carry = s > 255 ? 1 : 0;
        accumulator[i] = char(s & 0xFF);
    }
    // End-around carry: fold what falls off the top back into the bottom.
    while (carry) {
        // Ones'-complement addition: FF FF FF FF plus 00 00 00 01 gives 00 00 00 00 with a carry,
        // which folds back to 00 00 00 01.
        for (int i = 3; i >= 0; --i) {
            int s = quint8(accumulator[i]) + carry;
            carry = s > 255 ? 1 : 0;
            accumulator[i] = char(s & 0xFF);
            if (!carry) break;
        }
    }
    return accumulator;
}

QByteArray FoldSum16(const QByteArray& word)
{
    const quint32 hi = (quint32(quint8(ByteAt(word, 0))) << 8) | quint8(ByteAt(word, 1));
    const quint32 lo = (quint32(quint8(ByteAt(word, 2))) << 8) | quint8(ByteAt(word, 3));
    // Both 16-bit halves are added with the carry folded back in: 0xFFFF + 0x0002 = 0x10001
    // becomes 0x0001 + 0x1 = 0x0002.
    quint32 s = hi + lo;
    while (s > 0xFFFF) s = (s & 0xFFFF) + (s >> 16);
    QByteArray out(2, '\0');
    out[0] = char(s >> 8);
    out[1] = char(s & 0xFF);
    return out;
}

QByteArray XorWords(const QByteArray& a, const QByteArray& b)
{
    const QString ba = WordToBits(a);
    const QString bb = WordToBits(b);
    QString r(32, QLatin1Char('0'));
    for (int i = 0; i < 32; ++i)
        if (ba[i] != bb[i]) r[i] = QLatin1Char('1');
    return BitsToWord(r);
}

QByteArray RotateWord(const QByteArray& word, const QByteArray& key, int direction)
{
    // Only the low five bits of the key's last byte count, so the shift is 0..31; an empty key
    // means no shift.
    const int n = key.isEmpty() ? 0 : (quint8(key.back()) & 31);
    QByteArray w = word.left(4);
    w.resize(4, '\0');
    if (n == 0) return w;
    const QString bits = WordToBits(w);
    // Direction 0 rotates left, any other value rotates right. Rotating 11 22 33 44 left by 8
    // gives 22 33 44 11.
    const QString rotated = direction == 0 ? bits.mid(n) + bits.left(n) : bits.right(n) + bits.left(32 - n);
    return BitsToWord(rotated);
}

QString WordToBits(const QByteArray& word)
{
    const auto& nb = NibbleBits();
    QString out;
    out.reserve(32);
    for (int i = 0; i < 4; ++i) {
        const int b = quint8(ByteAt(word, i));
        out += nb[b >> 4];
        out += nb[b & 15];
    }
    return out;
}

QByteArray BitsToWord(const QString& bits)
{
    QByteArray out(4, '\0');
    for (int g = 0; g < 4; ++g) {
        int value = 0;
        for (int j = 0; j < 8; ++j) {
            // Character 0 of each eight-character group is that byte's bit 7. Positions past the
            // string's end read 0.
            const int pos = g * 8 + 7 - j;
            if (pos < bits.size() && bits[pos] == QLatin1Char('1')) value += 1 << j;
        }
        out[g] = char(value);
    }
    return out;
}

QByteArray HexToBytes(const QString& hex)
{
    QByteArray out;
    out.reserve((hex.size() + 1) / 2);
    for (int i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        // An odd trailing digit becomes the high nibble: "ABC" gives AB C0.
        const int lo = i + 1 < hex.size() ? hexValue(hex[i + 1]) : 0;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

QString BytesToHex(const QByteArray& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const int b = quint8(c);
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 15]);
    }
    return out;
}

QString HexPad(qint32 value, int width)
{
    const QString hex = QString::number(quint32(value), 16).toUpper();
    // At most three leading zeros are added before the right-most `width` characters are kept.
    // Value 10 with width 2 gives "0A", and -1 is read unsigned, so it gives "FF".
    const QString text = QStringLiteral("000") + hex;
    if (width <= 0) return {};
    return text.right(width);
}

QString BytesToIpText(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return {};
    QStringList parts;
    for (int i = 0; i < 4; ++i) parts << QString::number(quint8(ByteAt(bytes, i)));
    return parts.join(QLatin1Char('.'));
}

std::optional<QByteArray> IpTextToBytes(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Fewer than four parts fail; parts past the fourth are ignored.
    if (parts.size() < 4) return std::nullopt;
    QByteArray out;
    for (int i = 0; i < 4; ++i) {
        // The part's leading number, blanks ignored; no number reads 0.
        QString p = parts[i];
        p.remove(QLatin1Char(' '));
        int end = 0;
        // Only a leading sign and digits are read: "12abc" reads 12 and "x" reads 0. "-1" and
        // "256" are out of range and fail the whole address.
        if (end < p.size() && (p[0] == QLatin1Char('-') || p[0] == QLatin1Char('+'))) ++end;
        while (end < p.size() && p[end].isDigit()) ++end;
        bool ok = false;
        const double v = p.left(end).toDouble(&ok);
        const double r = ok ? std::nearbyint(v) : 0.0;
        if (r < 0 || r > 255) return std::nullopt;
        out.append(char(int(r)));
    }
    return out;
}

qint32 BytesToWord(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return 0;
    // The first two bytes, big-endian: 01 02 gives 258.
    return 256 * quint8(bytes[0]) + quint8(ByteAt(bytes, 1));
}

int NibbleOf(QChar character, const QString& selector)
{
    const int code = character.unicode() & 0xFF;
    // Only the low byte of the code counts. 'A' (0x41) gives 4 for "MS" and 1 for any other
    // selector.
    return selector == QLatin1String("MS") ? code / 16 : code % 16;
}

QString EncodePassword(const QString& passwordHex)
{
    QString text = passwordHex;
    const int len = text.size();
    // Short input gets the terminator and then filler, up to 32 hex digits. A 10-digit password
    // plus 2 terminator digits plus 20 filler digits makes 32, which the loop reads as 16 bytes.
    if (len < 32) {
        text += HexPad(kPasswordTerminator, 2);
        if (len < 30) text += QString::fromLatin1(kPasswordFiller).right(30 - len);
    }
    QString out;
    int s = 0;
    for (int i = 1; i <= 16; ++i) {
        const QString pair = text.mid((i - 1) * 2, 2);
        const int b = hexValue(CharAt(pair, 0)) * 16 + hexValue(CharAt(pair, 1));
        int value;
        // Only bytes 1 and 3 use the factor. Byte 3 also adds the sum of byte 1's two digits,
        // taken here; every other byte adds its own offset.
        if (i == 1) {
            value = kPasswordFactor * b + kPasswordConstC1;
            s = hexValue(CharAt(pair, 0)) + hexValue(CharAt(pair, 1));
        } else if (i == 3) {
            value = kPasswordFactor * b - kPasswordConstC3 + s;
        } else {
            value = b + PasswordOffsets[i];
        }
        // Brings negative results into 0..255: -3 becomes 253.
        value = ((value % 256) + 256) % 256;
        out += HexPad(value, 2);
    }
    return out;
}

// The modal argument is ignored; the text and title go straight to the sink.
void ShowMessageBox(MessageSink& sink, const QString& text, int /*modal*/, const QString& title)
{
    sink.ShowMessage(text, title);
}

}  // namespace gs::node
