/*
 * Packs and unpacks the node protocol on the wire. BuildPacket lays out the 16-byte header, tags
 * it with the command's checksum variant and seals it through InsertPacketChecksum. ParsePacket
 * reverses this, checking the length, the seal and that the variant matches the command. Option
 * request lists, value lists and the device list are built and parsed here, and the parsers report
 * the 1-based body position where the form breaks. The display helpers map codes to the header's
 * name tables, falling back to the number or to empty text.
 */
#include "node_protocol.h"

#include "node_packets.h"

#include "app/meter_models.h"

namespace gs::node {

// CmdDeviceName and any code not listed fall through to variant 0.
int VariantOf(quint8 command)
{
    // Every command has its own variant so that a packet of one kind never
    // checks as another; the device-name packet keeps the plain sum.
    switch (command) {
        case CmdDiscover:
            return 1;
        case CmdLocate:
            return 2;
        case CmdConnect:
            return 3;
        case CmdGet:
            return 4;
        case CmdPut:
            return 5;
        case CmdPassword:
            return 6;
        case CmdDeviceDiscovery:
            return 7;
        case CmdDeviceList:
            return 8;
        default:
            return 0;
    }
}

// -2 is OptionLength's mark for an unknown code; -1 (name) and -3 (password) are known codes whose
// length varies.
bool IsKnownOption(quint8 code) { return OptionLength(code) != -2; }

int OptionLength(quint8 code)
{
    switch (code) {
        case OptProtocol:
        case OptBaud:
        case OptParity:
        case OptNodeType:
            return 1;
        case OptDiscovery:
            return 6;
        case OptName:
            return -1;
        case OptRevision:
        case OptUdpPort2:
        case OptTcpPort:
            return 2;
        case OptResolver:
        case OptIpAddress:
            return 4;
        case OptNetwork:
            return 16;
        case OptOperation:
            return 5;
        case OptPassword:
            return -3;  // 1 byte in a Get reply, 16 in the password command
        case OptNewPassword:
            return 16;
        default:
            return -2;
    }
}

QString DeviceTypeText(int code)
{
    const QString name = MeterShortName(code);
    // A code that MeterShortName gives no name for shows as its number, e.g. 12 gives "12".
    return name.isEmpty() ? QString::number(code) : name;
}

QString SignalConditionerText(int index)
{
    return index >= 0 && index < kSignalConditionerNames.size() ? kSignalConditionerNames[index] : QString();
}

QString ReadingFormatText(int index)
{
    return index >= 0 && index < kReadingFormatNames.size() ? kReadingFormatNames[index] : QString();
}

// Only codes 0..2 have names; e.g. 5 shows as "5".
QString DeviceProtocolText(int code) { return code >= 0 && code <= 2 ? kProtocolShort[code] : QString::number(code); }

QString DeviceBaudText(int index)
{
    // Trimming removes the right alignment, e.g. "  300" shows as "300".
    return index >= 0 && index < kNodeRateCount ? kBaudTexts[index].trimmed() : QString::number(index);
}

QString DeviceParityText(int code)
{
    return code >= 0 && code <= 2 ? kParityNames[code].trimmed() : QString::number(code);
}

// Types are 1-based: type 2 is entry 1, "KNET485".
QString NodeTypeText(int type) { return type >= 1 && type <= 4 ? kNodeTypeNames[type - 1] : QString(); }

QByteArray U16(quint16 v)
{
    // High byte first, e.g. 0x1234 gives bytes 12 34.
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xFF);
    return b;
}

QByteArray U32(quint32 v) { return U16(quint16(v >> 16)) + U16(quint16(v & 0xFFFF)); }

quint16 ReadU16(const QByteArray& b, int at)
{
    // A read that would pass the end, or starts before it, gives 0; e.g. at 9 in a 10-byte array.
    if (at < 0 || at + 2 > b.size()) return 0;
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

quint32 ReadU32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size()) return 0;
    return (quint32(ReadU16(b, at)) << 16) | ReadU16(b, at + 2);
}

QString MacText(const QByteArray& mac) { return BytesToHex(mac.left(6)); }

