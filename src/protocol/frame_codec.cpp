#include "frame_codec.h"

#include "app/numeric.h"

namespace gs::codec {
namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return 0;
}

// Sum of the byte values of the hex pairs.
int pairSum(QStringView hex)
{
    int sum = 0;
    for (qsizetype k = 0; k + 1 < hex.size(); k += 2)
        sum += hexDigitValue(hex[k]) * 16 + hexDigitValue(hex[k + 1]);
    return sum;
}
}  // namespace

void SelectCrcTable(SharedTables& tables, qint16 standardCrc)
{
    tables.CrcHiTable[233] = standardCrc == 1 ? 0xC1 : 0xC2;
}

void CrcUpdateByte(EngineState& state, const SharedTables& tables)
{
    const std::uint8_t index = state.CrcByte ^ state.CrcLo;
    state.CrcLo = tables.CrcHiTable[index] ^ state.CrcHi;
    state.CrcHi = tables.CrcLoTable[index];
}

quint16 ComputeCrc(EngineState& state, SharedTables& tables, const QByteArray& bytes)
{
    SelectCrcTable(tables, state.StandardCrc);
    state.CrcLo = 0xFF;
    state.CrcHi = 0xFF;
    for (char b : bytes) {
        state.CrcByte = std::uint8_t(b);
        CrcUpdateByte(state, tables);
    }
    return quint16(state.CrcLo | (state.CrcHi << 8));
}

int Lrc(QStringView hexPairs)
{
    return (256 - (pairSum(hexPairs) % 256)) % 256;
}

QString HexByte(int value)
{
    value &= 0xFF;
    return QString(QChar(kHex[value >> 4])) + QChar(kHex[value & 15]);
}

QString HexByte(QStringView decimalText)
{
    return HexByte(int(Val(decimalText)));
}

QString BytesToHexText(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        const auto v = std::uint8_t(b);
        out += QChar(kHex[v >> 4]);
        out += QChar(kHex[v & 15]);
    }
    return out;
}

QByteArray HexTextToBytes(QStringView hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (qsizetype k = 0; k + 1 < hex.size(); k += 2)
        out += char(hexDigitValue(hex[k]) * 16 + hexDigitValue(hex[k + 1]));
    return out;
}

void BuildRequestFrame(EngineState& state, SharedTables& tables)
{
    if (state.Protocol == 1) {
        const QByteArray body = HexTextToBytes(state.RequestHex);
        ComputeCrc(state, tables, body);
        state.RequestFrame = body;
        state.RequestFrame += char(state.CrcLo);
        state.RequestFrame += char(state.CrcHi);
    } else if (state.Protocol == 2) {
        state.RequestHex = u':' + state.RequestHex;
        state.LrcValue = qint16(Lrc(QStringView(state.RequestHex).mid(1)));
        state.RequestFrame = state.RequestHex.toLatin1() + HexByte(state.LrcValue).toLatin1() + "\r\n";
    }
}

QByteArray CompleteCustomAscii(const QByteArray& frame, const QString& meterRevision)
{
    QByteArray out = frame;
    out += '\r';
    if (Val(meterRevision) > 45)
        out += 'Z';
    return out;
}

AsciiAddress EncodeAsciiAddress(int number)
{
    number &= 31;
    AsciiAddress a;
    a.number = qint16(number);
    if (number <= 9) {
        a.commandChar = QString(QChar(48 + number));
        a.display = a.commandChar;
    } else if (number <= 15) {
        a.commandChar = QString(QChar(55 + number));
        a.display = a.commandChar;
    } else {
        a.commandChar = QString(QChar(55 + number));
        // 16..25 show as "0." .. "9.", 26..31 as "A." .. "F."
        a.display = QString(QChar(kHex[number - 16])) + u'.';
    }
    return a;
}

void SetAsciiAddress(EngineState& state, SetupState& setup)
{
    const QString tail = QString::fromLatin1(state.ReplyText.right(2));
    const AsciiAddress a = EncodeAsciiAddress(int(Val(tail) & 31));
    state.AsciiAddressNumber = a.number;
    setup.AsciiAddressChar = a.commandChar;
    state.AsciiAddressDisplay = a.display;
}

qint16 CheckReply(EngineState& state, SharedTables& tables, const QByteArray& collected)
{
    qint16 result = 0;
    if (state.ModbusFraming == 1 && state.Protocol == 1) {
        // RTU: the last two bytes must be CrcLo, CrcHi of everything before.
        const QByteArray body = collected.left(qMax<qsizetype>(0, collected.size() - 2));
        ComputeCrc(state, tables, body);
        const QByteArray expected = QByteArray(1, char(state.CrcLo)) + char(state.CrcHi);
        if (collected.size() < 2 || collected.right(2) != expected) {
            result = comm_result::CrcMismatch;  // ReplyHex keeps its value
        } else {
            state.ReplyHex = BytesToHexText(collected) + u' ' + HexByte(state.CrcLo) + HexByte(state.CrcHi);
            if (collected.size() >= 2 && std::uint8_t(collected[1]) > 127) {
                // Exception: the second digit of the exception code (ReplyHex
                // character 6); "1".."9" give 1..9, a letter gives 0.
                const QChar d = state.ReplyHex.size() >= 6 ? state.ReplyHex[5] : QChar(u'0');
                result = (d >= u'1' && d <= u'9') ? qint16(d.unicode() - u'0') : 0;
            }
        }
    } else if (state.ModbusFraming == 1) {
        // Modbus ASCII: ':' hex pairs, two LRC digits, CR LF.
        const qsizetype lf = collected.indexOf('\n');
        if (lf < 0) {
            result = comm_result::NoLineFeed;
        } else {
            state.ReplyText = collected.left(qMax<qsizetype>(0, lf - 1));
            state.ReplyHex = QString::fromLatin1(state.ReplyText);
            const QString received = state.ReplyHex.right(2);
            const QStringView pairs = QStringView(state.ReplyHex).left(qMax<qsizetype>(0, state.ReplyHex.size() - 2));
            state.LrcValue = qint16(Lrc(pairs.mid(qMin<qsizetype>(1, pairs.size()))));
            if (HexByte(state.LrcValue) != received) {
                result = comm_result::LrcMismatch;
            } else if (state.ReplyHex.size() >= 7) {
                // A checked exception reply (function code above 127) gives
                // the exception digit as in RTU, so the caller learns why the
                // meter refused instead of decoding an empty answer.
                const int function = hexDigitValue(state.ReplyHex[3]) * 16 + hexDigitValue(state.ReplyHex[4]);
                if (function > 127) {
                    const QChar d = state.ReplyHex[6];
                    result = (d >= u'1' && d <= u'9') ? qint16(d.unicode() - u'0') : 0;
                }
            }
        }
    } else {
        // Custom ASCII: text up to the first carriage return.
        const qsizetype cr = collected.indexOf('\r');
        if (cr < 0) {
            result = comm_result::NoTerminator;
        } else {
            state.ReplyText = collected.left(cr);
            // Odd-length rule: except for "B" commands, an odd-length reply
            // loses its last character.
            const bool bCommand = state.RequestFrame.size() >= 3 && state.RequestFrame[2] == 'B';
            if (!bCommand && (state.ReplyText.size() % 2) == 1)
                state.ReplyText.chop(1);
        }
    }
    state.CommResult = result;
    return result;
}

}  // namespace gs::codec
