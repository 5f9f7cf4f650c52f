/*
 * Builds the request frames of the three protocols from hex text or command bytes, using the CRC
 * and hex helpers.
 */
#include "frames.h"

#include "hex_text.h"

namespace gs::codec {

QByteArray RtuFrame(QStringView requestHex, CrcTable table)
{
    QByteArray frame = HexTextToBytes(requestHex);
    const Crc16Value crc = Crc16(frame, table);
    frame += char(crc.lo);
    frame += char(crc.hi);
    return frame;
}

ModbusAsciiRequest ModbusAsciiFrame(QStringView requestHex)
{
    ModbusAsciiRequest r;
    r.text = u':' + requestHex.toString();
    r.lrc = Lrc(requestHex);
    // The LRC is taken over the pairs without the ':', and its two digits go before CR LF.
    r.frame = r.text.toLatin1() + HexByte(r.lrc).toLatin1() + "\r\n";
    return r;
}

QByteArray CustomAsciiFrame(QByteArrayView command, qint64 meterRevision)
{
    QByteArray out = command.toByteArray();
    out += '\r';
    // Revision 45 gets no 'Z'; 46 and above do.
    if (meterRevision > 45) out += 'Z';
    return out;
}

AsciiAddress EncodeAsciiAddress(int number)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Keeps the low five bits, so 33 encodes as 1.
    number &= 31;
    AsciiAddress a;
    a.number = qint16(number);
    // 48 + n gives '0' to '9', and 55 + n gives 'A' from 10 on; 20 gives 'K' and shows as "4.".
    a.commandChar = number <= 9 ? QString(QChar(48 + number)) : QString(QChar(55 + number));
    // 0..15 show as their character; 16..25 as "0." .. "9.", 26..31 as "A." .. "F."
    a.display = number <= 15 ? a.commandChar : QString(QChar(kHex[number - 16])) + u'.';
    return a;
}

}  // namespace gs::codec
