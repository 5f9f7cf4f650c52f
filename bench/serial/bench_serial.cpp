// Identification over a real pseudo-terminal against the meter simulator,
// per protocol at 9600 and 115200 baud:
//  - the wall time beside the paced minimum, which is the same identification
//    against the same meter model on virtual time: every wait the sequence
//    mandates (pauses before writes, fixed waits, silence limits) plus the
//    wire time of every frame and the meter's turnaround, with no cost for
//    anything else. Target ratio: within 1.03.
//  - the longest stall of the event loop while the identification runs: the
//    worst lateness of a 5 ms timer. Target: under 16 ms. Beside it, the
//    longest stretch the engine ran without yielding, the longest single
//    pass of the event loop with its short pause, and the same timer's worst
//    lateness in an idle event loop, measured first: what the machine itself
//    gives (on a busy machine, or a virtual one whose processors the host
//    shares out, a sleeping process can wait far longer than the engine
//    ever blocks).
//  - the same identification with the traffic recorder on (every write,
//    chunk and engine event recorded, as the traffic window and --trace
//    have it): its ratio, stall and stretch without yielding beside the
//    figures with the recorder off. Target: no measurable difference.
//
//   bench_serial [--meter-sim PATH]
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/establish_attempt.h"
#include "protocol/qt_serial_control.h"
#include "protocol/serial_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace gs;
using namespace gs::sim;

namespace {

// The real clock, recording the longest stretch the engine ran without
// yielding to the event loop (its own share of any stall) and the longest
// single yield (event handling plus the pause, stretched when the machine is
// busy and the process waits for a processor).
class GapClock final : public Clock {
public:
    GapClock() { m_timer.start(); }
    qint64 NowMs() override { return SystemClock().NowMs(); }
    void Yield() override
    {
        const qint64 took = timed([] { SystemClock().Yield(); });
        m_worstYieldNs = std::max(m_worstYieldNs, took);
    }
    // A wait sleeps on purpose: only the stretch before it counts.
    void WaitUntil(qint64 deadlineMs) override
    {
        timed([=] { SystemClock().WaitUntil(deadlineMs); });
    }
    double WorstGapMs() const { return m_worstNs / 1e6; }
    double WorstYieldMs() const { return m_worstYieldNs / 1e6; }

private:
    // Runs one pass of the event loop; records the stretch since the last
    // one and returns how long this one took.
    template <typename F>
    qint64 timed(F pass)
    {
        const qint64 now = m_timer.nsecsElapsed();
        if (m_last >= 0) m_worstNs = std::max(m_worstNs, now - m_last);
        pass();
        m_last = m_timer.nsecsElapsed();
        return m_last - now;
    }

    QElapsedTimer m_timer;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
    qint64 m_worstYieldNs = 0;
};

class NullSink final : public MessageSink {
public:
    void ShowMessage(const QString&, const QString&) override {}
};

struct State {
    SharedTables tables = SharedTables::Build();
    EngineState engine;
    SetupState setup;

    State(int protocol, const QString& baud)
    {
        setup.SetupString = QString::fromLatin1(kDefaultSetupString);
        setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        const std::array<QString, 10> rates = setup.RateTexts();
        setup.Write(SetupField::RateIndex, qint16(std::find(rates.begin(), rates.end(), baud) - rates.begin()));
        setup.CommPort = 3;
        setup.MeterRevision = QStringLiteral("0");
        engine.Protocol = qint16(protocol);
        setup.Write(SetupField::Protocol, protocol);
    }
};

constexpr int kTurnaroundMs = 5;

MeterConfig meterFor(int protocol)
{
    MeterConfig m;
    m.protocol = MeterProtocol(protocol);
    m.typeCode = 1;
    m.revision = 68;
    return m;
}

// The paced minimum: the identification on virtual time.
qint64 pacedMinimumMs(int protocol, const QString& baud)
{
    State st(protocol, baud);
    VirtualClock clock;
    SimulatedMeter meter(meterFor(protocol));
    SimulatedPort port(clock, meter);
    port.SetTurnaroundMs(kTurnaroundMs);
    NullSink sink;
    SerialEngine eng(st.engine, st.setup, st.tables, clock, port, sink);
    eng.IdentifyMeter();
    return st.engine.CommResult == 0 ? clock.NowMs() : -1;
}

// Every lateness of the 5 ms timer: the worst, the 99th percentile and how
// many passed the 16 ms mark.
struct Lateness {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double P99() const
    {
        if (ms.empty()) return 0;
        std::vector<double> v = ms;
        const size_t k = std::min(v.size() - 1, size_t(v.size() * 0.99));
        std::nth_element(v.begin(), v.begin() + qsizetype(k), v.end());
        return v[k];
    }
    int Over(double limit) const
    {
        return int(std::count_if(ms.begin(), ms.end(), [&](double v) { return v > limit; }));
    }
};

// A 5 ms timer and how late it fires, while it runs.
class TickProbe {
public:
    TickProbe()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_since.nsecsElapsed();
            if (m_last >= 0) m_late.Add((now - m_last) / 1e6 - 5.0);
            m_last = now;
        });
        m_since.start();
        m_tick.start();
    }
    Lateness Stop()
    {
        m_tick.stop();
        return m_late;
    }

private:
    QElapsedTimer m_since;
    QTimer m_tick;
    qint64 m_last = -1;
    Lateness m_late;
};

struct Measured {
    double wallMs = 0;
    Lateness late;
    double worstGapMs = 0;
    double worstYieldMs = 0;
    int result = -1;
};

