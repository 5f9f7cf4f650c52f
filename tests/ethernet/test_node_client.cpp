// The node client against simulated nodes on a simulated network on virtual
// time, in one process: discovery, locate, connection, settings, password,
// device discovery, the node file, and every kind of bad input a node or a
// stranger can send. No system socket is opened: the nodes listen on the
// protocol's own ports, and every timeout passes on virtual time, so bounds
// are checked to the millisecond.
#include "common/sim_nodes.h"
#include "ethernet/node_client.h"
#include "ethernet/node_file.h"
#include "ethernet/node_packets.h"
#include "node_sim.h"
#include "sim_network.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

using namespace gs::node;
using namespace gs::nodesim;

namespace {

// The client and the simulated nodes share the protocol's own discovery port; on the simulated
// network nothing is bound on the system, so two test programs can use the same numbers side by
// side.
constexpr quint16 kPort = kUdpPort1;       // discovery ports
constexpr quint16 kTcp = kDefaultTcpPort;  // node TCP port
// Used both as the client's resolution port and as the port the locate tests serve resolution on,
// so the two meet.
constexpr quint16 kResolver = kResolutionPort;
// Loopback-wide broadcast: the client's default discovery target in options() and the address
// simulators join with ListenBroadcast, so a plain LAN Discover reaches every node of 127.120.x.x.
const QHostAddress kBroadcast(QStringLiteral("127.255.255.255"));

// The network of the running test function (made afresh for each).
SimNetwork* g_net = nullptr;

// Virtual milliseconds since it was made.
struct Stopwatch {
    // Read when the object is built, so a Stopwatch can only be made inside a test function after
    // init() has set g_net; elapsed() then counts virtual time alone, which is why timeouts can be
    // compared to the exact millisecond.
    qint64 start = g_net->NowMs();
    qint64 elapsed() const { return g_net->NowMs() - start; }
};

QHostAddress addr(int i) { return QHostAddress(gs::test::SimNodeIp(120, i)); }

// Node i on the protocol's discovery and TCP ports, named "Node i+1"; tests change fields of this
// copy before AddNode.
NodeConfig node(int i) { return gs::test::SimNodeConfig(120, i, kPort, kTcp); }

// Client options scaled down for virtual time: every wait is a few hundred milliseconds, and
// bounds checked later derive from them, e.g. a failed locate takes LocateAttempts ×
// ReplyTimeoutMs = 2 × 300 = 600 ms.
ClientOptions options()
{
    ClientOptions o;
    o.BroadcastAddress = kBroadcast.toString();
    // The address locate() and locateRefusesWhatNoNodeCanHave() serve resolution on, and the value
    // a node's stored Resolver must equal to avoid the mismatch message.
    o.ResolutionServer = QStringLiteral("127.120.9.1");
    o.ResolutionPort = kResolver;
    o.UdpPort1 = o.UdpPort2 = kPort;
    o.DiscoveryWindowMs = 400;
    // One repeat sends each discovery request twice, so discoverLan sees every answer twice; tests
    // that count datagrams exactly set this to 0.
    o.DiscoveryRepeats = 1;
    o.DiscoveryRepeatMs = 100;
    o.ReplyTimeoutMs = 300;
    o.LocateAttempts = 2;
    o.ReconnectTimeoutMs = 700;
    o.ReconnectIntervalMs = 100;
    o.PollMs = 20;
    o.DiscoveryStallMs = 400;
    // Routes the client's sockets and timers through the network of the running test, so options()
    // must be called after init() and before cleanup().
    o.Net = g_net;
    return o;
}

// Two interfaces that can broadcast, the loopback and one that cannot.
QList<LocalInterface> fakeInterfaces()
{
    // Builds one address entry; a null broadcast gives a null QHostAddress, the form for an
    // interface with no broadcast address.
    const auto a = [](const char* ip, int prefix, const char* broadcast) {
        return InterfaceAddress{QHostAddress(QString::fromLatin1(ip)), prefix,
                                broadcast ? QHostAddress(QString::fromLatin1(broadcast)) : QHostAddress()};
    };
    // Entries are name, index, two flags and addresses: lo is marked loopback, plant0 and office0
    // can broadcast, tun0 cannot; the indexes 7 and 8 matter to InterfaceOf in discoveryTargets.
    return {{QStringLiteral("lo"), 1, true, false, {a("127.0.0.1", 8, nullptr)}},
            {QStringLiteral("plant0"), 7, false, true, {a("10.1.0.5", 16, "10.1.255.255")}},
            {QStringLiteral("office0"), 8, false, true, {a("10.2.0.5", 16, "10.2.255.255")}},
            {QStringLiteral("tun0"), 9, false, false, {a("10.3.0.5", 24, nullptr)}}};
}

// Starts a connection to node i with its MAC and runs it to the end; true only when the start was
// accepted and the outcome is Ok, so a busy, mute or faulty node gives false.
bool connectTo(NodeClient& c, int i = 0)
{
    return c.ConnectTo(addr(i).toString(), kTcp, MacText(NodeSimulator::BatchMac(i))) && c.Wait() == Outcome::Ok;
}

// One node protected by the password "Secret1" (with the faults given) and a
// client connected to it; ready says whether both came up.
struct ProtectedNode {
    // Members are built in declaration order: the simulator on g_net first, then the client, whose
    // options() also reads g_net; both need a test function running.
    NodeSimulator sim{*g_net};
    NodeClient client{options()};
    bool ready = false;

    explicit ProtectedNode(unsigned faults = FaultNone)
    {
        NodeConfig c = node(0);
        c.Password = QStringLiteral("Secret1");
        c.Faults = faults;
        QString error;
        // When AddNode fails the && skips connecting and ready stays false; tests check ready
        // before using client.
        ready = sim.AddNode(c, &error) && connectTo(client);
    }
};

}  // namespace

// Each private slot is one test function; init() and cleanup() bracket every one, so g_net points
// only at the network of the function now running.
class TestNodeClient : public QObject {
    Q_OBJECT
    std::unique_ptr<SimNetwork> m_net;

private slots:
    void init()
    {
        // A new network per test function: pending datagrams, timers, the virtual clock and the
        // sent and dropped counters all start afresh, so counts taken in one test are not
        // disturbed by another.
        m_net = std::make_unique<SimNetwork>();
        g_net = m_net.get();
    }
    void cleanup()
    {
        // g_net is cleared before the network is destroyed, so no helper is left holding a pointer
        // to a freed network.
        g_net = nullptr;
        m_net.reset();
    }

    void discoverLan()
    {
        NodeSimulator sim(*g_net);
        QString error;
        for (int i = 0; i < 5; ++i) {
            NodeConfig c = node(i);
            // Node 3 is busy for good; it still answers discovery, so it must be listed, flagged
            // Busy.
            if (i == 3) c.BusyForMs = -1;
            QVERIFY2(sim.AddNode(c, &error), qPrintable(error));
        }
        // The simulator hears a broadcast only on addresses it listens on; this joins the loopback
        // broadcast at the discovery port the client sends to.
        QVERIFY2(sim.ListenBroadcast(kBroadcast, kPort, &error), qPrintable(error));
        NodeClient client(options());
        QSignalSpy found(&client, &NodeClient::nodeFound);
        // false selects LAN discovery: a broadcast to the options' BroadcastAddress, with no
        // public address given.
        QVERIFY(client.Discover(false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), 5);
        // nodeFound fires once per listed node, not once per answer, though each node answers both
        // the request and its repeat.
        QCOMPARE(found.size(), 5);
        QStringList macs;
        for (const auto& n : client.Nodes()) {
            macs << n.Mac;
            QCOMPARE(n.UdpPort2, kPort);
            QCOMPARE(n.TcpPort, kTcp);
            QCOMPARE(n.Type, 2);
            QCOMPARE(n.Busy, n.Mac == MacText(NodeSimulator::BatchMac(3)));
            // The node's index is read back from the last hex digit of its MAC, which holds for
            // indexes below 16; each node must be listed with its own address.
            QCOMPARE(n.Ip, addr(int(n.Mac.right(1).toInt(nullptr, 16))).toString());
        }
        macs.sort();
        // After sorting, the first MAC is node 0's.
        QCOMPARE(macs.first(), QStringLiteral("0020AB100000"));
        // The repeat brings every answer twice: the second is not listed again.
        QVERIFY(client.Rejects().Duplicate >= 5);
    }

