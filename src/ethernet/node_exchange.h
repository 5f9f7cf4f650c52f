#pragma once
// What the node client's two parts share: node discovery (node_discovery.h,
// datagrams) and the session with one node (node_session.h, a stream). One
// operation runs at a time across both; the exchange says whether one runs,
// how the last one ended and what it said, hands out the request ids and
// counts what was received and thrown away.
#include "node_interfaces.h"
#include "node_protocol.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace gs {
class MessageSink;
}

namespace gs::node {

class Transport;

struct ClientOptions {
    // Where LAN discovery goes and where the resolution server is (tests set
    // loopback addresses; an empty server means the protocol's fixed one).
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    // Which broadcast addresses LAN discovery asks: "all" (empty), "configured"
    // or interface names (node_interfaces.h says what each means).
    QString Interfaces;
    // This machine's interfaces (SystemInterfaces when null; tests give theirs).
    InterfaceLister ListInterfaces;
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
    int MaxNodes = 4096;           // a flood of answers stops being listed here
    // The sockets, timers and clock (not owned): DefaultTransport() when
    // null, a simulated network in tests.
    Transport* Net = nullptr;
};

enum class Outcome {
    Ok,
    Failed,          // a message says why
    NoAnswer,        // timeout
    Busy,            // the node serves another host (and did not let go in time)
    PasswordNeeded,  // the node wants the password first
    WrongPassword,
    Cancelled,
    Refused,   // bad input, nothing sent
    NotTaken,  // the node acknowledged a change, but read back it kept some values (a message names them)
};

// Counts of what was received and thrown away, for tests and logs.
struct RejectCounts {
    int BadChecksum = 0, BadLength = 0, BadVariant = 0, WrongRequest = 0, Stranger = 0, Duplicate = 0, OverLimit = 0;
};

class NodeExchange : public QObject {
    Q_OBJECT
public:
    explicit NodeExchange(QObject* parent = nullptr);

    void SetMessageSink(MessageSink* sink) { m_sink = sink; }
    bool Busy() const { return m_running; }
    // Runs the event loop until the running operation is over; returns its outcome.
    Outcome Wait();
    Outcome LastOutcome() const { return m_outcome; }
    // The last message text and title (empty when the last operation said nothing).
    QString LastMessage() const { return m_lastText; }
    QString LastTitle() const { return m_lastTitle; }
    RejectCounts& Rejects() { return m_rejects; }
    const RejectCounts& Rejects() const { return m_rejects; }

    // For the parts. Begin claims the exchange for an operation (false while
    // one runs); Say reports a message (the signal, and the message sink when
    // one is set); Finish ends the operation with its outcome.
    bool Begin();
    void Say(const QString& text, const QString& title);
    void Finish(Outcome outcome);
    quint16 NextId();

signals:
    void message(const QString& text, const QString& title);
    void finished(gs::node::Outcome outcome);

private:
    MessageSink* m_sink = nullptr;
    bool m_running = false;
    Outcome m_outcome = Outcome::Ok;
    QString m_lastText, m_lastTitle;
    quint16 m_id = 0;
    RejectCounts m_rejects;
};

}  // namespace gs::node

Q_DECLARE_METATYPE(gs::node::Outcome)
