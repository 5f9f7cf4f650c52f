/*
 * Simulates a meter that answers in one of three protocols. OnBytes appends incoming bytes to a
 * buffer and hands it to the handler for the configured protocol. That handler takes out each
 * complete request, answers it and passes the reply through spoil, which applies the configured
 * line fault. Both Modbus forms share modbusRequest, which works on the unit, function and data
 * bytes with the framing removed, and they read and write a register map. Configure clears the
 * buffer and rebuilds that map, so register writes last only until the next Configure.
 */
#include "simulated_meter.h"

namespace gs::sim {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

QByteArray hex2(int v)
{
    QByteArray out;
    // Only the low 8 bits of v are used, written as two upper-case digits: 0x1AB gives "AB".
    out += kHexDigits[(v >> 4) & 15];
    out += kHexDigits[v & 15];
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes of an upper- or lower-case hex text; false on a bad digit.
bool fromHex(const QByteArray& text, QByteArray* out)
{
    // An odd number of digits cannot form whole bytes.
    if (text.size() % 2) return false;
    out->clear();
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += char(hi * 16 + lo);
    }
    return true;
}

quint8 lrcOf(const QByteArray& bytes)
{
    quint8 sum = 0;
    for (char b : bytes) sum = quint8(sum + quint8(b));
    // The two's complement of the byte sum, so the body plus its LRC adds up to 0 modulo 256: for
    // 01 03 the sum is 4 and the LRC is FC.
    return quint8(-sum);
}

}  // namespace

bool ParseProtocol(const QString& text, MeterProtocol* out)
{
    // On unknown text, *out is left unchanged and the result is false.
    if (text == u"custom-ascii")
        *out = MeterProtocol::CustomAscii;
    else if (text == u"modbus-rtu")
        *out = MeterProtocol::ModbusRtu;
    else if (text == u"modbus-ascii")
        *out = MeterProtocol::ModbusAscii;
    else
        return false;
    return true;
}

bool ParseFault(const QString& text, LineFault* out)
{
    // On unknown text, *out is left unchanged and the result is false.
    if (text == u"none")
        *out = LineFault::None;
    else if (text == u"silent")
        *out = LineFault::Silent;
    else if (text == u"garbage")
        *out = LineFault::Garbage;
    else if (text == u"truncated")
        *out = LineFault::Truncated;
    else if (text == u"continuous")
        *out = LineFault::Continuous;
    else if (text == u"empty-read")
        *out = LineFault::EmptyRead;
    else if (text == u"no-line-feed")
        *out = LineFault::NoLineFeed;
    else
        return false;
    return true;
}

quint16 MeterCrc(const QByteArray& bytes, bool variant)
{
    // Table form: crc = (crc >> 8) ^ T[(crc ^ b) & 0xFF], with T built bit by
    // bit from the reflected polynomial 0xA001.
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> t{};
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    // Starts from 0xFFFF. Callers send the result low byte first.
    quint16 crc = 0xFFFF;
    for (char ch : bytes) {
        const int index = (crc ^ quint8(ch)) & 0xFF;
        // With variant set, one table entry is replaced by a fixed value. Every other index uses
        // the table.
        const quint16 entry = (variant && index == 233) ? quint16(0x8EC2) : table[size_t(index)];
        crc = quint16((crc >> 8) ^ entry);
    }
    return crc;
}

SimulatedMeter::SimulatedMeter(MeterConfig config) { Configure(config); }

void SimulatedMeter::Configure(const MeterConfig& config)
{
    m_config = config;
    // A partly received request from before the change is dropped.
    m_buffer.clear();
    rebuildRegisters();
}