Measured realRun(const QString& meterSim, int protocol, const QString& baud, bool record)
{
    static const char* kNames[] = {"custom-ascii", "modbus-rtu", "modbus-ascii"};
    Measured m;
    QTemporaryDir dir;
    QProcess sim;
    sim.start(meterSim, {"--protocol", kNames[protocol], "--type", "1", "--revision", "68", "--turnaround",
                         QString::number(kTurnaroundMs)});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) return m;
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QFile map(QDir(dir.path()).filePath("ComPorts.txt"));
    if (!map.open(QIODevice::WriteOnly)) return m;
    map.write(("COM3=" + device + "\n").toLocal8Bit());
    map.close();

    State st(protocol, baud);
    QtSerialControl port(dir.path());
    NullSink sink;
    GapClock clock;
    SerialEngine eng(st.engine, st.setup, st.tables, clock, port, sink);
    TrafficRecorder recorder;
    if (record) {
        eng.SetRecorder(&recorder);
        recorder.BeginAttempt(clock.NowMs(), QStringLiteral("bench"));
    }

    // The event loop's responsiveness during the attempt.
    TickProbe probe;
    QElapsedTimer wall;
    wall.start();
    eng.IdentifyMeter();
    m.wallMs = wall.nsecsElapsed() / 1e6;
    m.late = probe.Stop();
    m.result = st.engine.CommResult;
    m.worstGapMs = clock.WorstGapMs();
    m.worstYieldMs = clock.WorstYieldMs();
    eng.ShutdownComm();
    sim.terminate();
    sim.waitForFinished(3000);
    return m;
}

// The same 5 ms timer in an event loop with nothing else to do.
Lateness idleLateness(int durationMs)
{
    QEventLoop loop;
    QTimer::singleShot(durationMs, &loop, &QEventLoop::quit);
    TickProbe probe;
    loop.exec();
    return probe.Stop();
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString meterSim = QStringLiteral(GS_METER_SIM_PATH);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--meter-sim"));
    if (at >= 0 && at + 1 < args.size()) meterSim = args[at + 1];

    const Lateness idleLate = idleLateness(5000);
    const double idle = idleLate.Worst();
    std::printf(
        "idle event loop, a 5 ms timer over 5 s: worst lateness %.2f ms, 99th percentile %.2f ms, %d of %d "
        "ticks later than 16 ms\n",
        idle, idleLate.P99(), idleLate.Over(16), int(idleLate.ms.size()));
    std::printf("identification over a pseudo-terminal, meter simulator turnaround %d ms\n", kTurnaroundMs);
    std::printf("%-13s %7s %10s %10s %7s %9s %8s %8s %12s %9s %7s | %9s %9s %12s %7s\n", "protocol", "baud", "wall ms",
                "paced ms", "ratio", "stall ms", "p99 ms", ">16 ms", "no-yield ms", "pass ms", "result", "rec ratio",
                "rec stall", "rec no-yield", "result");
    const char* names[] = {"Custom ASCII", "Modbus RTU", "Modbus ASCII"};
    double worstRatio = 0, worstStall = 0, worstGap = 0, worstRecRatio = 0, worstRecStall = 0;
    bool allOk = true;
    for (int protocol = 0; protocol < 3; ++protocol) {
        for (const QString& baud : {QStringLiteral("9600"), QStringLiteral("115200")}) {
            const qint64 paced = pacedMinimumMs(protocol, baud);
            const Measured m = realRun(meterSim, protocol, baud, false);
            const Measured r = realRun(meterSim, protocol, baud, true);
            const double ratio = paced > 0 ? m.wallMs / double(paced) : 0;
            const double recRatio = paced > 0 ? r.wallMs / double(paced) : 0;
            std::printf(
                "%-13s %7s %10.1f %10lld %7.4f %9.2f %8.2f %4d/%-4d %12.2f %9.2f %7d | %9.4f %9.2f %12.2f %7d\n",
                names[protocol], qPrintable(baud), m.wallMs, static_cast<long long>(paced), ratio, m.late.Worst(),
                m.late.P99(), m.late.Over(16), int(m.late.ms.size()), m.worstGapMs, m.worstYieldMs, m.result, recRatio,
                r.late.Worst(), r.worstGapMs, r.result);
            std::fflush(stdout);
            worstRatio = std::max(worstRatio, ratio);
            worstStall = std::max(worstStall, m.late.Worst());
            worstGap = std::max(worstGap, m.worstGapMs);
            worstRecRatio = std::max(worstRecRatio, recRatio);
            worstRecStall = std::max(worstRecStall, r.late.Worst());
            allOk = allOk && m.result == 0 && r.result == 0 && paced > 0;
        }
    }
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
        std::fclose(f);
    }
    std::printf(
        "worst ratio %.4f (target <= 1.03), worst event-loop stall %.2f ms (target < 16), longest stretch "
        "without yielding %.2f ms; idle loop %.2f ms; load average %.2f%s\n",
        worstRatio, worstStall, worstGap, idle, load[0], allOk ? "" : "  -- some identification failed");
    std::printf("with the traffic recorder on: worst ratio %.4f, worst event-loop stall %.2f ms\n", worstRecRatio,
                worstRecStall);
    // A stall far above the stretch without yielding is time the process was
    // not given the processor (a busy machine), not time the engine blocked.
    char pressure[128] = {0};
    if (FILE* f = std::fopen("/proc/pressure/cpu", "r")) {
        if (!std::fgets(pressure, sizeof pressure, f)) pressure[0] = 0;
        std::fclose(f);
        std::printf("cpu pressure: %s", pressure);
    }
    return allOk ? 0 : 1;
}
