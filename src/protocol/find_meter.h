#pragma once
// Find Meter: a search over ports, rates, protocols and parities for a meter
// that answers, built beside the one-attempt Establish. Every probe is a read
// the meters answer in their own identification (Custom ASCII: type and
// revision after the wake-up; Modbus: the type register); nothing is ever
// written to a meter.
//
// One port is searched by one PortSearch on its own port object and clock,
// synchronously; FindMeterSearch runs the PortSearches on a bounded pool of
// worker threads (the ports beyond it wait their turn) and reports to the
// thread that started it. Nothing mutable is shared between the ports: each
// worker builds its port, its clock use and its frames from values (the
// codec is pure).
#include "app/clock.h"
#include "meter_line.h"
#include "serial_control.h"
#include "traffic_recorder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace gs::findmeter {

enum class Link { Rs232 = 0, Rs485Full = 1, Rs485Half = 2 };

// One line format to try on a port.
struct Combination {
    qint32 baud = 9600;
    qint16 protocol = 0;  // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    qint16 parity = 0;    // 0 none, 1 odd, 2 even (Custom ASCII: none only)
    bool operator==(const Combination&) const = default;
};

// What to search and what the setup says.
struct SearchSpace {
    QList<qint16> ports;
    QList<qint32> rates;  // the rates to try (any order: the plan orders them)
    QList<qint16> protocols{0, 1, 2};
    QList<qint16> parities{0, 1, 2};
    Link link = Link::Rs232;
    // The bus address in use; -1: one meter on the bus (the wildcard address).
    int address = -1;
    qint16 deviceType = 1;  // the setup's device type (1..8, for the stop bits of Modbus)
    qint16 stopBits = 0;    // the setup's stop-bit option (device type 4 only)
    QString meterRevision;  // the recorded revision: Custom ASCII lines carry 'Z' above 45
    // The combination Settings.SSS records, tried first when it is searched.
    std::optional<Combination> recorded;
};

// The rates a search offers by default: the rate set of the device choice as
// the establish screen shows it.
QList<qint32> DefaultRates(int deviceChoice);

// The probes of one port in the order of their likelihood: the recorded
// combination, the factory defaults (9600, no parity, each protocol), the
// common rates (9600, 19200, 4800, 38400, 2400, ...), then the rest.
QList<Combination> OrderedPlan(const SearchSpace& space);

// The line format a port opens with for a combination (as the engine's port
// opening would for the same protocol and parity), and its text.
LineFormat FormatOf(const Combination& c, const SearchSpace& space);
QString SettingsText(const Combination& c, const SearchSpace& space);

// Protocol and parity words of the command line and the results.
QString ProtocolWord(qint16 protocol);  // custom-ascii, modbus-rtu, modbus-ascii
QString ParityWord(qint16 parity);      // none, odd, even
bool ParseProtocolWord(const QString& word, qint16* out);
bool ParseParityWord(const QString& word, qint16* out);

// Timing of the two passes.
struct Timing {
    // From the end of the request to the first reply byte a meter may take,
    // beyond the character times: see the README's Find Meter section for how
    // it was measured (adapter latency timer, scheduling, meter turnaround).
    int turnaroundAllowanceMs = 50;
    // The short pass waits for the whole expected reply and this many
    // character times beyond the allowance.
    int shortWaitChars = 4;
    // The full pass waits as the engine does: 1000 ms for the first
    // character, and a reply ends after 550 ms + 10 character times of
    // silence, or as soon as it is a whole frame.
    int fullFirstCharMs = 1000;
    int fullSilenceBaseMs = 550;
    // The pause after a Custom ASCII wake-up string, as identification has it.
    int wakeUpPauseMs = 500;
};

