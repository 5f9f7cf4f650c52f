/*
 * Turns a recording of serial traffic (bytes sent, bytes received and engine events) into readable
 * lines, each with a decoded meaning and an error flag, for Modbus RTU, Modbus ASCII and Custom
 * ASCII framing, and formats those lines as a text report or as CSV. DecodeTraffic walks the
 * entries in order and keeps the bytes last sent, so each reply is judged against its request: an
 * echo of the request is stripped, the meter's address is compared with the one asked, and the
 * registers a read returns are named. A port opening clears that request. Consecutive received
 * entries merge into one line whose kept bytes are bounded by kTrafficRunBytes. DecodeFrame
 * removes an echo and then hands the rest to the decoder for the framing.
 */
#include "traffic_decoder.h"

#include "app/visible_text.h"

#include "codec/hex_text.h"
#include "codec/result_codes.h"
#include "framing.h"

#include <algorithm>
#include <cstdint>

namespace gs {
namespace {

using Kind = DecodedFrame::Kind;

// Reads the byte as unsigned, so a byte above 0x7F does not become negative when shifted. word
// combines two bytes high byte first; for example 0x00 0x65 gives 101. Callers must ensure that i
// + 1 is in range.
std::uint8_t at(QByteArrayView b, qsizetype i) { return std::uint8_t(b[i]); }
int word(QByteArrayView b, qsizetype i) { return (at(b, i) << 8) | at(b, i + 1); }

// Names the registers that identification reads and writes. Any other register gives an empty
// string, so callers can always append the result.
QString registerName(int reg)
{
    switch (reg) {
        case 76:
            return QStringLiteral(" (line settings)");
        case 95:
            return QStringLiteral(" (address)");
        case 101:
            return QStringLiteral(" (type)");
        case 102:
            return QStringLiteral(" (revision)");
        default:
            return {};
    }
}

// Address 0 is the Modbus broadcast. 255 is labelled as any meter, and describePdu does not count
// a reply to it as coming from the wrong address.
QString addressText(int address)
{
    if (address == 0) return QStringLiteral("broadcast");
    if (address == 255) return QStringLiteral("address 255 (any meter)");
    return QStringLiteral("address %1").arg(address);
}

// The protocol data of a request: function and data after the address.
QString describeRequest(int function, QByteArrayView data)
{
    // data is everything after the address and the function byte. Functions 3, 4 and 6 are
    // described only with exactly four bytes: a register word, then a count or value word. For
    // example, function 3 with 00 65 00 01 gives "read 1 register from 101 (type)". Any other size
    // falls through to the generic "function N".
    switch (function) {
        case 3:
        case 4:
            if (data.size() == 4) {
                const int reg = word(data, 0), count = word(data, 2);
                return QStringLiteral("read %1 register%2 from %3%4")
                    .arg(count)
                    .arg(count == 1 ? "" : "s")
                    .arg(reg)
                    .arg(registerName(reg));
            }
            break;
        case 6:
            if (data.size() == 4)
                return QStringLiteral("write register %1%2 = %3")
                    .arg(word(data, 0))
                    .arg(registerName(word(data, 0)))
                    .arg(word(data, 2));
            break;
        case 8:
            // Function 8 with subfunction word 1 is named as a communications restart. Any other
            // subfunction is shown by number.
            if (data.size() == 4 && word(data, 0) == 1) return QStringLiteral("restart communications");
            if (data.size() >= 2) return QStringLiteral("diagnostics %1").arg(word(data, 0));
            break;
        case 16:
            // The data of function 16 is the register word, the count word, a byte count at index
            // 4 and then the values from index 5. The loop stops before an odd trailing byte.
            if (data.size() >= 5) {
                const int reg = word(data, 0), count = word(data, 2);
                QStringList values;
                for (qsizetype i = 5; i + 1 < data.size(); i += 2) values << QString::number(word(data, i));
                return QStringLiteral("write %1 register%2 from %3%4: %5")
                    .arg(count)
                    .arg(count == 1 ? "" : "s")
                    .arg(reg)
                    .arg(registerName(reg))
                    .arg(values.join(u' '));
            }
            break;
        default:
            break;
    }
    // The fallback for unknown functions and for data of the wrong size.
    return QStringLiteral("function %1").arg(function);
}

// The register the request read from, or -1.
int requestedRegister(int function, QByteArrayView requestPdu)
{
    // requestPdu begins at the function byte, so the register word sits at offsets 1 and 2.
    // Without those bytes there is no register to name, and -1 tells describeReply to show values
    // without register numbers.
    if ((function == 3 || function == 4) && requestPdu.size() >= 3) return word(requestPdu, 1);
    return -1;
}

// Read reply data starts with a byte count at index 0, and the values follow from index 1. (i - 1)
// / 2 is the register offset. For example, with firstRegister 101 and data 02 00 07, the result is
// "101=7" followed by the value in hex.
QString describeReply(int function, QByteArrayView data, int firstRegister)
{
    if (function == 3 || function == 4) {
        QStringList values;
        for (qsizetype i = 1; i + 1 < data.size(); i += 2) {
            const int v = word(data, i);
            const QString hex = codec::HexByte(v >> 8) + codec::HexByte(v);
            if (firstRegister >= 0)
                values << QStringLiteral("%1=%2 (%3)").arg(firstRegister + int(i - 1) / 2).arg(v).arg(hex);
            else
                values << QStringLiteral("%1 (%2)").arg(v).arg(hex);
        }
        return QStringLiteral("registers ") + values.join(QStringLiteral(", "));
    }
    if (function == 6 || function == 16) return QStringLiteral("write confirmed");
    if (function == 8) return QStringLiteral("diagnostics answered");
    return QStringLiteral("function %1").arg(function);
}

bool knownFunction(int f)
{
    // An exception reply sets bit 0x80 on the function, so the bit is masked off before matching
    // the standard function codes.
    const int base = f & 0x7F;
    return base == 1 || base == 2 || base == 3 || base == 4 || base == 5 || base == 6 || base == 8 || base == 15 ||
           base == 16;
}

// 1 to 247 are unicast addresses and 0 is broadcast. 255 is also accepted. Anything else makes a
// frame implausible.
bool plausibleAddress(int a) { return a <= 247 || a == 255; }

// Address, function and the PDU's meaning, shared by RTU and Modbus ASCII.
void describePdu(DecodedFrame& d, bool sent, QByteArrayView frame, QByteArrayView request, bool requestIsAscii)
{
    // frame here has no check field: byte 0 is the address, byte 1 the function, and the rest is
    // data.
    d.Address = at(frame, 0);
    d.Function = at(frame, 1);
    const QByteArrayView data = frame.sliced(2);
    QString meaning = addressText(d.Address) + QStringLiteral(": ");
    if (sent) {
        d.What = Kind::Request;
        meaning += describeRequest(d.Function, data);
    } else if (d.Function & 0x80) {
        d.What = Kind::Exception;
        d.Error = true;
        d.ExceptionCode = data.isEmpty() ? 0 : at(data, 0);
        meaning += QStringLiteral("exception %1 to function %2: %3")
                       .arg(d.ExceptionCode)
                       .arg(d.Function & 0x7F)
                       .arg(ExceptionMeaning(d.ExceptionCode));
    } else {
        d.What = Kind::Reply;
        // The request as bytes, to name the registers a read returns.
        QByteArray req;
        // An ASCII request is the raw ':' line. Slicing from 1 with size - 5 drops the ':', the
        // two LRC characters and CR LF, which leaves the hex pairs of address and PDU to turn back
        // into bytes.
        if (requestIsAscii) {
            if (request.size() > 5 && request[0] == ':')
                req = codec::HexTextToBytes(QString::fromLatin1(request.sliced(1, request.size() - 5)));
        } else {
            req = request.toByteArray();
        }
        // Registers are named only when the request's function byte (req[1]) matches the reply's
        // function. Slicing from 1 hands requestedRegister the request's PDU.
        const int reg = req.size() >= 4 && at(req, 1) == d.Function
                            ? requestedRegister(d.Function, QByteArrayView(req).sliced(1))
                            : -1;
        meaning += describeReply(d.Function, data, reg);
    }
    // A received frame's address is checked against the request. In ASCII the asked address is the
    // first two hex characters after ':'; in RTU it is the first byte.
    if (!sent && request.size() >= 2) {
        int asked = -1;
        if (requestIsAscii && request.size() >= 3 && request[0] == ':')
            asked = codec::HexDigitValue(QChar(request[1])) * 16 + codec::HexDigitValue(QChar(request[2]));
        else if (!requestIsAscii)
            asked = at(request, 0);
        // A broadcast (0), the wildcard 255 and a request too short to give an address (-1) are
        // never counted as a mismatch.
        if (asked > 0 && asked != 255 && asked != d.Address) {
            d.OtherAddress = true;
            d.Error = true;
            meaning += QStringLiteral("; from address %1, not the %2 asked").arg(d.Address).arg(asked);
        }
    }
    d.Meaning = meaning;
}

DecodedFrame decodeRtu(codec::CrcTable table, bool sent, QByteArrayView b, QByteArrayView request)
{
    DecodedFrame d;
    // The code treats the framing's length as follows: 0 means too few bytes to tell, a positive
    // value is the full frame length, and a negative value is unknown, in which case the whole
    // buffer is taken as the frame.
    const qsizetype len = FramingOf(codec::Framing::ModbusRtu).FrameLength(b, sent);
    const bool plausible = b.size() >= 2 && plausibleAddress(at(b, 0)) && knownFunction(at(b, 1));
    if (len == 0 || (len > 0 && b.size() < len)) {
        // Fewer than two bytes cannot be judged, so they count as partial. Longer fragments are
        // partial only when the address and the function look plausible; otherwise they are noise.
        d.What = plausible || b.size() < 2 ? Kind::Partial : Kind::Noise;
        d.Error = true;
        d.Meaning = d.What == Kind::Partial ? QStringLiteral("partial frame: %1 of %2 bytes")
                                                  .arg(b.size())
                                                  .arg(len > 0 ? QString::number(len) : QStringLiteral("at least 4"))
                                            : QStringLiteral("noise: %1 bytes that make no frame").arg(b.size());
        return d;
    }
    const QByteArrayView frame = len > 0 ? b.first(len) : b;
    // Address, function and the two CRC bytes need at least 4 bytes.
    if (frame.size() < 4) {
        d.What = Kind::Noise;
        d.Error = true;
        d.Meaning = QStringLiteral("noise: %1 bytes that make no frame").arg(b.size());
        return d;
    }
    const QByteArrayView body = frame.first(frame.size() - 2);
    // The CRC travels low byte first. For example, a check field C4 0B gives 0x0BC4.
    const quint16 got = quint16(at(frame, frame.size() - 2) | (at(frame, frame.size() - 1) << 8));
    // Both tables are tried, and each flag records whether that table's CRC matches, so a frame
    // made with either table can be recognised.
    d.CrcStandard = codec::Crc16(body, codec::CrcTable::Standard).word() == got;
    d.CrcVariant = codec::Crc16(body, codec::CrcTable::OlderFirmware).word() == got;
    if (!d.CrcStandard && !d.CrcVariant) {
        d.Error = true;
        // A failed check on a frame of unknown length, or one with an implausible address and
        // function, is reported as noise and not as a frame with a bad CRC.
        if (!plausible || len < 0) {
            d.What = Kind::Noise;
            d.Meaning = QStringLiteral("noise: %1 bytes that make no frame").arg(b.size());
        } else {
            d.What = Kind::BadCheck;
            d.Address = at(frame, 0);
            d.Function = at(frame, 1);
            d.Meaning = QStringLiteral("bad CRC: %1 function %2, check field %3%4")
                            .arg(addressText(d.Address))
                            .arg(d.Function)
                            .arg(codec::HexByte(got & 0xFF), codec::HexByte(got >> 8));
        }
        return d;
    }
    describePdu(d, sent, frame.first(frame.size() - 2), request, false);
    QString crc;
    if (d.CrcStandard && d.CrcVariant)
        crc = QStringLiteral("CRC good");
    else if (d.CrcStandard)
        crc = QStringLiteral("CRC good (standard table)");
    else
        crc = QStringLiteral("CRC good (older firmware's table)");
    // A reply that fits only the table the engine did not use fails its check.
    const bool fitsEngine = table == codec::CrcTable::Standard ? d.CrcStandard : d.CrcVariant;
    // Only received frames are flagged for matching a table other than the engine's.
    if (!sent && !fitsEngine) {
        d.Error = true;
        d.OtherTable = true;
        crc += QStringLiteral(", not the table in use");
    }
    d.Meaning += QStringLiteral("; ") + crc;
    // Bytes beyond the computed frame length are reported as an error after the frame's own
    // meaning.
    if (b.size() > frame.size()) {
        d.Error = true;
        d.Meaning += QStringLiteral("; %1 more bytes after the frame").arg(b.size() - frame.size());
    }
    return d;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

DecodedFrame decodeModbusAscii(bool sent, QByteArrayView b, QByteArrayView request)
{
    // Starts in error; only a matching LRC clears it.
    DecodedFrame d;
    d.Error = true;
    // b is never empty here, because DecodeFrame returns early on empty input and an echo slice is
    // always shorter than what it came from.
    if (b[0] != ':') {
        d.What = Kind::Noise;
        d.Meaning = QStringLiteral("noise: %1 bytes, no ':' to start a frame").arg(b.size());
        return d;
    }
    const qsizetype lf = b.indexOf('\n');
    const qsizetype end = lf < 0 ? b.size() : lf;
    // Every character between ':' and the LF must be a hex digit. The only exception is a CR
    // directly before the LF, or at the very end of a line that has no LF yet.
    for (qsizetype i = 1; i < end; ++i) {
        if (!isHexDigit(b[i]) && !(b[i] == '\r' && i == end - 1)) {
            d.What = Kind::Noise;
            d.Meaning = QStringLiteral("noise: a ':' followed by characters that are not hex digits");
            return d;
        }
    }
    if (lf < 0) {
        d.What = Kind::Partial;
        d.Meaning = QStringLiteral("partial frame: %1 characters, no CR LF").arg(b.size());
        return d;
    }
    // The hex pairs lie between ':' and the CR, so they run from index 1 for lf - 2 characters. At
    // least six characters (three bytes) are needed, and an even count so they make whole bytes.
    const QByteArrayView pairs = b.sliced(1, qMax<qsizetype>(0, lf - 2));
    if (lf < 2 || b[lf - 1] != '\r' || pairs.size() < 6 || pairs.size() % 2 != 0) {
        d.What = Kind::Noise;
        d.Meaning = QStringLiteral("noise: a line that is not a Modbus ASCII frame");
        return d;
    }
    const QString text = QString::fromLatin1(pairs);
    // The LRC is computed over every pair except the last. The received pair is upper-cased before
    // the text comparison.
    const int lrc = codec::Lrc(QStringView(text).left(text.size() - 2));
    const QString received = text.right(2).toUpper();
    if (codec::HexByte(lrc) != received) {
        d.What = Kind::BadCheck;
        d.Meaning = QStringLiteral("bad LRC: %1 received, %2 computed").arg(received, codec::HexByte(lrc));
        return d;
    }
    d.Error = false;
    const QByteArray bytes = codec::HexTextToBytes(QStringView(text).left(text.size() - 2));
    describePdu(d, sent, bytes, request, true);
    d.Meaning += QStringLiteral("; LRC good");
    // Characters after the LF are extra and make the line an error even though the frame itself is
    // good.
    if (b.size() > lf + 1) {
        d.Error = true;
        d.Meaning += QStringLiteral("; %1 more characters after the frame").arg(b.size() - lf - 1);
    }
    return d;
}

// command is the line after '*' and the address character. The write commands carry the address
// word after their four-character prefix.
QString customCommandMeaning(const QByteArray& command)
{
    if (command == "J232") return QStringLiteral("read the address word");
    if (command == "X16D") return QStringLiteral("read revision and type");
    if (command.startsWith("W112") || command.startsWith("W11E"))
        return QStringLiteral("write the address word %1").arg(QString::fromLatin1(command.mid(4)));
    if (command == "I0") return QStringLiteral("start the display test");
    if (command == "I1") return QStringLiteral("end the display test");
    if (command == "R17F") return QStringLiteral("read the sensor flag");
    return QStringLiteral("command %1").arg(QString::fromLatin1(command));
}

bool printable(char c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n'; }

DecodedFrame decodeCustomAscii(bool sent, QByteArrayView b)
{
    DecodedFrame d;
    const qsizetype cr = b.indexOf('\r');
    if (sent) {
        d.What = Kind::Request;
        const QByteArray line = (cr < 0 ? b : b.first(cr)).toByteArray();
        // A sent line is judged up to its CR, or as a whole when there is no CR.
        if (line == "EEEE") {
            d.Meaning = QStringLiteral("echo probe: a meter never answers it");
        } else if (!line.isEmpty() && (line.count('|') == line.size() || line.count('*') == line.size())) {
            d.Meaning = QStringLiteral("wake-up string");
        } else if (line.size() >= 2 && line[0] == '*') {
            d.Address = line[1];
            d.Meaning =
                QStringLiteral("address '%1': %2").arg(QString(QChar(line[1])), customCommandMeaning(line.mid(2)));
        } else {
            d.Meaning = QStringLiteral("text \"%1\"").arg(QString::fromLatin1(line));
        }
        return d;
    }
    // A reply with any byte outside printable ASCII, CR and LF is treated as noise, not text.
    for (char c : b) {
        if (!printable(c)) {
            d.What = Kind::Noise;
            d.Error = true;
            d.Meaning = QStringLiteral("noise: %1 bytes, not text").arg(b.size());
            return d;
        }
    }
    if (cr < 0) {
        d.What = Kind::Partial;
        d.Error = true;
        d.Meaning = QStringLiteral("partial reply: \"%1\" without CR").arg(QString::fromLatin1(b));
        return d;
    }
    d.What = Kind::Reply;
    d.Meaning = QStringLiteral("reply \"%1\"").arg(QString::fromLatin1(b.first(cr)));
    // A single LF after the CR is a normal ending. Anything else after the CR is counted as extra
    // characters.
    if (b.size() > cr + 1 && !(b.size() == cr + 2 && b[cr + 1] == '\n'))
        d.Meaning += QStringLiteral("; %1 more characters after the CR").arg(b.size() - cr - 1);
    return d;
}

// The engine's result codes in a few words.
QString resultName(int code)
{
    // Several labels give two readings, because those result codes share their numbers with Modbus
    // exception codes. Codes 1 to 9 without their own label are shown as exceptions; anything else
    // is "failed".
    switch (code) {
        case comm_result::Ok:
            return QStringLiteral("good");
        case comm_result::UnknownType:
            return QStringLiteral("unknown type, or exception 1");
        case comm_result::IncompatibleMeter:
            return QStringLiteral("a meter this program does not serve, or exception 3");
        case comm_result::PortError:
            return QStringLiteral("port error, or exception 4");
        case comm_result::NoReply:
            return QStringLiteral("no reply");
        case comm_result::EchoMismatch:
            return QStringLiteral("the echo was missing");
        case comm_result::NoTerminator:
            return QStringLiteral("no CR");
        case comm_result::LineNeverQuiet:
            return QStringLiteral("the line never went quiet");
        case comm_result::CounterNoText:
            return QStringLiteral("no reply text");
        case comm_result::CrcMismatch:
            return QStringLiteral("bad CRC");
        case comm_result::NoLineFeed:
            return QStringLiteral("no LF");
        case comm_result::LrcMismatch:
            return QStringLiteral("bad LRC");
        case comm_result::EmptyAddressWord:
        case comm_result::BadAddressWord:
            return QStringLiteral("no usable address word");
        case comm_result::EmptyRevisionType:
        case comm_result::BadRevisionType:
            return QStringLiteral("no usable revision and type");
        default:
            if (code >= 1 && code <= 9) return QStringLiteral("exception %1").arg(code);
            return QStringLiteral("failed");
    }
}

}  // namespace

QString ExceptionMeaning(int code)
{
    // Codes 7 and 9, and any code above 11, fall to the default text.
    switch (code) {
        case 1:
            return QStringLiteral("the meter does not know that function");
        case 2:
            return QStringLiteral("the meter does not have that register");
        case 3:
            return QStringLiteral("the meter refused the value or the register count");
        case 4:
            return QStringLiteral("the meter failed while acting on the request");
        case 5:
            return QStringLiteral("the meter accepted the request and needs more time");
        case 6:
            return QStringLiteral("the meter is busy; try again");
        case 8:
            return QStringLiteral("the meter found a memory parity error");
        case 10:
            return QStringLiteral("the gateway has no path to the meter");
        case 11:
            return QStringLiteral("the meter behind the gateway did not answer");
        default:
            return QStringLiteral("an exception code the meters do not define");
    }
}

DecodedFrame DecodeFrame(codec::Framing framing, codec::CrcTable table, bool sent, QByteArrayView bytes,
                         QByteArrayView request)
{
    // Empty input gives a default DecodedFrame.
    if (bytes.isEmpty()) return {};
    // A reply that begins with the request's own bytes: the adapter echoes.
    if (!sent && !request.isEmpty() && bytes.size() >= request.size() && bytes.startsWith(request)) {
        if (bytes.size() == request.size()) {
            DecodedFrame d;
            d.What = Kind::Echo;
            d.Echoed = true;
            d.Meaning = QStringLiteral("echo of the request");
            return d;
        }
        DecodedFrame d = DecodeFrame(framing, table, false, bytes.sliced(request.size()), request);
        d.Echoed = true;
        d.Meaning = QStringLiteral("echo of the request, then ") + d.Meaning;
        return d;
    }
    // Custom ASCII breaks out of the switch, so it and any framing value not listed use the Custom
    // ASCII decoder.
    switch (framing) {
        case codec::Framing::ModbusRtu:
            return decodeRtu(table, sent, bytes, request);
        case codec::Framing::ModbusAscii:
            return decodeModbusAscii(sent, bytes, request);
        case codec::Framing::CustomAscii:
            break;
    }
    return decodeCustomAscii(sent, bytes);
}

// Note and None events have no name, so only their detail shows. An event with neither a name nor
// a detail gives an empty string.
QString TrafficEventText(TrafficEntry::Event event, const QString& detail)
{
    using E = TrafficEntry::Event;
    QString name;
    switch (event) {
        case E::AttemptBegan:
            name = QStringLiteral("attempt");
            break;
        case E::PortOpened:
            name = QStringLiteral("port opened");
            break;
        case E::PortClosed:
            name = QStringLiteral("port closed");
            break;
        case E::OpenFailed:
            name = QStringLiteral("port not opened");
            break;
        case E::Flush:
            name = QStringLiteral("flush");
            break;
        case E::WaitBegan:
            name = QStringLiteral("wait");
            break;
        case E::WaitEnded:
            name = QStringLiteral("wait ended");
            break;
        case E::EchoRecognised:
            name = QStringLiteral("echo recognised");
            break;
        case E::EchoMissing:
            name = QStringLiteral("echo missing");
            break;
        case E::EchoProbe:
            name = QStringLiteral("echo probe");
            break;
        case E::CrcTableSwitched:
            name = QStringLiteral("CRC table switched");
            break;
        case E::PortError:
            name = QStringLiteral("port error");
            break;
        case E::Result:
            name = QStringLiteral("result");
            break;
        case E::LateReply:
            name = QStringLiteral("late answer");
            break;
        case E::Note:
        case E::None:
            break;
    }
    if (detail.isEmpty()) return name;
    if (name.isEmpty()) return detail;
    return name + QStringLiteral(": ") + detail;
}

QList<TrafficLine> DecodeTraffic(const QList<TrafficEntry>& entries)
{
    QList<TrafficLine> lines;
    QByteArray request;
    // i also advances inside the loop body when received entries are merged, so the for loop
    // resumes after the merged run.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TrafficEntry& e = entries[i];
        TrafficLine line;
        line.Ms = e.Ms;
        line.What = e.What;
        line.Ev = e.Ev;
        line.Code = e.Code;
        line.Baud = e.Baud;
        if (e.What == TrafficEntry::Kind::Event) {
            line.Meaning = TrafficEventText(e.Ev, e.Detail);
            // A result line gives the code, its short name and any detail. The line is an error
            // whenever the code is not 0.
            if (e.Ev == TrafficEntry::Event::Result) {
                line.Meaning = QStringLiteral("result %1: %2").arg(e.Code).arg(resultName(e.Code));
                if (!e.Detail.isEmpty()) line.Meaning += QStringLiteral(" (%1)").arg(e.Detail);
                line.Meaning = VisibleText(line.Meaning);
                line.Error = e.Code != 0;
                lines.append(line);
                continue;
            }
            // Port errors, failed openings, missing echoes and notes carrying a non-zero code are
            // flagged as errors. Other events are not.
            line.Error = e.Ev == TrafficEntry::Event::PortError || e.Ev == TrafficEntry::Event::OpenFailed ||
                         e.Ev == TrafficEntry::Event::EchoMissing || (e.Ev == TrafficEntry::Event::Note && e.Code != 0);
            // A new port opening starts a new conversation.
            if (e.Ev == TrafficEntry::Event::PortOpened) request.clear();
            line.Meaning = VisibleText(line.Meaning);
            lines.append(line);
            continue;
        }
        line.Bytes = e.Bytes;
        line.Omitted = e.Omitted;
        if (e.What == TrafficEntry::Kind::Received) {
            // A streaming line: the run keeps its first bytes and counts the rest.
            while (i + 1 < entries.size() && entries[i + 1].What == TrafficEntry::Kind::Received) {
                const TrafficEntry& next = entries[++i];
                // room is what the line can still keep. For example, if the line holds
                // kTrafficRunBytes - 3 bytes and the next entry brings 10, 3 are appended and 7
                // are added to Omitted, together with that entry's own Omitted.
                const qsizetype room = std::max<qsizetype>(0, kTrafficRunBytes - line.Bytes.size());
                line.Bytes += next.Bytes.left(room);
                line.Omitted += next.Omitted + std::max<qsizetype>(0, next.Bytes.size() - room);
            }
            // The first entry of a run may itself exceed the bound, so it is cut and counted here.
            if (line.Bytes.size() > kTrafficRunBytes) {
                line.Omitted += line.Bytes.size() - kTrafficRunBytes;
                line.Bytes.truncate(kTrafficRunBytes);
            }
            line.Request = request;
        }
        const bool sent = e.What == TrafficEntry::Kind::Sent;
        // Sent frames are decoded without a request. Received frames are decoded against the last
        // request, for echo, address and register checks.
        line.Frame = DecodeFrame(e.Framing, e.Table, sent, line.Bytes, sent ? QByteArrayView() : request);
        // A reply's own text is in its meaning: a line feed or an escape in
        // it must not start a line or act on a terminal.
        line.Meaning = VisibleText(line.Frame.Meaning);
        line.Error = line.Frame.Error;
        // The request is updated only after the sent frame is decoded. Every later received frame,
        // up to the next send or port opening, is judged against it.
        if (sent) request = e.Bytes;
        lines.append(line);
    }
    return lines;
}

QString TrafficDirection(const TrafficLine& line)
{
    switch (line.What) {
        case TrafficEntry::Kind::Sent:
            return QStringLiteral("TX");
        case TrafficEntry::Kind::Received:
            return QStringLiteral("RX");
        case TrafficEntry::Kind::Event:
            break;
    }
    return QStringLiteral("--");
}

// Bytes appear as upper-case hex pairs separated by spaces.
QString TrafficHex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// CR and LF are spelled out as <CR> and <LF>. Every other byte outside printable ASCII becomes a
// dot, so the text cannot act on a terminal.
QString TrafficText(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '\r')
            out += QStringLiteral("<CR>");
        else if (c == '\n')
            out += QStringLiteral("<LF>");
        else if (c >= 0x20 && c < 0x7F)
            out += QChar(c);
        else
            out += u'.';
    }
    return out;
}

