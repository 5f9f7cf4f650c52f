#include "serial_engine.h"

#include "app/meter_models.h"
#include "app/numeric.h"
#include "frame_codec.h"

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

QString lastDigit(qint64 value)
{
    const QString t = QString::number(value < 0 ? -value : value);
    return t.right(1);
}

}  // namespace

SerialEngine::SerialEngine(EngineState& engine, SetupState& setup, SharedTables& tables, Clock& clock,
                           SerialControl& port, MessageSink& messages)
    : m_engine(engine), m_setup(setup), m_tables(tables), m_clock(clock), m_port(port), m_messages(messages)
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

QString SerialEngine::PortSettingsText() const
{
    const QString baud = m_setup.BaudText();
    if (m_engine.Protocol == 0) return baud + QStringLiteral(",n,8,1");
    static const char kParity[] = "noe";
    const QChar parity = m_engine.Parity >= 0 && m_engine.Parity <= 2 ? QChar(kParity[m_engine.Parity]) : QChar(u'n');
    QString stop;
    if (m_setup.DeviceType == 4) {
        // The operator's choice: option 0 "1", 1 "2", 2 "1.5".
        const qint16 option = m_setup.StopBits();
        stop = option == 1 ? QStringLiteral("2") : option == 2 ? QStringLiteral("1.5") : QStringLiteral("1");
    } else {
        stop = m_engine.Parity == 0 ? QStringLiteral("2") : QStringLiteral("1");
    }
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(parity).arg(9 - m_engine.Protocol).arg(stop);
}

qint16 SerialEngine::CharTimeFor(qint32 baud, qint16 protocol)
{
    if (baud <= 0) return 0;
    const int bits = protocol == 1 ? 11 : 10;
    return qint16(std::lround(bits * 1000.0 / baud));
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
    if (m_port.PortOpen()) m_port.SetPortOpen(false);
    m_port.SetCommPort(m_setup.CommPort);
    m_port.SetSettings(PortSettingsText());
    if (portFailed()) return false;
    m_port.SetRTSEnable(true);
    const bool opened = m_port.SetPortOpen(true);
    if (portFailed() || !opened) return false;
    m_port.SetDTREnable(true);
    m_engine.CharTimeMs = CharTimeFor(m_setup.BaudRate(), m_engine.Protocol);
    if (m_recorder) {
        m_recordedFraming = -1;
        recordFraming();
        record(TrafficEntry::Event::PortOpened,
               QStringLiteral("COM %1 at %2").arg(m_setup.CommPort).arg(m_port.Settings()));
    }
    qCDebug(lcEngine) << "port" << m_setup.CommPort << "open with" << m_port.Settings();
    return true;
}

QByteArray SerialEngine::input()
{
    QByteArray bytes = m_port.Input();
    if (m_recorder && !bytes.isEmpty()) m_recorder->RecordReceived(m_clock.NowMs(), bytes);
    return bytes;
}

