/*
 * Turns one attempt's traffic log into a single diagnosis case with a sentence for the user.
 * DiagnoseLine tests causes in a fixed order and returns at the first that matches. The order is:
 * port errors from the events, no replies, echo ahead of an answer, an exception, another address,
 * another CRC table, only echo, a line that never went quiet, and no valid frame with rate guesses
 * from FittingRates. When none of these match, the last result code picks the sentence for an
 * answered meter.
 */
#include "line_diagnosis.h"

#include "codec/hex_text.h"
#include "codec/rates.h"
#include "codec/result_codes.h"
#include "framing.h"
#include "serial_control.h"
#include "traffic_decoder.h"

#include <algorithm>
#include <cmath>

namespace gs {
namespace {

using Case = LineDiagnosis::Case;

QString rateList(const QList<qint32>& rates)
{
    QStringList texts;
    for (qint32 r : rates) texts << QString::number(r);
    // For example, {9600, 19200} gives "9600 or 19200", and an empty list gives an empty string.
    return texts.join(QStringLiteral(" or "));
}

QString portSentence(const TrafficEntry& error, bool opened)
{
    const auto kind = PortFailure::Kind(error.Code);
    QString reason = error.Detail;
    // Once the port had opened, an I/O error or not-found means the device disappeared
    // mid-attempt, and the error detail is left out of this sentence.
    if (opened && (kind == PortFailure::Kind::IoError || kind == PortFailure::Kind::NotFound))
        return QStringLiteral(
            "The port went away during the attempt: the adapter was unplugged or reset. "
            "Plug it in again and press Establish.");
    switch (kind) {
        case PortFailure::Kind::PermissionDenied:
            return QStringLiteral("This user may not open the port. ") + reason;
        case PortFailure::Kind::InUse:
            return QStringLiteral(
                       "Another program holds the port: close it (gaugeset ports shows which) "
                       "and press Establish again. ") +
                   reason;
        case PortFailure::Kind::NotMapped:
        case PortFailure::Kind::NotFound:
            return QStringLiteral("The port is not there: choose another Com port, or plug the adapter in. ") + reason;
        case PortFailure::Kind::BadSettings:
            return QStringLiteral("The port refused the line settings: choose another rate or stop bits. ") + reason;
        default:
            return QStringLiteral("The port failed: ") + reason;
    }
}

}  // namespace

QString SaveFailedDiagnosis(const QString& path, const QString& error)
{
    QString why = error;
    // The trailing period is dropped so the error reads cleanly inside the parentheses.
    if (why.endsWith(u'.')) why.chop(1);
    return QStringLiteral(
               "The meter was identified, but the settings were not saved to %1 (%2): make it a writable "
               "file and press Establish again.")
        .arg(path, why);
}

QList<qint32> FittingRates(qint32 baud, int expected, int received)
{
    QList<qint32> out;
    // Any count or rate that is zero or negative yields no suggestion.
    if (baud <= 0 || expected <= 0 || received <= 0) return out;
    // A meter slower than the port gives more bytes than it sent, a faster
    // one fewer: its rate is about baud x expected / received.
    const double estimate = double(baud) * expected / received;
    // A ratio within about a factor of 1.32 (2^0.4) counts as agreement. For example, baud 9600,
    // expected 9 and received 18 give an estimate of 4800: log2(0.5) = -1, so the search goes on.
    if (std::abs(std::log2(estimate / baud)) < 0.4) return out;  // the counts agree
    QList<std::pair<double, qint32>> near;
    for (qint32 r : codec::kStandardRates) {
        const double distance = std::abs(std::log2(double(r) / estimate));
        // A candidate must lie within 0.75 of an octave of the estimate (about a factor of 1.68)
        // and differ from the rate in use.
        if (r != baud && distance < 0.75) near.append({distance, r});
    }
    // Pairs sort by distance first and then by rate, so the two nearest are kept. In the 4800
    // example, 4800 would come first if it is a standard rate.
    std::sort(near.begin(), near.end());
    for (qsizetype i = 0; i < near.size() && i < 2; ++i) out.append(near[i].second);
    return out;
}

LineDiagnosis DiagnoseLine(const QList<TrafficEntry>& entries)
{
    LineDiagnosis d;
    // An empty log returns the default LineDiagnosis.
    if (entries.isEmpty()) return d;

    // The port first: a failure ends the attempt whatever the line showed.
    bool opened = false;
    bool echoing = false;
    int lastResult = 0;
    // Events are read in order: echoing follows the latest echo probe, and lastResult follows the
    // latest Result. Only a PortOpened event before the first PortError counts as opened.
    for (const TrafficEntry& e : entries) {
        if (e.What != TrafficEntry::Kind::Event) continue;
        if (e.Ev == TrafficEntry::Event::PortOpened) opened = true;
        if (e.Ev == TrafficEntry::Event::EchoProbe) echoing = e.Code == 1;
        if (e.Ev == TrafficEntry::Event::Result) lastResult = e.Code;
        if (e.Ev == TrafficEntry::Event::PortError) {
            d.What = opened && (PortFailure::Kind(e.Code) == PortFailure::Kind::IoError ||
                                PortFailure::Kind(e.Code) == PortFailure::Kind::NotFound)
                         ? Case::PortVanished
                         : Case::PortUnusable;
            d.Sentence = portSentence(e, opened);
            return d;
        }
    }

    // What came back, leaving out the echo probe (its own bytes only).
    const QList<TrafficLine> lines = DecodeTraffic(entries);
    QList<const TrafficLine*> replies;
    for (const TrafficLine& l : lines) {
        // Lines answering the "EEEE" request are left out, since those are the echo probe's own
        // bytes.
        if (l.What == TrafficEntry::Kind::Received && l.Request != "EEEE") replies.append(&l);
    }
    if (replies.isEmpty()) {
        d.What = Case::NothingBack;
        d.Sentence = QStringLiteral(
            "Nothing came back at all: check the wiring and the meter's power, "
            "that this is the meter's Com port, the rate and the address; Find Meter "
            "(gaugeset scan) tries the ports and rates.");
        return d;
    }

    // An adapter that echoes on a link chosen without echo (RS-232, RS-485
    // full duplex): each request's own bytes come back ahead of the answer,
    // so what follows is read out of step and looks like a protocol or type
    // fault. The echo is the cause. A reply cut short inside the echo is a
    // leading part of the request.
    const auto onlyOwnBytes = [](const TrafficLine* l) {
        // A line counts as only the request's own bytes when it decoded as an echo, or when it is
        // at least four bytes forming a leading part of the request.
        return l->Frame.What == DecodedFrame::Kind::Echo || (l->Bytes.size() >= 4 && l->Request.startsWith(l->Bytes));
    };
    bool echoAhead = false, answerBehind = false;
    for (const TrafficLine* l : replies) {
        if (l->Frame.Echoed || onlyOwnBytes(l)) echoAhead = true;
        if (!onlyOwnBytes(l)) answerBehind = true;
    }
    // This case needs both echoed bytes and a real answer, and only when the echo probe did not
    // already find echoing.
    if (!echoing && echoAhead && answerBehind) {
        d.What = Case::EchoAhead;
        d.Sentence = QStringLiteral(
            "The request's own bytes came back ahead of the meter's answer: the adapter echoes what it "
            "sends, as on a half-duplex (two-wire RS-485) link; choose RS-485 half duplex.");
        return d;
    }

    const TrafficLine* exception = nullptr;
    const TrafficLine* otherAddress = nullptr;
    const TrafficLine* otherTable = nullptr;
    const TrafficLine* garbled = nullptr;
    bool onlyEcho = true;
    bool anyValid = false;
    // The first line of each kind is kept. Which kind is reported depends on the order of the
    // tests after the loop, not on the order of the lines.
    for (const TrafficLine* l : replies) {
        const DecodedFrame& f = l->Frame;
        if (!onlyOwnBytes(l)) onlyEcho = false;
        if (f.What == DecodedFrame::Kind::Exception && !exception) exception = l;
        if (f.What == DecodedFrame::Kind::Reply || f.What == DecodedFrame::Kind::Exception) {
            anyValid = true;
            if (f.OtherAddress && !otherAddress) otherAddress = l;
            if (f.OtherTable && !otherTable) otherTable = l;
        }
        if ((f.What == DecodedFrame::Kind::Noise || f.What == DecodedFrame::Kind::Partial ||
             f.What == DecodedFrame::Kind::BadCheck) &&
            !garbled)
            garbled = l;
    }

    if (exception) {
        d.What = Case::Exception;
        d.ExceptionCode = exception->Frame.ExceptionCode;
        d.Sentence = QStringLiteral("The meter answered with Modbus exception %1: %2.")
                         .arg(d.ExceptionCode)
                         .arg(ExceptionMeaning(d.ExceptionCode));
        // Exception code 2 gets an extra hint about the chosen meter type and series.
        if (d.ExceptionCode == 2)
            d.Sentence += QStringLiteral(" Check the meter type and series chosen on the setup screen.");
        return d;
    }
    if (otherAddress) {
        d.What = Case::OtherAddress;
        d.Address = otherAddress->Frame.Address;
        d.Sentence = QStringLiteral(
                         "A meter answered from address %1, not the address asked: enter %1 as the "
                         "bus address, or answer YES when asked whether only one meter is connected.")
                         .arg(d.Address);
        return d;
    }
    if (otherTable) {
        d.What = Case::OtherCrcTable;
        const bool variant = otherTable->Frame.CrcVariant;
        d.Sentence = QStringLiteral(
                         "The meter answered with the %1 CRC table, which this attempt did not "
                         "accept: its firmware computes the check differently; press Establish "
                         "again, and note the meter's revision for service.")
                         .arg(variant ? QStringLiteral("older firmware's") : QStringLiteral("standard"));
        return d;
    }
    if (onlyEcho) {
        d.What = Case::OnlyEcho;
        d.Sentence = echoing ? QStringLiteral(
                                   "Only the request's own bytes came back (the adapter's echo); the "
                                   "meter itself did not answer: check the wiring, the meter's power "
                                   "and the address.")
                             : QStringLiteral(
                                   "Only the request's own bytes came back: the adapter echoes what "
                                   "it sends; choose RS-485 half duplex.");
        return d;
    }
    // A line that never went quiet is reported only after every frame-based case has been ruled
    // out.
    if (lastResult == comm_result::LineNeverQuiet) {
        d.What = Case::NeverQuiet;
        d.Sentence = QStringLiteral(
            "Bytes kept coming without a pause: the meter may be sending continuously, "
            "or the rate or parity is wrong; stop the meter's continuous output, or try "
            "Find Meter.");
        return d;
    }
    if (!anyValid) {
        d.What = Case::NoValidFrame;
        if (garbled) {
            // The request's own entry carries the framing it went out with.
            int expect = -1;
            // The last Sent entry whose bytes equal the garbled line's request sets the expected
            // length. With no match, expect stays -1 and FittingRates returns nothing.
            for (const TrafficEntry& e : entries) {
                if (e.What == TrafficEntry::Kind::Sent && e.Bytes == garbled->Request)
                    expect = FramingOf(e.Framing).ReplyLength(e.Bytes);
            }
            d.FitRates = FittingRates(garbled->Baud, expect, int(garbled->Bytes.size()));
        }
        d.Sentence = QStringLiteral(
            "Bytes came back but never a valid frame: the rate or parity is probably "
            "wrong; try Find Meter");
        if (!d.FitRates.isEmpty())
            d.Sentence += QStringLiteral(" (the byte count fits %1 baud)").arg(rateList(d.FitRates));
        // The period goes after the optional rate clause so the sentence ends once.
        d.Sentence += u'.';
        return d;
    }
    d.What = Case::Answered;
    // Any result code not listed here, including 0, gets the general answered sentence.
    switch (lastResult) {
        case comm_result::IncompatibleMeter:
            d.Sentence = QStringLiteral(
                "The meter answered: it is a model this program does not serve; use the "
                "program the message names.");
            break;
        case comm_result::UnknownType:
            d.Sentence = QStringLiteral(
                "The meter answered with a type this program does not know: choose the "
                "instrument on the selection screen.");
            break;
        case comm_result::ProtocolMismatch:
            d.Sentence = QStringLiteral(
                "The meter answered but is set to another protocol: choose the protocol "
                "the meter is set to.");
            break;
        case comm_result::ParityMismatch:
            d.Sentence = QStringLiteral(
                "The meter answered but is set to another parity: choose the parity the "
                "meter is set to.");
            break;
        default:
            d.Sentence = QStringLiteral(
                "The meter answered, but not with what identification needs: check the "
                "protocol and the meter type chosen.");
            break;
    }
    return d;
}

}  // namespace gs
