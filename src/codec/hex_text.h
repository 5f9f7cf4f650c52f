#pragma once
// Hex text as the Modbus side of the program writes it: upper-case pairs,
// high digit first; and the Modbus ASCII LRC over such text.
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace gs::codec {

// 0..15 of one hex digit of either case; any other character reads 0.
int HexDigitValue(QChar c);

// 0..255 as two upper-case hex digits, high digit first (only the low byte
// of the value counts).
QString HexByte(int value);

// Upper-case hex of every byte, two digits each.
QString BytesToHexText(QByteArrayView bytes);
// Bytes of a text of hex pairs (an odd last digit is ignored).
QByteArray HexTextToBytes(QStringView hex);

// The LRC of a run of hex pairs: two's complement of their byte sum, mod 256.
int Lrc(QStringView hexPairs);

}  // namespace gs::codec
