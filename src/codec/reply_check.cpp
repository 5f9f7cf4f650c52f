#include "reply_check.h"

#include "hex_text.h"
#include "result_codes.h"

namespace gs::codec {
namespace {

// The second digit of an exception code: "1".."9" give 1..9, anything else 0.
qint16 exceptionDigit(QChar d) { return (d >= u'1' && d <= u'9') ? qint16(d.unicode() - u'0') : 0; }

ReplyCheck checkRtu(CrcTable table, QByteArrayView collected)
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
    const QString hex = BytesToHexText(collected) + u' ' + HexByte(crc.lo) + HexByte(crc.hi);
    r.replyHex = hex;
    // Exception (function code above 127): the exception code's second
    // digit, character 6 of the hex.
    if (std::uint8_t(collected[1]) > 127) r.result = exceptionDigit(hex.size() >= 6 ? hex[5] : QChar(u'0'));
    return r;
}

ReplyCheck checkModbusAscii(QByteArrayView collected)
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
    if (HexByte(lrc) != received) {
        r.result = comm_result::LrcMismatch;
    } else if (hex.size() >= 7) {
        // A checked exception reply (function code above 127) gives the
        // exception digit as in RTU, so the caller learns why the meter
        // refused instead of decoding an empty answer.
        const int function = HexDigitValue(hex[3]) * 16 + HexDigitValue(hex[4]);
        if (function > 127) r.result = exceptionDigit(hex[6]);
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
            return checkRtu(table, collected);
        case Framing::ModbusAscii:
            return checkModbusAscii(collected);
        case Framing::CustomAscii:
            break;
    }
    return checkCustomAscii(request, collected);
}

}  // namespace gs::codec
