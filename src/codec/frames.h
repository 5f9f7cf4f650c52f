#pragma once
// The request frames of the three meter protocols, built from values:
//
// Custom ASCII:  '*' <address char> <command> CR ['Z' when revision > 45]
// Modbus RTU:    <addr> <func> <data...> <CrcLo> <CrcHi>
// Modbus ASCII:  ':' <hex of addr func data> <LRC as 2 hex digits> CR LF
#include "crc16.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace gs::codec {

// A Modbus RTU frame of a request written as hex pairs: its bytes and their
// CRC with the named table.
QByteArray RtuFrame(QStringView requestHex, CrcTable table);

// A Modbus ASCII request.
struct ModbusAsciiRequest {
    QString text;      // ':' and the request's hex pairs
    int lrc = 0;       // the LRC of the pairs
    QByteArray frame;  // text, the LRC's two digits, CR LF
};
ModbusAsciiRequest ModbusAsciiFrame(QStringView requestHex);

// Completes a Custom ASCII command ("*1X16D"): the terminator, then 'Z' when
// the meter's revision number is above 45.
QByteArray CustomAsciiFrame(QByteArrayView command, qint64 meterRevision);

// Custom ASCII address encoding, 0..31: the character the commands carry and
// the text the screens show for it.
struct AsciiAddress {
    qint16 number;
    QString commandChar;
    QString display;
};
AsciiAddress EncodeAsciiAddress(int number);

}  // namespace gs::codec