void SimulatedMeter::rebuildRegisters()
{
    // The map is rebuilt from the configuration alone, so earlier function-16 writes are lost.
    // Only the keys set here exist, and reads or writes of any other register get exception 2.
    m_registers.clear();
    const int ownProtocol = m_config.protocol == MeterProtocol::ModbusAscii ? 2 : 1;
    const int reported = m_config.reportedProtocol >= 0 ? m_config.reportedProtocol : ownProtocol;
    // Parity sits in bits 0-1, the protocol code in bits 2-3 and the stop-bit code in bits 4-5.
    // Even parity with Modbus ASCII and stop code 0 gives 2 | 8 = 10.
    m_registers[76] = quint16((m_config.parity & 3) | ((reported & 3) << 2) | ((m_config.stopBitCode & 3) << 4));
    // modbusRequest matches the unit against this register, so a function-16 write here changes
    // the meter's address.
    m_registers[95] = quint16(m_config.modbusAddress & 0xFF);
    m_registers[101] = quint16(m_config.typeCode & 0xFF);
    m_registers[102] = quint16(m_config.revision & 0xFF);
    if (m_config.deviceChoiceOneBlocks) {
        for (int p = 1; p <= 4; ++p) {
            // For p from 1 to 4, this sets registers p*4096+152, +153 and +168; for p = 1 these
            // are 4248, 4249 and 4264.
            m_registers[p * 4096 + 152] = quint16(m_config.blockCodes[size_t(p - 1)] & 0xFF);
            m_registers[p * 4096 + 153] = 0;
            m_registers[p * 4096 + 168] = 1;
        }
    }
}

// Gives -1 for a register that does not exist, which no stored quint16 can be.
int SimulatedMeter::Register(int number) const { return m_registers.value(number, -1); }

QByteArray SimulatedMeter::OnBytes(const QByteArray& in)
{
    // Bytes stay buffered across calls, so a request split over several reads is answered once it
    // is complete.
    m_buffer += in;
    QByteArray out;
    switch (m_config.protocol) {
        case MeterProtocol::CustomAscii:
            out = handleCustomAscii();
            break;
        case MeterProtocol::ModbusRtu:
            out = handleRtu();
            break;
        case MeterProtocol::ModbusAscii:
            out = handleModbusAscii();
            break;
    }
    if (!out.isEmpty()) m_seen.replies << out;
    return out;
}

void SimulatedMeter::OnSilence()
{
    // Only the RTU buffer is dropped after a pause. The two ASCII forms keep a partial line until
    // its terminator arrives.
    if (m_config.protocol == MeterProtocol::ModbusRtu) m_buffer.clear();
}

QByteArray SimulatedMeter::Poll(qint64 nowMs)
{
    if (m_config.fault != LineFault::Continuous) return {};
    // The first call only sets the reference time.
    if (m_lastPoll < 0) m_lastPoll = nowMs;
    QByteArray out;
    // The reference time advances in fixed 10 ms steps, so a late call catches up: 35 ms after the
    // reference gives three readings and carries 5 ms over.
    while (nowMs - m_lastPoll >= 10) {
        m_lastPoll += 10;
        // The counter wraps at 9000, so each reading is five digits, from +10000 to +18999.
        out += QByteArray("+") + QByteArray::number(10000 + (m_readingCount++ % 9000)) + "\r";
    }
    return out;
}

QByteArray SimulatedMeter::spoil(const QByteArray& reply)
{
    if (reply.isEmpty()) return reply;
    switch (m_config.fault) {
        case LineFault::None:
            return reply;
        case LineFault::Silent:
        case LineFault::Continuous:
            return {};
        case LineFault::Garbage: {
            // A run of bytes with no terminator, no valid CRC and no colon.
            QByteArray g;
            for (qsizetype i = 0; i < reply.size(); ++i) g += char(0x80 | ((i * 37 + 11) & 0x7F));
            return g;
        }
        case LineFault::Truncated:
            return reply.left(reply.size() / 2);
        case LineFault::EmptyRead:
            return reply;  // shaped in modbusRequest
        case LineFault::NoLineFeed:
            return reply.endsWith("\r\n") ? reply.chopped(1) : reply;
    }
    return reply;
}

// ---------------------------------------------------------------- Custom ASCII

