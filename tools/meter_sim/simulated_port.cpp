/*
 * Simulates a serial port with meters behind it, timed by an injected clock. Output() stamps each
 * write, moves the line's busy mark forward, lets every meter hear the bytes through hear() and
 * queues their mixed answers through deliver(). pump(), run by Input() and InBufferCount(), moves
 * bytes whose due time has passed into the receive buffer, along with any continuous readings.
 * Closing, opening and format changes clear the received bytes, and each failure is recorded
 * through fail() for Failure() to report.
 */
#include "simulated_port.h"

#include "protocol/qt_serial_control.h"

#include <algorithm>

namespace gs::sim {

SimulatedPort::SimulatedPort(Clock& clock, SimulatedMeter& meter) : m_clock(clock), m_meter(meter) {}

void SimulatedPort::SetPresentPorts(const QList<qint16>& ports)
{
    m_anyPort = false;
    // Once a list is given, opening succeeds only for port numbers in it; a new list replaces the
    // old one.
    m_present = QSet<qint16>(ports.begin(), ports.end());
}

void SimulatedPort::fail(PortFailure::Kind kind)
{
    m_failure.kind = kind;
    // The device name follows the current port number, so port 3 reports as sim:COM3.
    m_failure.device = QStringLiteral("sim:COM%1").arg(m_commPort);
    m_failure.reason = PortFailureReason(kind, m_commPort, m_failure.device, QString());
}

void SimulatedPort::SetSettings(const LineFormat& settings)
{
    // Invalid settings are rejected and the previous ones kept; only the failure is recorded.
    if (!settings.Valid()) {
        fail(PortFailure::Kind::BadSettings);
        return;
    }
    m_settings = settings;
}

bool SimulatedPort::SetPortOpen(bool open)
{
    // Closing always succeeds and discards received and in-flight bytes, so nothing from before
    // the close is read after a reopen.
    if (!open) {
        m_open = false;
        m_rx.clear();
        m_pending.clear();
        return true;
    }
    // Opening a port that is already open succeeds without counting another open or clearing the
    // buffers.
    if (m_open) return true;
    // An injected open failure is checked before the port list and keeps failing until
    // FailOpenWith(None).
    if (m_openFailure != PortFailure::Kind::None) {
        fail(m_openFailure);
        return false;
    }
    if (!m_anyPort && !m_present.contains(m_commPort)) {
        fail(PortFailure::Kind::NotFound);
        return false;
    }
    if (!applyLine(m_settings)) {
        fail(PortFailure::Kind::BadSettings);
        return false;
    }
    m_open = true;
    ++m_opens;
    m_openedSettings = m_settings;
    m_rx.clear();
    m_pending.clear();
    return true;
}

bool SimulatedPort::applyLine(const LineFormat& settings)
{
    if (!settings.Valid()) return false;
    m_baud = settings.baud;
    m_parity = settings.parity;
    m_dataBits = settings.dataBits;
    m_bitsPerChar = settings.BitsPerChar();
    return true;
}

bool SimulatedPort::ChangeOpenSettings(const LineFormat& settings)
{
    // A refusal leaves the settings, the received bytes and the pending bytes untouched.
    if (!m_open || m_refuseChange || !applyLine(settings)) return false;
    m_settings = settings;
    m_openedSettings = settings;
    // What was received is dropped with the change. A meter's answer still
    // on its way arrives after it, as on a pseudo-terminal (a real line
    // would garble it when the frames differ): a late answer to a request
    // made at the old format.
    m_rx.clear();
    const qint64 now = m_clock.NowMs();
    // Only bytes already due by now are dropped along with m_rx; bytes still in flight stay
    // queued.
    m_pending.removeIf([now](const Pending& p) { return p.dueMs <= now; });
    return true;
}

// At 9600 baud and 10 bits per character, one byte takes (10000 + 9599) / 9600 = 2 ms and eight
// bytes take 89599 / 9600 = 9 ms.
qint64 SimulatedPort::wireMs(qsizetype bytes) const
{
    // Rounded up: a byte is not there before its last bit.
    return (qint64(bytes) * m_bitsPerChar * 1000 + m_baud - 1) / m_baud;
}

void SimulatedPort::pump()
{
    if (!m_open) return;
    const qint64 now = m_clock.NowMs();
    // The index advances only when an entry stays, because removeAt shifts the next entry into
    // place; due bytes are appended in list order, not sorted by due time.
    for (qsizetype i = 0; i < m_pending.size();) {
        if (m_pending[i].dueMs <= now) {
            m_rx += m_pending[i].bytes;
            m_pending.removeAt(i);
        } else {
            ++i;
        }
    }
    // Readings from continuous meters are added on every pump, first the port's own meter, then
    // the others in the order they were added.
    m_rx += m_meter.Poll(now);
    for (const Drop& d : m_others) m_rx += d.meter->Poll(now);
}

int SimulatedPort::InBufferCount()
{
    pump();
    return int(m_rx.size());
}

int SimulatedPort::OutBufferCount()
{
    if (!m_open) return 0;
    const qint64 left = m_txBusyUntil - m_clock.NowMs();
    // The +1 counts a character that is partly sent: 3 ms left at 9600 baud and 10 bits gives
    // 28800 / 10000 = 2, plus 1 = 3.
    return left > 0 ? int((left * m_baud) / (1000 * m_bitsPerChar)) + 1 : 0;
}

QByteArray SimulatedPort::Input()
{
    pump();
    QByteArray out;
    out.swap(m_rx);
    return out;
}

bool SimulatedPort::Output(const QByteArray& bytes)
{
    if (!m_open) {
        fail(PortFailure::Kind::IoError);
        return false;
    }
    // The write on which the countdown reaches zero fails and the port closes; a count of 0 or
    // less never fails a write.
    if (m_failWriteIn > 0 && --m_failWriteIn == 0) {
        fail(PortFailure::Kind::IoError);
        m_open = false;
        return false;
    }
    const qint64 now = m_clock.NowMs();
    m_writes.append({now, bytes, m_settings});
    // A write made while earlier output is still on the wire starts when the line frees, so
    // back-to-back writes follow each other.
    const qint64 start = std::max(now, m_txBusyUntil);
    // A gap of several character times ends any partial RTU frame.
    if (start - m_txBusyUntil > 4 * wireMs(1)) {
        m_meter.OnSilence();
        for (const Drop& d : m_others) d.meter->OnSilence();
    }
    const qint64 end = start + wireMs(bytes.size());
    m_txBusyUntil = end;
    // With echo on, the sent bytes come back at the moment their last byte leaves.
    if (m_echo) m_pending.append({end, bytes});
    QList<Answer> answers;
    // The port's own meter uses the port-wide turnaround and frame; all answers are gathered
    // before mixing so that overlaps can be found.
    hear({&m_meter, m_turnaroundMs, m_meterParity, m_meterDataBits}, bytes, end, &answers);
    for (const Drop& d : m_others) hear(d, bytes, end, &answers);
    deliver(std::move(answers));
    return true;
}

void SimulatedPort::hear(const Drop& drop, const QByteArray& bytes, qint64 endMs, QList<Answer>* answers)
{
    // A meter at another rate, or with another character frame, hears only
    // noise.
    const qint32 meterBaud = drop.meter->Config().baud;
    // A MeterConfig::baud of 0 accepts any rate.
    if (meterBaud != 0 && meterBaud != m_baud) return;
    // dataBits 0 means no frame was set, so any frame reaches this meter.
    if (drop.dataBits != 0 && (drop.parity != m_parity || drop.dataBits != m_dataBits)) return;
    const QByteArray reply = drop.meter->OnBytes(bytes);
    // The answer starts a turnaround after the request's last byte: a request ending at 20 ms with
    // a 5 ms turnaround gives 25 ms.
    if (!reply.isEmpty()) answers->append({endMs + drop.turnaroundMs, reply});
}

void SimulatedPort::deliver(QList<Answer> answers)
{
    // Each piece MixAnswers produces is queued whole at its end time, and a piece marked as a
    // collision adds one to the count.
    for (const OnLine& l : MixAnswers(std::move(answers), m_baud, m_bitsPerChar)) {
        if (l.collision) ++m_collisions;
        m_pending.append({l.endMs, l.bytes});
    }
}

}  // namespace gs::sim
