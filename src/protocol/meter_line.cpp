#include "meter_line.h"

#include <algorithm>

namespace gs {

MeterLine::MeterLine(SerialControl& port, Clock& clock) : m_port(port), m_clock(clock) {}

void MeterLine::Note(TrafficEntry::Event event, const QString& detail, int code)
{
    if (m_recorder) m_recorder->RecordEvent(m_clock.NowMs(), event, detail, code);
}

QByteArray MeterLine::Input()
{
    QByteArray bytes = m_port.Input();
    if (m_recorder && !bytes.isEmpty()) m_recorder->RecordReceived(m_clock.NowMs(), bytes);
    return bytes;
}

bool MeterLine::Output(const QByteArray& bytes)
{
    if (m_recorder) m_recorder->RecordSent(m_clock.NowMs(), bytes);
    const bool ok = m_port.Output(bytes);
    m_lastSentMs = m_clock.NowMs();
    m_lastWireEndMs = m_lastSentMs + m_format.WireMs(bytes.size());
    return ok;
}

bool MeterLine::Open(qint16 commPort, const LineFormat& format, const QString& why)
{
    const bool sameOpenPort = m_port.PortOpen() && m_port.CommPort() == commPort;
    if (sameOpenPort && m_port.Settings() == format) return true;
    // The port stays open and only its line format changes: closing and
    // opening again costs more than a short exchange at a fast rate. A port
    // that cannot change while open is closed and opened again.
    if (sameOpenPort && m_port.ChangeOpenSettings(format)) {
        m_format = format;
        Note(TrafficEntry::Event::Note, QStringLiteral("line format %1, the port kept open").arg(format.Text()));
        return true;
    }
    if (m_port.PortOpen()) m_port.SetPortOpen(false);
    m_port.ClearFailure();
    m_port.SetCommPort(commPort);
    m_port.SetSettings(format);
    if (m_port.Failure().failed()) return false;
    m_port.SetRTSEnable(true);
    const bool opened = m_port.SetPortOpen(true);
    if (m_port.Failure().failed() || !opened) return false;
    m_port.SetDTREnable(true);
    m_format = format;
    Note(TrafficEntry::Event::PortOpened, QStringLiteral("COM %1 at %2%3").arg(commPort).arg(format.Text(), why));
    return true;
}

void MeterLine::Close()
{
    if (m_port.PortOpen()) m_port.SetPortOpen(false);
    m_answerPending = false;
}

bool MeterLine::wait(qint64 deadline)
{
    if (Cancelled()) return false;
    if (m_port.InBufferCount() == 0) m_clock.WaitUntil(deadline);
    return !m_port.Failure().failed() && !Cancelled();
}

QByteArray MeterLine::Drain(qint64 settleMs)
{
    m_late.clear();
    QByteArray out = Input();
    if (m_answerPending && settleMs > 0) {
        // The last request gave up waiting; its answer may still be on its
        // way. Bounded: the settle time, whatever arrives.
        const qint64 until = m_clock.NowMs() + settleMs;
        while (m_clock.NowMs() < until && wait(until)) out += Input();
    }
    if (out.isEmpty()) return out;
    if (m_answerPending) {
        m_late = out;
        m_lateRequest = m_lastRequest;
        m_lateFormat = m_pendingFormat;
        Note(TrafficEntry::Event::LateReply,
             QStringLiteral("%1 bytes after the wait for the request before had ended, at %2: its late answer, "
                            "never taken for the next")
                 .arg(out.size())
                 .arg(m_pendingFormat.Text()));
    } else {
        Note(TrafficEntry::Event::Flush, QStringLiteral("%1 bytes read out").arg(out.size()));
    }
    return out;
}

bool MeterLine::Send(const QByteArray& request, qint64 settleMs)
{
    Drain(settleMs);
    return Write(request);
}

bool MeterLine::Write(const QByteArray& request)
{
    m_answerPending = false;
    m_lastRequest = request;
    return Output(request);
}

MeterLine::PauseEnd MeterLine::SendAndPause(const QByteArray& line, qint64 pauseMs, const QString& waitText)
{
    Drain();
    const qint64 at = m_clock.NowMs();
    if (!Write(line)) return PauseEnd::WriteFailed;
    const qint64 until = at + m_format.WireMs(line.size()) + pauseMs;
    Note(TrafficEntry::Event::WaitBegan, waitText);
    while (m_clock.NowMs() < until) {
        Input();  // its echo, if any
        if (Cancelled()) return PauseEnd::Cancelled;
        if (m_port.Failure().failed()) return PauseEnd::PortFault;
        if (m_port.InBufferCount() == 0) m_clock.WaitUntil(until);
        if (m_port.Failure().failed()) return PauseEnd::PortFault;
    }
    return PauseEnd::Done;
}

LineReply MeterLine::Receive(const LineFraming& framing, codec::CrcTable table, const WaitPolicy& policy)
{
    LineReply r;
    r.sentAtMs = m_lastSentMs;
    r.wireEndMs = m_lastWireEndMs;
    const QByteArray& request = m_lastRequest;
    if (!policy.waitText.isEmpty()) Note(TrafficEntry::Event::WaitBegan, policy.waitText);

    auto end = [&](LineReply::End e) {
        r.end = e;
        if (r.HasBytes() && policy.judge) r.checked = framing.Check(table, request, r.bytes);
        // Anything but a good answer leaves the request open: what arrives
        // before the next request is its late answer.
        m_answerPending = policy.judge ? !r.Good() : !r.HasBytes();
        m_pendingFormat = m_format;
        return r;
    };
    auto failedOrCancelled = [&] { return end(Cancelled() ? LineReply::End::Cancelled : LineReply::End::PortError); };

    // The first byte.
    qint64 firstDeadline = (policy.fromWireEnd ? m_lastWireEndMs : m_clock.NowMs()) + policy.firstByteMs;
    while (m_port.InBufferCount() == 0) {
        const qint64 now = m_clock.NowMs();
        // A deadline further away than the wait itself is a clock that jumped.
        if (policy.firstByteGuardMs > 0 && firstDeadline - now > policy.firstByteGuardMs)
            firstDeadline = now + policy.firstByteMs;
        if (now > firstDeadline) return end(LineReply::End::Nothing);
        if (m_port.Failure().failed() || Cancelled()) return failedOrCancelled();
        // The first byte, a port error or the deadline ends the wait.
        m_clock.WaitUntil(firstDeadline + 1);
    }

    // The collection: ends after the silence, when the framing says the
    // reply is whole, or at the bound of a line that never goes quiet.
    const qint64 firstByte = m_clock.NowMs();
    r.firstByteMs = firstByte;
    qint64 lastByte = firstByte;
    bool unread = true;        // bytes wait that were not read yet
    bool partialEcho = false;  // what came so far may be the start of the echo
    auto endOfWait = [&] {
        if (r.bytes.isEmpty() && !unread) return firstDeadline;  // only the echo so far
        if (partialEcho) return std::max(firstDeadline, lastByte + policy.silenceMs);
        return lastByte + policy.silenceMs;
    };
    qint64 deadline = endOfWait();
    for (;;) {
        // A deadline further away than the silence is a clock that jumped.
        if (!r.bytes.isEmpty() && deadline - m_clock.NowMs() > policy.silenceMs + 10)
            deadline = m_clock.NowMs() + policy.silenceMs;
        // Bytes already waiting are taken after one pass of the event loop;
        // otherwise the next bytes or the end of the wait end the wait.
        if (m_port.InBufferCount() > 0)
            m_clock.Yield();
        else
            m_clock.WaitUntil(deadline + 1);
        r.lastChunk = Input();
        unread = false;
        const qint64 now = m_clock.NowMs();
        if (!r.lastChunk.isEmpty()) {
            lastByte = now;
            r.received += r.lastChunk;
            r.bytes += r.lastChunk;
            if (now - firstByte > policy.limitMs || r.received.size() > policy.limitBytes)
                return end(LineReply::End::NeverQuiet);
            partialEcho = false;
            if (policy.recogniseEcho && !r.echo) {
                // A half-duplex adapter returns the request first: take it
                // off; it never counts as a reply.
                const qsizetype n = std::min(r.bytes.size(), request.size());
                if (n > 0 && r.bytes.first(n) == request.first(n)) {
                    if (r.bytes.size() >= request.size()) {
                        r.echo = true;
                        Note(TrafficEntry::Event::EchoRecognised);
                        r.bytes.remove(0, request.size());
                        firstDeadline = std::max(firstDeadline, now + policy.firstByteMs);
                    } else if (now <= firstDeadline) {
                        partialEcho = true;
                    }
                }
            }
            if (policy.endWhenWhole && !partialEcho && !r.bytes.isEmpty()) {
                const Completeness c = framing.Complete(request, r.bytes);
                if (c == Completeness::Whole) break;
                if (c == Completeness::TooLong) break;  // judged: a frame this long does not pass
            }
            deadline = endOfWait();
        }
        if (m_port.Failure().failed() || Cancelled()) return failedOrCancelled();
        if (now > deadline) break;
    }
    if (r.bytes.isEmpty()) return end(r.echo ? LineReply::End::EchoOnly : LineReply::End::Nothing);
    const bool whole = policy.endWhenWhole && framing.Complete(request, r.bytes) == Completeness::Whole;
    return end(whole ? LineReply::End::Whole : LineReply::End::Quiet);
}

LineReply MeterLine::Transact(const QByteArray& request, const LineFraming& framing, codec::CrcTable table,
                              const WaitPolicy& policy, qint64 settleMs)
{
    const QByteArray drained = Drain(settleMs);
    const QByteArray late = m_late;
    LineReply r;
    if (!Write(request)) {
        r.end = LineReply::End::PortError;
    } else {
        r = Receive(framing, table, policy);
    }
    r.drained = drained;
    r.late = late;
    return r;
}

}  // namespace gs