// A meter that answered.
struct FoundMeter {
    qint16 port = 0;
    Combination line;
    // Modbus: the meter's own address as read, or the address asked; -1 when
    // it could not be read (one meter on the line). Custom ASCII: -1.
    int address = -1;
    QString addressText;  // "1", "17", "unknown"
    int type = 0;         // the type code the meter reported (0: not given)
    int revision = 0;
    bool variantCrc = false;  // RTU: the reply carried the older firmware's CRC
    int exception = 0;        // Modbus: the meter answered with this exception instead
    QString meterName;        // "DPM", "Counter"...; empty for an unknown type
    // One line: "COM3 9600 modbus-rtu none address 1: DPM Revision 68".
    QString Line() const;
};

// What one port's search came to.
struct PortOutcome {
    qint16 port = 0;
    bool found = false;
    FoundMeter meter;
    bool echo = false;  // the adapter returned what was sent
    bool cancelled = false;
    bool portFault = false;  // the port could not be used or went away
    // Several meters answered the request every meter answers at once, at
    // this format: a bus of several meters (a bus inventory finds them).
    std::optional<Combination> bus;
    QString reason;  // why nothing was found (or the echo advice)
    int tried = 0;
    // Another COM number reaches the same device, searched under that number
    // (0: none): this one was not searched.
    qint16 sameAs = 0;
};

// Progress of one port, after each probe and at each pass.
struct Progress {
    qint16 port = 0;
    Combination current;
    int pass = 1;
    int tried = 0;
    int total = 0;  // probes of both passes
    qint64 elapsedMs = 0;
    qint64 leftMs = 0;  // the known cost of every probe not yet made
};

// The cost of one probe, for the floor and the time left.
struct ProbeRecord {
    Combination line;
    int pass = 1;
    qint64 wireMs = 0;  // every byte sent, at the rate
    qint64 waitMs = 0;  // wake-up pause plus the reply waits the probe allowed or used
    qint64 tookMs = 0;  // what it took on the clock
};

// What went over the line during one probe, and the search's own events
// (port opened or its format changed, waits and why they ended, echo, the
// probe's end), times from the probe's start. A value: it travels from a
// worker to the screens by copy.
struct ProbeTraffic {
    qint16 port = 0;
    Combination line;
    int pass = 1;
    int index = 0;       // 1, 2, ... over the port's search
    bool found = false;  // this probe found the port's meter
    QList<TrafficEntry> entries;
};

// A probe keeps at most this many entries: more than the longest probe
// records (wake-up lines, the reads, their replies in pieces and the events);
// a line that streams is bounded per probe before this.
inline constexpr int kProbeTrafficCapacity = 400;
// And at most this many bytes (a line that streams fills a probe's reply
// wait with data): the oldest go first, and a single entry is cut to it.
inline constexpr qsizetype kProbeTrafficBytes = 64 * 1024;

// A meter as the commands' JSON and the windows' exports carry it: port,
// baud, protocol, parity, address (a number where it is one; left out when
// it was not read), meter, type, revision, and the exception when it gave one.
QJsonObject MeterJson(const FoundMeter& m);

// "several meters answer at 19200 modbus-rtu none: a bus of several meters — take a bus inventory"
QString BusAdvice(const Combination& c);

inline constexpr const char* kEchoAdvice = "this adapter returns what it sends: choose RS-485 half duplex";

// The search of one port, on its own port object and clock. Not thread-bound:
// run it in whatever thread owns the port.
class PortSearch {
public:
    PortSearch(qint16 port, const SearchSpace& space, SerialControl& serial, Clock& clock, Timing timing = {});

    // Runs both passes (the second only when the first finds nothing) and
    // closes the port. cancel: checked in every wait.
    PortOutcome Run(const std::atomic<bool>* cancel = nullptr);

