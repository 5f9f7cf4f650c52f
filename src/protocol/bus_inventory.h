#pragma once
// The bus inventory: every meter on one RS-485 line, with its address and
// settings, found without knowing any of them.
//
// First the line's format: at each format of the search space, in Find
// Meter's order (the recorded settings, the factory defaults, the common
// rates), the one request every meter answers (Modbus: the type read at 255;
// Custom ASCII: "*0X16D" after the wake-up line). A clean reply (one meter)
// or a collision (bytes that are not one valid reply: several meters
// answered at once) both mean meters live at that format. Then the sweep:
// every address at each format with meters, with the addressed type read;
// each meter that answers is identified with the reads of identification
// (type and revision, its own address, register 76 for Modbus ASCII).
//
// Reads only: nothing is ever written to a meter, no broadcast is sent.
//
// A dead address costs the request's wire time and a short allowance for the
// reply. A meter slower than the allowance answers late, during the next
// address's wait: its reply names another address (Modbus) or is drained
// before the next request, and that address is asked again at once with the
// full wait of an establish attempt, so a late reply is never credited to the
// next address. Custom ASCII replies carry no address: there a meter is
// credited only when its address word (J232), read at the full wait, names
// the address asked.
#include "app/clock.h"
#include "find_meter.h"
#include "meter_line.h"
#include "serial_control.h"
#include "traffic_recorder.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace gs::findmeter {

// What to take the inventory of. space.ports holds the one port; the
// address range is the protocol's whole range when low/high are -1
// (Custom ASCII 1..31, Modbus 1..247), cut to it otherwise.
struct BusSpace {
    SearchSpace space;
    int low = -1;
    int high = -1;
    bool allFormats = false;  // every format with meters, not only the first
};

// The address range swept at a protocol.
int BusLow(const BusSpace& bus, qint16 protocol);
int BusHigh(const BusSpace& bus, qint16 protocol);

struct BusTiming {
    // From the request's last bit to the reply's first that a live meter may
    // take in the sweep, beyond the reply's own wire time. A meter slower
    // than this is caught by its late answer and asked again at the full
    // wait (see the README's bus section for what it costs).
    int allowanceMs = 30;
    // The full wait of the reads that identify a meter and of the late
    // meter's second ask: the establish attempt's.
    int fullFirstCharMs = 1000;
    int fullSilenceBaseMs = 550;
    // The format stage waits as Find Meter's first pass, then its second.
    Timing search;
};

// A format at which meters answered the request every meter answers.
struct BusFormat {
    Combination line;
    bool collision = false;  // several answered at once
};

// A meter of the inventory and the traffic of its identification.
struct BusMeter {
    FoundMeter meter;
    QList<TrafficEntry> traffic;
};

struct BusProgress {
    qint16 port = 0;
    int stage = 1;  // 1 the line's format, 2 the sweep
    Combination current;
    int address = -1;  // the address asked (stage 2)
    int done = 0;
    int total = 0;
    int meters = 0;
    qint64 elapsedMs = 0;
    qint64 leftMs = 0;
};

struct BusOutcome {
    qint16 port = 0;
    QList<Combination> tried;  // every format of the format stage
    QList<BusFormat> formats;  // those with meters
    QList<BusMeter> meters;    // by format found, then address
    bool cancelled = false;
    bool portFault = false;
    bool echo = false;
    QString reason;  // why nothing was found
    // "3 meters at 19200 modbus-rtu none; addresses 3, 12, 40"
    QStringList Summary() const;
};

// The formats with meters as JSON: baud, protocol, parity, collision each.
QJsonArray BusFormatsJson(const QList<BusFormat>& formats);

class BusInventory {
public:
    BusInventory(const BusSpace& bus, SerialControl& serial, Clock& clock, BusTiming timing = {});

    BusOutcome Run(const std::atomic<bool>* cancel = nullptr);

    void OnProgress(std::function<void(const BusProgress&)> fn) { m_progress = std::move(fn); }
    void OnMeter(std::function<void(const BusMeter&)> fn) { m_meterFound = std::move(fn); }
    // A recorder of the caller's, used only from this thread: each meter's
    // identification traffic goes with it.
    void RecordTraffic(TrafficRecorder* recorder)
    {
        m_recorder = recorder;
        m_line.SetRecorder(recorder);
    }
    // Hands the traffic of each step (a format's request, an address) to
    // `fn` when it ends; needs a recorder.
    void OnStep(std::function<void(const QList<TrafficEntry>&)> fn) { m_stepDone = std::move(fn); }
    // The floor of one dead address: request wire time and the reply
    // allowance (the reply's wire time and the allowance).
    qint64 DeadAddressFloorMs(const Combination& c) const;

private:
    enum class Heard { Nothing, Reply, Collision, Echo, PortFault, Cancelled };
    Heard common(const Combination& c, int pass);
    bool wakeUp(const Combination& c);
    void sweep(const Combination& c, BusOutcome* out, qint64 started);
    // Identifies the meter at an address; true when one is there.
    bool identify(const Combination& c, int address, bool full, BusMeter* found);
    WaitPolicy sweepPolicy(const Combination& c, const QByteArray& request, bool full) const;
    QByteArray typeRead(const Combination& c, int address) const;
    bool open(const Combination& c);
    void progress(const BusProgress& p)
    {
        if (m_progress) m_progress(p);
    }
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    qint64 charMs(const Combination& c) const;
    qint64 sweepCostMs(const Combination& c) const;

    BusSpace m_bus;
    SerialControl& m_serial;
    Clock& m_clock;
    MeterLine m_line;
    BusTiming m_timing;
    TrafficRecorder* m_recorder = nullptr;
    std::function<void(const BusProgress&)> m_progress;
    std::function<void(const BusMeter&)> m_meterFound;
    std::function<void(const QList<TrafficEntry>&)> m_stepDone;
    bool m_stepOpen = false;
    // Begins the record of a step (handing over the one before).
    void beginStep(const LineFraming& framing, const Combination& c, const QString& what);
    void endStep();
    const std::atomic<bool>* m_cancel = nullptr;
    QString m_failure;
    bool m_echo = false;
    int m_doneSteps = 0;
    int m_totalSteps = 0;
    qint64 m_leftMs = 0;
    int m_metersFound = 0;
};

// The inventory in a thread of its own; signals arrive in the thread that
// called Start().
class BusSearch : public QObject {
    Q_OBJECT
public:
    explicit BusSearch(PortFactory factory, BusTiming timing = {}, QObject* parent = nullptr);
    ~BusSearch() override;

    void Start(const BusSpace& bus);
    void Cancel() { m_cancel = true; }
    bool Running() const { return m_running; }
    void WaitFinished();
    const BusOutcome& Outcome() const { return m_outcome; }

signals:
    void progress(const gs::findmeter::BusProgress& p);
    void meterFound(const gs::findmeter::BusMeter& meter);
    // The traffic of each step, with RecordTraffic() on.
    void traffic(const QList<gs::TrafficEntry>& entries);
    void finished();

public:
    // Hands every step's traffic over (for a trace); off by default.
    void RecordSteps(bool on) { m_steps = on; }

private:
    bool m_steps = false;
    PortFactory m_factory;
    BusTiming m_timing;
    std::atomic<bool> m_cancel{false};
    QThread* m_thread = nullptr;
    bool m_running = false;
    BusOutcome m_outcome;
};

}  // namespace gs::findmeter

Q_DECLARE_METATYPE(gs::findmeter::BusProgress)
Q_DECLARE_METATYPE(gs::findmeter::BusMeter)
