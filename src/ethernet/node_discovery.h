#pragma once
// Node discovery and locate: the client's datagram side. Discovery asks the
// LAN's broadcast addresses (the configured one and, as the interfaces
// setting says, those of the machine's interfaces) or, over the Internet, the
// router's public address, on UDP port 1, port 2 and the ports 2 met before,
// and lists each node that answers (nodeFound, Nodes()) with the interface it
// answered on until its window closes. Locate asks
// the resolution server for a node's public address by its MAC number.
//
// Runs on the node exchange it is given (one operation at a time with the
// session, the outcome and messages there) and on the transport of its
// options; never blocks the event loop.
#include "node_exchange.h"
#include "node_transport.h"
#include "node_types.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>

namespace gs::node {

class NodeDiscovery : public QObject {
    Q_OBJECT
public:
    NodeDiscovery(const ClientOptions& options, NodeExchange& exchange, QObject* parent = nullptr);

    void SetKnownPorts2(const QList<quint16>& ports) { m_options.KnownPorts2 = ports; }
    // Where discovery goes: port 1, port 2 and the known ports 2, each once,
    // at most kMaxDiscoveryPorts of them.
    QList<quint16> DiscoveryPorts() const;
    static constexpr int kMaxDiscoveryPorts = 16;
    const ClientOptions& Options() const { return m_options; }

    // LAN: to the broadcast address; WAN: to the router's public address.
    bool Discover(bool wan, const QString& publicIp = QString());
    // Asks the resolution server for the node's public address.
    bool Locate(const QString& macText);
    // Ends a running discovery or locate at once.
    void Cancel();

    const QList<NodeRow>& Nodes() const { return m_nodes; }
    QString LocatedIp() const { return m_locatedIp; }
    quint16 LocatedPort2() const { return m_locatedPort2; }

signals:
    void nodeFound(const gs::node::NodeRow& row);

private:
    enum class Op { None, Discover, Locate };

    // Room for the answers of 4096 nodes on each of two ports, about a
    // kilobyte each as the system counts them (net.core.rmem_max caps it).
    static constexpr int kReceiveBufferBytes = 8 << 20;

    bool begin(Op op);
    // The socket of discovery and locate, made on first use.
    bool openSocket();
    void finish(Outcome outcome);
    void say(const QString& text, const QString& title) { m_exchange.Say(text, title); }
    void onUdp();
    void onDiscoveryTick();
    void sendDiscovery();
    void sendLocate();
    void onTimeout();
    // The resolution server's answer to a locate.
    void onLocated(const Packet& p);

    ClientOptions m_options;
    NodeExchange& m_exchange;
    Transport& m_net;
    DatagramSocket* m_udp = nullptr;
    int m_socketError = 0;
    Timer* m_timer;   // the discovery window, one locate attempt
    Timer* m_repeat;  // discovery repeats
    Op m_op = Op::None;
    quint16 m_pendingId = 0;
    quint8 m_pendingCommand = 0;

    // Discovery.
    bool m_wan = false;
    QHostAddress m_discoveryTarget;    // the configured broadcast address, or the router
    QList<DiscoveryTarget> m_targets;  // every address asked (LAN: node_interfaces.h)
    QList<LocalInterface> m_interfaces;
    int m_repeatsLeft = 0;
    QList<NodeRow> m_nodes;
    QSet<QString> m_listed;  // "MAC@address" of each row
    // Locate.
    QByteArray m_locateMac;
    int m_locateAttemptsLeft = 0;
    QHostAddress m_resolver;
    QString m_locatedIp;
    quint16 m_locatedPort2 = 0;
};

}  // namespace gs::node
