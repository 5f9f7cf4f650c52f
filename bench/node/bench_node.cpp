// Node benchmarks, on loopback against the node simulator program:
//  1. LAN discovery of 250 nodes: time from the request until all 250 are
//     listed (target under 1.5 s, and all 250 listed), over several runs.
//     Then 2,000 nodes answering on port 1 and port 2 at once (4,000
//     answers in one burst): all listed in every run, within 250 ms.
//  2. Device discovery over addresses 1..247 behind one node at 19200 baud
//     Modbus RTU (meters at ten addresses): time per address beside the
//     wire-time minimum of the exchange, and their ratio.
// Addresses 127.140.x.y; the simulator is ours and is ended by its PID.
#include "ethernet/node_client.h"
#include "ethernet/node_protocol.h"
#include "node_sim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>

using namespace gs::node;
using namespace gs::nodesim;

namespace {

constexpr char kPort[] = "46379";
constexpr char kPort2[] = "46380";
constexpr char kTcp[] = "46702";

bool startSim(QProcess& sim, const QStringList& extra)
{
    sim.setProgram(QStringLiteral(GS_NODE_SIM));
    sim.setArguments(
        QStringList{"--subnet", "140", "--udp-port", kPort, "--tcp-port", kTcp, "--lifetime-ms", "120000"} + extra);
    sim.start();
    return sim.waitForStarted(5000) && sim.waitForReadyRead(15000) && sim.readAllStandardOutput().contains("ready");
}

void stopSim(QProcess& sim)
{
    sim.kill();
    sim.waitForFinished(5000);
}

// LAN discovery of `nodes` simulated nodes, `runs` times: time from the
// request until all are listed (min, median, max) and the fewest listed in a
// run. With two ports the nodes answer on port 1 and on port 2, and the
// client asks on both, so two answers per node arrive in one burst.
int discovery(int nodes, int runs, bool twoPorts, double goalMs)
{
    QProcess sim;
    QStringList args{"--nodes", QString::number(nodes), "--broadcast", "127.255.255.255"};
    if (twoPorts) args << "--udp-port2" << kPort2;
    if (!startSim(sim, args)) {
        std::fprintf(stderr, "bench_node: the simulator did not start\n");
        return 1;
    }
    ClientOptions o;
    o.BroadcastAddress = QStringLiteral("127.255.255.255");
    o.UdpPort1 = o.UdpPort2 = quint16(QByteArray(kPort).toUInt());
    if (twoPorts) o.UdpPort2 = quint16(QByteArray(kPort2).toUInt());
    o.DiscoveryWindowMs = 2000;
    QList<double> times;
    int worstListed = nodes;
    for (int run = 0; run < runs; ++run) {
        NodeClient client(o);
        QElapsedTimer t;
        double allListed = -1;
        QObject::connect(&client, &NodeClient::nodeFound, &client, [&] {
            if (client.Nodes().size() == nodes && allListed < 0) {
                allListed = t.nsecsElapsed() / 1e6;
                client.Cancel();  // all there: stop listening
            }
        });
        t.start();
        client.Discover(false);
        client.Wait();
        worstListed = std::min(worstListed, int(client.Nodes().size()));
        times << (allListed < 0 ? 1e9 : allListed);
    }
    stopSim(sim);
    std::sort(times.begin(), times.end());
    std::printf(
        "LAN discovery of %d nodes (%s), %d runs: all listed after min %.1f ms, median %.1f ms, max %.1f ms "
        "(goal <= %.0f ms); fewest listed in a run: %d of %d\n",
        nodes, twoPorts ? "asked on ports 1 and 2" : "one port", runs, times.first(), times[times.size() / 2],
        times.last(), goalMs, worstListed, nodes);
    return times.last() <= goalMs && worstListed == nodes ? 0 : 1;
}

int devices()
{
    const QList<int> meters = {1, 17, 42, 64, 99, 128, 150, 200, 233, 247};
    QStringList args{"--nodes", "1", "--broadcast", "none", "--time-scale", "1"};
    for (int a : meters) args << "--meter" << QStringLiteral("%1:1:6:0:1:68").arg(a);
    QProcess sim;
    if (!startSim(sim, args)) {
        std::fprintf(stderr, "bench_node: the simulator did not start\n");
        return 1;
    }
    ClientOptions o;
    o.ReplyTimeoutMs = 2000;
    NodeClient client(o);
    client.ConnectTo(QStringLiteral("127.140.0.1"), quint16(QByteArray(kTcp).toUInt()));
    if (client.Wait() != Outcome::Ok) {
        stopSim(sim);
        return 1;
    }
    client.PutSerial({1, 6, 0});  // Modbus RTU, 19200, no parity
    client.Wait();
    QElapsedTimer t;
    t.start();
    client.DiscoverDevices(1, 247, false, false);
    const Outcome r = client.Wait();
    const double totalMs = t.nsecsElapsed() / 1e6;
    stopSim(sim);
    if (r != Outcome::Ok) {
        std::fprintf(stderr, "bench_node: device discovery failed: %s\n", qPrintable(client.LastMessage()));
        return 1;
    }
    // The wire-time minimum: every address's probe, then the reply or the silence timeout.
    const LineSettings line{1, 6, 0};
    const int request = int(ProbeFrame(1, line).size());
    const int reply = 9;  // address, function, count, 2 registers, CRC
    double minimum = 0, bytesOnly = 0;
    for (int a = 1; a <= 247; ++a) {
        const bool there = meters.contains(a);
        minimum += TrialWireMs(request, there ? reply : 0, line);
        bytesOnly += (request + (there ? reply : 0)) * CharTimeMs(line);
    }
    std::printf(
        "Device discovery 1..247 at 19200 baud Modbus RTU, %d of %d devices found: %.2f ms per address; "
        "wire-time minimum %.2f ms per address (bytes alone %.2f ms, silence timeout %.1f ms); ratio %.3f\n",
        int(client.Devices().size()), int(meters.size()), totalMs / 247, minimum / 247, bytesOnly / 247,
        SilenceTimeoutMs(line), totalMs / minimum);
    return client.Devices().size() == meters.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    int rc = 0;
    if (a.size() < 2 || a.contains("discovery")) rc |= discovery(250, 7, false, 1500);
    if (a.size() < 2 || a.contains("discovery2000")) rc |= discovery(2000, 7, true, 250);
    if (a.size() < 2 || a.contains("devices")) rc |= devices();
    return rc;
}
