#pragma once
// The protocol engine's working values and its one result code. One instance
// lives for the whole run.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace gs {

// Result codes the engine leaves in CommResult.
namespace comm_result {
inline constexpr qint16 Ok = 0;
inline constexpr qint16 UnknownType = 1;        // identification: type outside 1..8
inline constexpr qint16 IncompatibleMeter = 3;  // identification: private-label line
inline constexpr qint16 PortError = 4;          // the port raised an error
inline constexpr qint16 ProtocolMismatch = 5;   // Modbus ASCII: meter's protocol differs
inline constexpr qint16 ParityMismatch = 6;     // Modbus ASCII: meter's parity differs
inline constexpr qint16 NoReply = 10;           // nothing within 1000 ms
inline constexpr qint16 EchoMismatch = 11;      // echo expected, reply does not start with it
inline constexpr qint16 NoTerminator = 12;      // Custom ASCII reply without CR
// The line never went quiet: characters kept arriving for longer than the
// collection bound (a meter in continuous output, a noisy line).
inline constexpr qint16 LineNeverQuiet = 13;
inline constexpr qint16 CounterNoText = 14;     // counters: no reply text
inline constexpr qint16 CrcMismatch = 15;       // Modbus RTU
inline constexpr qint16 NoLineFeed = 17;        // Modbus ASCII
inline constexpr qint16 LrcMismatch = 18;       // Modbus ASCII
inline constexpr qint16 EmptyAddressWord = 21;  // Custom ASCII identification
inline constexpr qint16 BadAddressWord = 22;
inline constexpr qint16 EmptyRevisionType = 23;
inline constexpr qint16 BadRevisionType = 24;
}  // namespace comm_result

struct EngineState {
    qint16 Protocol = 0;       // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    qint16 Parity = 0;         // 0 none, 1 odd, 2 even
    qint16 ModbusFraming = 0;  // 1: Modbus frame as built; 0: Custom ASCII framing
    qint16 StandardCrc = 1;    // 1 standard CRC table, 0 the older firmware's variant
    QString RequestHex;        // Modbus request as upper-case hex, no check field
    QByteArray RequestFrame;   // the bytes SendRequest writes
    QByteArray ReplyText;      // Custom ASCII reply text; Modbus ASCII frame
    QString ReplyHex;          // checked Modbus reply as the decoders read it
    std::uint8_t CrcLo = 0xFF;
    std::uint8_t CrcHi = 0xFF;
    std::uint8_t CrcByte = 0;
    qint16 LrcValue = 0;
    qint16 CharTimeMs = 0;
    qint16 PortFault = 0;
    qint16 CommResult = 0;
    qint16 AsciiAddressNumber = 0;
    QString AsciiAddressDisplay;

    // Identification's outputs beside the setup values.
    qint16 SeriesTwo = 0;       // 1: the newer series of the meter's type
    qint16 SkipMeterWrite = 0;  // 1: leave out the Custom ASCII write-back
    QString MeterTypeText;      // the meter-type box caption (lblMType)
    // Set by identification when the meter reports the unknown type: the
    // screens open the instrument selection screen.
    bool ShowInstrumentSelection = false;
};

}  // namespace gs