    void OnProgress(std::function<void(const Progress&)> fn) { m_progress = std::move(fn); }
    // Records every probe's traffic in `recorder` (owned by the caller, used
    // only from this search's thread; cleared at each probe) and hands each
    // probe's entries to `fn` when the probe ends.
    void RecordTraffic(TrafficRecorder* recorder, std::function<void(const ProbeTraffic&)> fn)
    {
        m_recorder = recorder;
        m_line.SetRecorder(recorder);
        m_probeDone = std::move(fn);
    }
    const QList<Combination>& Plan() const { return m_plan; }
    const QList<ProbeRecord>& Records() const { return m_records; }
    // The known cost of one probe in a pass (the most its waits allow).
    qint64 ProbeCostMs(const Combination& c, int pass) const;

private:
    enum class ProbeEnd { Reply, Nothing, Noise, Unconfirmed, Echo, PortFault, Cancelled, Refused };
    // A try whose request got no answer: its late answer is recognised by it.
    struct Unanswered {
        Combination line;
        QByteArray request;
    };
    static constexpr int kUnansweredKept = 4;

    ProbeEnd probe(const Combination& c, int pass, FoundMeter* found, bool retry);
    ProbeEnd exchange(const Combination& c, int pass, const QByteArray& frame, codec::CrcTable table, LineReply* reply,
                      qint64 settleMs = 0);
    std::optional<CheckedReply> confirmingRead(const Combination& c, const QByteArray& frame, codec::CrcTable table);
    CheckedReply judge(const Combination& c, const QByteArray& frame, const QByteArray& bytes,
                       codec::CrcTable* table) const;
    std::optional<Combination> lateAnswerOwner(const Combination& current);
    WaitPolicy policy(const Combination& c, int pass) const;
    QByteArray typeRequest(const Combination& c, codec::CrcTable table) const;
    int unit() const;
    bool open(const Combination& c);
    // The traffic of one probe: begun before it, handed over after it.
    void beginTraffic(const Combination& c, int pass);
    void endTraffic(const Combination& c, int pass, int index, ProbeEnd end, const FoundMeter& meter);
    void note(TrafficEntry::Event event, const QString& detail = {}, int code = 0);
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    qint64 wireMs(const Combination& c, qsizetype bytes) const;
    qint64 charMs(const Combination& c) const;
    qint64 replyWindowMs(const Combination& c, int pass) const;

    qint16 m_port;
    SearchSpace m_space;
    SerialControl& m_serial;
    Clock& m_clock;
    MeterLine m_line;
    Timing m_timing;
    QList<Combination> m_plan;
    QList<ProbeRecord> m_records;
    std::function<void(const Progress&)> m_progress;
    TrafficRecorder* m_recorder = nullptr;
    std::function<void(const ProbeTraffic&)> m_probeDone;
    const std::atomic<bool>* m_cancel = nullptr;
    QString m_failure;
    bool m_echoSeen = false;
    bool m_noiseSeen = false;
    std::optional<Combination> m_collision;  // the first format where several meters answered at once
    qint64 m_wire = 0;                       // wire time of what the current probe sent
    qint64 m_waitMs = 0;                     // the waits of the current probe
    QList<Unanswered> m_unanswered;          // the latest first
    QList<QByteArray> m_evidence;            // bytes no request of their try asked for
    QList<Combination> m_retried;
};

// What a worker needs for its port, made inside its own thread.
struct PortResources {
    std::unique_ptr<SerialControl> serial;
    Clock* clock = nullptr;  // the system clock or a test's own
    std::function<void()> cleanup;
};
using PortFactory = std::function<PortResources(qint16 port)>;

// What a COM number reaches: the device's file (device and inode numbers,
// through any link) and the name it is mapped to. known: false when the name
// could not be resolved (the search then tells its own reason).
struct DeviceIdentity {
    bool known = false;
    quint64 dev = 0, ino = 0;
    QString device;
};
using PortIdentity = std::function<DeviceIdentity(qint16 port)>;

