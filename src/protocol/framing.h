#pragma once
// One framing object per meter protocol. Each knows, from the request it
// sent, how long the reply must be, says when the bytes collected so far are
// a whole reply, and judges them with the codec's reply check (function, byte
// count of the registers asked, frame length, CRC or LRC with the table in
// force), giving the payload back. The line, identification, Find Meter, the
// diagnosis and the traffic decoder all use these; none keeps its own length
// rules.
//
//   Custom ASCII:  '*' <address char> <command> CR ['Z']   reply: text CR
//   Modbus RTU:    <addr> <func> <data...> <CrcLo> <CrcHi>
//   Modbus ASCII:  ':' <hex of addr func data> <LRC> CR LF
#include "codec/crc16.h"
#include "codec/reply_check.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace gs {

// A Modbus request framed for the line.
struct FramedRequest {
    QByteArray frame;  // the bytes to write
    // The request as the engine keeps it: Modbus ASCII ':' and the hex
    // pairs; Modbus RTU the hex pairs as given.
    QString text;
};

// What the bytes collected so far are, for the request just sent.
enum class Completeness {
    NeedMore,  // not yet a whole reply
    Whole,     // a whole reply (to be checked)
    TooLong,   // more than any reply to this request can be
};

// A reply judged against the request it answers.
struct CheckedReply {
    // 0 good, an exception digit 1..9 (Modbus), or the check's code: 12 no
    // CR, 15 CRC, 16 does not answer the request, 17 no LF, 18 LRC.
    qint16 result = 0;
    codec::ReplyCheck check;  // the codec's own findings (reply text, hex, CRC, LRC)
    int address = -1;         // Modbus: the address the reply came from
    int exception = 0;        // Modbus: the exception code (result is its digit)
    // Modbus: the data of a read (after the byte count); Custom ASCII: the
    // text before CR.
    QByteArray payload;
    bool Good() const { return result == 0; }
};

class LineFraming {
public:
    virtual ~LineFraming() = default;
    virtual codec::Framing Kind() const = 0;
    // The length of a whole (not exception) reply to the request; -1 when
    // only a terminator can end it. A Custom ASCII reading of four hex digits
    // ("X16D", "J232", "R17F") is answered with five characters, CR included.
    virtual int ReplyLength(QByteArrayView request) const = 0;
    // The length of the whole frame these bytes begin with, read from the
    // bytes alone: a request as the program sends it (sent), or a reply by
    // its own header and byte count. 0 when the bytes are too few to tell,
    // -1 when no length follows from them (an unknown function, or a framing
    // that a terminator ends).
    virtual int FrameLength(QByteArrayView bytes, bool sent) const = 0;
    // Whether the bytes (echo removed) are a whole reply to the request.
    virtual Completeness Complete(QByteArrayView request, QByteArrayView collected) const = 0;
    // Judges the bytes (echo removed) with the codec's check; a Modbus reply
    // from another address than the one asked (255 asks whichever meter is
    // alone on the line and is answered from 255) does not answer it.
    virtual CheckedReply Check(codec::CrcTable table, QByteArrayView request, QByteArrayView collected) const = 0;
    // Frames a Modbus request (unit, function and data as hex pairs,
    // "FF0300650002") with its CRC (RTU, named table) or LRC (ASCII). Custom
    // ASCII frames none (nullopt): its commands go out as text.
    virtual std::optional<FramedRequest> FrameRequest(QStringView requestHex, codec::CrcTable table) const = 0;
};

// The framing of a protocol number (0 Custom ASCII, 1 Modbus RTU, 2 Modbus
// ASCII) or of the codec's framing name.
const LineFraming& FramingOf(codec::Framing kind);
const LineFraming& FramingForProtocol(qint16 protocol);

// A Modbus request of a protocol: unit, function and data as hex pairs
// ("FF0300650002") framed with CRC (RTU, named table) or LRC (ASCII).
QByteArray ModbusRequest(qint16 protocol, QStringView requestHex, codec::CrcTable table);

}  // namespace gs
