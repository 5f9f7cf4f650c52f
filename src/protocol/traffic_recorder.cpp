/*
 * Keeps a bounded, mutex-guarded queue of traffic entries for the engine and its viewers. push
 * stamps each entry with the next sequence, its time since the attempt's origin and the framing
 * set last by SetFraming. It then trims oversized bytes, drops the oldest entries until both
 * bounds hold, and notifies the listener. Readers get copies through EntriesAfter. BeginAttempt
 * resets the clock origin and marks where the attempt's entries begin.
 */
#include "traffic_recorder.h"

#include <QMutexLocker>
#include <algorithm>

namespace gs {

// Values below the minimums are raised to them: a capacity of 3 becomes 16.
TrafficRecorder::TrafficRecorder(int capacity, qsizetype byteCapacity)
    : m_capacity(std::max(capacity, kMinimumCapacity)), m_byteCapacity(std::max(byteCapacity, kMinimumByteCapacity))
{
}

qsizetype TrafficRecorder::ByteCapacity() const
{
    QMutexLocker lock(&m_mutex);
    return m_byteCapacity;
}

// Callers hold the lock and the deque is non-empty; subtracting first keeps m_bytes equal to the
// bytes kept.
void TrafficRecorder::dropOldest()
{
    m_bytes -= m_entries.front().Bytes.size();
    m_entries.pop_front();
    ++m_dropped;
}

int TrafficRecorder::Capacity() const
{
    QMutexLocker lock(&m_mutex);
    return m_capacity;
}

void TrafficRecorder::SetCapacity(int capacity)
{
    QMutexLocker lock(&m_mutex);
    // Shrinking drops the oldest entries at once and counts them in m_dropped.
    m_capacity = std::max(capacity, kMinimumCapacity);
    while (int(m_entries.size()) > m_capacity) dropOldest();
}

void TrafficRecorder::BeginAttempt(qint64 nowMs, const QString& what)
{
    {
        // The lock is released before RecordEvent because push takes the same non-recursive mutex.
        QMutexLocker lock(&m_mutex);
        m_origin = nowMs;
        // Set before the event is recorded, so the AttemptBegan entry is the attempt's first.
        m_attemptStart = m_next;
    }
    RecordEvent(nowMs, TrafficEntry::Event::AttemptBegan, what);
}

quint64 TrafficRecorder::AttemptStart() const
{
    QMutexLocker lock(&m_mutex);
    return m_attemptStart;
}

void TrafficRecorder::SetFraming(codec::Framing framing, codec::CrcTable table, qint32 baud)
{
    QMutexLocker lock(&m_mutex);
    m_framing = framing;
    m_table = table;
    m_baud = baud;
}

void TrafficRecorder::push(TrafficEntry entry, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    entry.Sequence = m_next++;
    entry.Ms = nowMs - m_origin;
    entry.Framing = m_framing;
    entry.Table = m_table;
    entry.Baud = m_baud;
    // One entry never takes more than an eighth of the bytes: the start of a
    // long chunk is kept, the rest counted.
    const qsizetype most = m_byteCapacity / 8;
    // With the default 16 MiB bound, most is 2 MiB: a 3 MiB chunk keeps 2 MiB, and Omitted grows
    // by 1 MiB.
    if (entry.Bytes.size() > most) {
        entry.Omitted += entry.Bytes.size() - most;
        entry.Bytes.truncate(most);
    }
    m_bytes += entry.Bytes.size();
    // The byte bound never drops the newest entry, so a lone large entry stays.
    m_entries.push_back(std::move(entry));
    while (int(m_entries.size()) > m_capacity || (m_bytes > m_byteCapacity && m_entries.size() > 1)) dropOldest();
    // Runs with the lock held: a listener that calls into the recorder would deadlock.
    if (m_listener) m_listener();
}

void TrafficRecorder::SetListener(std::function<void()> listener)
{
    QMutexLocker lock(&m_mutex);
    m_listener = std::move(listener);
}

void TrafficRecorder::RecordSent(qint64 nowMs, const QByteArray& bytes)
{
    TrafficEntry e;
    e.What = TrafficEntry::Kind::Sent;
    e.Bytes = bytes;
    push(std::move(e), nowMs);
}

void TrafficRecorder::RecordReceived(qint64 nowMs, const QByteArray& bytes)
{
    TrafficEntry e;
    e.What = TrafficEntry::Kind::Received;
    e.Bytes = bytes;
    push(std::move(e), nowMs);
}

void TrafficRecorder::RecordEvent(qint64 nowMs, TrafficEntry::Event event, const QString& detail, int code)
{
    TrafficEntry e;
    e.What = TrafficEntry::Kind::Event;
    e.Ev = event;
    e.Detail = detail;
    e.Code = code;
    push(std::move(e), nowMs);
}

QList<TrafficEntry> TrafficRecorder::Entries() const { return EntriesAfter(0); }

QList<TrafficEntry> TrafficRecorder::AttemptEntries() const
{
    const quint64 start = AttemptStart();
    // EntriesAfter is exclusive, so start - 1 includes the attempt's first entry.
    return EntriesAfter(start > 0 ? start - 1 : 0);
}

QList<TrafficEntry> TrafficRecorder::EntriesAfter(quint64 sequence) const
{
    QMutexLocker lock(&m_mutex);
    QList<TrafficEntry> out;
    // Sequences are consecutive: the first wanted entry's position is known.
    if (m_entries.empty()) return out;
    const quint64 first = m_entries.front().Sequence;
    // With front sequence 10 and sequence 12, from is 3 (entry 13). An older sequence gives 0.
    const quint64 from = sequence + 1 > first ? sequence + 1 - first : 0;
    if (from >= m_entries.size()) return out;
    out.reserve(qsizetype(m_entries.size() - from));
    for (auto it = m_entries.begin() + qsizetype(from); it != m_entries.end(); ++it) out.append(*it);
    return out;
}

quint64 TrafficRecorder::LastSequence() const
{
    QMutexLocker lock(&m_mutex);
    return m_next - 1;
}

quint64 TrafficRecorder::Dropped() const
{
    QMutexLocker lock(&m_mutex);
    return m_dropped;
}

int TrafficRecorder::Size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

void TrafficRecorder::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_bytes = 0;
    m_dropped = 0;
    // m_next is kept, so sequences keep rising and pollers see only entries recorded after the
    // clear.
    m_attemptStart = m_next;
}

}  // namespace gs
