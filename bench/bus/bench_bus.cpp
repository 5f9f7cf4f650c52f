// The bus inventory for real, over a pseudo-terminal with a line of three
// meters behind it (meter_sim --bus-meter; QSerialPort, the system clock),
// printing:
//  1. a dead address: the wall time of a sweep of addresses where no meter
//     lives, per address, against its floor (the request's wire time, the
//     type reply's wire time and the reply allowance) (target <= 1.10);
//  2. a sweep of 1-247 at 19200 with three meters against its floor (every
//     address at the dead floor, plus the wire time of each meter's
//     identification reads) (target <= 1.10);
//  3. the same sweep at 9600 (target < 15 s);
//  4. the longest stall of the event loop with the Bus window open during a
//     sweep: the worst lateness of a 5 ms timer (target < 16 ms).
//
//   bench_bus [--meter-sim PATH]
#include "protocol/bus_inventory.h"
#include "protocol/qt_serial_control.h"
#include "ui/bus/frm_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

using namespace gs;
using namespace gs::findmeter;
using gs::ui::frmBus;

namespace {

QString g_meterSim = QStringLiteral(GS_METER_SIM_PATH);

// A line of three Modbus RTU meters at a rate (addresses 3, 12, 40) on a
// pseudo-terminal.
struct Line {
    std::unique_ptr<QProcess> proc = std::make_unique<QProcess>();
    QString device;
    explicit Line(qint32 baud)
    {
        proc->start(g_meterSim, {"--protocol", "modbus-rtu", "--baud", QString::number(baud), "--address", "40",
                                 "--bus-meter", "address=3,type=2,revision=54,turnaround=7", "--bus-meter",
                                 "address=12,type=3,revision=70,turnaround=9"});
        proc->waitForStarted(5000);
        QElapsedTimer t;
        t.start();
        while (!proc->canReadLine() && t.elapsed() < 10000) proc->waitForReadyRead(200);
        device = QString::fromLocal8Bit(proc->readLine()).trimmed();
    }
    ~Line()
    {
        proc->terminate();
        if (!proc->waitForFinished(3000)) proc->kill();
        proc->waitForFinished(3000);
    }
};

void mapPort(const QString& folder, const QString& device)
{
    QFile f(QDir(folder).filePath("ComPorts.txt"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QStringLiteral("COM3=%1\n").arg(device).toLocal8Bit());
}

BusSpace space(qint32 baud, int low, int high)
{
    BusSpace b;
    b.space.ports = {3};
    b.space.rates = {baud};
    b.space.protocols = {1};
    b.space.parities = {0};
    b.space.link = Link::Rs485Half;
    b.low = low;
    b.high = high;
    return b;
}

struct Sweep {
    double sweepMs = 0;  // from the first address asked to the end
    double floorMs = 0;
    int meters = 0;
    int addresses = 0;
};

Sweep sweep(const QString& folder, qint32 baud, int low, int high)
{
    QtSerialControl serial(folder);
    const BusSpace b = space(baud, low, high);
    BusInventory inventory(b, serial, SystemClock());
    QElapsedTimer t;
    qint64 sweepStart = -1;
    inventory.OnProgress([&](const BusProgress& p) {
        if (p.stage == 2 && sweepStart < 0) sweepStart = t.elapsed();
    });
    t.start();
    const BusOutcome out = inventory.Run();
    Sweep s;
    s.sweepMs = double(t.elapsed() - std::max<qint64>(0, sweepStart));
    s.meters = int(out.meters.size());
    s.addresses = BusHigh(b, 1) - BusLow(b, 1) + 1;
    const Combination c{baud, 1, 0};
    // Each meter's identification: its type read again, its own address and
    // its settings register, requests of 8 bytes and replies of 9, 7 and 7.
    const double identifyWire = (3 * 8 + 9 + 7 + 7) * 10 * 1000.0 / baud;
    s.floorMs = double(s.addresses * inventory.DeadAddressFloorMs(c)) + s.meters * identifyWire;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf("--meter-sim"); i >= 0 && i + 1 < args.size()) g_meterSim = args[i + 1];
    QTemporaryDir folder;

    Line fast(19200);
    if (!fast.device.startsWith('/')) {
        std::fprintf(stderr, "bench_bus: cannot start %s\n", qPrintable(g_meterSim));
        return 1;
    }
    mapPort(folder.path(), fast.device);
    // 1: addresses 100-247, where no meter lives.
    const Sweep dead = sweep(folder.path(), 19200, 100, 247);
    // 2: the whole range with its three meters.
    const Sweep whole = sweep(folder.path(), 19200, 1, 247);

    // 4: the window open, the sweep in its thread, a 5 ms timer in this one.
    double worstLate = 0;
    {
        frmBus window(3, space(19200, 1, 247), SystemPortFactory(folder.path()));
        window.show();
        // Drawn once before the clock starts: the stall is the sweep's.
        QApplication::processEvents();
        QElapsedTimer tick;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            worstLate = std::max(worstLate, double(tick.nsecsElapsed()) / 1e6 - 5.0);
            tick.restart();
        });
        QEventLoop loop;
        QObject::connect(&window, &frmBus::busyChanged, &loop, [&] {
            if (!window.Running()) loop.quit();
        });
        tick.start();
        timer.start(5);
        window.Start();
        if (window.Running()) loop.exec();
        timer.stop();
    }

    // 3: the same sweep at 9600.
    Line slow(9600);
    mapPort(folder.path(), slow.device);
    const Sweep nine = sweep(folder.path(), 9600, 1, 247);

    std::printf("%-40s %10s %10s %8s %8s\n", "figure", "measured", "against", "ratio", "target");
    std::printf("%-40s %7.2f ms %7.2f ms %8.3f %8s   (%d addresses)\n", "dead address, 19200: wall / floor",
                dead.sweepMs / dead.addresses, dead.floorMs / dead.addresses, dead.sweepMs / dead.floorMs, "<= 1.10",
                dead.addresses);
    std::printf("%-40s %7.0f ms %7.0f ms %8.3f %8s   (%d meters found of 3)\n", "sweep 1-247, 19200: wall / floor",
                whole.sweepMs, whole.floorMs, whole.sweepMs / whole.floorMs, "<= 1.10", whole.meters);
    std::printf("%-40s %7.0f ms %10s %8s %8s   (%d meters found of 3)\n", "sweep 1-247, 9600", nine.sweepMs, "", "",
                "< 15000", nine.meters);
    std::printf("%-40s %7.2f ms %10s %8s %8s\n", "event-loop stall, Bus window open", worstLate, "", "", "< 16");
    std::printf("summary: dead address %.3f, sweep 19200 %.3f, sweep 9600 %.1f s, stall %.2f ms\n",
                dead.sweepMs / dead.floorMs, whole.sweepMs / whole.floorMs, nine.sweepMs / 1000.0, worstLate);
    return 0;
}
