// The whole establish attempt (echo probe, identification, the device-choice-1
// probe, the rebuild and save) against a line that answers every request with
// the fuzzer's bytes, on virtual time. Whatever the line says, the attempt ends
// with a report, never crashes and never hangs.
//
// And whatever the line says, no write reaches the meter after a reply that
// did not fully answer its request: the line judges every reply itself (its
// own CRC and LRC, the byte count of the registers asked, the frame length)
// and aborts when a Modbus write (function 5, 6, 15 or 16, broadcast or not)
// or a Custom ASCII write-back follows a reply it found invalid.
//
// Input: byte 0 picks protocol, parity and link; byte 1 the device option,
// the address and the revision; then chunks, each a length byte and that many
// bytes, one chunk delivered after each request written.
#include "meter_sim/simulated_meter.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/establish_attempt.h"
#include "protocol/frame_codec.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace {

// What a request written to the line is, as the line reads it.
enum class Kind { Other, ModbusRead, ModbusWrite, CustomRead, CustomWrite, WakeUp };

struct Request {
    Kind kind = Kind::Other;
    bool ascii = false;  // Modbus ASCII
    int count = 0;       // registers asked by a Modbus read
};

// Address, function and data of a Modbus ASCII text ":" pairs LRC (no CR LF),
// or empty when it is not one with a correct LRC.
QByteArray asciiBytes(const QByteArray& text)
{
    if (text.size() < 7 || text[0] != ':' || text.size() % 2 != 1) return {};
    for (qsizetype i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return {};
    const QByteArray bytes = QByteArray::fromHex(text.mid(1));
    quint8 sum = 0;
    for (char c : bytes) sum = quint8(sum + quint8(c));
    return sum == 0 ? bytes.left(bytes.size() - 1) : QByteArray();
}

bool crcOk(const QByteArray& frame)
{
    if (frame.size() < 3) return false;
    const QByteArray body = frame.left(frame.size() - 2);
    const quint16 got = quint16(quint8(frame[frame.size() - 2]) | (quint8(frame[frame.size() - 1]) << 8));
    return got == gs::sim::MeterCrc(body, false) || got == gs::sim::MeterCrc(body, true);
}

Request classify(const QByteArray& w)
{
    Request r;
    if (w.startsWith("||||") || w.startsWith("****")) {
        r.kind = Kind::WakeUp;
    } else if (w.startsWith('*')) {
        const QByteArray command = w.mid(2, 4);
        if (command == "J232" || command == "X16D") r.kind = Kind::CustomRead;
        if (command.startsWith("W11")) r.kind = Kind::CustomWrite;
    } else {
        QByteArray pdu;
        if (w.startsWith(':')) {
            r.ascii = true;
            pdu = asciiBytes(w.left(w.indexOf('\r')));
        } else if (w.size() >= 4) {
            pdu = w.left(w.size() - 2);
        }
        if (pdu.size() >= 2) {
            const int function = quint8(pdu[1]);
            if (function == 5 || function == 6 || function == 15 || function == 16) r.kind = Kind::ModbusWrite;
            if ((function == 3 || function == 4) && pdu.size() == 6) {
                r.kind = Kind::ModbusRead;
                r.count = (quint8(pdu[4]) << 8) | quint8(pdu[5]);
            }
        }
    }
    return r;
}

// Whether a reply fully answers a read: the line's own judgement.
bool validReply(const Request& q, const QByteArray& reply)
{
    if (q.kind == Kind::CustomRead) {
        const qsizetype cr = reply.indexOf('\r');
        if (cr != 4 && cr != 5) return false;  // five: the odd-length rule keeps four
        for (qsizetype i = 0; i < 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(reply[i]))) return false;
        return true;
    }
    QByteArray pdu;
    if (q.ascii) {
        // The frame ends with the two characters up to the first line feed;
        // an older counter's reply may lack the line feed and end at its
        // carriage return.
        const qsizetype lf = reply.indexOf('\n');
        const qsizetype cr = reply.indexOf('\r');
        if (lf < 0 && cr < 0) return false;
        pdu = asciiBytes(lf >= 0 ? reply.left(qMax<qsizetype>(0, lf - 1)) : reply.left(cr));
    } else {
        if (!crcOk(reply)) return false;
        pdu = reply.left(reply.size() - 2);
    }
    return pdu.size() == 3 + 2 * q.count && quint8(pdu[1]) == 3 && quint8(pdu[2]) == 2 * q.count;
}

