#pragma once
// The node link of the screens, backed by the node client. The client runs
// one exchange at a time; the screens ask for several at once (a connection
// followed by two reads, a Put while a read is under way), so this link keeps
// a queue and starts the next request when the client has finished the last.
#include "node_client.h"
#include "node_link.h"

#include <QQueue>
#include <functional>

namespace gs {
struct ProgramSettings;
}

namespace gs::nodescreen {

// The client's options from the program's settings: the broadcast address
// of LAN discovery and the resolution server ("host" or "host:port").
node::ClientOptions ClientOptionsFrom(const ProgramSettings& settings);

class NodeClientLink : public NodeLink {
    Q_OBJECT
public:
    explicit NodeClientLink(node::NodeClient& client, QObject* parent = nullptr);

    void Discover(const QString& destination, bool wan) override;
    void CancelDiscovery() override;
    bool DiscoveryRunning() const override;
    void Locate(const QString& mac) override;
    void ConnectNode(const NodeRow& node) override;
    void DisconnectNode() override;
    QString StateText() const override;
    void GetSerial() override;
    void PutSerial(const SerialSettings& settings) override;
    void GetAdvanced() override;
    void PutAdvanced(const AdvancedSettings& settings) override;
    void SetNodeType(int nodeType) override;
    void SaveNodeName(const QString& name) override;
    void SaveDeviceName(int address, const QString& name) override;
    void SendPassword(const QString& password) override;
    void ChangePassword(const QString& current, const QString& next) override;
    void DiscoverDevices(int low, int high, bool discoverHigh, bool forceToNode) override;
    void CancelDeviceDiscovery() override;
    bool DeviceDiscoveryRunning() const override;

    // A device row as the screens show it: the name with control characters
    // made visible, codes out of range replaced by the screens' defaults
    // (no conditioner or format, Custom ASCII, 9600, no parity).
    static DeviceRow ScreenRow(DeviceRow row);

private:
    enum class Job {
        None,
        Discover,
        Locate,
        Connect,
        GetSerial,
        PutSerial,
        GetAdvanced,
        PutAdvanced,
        NodeType,
        NodeName,
        DeviceName,
        Password,
        Devices
    };
    struct Pending {
        Job Kind;
        std::function<bool()> Start;
    };
    void enqueue(Job kind, std::function<bool()> start);
    void startNext();
    void onFinished(node::Outcome outcome);
    void onMessage(const QString& text, const QString& title);
    void dropQueued(Job kind);
    static QString WhatOf(Job kind);

    node::NodeClient& m_client;
    QQueue<Pending> m_queue;
    Job m_current = Job::None;
    bool m_startScheduled = false;
    bool m_connected = false;
    bool m_devicesListed = false;
};

}  // namespace gs::nodescreen