QString TrafficLineText(const TrafficLine& line)
{
    // The clock ms value is right-aligned in eight characters, followed by TX, RX or "--".
    QString out = QStringLiteral("%1 ms  %2  ").arg(line.Ms, 8).arg(TrafficDirection(line));
    if (line.What == TrafficEntry::Kind::Event) return out + VisibleText(line.Meaning);
    const QByteArray first = line.Bytes.left(kTrafficTextBytes);
    // A meaning that quotes a long reply is cut like the bytes.
    QString meaning = VisibleText(line.Meaning);
    // The meaning is cut at twice kTrafficTextBytes characters, and the count of characters cut is
    // appended.
    if (meaning.size() > 2 * kTrafficTextBytes)
        meaning = meaning.left(2 * kTrafficTextBytes) +
                  QStringLiteral("... (%1 more characters)").arg(meaning.size() - 2 * kTrafficTextBytes);
    out += TrafficHex(first) + QStringLiteral("  |") + TrafficText(first) + QStringLiteral("|  ") + meaning;
    // The rest of a long line on lines of bounded length, then the count of
    // what was not kept.
    const QString more = QStringLiteral("%1  %2+ ").arg(QString(), 11).arg(TrafficDirection(line));
    // Each continuation line shows the next kTrafficTextBytes bytes in hex and text, until every
    // kept byte has been shown.
    for (qsizetype at = kTrafficTextBytes; at < line.Bytes.size(); at += kTrafficTextBytes) {
        const QByteArray part = line.Bytes.mid(at, kTrafficTextBytes);
        out += u'\n' + more + TrafficHex(part) + QStringLiteral("  |") + TrafficText(part) + u'|';
    }
    // Omitted counts the received bytes that were merged but not kept.
    if (line.Omitted > 0) out += u'\n' + more + QStringLiteral("(%1 more bytes not kept)").arg(line.Omitted);
    return out;
}

