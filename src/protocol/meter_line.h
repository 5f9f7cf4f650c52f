#pragma once
// The one meter line: a serial port and a clock, a line format, and one
// collection loop that every serial feature exchanges through (identification,
// Find Meter). Traffic is recorded here, in one place, when a recorder is set.
//
// A reply counts only when it answers the request just sent. After a request
// that ended without a whole reply, bytes that arrive before the next request
// are a late answer to the old one: they are drained before the next request
// is written (recorded as late, with the request they belong to), never
// credited to it.
#include "app/clock.h"
#include "framing.h"
#include "line_format.h"
#include "serial_control.h"
#include "traffic_recorder.h"

#include <QByteArray>
#include <QString>
#include <atomic>

namespace gs {

// How one reply is awaited.
struct WaitPolicy {
    // The wait for the first byte, counted from the request's last bit on the
    // wire (fromWireEnd) or from the write.
    qint64 firstByteMs = 1000;
    bool fromWireEnd = false;
    // The clock guard of the engine's first-byte wait: a deadline further away
    // than this is a clock that jumped back, and the wait starts again.
    qint64 firstByteGuardMs = 0;
    // A reply ends after this long without a byte.
    qint64 silenceMs = 550;
    // It also ends the moment the framing says it is whole.
    bool endWhenWhole = false;
    // A line that never goes quiet ends this long after the first byte, or
    // after this many bytes (echo included).
    qint64 limitMs = 2000;
    int limitBytes = 256;
    // The adapter may return the request before the reply: recognise it and
    // take it off. (An adapter known to echo is the caller's to check.)
    bool recogniseEcho = false;
    // Judge the reply with the framing (the engine judges its own, on its
    // working values).
    bool judge = true;
    // What the recorder notes as awaited.
    QString waitText;
};

struct LineReply {
    enum class End {
        Whole,       // the framing says the reply is whole
        Quiet,       // the line went quiet after some bytes
        Nothing,     // nothing within the first-byte wait
        EchoOnly,    // only the request's own echo came back
        NeverQuiet,  // the collection bound was reached
        PortError,
        Cancelled,
    };
    End end = End::Nothing;
    QByteArray received;   // every byte collected, echo included
    QByteArray bytes;      // the reply: echo taken off
    QByteArray lastChunk;  // the last read of the collection (empty when it ended on silence)
    QByteArray drained;    // what was read out before the request (Transact)
    QByteArray late;       // ...of it, an earlier request's late answer
    bool echo = false;
    qint64 sentAtMs = 0;   // the write
    qint64 wireEndMs = 0;  // the request's last bit on the wire
    qint64 firstByteMs = -1;
    CheckedReply checked;  // when there are bytes to judge
    bool HasBytes() const { return end == End::Whole || end == End::Quiet; }
    bool Good() const { return HasBytes() && checked.Good(); }
};

class MeterLine {
public:
    MeterLine(SerialControl& port, Clock& clock);

    SerialControl& Port() { return m_port; }
    Clock& GetClock() { return m_clock; }
    void SetRecorder(TrafficRecorder* recorder) { m_recorder = recorder; }
    TrafficRecorder* Recorder() const { return m_recorder; }
    // Checked in every wait; a cancelled wait ends the exchange.
    void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    // Opens the port at a format, or changes the format of the open port
    // (what arrived at the old format is dropped with the change); a port that
    // cannot change while open is closed and opened again. False with the
    // port's failure recorded.
    bool Open(qint16 commPort, const LineFormat& format, const QString& why = {});
    void Close();
    LineFormat Format() const { return m_format; }

    // Reads out what waits before a write. After an exchange that ended
    // without a whole reply, waits `settleMs` for a late answer first. What
    // is read out is returned; a late answer is also kept in LateBytes().
    QByteArray Drain(qint64 settleMs = 0);
    // Writes a request (drained first); false when the port failed.
    bool Send(const QByteArray& request, qint64 settleMs = 0);
    // Writes a request as it stands, without the drain (the caller drained).
    bool Write(const QByteArray& request);
    // Collects the reply to the request last sent and judges it.
    LineReply Receive(const LineFraming& framing, codec::CrcTable table, const WaitPolicy& policy);
    // How a pause after a line ended: the write failed, or the port failed
    // during the pause.
    enum class PauseEnd { Done, Cancelled, WriteFailed, PortFault };
    // Writes a line that wants no answer (what waits is drained first) and
    // waits `pauseMs` after its last bit on the wire, reading out what comes
    // meanwhile (its echo, if any): the Custom ASCII wake-up, after which the
    // meter needs a pause before it listens. The wait is recorded with
    // `waitText`.
    PauseEnd SendAndPause(const QByteArray& line, qint64 pauseMs, const QString& waitText);
    // Send, then Receive.
    LineReply Transact(const QByteArray& request, const LineFraming& framing, codec::CrcTable table,
                       const WaitPolicy& policy, qint64 settleMs = 0);

    // The late answer the last drain caught (empty: none), and the request
    // and format it answers.
    const QByteArray& LateBytes() const { return m_late; }
    // The request last written.
    const QByteArray& LastRequest() const { return m_lastRequest; }
    const QByteArray& LateRequest() const { return m_lateRequest; }
    LineFormat LateFormat() const { return m_lateFormat; }

    // Recording, one null test when no recorder is set.
    void Note(TrafficEntry::Event event, const QString& detail = {}, int code = 0);
    // The port's input and output, recorded.
    QByteArray Input();
    bool Output(const QByteArray& bytes);

private:
    bool wait(qint64 deadline);

    SerialControl& m_port;
    Clock& m_clock;
    TrafficRecorder* m_recorder = nullptr;
    const std::atomic<bool>* m_cancel = nullptr;
    LineFormat m_format;
    QByteArray m_lastRequest;
    qint64 m_lastSentMs = 0;
    qint64 m_lastWireEndMs = 0;
    // The last request ended without a whole reply: its answer may still come.
    bool m_answerPending = false;
    LineFormat m_pendingFormat;
    QByteArray m_late;
    QByteArray m_lateRequest;
    LineFormat m_lateFormat;
};

}  // namespace gs
