#pragma once
// The node client: everything the node setup and node password screens do
// with a node, without drawing. Driven by data arrival on a datagram socket
// (discovery, locate) and a stream socket (one connected node) of its
// transport (node_transport.h: Qt's sockets, or a simulated network on
// virtual time in tests); never blocks the event loop. Every exchange ends by itself: a reply, a reported fault or a
// timeout.
//
// How a screen uses it:
//   - start an operation (Discover, Locate, ConnectTo, GetSerial, ...). Only one
//     runs at a time; Busy() tells, and a start while busy returns false.
//   - observe the signals: nodeFound (one row per node, as it arrives),
//     connectionStateChanged (the status text), trial (device discovery's
//     "Discovery Trial" labels), message (the system's texts, with their
//     titles, exactly as the message box shows them; also handed to the
//     MessageSink when one is set), finished (the operation is over).
//   - read the results as plain data: Nodes(), Identity(), Serial(),
//     Advanced(), Devices(), Protected(); LastOutcome() says how it ended.
//   - Cancel() ends a running discovery or device discovery at once.
//   - Wait() runs the event loop until the operation is over (the headless
//     commands and tests use it; a screen listens for finished instead).
//
// The password never leaves this class in clear: it is encoded on the way
// out, not kept after the call, and never logged.
//
// Decisions where the system leaves a choice:
//   - The node compares the password. A password once accepted counts for the
//     rest of that TCP connection (the node remembers it, not the program);
//     a new connection asks again. Changes (Put, type, names, forced device
//     discovery) need it; reading does not.
//   - A wrong password is status 03 from the node; a missing answer is the
//     reply timeout. They give different messages.
//   - Discovery without result: LAN "No Nodes Discovered." titled "No Nodes";
//     WAN "Node Discovery failed, check the Public IP address." titled
//     "Check the Public IP Address.".
//   - Device discovery runs in the node; the client starts it and polls its
//     progress (the trial labels) until the node reports it done.
#include "node_protocol.h"
#include "node_transport.h"
#include "node_types.h"

#include <QHostAddress>
#include <QObject>
#include <functional>

namespace gs {
class MessageSink;
}

namespace gs::node {

struct ClientOptions {
    // Where LAN discovery goes and where the resolution server is (tests set
    // loopback addresses; an empty server means the protocol's fixed one).
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    QString ResolutionServer;
    quint16 ResolutionPort = kResolutionPort;
    // Set when the resolution server setting is wrong: a locate says this
    // and sends nothing.
    QString ResolutionProblem;
    quint16 UdpPort1 = kUdpPort1;
    quint16 UdpPort2 = kDefaultUdpPort2;
    // Port 2 of the nodes met before (the node file): a node behind a router
    // is forwarded on its own port 2, so discovery goes there too.
    QList<quint16> KnownPorts2;
    int DiscoveryWindowMs = 2000;  // how long discovery listens after its request
    int DiscoveryRepeats = 2;      // the request is sent again this often (lost datagrams)
    int DiscoveryRepeatMs = 300;
    int ReplyTimeoutMs = 2000;  // one TCP request, or one locate attempt
    int LocateAttempts = 3;
    int ReconnectTimeoutMs = 30000;  // a busy node is retried this long
    int ReconnectIntervalMs = 1000;
    int PollMs = 100;              // device discovery progress
    int DiscoveryStallMs = 10000;  // device discovery with no progress this long fails
    int DiscoverySlackMs = 5000;   // added to the device discovery bound (polling, the network)
    int MaxNodes = 1024;           // a flood of answers stops being listed here
    // The sockets, timers and clock (not owned): DefaultTransport() when
    // null, a simulated network in tests.
    Transport* Net = nullptr;
};

// The "Discovery Trial" labels.
struct Trial {
    QString Protocol, Baud, Parity;
    int Address = 0;
};

enum class Outcome {
    Ok,
    Failed,          // a message says why
    NoAnswer,        // timeout
    Busy,            // the node serves another host (and did not let go in time)
    PasswordNeeded,  // the node wants the password first
    WrongPassword,
    Cancelled,
    Refused,  // bad input, nothing sent
};

// Counts of what was received and thrown away, for tests and logs.
struct RejectCounts {
    int BadChecksum = 0, BadLength = 0, BadVariant = 0, WrongRequest = 0, Stranger = 0, Duplicate = 0, OverLimit = 0;
};

class NodeClient : public QObject {
    Q_OBJECT
public:
    explicit NodeClient(ClientOptions options, QObject* parent = nullptr);
    ~NodeClient() override;

    void SetMessageSink(MessageSink* sink) { m_sink = sink; }
    void SetKnownPorts2(const QList<quint16>& ports) { m_options.KnownPorts2 = ports; }
    // Where discovery goes: port 1, port 2 and the known ports 2, each once,
    // at most kMaxDiscoveryPorts of them.
    QList<quint16> DiscoveryPorts() const;
    static constexpr int kMaxDiscoveryPorts = 16;
    const ClientOptions& Options() const { return m_options; }

    // --- node discovery and locate (UDP) ---
    // LAN: to the broadcast address; WAN: to the router's public address.
    bool Discover(bool wan, const QString& publicIp = QString());
    // Asks the resolution server for the node's public address.
    bool Locate(const QString& macText);
    // Input checks with the system's texts; empty when the input is good.
    struct Problem {
        QString Text, Title;
        bool isEmpty() const { return Text.isEmpty(); }
    };
    static Problem CheckMac(const QString& macText);
    static Problem CheckPublicIp(const QString& ip);

    // --- one node (TCP) ---
    bool ConnectTo(const QString& ip, quint16 tcpPort, const QString& macText = QString());
    void Disconnect();
    bool IsConnected() const;
    QString ConnectionStateText() const;