QByteArray SimulatedMeter::handleCustomAscii()
{
    QByteArray out;
    for (;;) {
        const qsizetype cr = m_buffer.indexOf('\r');
        if (cr < 0) break;
        QByteArray line = m_buffer.left(cr);
        m_buffer.remove(0, cr + 1);
        // The "Z" that newer firmware expects after the CR lands at the
        // front of the next line: skip it.
        while (line.startsWith('Z')) line.remove(0, 1);
        // A request needs "*" and an address character. Anything shorter or different is skipped
        // without an answer.
        if (!line.startsWith('*') || line.size() < 2) continue;  // wake-up strings and noise
        m_seen.requests << line;
        const char addr = line[1];
        const QByteArray command = line.mid(2);
        // Addresses 0-9 become '0'-'9' and 10-31 become 'A'-'V' (55 + 10 is 'A'). Address '0' in a
        // request is accepted by every meter.
        const char own = char(m_config.asciiAddress <= 9 ? '0' + m_config.asciiAddress : 55 + m_config.asciiAddress);
        if (addr != '0' && addr != own) continue;
        QByteArray reply;
        // Configured replies take precedence over the built-in commands, even for J232.
        if (m_config.customReplies.contains(command)) {
            reply = m_config.customReplies.value(command);
        } else if (command == "J232") {
            // The top 3 bits of the high byte are combined with the ASCII address: with high byte
            // 0x20, address 1 and low byte 0x01, the reply is "2101\r".
            reply = hex2((m_config.addressWordHigh & 0xE0) | (m_config.asciiAddress & 31)) +
                    hex2(m_config.addressWordLow) + "\r";
        } else if (command == "X16D") {
            reply = hex2(m_config.revision) + hex2(m_config.typeCode) + "\r";
        } else if ((command.startsWith("W112") || command.startsWith("W11E")) && command.size() == 8) {
            m_seen.writeCommand = QString::fromLatin1(command.left(4));
            m_seen.writtenWord = QString::fromLatin1(command.mid(4));
            QByteArray word;
            if (fromHex(command.mid(4), &word)) {
                // The low 5 bits of the written high byte are dropped, and the ASCII address is
                // not changed. This command gets no reply.
                m_config.addressWordHigh = quint8(word[0]) & 0xE0;
                m_config.addressWordLow = quint8(word[1]);
            }
        } else if (command == "I0") {
            m_seen.displayTest = true;
        } else if (command == "I1") {
            m_seen.displayTest = false;
        } else if (command == "R17F") {
            reply = m_config.teds ? QByteArray("0001\r") : QByteArray("0000\r");
        }
        // spoil returns an empty reply unchanged, so commands without an answer add nothing.
        out += spoil(reply);
    }
    // A line that never ends must not grow without bound.
    if (m_buffer.size() > 4096) m_buffer.clear();
    return out;
}

// ---------------------------------------------------------------- Modbus

QByteArray SimulatedMeter::modbusRequest(const QByteArray& adu)
{
    if (adu.size() < 2) return {};
    const int unit = quint8(adu[0]);
    const int function = quint8(adu[1]);
    const bool broadcast = unit == 0;
    const int own = m_registers.value(95, 0);
    // Unit 0 (broadcast) and 0xFF are accepted by every meter; any other unit must equal register
    // 95.
    if (!broadcast && unit != 0xFF && unit != own) return {};
    if (broadcast) ++m_seen.broadcasts;
    auto word = [&](int at) { return (quint8(adu[at]) << 8) | quint8(adu[at + 1]); };
    auto exception = [&](int code) {
        QByteArray r;
        r += char(unit);
        r += char(function | 0x80);
        r += char(code);
        return r;
    };
    // Every request addressed to this meter gets this exception, including valid ones. A broadcast
    // gets no reply.
    if (m_config.exceptionCode != 0 && !broadcast) return exception(m_config.exceptionCode);

    QByteArray reply;
    if (function == 3 && adu.size() == 6) {
        const int start = word(2), count = word(4);
        if (count < 1 || count > 125) return broadcast ? QByteArray() : exception(3);
        reply += char(unit);
        reply += char(3);
        // The byte count is 0 and no register data follows.
        if (m_config.fault == LineFault::EmptyRead || start == m_config.emptyReadRegister)
            return reply + char(0);  // no data, a check that fits
        reply += char(count * 2);
        for (int r = start; r < start + count; ++r) {
            // A single missing register fails the whole read.
            if (!m_registers.contains(r)) return broadcast ? QByteArray() : exception(2);
            reply += char(m_registers[r] >> 8);
            reply += char(m_registers[r] & 0xFF);
        }
    } else if (function == 8 && adu.size() == 6) {
        // Only sub-function 1 is answered.
        if (word(2) != 1) return broadcast ? QByteArray() : exception(1);
        reply = adu;  // restart communications: the request comes back
    } else if (function == 16 && adu.size() >= 7) {
        const int start = word(2), count = word(4), bytes = quint8(adu[6]);
        // The byte count must equal twice the register count, and the request must end exactly
        // after the data.
        if (count < 1 || bytes != count * 2 || adu.size() != 7 + bytes) return broadcast ? QByteArray() : exception(3);
        for (int k = 0; k < count; ++k) {
            const int r = start + k;
            if (!m_registers.contains(r)) return broadcast ? QByteArray() : exception(2);
            // Writes are applied in order, so if a later register is missing, the earlier ones
            // stay written.
            m_registers[r] = quint16(word(7 + 2 * k));
        }
        reply = adu.left(6);
    } else {
        return broadcast ? QByteArray() : exception(1);
    }
    // A broadcast is carried out but never answered.
    return broadcast ? QByteArray() : reply;
}

