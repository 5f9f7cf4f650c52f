// The whole establish attempt (echo probe, identification, the device-choice-1
// probe, the rebuild and save) against a line that answers every request with
// the fuzzer's bytes, on virtual time. Whatever the line says, the attempt ends
// with a report, never crashes and never hangs.
//
// Input: byte 0 picks protocol, parity and link; byte 1 the device option,
// the address and the revision; then chunks, each a length byte and that many
// bytes, one chunk delivered after each request written.
#include "meter_sim/virtual_clock.h"
#include "protocol/establish_attempt.h"
#include "protocol/frame_codec.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

class ScriptedLine final : public gs::SerialControl {
public:
    explicit ScriptedLine(QList<QByteArray> chunks) : m_chunks(std::move(chunks)) {}
    void SetCommPort(qint16 port) override { m_port = port; }
    qint16 CommPort() const override { return m_port; }
    void SetSettings(const QString& s) override { m_settings = s; }
    QString Settings() const override { return m_settings; }
    bool PortOpen() const override { return m_open; }
    bool SetPortOpen(bool open) override
    {
        m_open = open;
        if (!open)
            m_rx.clear();
        return true;
    }
    void SetRTSEnable(bool) override {}
    void SetDTREnable(bool) override {}
    void SetHandshaking(int) override {}
    int InBufferCount() override { return int(m_rx.size()); }
    int OutBufferCount() override { return 0; }
    QByteArray Input() override { return std::exchange(m_rx, {}); }
    bool Output(const QByteArray&) override
    {
        if (!m_open)
            return false;
        if (m_next < m_chunks.size())
            m_rx += m_chunks[m_next++];
        return true;
    }
    gs::PortFailure Failure() const override { return {}; }
    void ClearFailure() override {}

private:
    QList<QByteArray> m_chunks;
    qsizetype m_next = 0;
    qint16 m_port = 0;
    QString m_settings;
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
    if (size < 2)
        return 0;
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
    ScriptedLine line(chunks);
    NoMessages messages;
    gs::SerialEngine eng(engine, setup, tables, clock, line, messages);

    const std::uint8_t a = data[0], b = data[1];
    setup.SetupString = QString::fromLatin1(gs::kDefaultSetupString);
    setup.SetupLine2 = QString::fromLatin1(gs::kDefaultSetupLine2);
    setup.ChosenProtocol = qint16(a % 3);
    setup.ChosenParity = qint16((a / 3) % 3);
    setup.HalfDuplex = (a >> 4) & 1;
    setup.MultiMeterBus = (a >> 5) & 1;
    setup.TransmitterSelected = (a >> 6) & 1;
    setup.DeviceChoice = qint16(b & 3);
    setup.StopBits = qint16((b >> 2) % 3);
    setup.DeviceType = setup.DeviceChoice == 1 ? 4 : 1;
    setup.BaudTable = gs::BaudRateSet(setup.DeviceChoice);
    setup.BaudIndex = 5;
    setup.CommPort = 1;
    setup.MeterRevision = (b & 0x80) ? QStringLiteral("68") : QStringLiteral("0");
    const int address = 1 + (b >> 4);
    setup.MeterAddress = qint16(address);
    setup.ModbusAddressHex = setup.MultiMeterBus ? gs::codec::HexByte(address) : QStringLiteral("FF");
    setup.AsciiAddressChar = setup.MultiMeterBus ? gs::codec::EncodeAsciiAddress(address).commandChar : QStringLiteral("0");

    gs::EstablishAttempt attempt(eng, folder.path());
    attempt.SetSkipMeterWrite((a >> 7) & 1);
    const gs::EstablishReport report = attempt.Run();
    if (!report.Ran || report.StatusText.isEmpty())
        std::abort();
    if (report.Success && setup.SetupString.size() != 27)
        std::abort();
    // Virtual time stays bounded: no request loop runs away.
    if (clock.NowMs() > 10 * 60 * 1000)
        std::abort();
    return 0;
}
