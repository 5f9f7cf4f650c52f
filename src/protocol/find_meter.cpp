#include "find_meter.h"

#include "app/meter_models.h"
#include "codec/frames.h"
#include "codec/hex_text.h"
#include "codec/rates.h"
#include "codec/reply_check.h"
#include "codec/result_codes.h"
#include "qt_serial_control.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace gs::findmeter {
namespace {

// The rates in the order meters are found at them: the factory rate, then
// the rates technicians set most, then the slow ones.
constexpr std::array<qint32, 10> kCommonRates{9600, 19200, 4800, 38400, 2400, 57600, 115200, 1200, 600, 300};
// Parities by likelihood: none, then even (the Modbus default), then odd.
constexpr std::array<qint16, 3> kParityOrder{0, 2, 1};
constexpr std::array<qint16, 3> kProtocolOrder{0, 1, 2};

// Modbus: holding registers 101 (type, low byte) and 102 (revision, low
// byte); 95 the meter's own address; 76 its line settings (bits 0-1 parity,
// 2-3 protocol).
const char* const kTypeRead = "0300650002";
const char* const kAddressRead = "03005F0001";
const char* const kSettingsRead = "03004C0001";

// No reply of a probe is longer than this (the Modbus ASCII type reply is
// 19 characters): more is a line that streams or sends noise.
constexpr int kMaxReplyBytes = 64;

// The length of the reply each probe expects: Custom ASCII "RRTT" CR; RTU
// address, function, count, two registers, CRC; Modbus ASCII the same as text.
int expectedReplyChars(qint16 protocol) { return protocol == 0 ? 5 : protocol == 1 ? 9 : 19; }

bool isHex(QByteArrayView text)
{
    for (char ch : text)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

int hexValue(QByteArrayView text) { return QString::fromLatin1(text).toInt(nullptr, 16); }

}  // namespace

// ---------------------------------------------------------------- plan

QList<qint32> DefaultRates(int deviceChoice)
{
    const auto& set = codec::RateSet(deviceChoice);
    const int shown = deviceChoice == 1 ? int(set.size()) : codec::kStandardRatesShown;
    return QList<qint32>(set.begin(), set.begin() + shown);
}

QList<Combination> OrderedPlan(const SearchSpace& space)
{
    QList<Combination> plan;
    auto searched = [&](const Combination& c) {
        if (!space.rates.contains(c.baud) || !space.protocols.contains(c.protocol)) return false;
        // Custom ASCII runs without parity; the parity choice is Modbus's.
        return c.protocol == 0 ? c.parity == 0 : space.parities.contains(c.parity);
    };
    auto add = [&](const Combination& c) {
        if (searched(c) && !plan.contains(c)) plan.append(c);
    };
    auto addRate = [&](qint32 baud) {
        for (qint16 protocol : kProtocolOrder)
            for (qint16 parity : kParityOrder) add({baud, protocol, parity});
    };
    if (space.recorded) add(*space.recorded);
    // Factory defaults: 9600 baud, no parity.
    for (qint16 protocol : kProtocolOrder) add({9600, protocol, 0});
    for (qint32 baud : kCommonRates) addRate(baud);
    QList<qint32> rest = space.rates;
    std::sort(rest.begin(), rest.end());
    for (qint32 baud : rest) addRate(baud);
    return plan;
}

QString SettingsText(const Combination& c, const SearchSpace& space)
{
    if (c.protocol == 0) return QStringLiteral("%1,n,8,1").arg(c.baud);
    static const char kParity[] = "noe";
    const QChar parity = QChar(kParity[std::clamp<int>(c.parity, 0, 2)]);
    QString stop;
    if (space.deviceType == 4)
        stop = space.stopBits == 1   ? QStringLiteral("2")
               : space.stopBits == 2 ? QStringLiteral("1.5")
                                     : QStringLiteral("1");
    else
        stop = c.parity == 0 ? QStringLiteral("2") : QStringLiteral("1");
    return QStringLiteral("%1,%2,%3,%4").arg(c.baud).arg(parity).arg(9 - c.protocol).arg(stop);
}

QString ProtocolWord(qint16 protocol)
{
    switch (protocol) {
        case 0:
            return QStringLiteral("custom-ascii");
        case 1:
            return QStringLiteral("modbus-rtu");
        default:
            return QStringLiteral("modbus-ascii");
    }
}

QString ParityWord(qint16 parity)
{
    return parity == 1 ? QStringLiteral("odd") : parity == 2 ? QStringLiteral("even") : QStringLiteral("none");
}

bool ParseProtocolWord(const QString& word, qint16* out)
{
    for (qint16 p = 0; p <= 2; ++p)
        if (word == ProtocolWord(p)) {
            *out = p;
            return true;
        }
    return false;
}

bool ParseParityWord(const QString& word, qint16* out)
{
    for (qint16 p = 0; p <= 2; ++p)
        if (word == ParityWord(p)) {
            *out = p;
            return true;
        }
    return false;
}

QString FoundMeter::Line() const
{
    QString what;
    if (exception != 0)
        what = QStringLiteral("answers with exception %1").arg(exception);
    else
        what = (meterName.isEmpty() ? QStringLiteral("type %1").arg(type) : meterName) +
               QStringLiteral(" Revision %1").arg(revision);
    return QStringLiteral("COM%1 %2 %3 %4 address %5: %6")
        .arg(port)
        .arg(line.baud)
        .arg(ProtocolWord(line.protocol), ParityWord(line.parity), addressText, what);
}

// ---------------------------------------------------------------- one port

PortSearch::PortSearch(qint16 port, const SearchSpace& space, SerialControl& serial, Clock& clock, Timing timing)
    : m_port(port), m_space(space), m_serial(serial), m_clock(clock), m_timing(timing), m_plan(OrderedPlan(space))
{
}

qint64 PortSearch::charMs(const Combination& c) const
{
    const int data = c.protocol == 2 ? 7 : 8;
    const int parity = c.protocol != 0 && c.parity != 0 ? 1 : 0;
    const int stop = c.protocol == 0 ? 1 : (c.parity == 0 ? 2 : 1);
    return std::max<qint64>(1, std::lround((1 + data + parity + stop) * 1000.0 / c.baud));
}

qint64 PortSearch::wireMs(const Combination& c, qsizetype bytes) const
{
    const int data = c.protocol == 2 ? 7 : 8;
    const int parity = c.protocol != 0 && c.parity != 0 ? 1 : 0;
    const int stop = c.protocol == 0 ? 1 : (c.parity == 0 ? 2 : 1);
    return qint64(std::ceil(double(bytes) * (1 + data + parity + stop) * 1000.0 / c.baud));
}

qint64 PortSearch::ProbeCostMs(const Combination& c, int pass) const
{
    // Request out, then the most the reply wait allows; Custom ASCII adds its
    // wake-up line and pause.
    const qint64 window = replyWindowMs(c, pass);
    qint64 cost = wireMs(c, c.protocol == 2 ? 17 : 8) + window;
    if (c.protocol == 1) {
        // When the two CRC tables give the type read different CRCs, the
        // variant request may follow.
        const QString hex =
            (m_space.address < 0 ? QStringLiteral("FF") : codec::HexByte(m_space.address)) + QLatin1String(kTypeRead);
        if (codec::RtuFrame(hex, codec::CrcTable::Standard) != codec::RtuFrame(hex, codec::CrcTable::OlderFirmware))
            cost *= 2;
    }
    if (c.protocol == 0) {
        cost += wireMs(c, 7) + m_timing.wakeUpPauseMs;
        if (m_space.link == Link::Rs485Half) cost += wireMs(c, 11) + m_timing.wakeUpPauseMs;
    }
    return cost;
}

qint64 PortSearch::replyWindowMs(const Combination& c, int pass) const
{
    // The short pass: the whole reply's wire time (some adapters hand a
    // reply over only once it is complete), a few character times and the
    // turnaround allowance. The full pass: the engine's first-character wait.
    if (pass != 1) return m_timing.fullFirstCharMs;
    return m_timing.turnaroundAllowanceMs + wireMs(c, m_timing.shortWaitChars + expectedReplyChars(c.protocol));
}

bool PortSearch::wait(qint64 deadline)
{
    if (cancelled()) return false;
    if (m_serial.InBufferCount() == 0) m_clock.WaitUntil(deadline);
    if (m_serial.Failure().failed()) {
        m_failure = m_serial.Failure().reason;
        return false;
    }
    return !cancelled();
}

bool PortSearch::open(const Combination& c)
{
    const QString text = SettingsText(c, m_space);
    if (m_serial.PortOpen() && m_serial.Settings() == text) return true;
    // The port stays open for the whole search and only its line format
    // changes between tries: closing and opening again costs more than a
    // short try at a fast rate. A port that cannot change while open is
    // closed and opened again.
    if (m_serial.PortOpen() && m_serial.ChangeOpenSettings(text)) {
        note(TrafficEntry::Event::Note, QStringLiteral("line format %1, the port kept open").arg(text));
        return true;
    }
    if (m_serial.PortOpen()) m_serial.SetPortOpen(false);
    m_serial.ClearFailure();
    m_serial.SetCommPort(m_port);
    m_serial.SetSettings(text);
    if (!m_serial.Failure().failed()) {
        m_serial.SetRTSEnable(true);
        if (m_serial.SetPortOpen(true)) m_serial.SetDTREnable(true);
    }
    if (m_serial.Failure().failed()) {
        m_failure = m_serial.Failure().reason;
        note(TrafficEntry::Event::OpenFailed, m_failure, int(m_serial.Failure().kind));
        return false;
    }
    note(TrafficEntry::Event::PortOpened, QStringLiteral("COM %1 at %2").arg(m_port).arg(text));
    return true;
}

void PortSearch::beginTraffic(const Combination& c, int pass)
{
    if (!m_recorder) return;
    // One probe at a time: the recorder never holds more than this probe.
    m_recorder->Clear();
    const codec::Framing framing = c.protocol == 0   ? codec::Framing::CustomAscii
                                   : c.protocol == 1 ? codec::Framing::ModbusRtu
                                                     : codec::Framing::ModbusAscii;
    m_recorder->SetFraming(framing, codec::CrcTable::Standard, c.baud);
    m_recorder->BeginAttempt(m_clock.NowMs(),
                             QStringLiteral("COM%1 %2 %3 %4, %5")
                                 .arg(m_port)
                                 .arg(c.baud)
                                 .arg(ProtocolWord(c.protocol), ParityWord(c.parity),
                                      pass == 1 ? QStringLiteral("short wait") : QStringLiteral("full wait")));
}

void PortSearch::endTraffic(const Combination& c, int pass, int index, ProbeEnd end, const FoundMeter& meter)
{
    if (!m_recorder) return;
    QString what;
    switch (end) {
        case ProbeEnd::Reply:
            what = QStringLiteral("found: ") + meter.Line();
            break;
        case ProbeEnd::Nothing:
            what = QStringLiteral("no reply at this format");
            break;
        case ProbeEnd::Noise:
            what = QStringLiteral("bytes came back, but no reply at this format");
            break;
        case ProbeEnd::Echo:
            what = QStringLiteral("only the request's own echo came back");
            break;
        case ProbeEnd::PortFault:
            what = m_failure;
            break;
        case ProbeEnd::Cancelled:
            what = QStringLiteral("cancelled");
            break;
        case ProbeEnd::Refused:
            what = QStringLiteral("the port refused this line format");
            break;
    }
    const bool found = end == ProbeEnd::Reply;
    note(TrafficEntry::Event::Note, what, found || end == ProbeEnd::Cancelled ? 0 : 1);
    if (m_probeDone) m_probeDone({m_port, c, pass, index, found, m_recorder->AttemptEntries()});
}

QByteArray PortSearch::input()
{
    QByteArray bytes = m_serial.Input();
    if (m_recorder && !bytes.isEmpty()) m_recorder->RecordReceived(m_clock.NowMs(), bytes);
    return bytes;
}

bool PortSearch::output(const QByteArray& bytes)
{
    if (m_recorder) m_recorder->RecordSent(m_clock.NowMs(), bytes);
    return m_serial.Output(bytes);
}

void PortSearch::note(TrafficEntry::Event event, const QString& detail, int code)
{
    if (m_recorder) m_recorder->RecordEvent(m_clock.NowMs(), event, detail, code);
}

bool PortSearch::wholeReply(const Combination& c, const QByteArray& bytes) const
{
    switch (c.protocol) {
        case 0:
            return bytes.contains('\r');
        case 2:
            return bytes.contains('\n');
        default:
            if (bytes.size() < 5) return false;
            if (quint8(bytes[1]) & 0x80) return true;  // exception: address, function, code, CRC
            return bytes.size() >= 3 + quint8(bytes[2]) + 2;
    }
}

PortSearch::ProbeEnd PortSearch::exchange(const Combination& c, int pass, const QByteArray& frame, QByteArray* reply)
{
    reply->clear();
    // What waits from before the request is no reply to it.
    if (const QByteArray stale = input(); !stale.isEmpty()) {
        m_noiseSeen = true;
        note(TrafficEntry::Event::Flush, QStringLiteral("%1 bytes read out").arg(stale.size()));
    }
    const qint64 start = m_clock.NowMs();
    if (!output(frame)) {
        m_failure = m_serial.Failure().reason;
        note(TrafficEntry::Event::PortError, m_failure, int(m_serial.Failure().kind));
        return ProbeEnd::PortFault;
    }
    const qint64 wire = wireMs(c, frame.size());
    m_wire += wire;
    const qint64 txEnd = start + wire;
    const qint64 window = replyWindowMs(c, pass);
    const qint64 silence = pass == 1 ? window : m_timing.fullSilenceBaseMs + 10 * charMs(c);
    const qint64 bound = wireMs(c, kMaxReplyBytes) + window;
    note(TrafficEntry::Event::WaitBegan, pass == 1 ? QStringLiteral("reply, up to %1 ms after the request").arg(window)
                                                   : QStringLiteral("first character, up to %1 ms").arg(window));

    qint64 firstDeadline = txEnd + window;
    QByteArray collected;
    bool echo = false;
    qint64 firstByte = -1, lastByte = -1;
    ProbeEnd end = ProbeEnd::Nothing;
    bool quiet = false;
    for (;;) {
        const QByteArray in = input();
        if (m_serial.Failure().failed()) {
            m_failure = m_serial.Failure().reason;
            end = ProbeEnd::PortFault;
            break;
        }
        const qint64 now = m_clock.NowMs();
        if (!in.isEmpty()) {
            collected += in;
            lastByte = now;
        }
        // A half-duplex adapter returns the request first: recognise it and
        // take it off; it never counts as a reply.
        if (!echo && !collected.isEmpty()) {
            const qsizetype n = std::min(collected.size(), frame.size());
            if (collected.first(n) == frame.first(n)) {
                if (collected.size() >= frame.size()) {
                    echo = true;
                    m_echoSeen = true;
                    note(TrafficEntry::Event::EchoRecognised);
                    collected.remove(0, frame.size());
                    firstDeadline = std::max(firstDeadline, now + window);
                } else if (now <= firstDeadline) {
                    // Perhaps the start of the echo: wait for the rest.
                    if (!wait(firstDeadline + 1)) {
                        end = cancelled() ? ProbeEnd::Cancelled : ProbeEnd::PortFault;
                        break;
                    }
                    continue;
                }
                // Otherwise a part of the request only: judged as a reply.
            }
        }
        if (collected.isEmpty()) {
            if (now > firstDeadline) {
                end = echo ? ProbeEnd::Echo : ProbeEnd::Nothing;
                break;
            }
            if (!wait(firstDeadline + 1)) {
                end = cancelled() ? ProbeEnd::Cancelled : ProbeEnd::PortFault;
                break;
            }
            continue;
        }
        if (firstByte < 0) firstByte = now;
        if (wholeReply(c, collected)) {
            end = ProbeEnd::Reply;
            break;
        }
        // Bounded: a line that streams or sends noise ends the probe.
        if (collected.size() > kMaxReplyBytes || now - firstByte > bound) {
            m_noiseSeen = true;
            end = ProbeEnd::Noise;
            break;
        }
        if (now > lastByte + silence) {
            end = ProbeEnd::Reply;  // judged below: an incomplete frame does not pass
            quiet = true;
            break;
        }
        if (!wait(std::min(lastByte + silence, firstByte + bound) + 1)) {
            end = cancelled() ? ProbeEnd::Cancelled : ProbeEnd::PortFault;
            break;
        }
    }
    m_waitMs += std::max<qint64>(0, m_clock.NowMs() - txEnd);
    if (m_recorder) {
        QString why;
        switch (end) {
            case ProbeEnd::Reply:
                why = quiet ? QStringLiteral("quiet line") : QStringLiteral("whole reply");
                break;
            case ProbeEnd::Noise:
                why = QStringLiteral("limit reached");
                break;
            case ProbeEnd::Echo:
                why = QStringLiteral("timeout, only the echo came back");
                break;
            case ProbeEnd::PortFault:
                note(TrafficEntry::Event::PortError, m_failure, int(m_serial.Failure().kind));
                why = QStringLiteral("port error");
                break;
            case ProbeEnd::Cancelled:
                why = QStringLiteral("cancelled");
                break;
            default:
                why = QStringLiteral("timeout");
                break;
        }
        note(TrafficEntry::Event::WaitEnded, why);
    }
    *reply = collected;
    return end;
}

PortSearch::ProbeEnd PortSearch::probe(const Combination& c, int pass, FoundMeter* found)
{
    m_wire = 0;
    m_waitMs = 0;
    if (!open(c)) {
        // A rate or format the port refuses is skipped; a port that cannot be
        // used at all ends its search.
        return m_serial.Failure().kind == PortFailure::Kind::BadSettings ? ProbeEnd::Refused : ProbeEnd::PortFault;
    }
    found->port = m_port;
    found->line = c;
    QByteArray reply;

    if (c.protocol == 0) {
        // Custom ASCII: the wake-up line(s), the pause, then type and revision.
        const qint64 revision = m_space.meterRevision.toLongLong();
        QList<QByteArray> wakeUps{QByteArrayLiteral("||||||")};
        if (m_space.link == Link::Rs485Half) wakeUps << QByteArrayLiteral("**********");
        for (const QByteArray& w : wakeUps) {
            const QByteArray frame = codec::CustomAsciiFrame(w, revision);
            const qint64 at = m_clock.NowMs();
            if (!output(frame)) {
                m_failure = m_serial.Failure().reason;
                note(TrafficEntry::Event::PortError, m_failure, int(m_serial.Failure().kind));
                return ProbeEnd::PortFault;
            }
            m_wire += wireMs(c, frame.size());
            const qint64 until = at + wireMs(c, frame.size()) + m_timing.wakeUpPauseMs;
            note(TrafficEntry::Event::WaitBegan,
                 QStringLiteral("the pause after the wake-up line, %1 ms").arg(m_timing.wakeUpPauseMs));
            while (m_clock.NowMs() < until) {
                input();  // its echo, if any
                if (!wait(until)) return cancelled() ? ProbeEnd::Cancelled : ProbeEnd::PortFault;
            }
            m_waitMs += m_timing.wakeUpPauseMs;
        }
        const QString addr =
            m_space.address < 0 ? QStringLiteral("0") : codec::EncodeAsciiAddress(m_space.address & 31).commandChar;
        const QByteArray frame = codec::CustomAsciiFrame(("*" + addr + "X16D").toLatin1(), revision);
        const ProbeEnd end = exchange(c, pass, frame, &reply);
        if (end != ProbeEnd::Reply) return end;
        // Revision and type: four hex digits (a fifth may follow), then CR.
        const qsizetype cr = reply.indexOf('\r');
        const QByteArray text = reply.first(std::max<qsizetype>(0, cr));
        if (cr < 0 || (text.size() != 4 && text.size() != 5) || !isHex(text.first(4))) {
            m_noiseSeen = true;
            return ProbeEnd::Noise;
        }
        found->revision = hexValue(text.first(2));
        found->type = hexValue(text.mid(2, 2));
        found->address = -1;
        found->addressText = m_space.address < 0 ? QStringLiteral("any") : QString::number(m_space.address & 31);
        // The meter's own address, read from its address word (read only).
        QByteArray word;
        const QByteArray addressRead = codec::CustomAsciiFrame(("*" + addr + "J232").toLatin1(), revision);
        if (exchange(c, pass, addressRead, &word) == ProbeEnd::Reply && word.indexOf('\r') == 4 && isHex(word.first(4)))
            found->addressText = codec::EncodeAsciiAddress(hexValue(word.first(2)) & 31).display;
    } else {
        const QString unit = m_space.address < 0 ? QStringLiteral("FF") : codec::HexByte(m_space.address);
        auto request = [&](const char* tail, codec::CrcTable table) {
            const QString hex = unit + QLatin1String(tail);
            return c.protocol == 1 ? codec::RtuFrame(hex, table) : codec::ModbusAsciiFrame(hex).frame;
        };
        // Judges a Modbus reply; the payload bytes after address and function.
        auto judge = [&](const QByteArray& frame, const QByteArray& bytes, QByteArray* payload) -> bool {
            QByteArray adu;
            if (c.protocol == 1) {
                codec::ReplyCheck r =
                    codec::CheckReply(codec::Framing::ModbusRtu, codec::CrcTable::Standard, frame, bytes);
                if (r.result == comm_result::CrcMismatch) {
                    r = codec::CheckReply(codec::Framing::ModbusRtu, codec::CrcTable::OlderFirmware, frame, bytes);
                    if (r.result != comm_result::CrcMismatch) found->variantCrc = true;
                }
                if (r.result == comm_result::CrcMismatch || bytes.size() < 5) return false;
                adu = bytes.first(bytes.size() - 2);
            } else {
                const codec::ReplyCheck r =
                    codec::CheckReply(codec::Framing::ModbusAscii, codec::CrcTable::Standard, frame, bytes);
                if (r.result == comm_result::NoLineFeed || r.result == comm_result::LrcMismatch ||
                    !bytes.startsWith(':'))
                    return false;
                const QByteArray text = r.replyText.value_or(QByteArray()).mid(1);
                if (text.size() < 8 || !isHex(text)) return false;
                adu = codec::HexTextToBytes(QString::fromLatin1(text.first(text.size() - 2)));
            }
            const quint8 sentUnit = quint8(codec::HexTextToBytes(unit)[0]);
            if (adu.size() < 3 || quint8(adu[0]) != sentUnit || (quint8(adu[1]) & 0x7F) != 3) return false;
            found->address = quint8(adu[0]);
            if (quint8(adu[1]) & 0x80) {
                found->exception = quint8(adu[2]);
                payload->clear();
                return true;
            }
            if (quint8(adu[2]) != adu.size() - 3) return false;
            *payload = adu.mid(3);
            return true;
        };

        // RTU: a request whose CRC is the same with both tables reaches old
        // and new firmware at once; otherwise the variant follows when the
        // standard gets no answer.
        QList<QByteArray> frames{request(kTypeRead, codec::CrcTable::Standard)};
        if (c.protocol == 1) {
            const QByteArray variant = request(kTypeRead, codec::CrcTable::OlderFirmware);
            if (variant != frames[0]) frames << variant;
        }
        ProbeEnd end = ProbeEnd::Nothing;
        QByteArray sentFrame;
        for (const QByteArray& frame : frames) {
            if (!sentFrame.isEmpty() && m_recorder) {
                note(TrafficEntry::Event::CrcTableSwitched, QStringLiteral("to the older firmware's table"));
                m_recorder->SetFraming(codec::Framing::ModbusRtu, codec::CrcTable::OlderFirmware, c.baud);
            }
            sentFrame = frame;
            end = exchange(c, pass, frame, &reply);
            if (end != ProbeEnd::Nothing && end != ProbeEnd::Echo) break;
        }
        if (end != ProbeEnd::Reply) return end;
        QByteArray payload;
        if (!judge(sentFrame, reply, &payload)) {
            m_noiseSeen = true;
            return ProbeEnd::Noise;
        }
        if (found->exception == 0) {
            if (payload.size() < 4) return ProbeEnd::Noise;
            found->type = quint8(payload[1]);
            found->revision = quint8(payload[3]);
        }
        const codec::CrcTable table = found->variantCrc ? codec::CrcTable::OlderFirmware : codec::CrcTable::Standard;
        const FoundMeter typeRead = *found;
        if (c.protocol == 2 && found->exception == 0) {
            // A Modbus ASCII character can pass a receiver of another parity:
            // the meter's own line settings must agree, as identification
            // requires.
            const QByteArray frame = request(kSettingsRead, table);
            QByteArray settings, regs;
            if (exchange(c, pass, frame, &settings) == ProbeEnd::Reply && judge(frame, settings, &regs) &&
                found->exception == 0 && regs.size() >= 2) {
                const int v = quint8(regs[1]);
                if ((v & 3) != c.parity || ((v & 12) >> 2) != c.protocol) {
                    note(TrafficEntry::Event::Note,
                         QStringLiteral("the meter's settings register names another parity or protocol"));
                    return ProbeEnd::Nothing;
                }
            }
            *found = typeRead;
        }
        found->addressText = QString::number(found->address);
        if (m_space.address < 0 && found->exception == 0) {
            // The meter's own address (register 95), read only.
            const QByteArray frame = request(kAddressRead, table);
            QByteArray own, regs;
            FoundMeter keep = *found;
            if (exchange(c, pass, frame, &own) == ProbeEnd::Reply && judge(frame, own, &regs) &&
                found->exception == 0 && regs.size() >= 2) {
                keep.address = (quint8(regs[0]) << 8) | quint8(regs[1]);
                keep.addressText = QString::number(keep.address);
            }
            *found = keep;
        }
    }
    if (const MeterModel* model = FindMeterModel(found->type)) found->meterName = QString::fromLatin1(model->family);
    return ProbeEnd::Reply;
}

PortOutcome PortSearch::Run(const std::atomic<bool>* cancel)
{
    m_cancel = cancel;
    PortOutcome out;
    out.port = m_port;
    const qint64 started = m_clock.NowMs();
    const int total = int(m_plan.size()) * 2;
    qint64 left = 0;
    for (int pass = 1; pass <= 2; ++pass)
        for (const Combination& c : m_plan) left += ProbeCostMs(c, pass);

    auto finish = [&](PortOutcome o) {
        if (m_serial.PortOpen()) m_serial.SetPortOpen(false);
        m_serial.ClearFailure();
        QStringList reasons;
        if (!o.found && !o.portFault && !o.cancelled)
            reasons << QStringLiteral("no meter answered at any of %1 combinations").arg(m_plan.size());
        if (m_echoSeen && m_space.link != Link::Rs485Half) reasons << QString::fromLatin1(kEchoAdvice);
        if (m_noiseSeen && !o.found && !o.portFault)
            reasons << QStringLiteral("the line sends data that is no reply (a meter in continuous output, or noise)");
        if (!reasons.isEmpty()) o.reason = o.reason.isEmpty() ? reasons.join(u"; ") : o.reason;
        o.echo = m_echoSeen;
        return o;
    };

    for (int pass = 1; pass <= 2; ++pass) {
        for (const Combination& c : m_plan) {
            if (cancelled()) {
                out.cancelled = true;
                out.reason = QStringLiteral("cancelled");
                return finish(out);
            }
            if (m_progress) m_progress({m_port, c, pass, out.tried, total, m_clock.NowMs() - started, left});
            const qint64 t0 = m_clock.NowMs();
            beginTraffic(c, pass);
            FoundMeter meter;
            const ProbeEnd end = probe(c, pass, &meter);
            left -= ProbeCostMs(c, pass);
            ++out.tried;
            // Every exchange of the try counts, the reads that follow a
            // reply included.
            m_records.append({c, pass, m_wire, m_waitMs, m_clock.NowMs() - t0});
            endTraffic(c, pass, out.tried, end, meter);
            switch (end) {
                case ProbeEnd::Reply:
                    out.found = true;
                    out.meter = meter;
                    if (m_progress) m_progress({m_port, c, pass, out.tried, out.tried, m_clock.NowMs() - started, 0});
                    return finish(out);
                case ProbeEnd::PortFault:
                    out.portFault = true;
                    out.reason = m_failure.isEmpty() ? QStringLiteral("the port failed") : m_failure;
                    return finish(out);
                case ProbeEnd::Cancelled:
                    out.cancelled = true;
                    out.reason = QStringLiteral("cancelled");
                    return finish(out);
                default:
                    break;
            }
        }
    }
    if (m_progress)
        m_progress({m_port, m_plan.isEmpty() ? Combination{} : m_plan.last(), 2, out.tried, total,
                    m_clock.NowMs() - started, 0});
    return finish(out);
}

// ---------------------------------------------------------------- all ports

FindMeterSearch::FindMeterSearch(PortFactory factory, Timing timing, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)), m_timing(timing)
{
    qRegisterMetaType<gs::findmeter::Progress>();
    qRegisterMetaType<gs::findmeter::FoundMeter>();
    qRegisterMetaType<gs::findmeter::PortOutcome>();
    qRegisterMetaType<gs::findmeter::ProbeTraffic>();
}

