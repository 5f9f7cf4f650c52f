#pragma once
// What the node setup screen and the node password screen need of a node
// connection, in the node's data types (node_types.h). The node client stands
// behind it (node_link_client.cpp); the screen models only ever talk to this.
//
// Every call returns at once; answers arrive as signals while the event loop
// runs, so the screens stay live during discovery and device discovery.
//
// The link reports every failure of an exchange, and the outcome of a
// discovery, in the system's own words through Message. The screen models
// show only what they check themselves before anything is sent.
#include "node_types.h"

#include <QList>
#include <QObject>
#include <QString>

namespace gs::nodescreen {

// The screens speak of a node in the node's own data types.
using node::AdvancedSettings;
using node::DeviceRow;
using node::NodeIdentity;
using node::NodeRow;
using node::SerialSettings;

// What became of a password sent to the node.
enum class PasswordAnswer { Accepted, Wrong, NoAnswer };

class NodeLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NodeLink() override = default;

    // Node discovery to `destination` (the broadcast address for LAN, the
    // router's public address for WAN) on UDP port 1 and port 2.
    virtual void Discover(const QString& destination, bool wan) = 0;
    virtual void CancelDiscovery() = 0;
    virtual bool DiscoveryRunning() const = 0;
    // Asks the resolution server for the public address of a node.
    virtual void Locate(const QString& mac) = 0;

    virtual void ConnectNode(const NodeRow& node) = 0;
    virtual void DisconnectNode() = 0;
    // The connection state text ("Closed" .. "Error", " Connected", "Failed").
    virtual QString StateText() const = 0;

    virtual void GetSerial() = 0;
    virtual void PutSerial(const SerialSettings& settings) = 0;
    virtual void GetAdvanced() = 0;
    virtual void PutAdvanced(const AdvancedSettings& settings) = 0;
    virtual void SetNodeType(int nodeType) = 0;
    virtual void SaveNodeName(const QString& name) = 0;
    virtual void SaveDeviceName(int address, const QString& name) = 0;

    // The password exchange: the link sends only the encoded form.
    virtual void SendPassword(const QString& password) = 0;
    virtual void ChangePassword(const QString& current, const QString& next) = 0;

    virtual void DiscoverDevices(int low, int high, bool discoverHigh, bool forceToNode) = 0;
    virtual void CancelDeviceDiscovery() = 0;
    virtual bool DeviceDiscoveryRunning() const = 0;

signals:
    void NodeFound(const gs::node::NodeRow& node);
    // Discovery ended with `count` nodes listed.
    void DiscoveryFinished(int count);
    void Located(const QString& mac, const QString& ip);
    void StateTextChanged(const QString& text);
    void Connected(const gs::node::NodeIdentity& identity);
    // The node serves another host; the link connects by itself when it
    // lets go (or gives up and reports it).
    void NodeBusy();
    // The connection attempt failed (reported through Message).
    void ConnectFailed();
    void Disconnected();
    void SerialRead(const gs::node::SerialSettings& settings);
    void AdvancedRead(const gs::node::AdvancedSettings& settings);
    // A change reached the node (what: "serial", "advanced", "type", "name").
    void Written(const QString& what);
    // A change did not reach the node (reported through Message).
    void WriteFailed(const QString& what);
    // The node's name as read back after a name change it did not take.
    void NodeNameRead(const QString& name);
    // The node refused a change for want of an accepted password.
    void PasswordNeeded();
    // The answer to SendPassword or ChangePassword.
    void PasswordResult(gs::nodescreen::PasswordAnswer answer);
    // The protocol, baud text, parity text and address being tried.
    void Trial(const QString& protocol, const QString& baud, const QString& parity, int address);
    void DevicesFound(const QList<gs::node::DeviceRow>& devices);
    // Device discovery ended without a list (failure reported, or cancelled).
    void DeviceDiscoveryEnded();
    // A message for the operator, in the system's words ('|' new line).
    void Message(const QString& text, const QString& title);
};

}  // namespace gs::nodescreen
