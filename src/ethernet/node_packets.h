#pragma once
// The node packet routines: sealing a packet with its checksum, the 32-bit
// word arithmetic the checksum variants use, conversions between byte strings,
// hex text, dotted IP text and numbers, the password encoding, and the
// message helper the node client and the node screens share. Sending and
// waiting are the node client's: its exchanges write without blocking and
// each waits for its reply under a timeout, with the event loop running.
//
// Byte strings are QByteArray (one byte a character); hex text is QString,
// upper case, two digits a byte. A word is exactly 4 bytes, big-endian.
//
// Node packet as far as these routines care (bytes counted from 1):
//   1..13  filled by the caller
//   14     checksum variant 0..8
//   15..16 checksum, high byte first (zero while it is computed)
//   17..   filled by the caller
// A sealed packet is at least 16 bytes and a multiple of 4 long.
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace gs {
class MessageSink;
}  // namespace gs

namespace gs::node {

// Entry n is the 4-character base-2 text of n ("0000" .. "1111").
const std::array<QString, 16>& NibbleBits();

// The password scheme's fixed values; the node uses the same ones.
inline constexpr int kPasswordTerminator = 0x0D;
inline constexpr char kPasswordFiller[] = "5A3C96E17B2D4F08C6A1935E2B7D18F4";
inline constexpr int kPasswordFactor = 3;      // F
inline constexpr int kPasswordConstC1 = 0x1B;  // C1
inline constexpr int kPasswordConstC3 = 0x2D;  // C3
// Entries 2 and 4..16 are used; 0, 1 and 3 are unused and zero.
inline constexpr std::array<qint16, 17> PasswordOffsets = {0,  0,  17,  0,  -23, 41, -7,  59, -61,
                                                           13, 97, -37, 71, -89, 29, 113, -47};

// Checksum variants 0..8 are the only ones the scheme has.
inline constexpr int kMaxChecksumVariant = 8;

// Seals a packet: pads it with zero bytes to a multiple of 4, zeroes bytes
// 15-16, runs the checksum of the variant in byte 14 and writes it there.
// A packet shorter than 13 bytes, or whose variant byte is above 8, is refused:
// the result is empty and nothing may be sent.
QByteArray InsertPacketChecksum(const QByteArray& packet);

// True when a received packet is sealed correctly: at least 16 bytes, a
// multiple of 4, a variant 0..8 and a checksum that matches its bytes.
bool TestPacketChecksum(const QByteArray& packet);

// One's-complement 32-bit addition with end-around carry; the accumulator is
// updated in place and also returned.
QByteArray AddWords32(const QByteArray& word, QByteArray& accumulator);
// One's-complement sum of the two 16-bit halves, 2 bytes high first.
QByteArray FoldSum16(const QByteArray& word);
QByteArray XorWords(const QByteArray& a, const QByteArray& b);
// Rotates by (last byte of key) AND 31 bits; direction 0 left, else right.
QByteArray RotateWord(const QByteArray& word, const QByteArray& key, int direction);
QString WordToBits(const QByteArray& word);
QByteArray BitsToWord(const QString& bits);

// Pairs of hex digits to bytes; a non-hex digit counts 0; a trailing single
// digit is a high nibble.
QByteArray HexToBytes(const QString& hex);
QString BytesToHex(const QByteArray& bytes);
// The last `width` characters of "000" followed by the upper-case hex of the
// value (negative values in 8-digit two's complement).
QString HexPad(qint32 value, int width);
// "" for empty input, else the dotted decimal text of the first 4 bytes.
QString BytesToIpText(const QByteArray& bytes);
// Dotted text to 4 bytes. Text with fewer than four parts, a negative part or
// a part above 255 is refused (std::nullopt), never wrapped.
std::optional<QByteArray> IpTextToBytes(const QString& text);
// 0 for empty input; else 256 * first byte + second (a single byte reads as
// its own value times 256).
qint32 BytesToWord(const QByteArray& bytes);
// High nibble of the character's code when the selector is exactly "MS",
// otherwise the low nibble.
int NibbleOf(QChar character, const QString& selector);

// The 32-hex-digit form of a password's hex text that goes to the node.
QString EncodePassword(const QString& passwordHex);

// Hands the text and title to the sink (the screens' message box, or
// standard error for the headless commands).
void ShowMessageBox(MessageSink& sink, const QString& text, int modal, const QString& title);

}  // namespace gs::node
