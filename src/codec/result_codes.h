#pragma once
// The result codes an exchange ends with. The reply check gives 0, an
// exception digit 1..9, 12, 15, 16, 17 or 18; the engine adds the rest.
#include <QtGlobal>

namespace gs::comm_result {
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
inline constexpr qint16 CounterNoText = 14;  // counters: no reply text
inline constexpr qint16 CrcMismatch = 15;    // Modbus RTU
// Modbus: a frame whose check is right but which does not answer the request
// (function, byte count or frame length wrong, or an exception whose code
// gives no digit). Nothing may be decoded from it, nothing written after it.
inline constexpr qint16 InvalidReply = 16;
inline constexpr qint16 NoLineFeed = 17;        // Modbus ASCII
inline constexpr qint16 LrcMismatch = 18;       // Modbus ASCII
inline constexpr qint16 EmptyAddressWord = 21;  // Custom ASCII identification
inline constexpr qint16 BadAddressWord = 22;
inline constexpr qint16 EmptyRevisionType = 23;
inline constexpr qint16 BadRevisionType = 24;
}  // namespace gs::comm_result