    bool GetSerial();
    bool PutSerial(const SerialSettings& s);
    bool GetAdvanced();
    bool PutAdvanced(const AdvancedSettings& s);
    bool SetNodeType(int type);  // 1..4
    bool SetNodeName(const QString& name);
    bool SetDeviceName(int address, const QString& name);
    static Problem CheckName(const QString& name);

    // Password exchange: whether the node is protected, then the password.
    bool QueryProtection();
    bool SendPassword(const QString& password);
    // Changes the password (new "OpenAccess" switches protection off).
    bool ChangePassword(const QString& current, const QString& newPassword);
    // The checks of a new password, in order, with the system's texts.
    static Problem CheckNewPassword(const QString& password, const QString& confirm);

    // Device discovery over lo..hi (1..247). It ends, at the latest, when
    // DeviceDiscoveryBoundMs is over, whatever progress the node reports.
    bool DiscoverDevices(int lo, int hi, bool discoverHi, bool forceToNode);
    // The longest a node's search of lo..hi can take: every trial of every
    // address at its rate (the node's own rate when a Get or Put of the
    // serial settings told it, else the slowest, 300 baud; with discoverHi
    // also the trials at 4800, 9600 and 19200), doubled, plus the slack.
    qint64 DeviceDiscoveryBoundMs(int lo, int hi, bool discoverHi) const;

    void Cancel();
    bool Busy() const { return m_op != Op::None; }
    // Runs the event loop until the running operation is over; returns its outcome.
    Outcome Wait();
    Outcome LastOutcome() const { return m_outcome; }
    // The last message text and title (empty when the last operation said nothing).
    QString LastMessage() const { return m_lastText; }
    QString LastTitle() const { return m_lastTitle; }

    const QList<NodeRow>& Nodes() const { return m_nodes; }
    QString LocatedIp() const { return m_locatedIp; }
    quint16 LocatedPort2() const { return m_locatedPort2; }
    const NodeIdentity& Identity() const { return m_identity; }
    const SerialSettings& Serial() const { return m_serial; }
    const AdvancedSettings& Advanced() const { return m_advanced; }
    const QList<DeviceRow>& Devices() const { return m_devices; }
    bool Protected() const { return m_protected; }
    const RejectCounts& Rejects() const { return m_rejects; }

    static QString StateText(int socketState);
    static QString NoDeviceText();

signals:
    void nodeFound(const gs::node::NodeRow& row);
    void connectionStateChanged(const QString& text);
    void trial(const gs::node::Trial& t);
    void devicesListed(int count);
    void message(const QString& text, const QString& title);
    void finished(gs::node::Outcome outcome);

private:
    enum class Op { None, Discover, Locate, Connect, Request, DeviceDiscovery };
    using ReplyHandler = std::function<void(const Packet&)>;

    void finish(Outcome outcome);
    void say(const QString& text, const QString& title);
    bool begin(Op op);
    QByteArray targetMac() const;
    quint16 nextId();

    void onUdp();
    void onDiscoveryTick();
    void sendDiscovery();
    void sendLocate();
    void onTcpData();
    void onTcpConnected();
    void onTcpStateChanged();
    void onTcpError();
    void startConnectAttempt();
    void retryConnectLater();
    void onTimeout();

    // Sends one request on the connection; the handler runs on the matching reply.
    bool request(quint8 command, const QByteArray& body, ReplyHandler handler, Op op = Op::Request);
    // Common reply checks (status, list form); false when the reply was reported.
    bool checkStatus(const Packet& p);
    std::optional<QList<OptionValue>> values(const Packet& p);
    void applyIdentity(const QList<OptionValue>& v, bool report);
    void pollDiscovery();
    void fetchDevices();

    ClientOptions m_options;
    MessageSink* m_sink = nullptr;
    Transport& m_net;
    DatagramSocket* m_udp = nullptr;
    StreamSocket* m_tcp = nullptr;
    Timer* m_timer;   // the deadline of the running exchange
    Timer* m_repeat;  // discovery repeats, reconnects, polls
    Op m_op = Op::None;
    Outcome m_outcome = Outcome::Ok;
    QString m_lastText, m_lastTitle;
    quint16 m_id = 0;
    quint16 m_pendingId = 0;
    quint8 m_pendingCommand = 0;
    ReplyHandler m_handler;
    QByteArray m_stream;

    // Discovery.
    bool m_wan = false;
    QHostAddress m_discoveryTarget;
    int m_repeatsLeft = 0;
    QList<NodeRow> m_nodes;
    // Locate.
    QByteArray m_locateMac;
    int m_locateAttemptsLeft = 0;
    QHostAddress m_resolver;
    QString m_locatedIp;
    quint16 m_locatedPort2 = 0;
    // Connection.
    QString m_ip;
    quint16 m_tcpPort = kDefaultTcpPort;
    QByteArray m_mac;
    qint64 m_reconnectStart = 0;  // on the transport's clock
    bool m_busyReported = false;
    bool m_connected = false;
    NodeIdentity m_identity;
    SerialSettings m_serial;
    AdvancedSettings m_advanced;
    bool m_protected = false;
    // Device discovery.
    QList<DeviceRow> m_devices;
    qint64 m_progressStart = 0;   // the last new progress
    qint64 m_discoveryStart = 0;  // device discovery started
    qint64 m_discoveryBoundMs = 0;
    int m_discoveryLo = 0, m_discoveryHi = 0;
    bool m_serialKnown = false;       // m_serial holds what the node said
    bool m_passwordExchange = false;  // the pending request belongs to the password exchange
    QByteArray m_lastProgress;

    RejectCounts m_rejects;
};

}  // namespace gs::node

Q_DECLARE_METATYPE(gs::node::Trial)
Q_DECLARE_METATYPE(gs::node::Outcome)
