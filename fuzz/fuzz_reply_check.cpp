// The reply check of the three framings: any bytes give one of its result
// codes, and the decoders' text stays consistent.
#include "protocol/frame_codec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static gs::SharedTables tables = gs::SharedTables::Build();
    gs::EngineState e;
    const std::uint8_t mode = data[0];
    e.Protocol = qint16(mode % 3);
    e.ModbusFraming = e.Protocol == 0 ? 0 : 1;
    e.StandardCrc = (mode >> 2) & 1;
    e.RequestFrame = (mode & 8) ? QByteArray("*1B1\r") : QByteArray("*1X16D\r");
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const int r = gs::codec::CheckReply(e, tables, reply);
    const bool allowed = (r >= 0 && r <= 9) || r == 12 || r == 15 || r == 17 || r == 18;
    if (!allowed || r != e.CommResult)
        std::abort();
    if (e.Protocol == 1 && r != 15 && e.ReplyHex.size() != reply.size() * 2 + 5)
        std::abort();
    return 0;
}