QByteArray BuildPacket(const Header& header, const QByteArray& body)
{
    QByteArray p;
    p.reserve(kHeaderSize + body.size() + 3);
    // The header always starts with exactly 6 MAC bytes: a short MAC is padded with FF, so an
    // empty one addresses any node, and a longer one is cut.
    QByteArray mac = header.Mac.left(6);
    mac.resize(6, char(0xFF));
    p += mac;
    p += char(header.Command);
    p += char(header.Reply ? 1 : 0);
    p += U16(header.RequestId);
    // The length field counts the body before its fill; e.g. a 5-byte body records 5, and sealing
    // pads the packet to 24 bytes.
    p += U16(quint16(body.size()));
    p += char(header.Status);
    p += char(VariantOf(header.Command));
    // The checksum bytes start at zero. The layout always gives at least 16 bytes and a variant of
    // 0..8, so InsertPacketChecksum accepts it.
    p += QByteArray(2, '\0');
    p += body;
    return InsertPacketChecksum(p);
}

ParseResult ParsePacket(const QByteArray& bytes, bool datagram, Packet* out, int* consumed)
{
    *consumed = 0;
    // A short stream buffer means wait for more; a short datagram is broken.
    if (bytes.size() < kHeaderSize) return datagram ? ParseResult::BadLength : ParseResult::NeedMore;
    const int bodyLength = ReadU16(bytes, 10);
    // The length is checked before waiting, so a stream never waits for a body longer than the
    // protocol allows.
    if (bodyLength > kMaxBodyLength) return ParseResult::BadLength;
    // The body is rounded up to whole words: a length of 5 gives 16 + 8 = 24, and a length of 0
    // gives 16.
    const int total = kHeaderSize + ((bodyLength + 3) / 4) * 4;
    if (bytes.size() < total) return datagram ? ParseResult::BadLength : ParseResult::NeedMore;
    // A datagram is one packet: trailing bytes mean its length field lies.
    if (datagram && bytes.size() != total) return ParseResult::BadLength;
    const QByteArray packet = bytes.left(total);
    *consumed = total;
    if (quint8(packet[13]) > kMaxChecksumVariant) return ParseResult::BadVariant;
    if (!TestPacketChecksum(packet)) return ParseResult::BadChecksum;
    out->Head.Mac = packet.left(6);
    out->Head.Command = quint8(packet[6]);
    out->Head.Reply = (quint8(packet[7]) & 1) != 0;
    out->Head.RequestId = ReadU16(packet, 8);
    out->Head.Status = quint8(packet[12]);
    // Body excludes the fill bytes.
    out->Body = packet.mid(kHeaderSize, bodyLength);
    // A packet sealed with another command's variant is not of this protocol.
    if (quint8(packet[13]) != VariantOf(out->Head.Command)) return ParseResult::BadVariant;
    return ParseResult::Ok;
}

QByteArray BuildRequestList(const QByteArray& codes)
{
    QByteArray b;
    // e.g. codes 02 03 give 01 02 02 03 FF.
    b += char(0x01);
    b += char(codes.size());
    b += codes;
    b += char(0xFF);
    return b;
}

QByteArray BuildValueList(const QList<OptionValue>& values)
{
    QByteArray b;
    b += char(0x01);
    b += char(values.size());
    for (const auto& v : values) {
        b += char(v.Code);
        // e.g. OptBaud with value 05 gives 01 01 03 01 05 FF.
        b += char(v.Value.size());
        b += v.Value;
    }
    b += char(0xFF);
    return b;
}

std::optional<QByteArray> ParseRequestList(const QByteArray& body, ListError* error)
{
    *error = {};
    // The shortest list is 01, 00, FF.
    if (body.size() < 3 || quint8(body[0]) != 0x01) {
        *error = {ListError::AtByte, 1, 0};
        return std::nullopt;
    }
    const int n = quint8(body[1]);
    if (body.size() < 2 + n + 1) {
        *error = {ListError::AtByte, 2, 0};
        return std::nullopt;
    }
    // Positions are 1-based: the FF sits at index 2 + n, which is position 3 + n.
    if (quint8(body[2 + n]) != 0xFF) {
        *error = {ListError::AtByte, 3 + n, 0};
        return std::nullopt;
    }
    const QByteArray codes = body.mid(2, n);
    for (char c : codes)
        if (!IsKnownOption(quint8(c))) {
            *error = {ListError::UnknownOption, 0, quint8(c)};
            return std::nullopt;
        }
    return codes;
}

