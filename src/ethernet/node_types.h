#pragma once
// The node data the client reads and the screens and commands show: a node
// of the discovery list, the connected node's identity, its serial and
// advanced settings, and a device behind it. Plain values, one set for the
// client (node_client.h), the screens' link (node_link.h) and the commands.
#include "node_protocol.h"

#include <QMetaType>
#include <QString>

namespace gs::node {

// One node that answered discovery: a row of the node list.
struct NodeRow {
    QString Name;       // as the node sent it (a screen shows it through VisibleText)
    QString Mac;        // 12 upper-case hex digits
    QString Ip;         // dotted decimal
    QString Interface;  // the local network interface it answered on (empty: not known)
    quint16 UdpPort2 = kDefaultUdpPort2;
    quint16 TcpPort = kDefaultTcpPort;
    int Type = 0;  // 1 KNET, 2 KNET485, 3 KTNET, 4 KTNET485; 0 when the node reported something else
    QString Revision;
    bool Busy = false;  // serving another host
};

// The connected node's identity.
struct NodeIdentity {
    QString Mac, Ip, Name, Revision, ResolverIp;
    int Type = 0;  // 1..4 as NodeRow; 0 until the node has told it
};

// The node's serial settings: list indices of the three combo boxes.
struct SerialSettings {
    int Protocol = kDefaultProtocol;    // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    int BaudIndex = kDefaultBaudIndex;  // 0..6: 300 .. 19200
    int Parity = kDefaultParity;        // 0 none, 1 odd, 2 even
    // Which values the node reported out of range on the last read (the
    // client put its default in their place and said so).
    bool ProtocolDefaulted = false, BaudDefaulted = false, ParityDefaulted = false;
};

struct AdvancedSettings {
    quint16 TcpPort = kDefaultTcpPort;
    quint16 UdpPort2 = kDefaultUdpPort2;
    QString StaticIp = QStringLiteral("0.0.0.0");
    QString Gateway = QStringLiteral("0.0.0.0");
    QString Subnet = QStringLiteral("0.0.0.0");
    int Function = 0;            // 0 server, 1 client
    quint32 TimeoutSeconds = 0;  // 0 off, else 16 .. 356400 (99 hours)
};

// One device behind the node: a row of the device list. The client keeps the
// codes as the node reported them; the screens' link replaces codes out of
// range by the screens' defaults (nodescreen::NodeClientLink::ScreenRow).
struct DeviceRow {
    QString Name;
    int Address = 0;
    int Type = 0;  // instrument type code 1..7 (0: none)
    int Revision = 0;
    int SignalConditioner = -1;  // index into the conditioner texts; -1 (or any code out of range) none
    int Protocol = 0;            // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    int BaudIndex = 0;           // 0..6: 300 .. 19200
    int Parity = 0;              // 0 none, 1 odd, 2 even
    int ReadingFormat = -1;      // index into the reading-format texts; -1 (or out of range) none
};

// A value a node acknowledged but did not take: read back after the write,
// the field still held Kept where Sent was sent (texts as the node command's
// "show" lists them).
struct NotTaken {
    QString Field, Kept, Sent;
};

}  // namespace gs::node

Q_DECLARE_METATYPE(gs::node::NodeRow)
