// Everything the node client decodes from the network: packets from a stream
// or a datagram, option lists, device lists, address and hex texts. Whatever
// arrives, the parsers answer with a verdict, never read past the bytes and
// never crash; a packet judged whole is as long as they say.
#include "ethernet/node_packets.h"
#include "ethernet/node_protocol.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

// With GS_FUZZ_SEED_DIR set, writes well-formed packets there as seeds (the
// committed seed corpus comes from this) and exits.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QString dir = qEnvironmentVariable("GS_FUZZ_SEED_DIR");
    if (dir.isEmpty()) return 0;
    using namespace gs::node;
    auto write = [&](const char* name, const QByteArray& packet) {
        QFile f(QDir(dir).filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(1, '\0') + packet);
    };
    Header h;
    h.Mac = QByteArray::fromHex("0020AB100001");
    h.Reply = true;
    for (quint8 command = 1; command < 16; ++command) {
        h.Command = command;
        write(qPrintable(QStringLiteral("command_%1").arg(command)),
              BuildPacket(h, QByteArray::fromHex("0102020101030105FF")));
    }
    h.Command = 1;
    DeviceRecord d;
    d.Address = 7;
    d.Type = 3;
    d.Revision = 68;
    d.Name = QStringLiteral("Line 2 counter");
    write("device_list", BuildPacket(h, EncodeDeviceList({d, d})));
    write("two_packets", BuildPacket(h, QByteArray::fromHex("0100FF")) + BuildPacket(h, QByteArray::fromHex("0100FF")));
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    using namespace gs::node;

    // A TCP stream: parse packet after packet, as the client does.
    QByteArray stream = bytes;
    for (int guard = 0; guard < 1000 && !stream.isEmpty(); ++guard) {
        Packet p;
        int consumed = 0;
        const ParseResult r = ParsePacket(stream, false, &p, &consumed);
        if (r != ParseResult::Ok) break;
        if (consumed <= 0 || consumed > stream.size()) std::abort();
        stream.remove(0, consumed);
    }
    // A datagram.
    {
        Packet p;
        int consumed = 0;
        if (ParsePacket(bytes, true, &p, &consumed) == ParseResult::Ok && (consumed <= 0 || consumed > bytes.size()))
            std::abort();
        if (ParsePacket(bytes, true, &p, &consumed) == ParseResult::Ok) {
            ListError e;
            (void)ParseValueList(p.Body, &e);
            (void)ParseRequestList(p.Body, &e);
            int errorByte = 0;
            (void)DecodeDeviceList(p.Body, &errorByte);
        }
    }
    // Bodies straight from the bytes.
    ListError e;
    (void)ParseValueList(bytes, &e);
    (void)ParseRequestList(bytes, &e);
    int errorByte = 0;
    (void)DecodeDeviceList(bytes, &errorByte);
    (void)TestPacketChecksum(bytes);

    // Texts the screens and the commands hand over.
    const QString text = QString::fromLatin1(bytes);
    if (const auto ip = IpTextToBytes(text); ip && ip->size() != 4) std::abort();
    (void)HexToBytes(text);
    (void)BytesToIpText(bytes);
    return 0;
}