FindMeterSearch::~FindMeterSearch()
{
    Cancel();
    for (QThread* t : m_threads) {
        t->wait();
        delete t;
    }
}

void FindMeterSearch::Start(const SearchSpace& space)
{
    if (Running()) return;
    for (QThread* t : m_threads) {
        t->wait();
        delete t;
    }
    m_threads.clear();
    m_outcomes.clear();
    m_cancel = false;
    m_busy = space.ports;
    m_running = int(space.ports.size());
    if (m_running == 0) {
        QMetaObject::invokeMethod(this, &FindMeterSearch::finished, Qt::QueuedConnection);
        return;
    }
    for (qint16 port : space.ports) {
        // The worker makes its port and its search in its own thread and
        // shares nothing mutable with the others; it reports by queued calls.
        QThread* t = QThread::create([this, port, space] {
            PortResources res = m_factory(port);
            PortOutcome outcome;
            outcome.port = port;
            if (!res.serial || !res.clock) {
                outcome.portFault = true;
                outcome.reason = QStringLiteral("COM%1 cannot be searched").arg(port);
            } else {
                PortSearch search(port, space, *res.serial, *res.clock, m_timing);
                search.OnProgress([this](const Progress& p) {
                    QMetaObject::invokeMethod(
                        this, [this, p] { emit progress(p); }, Qt::QueuedConnection);
                });
                // The worker's own recorder, never seen by another thread:
                // each probe's entries leave it as a copy.
                TrafficRecorder recorder(kProbeTrafficCapacity);
                search.RecordTraffic(&recorder, [this](const ProbeTraffic& t) {
                    QMetaObject::invokeMethod(
                        this, [this, t] { emit probeTraffic(t); }, Qt::QueuedConnection);
                });
                outcome = search.Run(&m_cancel);
                if (outcome.found) {
                    const FoundMeter m = outcome.meter;
                    QMetaObject::invokeMethod(
                        this, [this, m] { emit found(m); }, Qt::QueuedConnection);
                }
            }
            res.serial.reset();
            if (res.cleanup) res.cleanup();
            QMetaObject::invokeMethod(
                this, [this, outcome] { workerDone(outcome); }, Qt::QueuedConnection);
        });
        m_threads.push_back(t);
        t->start();
    }
}

void FindMeterSearch::Cancel() { m_cancel = true; }

void FindMeterSearch::workerDone(const PortOutcome& outcome)
{
    m_outcomes.append(outcome);
    m_busy.removeAll(outcome.port);
    emit portFinished(outcome);
    if (--m_running == 0) {
        std::sort(m_outcomes.begin(), m_outcomes.end(),
                  [](const PortOutcome& a, const PortOutcome& b) { return a.port < b.port; });
        emit finished();
    }
}

void FindMeterSearch::WaitFinished()
{
    // The workers report through the event loop of this thread: run it until
    // every one has.
    if (!Running()) return;
    QEventLoop loop;
    connect(this, &FindMeterSearch::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

PortFactory SystemPortFactory(const QString& folder)
{
    return [folder](qint16) {
        PortResources r;
        r.serial = std::make_unique<QtSerialControl>(folder);
        r.clock = &SystemClock();
        return r;
    };
}

}  // namespace gs::findmeter
