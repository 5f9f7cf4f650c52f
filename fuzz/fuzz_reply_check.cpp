// The reply check of the three framings: any bytes give one of its result
// codes, the decoders' text stays consistent, and a reply is taken only when
// it answers the request (its byte count and length those of the registers
// asked).
#include "protocol/frame_codec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static gs::SharedTables tables = gs::SharedTables::Build();
    gs::EngineState e;
    const std::uint8_t mode = data[0];
    e.Protocol = qint16(mode % 3);
    e.ModbusFraming = e.Protocol == 0 ? 0 : 1;
    e.StandardCrc = (mode >> 2) & 1;
    if (e.Protocol == 0) {
        e.RequestFrame = (mode & 8) ? QByteArray("*1B1\r") : QByteArray("*1X16D\r");
    } else {
        // A read of registers 101 and 102, as identification sends it.
        e.RequestHex = QStringLiteral("FF0300650002");
        gs::codec::BuildRequestFrame(e, tables);
    }
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    e.ReplyHex = QStringLiteral("stale");
    const int r = gs::codec::CheckReply(e, tables, reply);
    const bool allowed = (r >= 0 && r <= 9) || r == 12 || r == 15 || r == 16 || r == 17 || r == 18;
    if (!allowed || r != e.CommResult) std::abort();
    if (e.Protocol == 1 && r != 15 && r != 16 && e.ReplyHex.size() != reply.size() * 2 + 5) std::abort();
    // A reply taken as an answer answers the request: the two registers
    // asked, no more, no less (RTU: address, function, count, 4 bytes, CRC;
    // Modbus ASCII: the colon and 8 pairs, the LRC included).
    if (r == 0 && e.Protocol == 1 && (reply.size() != 9 || quint8(reply[1]) != 3 || quint8(reply[2]) != 4))
        std::abort();
    if (r == 0 && e.Protocol == 2 && e.ReplyHex.size() != 17) std::abort();
    // Nothing of an invalid reply, nor of an earlier one, is left to decode.
    if (r == 16 && !e.ReplyHex.isEmpty()) std::abort();
    return 0;
}