bool SerialEngine::output(const QByteArray& bytes)
{
    if (m_recorder) m_recorder->RecordSent(m_clock.NowMs(), bytes);
    return m_port.Output(bytes);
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
    const QByteArray stale = input();
    if (!stale.isEmpty()) record(TrafficEntry::Event::Flush, QStringLiteral("%1 bytes read out").arg(stale.size()));
    if (m_trace) m_trace(true, m_engine.RequestFrame, m_clock.NowMs());
    recordFraming();
    output(m_engine.RequestFrame);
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
            *result = codec::CheckReply(m_engine, (cr < 0 ? collected : collected.first(cr)) + "\r\n");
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

    // First character.
    record(TrafficEntry::Event::WaitBegan, QStringLiteral("first character, up to %1 ms").arg(kFirstCharMs));
    qint64 deadline = m_clock.NowMs() + kFirstCharMs;
    bool noReply = false;
    bool portError = false;
    while (m_port.InBufferCount() == 0) {
        const qint64 now = m_clock.NowMs();
        if (deadline - now > kFirstCharGuardMs) deadline = now + kFirstCharMs;
        if (now > deadline) {
            noReply = true;
            break;
        }
        if (m_port.Failure().failed()) {
            portError = true;
            break;
        }
        // The first byte, a port error or the deadline ends the wait.
        m_clock.WaitUntil(deadline + 1);
    }

    QByteArray collected;
    if (!noReply && !portError) {
        // Collection: ends when the line has been silent for the limit, or,
        // on a line that never goes quiet, at the collection bound.
        const qint64 limit = kSilenceBaseMs + 10 * qint64(m_engine.CharTimeMs);
        const qint64 firstChar = m_clock.NowMs();
        deadline = firstChar + limit;
        for (;;) {
            if (deadline - m_clock.NowMs() > limit + 10) deadline = m_clock.NowMs() + limit;
            // Bytes already waiting are taken after one pass of the event
            // loop; otherwise the next bytes or the end of the silence end
            // the wait.
            if (m_port.InBufferCount() > 0)
                m_clock.Yield();
            else
                m_clock.WaitUntil(deadline + 1);
            m_engine.ReplyText = input();
            if (!m_engine.ReplyText.isEmpty()) {
                const qint64 now = m_clock.NowMs();
                deadline = now + limit;
                collected += m_engine.ReplyText;
                if (now - firstChar > kCollectLimitMs || collected.size() > kCollectLimitBytes) {
                    result = LineNeverQuiet;
                    break;
                }
            }
            if (m_port.Failure().failed()) {
                portError = true;
                break;
            }
            if (m_clock.NowMs() > deadline) break;
        }
    }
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
    m_port.SetCommPort(m_setup.CommPort);
    m_port.SetSettings(QStringLiteral("9600,n,8,1"));
    m_port.SetRTSEnable(true);
    const bool opened = m_port.SetPortOpen(true);
    if (portFailed() || !opened) return;  // CommResult stays 4
    m_port.SetDTREnable(true);
    if (m_recorder) {
        m_recordedFraming = -1;
        m_recorder->SetFraming(codec::Framing::CustomAscii, codec::CrcTable::Standard, 9600);
        record(TrafficEntry::Event::PortOpened,
               QStringLiteral("COM %1 at %2 for the echo probe").arg(m_setup.CommPort).arg(m_port.Settings()));
    }
    DelayMs(kEchoProbeMs);
    input();
    const QByteArray probe("EEEE");
    if (m_trace) m_trace(true, probe, m_clock.NowMs());
    const bool written = output(probe);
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

void SerialEngine::IdentifyMeter()
{
    m_engine.ShowInstrumentSelection = false;
    m_engine.MeterTypeText.clear();
    try {
        if (!OpenPort()) throw PortFaultStop{};
        bool stop = false;
        if (m_engine.Protocol == 1 || m_engine.Protocol == 2)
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
    auto read = [&](const char* tail) {
        e.RequestHex = s.ModbusAddressHex + QLatin1String(tail);
        exchange();
        return e.CommResult == 0;
    };

    e.ModbusFraming = 1;
    if (s.MultiMeterBus == 0) s.ModbusAddressHex = QStringLiteral("FF");
    // Restart communications, to every meter; no reply.
    sendOnly(QStringLiteral("00080001FF00"));
    WaitSeconds(1);

    if (e.Protocol == 2) {
        // Register 76: bits 0-1 parity, 2-3 protocol, 4-5 stop-bit code.
        if (!read("03004C0001")) {
            *stop = true;
            return;
        }
        const int v = hexAt(e.ReplyHex, 10);
        if ((v & 12) / 4 != e.Protocol) {
            e.CommResult = comm_result::ProtocolMismatch;
            *stop = true;
            return;
        }
        if ((v & 3) != e.Parity) {
            e.CommResult = comm_result::ParityMismatch;
            *stop = true;
            return;
        }
        e.StopBitCode = qint16((v & 48) / 16);
        WaitSeconds(1);
    }

    if (e.Protocol == 1) {
        // Type and revision; older firmware only checks the variant CRC.
        e.StandardCrc = 1;
        if (!read("0300650002")) {
            WaitSeconds(1);
            e.StandardCrc = 0;
            if (!read("0300650002")) {
                *stop = true;
                return;
            }
        }
        s.DeviceType = qint16(hexAt(e.ReplyHex, 9));
        s.MeterRevision = QString::number(hexAt(e.ReplyHex, 13));
        e.StandardCrc = StandardCrcFor(s.DeviceType, Val(s.MeterRevision)) ? 1 : 0;
        WaitSeconds(1);
    }

    // The meter's own address (register 95); 0 means unset: give it 1.
    if (!read("03005F0001")) {
        *stop = true;
        return;
    }
    s.ModbusAddressHex = e.ReplyHex.mid(e.Protocol + 7, 2);
    if (s.ModbusAddressHex == u"00") {
        sendOnly(QStringLiteral("0010005F0001020001"));
        s.ModbusAddressHex = QStringLiteral("01");
    }
    s.MeterAddress = qint16(s.ModbusAddressHex.toInt(nullptr, 16));
    s.AsciiAddressChar = QStringLiteral("1");
    s.WriteText(SetupField::Protocol, lastDigit(e.Protocol));
    s.WriteText(SetupField::Parity, lastDigit(e.Parity));
    s.WriteText(SetupField::StopBitCode, lastDigit(e.StopBitCode));
    s.Write(SetupField::Address, s.MeterAddress);
    WaitSeconds(1);

    if (e.Protocol == 2) {
        if (!read("0300650002")) {
            *stop = true;
            return;
        }
        s.DeviceType = qint16(hexAt(e.ReplyHex, 10));
        s.MeterRevision = QString::number(hexAt(e.ReplyHex, 14));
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
    send("||||||");
    WaitSeconds(0.5);
    if (s.HalfDuplex == 1) {
        send("**********");
        WaitSeconds(0.5);
    }

    if (s.MultiMeterBus == 0) s.AsciiAddressChar = QStringLiteral("0");
    e.ModbusFraming = 0;
    e.RequestFrame = ("*" + s.AsciiAddressChar + "J232").toLatin1();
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
    e.RequestFrame = ("*" + s.AsciiAddressChar + "X16D").toLatin1();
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
    s.WriteText(SetupField::Type, lastDigit(s.DeviceType));
    s.Write(SetupField::Revision, Val(s.MeterRevision));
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
