/*
 * Implements the three line framings as stateless constant objects behind LineFraming, chosen by
 * FramingOf or FramingForProtocol. For a sent request, ReplyLength gives the expected reply size.
 * Complete uses that size while bytes are being collected to call them short, whole or too long.
 * Check runs the codec's reply check, and for Modbus it then calls fillModbus to extract the
 * address, the exception and the payload. Both Modbus framings share modbusPduReplyLength, which
 * works on the message with its check field stripped.
 */
#include "framing.h"

#include "codec/frames.h"
#include "codec/hex_text.h"
#include "codec/result_codes.h"

#include <cstdint>

namespace gs {
namespace {

// The unsigned cast makes bytes above 0x7F read as 128..255 instead of negative values.
int byteAt(QByteArrayView b, qsizetype i) { return std::uint8_t(b[i]); }

// The reply length a Modbus request (address, function, data; no check
// field) calls for, counted in bytes of the message without its check field;
// -1 when the function is not one the program asks.
int modbusPduReplyLength(QByteArrayView request)
{
    if (request.size() < 2) return -1;
    switch (byteAt(request, 1)) {
        case 3:
        case 4:
            if (request.size() < 6) return -1;
            // A register read is answered by address, function and byte count plus two bytes per
            // register, taken from the quantity in bytes 4-5. For example, 01 03 00 65 00 02 gives
            // 3 + 2*2 = 7.
            return 3 + 2 * ((byteAt(request, 4) << 8) | byteAt(request, 5));
        case 5:
        case 6:
        case 8:
        case 15:
        case 16:
            // Replies to these functions are a fixed six bytes: address, function and four data
            // bytes.
            return 6;
        default:
            return -1;
    }
}

// A checked Modbus message (check field removed): address, exception or the
// payload of a read.
void fillModbus(CheckedReply& r, QByteArrayView request, QByteArrayView message)
{
    if (message.size() < 3) return;
    r.address = byteAt(message, 0);
    // The address test is skipped for an empty request or request address 0. It only overrides
    // results 0..9, so a check code above 9 is kept.
    if (!request.isEmpty() && byteAt(request, 0) != 0 && r.address != byteAt(request, 0) && r.result <= 9) {
        r.result = comm_result::InvalidReply;
        return;
    }
    // A set high bit on the function marks an exception: byte 2 is its code and the payload stays
    // empty.
    if (byteAt(message, 1) & 0x80) {
        r.exception = byteAt(message, 2);
        return;
    }
    const int function = byteAt(message, 1);
    // Functions 1..4 carry a byte count at index 2, so the payload starts after it. For example,
    // 01 03 04 00 0A 00 0B gives 00 0A 00 0B.
    if (function >= 1 && function <= 4)
        r.payload = message.sliced(3).toByteArray();
    else
        r.payload = message.sliced(2).toByteArray();
}

class CustomAsciiFraming final : public LineFraming {
public:
    codec::Framing Kind() const override { return codec::Framing::CustomAscii; }
    int ReplyLength(QByteArrayView request) const override
    {
        if (request.size() < 6 || request[0] != '*') return -1;
        const QByteArrayView command = request.sliced(2, 4);
        // Only these three commands have a known length. Every other command gives -1, so Complete
        // waits for CR.
        return command == "J232" || command == "X16D" || command == "R17F" ? 5 : -1;
    }
    int FrameLength(QByteArrayView, bool) const override { return -1; }
    Completeness Complete(QByteArrayView, QByteArrayView collected) const override
    {
        // A CR anywhere in the collected bytes makes them whole. This framing never reports
        // TooLong.
        return collected.contains('\r') ? Completeness::Whole : Completeness::NeedMore;
    }
    CheckedReply Check(codec::CrcTable table, QByteArrayView request, QByteArrayView collected) const override
    {
        CheckedReply r;
        r.check = codec::CheckReply(codec::Framing::CustomAscii, table, request, collected);
        r.result = r.check.result;
        if (r.check.replyText) r.payload = *r.check.replyText;
        return r;
    }
    std::optional<FramedRequest> FrameRequest(QStringView, codec::CrcTable) const override { return std::nullopt; }
};

class RtuFraming final : public LineFraming {
public:
    codec::Framing Kind() const override { return codec::Framing::ModbusRtu; }
    int ReplyLength(QByteArrayView request) const override
    {
        if (request.size() < 4) return -1;
        // The two CRC bytes are stripped before the length rule and added back. An eight-byte read
        // of two registers therefore expects 7 + 2 = 9.
        const int n = modbusPduReplyLength(request.first(request.size() - 2));
        return n < 0 ? -1 : n + 2;
    }
    int FrameLength(QByteArrayView b, bool sent) const override
    {
        if (b.size() < 2) return 0;
        const int f = byteAt(b, 1);
        // An exception frame is address, function, code and two CRC bytes, whatever the function
        // was.
        if (f & 0x80) return 5;
        switch (f) {
            case 3:
            case 4:
                if (sent) return 8;
                // A read request as sent is always 8 bytes. A read reply is 3 header bytes, its
                // byte count and 2 CRC bytes, so a count of 4 gives 9.
                return b.size() < 3 ? 0 : 5 + byteAt(b, 2);
            case 5:
            case 6:
            case 8:
                return 8;
            case 15:
            case 16:
                if (!sent) return 8;
                // A write-multiple reply is 8 bytes. A sent request carries its own byte count at
                // index 6, giving 7 + count + 2.
                return b.size() < 7 ? 0 : 9 + byteAt(b, 6);
            default:
                return -1;
        }
    }
    Completeness Complete(QByteArrayView request, QByteArrayView collected) const override
    {
        // The exception rule comes first, so a reply with the high bit set is judged at five bytes
        // regardless of the request.
        if (collected.size() >= 2 && (byteAt(collected, 1) & 0x80))
            return collected.size() < 5    ? Completeness::NeedMore
                   : collected.size() == 5 ? Completeness::Whole
                                           : Completeness::TooLong;
        int want = ReplyLength(request);
        // A read's own byte count says its length where the request cannot.
        if (want < 0 && collected.size() >= 3 && byteAt(collected, 1) >= 1 && byteAt(collected, 1) <= 4)
            want = 5 + byteAt(collected, 2);
        // When no length can be known, collection continues until 256 bytes and is then too long.
        if (want < 0) return collected.size() >= 256 ? Completeness::TooLong : Completeness::NeedMore;
        return collected.size() < want    ? Completeness::NeedMore
               : collected.size() == want ? Completeness::Whole
                                          : Completeness::TooLong;
    }
    CheckedReply Check(codec::CrcTable table, QByteArrayView request, QByteArrayView collected) const override
    {
        CheckedReply r;
        r.check = codec::CheckReply(codec::Framing::ModbusRtu, table, request, collected);
        r.result = r.check.result;
        // Field extraction is skipped on a CRC mismatch or an invalid reply. A request under two
        // bytes passes an empty view, which turns off the address comparison in fillModbus.
        if (r.result != comm_result::CrcMismatch && r.result != comm_result::InvalidReply && collected.size() >= 2)
            fillModbus(r, request.size() >= 2 ? request.first(request.size() - 2) : QByteArrayView(),
                       collected.first(collected.size() - 2));
        return r;
    }
    std::optional<FramedRequest> FrameRequest(QStringView requestHex, codec::CrcTable table) const override
    {
        return FramedRequest{codec::RtuFrame(requestHex, table), requestHex.toString()};
    }
};

class ModbusAsciiFraming final : public LineFraming {
public:
    codec::Framing Kind() const override { return codec::Framing::ModbusAscii; }
    int ReplyLength(QByteArrayView request) const override
    {
        const QByteArray message = messageOf(request);
        const int n = modbusPduReplyLength(message);
        // The total is one ':', two hex characters per message byte, two for the LRC and CR LF.
        // For example, n = 7 gives 1 + 14 + 2 + 2 = 19.
        return n < 0 ? -1 : 1 + 2 * n + 2 + 2;  // ':' pairs, LRC, CR LF
    }
    int FrameLength(QByteArrayView, bool) const override { return -1; }  // the line feed ends it
    Completeness Complete(QByteArrayView request, QByteArrayView collected) const override
    {
        // A line feed anywhere makes the bytes whole, even when they are shorter than expected.
        if (collected.contains('\n')) return Completeness::Whole;
        const int want = ReplyLength(request);
        // An exception reply is shorter than a read's: only the line feed
        // ends a reply here, but nothing this long answers the request.
        return want > 0 && collected.size() > want ? Completeness::TooLong : Completeness::NeedMore;
    }
    CheckedReply Check(codec::CrcTable table, QByteArrayView request, QByteArrayView collected) const override
    {
        CheckedReply r;
        r.check = codec::CheckReply(codec::Framing::ModbusAscii, table, request, collected);
        r.result = r.check.result;
        if (r.result != comm_result::NoLineFeed && r.result != comm_result::LrcMismatch &&
            r.result != comm_result::InvalidReply && r.check.replyText) {
            const QByteArray message = messageOf(*r.check.replyText);
            // The decoded message still ends with its LRC byte, which is dropped before the fields
            // are read.
            if (message.size() >= 1) fillModbus(r, messageOf(request), message.first(message.size() - 1));
        }
        return r;
    }
    std::optional<FramedRequest> FrameRequest(QStringView requestHex, codec::CrcTable) const override
    {
        codec::ModbusAsciiRequest r = codec::ModbusAsciiFrame(requestHex);
        return FramedRequest{std::move(r.frame), std::move(r.text)};
    }

private:
    // The bytes of ':' <pairs> (LRC included) up to CR; empty when not a frame.
    static QByteArray messageOf(QByteArrayView frame)
    {
        qsizetype end = frame.indexOf('\r');
        if (end < 0) end = frame.size();
        // The frame must start with ':' and hold at least one hex pair. An odd end index means an
        // even count of hex characters.
        if (end < 3 || frame[0] != ':' || (end % 2) != 1) return {};
        const QByteArray bytes = QByteArray::fromHex(frame.sliced(1, end - 1).toByteArray());
        // fromHex skips characters that are not hex digits, so the size comparison rejects any
        // frame containing one.
        return bytes.size() * 2 == end - 1 ? bytes : QByteArray();
    }
};

// These objects are shared by every caller, and the references returned below stay valid for the
// whole program.
const CustomAsciiFraming kCustomAscii;
const RtuFraming kRtu;
const ModbusAsciiFraming kModbusAscii;

}  // namespace

const LineFraming& FramingOf(codec::Framing kind)
{
    switch (kind) {
        case codec::Framing::ModbusRtu:
            return kRtu;
        case codec::Framing::ModbusAscii:
            return kModbusAscii;
        case codec::Framing::CustomAscii:
            break;
    }
    // Any kind not matched above falls through to Custom ASCII.
    return kCustomAscii;
}

const LineFraming& FramingForProtocol(qint16 protocol)
{
    // Every protocol number other than 1 and 2 gives Custom ASCII.
    return protocol == 1   ? FramingOf(codec::Framing::ModbusRtu)
           : protocol == 2 ? FramingOf(codec::Framing::ModbusAscii)
                           : FramingOf(codec::Framing::CustomAscii);
}

QByteArray ModbusRequest(qint16 protocol, QStringView requestHex, codec::CrcTable table)
{
    if (FramingForProtocol(protocol).Kind() == codec::Framing::ModbusRtu) return codec::RtuFrame(requestHex, table);
    // Anything that is not RTU, including a Custom ASCII protocol number, gets Modbus ASCII
    // framing here.
    return codec::ModbusAsciiFrame(requestHex).frame;
}

}  // namespace gs
