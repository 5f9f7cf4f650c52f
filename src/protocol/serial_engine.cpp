#include "serial_engine.h"

#include "app/meter_models.h"
#include "app/numeric.h"
#include "frame_codec.h"
#include "meter_queries.h"

#include <cctype>
#include <cmath>

// Quiet unless asked for (QT_LOGGING_RULES="gaugeset.*=true"): the core never
// prints on its own.
Q_LOGGING_CATEGORY(lcEngine, "gaugeset.engine", QtWarningMsg)

namespace gs {
namespace {

// Value of `width` hex digits at a 1-based position of a text (0 when the
// text is too short or the digits are not hex).
int hexAt(const QString& text, int pos, int width = 2)
{
    bool ok = false;
    const int v = text.mid(pos - 1, width).toInt(&ok, 16);
    return ok ? v : 0;
}

// Whether a reply text is hex digits only: a word the meter is to get back,
// or a revision and type, is never taken from anything else.
bool isHexText(const QByteArray& text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

SerialEngine::SerialEngine(EngineState& engine, SetupState& setup, SharedTables& tables, Clock& clock,
                           SerialControl& port, MessageSink& messages)
    : m_engine(engine),
      m_setup(setup),
      m_tables(tables),
      m_clock(clock),
      m_port(port),
      m_messages(messages),
      m_line(port, clock)
{
}

// ---------------------------------------------------------------- waits

void SerialEngine::DelayMs(qint32 ms)
{
    // The clock is a 64-bit monotonic count: it does not wrap in practice,
    // so target - now never jumps.
    const qint64 target = m_clock.NowMs() + ms;
    while (m_clock.NowMs() < target) m_clock.WaitUntil(target);
}

void SerialEngine::WaitSeconds(double seconds)
{
    // Runs on the monotonic millisecond clock rather than the wall clock's
    // seconds since midnight: the wall clock wraps at midnight and can be
    // stepped, and a wait whose end lies just before midnight could miss it
    // and last a day. Rounded up, so the wait never ends early.
    if (!(seconds > 0)) return;
    DelayMs(qint32(std::ceil(seconds * 1000.0)));
}

// ---------------------------------------------------------------- port

LineFormat SerialEngine::PortFormat() const
{
    return LineFormatFor(m_engine.Protocol, m_engine.Parity, m_setup.DeviceType, m_setup.StopBits(),
                         m_setup.BaudRate());
}

bool SerialEngine::portFailed()
{
    const PortFailure f = m_port.Failure();
    if (!f.failed()) return false;
    if (m_recorder && f.reason != m_portFailureReason) record(TrafficEntry::Event::PortError, f.reason, int(f.kind));
    m_portFailureReason = f.reason;
    return true;
}

void SerialEngine::record(TrafficEntry::Event event, const QString& detail, int code)
{
    if (m_recorder) m_recorder->RecordEvent(m_clock.NowMs(), event, detail, code);
}

void SerialEngine::recordFraming()
{
    if (!m_recorder) return;
    const codec::Framing framing = codec::FramingFor(m_engine.Protocol, m_engine.ModbusFraming);
    const codec::CrcTable table = codec::CrcTableFor(m_engine.StandardCrc);
    if (int(framing) == m_recordedFraming && int(table) == m_recordedTable) return;
    if (framing == codec::Framing::ModbusRtu && m_recordedFraming == int(framing))
        record(TrafficEntry::Event::CrcTableSwitched, table == codec::CrcTable::Standard
                                                          ? QStringLiteral("to the standard table")
                                                          : QStringLiteral("to the older firmware's table"));
    m_recordedFraming = int(framing);
    m_recordedTable = int(table);
    m_recorder->SetFraming(framing, table, m_setup.BaudRate());
}

bool SerialEngine::OpenPort()
{
    m_engine.PortFault = 0;
    m_engine.CommResult = 0;
    m_port.ClearFailure();
    m_portFailureReason.clear();
    // Opened afresh for every attempt.
    if (m_port.PortOpen()) m_port.SetPortOpen(false);
    m_recordedFraming = -1;
    if (m_recorder) recordFraming();
    const bool opened = m_line.Open(m_setup.CommPort, PortFormat());
    if (portFailed() || !opened) return false;
    m_engine.CharTimeMs = EngineCharTimeMs(m_setup.BaudRate(), m_engine.Protocol);
    qCDebug(lcEngine) << "port" << m_setup.CommPort << "open with" << m_port.Settings().Text();
    return true;
}

// ---------------------------------------------------------------- exchange

void SerialEngine::BuildRequestFrame()
{
    codec::BuildRequestFrame(m_engine);
    if (m_port.PortOpen() && m_port.InBufferCount() > 0) {
        m_engine.ReplyText = input();
        record(TrafficEntry::Event::Flush, QStringLiteral("%1 bytes read out").arg(m_engine.ReplyText.size()));
    }
}

void SerialEngine::SendRequest()
{
    DelayMs(kPauseBeforeWriteMs);
    if (m_engine.ModbusFraming == 0)
        m_engine.RequestFrame = codec::CompleteCustomAscii(m_engine.RequestFrame, m_setup.MeterRevision);
    m_port.SetRTSEnable(true);
    // What waits is read out: an earlier request's late answer is never
    // taken for this one's (the pause above is its settle time).
    m_line.Drain();
    if (m_trace) m_trace(true, m_engine.RequestFrame, m_clock.NowMs());
    recordFraming();
    m_line.Write(m_engine.RequestFrame);
}

void SerialEngine::acceptReply(qint16* result, const QByteArray& judged)
{
    using namespace comm_result;
    if (*result != Ok && !(*result >= 1 && *result <= 9)) return;
    // A Modbus reply from another address than the one asked does not answer
    // the request either; a good one gives its data to the named reads.
    const codec::Framing framing = codec::FramingFor(m_engine.Protocol, m_engine.ModbusFraming);
    const CheckedReply checked =
        FramingOf(framing).Check(codec::CrcTableFor(m_engine.StandardCrc), m_engine.RequestFrame, judged);
    if (checked.result == InvalidReply) {
        *result = InvalidReply;
        m_engine.ReplyHex.clear();
    } else {
        m_replyPayload = checked.payload;
    }
}

void SerialEngine::applyCounterRule(qint16* result, const QByteArray& collected)
{
    // Older counters end some replies without the terminator: for a counter
    // below revision 68 a reply without CR (12) or LF (17) is taken as it
    // came. The accepted text is the collected reply itself; text left over
    // from before the request is never taken for the answer, so a counter
    // that does not answer at all (10) ends with 14, not with success.
    const qint16 r = *result;
    if (r != comm_result::NoReply && r != comm_result::NoTerminator && r != comm_result::NoLineFeed) return;
    if (!IsCounterType(m_setup.DeviceType)) return;
    if (Val(m_setup.MeterRevision) < 68) {
        if (r == comm_result::NoLineFeed) {
            // A Modbus ASCII reply is decoded from what arrived in this
            // exchange, and only when it answers the request: it is checked
            // as if its line feed had come (LRC, byte count, length).
            const qsizetype cr = collected.indexOf('\r');
            const QByteArray judged = (cr < 0 ? collected : collected.first(cr)) + "\r\n";
            *result = codec::CheckReply(m_engine, judged);
            acceptReply(result, judged);
            return;
        }
        *result = 0;
        if (m_setup.HalfDuplex == 1 && !m_engine.ReplyText.isEmpty()) m_engine.ReplyText.chop(1);
    } else {
        m_engine.ReplyText.clear();  // not accepted: no reply text
    }
    if (m_engine.ReplyText.isEmpty()) *result = comm_result::CounterNoText;
}

void SerialEngine::ReceiveReply()
{
    using namespace comm_result;
    qint16 result = Ok;
    m_engine.CommResult = Ok;
    m_engine.ExceptionCode = 0;

    WaitPolicy policy;
    policy.firstByteMs = kFirstCharMs;
    policy.firstByteGuardMs = kFirstCharGuardMs;
    policy.silenceMs = kSilenceBaseMs + 10 * qint64(m_engine.CharTimeMs);
    policy.limitMs = kCollectLimitMs;
    policy.limitBytes = kCollectLimitBytes;
    policy.judge = false;  // judged below, on the working values
    policy.waitText = QStringLiteral("first character, up to %1 ms").arg(kFirstCharMs);
    const codec::Framing framing = codec::FramingFor(m_engine.Protocol, m_engine.ModbusFraming);
    const LineReply reply = m_line.Receive(FramingOf(framing), codec::CrcTableFor(m_engine.StandardCrc), policy);
    const bool noReply = reply.end == LineReply::End::Nothing;
    const bool portError = reply.end == LineReply::End::PortError || reply.end == LineReply::End::Cancelled;
    if (reply.end == LineReply::End::NeverQuiet) result = LineNeverQuiet;
    // The text of the collection's last read (empty when it ended on a quiet
    // line); nothing read at all leaves the text as it was.
    if (reply.firstByteMs >= 0) m_engine.ReplyText = reply.lastChunk;
    QByteArray collected = reply.received;
    m_replyPayload.clear();
    if (!noReply) m_port.SetRTSEnable(false);  // after no reply at all RTS is left on
    if (m_recorder) {
        QString why;
        if (portError)
            why = QStringLiteral("port error");
        else if (noReply)
            why = QStringLiteral("timeout, nothing within %1 ms").arg(kFirstCharMs);
        else if (result == LineNeverQuiet)
            why = QStringLiteral("limit reached, the line never went quiet (%1 bytes)").arg(collected.size());
        else
            why = QStringLiteral("quiet line after %1 bytes").arg(collected.size());
        record(TrafficEntry::Event::WaitEnded, why);
    }
    if (m_trace && !collected.isEmpty()) m_trace(false, collected, m_clock.NowMs());

    if (portError) {
        // The port failed while the reply was awaited (an adapter pulled out,
        // the far end gone): reported as a port fault, not as a silent meter.
        portFailed();
        m_engine.CommResult = PortError;
        record(TrafficEntry::Event::Result, QStringLiteral("port error"), PortError);
        return;
    }
    if (noReply) {
        result = NoReply;
        // Nothing arrived: the text of an earlier exchange is not this reply.
        if (IsCounterType(m_setup.DeviceType)) m_engine.ReplyText.clear();
    } else if (result == Ok) {
        if (m_engine.ReceiveOn == 1) {
            if (!collected.startsWith(m_engine.RequestFrame)) {
                m_engine.CommResult = EchoMismatch;
                record(TrafficEntry::Event::EchoMissing, QStringLiteral("the reply does not begin with the request"));
                record(TrafficEntry::Event::Result, QString(), EchoMismatch);
                return;
            }
            record(TrafficEntry::Event::EchoRecognised);
            collected.remove(0, m_engine.RequestFrame.size());
        }
        result = codec::CheckReply(m_engine, collected);
        acceptReply(&result, collected);
        // The check gives an exception's digit as the result; 0 and the
        // codes from 12 up are not exceptions.
        if (result >= 1 && result <= 9) m_engine.ExceptionCode = result;
        if (result == NoTerminator || result == NoLineFeed)
            m_engine.ReplyText = collected;  // what a counter's accepted reply carries
    }
    if (result != LineNeverQuiet) applyCounterRule(&result, collected);
    if (result == NoTerminator || result == NoLineFeed)
        m_engine.ReplyText.clear();  // as the last empty read of the collection left it
    m_engine.CommResult = result;
    record(TrafficEntry::Event::Result, QString(), result);
}

void SerialEngine::ShutdownComm()
{
    m_port.SetHandshaking(0);
    // Bounded: an output that never drains (a stuck adapter, flow control)
    // must not hold the quit path forever.
    const qint64 drainEnd = m_clock.NowMs() + kDrainLimitMs;
    // The driver's queue empties without an event: look again every millisecond.
    while (m_port.OutBufferCount() > 0 && m_clock.NowMs() < drainEnd) m_clock.WaitUntil(m_clock.NowMs() + 1);
    DelayMs(kShutdownSettleMs);
    if (m_port.PortOpen()) {
        m_port.SetPortOpen(false);
        record(TrafficEntry::Event::PortClosed);
    }
    m_port.ClearFailure();
}

void SerialEngine::GetReceiveOnFlag()
{
    m_engine.CommResult = comm_result::PortError;
    m_port.ClearFailure();
    m_portFailureReason.clear();
    if (m_port.PortOpen()) m_port.SetPortOpen(false);
    m_recordedFraming = -1;
    if (m_recorder) m_recorder->SetFraming(codec::Framing::CustomAscii, codec::CrcTable::Standard, 9600);
    // 9600 baud, 8 data bits, no parity, one stop bit.
    const bool opened = m_line.Open(m_setup.CommPort, LineFormat{}, QStringLiteral(" for the echo probe"));
    if (portFailed() || !opened) return;  // CommResult stays 4
    DelayMs(kEchoProbeMs);
    input();
    const QByteArray probe("EEEE");
    if (m_trace) m_trace(true, probe, m_clock.NowMs());
    const bool written = m_line.Write(probe);
    if (portFailed() || !written) return;
    DelayMs(kEchoProbeMs);
    const QByteArray back = input();
    if (m_trace && !back.isEmpty()) m_trace(false, back, m_clock.NowMs());
    if (portFailed()) return;
    // No meter answers "EEEE": anything read back is the adapter's echo.
    m_engine.ReceiveOn = back.isEmpty() ? 0 : 1;
    record(TrafficEntry::Event::EchoProbe,
           back.isEmpty() ? QStringLiteral("no echo")
                          : QStringLiteral("the adapter echoes; replies will start with the request"),
           back.isEmpty() ? 0 : 1);
    m_engine.CommResult = comm_result::Ok;
}

void SerialEngine::SendDisplayTest(bool start)
{
    m_engine.RequestFrame =
        (QStringLiteral("*") + m_setup.AsciiAddressChar + (start ? QStringLiteral("I0") : QStringLiteral("I1")))
            .toLatin1();
    SendRequest();
}

// ---------------------------------------------------------------- identification

namespace {
// Thrown inside the identification only, when the port fails; caught at its
// end, where it becomes result 4.
struct PortFaultStop {};
}  // namespace

void SerialEngine::exchange(bool build)
{
    if (build && m_engine.ModbusFraming == 1) BuildRequestFrame();
    SendRequest();
    if (portFailed()) throw PortFaultStop{};
    ReceiveReply();
    if (m_engine.CommResult == comm_result::PortError && portFailed()) throw PortFaultStop{};
}

bool SerialEngine::Exchange()
{
    try {
        exchange();
        return true;
    } catch (const PortFaultStop&) {
        m_engine.CommResult = comm_result::PortError;
        m_engine.PortFault = 1;
        return false;
    }
}

Identification SerialEngine::IdentifyMeter()
{
    m_found = Identification{};
    m_engine.ShowInstrumentSelection = false;
    m_engine.MeterTypeText.clear();
    try {
        if (!OpenPort()) throw PortFaultStop{};
        bool stop = false;
        if (FramingForProtocol(m_engine.Protocol).Kind() != codec::Framing::CustomAscii)
            identifyModbus(&stop);
        else
            identifyCustomAscii(&stop);
        if (!stop) identifyType();
        record(TrafficEntry::Event::Result, QStringLiteral("identification"), m_engine.CommResult);
    } catch (const PortFaultStop&) {
        m_engine.CommResult = comm_result::PortError;
        m_engine.PortFault = 1;
        qCInfo(lcEngine) << "port fault:" << m_portFailureReason;
        DelayMs(kPortFaultPauseMs);
    }
    m_found.result = m_engine.CommResult;
    return m_found;
}

void SerialEngine::identifyModbus(bool* stop)
{
    EngineState& e = m_engine;
    SetupState& s = m_setup;
    auto sendOnly = [&](const QString& hex) {
        e.RequestHex = hex;
        BuildRequestFrame();
        SendRequest();
        if (portFailed()) throw PortFaultStop{};
    };
    auto read = [&](const queries::RegisterRead& r) {
        e.RequestHex = s.ModbusAddressHex + r.Tail();
        exchange();
        return e.CommResult == 0;
    };
    const bool ascii = FramingForProtocol(e.Protocol).Kind() == codec::Framing::ModbusAscii;

    e.ModbusFraming = 1;
    if (s.MultiMeterBus == 0) s.ModbusAddressHex = QStringLiteral("FF");
    // Restart communications, to every meter; no reply.
    sendOnly(QString::fromLatin1(queries::kRestartHex));
    WaitSeconds(1);

    // A Modbus ASCII character can pass a receiver of another parity: the
    // meter's own line settings (register 76) come first there.
    if (ascii) {
        if (!read(queries::kLineSettings)) {
            *stop = true;
            return;
        }
        const queries::LineSettingsWord w =
            queries::LineSettingsOf(replyPayload()).value_or(queries::LineSettingsWord{});
        if (w.protocol != e.Protocol) {
            e.CommResult = comm_result::ProtocolMismatch;
            *stop = true;
            return;
        }
        if (w.parity != e.Parity) {
            e.CommResult = comm_result::ParityMismatch;
            *stop = true;
            return;
        }
        e.StopBitCode = w.stopBitCode;
        WaitSeconds(1);
    } else {
        // Type and revision; older firmware only checks the variant CRC.
        e.StandardCrc = 1;
        if (!read(queries::kTypeAndRevision)) {
            WaitSeconds(1);
            e.StandardCrc = 0;
            if (!read(queries::kTypeAndRevision)) {
                *stop = true;
                return;
            }
        }
        const queries::TypeRevision tr = queries::TypeRevisionOf(replyPayload()).value_or(queries::TypeRevision{});
        s.DeviceType = qint16(tr.type);
        s.MeterRevision = QString::number(tr.revision);
        e.StandardCrc = StandardCrcFor(s.DeviceType, Val(s.MeterRevision)) ? 1 : 0;
        WaitSeconds(1);
    }

    // The meter's own address (register 95); 0 means unset: give it 1.
    if (!read(queries::kOwnAddress)) {
        *stop = true;
        return;
    }
    s.ModbusAddressHex = codec::HexByte(queries::OwnAddressOf(replyPayload()).value_or(0) & 0xFF);
    if (s.ModbusAddressHex == u"00") {
        sendOnly(QString::fromLatin1(queries::kSetAddressOneHex));
        s.ModbusAddressHex = QStringLiteral("01");
    }
    s.MeterAddress = qint16(s.ModbusAddressHex.toInt(nullptr, 16));
    s.AsciiAddressChar = QStringLiteral("1");
    m_found.lineFound = true;
    m_found.protocol = e.Protocol;
    m_found.parity = e.Parity;
    m_found.stopBitCode = e.StopBitCode;
    m_found.address = s.MeterAddress;
    WaitSeconds(1);

    if (ascii) {
        if (!read(queries::kTypeAndRevision)) {
            *stop = true;
            return;
        }
        const queries::TypeRevision tr = queries::TypeRevisionOf(replyPayload()).value_or(queries::TypeRevision{});
        s.DeviceType = qint16(tr.type);
        s.MeterRevision = QString::number(tr.revision);
    }
}

void SerialEngine::identifyCustomAscii(bool* stop)
{
    EngineState& e = m_engine;
    SetupState& s = m_setup;
    auto send = [&](const QByteArray& text) {
        e.RequestFrame = text;
        SendRequest();
        if (portFailed()) throw PortFaultStop{};
    };

    // Wake-up strings, no reply read. They always go out as whole Custom
    // ASCII lines (terminator included), whatever framing an earlier Modbus
    // exchange left, so a sleeping meter sees a complete line to ignore.
    e.ModbusFraming = 0;
    send(queries::kWakeUp);
    WaitSeconds(0.5);
    if (s.HalfDuplex == 1) {
        send(queries::kWakeUpHalfDuplex);
        WaitSeconds(0.5);
    }

    if (s.MultiMeterBus == 0) s.AsciiAddressChar = QStringLiteral("0");
    e.ModbusFraming = 0;
    e.RequestFrame = queries::AddressWordCommand(s.AsciiAddressChar);
    exchange();
    if (e.CommResult != 0) {
        *stop = true;
        return;
    }
    if (e.ReplyText.isEmpty()) {
        e.CommResult = comm_result::EmptyAddressWord;
        *stop = true;
        return;
    }
    if (e.ReplyText.size() != 4 || !isHexText(e.ReplyText)) {
        e.CommResult = comm_result::BadAddressWord;
        *stop = true;
        return;
    }
    const QString word = QString::fromLatin1(e.ReplyText);
    const int b = hexAt(word, 1);
    const codec::AsciiAddress a = codec::EncodeAsciiAddress(b & 31);
    e.AsciiAddressNumber = a.number;
    s.AsciiAddressChar = a.commandChar;
    e.AsciiAddressDisplay = a.display;
    m_writeBackWord = codec::HexByte(b | 32) + word.mid(2, 2);
    WaitSeconds(0.5);

    e.ReplyText.clear();
    e.RequestFrame = queries::RevisionTypeCommand(s.AsciiAddressChar);
    exchange();
    DelayMs(1000);
    if (e.CommResult != 0) {
        *stop = true;
        return;
    }
    if (e.ReplyText.isEmpty()) {
        e.CommResult = comm_result::EmptyRevisionType;
        *stop = true;
        return;
    }
    if ((e.ReplyText.size() != 4 && e.ReplyText.size() != 5) || !isHexText(e.ReplyText.left(4))) {
        e.CommResult = comm_result::BadRevisionType;
        *stop = true;
        return;
    }
    const QString rt = QString::fromLatin1(e.ReplyText);
    s.MeterRevision = QString::number(hexAt(rt, 1));
    s.DeviceType = qint16(hexAt(rt, 3));
}

void SerialEngine::identifyType()
{
    EngineState& e = m_engine;
    SetupState& s = m_setup;
    m_found.typeFound = true;
    m_found.deviceType = s.DeviceType;
    m_found.revision = Val(s.MeterRevision);
    e.SeriesTwo = 0;
    const qint64 rev = Val(s.MeterRevision);
    const QString revisionText = QStringLiteral(" Revision ") + s.MeterRevision;
    const MeterModel* model = FindMeterModel(s.DeviceType);
    // The name as identification gives it, after one blank.
    const QString family = model ? u' ' + QString::fromLatin1(model->family) : QString();
    const QString transmitter = QStringLiteral(" Transmitter");

    switch (s.DeviceType) {
        case 1:
        case 5:
            if (s.BrandCode == 8) {
                e.MeterName = s.DeviceType == 5 ? QStringLiteral("ZST") : QStringLiteral(" KPM-3");
                // Sensor query; its outcome is not examined: no answer reads as
                // no sensor.
                // Sent as it stands, whatever the framing: after a Modbus
                // identification it must not be rebuilt from the last
                // Modbus request.
                e.RequestFrame = QByteArrayLiteral("*1R17F");
                e.ReplyText.clear();
                exchange(false);
                const bool teds = (Val(QString::fromLatin1(e.ReplyText)) & 1) == 1;
                e.MeterTypeText = e.MeterName + revisionText +
                                  (teds ? QStringLiteral("   TEDS Connected") : QStringLiteral("   No TEDS Connected"));
                DelayMs(300);
            } else {
                e.MeterName = family + (model->transmitter ? transmitter : QString());
                e.MeterTypeText = e.MeterName + revisionText;
            }
            e.SeriesTwo = model->SeriesTwo(rev) ? 1 : 0;
            break;
        case 2:
        case 6:
            e.MeterName = family;
            e.SeriesTwo = model->SeriesTwo(rev) ? 1 : 0;
            e.MeterTypeText = e.MeterName + revisionText;
            break;
        case 3:
        case 7:
            e.MeterName = family;
            e.SeriesTwo = model->SeriesTwo(rev) ? 1 : 0;
            // Below revision 66 the operator's transmitter choice makes a
            // counter the counter transmitter.
            if (rev < 66 && s.TransmitterSelected == 1) s.DeviceType = 7;
            if (FindMeterModel(s.DeviceType)->transmitter) e.MeterName += transmitter;
            e.MeterTypeText = e.MeterName + revisionText;
            break;
        case 4:
            e.MeterName = family;
            e.SeriesTwo = model->SeriesTwo(rev) ? 1 : 0;
            s.CommEstablished = 1;
            e.ShowInstrumentSelection = true;
            e.CommResult = comm_result::Ok;
            return;
        case 8:
            e.MeterName = family;
            e.SeriesTwo = model->SeriesTwo(rev) ? 1 : 0;
            m_messages.ShowMessage(
                QStringLiteral(
                    "Program is incompatible with the VXM meter.  Download VXM Gaugeset from Velmora, Inc website"),
                QStringLiteral("Incompatible Program"));
            e.CommResult = comm_result::IncompatibleMeter;
            return;
        default:
            e.CommResult = comm_result::UnknownType;
            return;
    }

    // The weight transmitter's caption above names the family only.
    if (s.DeviceType == 6) e.MeterName += transmitter;
    if (s.DeviceType != 1 && s.DeviceType != 5) e.MeterName += QStringLiteral("  Revision ") + s.MeterRevision;

    if (e.SkipMeterWrite == 1 || e.Protocol != 0) {
        e.CommResult = comm_result::Ok;
        return;
    }
    // Write the address word back with bit 5 of its first byte set.
    const bool counter = IsCounterType(s.DeviceType);
    e.RequestFrame = ("*" + s.AsciiAddressChar + (counter ? "W11E" : "W112") + m_writeBackWord).toLatin1();
    SendRequest();
    if (portFailed()) throw PortFaultStop{};
    e.CommResult = comm_result::Ok;
}

}  // namespace gs
