#pragma once
// What went over the serial line, kept for people: every write and every
// received chunk with its time since the attempt began, and the engine's own
// events between them (port opened, flush, waits and why they ended, echo
// recognised, CRC table switched, port error).
//
// Bounded: the recorder keeps the last Capacity() entries and at most
// ByteCapacity() bytes of them (a single entry is cut to an eighth of that,
// with a count of what was left out), so a line that streams without pause
// cannot make it grow. The engine holds a pointer to
// one; with none set every hook is a single null test.
//
// Thread-safe: an engine may record from its own thread while a window reads
// a snapshot. Readers poll with EntriesAfter(sequence), which hands over only
// what is new.
#include "codec/reply_check.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <deque>
#include <functional>

namespace gs {

struct TrafficEntry {
    enum class Kind {
        Sent,      // bytes written
        Received,  // one chunk read from the port
        Event,     // an engine event; Detail says what
    };
    enum class Event {
        None,
        AttemptBegan,  // Detail: what the attempt is
        PortOpened,    // Detail: the COM number and the settings text
        PortClosed,
        OpenFailed,        // Detail: the reason
        Flush,             // bytes waiting before a write were read out
        WaitBegan,         // Detail: what is awaited
        WaitEnded,         // Detail: why it ended (quiet line, limit reached, timeout, port error)
        EchoRecognised,    // the reply began with the request's own bytes
        EchoMissing,       // an echo was expected and the reply did not begin with it
        EchoProbe,         // Detail: the echo probe's finding
        CrcTableSwitched,  // Detail: to which table
        PortError,         // Detail: the reason
        Result,            // Detail: the exchange's result code
        Note,
        LateReply,  // bytes after a request gave up waiting: its late answer, never the next one's
    };

    quint64 Sequence = 0;  // 1, 2, ... over the recorder's life
    qint64 Ms = 0;         // since the attempt began
    Kind What = Kind::Event;
    Event Ev = Event::None;
    QByteArray Bytes;
    QString Detail;
    // PortError, OpenFailed: the PortFailure kind; Result: the result code.
    int Code = 0;
    // The framing in force when the bytes went or came, for the decoder.
    codec::Framing Framing = codec::Framing::CustomAscii;
    codec::CrcTable Table = codec::CrcTable::Standard;
    qint32 Baud = 0;     // the port's rate then (0: unknown)
    qint64 Omitted = 0;  // bytes beyond Bytes that were not kept (the entry was cut)
};

class TrafficRecorder {
public:
    static constexpr int kDefaultCapacity = 5000;
    static constexpr int kMinimumCapacity = 16;
    static constexpr qsizetype kDefaultByteCapacity = 16 * 1024 * 1024;
    static constexpr qsizetype kMinimumByteCapacity = 1024;

    explicit TrafficRecorder(int capacity = kDefaultCapacity, qsizetype byteCapacity = kDefaultByteCapacity);
    qsizetype ByteCapacity() const;

    int Capacity() const;
    void SetCapacity(int capacity);

    // Starts an attempt at the clock value nowMs: later times count from it.
    // Earlier entries stay (Clear() removes them); AttemptStart() tells where
    // this attempt's entries begin.
    void BeginAttempt(qint64 nowMs, const QString& what);
    quint64 AttemptStart() const;

    // Context of the following data entries.
    void SetFraming(codec::Framing framing, codec::CrcTable table, qint32 baud);

    void RecordSent(qint64 nowMs, const QByteArray& bytes);
    void RecordReceived(qint64 nowMs, const QByteArray& bytes);
    void RecordEvent(qint64 nowMs, TrafficEntry::Event event, const QString& detail = {}, int code = 0);

    // Everything kept, oldest first.
    QList<TrafficEntry> Entries() const;
    // The entries of the current attempt.
    QList<TrafficEntry> AttemptEntries() const;
    // The entries with a sequence above `sequence` (what a reader has not seen).
    QList<TrafficEntry> EntriesAfter(quint64 sequence) const;
    // The sequence of the newest entry (0 when none was ever recorded).
    quint64 LastSequence() const;
    // Entries dropped at the bound since the last Clear().
    quint64 Dropped() const;
    int Size() const;

    void Clear();

    // Called after each entry is recorded, on the recording thread, with the
    // recorder locked: it must only take note (a view schedules a refresh)
    // and never call back into the recorder. Null: none.
    void SetListener(std::function<void()> listener);

private:
    void push(TrafficEntry entry, qint64 nowMs);
    void dropOldest();

    mutable QMutex m_mutex;
    std::deque<TrafficEntry> m_entries;
    int m_capacity;
    qsizetype m_byteCapacity;
    qsizetype m_bytes = 0;  // the bytes of the entries kept
    quint64 m_next = 1;
    quint64 m_dropped = 0;
    quint64 m_attemptStart = 1;
    qint64 m_origin = 0;
    codec::Framing m_framing = codec::Framing::CustomAscii;
    codec::CrcTable m_table = codec::CrcTable::Standard;
    qint32 m_baud = 0;
    std::function<void()> m_listener;
};

}  // namespace gs
