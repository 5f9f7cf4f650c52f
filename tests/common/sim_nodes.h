#pragma once
// Simulated nodes for tests: node i of a test program lives at
// 127.SUBNET.(i/250).(i%250+1) with the discovery and TCP ports given (0: chosen when
// the node starts on the real sockets). On a simulated network the ports are
// the protocol's own; on the real sockets they are chosen by the system, so
// test programs running side by side never meet. Loopback only.
#include "node_sim.h"

#include <QHostAddress>
#include <QString>

namespace gs::test {

// Node i (0-based) at 127.SUBNET.(i/250).(i%250+1): 250 nodes in each block.
inline QString SimNodeIp(int subnet, int i)
{
    return QStringLiteral("127.%1.%2.%3").arg(subnet).arg(i / 250).arg(i % 250 + 1);
}

// Real-time answers (no simulated delays), named "Node 1", "Node 2", ...
inline nodesim::NodeConfig SimNodeConfig(int subnet, int i, quint16 udpPort, quint16 tcpPort)
{
    nodesim::NodeConfig c;
    c.Mac = nodesim::NodeSimulator::BatchMac(i);
    c.Address = QHostAddress(SimNodeIp(subnet, i));
    c.Name = QStringLiteral("Node %1").arg(i + 1);
    c.UdpPort1 = c.UdpPort2 = udpPort;
    c.TcpPort = tcpPort;
    c.TimeScale = 0;
    return c;
}

}  // namespace gs::test
