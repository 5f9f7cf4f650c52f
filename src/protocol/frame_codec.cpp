/*
 * Applies the codec's framing and reply check to EngineState. Building a request reads Protocol,
 * RequestHex and StandardCrc and writes back the framed bytes and the kept text. Checking a reply
 * compares the collected bytes against state.RequestFrame, so BuildRequestFrame has to run first
 * for the same request. The table-taking forms also copy entry 233 of the selected high CRC table
 * into the shared tables before they delegate.
 */
#include "frame_codec.h"

#include "app/numeric.h"
#include "framing.h"

namespace gs::codec {

void BuildRequestFrame(EngineState& state)
{
    std::optional<FramedRequest> r =
        FramingForProtocol(state.Protocol).FrameRequest(state.RequestHex, CrcTableFor(state.StandardCrc));
    // On nullopt, RequestHex and RequestFrame keep whatever they held before this call.
    if (!r) return;  // Custom ASCII: the command goes out as it stands
    state.RequestHex = std::move(r->text);
    state.RequestFrame = std::move(r->frame);
}

qint16 CheckReply(EngineState& state, const QByteArray& collected)
{
    const ReplyCheck r = CheckReply(FramingFor(state.Protocol, state.ModbusFraming), CrcTableFor(state.StandardCrc),
                                    state.RequestFrame, collected);
    // ReplyText and ReplyHex are overwritten only when the check produced them, so an earlier
    // reply's values can remain. CommResult is set every time.
    if (r.replyText) state.ReplyText = *r.replyText;
    if (r.replyHex) state.ReplyHex = *r.replyHex;
    state.CommResult = r.result;
    return r.result;
}

QByteArray CompleteCustomAscii(const QByteArray& frame, const QString& meterRevision)
{
    return CustomAsciiFrame(frame, Val(meterRevision));
}

QString HexByte(QStringView decimalText) { return HexByte(int(Val(decimalText))); }

void SetAsciiAddress(EngineState& state, SetupState& setup)
{
    const QString tail = QString::fromLatin1(state.ReplyText.right(2));
    // The low five bits keep 0..31, so a tail of "37" gives 37 & 31 = 5.
    const AsciiAddress a = EncodeAsciiAddress(int(Val(tail) & 31));
    state.AsciiAddressNumber = a.number;
    setup.AsciiAddressChar = a.commandChar;
    state.AsciiAddressDisplay = a.display;
}

// ---- the forms that take the start-up tables

namespace {

void SelectCrcTable(SharedTables& tables, qint16 standardCrc)
{
    // Only entry 233 is copied; every other entry of tables.CrcHiTable is left as it was.
    tables.CrcHiTable[233] = CrcHighTable(CrcTableFor(standardCrc))[233];
}

}  // namespace

void BuildRequestFrame(EngineState& state, SharedTables& tables)
{
    if (FramingForProtocol(state.Protocol).Kind() == Framing::ModbusRtu) SelectCrcTable(tables, state.StandardCrc);
    BuildRequestFrame(state);
}

qint16 CheckReply(EngineState& state, SharedTables& tables, const QByteArray& collected)
{
    // This uses the same FramingFor(Protocol, ModbusFraming) lookup as the table-free CheckReply,
    // while BuildRequestFrame picks its framing by protocol alone.
    if (FramingFor(state.Protocol, state.ModbusFraming) == Framing::ModbusRtu)
        SelectCrcTable(tables, state.StandardCrc);
    return CheckReply(state, collected);
}

}  // namespace gs::codec
