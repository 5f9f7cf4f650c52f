#include "reply_check.h"

#include "hex_text.h"
#include "result_codes.h"

#include <cctype>

namespace gs::codec {
namespace {

// The second digit of an exception code: "1".."9" give 1..9. Any other
// digit gives no result a caller could tell from success, so such an
// exception is a reply that does not answer the request.
qint16 exceptionDigit(QChar d)
{
    return (d >= u'1' && d <= u'9') ? qint16(d.unicode() - u'0') : comm_result::InvalidReply;
}

// The bytes of a Modbus ASCII frame between the colon and the LRC, or
// nothing when the text is not a colon and whole hex pairs.
std::optional<QByteArray> asciiPayload(QByteArrayView text)
{
    // ':' <pairs> <LRC pair>, carriage return and line feed already cut.
    if (text.size() < 3 || text[0] != ':' || (text.size() % 2) != 1) return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(text.sliced(1).toByteArray());
    if (bytes.size() * 2 != text.size() - 1) return std::nullopt;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    return bytes.first(bytes.size() - 1);
}

// The request's address, function and data (no CRC, LRC or framing), or
// nothing when the request is not a Modbus frame of this framing.
std::optional<QByteArray> requestPayload(Framing framing, QByteArrayView request)
{
    if (framing == Framing::ModbusRtu) {
        if (request.size() < 4) return std::nullopt;
        return request.first(request.size() - 2).toByteArray();
    }
    qsizetype end = request.indexOf('\r');
    if (end < 0) end = request.size();
    return asciiPayload(request.first(end));
}

// Whether a reply's address, function and data (check bytes removed) answer
// the request: the function is the one asked (or its exception), the byte
// count of a read is what the registers asked need, and the frame is as long
// as its byte count says. Without a known request only the frame's own
// length rules are checked.
bool answersRequest(const std::optional<QByteArray>& request, QByteArrayView reply)
{
    if (reply.size() < 3) return false;
    const int function = std::uint8_t(reply[1]);
    const int asked = request && request->size() >= 2 ? std::uint8_t((*request)[1]) : -1;
    if (function > 127) return reply.size() == 3 && (asked < 0 || (function & 0x7F) == asked);
    if (asked >= 0 && function != asked) return false;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4: {
            const int count = std::uint8_t(reply[2]);
            if (reply.size() != 3 + count) return false;
            if (asked < 0 || request->size() != 6) return asked < 0;
            const int quantity = (std::uint8_t((*request)[4]) << 8) | std::uint8_t((*request)[5]);
            const int expected = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
            return quantity > 0 && count == expected;
        }
        case 5:
        case 6:
        case 8:
        case 15:
        case 16:
            return reply.size() == 6;
        default:
            return true;  // a function the program never asks for
    }
}

ReplyCheck checkRtu(CrcTable table, QByteArrayView request, QByteArrayView collected)
{
    // The last two bytes must be CrcLo, CrcHi of everything before.
    ReplyCheck r;
    const Crc16Value crc = Crc16(collected.first(qMax<qsizetype>(0, collected.size() - 2)), table);
    r.crc = crc;
    if (collected.size() < 2 || std::uint8_t(collected[collected.size() - 2]) != crc.lo ||
        std::uint8_t(collected[collected.size() - 1]) != crc.hi) {
        r.result = comm_result::CrcMismatch;  // ReplyHex keeps its value
        return r;
    }
    if (!answersRequest(requestPayload(Framing::ModbusRtu, request), collected.first(collected.size() - 2))) {
        r.result = comm_result::InvalidReply;
        r.replyHex = QString();  // nothing of it is decoded
        return r;
    }
    const QString hex = BytesToHexText(collected) + u' ' + HexByte(crc.lo) + HexByte(crc.hi);
    r.replyHex = hex;
    // Exception (function code above 127): the exception code's second
    // digit, character 6 of the hex.
    if (std::uint8_t(collected[1]) > 127) r.result = exceptionDigit(hex.size() >= 6 ? hex[5] : QChar(u'0'));
    if (r.result == comm_result::InvalidReply) r.replyHex = QString();  // nothing of it is decoded
    return r;
}

ReplyCheck checkModbusAscii(QByteArrayView request, QByteArrayView collected)
{
    // ':' hex pairs, two LRC digits, CR LF.
    ReplyCheck r;
    const qsizetype lf = collected.indexOf('\n');
    if (lf < 0) {
        r.result = comm_result::NoLineFeed;
        return r;
    }
    const QByteArray text = collected.first(qMax<qsizetype>(0, lf - 1)).toByteArray();
    const QString hex = QString::fromLatin1(text);
    r.replyText = text;
    r.replyHex = hex;
    const QString received = hex.right(2);
    const QStringView pairs = QStringView(hex).left(qMax<qsizetype>(0, hex.size() - 2));
    const int lrc = Lrc(pairs.mid(qMin<qsizetype>(1, pairs.size())));
    r.lrc = lrc;
    const std::optional<QByteArray> payload = asciiPayload(text);
    if (HexByte(lrc) != received) {
        r.result = comm_result::LrcMismatch;
    } else if (!payload || !answersRequest(requestPayload(Framing::ModbusAscii, request), *payload)) {
        r.result = comm_result::InvalidReply;
        r.replyHex = QString();  // nothing of it is decoded
    } else if (hex.size() >= 7) {
        // A checked exception reply (function code above 127) gives the
        // exception digit as in RTU, so the caller learns why the meter
        // refused instead of decoding an empty answer.
        const int function = HexDigitValue(hex[3]) * 16 + HexDigitValue(hex[4]);
        if (function > 127) r.result = exceptionDigit(hex[6]);
        if (r.result == comm_result::InvalidReply) r.replyHex = QString();  // nothing of it is decoded
    }
    return r;
}

ReplyCheck checkCustomAscii(QByteArrayView request, QByteArrayView collected)
{
    // Text up to the first carriage return.
    ReplyCheck r;
    const qsizetype cr = collected.indexOf('\r');
    if (cr < 0) {
        r.result = comm_result::NoTerminator;
        return r;
    }
    QByteArray text = collected.first(cr).toByteArray();
    // Odd-length rule: except for "B" commands, an odd-length reply loses
    // its last character.
    const bool bCommand = request.size() >= 3 && request[2] == 'B';
    if (!bCommand && (text.size() % 2) == 1) text.chop(1);
    r.replyText = text;
    return r;
}

}  // namespace

ReplyCheck CheckReply(Framing framing, CrcTable table, QByteArrayView request, QByteArrayView collected)
{
    switch (framing) {
        case Framing::ModbusRtu:
            return checkRtu(table, request, collected);
        case Framing::ModbusAscii:
            return checkModbusAscii(request, collected);
        case Framing::CustomAscii:
            break;
    }
    return checkCustomAscii(request, collected);
}

}  // namespace gs::codec
