#pragma once
// The session with one node: the client's stream side. Connects (and, while
// the node serves another host, retries until it lets go or the reconnect
// time is over), sends one request at a time and checks its reply: the
// serial and advanced settings, the node's type and names, the password
// exchange, and device discovery, which runs in the node while the session
// polls its progress (the trial labels) until the node reports it done.
//
// Runs on the node exchange it is given (one operation at a time with
// discovery, the outcome and messages there) and on the transport of its
// options; never blocks the event loop. The password never leaves it in
// clear: it is encoded on the way out, not kept after the call, and never
// logged.
#include "node_exchange.h"
#include "node_transport.h"
#include "node_types.h"

#include <QObject>
#include <functional>
#include <optional>

namespace gs::node {

// The "Discovery Trial" labels.
struct Trial {
    QString Protocol, Baud, Parity;
    int Address = 0;
};

class NodeSession : public QObject {
    Q_OBJECT
public:
    NodeSession(const ClientOptions& options, NodeExchange& exchange, QObject* parent = nullptr);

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

    // Password exchange: whether the node is protected, then the password.
    bool QueryProtection();
    bool SendPassword(const QString& password);
    // Changes the password (new "OpenAccess" switches protection off).
    bool ChangePassword(const QString& current, const QString& newPassword);

    // Device discovery over lo..hi (1..247). It ends, at the latest, when
    // DeviceDiscoveryBoundMs is over, whatever progress the node reports.
    bool DiscoverDevices(int lo, int hi, bool discoverHi, bool forceToNode);
    // The longest a node's search of lo..hi can take: every trial of every
    // address at its rate (the node's own rate when a Get or Put of the
    // serial settings told it, else the slowest, 300 baud; with discoverHi
    // also the trials at 4800, 9600 and 19200), doubled, plus the slack.
    qint64 DeviceDiscoveryBoundMs(int lo, int hi, bool discoverHi) const;
    // Ends a running device discovery at once.
    void Cancel();

    const NodeIdentity& Identity() const { return m_identity; }
    const SerialSettings& Serial() const { return m_serial; }
    const AdvancedSettings& Advanced() const { return m_advanced; }
    const QList<DeviceRow>& Devices() const { return m_devices; }
    bool Protected() const { return m_protected; }

    // What the last change (a Put, a type, a name, a password change) left
    // untaken: every change is read back once the node has acknowledged it,
    // and a value the node kept ends the change with Outcome::NotTaken and
    // the message NotTakenText says. Empty after a change the node took whole.
    const QList<NotTaken>& NotTakenValues() const { return m_notTaken; }
    // "The node kept Baud 9600; 19200 was sent." for each value, '|' between.
    static QString NotTakenText(const QList<NotTaken>& values);

    static QString StateText(int socketState);

signals:
    void connectionStateChanged(const QString& text);
    void trial(const gs::node::Trial& t);
    void devicesListed(int count);

private:
    enum class Op { None, Connect, Request, DeviceDiscovery };
    using ReplyHandler = std::function<void(const Packet&)>;

    bool begin(Op op);
    void finish(Outcome outcome);
    void say(const QString& text, const QString& title) { m_exchange.Say(text, title); }
    QByteArray targetMac() const;

    void onTcpData();
    void onTcpConnected();
    void onTcpStateChanged();
    void onTcpError();
    void startConnectAttempt();
    void retryConnectLater();
    void onTimeout();

    // Sends one request on the connection; the handler runs on the matching reply.
    bool request(quint8 command, const QByteArray& body, ReplyHandler handler, Op op = Op::Request);
    // Sends a further request within the running operation (a read-back).
    void followUp(quint8 command, const QByteArray& body, ReplyHandler handler);
    // Ends a change after its read-back: Ok, or NotTaken with the values named.
    void verified(QList<NotTaken> diffs);
    // The settings replies; false when the reply was reported (and the operation ended).
    bool readSerial(const Packet& p);
    bool readAdvanced(const Packet& p);
    // Common reply checks (status, list form); false when the reply was reported.
    bool checkStatus(const Packet& p);
    std::optional<QList<OptionValue>> values(const Packet& p);
    void applyIdentity(const QList<OptionValue>& v, bool report);
    void pollDiscovery();
    void fetchDevices();

    ClientOptions m_options;
    NodeExchange& m_exchange;
    Transport& m_net;
    StreamSocket* m_tcp = nullptr;
    Timer* m_timer;   // the deadline of the running exchange
    Timer* m_repeat;  // reconnects, device discovery polls
    Op m_op = Op::None;
    quint16 m_pendingId = 0;
    quint8 m_pendingCommand = 0;
    ReplyHandler m_handler;
    QByteArray m_stream;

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
    QList<NotTaken> m_notTaken;
};

}  // namespace gs::node

Q_DECLARE_METATYPE(gs::node::Trial)
