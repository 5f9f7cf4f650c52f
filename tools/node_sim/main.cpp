// gs_node_sim: simulated Ethernet nodes on loopback for tests and demos.
//
//   gs_node_sim [--nodes N] [--subnet S] [--broadcast ADDR] [--resolver ADDR:PORT]
//               [--udp-port P] [--udp-port2 P] [--tcp-port P] [--password PW] [--name NAME]
//               [--type 1..4] [--meter ADDR[:PROTO:BAUDIDX:PARITY:TYPE:REV]]...
//               [--busy-ms MS] [--fault NAME]... [--ignore FIELD]... [--time-scale X]
//               [--lifetime-ms MS] [--first-address A.B.C.D]
//
// Node i gets MAC 0020AB1xxxxx (xxxxx = i in hex) and address 127.S.(i/250).(i%250+1),
// or with --first-address the i-th address after that one (a network namespace
// test gives its own interfaces' addresses; the MACs then start at --subnet * 16).
// --ignore FIELD makes node 0 acknowledge a change of FIELD and keep the old
// value (NodeConfig::IgnoredFields names the fields).
// The password, name, type, meters, busy mode and faults apply to node 0 only
// (the others are plain, unprotected nodes). Every node answers discovery on
// --udp-port, and on --udp-port2 as its port 2 when that is given (the
// broadcast address is then heard on both). A port given as 0 is chosen
// when the first node starts. Prints "ready udp-port P tcp-port P
// resolver-port P" (the ports in use) once every socket is bound, and stops by
// itself after --lifetime-ms (default 10 minutes).
#include "node_sim.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

using namespace gs::nodesim;

namespace {

unsigned faultByName(const QString& n)
{
    static const QHash<QString, unsigned> faults = {{"silent", FaultSilent},
                                                    {"bad-checksum", FaultBadChecksum},
                                                    {"truncated", FaultTruncated},
                                                    {"oversized", FaultOversized},
                                                    {"tcp-mute", FaultTcpMute},
                                                    {"split", FaultSplitStream},
                                                    {"merge", FaultMergeStale},
                                                    {"unknown-option", FaultUnknownOption},
                                                    {"flood", FaultFlood},
                                                    {"out-of-range", FaultOutOfRange},
                                                    {"password-mute", FaultPasswordMute},
                                                    {"endless-search", FaultEndlessSearch}};
    return faults.value(n, ~0u);
}

int usage(const char* why)
{
    std::fprintf(stderr, "gs_node_sim: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    int nodes = 1, subnet = 77, lifetime = 600000;
    QString broadcast = QStringLiteral("127.255.255.255"), resolver;
    quint16 udpPort = gs::node::kUdpPort1, udpPort2 = 0, tcpPort = gs::node::kDefaultTcpPort;
    NodeConfig first;
    QHostAddress firstAddress;
    QList<BasicMeterSpec> meters;
    for (int i = 0; i < a.size(); ++i) {
        const QString k = a[i];
        const QString v = i + 1 < a.size() ? a[i + 1] : QString();
        const auto take = [&] {
            ++i;
            return v;
        };
        if (k == "--nodes")
            nodes = take().toInt();
        else if (k == "--subnet")
            subnet = take().toInt();
        else if (k == "--broadcast")
            broadcast = take();
        else if (k == "--resolver")
            resolver = take();
        else if (k == "--udp-port")
            udpPort = quint16(take().toUInt());
        else if (k == "--udp-port2")
            udpPort2 = quint16(take().toUInt());
        else if (k == "--tcp-port")
            tcpPort = quint16(take().toUInt());
        else if (k == "--password")
            first.Password = take();
        else if (k == "--name")
            first.Name = take();
        else if (k == "--type")
            first.Type = take().toInt();
        else if (k == "--busy-ms")
            first.BusyForMs = take().toInt();
        else if (k == "--time-scale")
            first.TimeScale = take().toDouble();
        else if (k == "--ignore")
            first.IgnoredFields << take();
        else if (k == "--first-address")
            firstAddress = QHostAddress(take());
        else if (k == "--lifetime-ms")
            lifetime = take().toInt();
        else if (k == "--fault") {
            const unsigned f = faultByName(take());
            if (f == ~0u) return usage("unknown fault");
            first.Faults |= f;
        } else if (k == "--meter") {
            const QStringList p = take().split(':');
            BasicMeterSpec m;
            m.Address = p.value(0).toInt();
            m.Line.Protocol = p.value(1, "1").toInt();
            m.Line.BaudIndex = p.value(2, "5").toInt();
            m.Line.Parity = p.value(3, "0").toInt();
            m.Type = p.value(4, "1").toInt();
            m.Revision = p.value(5, "68").toInt();
            if (m.Address < 1 || m.Address > 247) return usage("meter address must be 1..247");
            meters.append(m);
        } else {
            return usage(qPrintable(QStringLiteral("unknown option ") + k));
        }
    }
    if (nodes < 1 || nodes > 2000 || subnet < 1 || subnet > 254) return usage("--nodes 1..2000, --subnet 1..254");

    NodeSimulator sim;
    QString error;
    for (int i = 0; i < nodes; ++i) {
        NodeConfig c = i == 0 ? first : NodeConfig{};
        c.Mac = NodeSimulator::BatchMac(firstAddress.isNull() ? i : subnet * 16 + i);
        c.Address = firstAddress.isNull()
                        ? QHostAddress(QStringLiteral("127.%1.%2.%3").arg(subnet).arg(i / 250).arg(i % 250 + 1))
                        : QHostAddress(firstAddress.toIPv4Address() + quint32(i));
        if (c.Name.isEmpty()) c.Name = QStringLiteral("Node %1").arg(i + 1);
        c.UdpPort1 = udpPort;
        c.UdpPort2 = udpPort2 != 0 ? udpPort2 : udpPort;
        c.TcpPort = tcpPort;
        if (i != 0) c.TimeScale = first.TimeScale;
        if (!resolver.isEmpty()) c.Resolver = gs::node::U32(QHostAddress(resolver.section(':', 0, 0)).toIPv4Address());
        if (!sim.AddNode(c, &error)) return usage(qPrintable(error));
        // Port 0: the first node's chosen ports serve every node.
        udpPort = sim.Config(0).UdpPort1;
        if (udpPort2 != 0) udpPort2 = sim.Config(0).UdpPort2;
        tcpPort = sim.Config(0).TcpPort;
    }
    for (const auto& m : meters) sim.AddMeter(0, MakeBasicMeter(m));
    if (!broadcast.isEmpty() && broadcast != QLatin1String("none")) {
        if (!sim.ListenBroadcast(QHostAddress(broadcast), udpPort, &error)) return usage(qPrintable(error));
        if (udpPort2 != 0 && udpPort2 != udpPort && !sim.ListenBroadcast(QHostAddress(broadcast), udpPort2, &error))
            return usage(qPrintable(error));
    }
    quint16 resolverPort = 0;
    if (!resolver.isEmpty()) {
        const QStringList p = resolver.split(':');
        if (!sim.ServeResolution(QHostAddress(p.value(0)), quint16(p.value(1, "63180").toUInt()), &error,
                                 &resolverPort))
            return usage(qPrintable(error));
    }
    QTimer::singleShot(lifetime, &app, &QCoreApplication::quit);
    // The ports in use (a port given as 0 was chosen here).
    std::printf("ready udp-port %u tcp-port %u resolver-port %u\n", unsigned(udpPort), unsigned(tcpPort),
                unsigned(resolverPort));
    std::fflush(stdout);
    return app.exec();
}
