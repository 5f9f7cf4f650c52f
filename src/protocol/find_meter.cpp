#include "find_meter.h"

#include "app/meter_models.h"
#include "codec/frames.h"
#include "codec/hex_text.h"
#include "codec/rates.h"
#include "codec/reply_check.h"
#include "codec/result_codes.h"
#include "meter_queries.h"
#include "qt_serial_control.h"

#include "port_map.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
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

// No reply of a probe is longer than this (the Modbus ASCII type reply is
// 19 characters): more is a line that streams or sends noise.
constexpr int kMaxReplyBytes = 64;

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

LineFormat FormatOf(const Combination& c, const SearchSpace& space)
{
    return LineFormatFor(c.protocol, c.parity, space.deviceType, space.stopBits, c.baud);
}

QString SettingsText(const Combination& c, const SearchSpace& space) { return FormatOf(c, space).Text(); }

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

QJsonObject MeterJson(const FoundMeter& m)
{
    QJsonObject j{{"port", m.port},
                  {"baud", m.line.baud},
                  {"protocol", ProtocolWord(m.line.protocol)},
                  {"parity", ParityWord(m.line.parity)},
                  {"meter", m.meterName},
                  {"type", m.type},
                  {"revision", m.revision}};
    // An address that was not read is not reported; "1." stays text.
    if (m.addressText != u"unknown") {
        bool ok = false;
        const int n = m.addressText.toInt(&ok);
        j.insert("address", ok ? QJsonValue(n) : QJsonValue(m.addressText));
    }
    if (m.exception != 0) j.insert("exception", m.exception);
    return j;
}

