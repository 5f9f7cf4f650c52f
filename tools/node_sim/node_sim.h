#pragma once
// Simulated Ethernet-to-RS-485 nodes, built from the node protocol
// (docs/node-protocol.md). One NodeSimulator holds any number of nodes, each
// with its own 127.x.y.z address and MAC, its settings, name, type and
// password, meters behind its RS-485 side, a busy mode and faults. It can
// also play the resolution server. The nodes run on a transport: the real
// sockets on loopback (the gs_node_sim program, the command tests), or a
// SimNetwork on virtual time (sim_network.h) in tests of the client.
#include "ethernet/node_protocol.h"
#include "ethernet/node_transport.h"
#include "meter_sim/simulated_meter.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace gs::nodesim {

// The serial line a node drives while it tries a device.
struct LineSettings {
    int Protocol = 1;   // 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    int BaudIndex = 5;  // index into node::kBaudRates
    int Parity = 0;     // 0 none, 1 odd, 2 even
};

// A meter on the RS-485 side: request bytes in, reply bytes out (empty: no
// answer). The meter simulator's byte-level models plug in here.
class BusMeter {
public:
    virtual ~BusMeter() = default;
    virtual QByteArray Exchange(const QByteArray& request, const LineSettings& line) = 0;
    // Set by a node that forces discovered devices to its own settings.
    virtual void ForceSettings(const LineSettings&) {}
};

// A meter of the meter simulator's models behind the node, at its own
// address, protocol, rate and parity (a plain one from a few values, or any
// model configuration).
struct BasicMeterSpec {
    int Address = 1;
    int Type = 1;
    int Revision = 68;
    LineSettings Line;
};
std::unique_ptr<BusMeter> MakeBasicMeter(const BasicMeterSpec& spec);
std::unique_ptr<BusMeter> MakeModelMeter(const gs::sim::MeterConfig& config);

// The node's probe frames and the decoding of their replies (shared with the
// node protocol document's examples).
QByteArray ProbeFrame(int address, const LineSettings& line);
// Type and revision from a probe reply; false when it is not a valid reply.
bool DecodeProbeReply(const QByteArray& reply, int address, const LineSettings& line, int* type, int* revision);

// The node's timing on its RS-485 side (also in the protocol document): a
// character is start + data + parity + stop bits at the line's rate; a trial
// lasts the request, then the reply after a gap of 3.5 characters, or the
// silence timeout of max(20 ms, 40 characters) when nothing answers.
double CharTimeMs(const LineSettings& line);
double SilenceTimeoutMs(const LineSettings& line);
double TrialWireMs(int requestBytes, int replyBytes, const LineSettings& line);

enum Fault : unsigned {
    FaultNone = 0,
    FaultSilent = 1u << 0,          // answers nothing (UDP or TCP)
    FaultBadChecksum = 1u << 1,     // every reply's checksum is off by one
    FaultTruncated = 1u << 2,       // replies lose their last bytes
    FaultOversized = 1u << 3,       // length field points past the packet
    FaultTcpMute = 1u << 4,         // accepts TCP, never answers on it
    FaultSplitStream = 1u << 5,     // TCP replies go out one byte at a time
    FaultMergeStale = 1u << 6,      // a stale reply is merged in front of each TCP reply
    FaultUnknownOption = 1u << 7,   // Get replies carry an option code nobody knows
    FaultFlood = 1u << 8,           // answers a discovery many times, with made-up MACs
    FaultOutOfRange = 1u << 9,      // reports type 9, baud index 9, protocol 7, parity 5
    FaultPasswordMute = 1u << 10,   // never answers a password request, answers the rest
    FaultEndlessSearch = 1u << 11,  // device discovery reports a new trial at every poll and never ends
};

struct NodeConfig {
    QByteArray Mac;        // 6 bytes
    QHostAddress Address;  // 127.x.y.z
    QString Name;
    int Type = 2;  // 1..4
    int RevMajor = 1, RevMinor = 7;
    QString Password;  // empty: no protection
    LineSettings Serial;
    // Port 0: a free port is chosen when the node starts (Config tells it).
    quint16 TcpPort = node::kDefaultTcpPort;
    quint16 UdpPort1 = node::kUdpPort1;
    quint16 UdpPort2 = node::kDefaultUdpPort2;
    QByteArray StaticIp = QByteArray(4, '\0');
    QByteArray Gateway = QByteArray(4, '\0');
    QByteArray Subnet = QByteArray(4, '\0');
    int Function = 0;
    quint32 TimeoutSeconds = 0;
    QByteArray Resolver;         // 4 bytes: the resolution server the node stores
    QHostAddress PublicAddress;  // what the resolution server tells (default: Address)
    int BusyForMs = 0;           // serves another host for this long (-1: always)
    unsigned Faults = FaultNone;
    // Fields the node acknowledges in a Put (or a name or password change)
    // but keeps unchanged: "protocol", "baud", "parity", "type", "name",
    // "tcp-port", "udp-port2", "static-ip", "gateway", "subnet", "function",
    // "timeout", "device-name", "password".
    QStringList IgnoredFields;
    // Wire time of the RS-485 side: 1.0 real time, 0 instant.
    double TimeScale = 1.0;
};

class SimNode;

class NodeSimulator : public QObject {
    Q_OBJECT
public:
    // On the real sockets, or on `net` (not owned; it outlives the simulator).
    explicit NodeSimulator(QObject* parent = nullptr);
    explicit NodeSimulator(gs::node::Transport& net, QObject* parent = nullptr);
    ~NodeSimulator() override;

    // Starts a node; false (with *error) when its sockets cannot be bound.
    bool AddNode(const NodeConfig& config, QString* error);
    // Adds a meter behind node `index`.
    void AddMeter(int index, std::unique_ptr<BusMeter> meter);
    // Also listens at a broadcast address (127.255.255.255 for loopback) on
    // the nodes' discovery ports, and lets every node answer what comes in.
    // Port 0 picks a free port; *chosen tells it.
    bool ListenBroadcast(const QHostAddress& address, quint16 port, QString* error, quint16* chosen = nullptr);
    // Plays the resolution server at address:port for every node added.
    bool ServeResolution(const QHostAddress& address, quint16 port, QString* error, quint16* chosen = nullptr);
    gs::node::Transport& Net() const { return m_net; }

    int NodeCount() const;
    SimNode* Node(int index) const;
    // What node i holds now (after Puts).
    const NodeConfig& Config(int index) const;

    // Standard MAC and address of node i (0-based) of a batch.
    static QByteArray BatchMac(int i);
    static QHostAddress BatchAddress(int i);

private:
    void onBroadcast(gs::node::DatagramSocket* socket);
    void onResolution();

    gs::node::Transport& m_net;
    QList<SimNode*> m_nodes;
    QList<gs::node::DatagramSocket*> m_broadcast;
    gs::node::DatagramSocket* m_resolver = nullptr;
};

}  // namespace gs::nodesim