QByteArray SimulatedMeter::handleRtu()
{
    // Frame length by function: 03 and 08 are 8 bytes; 16 is 9 + byte count.
    QByteArray out;
    // The function code at byte 1 decides the length. Any function other than 16 is taken to be 8
    // bytes long.
    while (m_buffer.size() >= 4) {
        const int function = quint8(m_buffer[1]);
        qsizetype length = 8;
        if (function == 16) {
            if (m_buffer.size() < 7) break;
            // The frame holds unit, function, start (2 bytes), count (2 bytes), byte count, the
            // data and the CRC (2 bytes), so it is 9 bytes plus the byte count.
            length = 9 + quint8(m_buffer[6]);
        }
        if (m_buffer.size() < length) break;
        const QByteArray frame = m_buffer.left(length);
        const QByteArray body = frame.left(length - 2);
        // The CRC arrives low byte first.
        const quint16 got = quint16(quint8(frame[length - 2]) | (quint8(frame[length - 1]) << 8));
        if (got != MeterCrc(body, m_config.variantCrcOnly)) {
            // Not a frame this meter accepts: drop what is there.
            ++m_seen.badCrc;
            // Whatever follows the bad frame in the buffer is discarded with it.
            m_buffer.clear();
            break;
        }
        m_buffer.remove(0, length);
        m_seen.requests << frame;
        QByteArray reply = modbusRequest(body);
        // Requests for other units and broadcasts get no reply, so the loop moves on to the next
        // frame.
        if (reply.isEmpty()) continue;
        const quint16 crc = MeterCrc(reply, m_config.variantCrcOnly);
        reply += char(crc & 0xFF);
        reply += char(crc >> 8);
        out += spoil(reply);
    }
    // A buffer this long holds no frame that could complete, so it is emptied.
    if (m_buffer.size() > 512) m_buffer.clear();
    return out;
}

QByteArray SimulatedMeter::handleModbusAscii()
{
    QByteArray out;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n');
        if (lf < 0) break;
        // The line runs up to and including the LF. Anything before the colon is noise and is cut
        // off below.
        QByteArray line = m_buffer.left(lf + 1);
        m_buffer.remove(0, lf + 1);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        line = line.mid(colon);
        m_seen.requests << line;
        if (!line.endsWith("\r\n")) continue;
        QByteArray bytes;
        // The colon and the CR LF are stripped. At least a unit, a function and the LRC must
        // remain.
        if (!fromHex(line.mid(1, line.size() - 3), &bytes) || bytes.size() < 3) {
            ++m_seen.badCrc;
            continue;
        }
        const QByteArray body = bytes.left(bytes.size() - 1);
        if (lrcOf(body) != quint8(bytes.back())) {
            ++m_seen.badCrc;
            continue;
        }
        const QByteArray reply = modbusRequest(body);
        if (reply.isEmpty()) continue;
        // The reply is written as upper-case hex with its LRC: 01 08 00 01 00 00 becomes
        // ":010800010000F6\r\n".
        out += spoil(":" + reply.toHex().toUpper() + hex2(lrcOf(reply)) + "\r\n");
    }
    if (m_buffer.size() > 4096) m_buffer.clear();
    return out;
}

}  // namespace gs::sim