QString BusAdvice(const Combination& c)
{
    return QStringLiteral("several meters answer at %1 %2 %3: a bus of several meters \u2014 take a bus inventory")
        .arg(c.baud)
        .arg(ProtocolWord(c.protocol), ParityWord(c.parity));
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
    : m_port(port),
      m_space(space),
      m_serial(serial),
      m_clock(clock),
      m_line(serial, clock),
      m_timing(timing),
      m_plan(OrderedPlan(space))
{
}

qint64 PortSearch::charMs(const Combination& c) const
{
    const LineFormat f = FormatOf(c, m_space);
    return std::max<qint64>(1, std::lround(f.BitsPerChar() * 1000.0 / c.baud));
}

qint64 PortSearch::wireMs(const Combination& c, qsizetype bytes) const { return FormatOf(c, m_space).WireMs(bytes); }

int PortSearch::unit() const { return m_space.address < 0 ? 255 : m_space.address; }

QByteArray PortSearch::typeRequest(const Combination& c, codec::CrcTable table) const
{
    if (FramingForProtocol(c.protocol).Kind() == codec::Framing::CustomAscii) {
        const QString addr =
            m_space.address < 0 ? QStringLiteral("0") : codec::EncodeAsciiAddress(m_space.address & 31).commandChar;
        return codec::CustomAsciiFrame(queries::RevisionTypeCommand(addr), m_space.meterRevision.toLongLong());
    }
    return ModbusRequest(c.protocol, queries::kTypeAndRevision.Hex(unit()), table);
}

qint64 PortSearch::ProbeCostMs(const Combination& c, int pass) const
{
    // Request out, then the most the reply wait allows; Custom ASCII adds its
    // wake-up line and pause.
    const qint64 window = replyWindowMs(c, pass);
    const QByteArray request = typeRequest(c, codec::CrcTable::Standard);
    qint64 cost = wireMs(c, request.size()) + window;
    // When the two CRC tables give the type read different CRCs, the
    // variant request may follow.
    if (FramingForProtocol(c.protocol).Kind() == codec::Framing::ModbusRtu &&
        request != typeRequest(c, codec::CrcTable::OlderFirmware))
        cost *= 2;
    if (FramingForProtocol(c.protocol).Kind() == codec::Framing::CustomAscii) {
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
    int expected = FramingForProtocol(c.protocol).ReplyLength(typeRequest(c, codec::CrcTable::Standard));
    if (expected < 0) expected = 5;  // Custom ASCII: "RRTT" CR
    return m_timing.turnaroundAllowanceMs + wireMs(c, m_timing.shortWaitChars + expected);
}

bool PortSearch::open(const Combination& c)
{
    if (m_line.Open(m_port, FormatOf(c, m_space))) return true;
    m_failure = m_serial.Failure().reason;
    m_line.Note(TrafficEntry::Event::OpenFailed, m_failure, int(m_serial.Failure().kind));
    return false;
}

void PortSearch::beginTraffic(const Combination& c, int pass)
{
    if (!m_recorder) return;
    // One probe at a time: the recorder never holds more than this probe.
    m_recorder->Clear();
    m_recorder->SetFraming(FramingForProtocol(c.protocol).Kind(), codec::CrcTable::Standard, c.baud);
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
        case ProbeEnd::Unconfirmed:
            what = QStringLiteral("a reply came, but the meter did not answer the reads that follow at this format");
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

void PortSearch::note(TrafficEntry::Event event, const QString& detail, int code) { m_line.Note(event, detail, code); }

WaitPolicy PortSearch::policy(const Combination& c, int pass) const
{
    const qint64 window = replyWindowMs(c, pass);
    WaitPolicy p;
    p.firstByteMs = window;
    p.fromWireEnd = true;
    p.silenceMs = pass == 1 ? window : m_timing.fullSilenceBaseMs + 10 * charMs(c);
    p.endWhenWhole = true;
    // Bounded: a line that streams or sends noise ends the exchange.
    p.limitMs = wireMs(c, kMaxReplyBytes) + window;
    p.limitBytes = kMaxReplyBytes;
    p.recogniseEcho = true;
    p.waitText = pass == 1 ? QStringLiteral("reply, up to %1 ms after the request").arg(window)
                           : QStringLiteral("first character, up to %1 ms").arg(window);
    return p;
}

PortSearch::ProbeEnd PortSearch::exchange(const Combination& c, int pass, const QByteArray& frame,
                                          codec::CrcTable table, LineReply* reply, qint64 settleMs)
{
    *reply = m_line.Transact(frame, FramingForProtocol(c.protocol), table, policy(c, pass), settleMs);
    // What waited before the request is no reply to it; an earlier request's
    // late answer says a meter lives at that request's format.
    if (!reply->late.isEmpty())
        m_evidence << reply->late;
    else if (!reply->drained.isEmpty())
        m_noiseSeen = true;
    m_wire += wireMs(c, frame.size());
    m_waitMs += std::max<qint64>(0, m_clock.NowMs() - reply->wireEndMs);
    ProbeEnd end = ProbeEnd::Nothing;
    QString why;
    switch (reply->end) {
        case LineReply::End::Whole:
            end = ProbeEnd::Reply;
            why = QStringLiteral("whole reply");
            break;
        case LineReply::End::Quiet:
            end = ProbeEnd::Reply;  // judged by the caller: an incomplete frame does not pass
            why = QStringLiteral("quiet line");
            break;
        case LineReply::End::NeverQuiet:
            m_noiseSeen = true;
            end = ProbeEnd::Noise;
            why = QStringLiteral("limit reached");
            break;
        case LineReply::End::EchoOnly:
            m_echoSeen = true;
            end = ProbeEnd::Echo;
            why = QStringLiteral("timeout, only the echo came back");
            break;
        case LineReply::End::PortError:
            m_failure = m_serial.Failure().reason;
            note(TrafficEntry::Event::PortError, m_failure, int(m_serial.Failure().kind));
            end = ProbeEnd::PortFault;
            why = QStringLiteral("port error");
            break;
        case LineReply::End::Cancelled:
            end = ProbeEnd::Cancelled;
            why = QStringLiteral("cancelled");
            break;
        case LineReply::End::Nothing:
            why = QStringLiteral("timeout");
            break;
    }
    if (reply->echo) m_echoSeen = true;
    note(TrafficEntry::Event::WaitEnded, why);
    return end;
}

CheckedReply PortSearch::judge(const Combination& c, const QByteArray& frame, const QByteArray& bytes,
                               codec::CrcTable* table) const
{
    const LineFraming& framing = FramingForProtocol(c.protocol);
    CheckedReply r = framing.Check(*table, frame, bytes);
    if (framing.Kind() == codec::Framing::ModbusRtu && r.result == comm_result::CrcMismatch &&
        *table == codec::CrcTable::Standard) {
        // Older firmware answers with the variant CRC.
        const CheckedReply variant = framing.Check(codec::CrcTable::OlderFirmware, frame, bytes);
        if (variant.result != comm_result::CrcMismatch) {
            *table = codec::CrcTable::OlderFirmware;
            return variant;
        }
    }
    return r;
}

// Whether a checked Modbus reply answers: good, or an exception.
static bool answered(const CheckedReply& r) { return r.Good() || r.exception != 0; }

std::optional<CheckedReply> PortSearch::confirmingRead(const Combination& c, const QByteArray& frame,
                                                       codec::CrcTable table)
{
    // At the full wait. A reply that does not answer the read means the line
    // is out of step (an earlier request's answer came instead): the line
    // is left to go quiet, its late answers drained, and the read asked once
    // more.
    const qint64 settle = m_timing.fullSilenceBaseMs + 10 * charMs(c);
    for (int ask = 0; ask < 2; ++ask) {
        LineReply reply;
        if (exchange(c, 2, frame, table, &reply, ask == 0 ? 0 : settle) != ProbeEnd::Reply) return std::nullopt;
        codec::CrcTable t = table;
        const CheckedReply r = judge(c, frame, reply.bytes, &t);
        if (answered(r)) return r;
    }
    return std::nullopt;
}

PortSearch::ProbeEnd PortSearch::probe(const Combination& c, int pass, FoundMeter* found, bool retry)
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
    const LineFraming& framing = FramingForProtocol(c.protocol);
    LineReply reply;
    // The reads after a reply wait as long as an establish attempt does:
    // they confirm the meter at this format, so a late answer to an earlier
    // try's request is never taken for one.
    const int full = 2;

    if (framing.Kind() == codec::Framing::CustomAscii) {
        const qint64 revision = m_space.meterRevision.toLongLong();
        // The wake-up line(s) and the pause; a meter that has just answered
        // (a retry after its late answer) is awake.
        QList<QByteArray> wakeUps;
        if (!retry) {
            wakeUps << QByteArray(queries::kWakeUp);
            if (m_space.link == Link::Rs485Half) wakeUps << QByteArray(queries::kWakeUpHalfDuplex);
        }
        for (const QByteArray& w : wakeUps) {
            const QByteArray frame = codec::CustomAsciiFrame(w, revision);
            const MeterLine::PauseEnd paused = m_line.SendAndPause(
                frame, m_timing.wakeUpPauseMs,
                QStringLiteral("the pause after the wake-up line, %1 ms").arg(m_timing.wakeUpPauseMs));
            if (!m_line.LateBytes().isEmpty()) m_evidence << m_line.LateBytes();
            if (paused == MeterLine::PauseEnd::WriteFailed) {
                m_failure = m_serial.Failure().reason;
                note(TrafficEntry::Event::PortError, m_failure, int(m_serial.Failure().kind));
                return ProbeEnd::PortFault;
            }
            m_wire += wireMs(c, frame.size());
            if (paused == MeterLine::PauseEnd::Cancelled) return ProbeEnd::Cancelled;
            if (paused == MeterLine::PauseEnd::PortFault) {
                m_failure = m_serial.Failure().reason;
                return ProbeEnd::PortFault;
            }
            m_waitMs += m_timing.wakeUpPauseMs;
        }
        codec::CrcTable table = codec::CrcTable::Standard;
        const QByteArray frame = typeRequest(c, table);
        const ProbeEnd end = exchange(c, pass, frame, table, &reply);
        if (end != ProbeEnd::Reply) return end;
        const CheckedReply checked = judge(c, frame, reply.bytes, &table);
        const std::optional<queries::TypeRevision> tr =
            checked.Good() ? queries::RevisionTypeOf(checked.payload) : std::nullopt;
        if (!tr) {
            m_noiseSeen = true;
            m_evidence << reply.bytes;
            return ProbeEnd::Noise;
        }
        found->revision = tr->revision;
        found->type = tr->type;
        found->address = -1;
        found->addressText = m_space.address < 0 ? QStringLiteral("unknown") : QString::number(m_space.address & 31);
        // The meter's own address, read from its address word (read only).
        const QString addr =
            m_space.address < 0 ? QStringLiteral("0") : codec::EncodeAsciiAddress(m_space.address & 31).commandChar;
        const QByteArray addressRead = codec::CustomAsciiFrame(queries::AddressWordCommand(addr), revision);
        LineReply word;
        if (exchange(c, full, addressRead, table, &word) != ProbeEnd::Reply) {
            if (m_line.Cancelled()) return ProbeEnd::Cancelled;
            m_evidence << reply.bytes;
            return ProbeEnd::Unconfirmed;
        }
        const CheckedReply w = judge(c, addressRead, word.bytes, &table);
        if (const std::optional<int> a = w.Good() ? queries::AddressWordOf(w.payload) : std::nullopt)
            found->addressText = codec::EncodeAsciiAddress(*a).display;
    } else {
        // RTU: a request whose CRC is the same with both tables reaches old
        // and new firmware at once; otherwise the variant follows when the
        // standard gets no answer.
        QList<codec::CrcTable> tables{codec::CrcTable::Standard};
        if (framing.Kind() == codec::Framing::ModbusRtu &&
            typeRequest(c, codec::CrcTable::OlderFirmware) != typeRequest(c, codec::CrcTable::Standard))
            tables << codec::CrcTable::OlderFirmware;
        ProbeEnd end = ProbeEnd::Nothing;
        QByteArray sentFrame;
        codec::CrcTable table = codec::CrcTable::Standard;
        for (codec::CrcTable t : tables) {
            if (!sentFrame.isEmpty() && m_recorder) {
                note(TrafficEntry::Event::CrcTableSwitched, QStringLiteral("to the older firmware's table"));
                m_recorder->SetFraming(codec::Framing::ModbusRtu, codec::CrcTable::OlderFirmware, c.baud);
            }
            table = t;
            sentFrame = typeRequest(c, t);
            end = exchange(c, pass, sentFrame, t, &reply);
            if (end != ProbeEnd::Nothing && end != ProbeEnd::Echo) break;
        }
        if (end != ProbeEnd::Reply) return end;
        const CheckedReply checked = judge(c, sentFrame, reply.bytes, &table);
        const std::optional<queries::TypeRevision> tr =
            checked.Good() ? queries::TypeRevisionOf(checked.payload) : std::nullopt;
        if (!tr && checked.exception == 0) {
            m_noiseSeen = true;
            m_evidence << reply.bytes;
            // Bytes that begin as the reply to the read every meter answers
            // (its address and function) and are not one reply: several
            // meters answered at once.
            const qsizetype head = framing.Kind() == codec::Framing::ModbusRtu ? 2 : 5;
            if (m_space.address < 0 && !m_collision && reply.bytes.size() > head &&
                reply.bytes.startsWith(sentFrame.left(head))) {
                m_collision = c;
                note(TrafficEntry::Event::Note, QStringLiteral("several meters answered at once"));
            }
            return ProbeEnd::Noise;
        }
        found->variantCrc = table == codec::CrcTable::OlderFirmware;
        found->exception = checked.exception;
        if (tr) {
            found->type = tr->type;
            found->revision = tr->revision;
        }
        // The address asked is the address that answered; with 255 (one
        // meter on the line) the meter's own address is read below, and
        // stays unknown when it cannot be.
        found->address = m_space.address < 0 ? -1 : checked.address;
        found->addressText = m_space.address < 0 ? QStringLiteral("unknown") : QString::number(checked.address);
        if (found->exception == 0) {
            // The meter's own line settings (register 76), at the full wait:
            // the reply confirms the meter at this format. A Modbus ASCII
            // character can pass a receiver of another parity, so there the
            // settings must agree; where the line cannot tell parities
            // apart, the parity the meter reports is the one it runs at.
            const QByteArray frame = ModbusRequest(c.protocol, queries::kLineSettings.Hex(unit()), table);
            bool confirmed = false;
            if (const std::optional<CheckedReply> r = confirmingRead(c, frame, table)) {
                confirmed = true;
                if (const std::optional<queries::LineSettingsWord> w =
                        r->Good() ? queries::LineSettingsOf(r->payload) : std::nullopt) {
                    if (framing.Kind() == codec::Framing::ModbusAscii &&
                        (w->parity != c.parity || w->protocol != c.protocol)) {
                        note(TrafficEntry::Event::Note,
                             QStringLiteral("the meter's settings register names another parity or protocol"));
                        return ProbeEnd::Nothing;
                    }
                    if (w->protocol == c.protocol && w->parity != c.parity && w->parity >= 0 && w->parity <= 2) {
                        note(TrafficEntry::Event::Note,
                             QStringLiteral("the meter's settings register says parity %1: the line did not tell")
                                 .arg(ParityWord(w->parity)));
                        found->line.parity = w->parity;
                    }
                }
            }
            if (m_line.Cancelled()) return ProbeEnd::Cancelled;
            if (m_space.address < 0) {
                // The meter's own address (register 95), read only.
                const QByteArray own = ModbusRequest(c.protocol, queries::kOwnAddress.Hex(unit()), table);
                if (const std::optional<CheckedReply> r = confirmingRead(c, own, table)) {
                    confirmed = true;
                    if (const std::optional<int> a = r->Good() ? queries::OwnAddressOf(r->payload) : std::nullopt) {
                        found->address = *a;
                        found->addressText = QString::number(*a);
                    }
                }
            }
            if (!confirmed) {
                if (m_line.Cancelled()) return ProbeEnd::Cancelled;
                m_evidence << reply.bytes;
                return ProbeEnd::Unconfirmed;
            }
        }
    }
    if (const MeterModel* model = FindMeterModel(found->type)) found->meterName = QString::fromLatin1(model->family);
    return ProbeEnd::Reply;
}

std::optional<Combination> PortSearch::lateAnswerOwner(const Combination& current)
{
    // Bytes that came when no request of this try asked for them: the one
    // earlier request they answer is where a meter lives.
    const QList<QByteArray> evidence = std::exchange(m_evidence, {});
    for (const QByteArray& bytes : evidence) {
        for (const Unanswered& u : m_unanswered) {
            if (u.line == current || m_retried.contains(u.line)) continue;
            codec::CrcTable table = codec::CrcTable::Standard;
            const CheckedReply r = judge(u.line, u.request, bytes, &table);
            if (answered(r) || (r.Good() && !r.payload.isEmpty())) return u.line;
        }
    }
    return std::nullopt;
}

PortOutcome PortSearch::Run(const std::atomic<bool>* cancel)
{
    m_cancel = cancel;
    m_line.SetCancel(cancel);
    PortOutcome out;
    out.port = m_port;
    const qint64 started = m_clock.NowMs();
    int total = int(m_plan.size()) * 2;
    qint64 left = 0;
    for (int pass = 1; pass <= 2; ++pass)
        for (const Combination& c : m_plan) left += ProbeCostMs(c, pass);

    auto finish = [&](PortOutcome o) {
        m_line.Close();
        m_serial.ClearFailure();
        QStringList reasons;
        if (!o.found && !o.portFault && !o.cancelled && m_collision) {
            o.bus = m_collision;
            reasons << BusAdvice(*m_collision);
        } else if (!o.found && !o.portFault && !o.cancelled) {
            reasons << QStringLiteral("no meter answered at any of %1 combinations").arg(m_plan.size());
        }
        if (m_echoSeen && m_space.link != Link::Rs485Half) reasons << QString::fromLatin1(kEchoAdvice);
        if (m_noiseSeen && !o.found && !o.portFault && !o.bus)
            reasons << QStringLiteral("the line sends data that is no reply (a meter in continuous output, or noise)");
        if (!reasons.isEmpty()) o.reason = o.reason.isEmpty() ? reasons.join(u"; ") : o.reason;
        o.echo = m_echoSeen;
        return o;
    };

    // One try; true when the search ends with it.
    auto attempt = [&](const Combination& c, int pass, bool retry) -> bool {
        if (cancelled()) {
            out.cancelled = true;
            out.reason = QStringLiteral("cancelled");
            return true;
        }
        if (m_progress) m_progress({m_port, c, pass, out.tried, total, m_clock.NowMs() - started, left});
        const qint64 t0 = m_clock.NowMs();
        beginTraffic(c, pass);
        FoundMeter meter;
        const ProbeEnd end = probe(c, pass, &meter, retry);
        if (!retry) left -= ProbeCostMs(c, pass);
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
                return true;
            case ProbeEnd::PortFault:
                out.portFault = true;
                out.reason = m_failure.isEmpty() ? QStringLiteral("the port failed") : m_failure;
                return true;
            case ProbeEnd::Cancelled:
                out.cancelled = true;
                out.reason = QStringLiteral("cancelled");
                return true;
            case ProbeEnd::Nothing:
            case ProbeEnd::Echo:
                // Its answer may still come: kept to recognise it.
                m_unanswered.prepend({c, m_line.LastRequest()});
                if (m_unanswered.size() > kUnansweredKept) m_unanswered.removeLast();
                break;
            default:
                break;
        }
        return false;
    };

    for (int pass = 1; pass <= 2; ++pass) {
        for (const Combination& c : m_plan) {
            if (attempt(c, pass, false)) return finish(out);
            // A late answer says where a meter lives: that format again at
            // once, with the full wait of an establish attempt.
            if (const std::optional<Combination> owner = lateAnswerOwner(c)) {
                m_retried << *owner;
                ++total;
                note(TrafficEntry::Event::Note, QStringLiteral("a late answer came from %1 %2 %3")
                                                    .arg(owner->baud)
                                                    .arg(ProtocolWord(owner->protocol), ParityWord(owner->parity)));
                if (attempt(*owner, 2, true)) return finish(out);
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

int PortsAtOnce(quint64 limit, int inUse)
{
    if (limit == 0) return kMaxPortsAtOnce;
    const qint64 room = qint64(std::min<quint64>(limit, 1u << 30)) - inUse - kFilesKept;
    return int(std::clamp<qint64>(room / kFilesPerPort, 1, kMaxPortsAtOnce));
}

namespace {
// The open-file limit (0: none) and the files open now.
quint64 openFileLimit()
{
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return quint64(rl.rlim_cur);
}

int filesOpen()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    return fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) : 16;
}
}  // namespace

int FindMeterSearch::Waiting() const
{
    QMutexLocker lock(&m_queueMutex);
    return int(m_queue.size());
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
    m_limitNote.clear();
    // One device under several names is searched once: two workers talking
    // on one line at once would each read the other's answers.
    QList<qint16> searched;
    QList<PortOutcome> same;
    {
        // The lowest number is the one searched, whatever order was asked.
        QList<qint16> ordered = space.ports;
        std::stable_sort(ordered.begin(), ordered.end());
        QList<QPair<DeviceIdentity, qint16>> seen;
        for (qint16 port : std::as_const(ordered)) {
            const DeviceIdentity id = m_identity ? m_identity(port) : DeviceIdentity{};
            const auto it = std::find_if(seen.cbegin(), seen.cend(), [&](const auto& s) {
                return id.known && s.first.dev == id.dev && s.first.ino == id.ino;
            });
            if (it == seen.cend()) {
                if (id.known) seen.append({id, port});
                searched << port;
                continue;
            }
            PortOutcome o;
            o.port = port;
            o.sameAs = it->second;
            o.reason =
                QStringLiteral("the same device as COM%1 (%2 is %3)").arg(it->second).arg(id.device, it->first.device);
            same << o;
        }
    }
    m_busy = searched;
    m_running = int(space.ports.size());
    if (m_running == 0) {
        QMetaObject::invokeMethod(this, &FindMeterSearch::finished, Qt::QueuedConnection);
        return;
    }
    for (const PortOutcome& o : std::as_const(same))
        QMetaObject::invokeMethod(
            this, [this, o] { workerDone(o); }, Qt::QueuedConnection);
    // A bounded pool: at most m_maxAtOnce ports at once, fewer when the
    // open-file limit would not hold them; the others wait in the queue.
    const int allowed = PortsAtOnce(openFileLimit(), filesOpen());
    m_atOnce = std::min(m_maxAtOnce, allowed);
    if (allowed < m_maxAtOnce && allowed < searched.size())
        m_limitNote = QStringLiteral("the open-file limit (%1) allows %2 ports at once; the others wait")
                          .arg(openFileLimit())
                          .arg(allowed);
    {
        QMutexLocker lock(&m_queueMutex);
        m_queue = searched;
    }
    const int workers = std::min(m_atOnce, int(searched.size()));
    for (int w = 0; w < workers; ++w) {
        // Each worker takes the next waiting port until none is left.
        QThread* t = QThread::create([this, space] {
            for (;;) {
                qint16 port = 0;
                {
                    QMutexLocker lock(&m_queueMutex);
                    if (m_queue.isEmpty()) return;
                    port = m_queue.takeFirst();
                }
                runPort(port, space);
            }
        });
        m_threads.push_back(t);
        t->start();
    }
}

void FindMeterSearch::runPort(qint16 port, const SearchSpace& space)
{
    // The worker makes its port and its search in its own thread and shares
    // nothing mutable with the others; it reports by queued calls.
    PortOutcome outcome;
    outcome.port = port;
    if (m_cancel.load()) {
        outcome.cancelled = true;
        outcome.reason = QStringLiteral("cancelled before its turn");
        QMetaObject::invokeMethod(
            this, [this, outcome] { workerDone(outcome); }, Qt::QueuedConnection);
        return;
    }
    {
        PortResources res = m_factory(port);
        if (!res.serial || !res.clock) {
            outcome.portFault = true;
            outcome.reason = QStringLiteral("COM%1 cannot be searched").arg(port);
        } else {
            PortSearch search(port, space, *res.serial, *res.clock, m_timing);
            search.OnProgress([this](const Progress& p) {
                QMetaObject::invokeMethod(
                    this, [this, p] { emit progress(p); }, Qt::QueuedConnection);
            });
            // The worker's own recorder, never seen by another thread: each
            // probe's entries leave it as a copy, once a slot is free (a slow
            // reader of the traffic slows the search; a cancel drops it).
            TrafficRecorder recorder(kProbeTrafficCapacity, kProbeTrafficBytes);
            search.RecordTraffic(&recorder, [this](const ProbeTraffic& t) {
                while (!m_trafficSlots.tryAcquire(1, 100))
                    if (m_cancel.load()) return;
                QMetaObject::invokeMethod(
                    this,
                    [this, t] {
                        m_trafficSlots.release();
                        emit probeTraffic(t);
                    },
                    Qt::QueuedConnection);
            });
            outcome = search.Run(&m_cancel);
            if (outcome.found) {
                const FoundMeter m = outcome.meter;
                QMetaObject::invokeMethod(
                    this, [this, m] { emit found(m); }, Qt::QueuedConnection);
            }
        }
        // The port closes (and its lock goes) before the worker says it ended.
        res.serial.reset();
        if (res.cleanup) res.cleanup();
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { workerDone(outcome); }, Qt::QueuedConnection);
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

PortIdentity SystemPortIdentity(const QString& folder)
{
    const PortMap map = PortMap::Load(folder);
    return [map](qint16 port) {
        DeviceIdentity id;
        id.device = map.DeviceFor(port);
        struct stat st {};
        // Through any link: the device's own file.
        if (!id.device.isEmpty() && ::stat(QFile::encodeName(id.device).constData(), &st) == 0) {
            id.known = true;
            id.dev = quint64(st.st_dev);
            id.ino = quint64(st.st_ino);
        }
        return id;
    };
}

}  // namespace gs::findmeter
