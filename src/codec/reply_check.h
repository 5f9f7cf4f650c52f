#pragma once
// How a received reply is judged, for the framing in force.
#include "crc16.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace gs::codec {

enum class Framing { CustomAscii, ModbusRtu, ModbusAscii };

// The framing the engine's values name: Modbus framing with protocol 1 is
// RTU, Modbus framing otherwise Modbus ASCII, no Modbus framing Custom ASCII.
constexpr Framing FramingFor(int protocol, int modbusFraming)
{
    if (modbusFraming != 1) return Framing::CustomAscii;
    return protocol == 1 ? Framing::ModbusRtu : Framing::ModbusAscii;
}

// What the check found. A value left empty is one the check does not set: the
// caller keeps what it had.
struct ReplyCheck {
    // 0, an exception digit 1..9, 12 (no CR), 15 (CRC), 17 (no LF) or 18 (LRC).
    qint16 result = 0;
    // Custom ASCII: the text up to CR (odd length cut but for "B" commands);
    // Modbus ASCII: the frame up to CR.
    std::optional<QByteArray> replyText;
    // The checked Modbus reply as the decoders read it: RTU, the bytes' hex,
    // a blank and the CRC's hex; Modbus ASCII, the frame text.
    std::optional<QString> replyHex;
    std::optional<Crc16Value> crc;  // RTU: the CRC of the bytes before the last two
    std::optional<int> lrc;         // Modbus ASCII: the LRC of the received pairs
};

// Judges the collected bytes (echo already removed). `request` is the frame
// that was sent; a Custom ASCII "B" command keeps an odd-length reply whole.
ReplyCheck CheckReply(Framing framing, CrcTable table, QByteArrayView request, QByteArrayView collected);

}  // namespace gs::codec
