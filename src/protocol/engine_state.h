#pragma once
// The protocol engine's working values and its one result code (the codes are
// in codec/result_codes.h). Each engine works on an instance of its own.
#include "codec/result_codes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace gs {

struct EngineState {
    qint16 Protocol = 0;       // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    qint16 Parity = 0;         // 0 none, 1 odd, 2 even
    qint16 ModbusFraming = 0;  // 1: Modbus frame as built; 0: Custom ASCII framing
    qint16 StandardCrc = 1;    // 1 standard CRC table, 0 the older firmware's variant
    QString RequestHex;        // Modbus request as upper-case hex, no check field
    QByteArray RequestFrame;   // the bytes SendRequest writes
    QByteArray ReplyText;      // Custom ASCII reply text; Modbus ASCII frame
    QString ReplyHex;          // checked Modbus reply as the decoders read it
    qint16 CharTimeMs = 0;
    qint16 PortFault = 0;
    qint16 CommResult = 0;
    // The Modbus exception code of the last reply (0: the reply was none).
    // The result code keeps the exception's digit; the screens say which
    // exception it was instead of the text of an unrelated result.
    qint16 ExceptionCode = 0;
    qint16 AsciiAddressNumber = 0;
    QString AsciiAddressDisplay;

    // Identification's outputs beside the setup values.
    qint16 SeriesTwo = 0;       // 1: the newer series of the meter's type
    qint16 SkipMeterWrite = 0;  // 1: leave out the Custom ASCII write-back
    QString MeterTypeText;      // the meter-type box caption (lblMType)
    QString MeterName;          // the meter's name as identification gives it
    // Working values an attempt finds, written into the setup string only
    // when it succeeds.
    qint16 ReceiveOn = 0;    // 1: the adapter echoes (echo probe); replies start with the request
    qint16 StopBitCode = 0;  // the stop-bit code a Modbus ASCII meter reports (register 76)
    QString ProbeCodes;      // device choice 1: the block codes the probe found ("0E0A1B1C")
    // Set by identification when the meter reports the unknown type: the
    // screens open the instrument selection screen.
    bool ShowInstrumentSelection = false;
};

}  // namespace gs
