#pragma once
// What goes over the serial line for the three meter protocols, and how a
// received reply is judged. Pure functions over bytes and the engine values.
//
// Custom ASCII request:  '*' <address char> <command> CR ['Z' when revision > 45]
// Modbus RTU request:    <addr> <func> <data...> <CrcLo> <CrcHi>
// Modbus ASCII request:  ':' <hex of addr func data> <LRC as 2 hex digits> CR LF
#include "app/shared_tables.h"
#include "engine_state.h"
#include "setup/setup_state.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace gs::codec {

// Sets entry 233 of the high table for the CRC in force: 0xC1 for the standard
// CRC, 0xC2 for the variant of older meter firmware.
void SelectCrcTable(SharedTables& tables, qint16 standardCrc);

// Folds state.CrcByte into state.CrcLo/CrcHi (one table step).
void CrcUpdateByte(EngineState& state, const SharedTables& tables);

// CRC-16 of the bytes with the table in force; returns CrcLo in the low byte
// and CrcHi in the high byte (CrcLo goes on the wire first). Leaves the
// registers in the state.
quint16 ComputeCrc(EngineState& state, SharedTables& tables, const QByteArray& bytes);

// The LRC of a run of hex pairs: two's complement of their byte sum, mod 256.
int Lrc(QStringView hexPairs);

// 0..255 as two upper-case hex digits, high digit first.
QString HexByte(int value);
// The same from decimal text ("65" gives "41").
QString HexByte(QStringView decimalText);

// Upper-case hex of every byte, two digits each.
QString BytesToHexText(const QByteArray& bytes);
// Bytes of a text of hex pairs (an odd last digit is ignored).
QByteArray HexTextToBytes(QStringView hex);

// Builds state.RequestFrame from state.RequestHex for Modbus RTU (Protocol 1)
// and Modbus ASCII (Protocol 2; RequestHex gets its ':' prefix); builds
// nothing for Custom ASCII. The input flush that follows belongs to the engine.
void BuildRequestFrame(EngineState& state, SharedTables& tables);

// Completes a Custom ASCII frame: the terminator, then 'Z' when the numeric
// value of the meter revision is above 45.
QByteArray CompleteCustomAscii(const QByteArray& frame, const QString& meterRevision);

// Custom ASCII address encoding, 0..31.
struct AsciiAddress {
    qint16 number;
    QString commandChar;
    QString display;
};
AsciiAddress EncodeAsciiAddress(int number);

// Reads the last two characters of state.ReplyText as a decimal number, keeps
// its low five bits and sets the address number, character and display text.
void SetAsciiAddress(EngineState& state, SetupState& setup);

// The reply check: judges the collected bytes (echo already removed) for the
// framing in force and sets CommResult, ReplyText and ReplyHex. Returns the
// result code: 0, an exception digit 1..9, 12, 15, 17 or 18.
qint16 CheckReply(EngineState& state, SharedTables& tables, const QByteArray& collected);

}  // namespace gs::codec
