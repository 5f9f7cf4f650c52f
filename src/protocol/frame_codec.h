#pragma once
// The engine's side of the codec: the codec's value functions (codec/) applied
// to the engine's working values. The frames, the CRC with its named tables,
// the LRC and the reply check live in gs_codec; these adapters only read the
// values they need from EngineState and write the results back.
#include "app/shared_tables.h"
#include "codec/crc16.h"
#include "codec/frames.h"
#include "codec/hex_text.h"
#include "codec/reply_check.h"
#include "engine_state.h"
#include "setup/setup_state.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace gs::codec {

// Builds state.RequestFrame from state.RequestHex with the framing of the
// protocol in force (LineFraming::FrameRequest): Modbus RTU with the CRC table
// named by StandardCrc, Modbus ASCII with its LRC (RequestHex gets its ':'
// prefix); nothing for Custom ASCII. The input flush that follows belongs to
// the engine.
void BuildRequestFrame(EngineState& state);

// The reply check on the engine's values: judges the collected bytes (echo
// already removed) for the framing in force and sets CommResult, ReplyText
// and ReplyHex. Returns the result code: 0, an exception digit 1..9, 12, 15,
// 17 or 18.
qint16 CheckReply(EngineState& state, const QByteArray& collected);

// Completes a Custom ASCII frame: the terminator, then 'Z' when the numeric
// value of the meter revision is above 45.
QByteArray CompleteCustomAscii(const QByteArray& frame, const QString& meterRevision);

// 0..255 as two hex digits from decimal text ("65" gives "41").
QString HexByte(QStringView decimalText);

// Reads the last two characters of state.ReplyText as a decimal number, keeps
// its low five bits and sets the address number, character and display text.
void SetAsciiAddress(EngineState& state, SetupState& setup);

// ---- The forms that take the start-up tables, kept for the codec tests and
// the reply-check fuzz target. Each does what its table-free form does and
// leaves entry 233 of the tables' high-order CRC table showing the CRC table
// in force for Modbus RTU (0xC1 standard, 0xC2 the older firmware's variant).
// The engine uses neither.
void BuildRequestFrame(EngineState& state, SharedTables& tables);
qint16 CheckReply(EngineState& state, SharedTables& tables, const QByteArray& collected);

}  // namespace gs::codec
