// The Find Meter search for real, over pseudo-terminals with the meter
// simulator behind them (QSerialPort, the system clock, one worker thread per
// port, each try's traffic recorded), printing four figures side by side:
//  1. one port: the search's wall time against its floor, the sum over the
//     probes it made of their wire time plus the reply wait each allowed or
//     used (target <= 1.10);
//  2. three ports at once against the slowest of the three searched alone
//     (target <= 1.10);
//  3. the time to find a meter at factory defaults, no Settings.SSS
//     (target <= 1.0 s);
//  4. the longest stall of the calling thread's event loop during the
//     three-port search: the worst lateness of a 5 ms timer (target < 16 ms).
// The meters of 1 and 2 sit late in the order (slow rates, Modbus ASCII), so
// most of the short pass runs before they answer.
//
//   bench_findmeter [--meter-sim PATH]
#include "protocol/find_meter.h"
#include "protocol/qt_serial_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace gs;
using namespace gs::findmeter;

namespace {

QString g_meterSim = QStringLiteral(GS_METER_SIM_PATH);

// A meter simulator on a pseudo-terminal; its device path.
struct Meter {
    std::unique_ptr<QProcess> proc = std::make_unique<QProcess>();
    QString device;
    Meter(const QStringList& args)
    {
        proc->start(g_meterSim, args);
        proc->waitForStarted(5000);
        QElapsedTimer t;
        t.start();
        while (!proc->canReadLine() && t.elapsed() < 10000) proc->waitForReadyRead(200);
        device = QString::fromLocal8Bit(proc->readLine()).trimmed();
    }
    ~Meter()
    {
        proc->terminate();
        if (!proc->waitForFinished(3000)) proc->kill();
        proc->waitForFinished(3000);
    }
};

// A search of one port in this thread, with its floor.
struct OneRun {
    double wallMs = 0, floorMs = 0;
    int probes = 0;
    bool found = false;
    std::vector<double> overheadMs;  // per try: what it took beyond its wire time and waits
};

OneRun searchOne(const QString& folder, qint16 port, const SearchSpace& space)
{
    QtSerialControl serial(folder);
    PortSearch search(port, space, serial, SystemClock());
    // Recording as a worker does: every try's traffic kept and handed over.
    TrafficRecorder recorder(kProbeTrafficCapacity);
    QList<ProbeTraffic> kept;
    search.RecordTraffic(&recorder, [&kept](const ProbeTraffic& t) { kept = {t}; });
    QElapsedTimer t;
    t.start();
    const PortOutcome out = search.Run();
    OneRun r;
    r.wallMs = double(t.elapsed());
    r.found = out.found;
    r.probes = out.tried;
    for (const ProbeRecord& p : search.Records()) {
        r.floorMs += double(p.wireMs + p.waitMs);
        r.overheadMs.push_back(double(p.tookMs - p.wireMs - p.waitMs));
    }
    std::sort(r.overheadMs.begin(), r.overheadMs.end());
    return r;
}

// The path's own turnaround: a meter that answers at once (--turnaround 0)
// at 115200 baud, the time from the end of the request to the first reply
// byte as the search sees it (pseudo-terminal, QSerialPort, event loop,
// scheduling). Sorted.
std::vector<double> pathTurnaround(const QString& folder)
{
    Meter m({"--protocol", "custom-ascii", "--baud", "115200", "--turnaround", "0"});
    QFile f(QDir(folder).filePath("ComPorts.txt"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QStringLiteral("COM9=%1\n").arg(m.device).toLocal8Bit());
    f.close();
    QtSerialControl serial(folder);
    serial.SetCommPort(9);
    serial.SetSettings(*gs::LineFormat::FromText("115200,n,8,1"));
    serial.SetPortOpen(true);
    std::vector<double> ms;
    const QByteArray request("*0X16D\r");
    const double wire = request.size() * 10 * 1000.0 / 115200;
    for (int i = 0; i < 40 && serial.PortOpen(); ++i) {
        serial.Input();
        QElapsedTimer t;
        t.start();
        serial.Output(request);
        while (serial.InBufferCount() == 0 && t.elapsed() < 1000) SystemClock().WaitUntil(SystemClock().NowMs() + 100);
        ms.push_back(double(t.nsecsElapsed()) / 1e6 - wire);
        QThread::msleep(5);
        serial.Input();
    }
    serial.SetPortOpen(false);
    std::sort(ms.begin(), ms.end());
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf("--meter-sim"); i >= 0 && i + 1 < args.size()) g_meterSim = args[i + 1];
    QTemporaryDir folder;

    // Three meters late in the order.
    const QList<QStringList> meterArgs{
        {"--protocol", "modbus-ascii", "--baud", "1200", "--parity", "odd"},
        {"--protocol", "modbus-rtu", "--baud", "600", "--parity", "odd"},
        {"--protocol", "modbus-ascii", "--baud", "2400", "--parity", "odd"},
    };
    std::vector<std::unique_ptr<Meter>> meters;
    QByteArray map;
    for (int i = 0; i < 3; ++i) {
        meters.push_back(std::make_unique<Meter>(meterArgs[i]));
        if (!meters.back()->device.startsWith('/')) {
            std::fprintf(stderr, "bench_findmeter: cannot start %s\n", qPrintable(g_meterSim));
            return 1;
        }
        map += QStringLiteral("COM%1=%2\n").arg(i + 1).arg(meters.back()->device).toLocal8Bit();
    }
    QFile f(QDir(folder.path()).filePath("ComPorts.txt"));
    f.open(QIODevice::WriteOnly);
    f.write(map);
    f.close();

    SearchSpace space;
    space.rates = DefaultRates(0);

    // 1 and the singles of 2.
    std::vector<OneRun> single;
    for (qint16 p = 1; p <= 3; ++p) single.push_back(searchOne(folder.path(), p, space));
    double worstRatio = 0, slowest = 0;
    for (const OneRun& r : single) {
        worstRatio = std::max(worstRatio, r.wallMs / r.floorMs);
        slowest = std::max(slowest, r.wallMs);
    }

    // 2 and 4: the three at once, with a 5 ms timer ticking in this thread.
    space.ports = {1, 2, 3};
    FindMeterSearch search(SystemPortFactory(folder.path()));
    QElapsedTimer tick;
    double worstLate = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        worstLate = std::max(worstLate, double(tick.nsecsElapsed()) / 1e6 - 5.0);
        tick.restart();
    });
    int found = 0;
    QObject::connect(&search, &FindMeterSearch::found, [&](const FoundMeter&) { ++found; });
    QElapsedTimer wall;
    wall.start();
    tick.start();
    timer.start(5);
    search.Start(space);
    search.WaitFinished();
    timer.stop();
    const double parallelMs = double(wall.elapsed());

    // 3: a meter at factory defaults (Custom ASCII, 9600, no parity).
    Meter factory({"--protocol", "custom-ascii", "--baud", "9600"});
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QStringLiteral("COM4=%1\n").arg(factory.device).toLocal8Bit());
    f.close();
    SearchSpace one;
    one.rates = DefaultRates(0);
    const OneRun defaults = searchOne(folder.path(), 4, one);

    const std::vector<double> turn = pathTurnaround(folder.path());

    std::printf("%-34s %10s %10s %8s %8s\n", "figure", "measured", "against", "ratio", "target");
    for (size_t i = 0; i < single.size(); ++i)
        std::printf("%-34s %8.0f ms %7.0f ms %8.3f %8s   (%d probes%s)\n",
                    qPrintable(QStringLiteral("one port, COM%1: wall / floor").arg(i + 1)), single[i].wallMs,
                    single[i].floorMs, single[i].wallMs / single[i].floorMs, "<= 1.10", single[i].probes,
                    single[i].found ? "" : ", NOT FOUND");
    for (size_t i = 0; i < single.size(); ++i) {
        const std::vector<double>& o = single[i].overheadMs;
        if (o.empty()) continue;
        double sum = 0;
        for (double v : o) sum += v;
        std::printf("%-34s median %.0f ms, max %.0f ms, sum %.0f ms over %zu tries\n",
                    qPrintable(QStringLiteral("  COM%1 per try beyond the floor").arg(i + 1)), o[o.size() / 2],
                    o.back(), sum, o.size());
    }
    std::printf("%-34s %8.0f ms %7.0f ms %8.3f %8s   (%d of 3 found)\n", "three ports / slowest single", parallelMs,
                slowest, parallelMs / slowest, "<= 1.10", found);
    std::printf("%-34s %8.0f ms %10s %8s %8s   (%d probes%s)\n", "meter at factory defaults", defaults.wallMs, "", "",
                "<= 1000", defaults.probes, defaults.found ? "" : ", NOT FOUND");
    std::printf("%-34s %8.2f ms %10s %8s %8s\n", "event-loop stall, three ports", worstLate, "", "", "< 16");
    {
        // What each pass costs at most on one port over the default space.
        QtSerialControl unused(folder.path());
        SearchSpace all;
        all.rates = DefaultRates(0);
        PortSearch plan(1, all, unused, SystemClock());
        qint64 pass1 = 0, pass2 = 0;
        for (const Combination& c : plan.Plan()) {
            pass1 += plan.ProbeCostMs(c, 1);
            pass2 += plan.ProbeCostMs(c, 2);
        }
        std::printf("%-34s pass 1 %.1f s, pass 2 %.1f s (%lld combinations; a port with no meter pays both)\n",
                    "most a pass costs, one port", pass1 / 1000.0, pass2 / 1000.0,
                    static_cast<long long>(plan.Plan().size()));
    }
    if (!turn.empty())
        std::printf("%-34s p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu replies (allowance %d ms)\n",
                    "path turnaround (pty, 115200)", turn[turn.size() / 2], turn[turn.size() * 99 / 100], turn.back(),
                    turn.size(), Timing{}.turnaroundAllowanceMs);
    std::printf("summary: worst one-port ratio %.3f, parallel ratio %.3f, factory defaults %.0f ms, stall %.2f ms\n",
                worstRatio, parallelMs / slowest, defaults.wallMs, worstLate);
    return 0;
}