namespace {
// A text cell of the CSV: never a formula to a spreadsheet, control
// characters shown escaped.
QString csvCell(const QString& s)
{
    // Text is made visible and kept from being read as a formula, then quotes are doubled and the
    // cell is wrapped in quotes.
    QString q = NotFormula(VisibleText(s));
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}
}  // namespace

QString TrafficCsvHeader() { return QStringLiteral("ms,direction,hex,text,meaning,error"); }

QString TrafficLineCsv(const TrafficLine& line)
{
    // The direction is one of three fixed words, so it goes in unquoted, though still through
    // NotFormula. The error column is 1 or 0.
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(line.Ms)
        .arg(NotFormula(TrafficDirection(line)), csvCell(TrafficHex(line.Bytes)), csvCell(TrafficText(line.Bytes)),
             csvCell(line.Meaning), line.Error ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TrafficReportText(const QList<TrafficLine>& lines, quint64 dropped)
{
    QString out;
    // A count of entries the recorder dropped comes before the lines, so a report that starts
    // mid-conversation shows that it does.
    if (dropped > 0) out += QStringLiteral("(%1 older entries dropped)\n").arg(dropped);
    for (const TrafficLine& l : lines) out += TrafficLineText(l) + u'\n';
    return out;
}

QString TrafficReportText(const TrafficRecorder& recorder)
{
    // Decodes the recorder's current entries and reports them with its dropped count.
    return TrafficReportText(DecodeTraffic(recorder.Entries()), recorder.Dropped());
}

QString TrafficReportCsv(const QList<TrafficLine>& lines)
{
    // The header line comes first, then one CSV row for each decoded line.
    QString out = TrafficCsvHeader() + u'\n';
    for (const TrafficLine& l : lines) out += TrafficLineCsv(l) + u'\n';
    return out;
}

}  // namespace gs