class ScriptedLine final : public gs::SerialControl {
public:
    ScriptedLine(QList<QByteArray> chunks, const gs::EngineState& engine)
        : m_chunks(std::move(chunks)), m_engine(engine)
    {
    }
    void SetCommPort(qint16 port) override { m_port = port; }
    qint16 CommPort() const override { return m_port; }
    void SetSettings(const gs::LineFormat& s) override { m_settings = s; }
    gs::LineFormat Settings() const override { return m_settings; }
    bool PortOpen() const override { return m_open; }
    bool SetPortOpen(bool open) override
    {
        m_open = open;
        if (!open) m_rx.clear();
        return true;
    }
    void SetRTSEnable(bool) override {}
    void SetDTREnable(bool) override {}
    void SetHandshaking(int) override {}
    int InBufferCount() override { return int(m_rx.size()); }
    int OutBufferCount() override { return 0; }
    QByteArray Input() override { return std::exchange(m_rx, {}); }
    bool Output(const QByteArray& bytes) override
    {
        if (!m_open) return false;
        const Request q = classify(bytes);
        if (q.kind == Kind::WakeUp) m_customReadsValid = true;
        if (q.kind == Kind::ModbusWrite && !m_lastReadValid) std::abort();
        if (q.kind == Kind::CustomWrite && !(m_lastReadValid && m_customReadsValid)) std::abort();
        QByteArray chunk = m_next < m_chunks.size() ? m_chunks[m_next++] : QByteArray();
        m_rx += chunk;
        if (q.kind == Kind::ModbusRead || q.kind == Kind::CustomRead) {
            // An echoing adapter returns the request first.
            bool valid = true;
            if (m_engine.ReceiveOn == 1) {
                valid = chunk.startsWith(bytes);
                chunk.remove(0, bytes.size());
            }
            valid = valid && validReply(q, chunk);
            m_lastReadValid = valid;
            if (q.kind == Kind::CustomRead) m_customReadsValid = m_customReadsValid && valid;
        } else if (!bytes.startsWith("*1R17F")) {
            m_lastReadValid = false;  // nothing a write could follow from
        }
        return true;
    }
    gs::PortFailure Failure() const override { return {}; }
    void ClearFailure() override {}

private:
    QList<QByteArray> m_chunks;
    const gs::EngineState& m_engine;
    bool m_lastReadValid = false;
    bool m_customReadsValid = false;
    qsizetype m_next = 0;
    qint16 m_port = 0;
    gs::LineFormat m_settings;
    bool m_open = false;
    QByteArray m_rx;
};

class NoMessages final : public gs::MessageSink {
public:
    void ShowMessage(const QString&, const QString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static int argc = 1;
    static char name[] = "fuzz_identify";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir folder;

    QList<QByteArray> chunks;
    for (std::size_t i = 2; i < size && chunks.size() < 40;) {
        const std::size_t n = data[i++];
        const std::size_t take = std::min(n, size - i);
        chunks << QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(take));
        i += take;
    }

    gs::SharedTables tables = gs::SharedTables::Build();
    gs::EngineState engine;
    gs::SetupState setup;
    gs::sim::VirtualClock clock;
    clock.SetStepMs(10);
    ScriptedLine line(chunks, engine);
    NoMessages messages;
    gs::SerialEngine eng(engine, setup, tables, clock, line, messages);

    const std::uint8_t a = data[0], b = data[1];
    setup.SetupString = QString::fromLatin1(gs::kDefaultSetupString);
    setup.SetupLine2 = QString::fromLatin1(gs::kDefaultSetupLine2);
    setup.Write(gs::SetupField::Protocol, qint16(a % 3));
    setup.Write(gs::SetupField::Parity, qint16((a / 3) % 3));
    setup.HalfDuplex = (a >> 4) & 1;
    setup.MultiMeterBus = (a >> 5) & 1;
    setup.TransmitterSelected = (a >> 6) & 1;
    setup.Write(gs::SetupField::DeviceChoice, qint16(b & 3));
    setup.Write(gs::SetupField::StopBitsOption, qint16((b >> 2) % 3));
    setup.DeviceType = setup.DeviceChoice() == 1 ? 4 : 1;
    setup.Write(gs::SetupField::RateIndex, 5);
    setup.CommPort = 1;
    setup.MeterRevision = (b & 0x80) ? QStringLiteral("68") : QStringLiteral("0");
    const int address = 1 + (b >> 4);
    setup.MeterAddress = qint16(address);
    setup.ModbusAddressHex = setup.MultiMeterBus ? gs::codec::HexByte(address) : QStringLiteral("FF");
    setup.AsciiAddressChar =
        setup.MultiMeterBus ? gs::codec::EncodeAsciiAddress(address).commandChar : QStringLiteral("0");

    gs::EstablishAttempt attempt(eng, folder.path());
    attempt.SetSkipMeterWrite((a >> 7) & 1);
    const gs::EstablishReport report = attempt.Run();
    if (!report.Ran || report.StatusText.isEmpty()) std::abort();
    if (report.Success && setup.SetupString.size() != 27) std::abort();
    // Virtual time stays bounded: no request loop runs away.
    if (clock.NowMs() > 10 * 60 * 1000) std::abort();
    return 0;
}
