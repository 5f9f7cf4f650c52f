#pragma once
// The line format a port runs at, as values: rate, parity, data bits, stop
// bits. One function derives it from what the setup says (protocol, parity,
// device type, stop-bit option, rate); the ports take it as it is. The text
// form ("9600,n,8,1") is for traces and messages, and for the few places
// where people type a format (the simulator's command line).
#include <QString>
#include <QtGlobal>
#include <optional>

namespace gs {

enum class StopBits { One, Two, OneAndHalf };

struct LineFormat {
    qint32 baud = 9600;
    char parity = 'n';  // 'n' none, 'o' odd, 'e' even ('m', 's' only from a typed text)
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    bool operator==(const LineFormat&) const = default;
    // "9600,n,8,1", "19200,e,7,1.5".
    QString Text() const;
    // Every bit of one character on the wire: start, data, parity, stop.
    int BitsPerChar() const;
    // Milliseconds `bytes` characters take on the wire, rounded up.
    qint64 WireMs(qsizetype bytes) const;
    bool Valid() const;
    // The format of a text such as "9600,n,8,1"; nothing when it is not one.
    static std::optional<LineFormat> FromText(const QString& text);
};

// The format a meter runs at: Custom ASCII always 8 data bits, no parity, one
// stop bit; Modbus RTU 8 data bits and Modbus ASCII 7, with the parity
// chosen (0 none, 1 odd, 2 even) and two stop bits without parity, one with.
// The panel meter series 2F (device type 4) takes the operator's stop-bit
// option instead (0 one, 1 two, 2 one and a half).
LineFormat LineFormatFor(qint16 protocol, qint16 parity, qint16 deviceType, qint16 stopBitOption, qint32 baud);

// The engine's character time in whole milliseconds (a Modbus RTU character
// is counted as 11 bits, every other as 10); 0 for an unknown rate.
qint16 EngineCharTimeMs(qint32 baud, qint16 protocol);

}  // namespace gs
