// The node client under network faults, on the real sockets on loopback only
// (127.x addresses, every port chosen by the system): a flood of junk
// datagrams at the client's port while it discovers, and a node that answers
// with another node's MAC. Each case ends within a bounded time, never
// crashes, and the client stays usable.
#include "common/sim_nodes.h"
#include "ethernet/node_client.h"
#include "ethernet/node_protocol.h"
#include "node_sim.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

using namespace gs::node;
using namespace gs::nodesim;

namespace {

const QHostAddress kBroadcast(QStringLiteral("127.255.255.255"));

QHostAddress addr(int i) { return QHostAddress(gs::test::SimNodeIp(121, i)); }

// Node i, its ports chosen when it starts.
NodeConfig node(int i) { return gs::test::SimNodeConfig(121, i, 0, 0); }

// Starts the nodes of `configs` and the broadcast listener,
// all on the discovery port the first node was given; returns that port.
quint16 startNodes(NodeSimulator& sim, QList<NodeConfig> configs, QString* error)
{
    quint16 port = 0;
    for (int i = 0; i < configs.size(); ++i) {
        configs[i].UdpPort1 = configs[i].UdpPort2 = port;
        if (!sim.AddNode(configs[i], error)) return 0;
        port = sim.Config(0).UdpPort1;
    }
    return sim.ListenBroadcast(kBroadcast, port, error) ? port : 0;
}

ClientOptions options(quint16 udpPort)
{
    ClientOptions o;
    o.BroadcastAddress = kBroadcast.toString();
    o.ResolutionServer = QStringLiteral("127.121.9.1");
    o.UdpPort1 = o.UdpPort2 = udpPort;
    o.DiscoveryWindowMs = 1500;
    o.DiscoveryRepeats = 2;
    o.DiscoveryRepeatMs = 200;
    o.ReplyTimeoutMs = 500;
    o.ReconnectTimeoutMs = 1000;
    o.ReconnectIntervalMs = 100;
    return o;
}

// The UDP ports this process has bound to the wildcard address: the
// client's discovery socket is the only one (the simulated nodes bind
// 127.x addresses). Found through the socket inodes of our own descriptors.
QList<quint16> ownWildcardUdpPorts()
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().isEmpty() ? QFile::symLinkTarget(fd.filePath()) : fd.symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QLatin1String("socket:["))) inodes << name.mid(8).chopped(1);
    }
    QList<quint16> ports;
    QFile udp(QStringLiteral("/proc/net/udp"));
    if (!udp.open(QIODevice::ReadOnly)) return ports;
    udp.readLine();  // header
    for (QByteArray line = udp.readLine(); !line.isEmpty(); line = udp.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || !inodes.contains(QString::fromLatin1(f[9]))) continue;
        const QList<QByteArray> local = f[1].split(':');
        if (local.value(0) == "00000000") ports << quint16(local.value(1).toUInt(nullptr, 16));
    }
    return ports;
}

}  // namespace

class TestNetworkFaults : public QObject {
    Q_OBJECT
private slots:
    void junkFloodDuringDiscovery()
    {
        NodeSimulator sim;
        QString error;
        const quint16 port = startNodes(sim, {node(0), node(1), node(2)}, &error);
        QVERIFY2(port != 0, qPrintable(error));

        NodeClient client(options(port));
        QVERIFY(client.Discover(false));
        const QList<quint16> ports = ownWildcardUdpPorts();
        QCOMPARE(ports.size(), 1);

        // Junk from a loopback address nobody asked: random lengths and
        // bytes, some of them shaped like the start of a packet. Bounded in
        // count (12000) and time (the discovery window).
        QUdpSocket flooder;
        QVERIFY(flooder.bind(QHostAddress(QStringLiteral("127.121.7.7")), 0));
        QRandomGenerator rng(11);
        int sent = 0;
        QTimer pump;
        QObject::connect(&pump, &QTimer::timeout, [&] {
            for (int k = 0; k < 300 && sent < 12000; ++k, ++sent) {
                QByteArray junk(int(rng.bounded(1, 120)), Qt::Uninitialized);
                for (char& c : junk) c = char(rng.bounded(256));
                if (k % 3 == 0)
                    junk.replace(0, qMin<qsizetype>(6, junk.size()), NodeSimulator::BatchMac(9).left(junk.size()));
                flooder.writeDatagram(junk, QHostAddress::LocalHost, ports.first());
            }
        });
        pump.start(5);
        QElapsedTimer took;
        took.start();
        QCOMPARE(client.Wait(), Outcome::Ok);
        pump.stop();
        qInfo("flood of %d datagrams; discovery ended after %lld ms", sent, took.elapsed());
        QVERIFY(took.elapsed() < 10000);
        QVERIFY(sent > 1000);
        const RejectCounts r = client.Rejects();
        QVERIFY(r.BadChecksum + r.BadLength + r.BadVariant + r.WrongRequest > 0);
        QCOMPARE(client.Nodes().size(), 3);  // the real nodes, nothing made up

        // Still usable: a second discovery without the flood.
        QVERIFY(client.Discover(false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), 3);
    }

    void sameMacFromTwoAddressesListsBoth()
    {
        NodeSimulator sim;
        QString error;
        NodeConfig a = node(0), b = node(1);
        b.Mac = a.Mac;  // a second node answering with the first one's MAC
        const quint16 port = startNodes(sim, {a, b}, &error);
        QVERIFY2(port != 0, qPrintable(error));
        NodeClient client(options(port));
        QVERIFY(client.Discover(false));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Nodes().size(), 2);
        QCOMPARE(client.Nodes()[0].Mac, client.Nodes()[1].Mac);
        QVERIFY(client.Nodes()[0].Ip != client.Nodes()[1].Ip);
    }

    void nodeAnsweringWithAnotherMacIsRefused()
    {
        // A node at 127.121.0.5 that answers every request, but under the MAC
        // of another node.
        const QByteArray otherMac = NodeSimulator::BatchMac(42);
        QTcpServer server;
        QVERIFY(server.listen(addr(4), 0));
        const quint16 tcp = server.serverPort();
        QByteArray stream;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                stream += s->readAll();
                Packet p;
                int used = 0;
                while (ParsePacket(stream, false, &p, &used) == ParseResult::Ok) {
                    stream.remove(0, used);
                    Header h = p.Head;
                    h.Mac = otherMac;
                    h.Reply = true;
                    h.Status = StOk;
                    s->write(BuildPacket(
                        h, BuildValueList({{OptNodeType, QByteArray(1, 2)}, {OptName, QByteArray("Impostor")}})));
                }
            });
        });

        NodeClient client(options(0));
        QElapsedTimer took;
        took.start();
        QVERIFY(client.ConnectTo(addr(4).toString(), tcp, MacText(NodeSimulator::BatchMac(4))));
        QCOMPARE(client.Wait(), Outcome::Failed);
        QVERIFY(took.elapsed() < 5000);
        QVERIFY(!client.IsConnected());
        QVERIFY2(client.LastMessage().contains(MacText(otherMac)), qPrintable(client.LastMessage()));
        QCOMPARE(client.LastTitle(), QString("Wrong Node"));
        QVERIFY(client.Identity().Name.isEmpty());

        // Without a MAC to hold it to (an address typed by hand), the node's
        // own MAC is taken as it answers.
        QVERIFY(client.ConnectTo(addr(4).toString(), tcp));
        QCOMPARE(client.Wait(), Outcome::Ok);
        QCOMPARE(client.Identity().Mac, MacText(otherMac));
        client.Disconnect();
    }
};

QTEST_GUILESS_MAIN(TestNetworkFaults)
#include "test_network_faults.moc"