// At most this many ports are searched at once. A few dozen: enough for any
// hub of adapters at full speed (each port waits on its own line most of the
// time), while every worker holds a thread, its event wake-up descriptors and
// its port, and 500 mapped ports must not take 500 threads and 1,500 files.
inline constexpr int kMaxPortsAtOnce = 32;
// Files one searched port may hold at once (its device, the thread's event
// wake-up pipe or eventfd, the lock file while it is taken), and the files the
// program keeps for itself beyond what it already has open.
inline constexpr int kFilesPerPort = 4;
inline constexpr int kFilesKept = 64;
// The ports searched at once under an open-file limit of `limit` with `inUse`
// files open (limit 0: none known).
int PortsAtOnce(quint64 limit, int inUse);

// The search of every port, kMaxPortsAtOnce (or what the open-file limit
// allows) at once, the rest queued. Signals arrive in the thread that called
// Start(); the caller never waits on a worker.
class FindMeterSearch : public QObject {
    Q_OBJECT
public:
    explicit FindMeterSearch(PortFactory factory, Timing timing = {}, QObject* parent = nullptr);
    ~FindMeterSearch() override;

    // Names that reach one device are searched once, under the first number:
    // the others finish at once with sameAs set. Null: every number searched.
    void SetIdentity(PortIdentity identity) { m_identity = std::move(identity); }
    // At most this many ports at once (tests; the open-file limit lowers it).
    void SetMaxPortsAtOnce(int n) { m_maxAtOnce = std::max(1, n); }

    void Start(const SearchSpace& space);
    // The ports searched at once by the latest Start(), and why fewer than
    // kMaxPortsAtOnce when the open-file limit lowered it (else empty).
    int PortsAtOnceUsed() const { return m_atOnce; }
    QString LimitNote() const { return m_limitNote; }
    // The ports waiting for a worker.
    int Waiting() const;
    // Every worker stops within one probe's wait and closes its port.
    void Cancel();
    bool Running() const { return m_running > 0; }
    // Blocks until every worker has ended (for the command line and tests).
    void WaitFinished();
    const QList<PortOutcome>& Outcomes() const { return m_outcomes; }
    // The ports a running search holds (Establish does not start on them).
    QList<qint16> BusyPorts() const { return m_busy; }

signals:
    void progress(const gs::findmeter::Progress& p);
    // After every probe of every port.
    void probeTraffic(const gs::findmeter::ProbeTraffic& t);
    void found(const gs::findmeter::FoundMeter& meter);
    void portFinished(const gs::findmeter::PortOutcome& outcome);
    void finished();

private:
    void workerDone(const PortOutcome& outcome);
    void runPort(qint16 port, const SearchSpace& space);
    // A probe's traffic waits here for a free slot: a slow reader of the
    // traffic holds the workers back instead of a queue growing in memory.
    static constexpr int kTrafficInFlight = 64;

    PortFactory m_factory;
    PortIdentity m_identity;
    int m_maxAtOnce = kMaxPortsAtOnce;
    int m_atOnce = 0;
    QString m_limitNote;
    mutable QMutex m_queueMutex;
    QList<qint16> m_queue;  // the ports no worker has taken yet
    QSemaphore m_trafficSlots{kTrafficInFlight};
    Timing m_timing;
    std::atomic<bool> m_cancel{false};
    std::vector<QThread*> m_threads;
    QList<PortOutcome> m_outcomes;
    QList<qint16> m_busy;
    int m_running = 0;
};

// The port factory of the program: a QSerialPort control per port (COM
// numbers through the folder's ComPorts.txt) on the system clock.
PortFactory SystemPortFactory(const QString& folder);
// The devices the folder's COM numbers reach.
PortIdentity SystemPortIdentity(const QString& folder);

}  // namespace gs::findmeter

Q_DECLARE_METATYPE(gs::findmeter::Progress)
Q_DECLARE_METATYPE(gs::findmeter::FoundMeter)
Q_DECLARE_METATYPE(gs::findmeter::PortOutcome)
Q_DECLARE_METATYPE(gs::findmeter::ProbeTraffic)