    // Which addresses a setting asks (no datagram sent): the configured one
    // first, each once; loopback and interfaces that cannot broadcast left out
    // of "all"; a loopback configured address keeps "all" on it alone.
    void discoveryTargets_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("configured");
        // Targets in the order asked, as "address@interface"; the configured address carries an
        // empty interface.
        QTest::addColumn<QString>("expected");  // "address@interface ..." or "error"
        // The configured address is plant0's own broadcast, so plant0 is not asked a second time;
        // lo and tun0 are left out of "all".
        QTest::newRow("all") << "all"
                             << "10.1.255.255"
                             << "10.1.255.255@ 10.2.255.255@office0";
        // An empty setting acts as "all": the configured limited broadcast first, then every
        // interface that can broadcast.
        QTest::newRow("empty is all") << ""
                                      << "255.255.255.255"
                                      << "255.255.255.255@ 10.1.255.255@plant0 10.2.255.255@office0";
        // "ALL" matches case-insensitively, and a loopback configured address replaces the
        // interface list with itself alone.
        QTest::newRow("loopback configured") << "ALL"
                                             << "127.255.255.255"
                                             << "127.255.255.255@";
        QTest::newRow("configured") << "configured"
                                    << "255.255.255.255"
                                    << "255.255.255.255@";
        // Named interfaces come in the order named, after the space following the comma is
        // dropped.
        QTest::newRow("names") << "office0, plant0"
                               << "255.255.255.255"
                               << "10.2.255.255@office0 10.1.255.255@plant0";
        // lo exists but is loopback; naming it is refused as no usable interface.
        QTest::newRow("loopback by name") << "lo"
                                          << "255.255.255.255"
                                          << "error";
        QTest::newRow("cannot broadcast") << "tun0"
                                          << "255.255.255.255"
                                          << "error";
        // One unknown name fails the whole setting, though plant0 alone would be accepted.
        QTest::newRow("unknown") << "plant0,eth9"
                                 << "255.255.255.255"
                                 << "error";
    }
    void discoveryTargets()
    {
        QFETCH(QString, setting);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QList<DiscoveryTarget> targets;
        QString error;
        // On failure only the error path is checked: the row must expect "error" and the message
        // must carry the "No IPv4 interface" wording.
        if (!DiscoveryTargets(setting, QHostAddress(configured), fakeInterfaces(), &targets, &error)) {
            QCOMPARE(QStringLiteral("error"), expected);
            QVERIFY(error.contains(QStringLiteral("No IPv4 interface")));
            return;
        }
        QStringList got;
        for (const auto& t : targets) got << t.Address.toString() + u'@' + t.Interface;
        QCOMPARE(got.join(u' '), expected);
        QCOMPARE(InterfaceOf(QHostAddress(QStringLiteral("10.2.3.4")), 0, fakeInterfaces()), QStringLiteral("office0"));
        QCOMPARE(InterfaceOf(QHostAddress(QStringLiteral("10.9.3.4")), 7, fakeInterfaces()), QStringLiteral("plant0"));
        // No subnet match and index 0: no interface, an empty string.
        QCOMPARE(InterfaceOf(QHostAddress(QStringLiteral("10.9.3.4")), 0, fakeInterfaces()), QString());
    }

    // Nodes behind two interfaces (two simulated subnets): each setting
    // reaches the nodes it names, every row says the interface it answered
    // on, and a name that is no interface is refused with nothing sent.
    void discoveryOnTwoInterfaces_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("expected");  // "MAC@interface", sorted
        // Plant nodes are indexes 0 and 1, office nodes 10 to 12, so their MACs end in 0, 1 and A,
        // B, C and never clash.
        const QStringList plant = {"0020AB100000@plant1", "0020AB100001@plant1"};
        const QStringList office = {"0020AB10000A@office1", "0020AB10000B@office1", "0020AB10000C@office1"};
        QTest::newRow("both by name") << "plant1,office1" << plant + office;
        QTest::newRow("one by name") << "office1" << office;
        // "configured" asks only the client's BroadcastAddress, set below to the plant broadcast,
        // so only plant nodes answer.
        QTest::newRow("configured") << "configured" << plant;
        // As in discoveryTargets, a loopback configured address keeps "all" on that address alone,
        // so again only plant nodes answer.
        QTest::newRow("all, loopback configured") << "all" << plant;
        // An empty expected list marks the refusal row.
        QTest::newRow("unknown") << "eth9" << QStringList();
    }
    void discoveryOnTwoInterfaces()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, expected);
        const QHostAddress plantBroadcast(QStringLiteral("127.61.255.255")),
            officeBroadcast(QStringLiteral("127.62.255.255"));
        NodeSimulator plant(*g_net), office(*g_net);
        QString error;
        for (int i = 0; i < 2; ++i)
            QVERIFY2(plant.AddNode(gs::test::SimNodeConfig(61, i, kPort, kTcp), &error), qPrintable(error));
        for (int i = 10; i < 13; ++i)
            QVERIFY2(office.AddNode(gs::test::SimNodeConfig(62, i, kPort, kTcp), &error), qPrintable(error));
        QVERIFY2(plant.ListenBroadcast(plantBroadcast, kPort, &error), qPrintable(error));
        QVERIFY2(office.ListenBroadcast(officeBroadcast, kPort, &error), qPrintable(error));
        ClientOptions o = options();
        o.BroadcastAddress = plantBroadcast.toString();
        // The interface setting under test.
        o.Interfaces = setting;
        // Replaces the system's interface list with two fake interfaces whose broadcast addresses
        // are the ones the two simulators listen on, so each name reaches exactly one subnet.
        o.ListInterfaces = [] {
            QList<LocalInterface> l;
            l.append(
                {QStringLiteral("plant1"),
                 0,
                 false,
                 true,
                 {{QHostAddress(QStringLiteral("127.61.0.100")), 16, QHostAddress(QStringLiteral("127.61.255.255"))}}});
            l.append(
                {QStringLiteral("office1"),
                 0,
                 false,
                 true,
                 {{QHostAddress(QStringLiteral("127.62.0.100")), 16, QHostAddress(QStringLiteral("127.62.255.255"))}}});
            return l;
        };
        NodeClient client(o);
        if (expected.isEmpty()) {
            // Refused at once: Discover returns false, the outcome is Refused, and the message
            // names the unknown interface.
            QVERIFY(!client.Discover(false));
            QCOMPARE(client.LastOutcome(), Outcome::Refused);
            QVERIFY(client.LastMessage().contains(QStringLiteral("eth9")));
            return;
        }
        QVERIFY(client.Discover(false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QStringList got;
        // Each listed node records the interface its answer came in on.
        for (const auto& n : client.Nodes()) got << n.Mac + u'@' + n.Interface;
        got.sort();
        QCOMPARE(got, expected);
    }

    void discoveryFaults_data()
    {
        QTest::addColumn<unsigned>("fault");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("counter");
        // A silent node leaves no reject counter to check.
        QTest::newRow("silent") << unsigned(FaultSilent) << 0 << "";
        QTest::newRow("bad checksum") << unsigned(FaultBadChecksum) << 0 << "checksum";
        QTest::newRow("truncated") << unsigned(FaultTruncated) << 0 << "length";
        QTest::newRow("length past packet") << unsigned(FaultOversized) << 0 << "length";
        // The node answers with more made-up nodes than MaxNodes (50, set below): exactly 50 are
        // listed and the rest counted as over the limit.
        QTest::newRow("flood of made-up nodes") << unsigned(FaultFlood) << 50 << "limit";
    }
    void discoveryFaults()
    {
        QFETCH(unsigned, fault);
        QFETCH(int, listed);
        QFETCH(QString, counter);
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.Faults = fault;
        QVERIFY2(sim.AddNode(c, &error), qPrintable(error));
        ClientOptions o = options();
        // The request goes straight to node 0's address, so no broadcast listener is needed in
        // this test.
        o.BroadcastAddress = addr(0).toString();
        o.MaxNodes = 50;
        NodeClient client(o);
        QVERIFY(client.Discover(false));
        // The outcome is not compared here; it is checked below only for rows that list nothing.
        client.Wait();
        QCOMPARE(client.Nodes().size(), listed);
        // Whatever was wrong with the answers, a row that lists nothing ends NoAnswer with the
        // usual "No Nodes" message and title.
        if (listed == 0) {
            QCOMPARE(client.LastOutcome(), Outcome::NoAnswer);
            QCOMPARE(client.LastMessage(), QStringLiteral("No Nodes Discovered."));
            QCOMPARE(client.LastTitle(), QStringLiteral("No Nodes"));
        }
        const RejectCounts& r = client.Rejects();
        if (counter == "checksum") QVERIFY(r.BadChecksum > 0);
        if (counter == "length") QVERIFY(r.BadLength > 0);
        if (counter == "limit") QVERIFY(r.OverLimit > 0);
    }

    void discoveryKeepsEveryAnswerOfABurst()
    {
        // 2,000 nodes answer the request on port 1 and the one on port 2 in
        // the same instant: 4,000 answers land before the client reads any,
        // more than a socket's default receive buffer holds.
        constexpr int kNodes = 2000;
        // A second port distinct from kPort, so the two requests reach two listeners and each node
        // answers both.
        constexpr quint16 kPort2 = kPort + 1;  // a port 2 of their own
        NodeSimulator sim(*g_net);
        QString error;
        for (int i = 0; i < kNodes; ++i) {
            NodeConfig c = node(i);
            c.UdpPort2 = kPort2;
            QVERIFY2(sim.AddNode(c, &error), qPrintable(error));
        }
        QVERIFY2(sim.ListenBroadcast(kBroadcast, kPort, &error), qPrintable(error));
        QVERIFY2(sim.ListenBroadcast(kBroadcast, kPort2, &error), qPrintable(error));
        ClientOptions o = options();
        o.UdpPort2 = kPort2;
        // No repeats, so exactly one request goes to each port and the datagram count below is
        // exact.
        o.DiscoveryRepeats = 0;
        NodeClient client(o);
        QSignalSpy found(&client, &NodeClient::nodeFound);
        // Counter taken before Discover so the setup's traffic is not counted.
        const qint64 sent = g_net->DatagramsSent();
        QVERIFY(client.Discover(false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), kNodes);
        QCOMPARE(found.size(), kNodes);
        // None dropped: the client's socket must hold all 4,000 answers that arrive before it
        // reads any.
        QCOMPARE(g_net->DatagramsDropped(), 0);
        // The requests are as before: one to each port, answered twice per node.
        QCOMPARE(g_net->DatagramsSent() - sent, 2 + 2 * kNodes);
        // Each node is heard on both ports; its second answer is a duplicate, 2,000 in all.
        QCOMPARE(client.Rejects().Duplicate, kNodes);

        // The same burst to a socket left at the system's default loses answers.
        DatagramSocket* plain = g_net->NewDatagramSocket(this);
        // A loopback socket on a port the network chooses, left with its default receive buffer
        // and no client behind it.
        QVERIFY(plain->Bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        int kept = 0;
        // Counts every non-empty datagram as it is read.
        connect(plain, &DatagramSocket::readyRead, this, [&] {
            while (plain->HasPending()) kept += plain->Receive(2048).Data.isEmpty() ? 0 : 1;
        });
        Header h;
        h.Command = CmdDiscover;
        h.RequestId = 77;
        // A discovery request built by hand with request id 77 and sent once to kPort, so at most
        // one answer per node comes back.
        plain->Send(BuildPacket(h, QByteArray(2, '\0') + U16(kPort) + QByteArray(2, '\0')), kBroadcast, kPort);
        // Runs virtual time until nothing is pending, at most 1,000 ms.
        QVERIFY(g_net->RunUntil([] { return g_net->Idle(); }, 1000));
        // Some answers arrive but not all: the default buffer overflows.
        QVERIFY(kept > 0 && kept < kNodes);
        // Every lost answer is counted by the network: kept plus dropped is 2,000.
        QCOMPARE(g_net->DatagramsDropped(), kNodes - kept);
        // Deleting the socket now ends its connection, whose handler captures locals by reference,
        // before the function returns.
        delete plain;
    }

    void wanIgnoresStrangersAndOtherRequests()
    {
        // The "router" answers once rightly; a stranger answers with the right
        // request id from another address, and the router once with a wrong id.
        DatagramSocket* router = g_net->NewDatagramSocket(this);
        DatagramSocket* stranger = g_net->NewDatagramSocket(this);
        // Router and stranger on two loopback addresses at the discovery port; the client is given
        // only the router's address.
        QVERIFY(router->Bind(QHostAddress("127.120.5.1"), kPort));
        QVERIFY(stranger->Bind(QHostAddress("127.120.5.2"), kPort));
        connect(router, &DatagramSocket::readyRead, this, [&] {
            while (router->HasPending()) {
                const Datagram d = router->Receive(2048);
                Packet p;
                int used = 0;
                // Anything that is not a well-formed request is ignored.
                if (ParsePacket(d.Data, true, &p, &used) != ParseResult::Ok) continue;
                Header h;
                h.Command = CmdDiscover;
                h.Reply = true;
                h.RequestId = p.Head.RequestId;
                // reply() rewrites the shared header h each time, so the three packets differ only
                // in MAC and request id.
                const auto reply = [&](const QByteArray& mac, quint16 id) {
                    h.Mac = QByteArray::fromHex(mac);
                    h.RequestId = id;
                    return BuildPacket(h, BuildValueList({{OptName, "x"}}));
                };
                // Sent first: the right request id, but from an address the client did not ask.
                stranger->Send(reply("0020AB999999", p.Head.RequestId), d.Sender, d.SenderPort);
                // From the right address with an id 7 higher; the quint16 cast wraps past 65535 as
                // the field does.
                router->Send(reply("0020AB888888", quint16(p.Head.RequestId + 7)), d.Sender, d.SenderPort);
                // The only answer that must be listed.
                router->Send(reply("0020AB777777", p.Head.RequestId), d.Sender, d.SenderPort);
            }
        });
        ClientOptions o = options();
        o.DiscoveryRepeats = 0;
        NodeClient client(o);
        // true with a public address: WAN discovery, a request sent to that address instead of a
        // broadcast.
        QVERIFY(client.Discover(true, QStringLiteral("127.120.5.1")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), 1);
        QCOMPARE(client.Nodes().first().Mac, QStringLiteral("0020AB777777"));
        // The stranger is counted as a stranger and the wrong id as a wrong request, and neither
        // is listed.
        QVERIFY(client.Rejects().Stranger >= 1);
        QVERIFY(client.Rejects().WrongRequest >= 1);
    }

    // A node behind a router is forwarded on its own port 2: discovery goes to
    // port 1, port 2 and the ports 2 of the nodes met before.
    void discoveryReachesPortTwo()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        // Port 1 of this node differs from the client's kPort, so only its port 2, kPort + 12, can
        // reach it.
        c.UdpPort1 = kPort + 11;  // port 1 does not reach this node
        c.UdpPort2 = kPort + 12;
        QVERIFY2(sim.AddNode(c, &error), qPrintable(error));
        ClientOptions o = options();
        o.DiscoveryRepeats = 0;
        {
            NodeClient client(o);
            QVERIFY(client.Discover(true, addr(0).toString()));
            // With UdpPort2 equal to kPort the client asks kPort alone and the node never hears
            // it.
            QCOMPARE(client.Wait(), Outcome::NoAnswer);
        }
        o.UdpPort2 = kPort + 12;
        {
            NodeClient client(o);
            // The ports asked: port 1, then port 2.
            QCOMPARE(client.DiscoveryPorts(), (QList<quint16>{kPort, quint16(kPort + 12)}));
            QVERIFY(client.Discover(true, addr(0).toString()));
            QCOMPARE(client.Wait(), Outcome::Ok);
            QCOMPARE(client.Nodes().size(), 1);
        }
        o.UdpPort2 = kPort;
        NodeClient client(o);
        // Port 2 values of nodes met before; kPort is already port 1 and kPort + 12 is given
        // twice, yet each port appears once in the list.
        client.SetKnownPorts2({kPort, quint16(kPort + 12), quint16(kPort + 12)});
        QCOMPARE(client.DiscoveryPorts(), (QList<quint16>{kPort, quint16(kPort + 12)}));
        QVERIFY(client.Discover(true, addr(0).toString()));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), 1);
        // The node found records kPort + 12 as its port 2.
        QCOMPARE(client.Nodes().first().UdpPort2, quint16(kPort + 12));
    }

    void wanRefusals_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // An empty address gives a prompt rather than an error text, with the same title.
        QTest::newRow("no address") << ""
                                    << "Enter the Router's Public IP Address and click 'Repeat Node Discovery'."
                                    << "IP Error";
        QTest::newRow("every part 0, written long") << "00.0.0.000"
                                                    << "IP Address Error.  00.0.0.000  is invalid"
                                                    << "IP Error";
        QTest::newRow("0.0.0.0") << "0.0.0.0"
                                 << "IP Address Error.  0.0.0.0  is invalid"
                                 << "IP Error";
        // 300 is beyond a byte, so the address is refused.
        QTest::newRow("part above 255") << "198.51.100.300"
                                        << "IP Address Error.  198.51.100.300  is invalid"
                                        << "IP Error";
        // Three parts are not an IPv4 address.
        QTest::newRow("three parts") << "198.51.100"
                                     << "IP Address Error.  198.51.100  is invalid"
                                     << "IP Error";
    }
    void wanRefusals()
    {
        QFETCH(QString, ip);
        QFETCH(QString, text);
        QFETCH(QString, title);
        NodeClient client(options());
        // Refused before anything is sent: false, a Refused outcome, and no exchange left running.
        QVERIFY(!client.Discover(true, ip));
        QCOMPARE(client.LastOutcome(), Outcome::Refused);
        QCOMPARE(client.LastMessage(), text);
        QCOMPARE(client.LastTitle(), title);
        QVERIFY(!client.Busy());
    }

    void macChecks_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // Hyphens are reported before the length check, though the text with hyphens is 17
        // characters.
        QTest::newRow("hyphens before length") << "00-20-AB-CD-EF-01"
                                               << "Do not enter any hyphens between the hex characters"
                                               << "Omit Hyphens";
        QTest::newRow("blank") << "0020AB CDEF01"
                               << "Do not enter any spaces between the hex characters"
                               << "Omit Spaces";
        // 11 characters, one short of 12.
        QTest::newRow("11 characters") << "0020ABCDEF0"
                                       << "Expecting 12 hex characters"
                                       << "Check MAC Addr";
        // The first bad character is reported with its 1-based position: G is the 11th; the
        // message has no space before the number.
        QTest::newRow("G at 11") << "0020ABCDEFGH"
                                 << "Character number11 is not a hex character 0-9, A-F"
                                 << "Invalid Characters";
        // Lower-case hex is accepted; an empty text and title mean no problem.
        QTest::newRow("good") << "0020abcdef01"
                              << ""
                              << "";
    }
    void macChecks()
    {
        QFETCH(QString, mac);
        QFETCH(QString, text);
        QFETCH(QString, title);
        const auto p = gs::node::CheckMac(mac);
        QCOMPARE(p.Text, text);
        QCOMPARE(p.Title, title);
    }

    void locate()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        // The public address the resolution server reports for this node.
        c.PublicAddress = QHostAddress("127.120.7.7");
        // The node stores the same resolution server the client asks, so the locate gives no
        // warning.
        c.Resolver = U32(QHostAddress("127.120.9.1").toIPv4Address());
        QVERIFY(sim.AddNode(c, &error));
        NodeConfig d = node(1);  // stores another resolution server
        QVERIFY(sim.AddNode(d, &error));
        // One resolution server serves both nodes, on the address and port the client options
        // name.
        QVERIFY2(sim.ServeResolution(QHostAddress("127.120.9.1"), kResolver, &error), qPrintable(error));
        NodeClient client(options());
        QVERIFY(client.Locate(QStringLiteral("0020AB100000")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        // LocatedIp holds the public address the server returned; an empty LastMessage means
        // nothing to warn of.
        QCOMPARE(client.LocatedIp(), QStringLiteral("127.120.7.7"));
        QCOMPARE(client.LastMessage(), QString());

        QVERIFY(client.Locate(QStringLiteral("0020AB100001")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        // Node 1 stores another resolution server: the locate still ends Ok, but the message names
        // both addresses.
        QCOMPARE(client.LastMessage(),
                 QStringLiteral("Resolution Server IP Address S/B 127.120.9.1, Node has stored 192.0.2.80"));

        // A MAC the server does not know: Failed, and the message names the MAC.
        QVERIFY(client.Locate(QStringLiteral("0020AB0000FF")));
        QCOMPARE(client.Wait(), Outcome::Failed);
        QVERIFY(client.LastMessage().contains(QStringLiteral("0020AB0000FF")));

        // A MAC too short is refused before sending, with the same title as CheckMac's length
        // error.
        QVERIFY(!client.Locate(QStringLiteral("0020AB00")));
        QCOMPARE(client.LastTitle(), QStringLiteral("Check MAC Addr"));
    }

    // A resolver's answer that no node can have is not stored; a resolution
    // server setting that was wrong in the file sends nothing at all.
    void locateRefusesWhatNoNodeCanHave()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.PublicAddress = QHostAddress("0.0.0.0");
        c.Resolver = U32(QHostAddress("127.120.9.1").toIPv4Address());
        QVERIFY(sim.AddNode(c, &error));
        QVERIFY2(sim.ServeResolution(QHostAddress("127.120.9.1"), kResolver, &error), qPrintable(error));
        NodeClient client(options());
        QVERIFY(client.Locate(QStringLiteral("0020AB100000")));
        // The locate fails, LocatedIp stays empty, and the message names both the address and the
        // MAC.
        QCOMPARE(client.Wait(), Outcome::Failed);
        QCOMPARE(client.LocatedIp(), QString());
        QVERIFY2(client.LastMessage().contains("0.0.0.0") && client.LastMessage().contains("0020AB100000"),
                 qPrintable(client.LastMessage()));

        ClientOptions o = options();
        // A resolution problem set in the options blocks every locate; the client shows the text
        // exactly as given.
        o.ResolutionProblem = QStringLiteral(
            "resolutionServer=127.120.9.1:99999 in Gaugeset.ini: \"99999\" is not a "
            "port number (1 to 65535)");
        NodeClient wrong(o);
        QVERIFY(!wrong.Locate(QStringLiteral("0020AB100000")));
        QCOMPARE(wrong.LastOutcome(), Outcome::Refused);
        QCOMPARE(wrong.LastMessage(), o.ResolutionProblem);
    }

    void locateWithoutServerEnds()
    {
        ClientOptions o = options();
        o.ResolutionServer = QStringLiteral("127.120.9.99");  // nothing listens there
        NodeClient client(o);
        const Stopwatch t;
        QVERIFY(client.Locate(QStringLiteral("0020AB100000")));
        QCOMPARE(client.Wait(), Outcome::NoAnswer);
        // Nothing answers, so each of the 2 attempts waits its full 300 ms: exactly 600 ms of
        // virtual time.
        QCOMPARE(t.elapsed(), qint64(o.LocateAttempts * o.ReplyTimeoutMs));  // each attempt waits its timeout
        QCOMPARE(client.LastTitle(), QStringLiteral("No Response"));
    }

    void settingsRoundTrip()
    {
        NodeSimulator sim(*g_net);
        QString error;
        QVERIFY(sim.AddNode(node(0), &error));
        NodeClient client(options());
        QSignalSpy states(&client, &NodeClient::connectionStateChanged);
        // Connecting reads the node's identity: name, type and revision come from the simulator's
        // defaults.
        QVERIFY(connectTo(client));
        QVERIFY(client.IsConnected());
        QCOMPARE(client.Identity().Name, QStringLiteral("Node 1"));
        QCOMPARE(NodeTypeText(client.Identity().Type), QStringLiteral("KNET485"));
        QCOMPARE(client.Identity().Revision, QStringLiteral("1.07"));
        QCOMPARE(client.ConnectionStateText(), QStringLiteral("Connected"));
        QVERIFY(!states.isEmpty());

        // The simulated node's default serial settings: protocol 1, baud index 5.
        QVERIFY(client.GetSerial());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Serial().Protocol, 1);
        QCOMPARE(client.Serial().BaudIndex, 5);

        // Custom ASCII always runs without parity.
        QVERIFY(client.PutSerial({0, 6, 2}));
        // Parity 2 is given yet the node ends with parity 0, and the exchange still ends Ok.
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(sim.Config(0).Serial.Protocol, 0);
        QCOMPARE(sim.Config(0).Serial.BaudIndex, 6);
        QCOMPARE(sim.Config(0).Serial.Parity, 0);

        AdvancedSettings a;
        a.StaticIp = QStringLiteral("198.51.100.10");
        a.Gateway = QStringLiteral("198.51.100.1");
        a.Subnet = QStringLiteral("255.255.255.0");
        a.Function = 1;
        a.TimeoutSeconds = 16;
        // Put then Get: the values compared are the ones read back from the node.
        QVERIFY(client.PutAdvanced(a));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QVERIFY(client.GetAdvanced());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Advanced().StaticIp, QStringLiteral("198.51.100.10"));
        QCOMPARE(client.Advanced().Subnet, QStringLiteral("255.255.255.0"));
        QCOMPARE(client.Advanced().Function, 1);
        QCOMPARE(client.Advanced().TimeoutSeconds, 16u);
        // Values outside the node's ranges are refused before anything is sent.
        a.TimeoutSeconds = 15;
        // 15 seconds is refused while 16 is accepted; nothing is sent for a refused value.
        QVERIFY(!client.PutAdvanced(a));
        // Protocol 3 is out of range, so this Put is refused too.
        QVERIFY(!client.PutSerial({3, 0, 0}));

        QVERIFY(client.SetNodeType(4));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(sim.Config(0).Type, 4);
        // 31 characters is the most a name may have; 32 is refused, and CheckName gives a
        // three-part text joined by "|".
        QVERIFY(client.SetNodeName(QString(31, 'n')));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(sim.Config(0).Name, QString(31, 'n'));
        QVERIFY(!client.SetNodeName(QString(32, 'n')));
        QCOMPARE(
            gs::node::CheckName(QString(32, 'n')).Text,
            QStringLiteral("Length of Name is 32 characters.|The maximum allowed is 31 characters.|Name not saved."));
    }

    // Every change is read back: a value the node acknowledged but kept is
    // named with what it kept and what was sent; the rest is as before.
    void changeReadBack_data()
    {
        // ignored names the field the simulated node acknowledges but does not store.
        QTest::addColumn<QString>("ignored");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        // An empty text means every value is taken: outcome Ok, no value listed, no message.
        QTest::newRow("serial, all taken") << ""
                                           << "serial"
                                           << "";
        // PutSerial below sends baud index 6, shown as 19200; the node keeps its default, shown as
        // 9600.
        QTest::newRow("baud") << "baud"
                              << "serial"
                              << "The node kept Baud 9600; 19200 was sent.";
        QTest::newRow("parity") << "parity"
                                << "serial"
                                << "The node kept Parity None; Even was sent.";
        QTest::newRow("advanced, all taken") << ""
                                             << "advanced"
                                             << "";
        QTest::newRow("gateway") << "gateway"
                                 << "advanced"
                                 << "The node kept Gateway 0.0.0.0; 198.51.100.1 was sent.";
        // TimeoutSeconds 60 is sent; the node keeps 0.
        QTest::newRow("timeout") << "timeout"
                                 << "advanced"
                                 << "The node kept TCP Connection Timeout 0 s; 60 s was sent.";
        QTest::newRow("tcp port") << "tcp-port"
                                  << "advanced"
                                  << "The node kept TCP Port 502; 1502 was sent.";
        // SetNodeType(4) is sent; the node keeps its own type.
        QTest::newRow("type") << "type"
                              << "type"
                              << "The node kept Node Type KNET485; KTNET485 was sent.";
        QTest::newRow("name") << "name"
                              << "name"
                              << "The node kept Name \"Node 1\"; \"Pump 2\" was sent.";
        // A device name needs a device, so this row discovers address 3 first.
        QTest::newRow("device name") << "device-name"
                                     << "device name"
                                     << "The node kept Device 3 Name \"\"; \"Tank 3\" was sent.";
        // Changing from OpenAccess to a password turns protection on; the node keeps it off.
        QTest::newRow("password protection") << "password"
                                             << "password"
                                             << "The node kept Password protection no; yes was sent.";
        QTest::newRow("password, taken") << ""
                                         << "password"
                                         << "";
    }
    void changeReadBack()
    {
        QFETCH(QString, ignored);
        QFETCH(QString, change);
        QFETCH(QString, text);
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        if (!ignored.isEmpty()) c.IgnoredFields << ignored;
        QVERIFY(sim.AddNode(c, &error));
        // One meter at address 3, used only by the device-name row.
        sim.AddMeter(0, MakeBasicMeter({3, 1, 68, {1, 5, 0}}));
        NodeClient client(options());
        QVERIFY(connectTo(client));
        // The spy is made after connecting, so it sees only messages of the change.
        QSignalSpy said(&client, &NodeClient::message);
        bool started = false;
        if (change == "serial") {
            started = client.PutSerial({1, 6, 2});
        } else if (change == "advanced") {
            AdvancedSettings a;
            a.TcpPort = 1502;
            a.Gateway = QStringLiteral("198.51.100.1");
            a.TimeoutSeconds = 60;
            started = client.PutAdvanced(a);
        } else if (change == "type") {
            started = client.SetNodeType(4);
        } else if (change == "name") {
            started = client.SetNodeName(QStringLiteral("Pump 2"));
        } else if (change == "device name") {
            QVERIFY(client.DiscoverDevices(1, 3, false, false));
            QCOMPARE(client.Wait(), Outcome::Ok);
            // Messages of the device discovery are dropped, so only the rename's are counted.
            said.clear();
            started = client.SetDeviceName(3, QStringLiteral("Tank 3"));
        } else if (change == "password") {
            started = client.ChangePassword(QString::fromLatin1(kOpenAccess), QStringLiteral("NewPass9"));
        }
        QVERIFY(started);
        if (text.isEmpty()) {
            QCOMPARE(client.Wait(), Outcome::Ok);
            QVERIFY(client.NotTakenValues().isEmpty());
            QVERIFY(said.isEmpty());  // reported as before: nothing to say
            return;
        }
        // A value kept is not a failure: the outcome is NotTaken, with one value listed and one
        // message shown.
        QCOMPARE(client.Wait(), Outcome::NotTaken);
        QCOMPARE(client.NotTakenValues().size(), 1);
        QCOMPARE(client.LastMessage(), text);
        QCOMPARE(client.LastTitle(), QStringLiteral("Not Stored"));
        QCOMPARE(said.size(), 1);
        // The client holds what the node holds.
        if (change == "serial") QCOMPARE(client.Serial().BaudIndex, sim.Config(0).Serial.BaudIndex);
        if (change == "type") QCOMPARE(client.Identity().Type, sim.Config(0).Type);
        if (change == "password") QVERIFY(!client.Protected());
    }

    void outOfRangeValuesGetDefaults()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.Faults = FaultOutOfRange;
        QVERIFY(sim.AddNode(c, &error));
        NodeClient client(options());
        QSignalSpy said(&client, &NodeClient::message);
        QVERIFY(connectTo(client));
        // The node reports a type out of range; the client substitutes the default type and says
        // so on connect.
        QCOMPARE(NodeTypeText(client.Identity().Type), QStringLiteral("KNET"));
        // takeFirst removes that message, so the loop below sees only GetSerial's.
        QCOMPARE(said.takeFirst().at(0).toString(),
                 QStringLiteral("Node Type in error, default type entered.|If incorrect, call factory."));
        QVERIFY(client.GetSerial());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QStringList titles;
        for (const auto& s : said) titles << s.at(1).toString();
        // One message per bad field, in the order protocol, baud, parity.
        QCOMPARE(titles, (QStringList{"Protocol Error", "Baud Rate Error", "Parity Error"}));
        QCOMPARE(client.Serial().BaudIndex, kDefaultBaudIndex);
        QCOMPARE(client.Serial().Protocol, kDefaultProtocol);
        QCOMPARE(client.Serial().Parity, kDefaultParity);
        // Each defaulted flag is set, so a caller can tell a default from a value read.
        QVERIFY(client.Serial().ProtocolDefaulted && client.Serial().BaudDefaulted && client.Serial().ParityDefaulted);
        QCOMPARE(said.at(1).at(0).toString(),
                 QStringLiteral("Baud Rate in error, default value entered.|Correct and store with a 'Put'."));
        // Cleared so only the advanced read's messages are counted.
        said.clear();
        QVERIFY(client.GetAdvanced());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(said.size(), 1);
        // The bad timeout 5 is named and replaced by 0.
        QCOMPARE(said.first().at(0).toString(),
                 QStringLiteral("Encountered invalid value.  5 will be set to the default value 0.  Enter the desired "
                                "value and click on PUT to recover."));
        QCOMPARE(client.Advanced().TimeoutSeconds, 0u);
    }

    void tcpFaults_data()
    {
        QTest::addColumn<unsigned>("fault");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("text");
        // Each byte arrives alone; the client must reassemble the stream to read the reply.
        QTest::newRow("split at every byte") << unsigned(FaultSplitStream) << true << Outcome::Ok << "";
        // An old reply comes ahead of the new one in the stream; the client skips it by request id
        // and counts it as a wrong request.
        QTest::newRow("stale reply merged in front") << unsigned(FaultMergeStale) << true << Outcome::Ok << "";
        // The reply carries option code 77, so the Get fails with that text.
        QTest::newRow("unknown option code")
            << unsigned(FaultUnknownOption) << true << Outcome::Failed << "77 is invalid Option Code.  ";
        // connects false: the fault already shows during the connect.
        QTest::newRow("bad checksum") << unsigned(FaultBadChecksum) << false << Outcome::Failed
                                      << "Node reply checksum in error. Retry.";
        // A reply cut short, or one that claims more bytes than it has, never completes, so the
        // reconnect timeout ends the wait.
        QTest::newRow("truncated") << unsigned(FaultTruncated) << false << Outcome::NoAnswer
                                   << "ReConnect timeout occurred";
        QTest::newRow("length past packet")
            << unsigned(FaultOversized) << false << Outcome::NoAnswer << "ReConnect timeout occurred";
        QTest::newRow("accepts, never answers")
            << unsigned(FaultTcpMute) << false << Outcome::NoAnswer << "ReConnect timeout occurred";
    }
    void tcpFaults()
    {
        QFETCH(unsigned, fault);
        QFETCH(bool, connects);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.Faults = fault;
        QVERIFY(sim.AddNode(c, &error));
        NodeClient client(options());
        const Stopwatch t;
        QVERIFY(client.ConnectTo(addr(0).toString(), kTcp));
        const Outcome first = client.Wait();
        // Every row ends well within 3 s of virtual time; the reconnect timeout is 700 ms.
        QVERIFY(t.elapsed() < 3000);
        if (!connects) {
            QCOMPARE(first, outcome);
            QCOMPARE(client.LastMessage(), text);
            return;
        }
        QCOMPARE(first, Outcome::Ok);
        QVERIFY(client.GetSerial());
        QCOMPARE(client.Wait(), outcome);
        QCOMPARE(client.LastMessage(), text);
        if (outcome == Outcome::Ok) QCOMPARE(client.Serial().BaudIndex, 5);
        // The stale reply is counted as a wrong request, not taken as the answer.
        if (fault == FaultMergeStale) QVERIFY(client.Rejects().WrongRequest >= 1);
    }

    void busyNodeConnectsWhenFree()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        // Busy for 300 ms, well inside the 3,000 ms reconnect timeout, so a retry every 100 ms
        // gets through.
        c.BusyForMs = 300;
        QVERIFY(sim.AddNode(c, &error));
        ClientOptions o = options();
        o.ReconnectTimeoutMs = 3000;
        NodeClient client(o);
        QSignalSpy said(&client, &NodeClient::message);
        QVERIFY(connectTo(client));
        QCOMPARE(said.size(), 1);  // told once, then connected by itself
        QCOMPARE(said.first().at(1).toString(), QStringLiteral("Node Busy"));
        // The single message is the busy notice, shown once however many retries meet the busy
        // node.
        QVERIFY(
            said.first().at(0).toString().startsWith(QStringLiteral("Selected Node is connected to another Host.")));
    }

    void busyNodeTimesOut()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        // Busy for good: every retry within the 700 ms reconnect timeout meets a busy node.
        c.BusyForMs = -1;
        QVERIFY(sim.AddNode(c, &error));
        NodeClient client(options());
        QVERIFY(client.ConnectTo(addr(0).toString(), kTcp));
        // The outcome is Busy, while the message is the reconnect timeout's.
        QCOMPARE(client.Wait(), Outcome::Busy);
        QCOMPARE(client.LastMessage(), QStringLiteral("ReConnect timeout occurred"));
        QCOMPARE(client.LastTitle(), QStringLiteral("No Response"));
    }

    void secondHostIsTurnedAway()
    {
        NodeSimulator sim(*g_net);
        QString error;
        QVERIFY(sim.AddNode(node(0), &error));
        NodeClient first(options()), second(options());
        QVERIFY(connectTo(first));
        // The node serves one host: the second client gets Busy while the first keeps working.
        QVERIFY(second.ConnectTo(addr(0).toString(), kTcp));
        QCOMPARE(second.Wait(), Outcome::Busy);
        QVERIFY(first.GetSerial());
        QCOMPARE(first.Wait(), Outcome::Ok);
    }

    void password()
    {
        ProtectedNode f;
        QVERIFY(f.ready);
        NodeClient& client = f.client;
        const NodeSimulator& sim = f.sim;
        // Reads whether the node is protected; Protected() holds the answer once Wait ends.
        QVERIFY(client.QueryProtection());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QVERIFY(client.Protected());
        QVERIFY(client.PutSerial({1, 6, 0}));
        // The change is held back: PasswordNeeded, and the node's baud index stays 5.
        QCOMPARE(client.Wait(), Outcome::PasswordNeeded);
        QCOMPARE(sim.Config(0).Serial.BaudIndex, 5);
        // Case matters.
        QVERIFY(client.SendPassword(QStringLiteral("secret1")));
        QCOMPARE(client.Wait(), Outcome::WrongPassword);
        QCOMPARE(client.LastMessage(),
                 QStringLiteral("Password Error.|Check Caps Lock because Password is case sensitive."));
        QCOMPARE(client.LastTitle(), QStringLiteral("Password Error"));
        // Once the right password is accepted, the same PutSerial goes through.
        QVERIFY(client.SendPassword(QStringLiteral("Secret1")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QVERIFY(client.PutSerial({1, 6, 0}));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(sim.Config(0).Serial.BaudIndex, 6);

        // A change needs the right current password.
        QVERIFY(client.ChangePassword(QStringLiteral("Wrong1"), QStringLiteral("NewPass9")));
        // The wrong current password leaves the old one in place, so the next change with Secret1
        // still works.
        QCOMPARE(client.Wait(), Outcome::WrongPassword);
        QVERIFY(client.ChangePassword(QStringLiteral("Secret1"), QStringLiteral("NewPass9")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        client.Disconnect();

        // A new connection must log in again, and the old password no longer works.
        NodeClient again(options());
        QVERIFY(connectTo(again));
        QVERIFY(again.SendPassword(QStringLiteral("Secret1")));
        QCOMPARE(again.Wait(), Outcome::WrongPassword);
        QVERIFY(again.SendPassword(QStringLiteral("NewPass9")));
        QCOMPARE(again.Wait(), Outcome::Ok);
        // OpenAccess switches protection off.
        QVERIFY(again.ChangePassword(QStringLiteral("NewPass9"), QString::fromLatin1(kOpenAccess)));
        QCOMPARE(again.Wait(), Outcome::Ok);
        QVERIFY(again.QueryProtection());
        // Only Protected() is checked after this query, not its outcome.
        again.Wait();
        QVERIFY(!again.Protected());
    }

    void passwordTimeoutIsBrokenCommunication()
    {
        ProtectedNode f;
        QVERIFY(f.ready);
        NodeClient& client = f.client;
        // After Disconnect there is no connection, so SendPassword fails at once with the same
        // words as an unanswered password.
        client.Disconnect();
        QVERIFY(!client.SendPassword(QStringLiteral("Secret1")));
        QCOMPARE(client.LastOutcome(), Outcome::NoAnswer);
        QCOMPARE(client.LastMessage(), QStringLiteral("Node communications appears broken."));
        QCOMPARE(client.LastTitle(), QStringLiteral("Re-Connect"));
    }

    // A connected node that never answers the password: the reply timeout
    // runs out and the connection is reported broken.
    void passwordUnansweredIsBrokenCommunication()
    {
        ProtectedNode f(FaultPasswordMute);
        QVERIFY(f.ready);
        NodeClient& client = f.client;
        QVERIFY(client.QueryProtection());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QVERIFY(client.Protected());
        const Stopwatch t;
        QVERIFY(client.SendPassword(QStringLiteral("Secret1")));
        QCOMPARE(client.Wait(), Outcome::NoAnswer);
        // Exactly one reply timeout, 300 ms, passes before the password is given up.
        QCOMPARE(t.elapsed(), qint64(options().ReplyTimeoutMs));
        QCOMPARE(client.LastMessage(), QStringLiteral("Node communications appears broken."));
        QCOMPARE(client.LastTitle(), QStringLiteral("Re-Connect"));
        // Other exchanges keep their own words.
        QVERIFY(client.GetSerial());
        // The connection stays usable after the unanswered password.
        QCOMPARE(client.Wait(), Outcome::Ok);
    }

    void newPasswordChecks_data()
    {
        QTest::addColumn<QString>("pw");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("text");
        // 16 alphanumeric characters, the most allowed.
        QTest::newRow("16 letters and digits") << "Abcdefgh12345678"
                                               << "Abcdefgh12345678"
                                               << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "No Password entered.|It must contain from 1 to 16 alphanumeric characters.";
        // 17 characters, one over the limit.
        QTest::newRow("17") << QString(17, 'a') << QString(17, 'a')
                            << "Password too long.|It must contain from 1 to 16 alphanumeric characters.";
        // The position is 1-based: the underscore is the 4th character.
        QTest::newRow("underscore at 4") << "abc_def"
                                         << "abc_def"
                                         << "Character #4 not an alphanumeric character.";
        // The confirmation is compared case-sensitively.
        QTest::newRow("confirm differs") << "abcdef"
                                         << "abcdeF"
                                         << "Confirm Password discrepancy. Re-enter Passwords.";
    }
    void newPasswordChecks()
    {
        QFETCH(QString, pw);
        QFETCH(QString, confirm);
        QFETCH(QString, text);
        QCOMPARE(gs::node::CheckNewPassword(pw, confirm).Text, text);
    }

    void deviceDiscovery()
    {
        NodeSimulator sim(*g_net);
        QString error;
        QVERIFY(sim.AddNode(node(0), &error));
        // The first value is the device address (3, 7, 9, 12 here); the inner triple is its serial
        // settings in PutSerial's order.
        sim.AddMeter(0, MakeBasicMeter({3, 1, 68, {1, 5, 0}}));
        sim.AddMeter(0, MakeBasicMeter({7, 2, 54, {1, 5, 0}}));
        sim.AddMeter(0, MakeBasicMeter({9, 3, 70, {2, 4, 2}}));   // Modbus ASCII 4800 even
        sim.AddMeter(0, MakeBasicMeter({12, 5, 40, {0, 6, 0}}));  // Custom ASCII 19200
        NodeClient client(options());
        QVERIFY(connectTo(client));
        QSignalSpy trials(&client, &NodeClient::trial);
        // Addresses 1 to 10 at the node's own settings: only 3 and 7 share them, while 9 and 12
        // use others and are not found.
        QVERIFY(client.DiscoverDevices(1, 10, false, false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Devices().size(), 2);
        QCOMPARE(DeviceTypeText(client.Devices().at(1).Type), QStringLiteral("WT"));
        QCOMPARE(DeviceProtocolText(client.Devices().at(1).Protocol), QStringLiteral("Modbus RTU"));
        // The message lists the addresses found, joined by ", ".
        QCOMPARE(client.LastMessage(), QStringLiteral("2 devices(s) discovered at|Device Address 3, 7"));
        QVERIFY(!trials.isEmpty());

        // 4800 to 19200 whatever the node's settings; forced to the node's settings.
        QVERIFY(client.DiscoverDevices(9, 9, true, true));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.LastMessage(), QStringLiteral("1 device(s) discovered.|Device Address 9"));
        QCOMPARE(DeviceProtocolText(client.Devices().first().Protocol), QStringLiteral("Modbus RTU"));
        // Device 9 now matches the node's settings, so the plain search finds it.
        QVERIFY(client.DiscoverDevices(9, 9, false, false));
        QCOMPARE(client.Wait(), Outcome::Ok);  // now found at the node's settings

        // All rates without forcing: device 12 keeps its custom ASCII at 19200.
        QVERIFY(client.DiscoverDevices(12, 12, true, false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(DeviceProtocolText(client.Devices().first().Protocol), QStringLiteral("Custom ASC"));
        QCOMPARE(DeviceTypeText(client.Devices().first().Type), QStringLiteral("DPM TXMR"));
        QCOMPARE(DeviceBaudText(client.Devices().first().BaudIndex), QStringLiteral("19200"));

        QVERIFY(client.DiscoverDevices(9, 9, false, false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QVERIFY(client.SetDeviceName(9, QStringLiteral("Line 9")));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Devices().first().Name, QStringLiteral("Line 9"));
        // Address 100 is not among the devices found, so the rename fails with "No Device
        // Selected".
        QVERIFY(client.SetDeviceName(100, QStringLiteral("nobody")));
        QCOMPARE(client.Wait(), Outcome::Failed);
        QCOMPARE(client.LastTitle(), QStringLiteral("No Device Selected"));

        // No device at 20 to 30: NoAnswer with the client's fixed no-device text.
        QVERIFY(client.DiscoverDevices(20, 30, false, false));
        QCOMPARE(client.Wait(), Outcome::NoAnswer);
        QCOMPARE(client.LastMessage(), NodeClient::NoDeviceText());
        QCOMPARE(client.LastTitle(), QStringLiteral("No Device Response"));
        // Ranges starting at 0 or ending at 248 are refused without sending.
        QVERIFY(!client.DiscoverDevices(0, 10, false, false));
        QVERIFY(!client.DiscoverDevices(10, 248, false, false));
    }

    void deviceDiscoveryStallAndCancel()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.TimeScale = 100;  // each trial takes seconds: no progress within the stall bound
        QVERIFY(sim.AddNode(c, &error));
        NodeClient client(options());
        QVERIFY(connectTo(client));
        const Stopwatch t;
        QVERIFY(client.DiscoverDevices(1, 5, false, false));
        // The stall bound (400 ms with no progress) ends the search as NoAnswer.
        QCOMPARE(client.Wait(), Outcome::NoAnswer);
        QVERIFY(t.elapsed() < 3000);
        QCOMPARE(client.LastTitle(), QStringLiteral("Response Timeout"));

        NodeClient other(options());
        // Cancel ends the wait at once.
        QVERIFY(client.DiscoverDevices(1, 5, false, false) || client.LastOutcome() != Outcome::Ok);
        // Cancel fires 50 ms of virtual time into the wait.
        g_net->SingleShot(50, &client, [&client] { client.Cancel(); });
        QCOMPARE(client.Wait(), Outcome::Cancelled);
    }

    // A node whose search reports a new trial at every poll and never ends:
    // the bound derived from the range and the rates ends it, and says so.
    void deviceDiscoveryEndsAtItsBound()
    {
        NodeSimulator sim(*g_net);
        QString error;
        NodeConfig c = node(0);
        c.Faults = FaultEndlessSearch;
        QVERIFY(sim.AddNode(c, &error));
        ClientOptions o = options();
        // 200 ms of slack is added to the bound computed from range and rates.
        o.DiscoverySlackMs = 200;
        NodeClient client(o);
        QVERIFY(connectTo(client));
        QVERIFY(client.GetSerial());
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Serial().BaudIndex, 5);
        // The bound for addresses 1 to 5 at the node's rates uses the serial settings read just
        // before.
        const qint64 bound = client.DeviceDiscoveryBoundMs(1, 5, false);
        // 5 addresses at 9600: 17 + 40 characters of 11 bits each, doubled.
        QCOMPARE(bound, qint64(std::ceil(2 * 5 * 57 * 11 * 1000.0 / 9600)) + 200);
        // Searching all rates allows longer than the node's rate alone, and a wider address range
        // allows longer too.
        QVERIFY(client.DeviceDiscoveryBoundMs(1, 5, true) > bound);
        QVERIFY(client.DeviceDiscoveryBoundMs(1, 247, false) > client.DeviceDiscoveryBoundMs(1, 5, false));
        QSignalSpy trials(&client, &NodeClient::trial);
        const Stopwatch t;
        QVERIFY(client.DiscoverDevices(1, 5, false, false));
        QCOMPARE(client.Wait(), Outcome::NoAnswer);
        // The search ends no sooner than the bound and at most 1.5 s after it.
        QVERIFY2(t.elapsed() >= bound && t.elapsed() < bound + 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(trials.size() > 3);  // the progress did change all along
        QCOMPARE(client.LastTitle(), QStringLiteral("Discovery Timeout"));
        // The 266 ms bound is shown rounded up to whole seconds, as 1 s.
        QVERIFY2(client.LastMessage().startsWith(QStringLiteral("Device discovery did not end within 1 s, the "
                                                                "longest addresses 1 to 5 can take.")),
                 qPrintable(client.LastMessage()));
    }

    void nodeFile()
    {
        // The temporary folder is removed when the test ends.
        QTemporaryDir dir;
        NodeFileData d;
        d.Wan = true;
        d.PublicIp = QStringLiteral("127.1.2.3");
        d.LowAddress = 5;
        d.HighAddress = 20;
        d.DiscoverHi = true;
        d.SelectedMac = QStringLiteral("0020AB100000");
        // A name with a comma and a newline: it reads back with the newline as a space, the comma
        // kept.
        d.Upsert({QStringLiteral("0020AB100000"), QStringLiteral("127.120.0.1"), QStringLiteral("Pump, north\nside"),
                  1000, 502, 2});
        // A large port 2 and an empty name.
        d.Upsert({QStringLiteral("0020AB100001"), QStringLiteral("127.120.0.2"), QString(), 63179, 502, 1});
        QString error;
        // The write leaves only the file named NodeFileGS in the folder.
        QVERIFY(NodeFileWrite(dir.path(), d, &error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"NodeFileGS"});  // no temporary left
        const NodeFileData back = NodeFileRead(dir.path());
        QVERIFY(back.Wan);
        QCOMPARE(back.PublicIp, d.PublicIp);
        QCOMPARE(back.LowAddress, 5);
        QCOMPARE(back.HighAddress, 20);
        QVERIFY(back.DiscoverHi);
        QCOMPARE(back.Nodes.size(), 2);
        // Find matches a MAC in either case.
        QCOMPARE(back.Find("0020ab100000")->Name, QStringLiteral("Pump, north side"));
        QCOMPARE(back.Find("0020AB100000")->Port2, quint16(1000));

        // Bad lines are skipped; values out of range are bounded.
        QFile f(QDir(dir.path()).filePath("NodeFileGS"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A MAC that is not hex, a MAC with no other fields, address bounds out of range, binary
        // junk, and one node line with numbers out of range.
        f.write(
            "node=XYZ,1,2,3,4,5\nnode=0020AB100002\nlowAddress=900\nhighAddress=-4\n\x01\x02garbage\nnode=0020AB100003,"
            "127.0.0.9,99999,0,7,N\n");
        f.close();
        const NodeFileData bad = NodeFileRead(dir.path());
        // Only the last node line survives.
        QCOMPARE(bad.Nodes.size(), 1);
        // 99999 is bounded to 65535.
        QCOMPARE(bad.Nodes.first().Port2, quint16(65535));
        // The type on that line is out of range and reads back as 4.
        QCOMPARE(bad.Nodes.first().Type, 4);
        // Bounds beyond range are brought back so low never exceeds high.
        QVERIFY(bad.LowAddress <= bad.HighAddress);
        // A folder with no node file reads as empty data.
        QCOMPARE(NodeFileRead(dir.path() + "/missing").Nodes.size(), 0);
    }
};

// Creates a QCoreApplication without a GUI, enough for signals and the simulated network's timers.
QTEST_GUILESS_MAIN(TestNodeClient)
#include "test_node_client.moc"