std::optional<QList<OptionValue>> ParseValueList(const QByteArray& body, ListError* error)
{
    *error = {};
    if (body.size() < 3 || quint8(body[0]) != 0x01) {
        *error = {ListError::AtByte, 1, 0};
        return std::nullopt;
    }
    const int n = quint8(body[1]);
    QList<OptionValue> out;
    int at = 2;
    for (int i = 0; i < n; ++i) {
        // Each entry needs at least its code byte and its length byte.
        if (at + 2 > body.size()) {
            *error = {ListError::AtByte, at + 1, 0};
            return std::nullopt;
        }
        const quint8 code = quint8(body[at]);
        const int len = quint8(body[at + 1]);
        // The length byte must not point past the body.
        if (at + 2 + len > body.size()) {
            *error = {ListError::AtByte, at + 2, code};
            return std::nullopt;
        }
        if (!IsKnownOption(code)) {
            *error = {ListError::UnknownOption, at + 1, code};
            return std::nullopt;
        }
        const int want = OptionLength(code);
        // A fixed length must match exactly, a name may be 0..31 bytes, and a password 1 or 16;
        // e.g. OptBaud with length 2 gives BadValueLength at position at + 2.
        const bool lengthOk = want >= 0 ? len == want : want == -1 ? len <= kMaxNameLength : (len == 1 || len == 16);
        if (!lengthOk) {
            *error = {ListError::BadValueLength, at + 2, code};
            return std::nullopt;
        }
        out.append({code, body.mid(at + 2, len)});
        at += 2 + len;
    }
    // After n entries, the FF must follow at once.
    if (at >= body.size() || quint8(body[at]) != 0xFF) {
        *error = {ListError::AtByte, at + 1, 0};
        return std::nullopt;
    }
    return out;
}

QByteArray EncodeDeviceList(const QList<DeviceRecord>& devices)
{
    QByteArray b;
    // The device list has a count byte, then for each device eight one-byte fields, a name length
    // and the name; unlike option lists it has no 01 lead and no FF end.
    b += char(devices.size());
    for (const auto& d : devices) {
        b += char(d.Address);
        b += char(d.Type);
        b += char(d.Revision);
        b += char(d.SignalConditioner);
        b += char(d.Protocol);
        b += char(d.BaudIndex);
        b += char(d.Parity);
        b += char(d.ReadingFormat);
        // Names are cut to 31 Latin-1 bytes so that they fit kMaxNameLength.
        const QByteArray name = d.Name.toLatin1().left(kMaxNameLength);
        b += char(name.size());
        b += name;
    }
    return b;
}

std::optional<QList<DeviceRecord>> DecodeDeviceList(const QByteArray& body, int* errorByte)
{
    *errorByte = 0;
    if (body.isEmpty()) {
        *errorByte = 1;
        return std::nullopt;
    }
    const int n = quint8(body[0]);
    QList<DeviceRecord> out;
    int at = 1;
    for (int i = 0; i < n; ++i) {
        // Each record has 9 fixed bytes before its name.
        if (at + 9 > body.size()) {
            *errorByte = at + 1;
            return std::nullopt;
        }
        DeviceRecord d;
        d.Address = quint8(body[at]);
        d.Type = quint8(body[at + 1]);
        d.Revision = quint8(body[at + 2]);
        d.SignalConditioner = quint8(body[at + 3]);
        d.Protocol = quint8(body[at + 4]);
        d.BaudIndex = quint8(body[at + 5]);
        d.Parity = quint8(body[at + 6]);
        d.ReadingFormat = quint8(body[at + 7]);
        const int len = quint8(body[at + 8]);
        if (len > kMaxNameLength || at + 9 + len > body.size()) {
            *errorByte = at + 9;
            return std::nullopt;
        }
        d.Name = QString::fromLatin1(body.mid(at + 9, len));
        // Only addresses 1..247 are allowed; the error names the address byte.
        if (d.Address < 1 || d.Address > kMaxDevices) {
            *errorByte = at + 1;
            return std::nullopt;
        }
        out.append(d);
        at += 9 + len;
    }
    // Bytes left after the last record make the list invalid.
    if (at != body.size()) {
        *errorByte = at + 1;
        return std::nullopt;
    }
    return out;
}

QByteArray EncodedPasswordBytes(const QString& password)
{
    // The password's Latin-1 bytes become hex text, EncodePassword turns that into 32 hex digits,
    // and these become the 16 bytes that the password options carry.
    return HexToBytes(EncodePassword(BytesToHex(password.toLatin1())));
}

}  // namespace gs::node
