#pragma once
// The node client: everything the node setup and node password screens do
// with a node, without drawing. Two parts do the work: NodeDiscovery
// (node_discovery.h: discovery and locate on a datagram socket) and
// NodeSession (node_session.h: one connected node on a stream socket), both
// on the transport of the options (node_transport.h: Qt's sockets, or a
// simulated network on virtual time in tests) and one NodeExchange
// (node_exchange.h: one operation at a time, its outcome and messages).
// This class puts them behind one face. Nothing blocks the event loop; every
// exchange ends by itself: a reply, a reported fault or a timeout.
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
// The password never leaves the session in clear: it is encoded on the way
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
#include "node_checks.h"
#include "node_discovery.h"
#include "node_exchange.h"
#include "node_session.h"
#include "node_types.h"

#include <QObject>

namespace gs {
class MessageSink;
}

namespace gs::node {

class NodeClient : public QObject {
    Q_OBJECT
public:
    explicit NodeClient(ClientOptions options, QObject* parent = nullptr);
    ~NodeClient() override;

    void SetMessageSink(MessageSink* sink) { m_exchange.SetMessageSink(sink); }
    void SetKnownPorts2(const QList<quint16>& ports) { m_discovery.SetKnownPorts2(ports); }
    QList<quint16> DiscoveryPorts() const { return m_discovery.DiscoveryPorts(); }
    const ClientOptions& Options() const { return m_discovery.Options(); }

    // --- node discovery and locate (UDP) ---
    bool Discover(bool wan, const QString& publicIp = QString()) { return m_discovery.Discover(wan, publicIp); }
    bool Locate(const QString& macText) { return m_discovery.Locate(macText); }

    // --- one node (TCP) ---
    bool ConnectTo(const QString& ip, quint16 tcpPort, const QString& macText = QString())
    {
        return m_session.ConnectTo(ip, tcpPort, macText);
    }
    void Disconnect() { m_session.Disconnect(); }
    bool IsConnected() const { return m_session.IsConnected(); }
    QString ConnectionStateText() const { return m_session.ConnectionStateText(); }

    bool GetSerial() { return m_session.GetSerial(); }
    bool PutSerial(const SerialSettings& s) { return m_session.PutSerial(s); }
    bool GetAdvanced() { return m_session.GetAdvanced(); }
    bool PutAdvanced(const AdvancedSettings& s) { return m_session.PutAdvanced(s); }
    bool SetNodeType(int type) { return m_session.SetNodeType(type); }
    bool SetNodeName(const QString& name) { return m_session.SetNodeName(name); }
    bool SetDeviceName(int address, const QString& name) { return m_session.SetDeviceName(address, name); }

    bool QueryProtection() { return m_session.QueryProtection(); }
    bool SendPassword(const QString& password) { return m_session.SendPassword(password); }
    bool ChangePassword(const QString& current, const QString& newPassword)
    {
        return m_session.ChangePassword(current, newPassword);
    }

    bool DiscoverDevices(int lo, int hi, bool discoverHi, bool forceToNode)
    {
        return m_session.DiscoverDevices(lo, hi, discoverHi, forceToNode);
    }
    qint64 DeviceDiscoveryBoundMs(int lo, int hi, bool discoverHi) const
    {
        return m_session.DeviceDiscoveryBoundMs(lo, hi, discoverHi);
    }

    // Ends a running discovery, locate or device discovery at once.
    void Cancel();
    bool Busy() const { return m_exchange.Busy(); }
    Outcome Wait() { return m_exchange.Wait(); }
    Outcome LastOutcome() const { return m_exchange.LastOutcome(); }
    QString LastMessage() const { return m_exchange.LastMessage(); }
    QString LastTitle() const { return m_exchange.LastTitle(); }

    const QList<NodeRow>& Nodes() const { return m_discovery.Nodes(); }
    QString LocatedIp() const { return m_discovery.LocatedIp(); }
    quint16 LocatedPort2() const { return m_discovery.LocatedPort2(); }
    const NodeIdentity& Identity() const { return m_session.Identity(); }
    const SerialSettings& Serial() const { return m_session.Serial(); }
    const AdvancedSettings& Advanced() const { return m_session.Advanced(); }
    const QList<DeviceRow>& Devices() const { return m_session.Devices(); }
    bool Protected() const { return m_session.Protected(); }
    // The values the last change left untaken (Outcome::NotTaken), read back.
    const QList<NotTaken>& NotTakenValues() const { return m_session.NotTakenValues(); }
    const RejectCounts& Rejects() const { return m_exchange.Rejects(); }

    static QString StateText(int socketState) { return NodeSession::StateText(socketState); }
    static QString NoDeviceText();

signals:
    void nodeFound(const gs::node::NodeRow& row);
    void connectionStateChanged(const QString& text);
    void trial(const gs::node::Trial& t);
    void devicesListed(int count);
    void message(const QString& text, const QString& title);
    void finished(gs::node::Outcome outcome);

private:
    NodeExchange m_exchange;
    NodeDiscovery m_discovery;
    NodeSession m_session;
};

}  // namespace gs::node
