#include "frame_codec.h"

#include "app/numeric.h"

namespace gs::codec {

void BuildRequestFrame(EngineState& state)
{
    if (state.Protocol == 1) {
        state.RequestFrame = RtuFrame(state.RequestHex, CrcTableFor(state.StandardCrc));
        state.CrcLo = std::uint8_t(state.RequestFrame[state.RequestFrame.size() - 2]);
        state.CrcHi = std::uint8_t(state.RequestFrame[state.RequestFrame.size() - 1]);
    } else if (state.Protocol == 2) {
        ModbusAsciiRequest r = ModbusAsciiFrame(state.RequestHex);
        state.RequestHex = std::move(r.text);
        state.LrcValue = qint16(r.lrc);
        state.RequestFrame = std::move(r.frame);
    }
}

qint16 CheckReply(EngineState& state, const QByteArray& collected)
{
    const ReplyCheck r = CheckReply(FramingFor(state.Protocol, state.ModbusFraming), CrcTableFor(state.StandardCrc),
                                    state.RequestFrame, collected);
    if (r.crc) {
        state.CrcLo = r.crc->lo;
        state.CrcHi = r.crc->hi;
    }
    if (r.lrc) state.LrcValue = qint16(*r.lrc);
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
    const AsciiAddress a = EncodeAsciiAddress(int(Val(tail) & 31));
    state.AsciiAddressNumber = a.number;
    setup.AsciiAddressChar = a.commandChar;
    state.AsciiAddressDisplay = a.display;
}

// ---- the forms that take the start-up tables

namespace {

void SelectCrcTable(SharedTables& tables, qint16 standardCrc)
{
    tables.CrcHiTable[233] = CrcHighTable(CrcTableFor(standardCrc))[233];
}

}  // namespace

void BuildRequestFrame(EngineState& state, SharedTables& tables)
{
    if (state.Protocol == 1) SelectCrcTable(tables, state.StandardCrc);
    BuildRequestFrame(state);
}

qint16 CheckReply(EngineState& state, SharedTables& tables, const QByteArray& collected)
{
    if (FramingFor(state.Protocol, state.ModbusFraming) == Framing::ModbusRtu)
        SelectCrcTable(tables, state.StandardCrc);
    return CheckReply(state, collected);
}

}  // namespace gs::codec
