/*
 * Finds every meter on one serial bus in two stages. First, for each line format of the ordered
 * plan, one request to the address every meter answers shows whether meters run there: a clean
 * reply and a garble of several replies (a collision) both mark the format, and a second pass at
 * the full wait runs only when the first marked none. Then each marked format is swept address by
 * address at a short wait. Late or mixed answers are asked again at the full wait, and identify
 * confirms each meter before it is credited. Progress, per-step traffic and found meters leave
 * through callbacks; BusSearch runs the inventory on a worker thread and posts those callbacks
 * back to its own thread as signals.
 */
#include "bus_inventory.h"

#include "app/meter_models.h"
#include "codec/frames.h"
#include "codec/result_codes.h"
#include "meter_queries.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <optional>

namespace gs::findmeter {
namespace {

// Cap on the bytes collected for one reply. It also bounds the total wait, as this many bytes'
// wire time added to the first-byte wait.
constexpr int kMaxReplyBytes = 64;
// The Custom ASCII type reply: "RRTT" CR (a fifth digit may follow).
constexpr int kAsciiTypeReply = 5;

bool isCustomAscii(const Combination& c)
{
    return FramingForProtocol(c.protocol).Kind() == codec::Framing::CustomAscii;
}

QString formatText(const Combination& c)
{
    return QStringLiteral("%1 %2 %3").arg(c.baud).arg(ProtocolWord(c.protocol), ParityWord(c.parity));
}

// A Modbus reply that answers: good, or an exception.
bool answered(const CheckedReply& r) { return r.Good() || r.exception != 0; }

}  // namespace

// A negative bound means unset and gives 1; a set bound below 1 is raised to 1. For example low -1
// → 1, low 0 → 1, low 5 → 5.
int BusLow(const BusSpace& bus, qint16 protocol)
{
    // Address 0 is every meter (Custom ASCII) or a broadcast (Modbus):
    // never swept.
    return bus.low < 0 ? 1 : std::max(1, bus.low);
}

int BusHigh(const BusSpace& bus, qint16 protocol)
{
    // The highest address the framing reaches is 31 for Custom ASCII and 247 for Modbus. An unset
    // (negative) high takes it and a set one is clipped to it, e.g. high 40 under Custom ASCII
    // gives 31.
    const int high = FramingForProtocol(protocol).Kind() == codec::Framing::CustomAscii ? 31 : 247;
    return bus.high < 0 ? high : std::min(high, bus.high);
}

QJsonArray BusFormatsJson(const QList<BusFormat>& formats)
{
    QJsonArray out;
    // One object per format in list order; collision is true where the format was marked by a
    // garbled common answer.
    for (const BusFormat& f : formats)
        out.append(QJsonObject{{"baud", f.line.baud},
                               {"protocol", ProtocolWord(f.line.protocol)},
                               {"parity", ParityWord(f.line.parity)},
                               {"collision", f.collision}});
    return out;
}

QStringList BusOutcome::Summary() const
{
    // By the line each meter runs at (its settings register may name another
    // parity than the format it was swept at), in the order found.
    QList<Combination> lines;
    // Distinct lines first, in first-seen order, so each line gets one summary text.
    for (const BusMeter& m : meters)
        if (!lines.contains(m.meter.line)) lines << m.meter.line;
    QStringList out;
    for (const Combination& line : lines) {
        QStringList addresses;
        for (const BusMeter& m : meters)
            if (m.meter.line == line) addresses << m.meter.addressText;
        // For example, two meters at addresses 3 and 7 on one line give "2 meters at <format>;
        // addresses 3, 7".
        out << QStringLiteral("%1 %2 at %3; %4 %5")
                   .arg(addresses.size())
                   .arg(addresses.size() == 1 ? QStringLiteral("meter") : QStringLiteral("meters"))
                   .arg(formatText(line))
                   .arg(addresses.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"))
                   .arg(addresses.join(QStringLiteral(", ")));
    }
    return out;
}

BusInventory::BusInventory(const BusSpace& bus, SerialControl& serial, Clock& clock, BusTiming timing)
    : m_bus(bus), m_serial(serial), m_clock(clock), m_line(serial, clock), m_timing(timing)
{
    // The request every meter answers goes to the address every meter
    // answers.
    m_bus.space.address = -1;
}

qint64 BusInventory::charMs(const Combination& c) const
{
    const LineFormat f = FormatOf(c, m_bus.space);
    // One character's time in ms, rounded and never below 1: 10 bits at 9600 baud is 1.04 ms → 1;
    // 11 bits at 300 baud is 36.7 ms → 37.
    return std::max<qint64>(1, std::lround(f.BitsPerChar() * 1000.0 / c.baud));
}

QByteArray BusInventory::typeRead(const Combination& c, int address) const
{
    if (isCustomAscii(c)) {
        // Address -1 sends the common address character "0"; any other address is masked to 5 bits
        // before encoding, so 33 is encoded as 1.
        const QString ch = address < 0 ? QStringLiteral("0") : codec::EncodeAsciiAddress(address & 31).commandChar;
        return codec::CustomAsciiFrame(queries::RevisionTypeCommand(ch), m_bus.space.meterRevision.toLongLong());
    }
    // In Modbus a negative address becomes 255, the common address of the common request.
    return ModbusRequest(c.protocol, queries::kTypeAndRevision.Hex(address < 0 ? 255 : address),
                         codec::CrcTable::Standard);
}

qint64 BusInventory::DeadAddressFloorMs(const Combination& c) const
{
    const LineFormat f = FormatOf(c, m_bus.space);
    const QByteArray request = typeRead(c, 1);
    int expected = FramingForProtocol(c.protocol).ReplyLength(request);
    if (expected < 0) expected = kAsciiTypeReply;
    // The least time one silent address costs: the request on the wire, the allowance, and the
    // expected reply's wire time (5 characters when the framing cannot give the length).
    return f.WireMs(request.size()) + m_timing.allowanceMs + f.WireMs(expected);
}

qint64 BusInventory::sweepCostMs(const Combination& c) const
{
    // Every address at the floor, and the wake-up of Custom ASCII.
    const int n = std::max(0, BusHigh(m_bus, c.protocol) - BusLow(m_bus, c.protocol) + 1);
    qint64 cost = n * DeadAddressFloorMs(c);
    if (isCustomAscii(c)) cost += m_timing.search.wakeUpPauseMs * (m_bus.space.link == Link::Rs485Half ? 2 : 1);
    return cost;
}

WaitPolicy BusInventory::sweepPolicy(const Combination& c, const QByteArray& request, bool full) const
{
    const LineFormat f = FormatOf(c, m_bus.space);
    int expected = FramingForProtocol(c.protocol).ReplyLength(request);
    if (expected < 0) expected = kAsciiTypeReply;
    WaitPolicy p;
    p.fromWireEnd = true;
    p.endWhenWhole = true;
    p.recogniseEcho = true;
    p.limitBytes = kMaxReplyBytes;
    // full is the wait for an address asked again: the long first-byte wait and a silence of the
    // base plus ten characters.
    if (full) {
        p.firstByteMs = m_timing.fullFirstCharMs;
        p.silenceMs = m_timing.fullSilenceBaseMs + 10 * charMs(c);
        p.waitText = QStringLiteral("first character, up to %1 ms").arg(p.firstByteMs);
    } else {
        // The reply's own wire time and the allowance; a reply that started
        // ends when whole, or after a short silence.
        p.firstByteMs = m_timing.allowanceMs + f.WireMs(expected);
        // The silence is the allowance or three characters, whichever is longer; an allowance of
        // 20 ms with 37 ms characters gives 111 ms.
        p.silenceMs = std::max<qint64>(m_timing.allowanceMs, 3 * charMs(c));
        p.waitText = QStringLiteral("reply, up to %1 ms after the request").arg(p.firstByteMs);
    }
    // Overall cap: the first-byte wait plus the wire time of 64 bytes.
    p.limitMs = f.WireMs(kMaxReplyBytes) + p.firstByteMs;
    return p;
}

bool BusInventory::open(const Combination& c)
{
    // Opens the space's first port at this combination's format; ports.value(0) gives 0 on an
    // empty list.
    if (m_line.Open(m_bus.space.ports.value(0), FormatOf(c, m_bus.space))) return true;
    m_failure = m_serial.Failure().reason;
    // The failure reason is kept for the outcome and noted in the traffic, with the failure kind
    // as its code.
    m_line.Note(TrafficEntry::Event::OpenFailed, m_failure, int(m_serial.Failure().kind));
    return false;
}

bool BusInventory::wakeUp(const Combination&)
{
    QList<QByteArray> lines{QByteArray(queries::kWakeUp)};
    // Half-duplex RS-485 also gets the second wake-up line, and each line is followed by its own
    // pause.
    if (m_bus.space.link == Link::Rs485Half) lines << QByteArray(queries::kWakeUpHalfDuplex);
    const qint64 revision = m_bus.space.meterRevision.toLongLong();
    for (const QByteArray& w : lines) {
        const QByteArray frame = codec::CustomAsciiFrame(w, revision);
        const MeterLine::PauseEnd paused = m_line.SendAndPause(
            frame, m_timing.search.wakeUpPauseMs,
            QStringLiteral("the pause after the wake-up line, %1 ms").arg(m_timing.search.wakeUpPauseMs));
        // A pause that does not end normally stops the wake-up; callers use cancelled() to tell a
        // cancel from port trouble.
        if (paused != MeterLine::PauseEnd::Done) return false;
    }
    return true;
}

BusInventory::Heard BusInventory::common(const Combination& c, int pass)
{
    // A format the port refuses (BadSettings) counts as silence so the plan moves on; any other
    // open failure ends the search as a port fault.
    if (!open(c)) return m_serial.Failure().kind == PortFailure::Kind::BadSettings ? Heard::Nothing : Heard::PortFault;
    if (isCustomAscii(c) && !wakeUp(c)) return cancelled() ? Heard::Cancelled : Heard::PortFault;
    const QByteArray request = typeRead(c, -1);
    const LineFormat f = FormatOf(c, m_bus.space);
    WaitPolicy p;
    p.fromWireEnd = true;
    p.endWhenWhole = true;
    p.recogniseEcho = true;
    p.limitBytes = kMaxReplyBytes;
    // Pass 1 waits the turnaround allowance plus the wire time of a few spare characters and the
    // reply, and uses the same figure as its silence. Pass 2 uses the full first-byte wait.
    if (pass == 1) {
        int expected = FramingForProtocol(c.protocol).ReplyLength(request);
        if (expected < 0) expected = kAsciiTypeReply;
        p.firstByteMs = m_timing.search.turnaroundAllowanceMs + f.WireMs(m_timing.search.shortWaitChars + expected);
        p.silenceMs = p.firstByteMs;
    } else {
        p.firstByteMs = m_timing.fullFirstCharMs;
        p.silenceMs = m_timing.fullSilenceBaseMs + 10 * charMs(c);
    }
    p.limitMs = f.WireMs(kMaxReplyBytes) + p.firstByteMs;
    p.waitText = QStringLiteral("the answers of every meter, up to %1 ms").arg(p.firstByteMs);
    const LineReply r = m_line.Transact(request, FramingForProtocol(c.protocol), codec::CrcTable::Standard, p);
    // An echo seen at any format is remembered for the final advice, whatever this format's
    // outcome.
    if (r.echo) m_echo = true;
    switch (r.end) {
        case LineReply::End::Cancelled:
            return Heard::Cancelled;
        case LineReply::End::PortError:
            m_failure = m_serial.Failure().reason;
            return Heard::PortFault;
        case LineReply::End::EchoOnly:
            return Heard::Echo;
        case LineReply::End::Nothing:
        case LineReply::End::NeverQuiet:  // a line that streams is no bus of polled meters
            return Heard::Nothing;
        default:
            break;
    }
    CheckedReply checked = r.checked;
    // Modbus RTU only: a CRC mismatch is checked again with the older firmware's table before the
    // bytes are called a collision.
    if (!answered(checked) && FramingForProtocol(c.protocol).Kind() == codec::Framing::ModbusRtu &&
        checked.result == comm_result::CrcMismatch)
        checked = FramingForProtocol(c.protocol).Check(codec::CrcTable::OlderFirmware, request, r.bytes);
    // A good reply or a Modbus exception means one meter answered; any other bytes are taken as
    // several replies overlapping.
    if (answered(checked)) {
        m_line.Note(TrafficEntry::Event::Note, QStringLiteral("one meter answered"));
        return Heard::Reply;
    }
    m_line.Note(TrafficEntry::Event::Note,
                QStringLiteral("%1 bytes that are not one reply: several meters answered at once").arg(r.bytes.size()));
    return Heard::Collision;
}

bool BusInventory::identify(const Combination& c, int address, bool settle, BusMeter* found)
{
    const LineFraming& framing = FramingForProtocol(c.protocol);
    // settle waits for the line to go quiet (base silence plus ten characters) before the first
    // read; it is used when an address is asked again after a late or mixed answer.
    const qint64 settleMs = settle ? m_timing.fullSilenceBaseMs + 10 * charMs(c) : 0;
    FoundMeter& m = found->meter;
    m.port = m_bus.space.ports.value(0);
    m.line = c;
    m.address = address;
    m.addressText = QString::number(address);
    // Starts at the standard table; read switches it at most once, and every later read of this
    // meter uses the switched table.
    codec::CrcTable table = codec::CrcTable::Standard;

    // One read at the full wait, judged; the older firmware's CRC is tried
    // on a CRC mismatch (and kept for the reads that follow).
    auto read = [&](const QByteArray& request, qint64 settleFirst) -> std::optional<CheckedReply> {
        const LineReply r = m_line.Transact(request, framing, table, sweepPolicy(c, request, true), settleFirst);
        // No bytes give nullopt; bytes that fail the check still come back, so callers test Good
        // or answered.
        if (!r.HasBytes()) return std::nullopt;
        CheckedReply checked = r.checked;
        if (framing.Kind() == codec::Framing::ModbusRtu && checked.result == comm_result::CrcMismatch &&
            table == codec::CrcTable::Standard) {
            const CheckedReply variant = framing.Check(codec::CrcTable::OlderFirmware, request, r.bytes);
            // The table is only switched when the older table makes the CRC match; otherwise the
            // standard result stands.
            if (variant.result != comm_result::CrcMismatch) {
                table = codec::CrcTable::OlderFirmware;
                checked = variant;
            }
        }
        return checked;
    };

    if (framing.Kind() == codec::Framing::CustomAscii) {
        const QString ch = codec::EncodeAsciiAddress(address & 31).commandChar;
        const qint64 revision = m_bus.space.meterRevision.toLongLong();
        const std::optional<CheckedReply> type =
            read(codec::CustomAsciiFrame(queries::RevisionTypeCommand(ch), revision), settleMs);
        const std::optional<queries::TypeRevision> tr =
            type && type->Good() ? queries::RevisionTypeOf(type->payload) : std::nullopt;
        // A reply that does not decode to a type and revision is not credited.
        if (!tr) return false;
        // The reply carries no address: the meter's address word must name
        // the address asked, or the answer was another meter's.
        const std::optional<CheckedReply> word =
            read(codec::CustomAsciiFrame(queries::AddressWordCommand(ch), revision), 0);
        const std::optional<int> a = word && word->Good() ? queries::AddressWordOf(word->payload) : std::nullopt;
        // The address word is encoded back to a number and compared with the address asked.
        if (!a || codec::EncodeAsciiAddress(*a).number != address) {
            m_line.Note(TrafficEntry::Event::Note,
                        QStringLiteral("the address word does not name address %1: not credited").arg(address));
            return false;
        }
        m.type = tr->type;
        m.revision = tr->revision;
        m.addressText = QString::number(address);
    } else {
        const std::optional<CheckedReply> type = read(typeRead(c, address), settleMs);
        // Modbus replies carry their address, so no answer, or an answer from another address, is
        // not credited.
        if (!type || !answered(*type) || type->address != address) return false;
        m.exception = type->exception;
        m.variantCrc = table == codec::CrcTable::OlderFirmware;
        if (const std::optional<queries::TypeRevision> tr =
                type->Good() ? queries::TypeRevisionOf(type->payload) : std::nullopt) {
            m.type = tr->type;
            m.revision = tr->revision;
        } else if (type->Good()) {
            return false;
        }
        if (m.exception == 0) {
            // Its own address (register 95) and its line settings (register
            // 76): where the line cannot tell parities apart, the parity the
            // meter reports is the one it runs at.
            read(ModbusRequest(c.protocol, queries::kOwnAddress.Hex(address), table), 0);
            const std::optional<CheckedReply> settings =
                read(ModbusRequest(c.protocol, queries::kLineSettings.Hex(address), table), 0);
            if (const std::optional<queries::LineSettingsWord> w =
                    settings && settings->Good() ? queries::LineSettingsOf(settings->payload) : std::nullopt) {
                // Under Modbus ASCII the meter has to report the very parity and protocol swept,
                // otherwise the answer is refused.
                if (framing.Kind() == codec::Framing::ModbusAscii &&
                    (w->parity != c.parity || w->protocol != c.protocol)) {
                    m_line.Note(TrafficEntry::Event::Note,
                                QStringLiteral("the meter's settings register names another parity or protocol"));
                    return false;
                }
                // Otherwise, a meter reporting the same protocol and a parity in 0..2 other than
                // the swept one is listed at its reported parity; Run later drops the resulting
                // duplicate.
                if (w->protocol == c.protocol && w->parity != c.parity && w->parity >= 0 && w->parity <= 2)
                    m.line.parity = w->parity;
            }
        }
    }
    // The family name comes from the model table; for a type with no model, meterName is left as
    // it was.
    if (const MeterModel* model = FindMeterModel(m.type)) m.meterName = QString::fromLatin1(model->family);
    return true;
}

void BusInventory::sweep(const Combination& c, BusOutcome* out, qint64 started)
{
    if (!open(c)) return;
    if (isCustomAscii(c) && !wakeUp(c)) return;
    const int low = BusLow(m_bus, c.protocol);
    const int high = BusHigh(m_bus, c.protocol);
    const LineFraming& framing = FramingForProtocol(c.protocol);
    const QString where = QStringLiteral("COM%1 %2").arg(m_bus.space.ports.value(0)).arg(formatText(c));
    QList<int> foundHere;
    QList<BusMeter> meters;
    QList<int> again;  // addresses to ask once more at the full wait
    // Custom ASCII replies carry no address: a late one may belong to any
    // address that got nothing within the full wait before it. They are asked
    // again, the latest first, until one is confirmed.
    struct Dead {
        int address;
        qint64 atMs;
    };
    QList<Dead> recent;
    // Returns the silent addresses newest first and empties the list, so each is suspected only
    // once.
    auto suspects = [&] {
        QList<int> list;
        for (qsizetype i = recent.size() - 1; i >= 0; --i) list << recent[i].address;
        recent.clear();
        return list;
    };

    auto begin = [&](int address, const QString& why) {
        beginStep(framing, c, QStringLiteral("%1, address %2%3").arg(where).arg(address).arg(why));
    };
    // Credits an address at most once per sweep; a refused identify leaves the address free to be
    // credited later in the sweep.
    auto credit = [&](int address, bool settle) {
        if (foundHere.contains(address)) return true;
        BusMeter meter;
        if (!identify(c, address, settle, &meter)) return false;
        foundHere << address;
        // The meter keeps a copy of the traffic recorded since its step began.
        if (m_recorder) meter.traffic = m_recorder->AttemptEntries();
        meters << meter;
        ++m_metersFound;
        if (m_meterFound) m_meterFound(meter);
        return true;
    };
    // The meters of this format in address order, whatever order they were
    // credited in.
    auto keep = [&] {
        std::sort(meters.begin(), meters.end(),
                  [](const BusMeter& a, const BusMeter& b) { return a.meter.address < b.meter.address; });
        out->meters << meters;
    };
    // Bytes that did not answer the address asked: whose are they?
    auto owner = [&](const QByteArray& request, const QByteArray& bytes) -> int {
        // Custom ASCII bytes name no address, so no owner can be found.
        if (framing.Kind() == codec::Framing::CustomAscii) return -1;
        const CheckedReply r = framing.Check(codec::CrcTable::Standard, request, bytes);
        // Owned only when the checked address lies in the swept range; -1 otherwise.
        return r.address >= low && r.address <= high ? r.address : -1;
    };

    for (int address = low; address <= high; ++address) {
        if (cancelled()) break;
        // Stage-2 progress: the address, steps done out of all steps, meters so far, elapsed time
        // and the estimate of time left.
        progress({m_bus.space.ports.value(0), 2, c, address, m_doneSteps, m_totalSteps, m_metersFound,
                  m_clock.NowMs() - started, m_leftMs});
        begin(address, QString());
        const QByteArray request = typeRead(c, address);
        const LineReply r =
            m_line.Transact(request, framing, codec::CrcTable::Standard, sweepPolicy(c, request, false));
        ++m_doneSteps;
        // Each address takes its floor off the estimate, which never goes below 0.
        m_leftMs = std::max<qint64>(0, m_leftMs - DeadAddressFloorMs(c));
        if (r.end == LineReply::End::PortError) {
            m_failure = m_serial.Failure().reason;
            out->portFault = true;
            break;
        }
        if (r.end == LineReply::End::Cancelled) break;
        if (r.echo) m_echo = true;
        // What the drain caught before the request is the previous address's
        // late answer.
        QList<int> lateGroup;  // Custom ASCII: one of these answered late
        if (!r.late.isEmpty()) {
            if (framing.Kind() == codec::Framing::CustomAscii) {
                // Custom ASCII late bytes belong to one of the recently silent addresses, which
                // are asked again below, newest first.
                lateGroup = suspects();
            } else if (const int late = owner(m_line.LateRequest(), r.late); late >= 0 && !again.contains(late)) {
                again << late;
            }
        }
        if (r.HasBytes()) {
            CheckedReply checked = r.checked;
            if (framing.Kind() == codec::Framing::ModbusRtu && checked.result == comm_result::CrcMismatch)
                checked = framing.Check(codec::CrcTable::OlderFirmware, request, r.bytes);
            // A Custom ASCII answer is taken as this address's until identify says otherwise; a
            // Modbus one has to carry this address.
            if (answered(checked) && (framing.Kind() == codec::Framing::CustomAscii || checked.address == address)) {
                // A Custom ASCII answer that its address word does not
                // confirm may be the previous address's, late.
                if (!credit(address, false) && lateGroup.isEmpty()) lateGroup = suspects();
            } else {
                // Another address's late answer is asked again at the full
                // wait; so is this address, unless the bytes were that
                // answer alone (a reply mixed with it would not be).
                const int late = owner(request, r.bytes);
                if (late >= 0 && late != address && !again.contains(late)) again << late;
                // cleanLate: the bytes on their own form a valid reply to the late owner's
                // request.
                const bool cleanLate = late >= 0 && late != address &&
                                       answered(framing.Check(codec::CrcTable::Standard, typeRead(c, late), r.bytes));
                if (!cleanLate && !again.contains(address)) again << address;
            }
        }
        if (!r.HasBytes()) {
            // A silent address is kept with its wire-end time; entries older than the full
            // first-byte wait are dropped as too old to own a late answer.
            recent << Dead{address, r.wireEndMs};
            const qint64 window = m_timing.fullFirstCharMs;
            recent.removeIf([&](const Dead& d) { return m_clock.NowMs() - d.atMs > window; });
        }
        auto askAgain = [&](int a) {
            begin(a, QStringLiteral(", asked again at the full wait"));
            m_line.Note(TrafficEntry::Event::Note,
                        QStringLiteral("a late or mixed answer: address %1 asked again at the full wait").arg(a));
            return credit(a, true);
        };
        while (!again.isEmpty() && !cancelled()) askAgain(again.takeFirst());
        // Suspects are asked in turn until one is credited; the rest are not asked.
        for (int a : lateGroup)
            if (cancelled() || askAgain(a)) break;
    }
    // Closes the last step's traffic before this format's meters are sorted into the outcome.
    endStep();
    keep();
}

void BusInventory::beginStep(const LineFraming& framing, const Combination& c, const QString& what)
{
    // Without a recorder no step is tracked, so endStep does nothing either.
    if (!m_recorder) return;
    // Closing the previous step first hands its traffic to the step callback before the recorder
    // is cleared.
    endStep();
    m_recorder->Clear();
    m_recorder->SetFraming(framing.Kind(), codec::CrcTable::Standard, c.baud);
    m_recorder->BeginAttempt(m_clock.NowMs(), what);
    m_stepOpen = true;
}

void BusInventory::endStep()
{
    if (!m_stepOpen) return;
    m_stepOpen = false;
    // m_stepOpen is cleared before the callback, so a repeated endStep does not send the same
    // entries again.
    if (m_stepDone) m_stepDone(m_recorder->AttemptEntries());
}

BusOutcome BusInventory::Run(const std::atomic<bool>* cancel)
{
    m_cancel = cancel;
    m_line.SetCancel(cancel);
    BusOutcome out;
    out.port = m_bus.space.ports.value(0);
    const qint64 started = m_clock.NowMs();
    const QList<Combination> plan = OrderedPlan(m_bus.space);
    // The estimate starts as one common request per format plus one sweep of the first format; it
    // is recomputed once the formats are known.
    m_totalSteps = int(plan.size());
    // The known cost of the format stage's first pass, and of one sweep.
    for (const Combination& c : plan) m_leftMs += DeadAddressFloorMs(c) + m_timing.search.turnaroundAllowanceMs;
    if (!plan.isEmpty()) m_leftMs += sweepCostMs(plan.first());

    // Closes the line, clears the port's failure and picks the reason in the order cancelled, port
    // fault, no format, no meter. It adds the echo advice when an echo was heard off half-duplex
    // and no meter was found, and ends with progress at all steps done and 0 ms left.
    auto finish = [&]() {
        endStep();
        m_line.Close();
        m_serial.ClearFailure();
        out.echo = m_echo;
        if (out.cancelled)
            out.reason = QStringLiteral("cancelled");
        else if (out.portFault)
            out.reason = m_failure.isEmpty() ? QStringLiteral("the port failed") : m_failure;
        else if (out.meters.isEmpty() && out.formats.isEmpty())
            out.reason = QStringLiteral("no meter answered at any of %1 formats").arg(out.tried.size());
        else if (out.meters.isEmpty())
            out.reason = QStringLiteral("meters answer at %1, but none answered at its own address")
                             .arg(formatText(out.formats.first().line));
        if (m_echo && m_bus.space.link != Link::Rs485Half && out.meters.isEmpty())
            out.reason += QStringLiteral("; ") + QString::fromLatin1(kEchoAdvice);
        progress({out.port,
                  out.formats.isEmpty() ? 1 : 2,
                  {},
                  -1,
                  m_totalSteps,
                  m_totalSteps,
                  m_metersFound,
                  m_clock.NowMs() - started,
                  0});
        return out;
    };

    // The line's format: a pass at the short wait, then one at the full wait
    // when the first found nothing.
    std::optional<Combination> unanswered;
    // Pass 2 runs only when pass 1 marked no format, and it adds its own steps and time to the
    // estimate.
    for (int pass = 1; pass <= 2 && out.formats.isEmpty(); ++pass) {
        if (pass == 2) {
            m_totalSteps += int(plan.size());
            m_leftMs += plan.size() * m_timing.fullFirstCharMs;
        }
        for (const Combination& c : plan) {
            if (cancelled()) {
                out.cancelled = true;
                return finish();
            }
            progress({out.port, 1, c, -1, m_doneSteps, m_totalSteps, 0, m_clock.NowMs() - started, m_leftMs});
            if (m_recorder) {
                m_recorder->Clear();
                m_recorder->SetFraming(FramingForProtocol(c.protocol).Kind(), codec::CrcTable::Standard, c.baud);
                m_recorder->BeginAttempt(
                    m_clock.NowMs(),
                    QStringLiteral("COM%1 %2, the request every meter answers").arg(out.port).arg(formatText(c)));
            }
            Heard heard = common(c, pass);
            ++m_doneSteps;
            m_leftMs = std::max<qint64>(0, m_leftMs - DeadAddressFloorMs(c) - m_timing.search.turnaroundAllowanceMs);
            if (!out.tried.contains(c)) out.tried << c;
            // The previous format's answer came late: meters live there.
            if (unanswered && !m_line.LateBytes().isEmpty() &&
                m_line.LateFormat() == FormatOf(*unanswered, m_bus.space)) {
                // The bytes drained before this request came at the previous silent format, so
                // that format is asked again at the full wait unless it is already listed.
                const bool listed = std::any_of(out.formats.begin(), out.formats.end(),
                                                [&](const BusFormat& f) { return f.line == *unanswered; });
                if (!listed) {
                    const Heard late = common(*unanswered, 2);
                    if (late == Heard::Reply || late == Heard::Collision)
                        out.formats << BusFormat{*unanswered, late == Heard::Collision};
                }
                // Without allFormats the first marked format ends the stage.
                if (!m_bus.allFormats && !out.formats.isEmpty()) break;
            }
            switch (heard) {
                case Heard::Cancelled:
                    out.cancelled = true;
                    return finish();
                case Heard::PortFault:
                    out.portFault = true;
                    return finish();
                case Heard::Reply:
                case Heard::Collision:
                    if (!std::any_of(out.formats.begin(), out.formats.end(),
                                     [&](const BusFormat& f) { return f.line == c; }))
                        out.formats << BusFormat{c, heard == Heard::Collision};
                    unanswered.reset();
                    break;
                default:
                    // A silent, echo-only or refused format becomes the candidate for a late
                    // answer seen at the next format.
                    unanswered = c;
                    break;
            }
            if (!m_bus.allFormats && !out.formats.isEmpty()) break;
        }
    }

    // The sweep of every format with meters.
    m_leftMs = 0;
    // Steps restart from those done, plus one for each address of each marked format.
    m_totalSteps = m_doneSteps;
    for (const BusFormat& f : out.formats) {
        m_leftMs += sweepCostMs(f.line);
        m_totalSteps += BusHigh(m_bus, f.line.protocol) - BusLow(m_bus, f.line.protocol) + 1;
    }
    // Formats are swept in the order they were marked; a cancel or port fault stops before the
    // next one.
    for (const BusFormat& f : out.formats) {
        sweep(f.line, &out, started);
        if (cancelled()) {
            out.cancelled = true;
            break;
        }
        if (out.portFault) break;
    }
    // Where the line cannot tell parities apart, one meter answers at each;
    // it is listed once, at the parity its settings register names.
    QList<BusMeter> kept;
    // Keeps the first meter for each line and address. Because identify may take the parity from
    // the settings register, a meter that answers at two parities gives two equal entries.
    for (const BusMeter& m : out.meters) {
        const bool twice = std::any_of(kept.begin(), kept.end(), [&](const BusMeter& k) {
            return k.meter.line == m.meter.line && k.meter.address == m.meter.address;
        });
        if (!twice) kept << m;
    }
    out.meters = kept;
    return finish();
}

// ---------------------------------------------------------------- thread

BusSearch::BusSearch(PortFactory factory, BusTiming timing, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)), m_timing(timing)
{
    // Registered so these types can travel in queued signals from the worker thread.
    qRegisterMetaType<gs::findmeter::BusProgress>();
    qRegisterMetaType<gs::findmeter::BusMeter>();
}

BusSearch::~BusSearch()
{
    // Cancels, then blocks until the worker returns before deleting it.
    Cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void BusSearch::Start(const BusSpace& bus)
{
    // A Start while a search runs is ignored; a finished thread is joined and deleted before a new
    // one is made.
    if (m_running) return;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
    m_cancel = false;
    m_running = true;
    m_outcome = {};
    const qint16 port = bus.space.ports.value(0);
    // bus and port are copied into the worker, but this is captured, so the object has to outlive
    // the thread; the destructor waits for it.
    m_thread = QThread::create([this, bus, port] {
        PortResources res = m_factory(port);
        BusOutcome outcome;
        outcome.port = port;
        if (!res.serial || !res.clock) {
            outcome.portFault = true;
            outcome.reason = QStringLiteral("COM%1 cannot be searched").arg(port);
        } else {
            BusInventory inventory(bus, *res.serial, *res.clock, m_timing);
            // The callbacks run on the worker; each is posted to this object's thread as a queued
            // signal carrying a copy of its data.
            inventory.OnProgress([this](const BusProgress& p) {
                QMetaObject::invokeMethod(
                    this, [this, p] { emit progress(p); }, Qt::QueuedConnection);
            });
            inventory.OnMeter([this](const BusMeter& m) {
                QMetaObject::invokeMethod(
                    this, [this, m] { emit meterFound(m); }, Qt::QueuedConnection);
            });
            // The worker's own recorder: each meter's traffic leaves it as a copy.
            TrafficRecorder recorder(kProbeTrafficCapacity);
            inventory.RecordTraffic(&recorder);
            // Per-step traffic is only forwarded when m_steps is set.
            if (m_steps)
                inventory.OnStep([this](const QList<TrafficEntry>& entries) {
                    QMetaObject::invokeMethod(
                        this, [this, entries] { emit traffic(entries); }, Qt::QueuedConnection);
                });
            outcome = inventory.Run(&m_cancel);
        }
        // The serial port is released before the factory's cleanup runs.
        res.serial.reset();
        if (res.cleanup) res.cleanup();
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                // m_outcome and m_running change only on this object's thread, just before
                // finished is emitted.
                m_outcome = outcome;
                m_running = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
}

void BusSearch::WaitFinished()
{
    // Returns at once when idle; otherwise runs a local event loop, which also delivers the queued
    // signals, until finished.
    if (!m_running) return;
    QEventLoop loop;
    connect(this, &BusSearch::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace gs::findmeter
