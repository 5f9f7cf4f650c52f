#pragma once
// What the node setup screen does, without drawing: node discovery, locate,
// the connection, the node's settings, the node type, device discovery,
// names and the hand-off through Main Menu. The screen (frmSetup) maps its
// widgets to this model and redraws on changed() (and on the two grids'
// signals); what the model needs from the rest of the program goes through
// NodeSetupHooks.
#include "node_inventory.h"
#include "node_link.h"
#include "node_screen_texts.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace gs {
struct SetupState;
struct ProgramSettings;
class MessageSink;
}  // namespace gs

namespace gs::nodescreen {

// Starts a device program by file name; false with a message when it fails.
using ProgramStarter = std::function<bool(const QString& fileName, QString* message)>;
// Asks the operator a yes/no question (text with '|' line breaks, title);
// true for Yes. No is the default answer.
using Asker = std::function<bool(const QString& text, const QString& title)>;

// What the node setup screen asks of the rest of the program.
struct NodeSetupHooks {
    ProgramStarter StartProgram;  // Main Menu's device program
    // Who answers the question before a Put of Function: Client; without
    // one, such a Put is not made.
    Asker Ask;
    // The password screen, before a change to the node; it answers through
    // PasswordConfirmed or PasswordDismissed.
    std::function<void()> ShowPassword;
    // Main Menu handed the device over to the program; the screens may close.
    std::function<void(const QString& program)> HandedOff;
};

// The combo boxes of the node's serial settings.
enum class Combo { Protocol, Baud, Parity };

// Colours of the screen, as the system holds them (blue-green-red).
inline constexpr quint32 kColorWhite = 0x00FFFFFF;
inline constexpr quint32 kColorReadOk = 0x0080FF80;     // value as the node holds it
inline constexpr quint32 kColorDefaulted = 0x008080FF;  // node's value was out of range
inline constexpr quint32 kColorConnected = 0x0000FF00;  // connection status: connected

class NodeSetupModel : public QObject {
    Q_OBJECT
public:
    // `folder` is the working folder, where Settings.SSS is saved.
    NodeSetupModel(SetupState& setup, const ProgramSettings& settings, QString folder, NodeLink& link,
                   MessageSink& sink, NodeSetupHooks hooks, QObject* parent = nullptr);

    // --- node discovery (tab 0)
    bool wan() const { return m_wan; }
    QString publicIp() const { return m_publicIp; }
    const QList<NodeRow>& nodes() const { return m_nodes; }
    bool nodeListEmptyShown() const { return m_nodeListEmptyShown; }  // the list shows the "No Nodes" row
    QString testText() const { return m_testText; }                   // lblTest
    // Addresses that two or more listed nodes answered from (LAN discovery).
    const QList<IpConflict>& ipConflicts() const { return m_ipConflicts; }
    // The LAN/WAN choice and the public address as the operator sets them
    // (or as the node file remembers them).
    void SetWan(bool wan) { m_wan = wan; }
    void SetPublicIp(const QString& text) { m_publicIp = text; }

    // Runs node discovery (LAN: the broadcast address of the settings; WAN:
    // the public address after its checks). False when refused.
    bool RunDiscovery();
    bool DiscoveryRunning() const { return m_link.DiscoveryRunning(); }
    // Escape: stops a running node or device discovery.
    void CancelRunning();
    // Locate: the MAC checks, then the resolution server. False when refused.
    bool Locate(const QString& mac);

    // --- the connection
    int selectedNode() const { return m_selectedNode; }
    bool isConnected() const { return m_isConnected; }
    bool waitingForBusyNode() const { return m_waitingForBusyNode; }
    const NodeIdentity& identity() const { return m_identity; }
    void SelectNode(int row);
    void Disconnect();
    QString Caption() const;
    QString StatusText() const { return m_connText; }
    // Timer1: follows the socket state and blinks the green lamp.
    bool greenLampOn() const { return m_greenLampOn; }
    void Tick();

    // --- serial settings (tab 1) and the combo rules
    const SerialSettings& serial() const { return m_serial; }
    bool parityEnabled() const { return m_parityEnabled; }
    qint16 nodeCombosEnabled() const { return m_nodeCombosEnabled; }
    // The help topic of the control that has the focus.
    qint32 helpTopic() const { return m_helpTopic; }
    void SetHelpTopic(qint32 topic) { m_helpTopic = topic; }
    quint32 baudColor() const { return m_baudColor; }
    quint32 parityColor() const { return m_parityColor; }
    void ComboFocus(Combo combo, int listIndex);
    void ProtoClicked(int index);
    void BaudClicked(int index);
    void ParityClicked(int index);
    void CheckClicked();  // chkDiscoverHi or chkForceMeters
    void GetSerial();
    void PutSerial();

    // --- advanced settings (tab 2), as the text boxes hold them
    QString tcpPortText() const { return m_tcpPortText; }
    QString udpPort2Text() const { return m_udpPort2Text; }
    QString staticIpText() const { return m_staticIpText; }
    QString gatewayText() const { return m_gatewayText; }
    QString subnetText() const { return m_subnetText; }
    int function() const { return m_function; }
    QString timeoutText() const { return m_timeoutText; }
    int timeoutUnit() const { return m_timeoutUnit; }  // Combo1: 0 secs, 1 mins, 2 hours
    // The operator's typing in the six boxes of the tab.
    void SetAdvancedTexts(const QString& tcpPort, const QString& udpPort2, const QString& staticIp,
                          const QString& gateway, const QString& subnet, const QString& timeout)
    {
        m_tcpPortText = tcpPort;
        m_udpPort2Text = udpPort2;
        m_staticIpText = staticIp;
        m_gatewayText = gateway;
        m_subnetText = subnet;
        m_timeoutText = timeout;
    }
    void SetFunction(int function) { m_function = function; }  // 0 Server, 1 Client
    void SetTimeoutUnit(int unit) { m_timeoutUnit = unit; }
    void GetAdvanced();
    void PutAdvanced();

    void SetNodeType(int nodeType);

    // --- device discovery (tab 1)
    QString lowAddrText() const { return m_lowAddrText; }
    QString highAddrText() const { return m_highAddrText; }
    bool discoverHigh() const { return m_discoverHigh; }
    bool forceMeters() const { return m_forceMeters; }
    // The range and the two choices as the operator sets them (or as the
    // node file remembers them); a choice then goes through CheckClicked.
    void SetLowAddrText(const QString& text) { m_lowAddrText = text; }
    void SetHighAddrText(const QString& text) { m_highAddrText = text; }
    void SetDiscoverHigh(bool on) { m_discoverHigh = on; }
    void SetForceMeters(bool on) { m_forceMeters = on; }
    QString trialProto() const { return m_trialProto; }
    QString trialBaud() const { return m_trialBaud; }
    QString trialParity() const { return m_trialParity; }
    QString trialAddr() const { return m_trialAddr; }
    const QList<DeviceRow>& devices() const { return m_devices; }
    int selectedDevice() const { return m_selectedDevice; }
    QString statusLine() const { return m_statusLine; }  // Label1 on the device tab
    bool RunDeviceDiscovery();
    bool DeviceDiscoveryRunning() const { return m_link.DeviceDiscoveryRunning(); }
    QString DeviceLayout() const;

    // --- names
    QString nameText() const { return m_nameText; }
    void SetNameText(const QString& text) { m_nameText = text; }
    void SelectDevice(int row);  // also the target of Save Name
    bool SaveName(const QString& name);

    // --- the password gate: every change to the node goes through it
    void PasswordConfirmed();  // the password screen's exchange succeeded
    void PasswordDismissed();  // the password screen was left with Exit

    // --- Main Menu
    bool MainMenu();
    // --- Export…: the node list as the inventory's table (node_inventory.h)
    // with what the screen has read (every listed node's identity; the
    // connected node's serial settings and the devices of its last device
    // discovery, one row a device). State: "connected", "listed", or "busy"
    // (serving another host). Protection stays empty: the screen does not ask
    // it. Nothing is sent to any node.
    QList<node::InventoryRow> InventoryRows() const;
    bool InventoryHasDevices() const { return m_isConnected && !m_devices.isEmpty(); }
    // Writes the table to `path`, JSON when `json`, else CSV, through the
    // atomic writer; a failure is shown ("Export Error") and gives false.
    bool ExportInventory(const QString& path, bool json);

    // --- Quit: the setup as it stands is saved to Settings.SSS (false and
    // `error` when it could not be written); the program ends either way.
    bool SaveForQuit(QString* error);
    QString lastStartedProgram() const { return m_lastStartedProgram; }

    NodeLink& Link() { return m_link; }
    void Show(const Notice& notice);

signals:
    // The state changed: redraw from the model.
    void changed();
    // The node grid or the device grid changed (redrawn apart, so a redraw
    // of the rest keeps the operator's place in them).
    void NodesChanged();
    void DevicesChanged();

private:
    void Guarded(std::function<void()> change);
    void OnNodeFound(const NodeRow& node);
    // The MAC and address of each listed node.
    QList<ListedAddress> listedAddresses() const;
    void OnDiscoveryFinished(int count);
    void OnConnected(const NodeIdentity& identity);
    void OnDisconnected();
    void OnSerialRead(const SerialSettings& settings);
    void OnAdvancedRead(const AdvancedSettings& settings);
    void OnDevicesFound(const QList<DeviceRow>& devices);
    quint16 TcpPortOfNode() const;

    SetupState& m_setup;
    const ProgramSettings& m_settings;
    QString m_folder;
    NodeLink& m_link;
    MessageSink& m_sink;
    NodeSetupHooks m_hooks;
    bool m_passwordAccepted = false;
    bool m_wanDiscovery = false;
    std::function<void()> m_pendingChange;
    std::function<void()> m_lastChange;
    quint16 m_readTcpPort = 0;
    int m_trialLow = 1, m_trialHigh = 247;

    bool m_wan = false;
    QString m_publicIp;
    QList<NodeRow> m_nodes;
    QHash<QString, int> m_nodeRowOf;       // MAC -> row of m_nodes
    QHash<QString, QStringList> m_macsAt;  // address -> the MACs listed there (LAN)
    QList<IpConflict> m_ipConflicts;
    bool m_nodeListEmptyShown = false;
    QString m_testText;
    int m_selectedNode = -1;
    bool m_isConnected = false;
    bool m_waitingForBusyNode = false;
    NodeIdentity m_identity;
    QString m_connText = StateText(0);
    bool m_greenLampOn = false;
    SerialSettings m_serial;
    bool m_parityEnabled = true;
    qint16 m_nodeCombosEnabled = 0;
    qint16 m_listIndexOnFocus = 0;
    qint32 m_helpTopic = 4110;
    quint32 m_baudColor = kColorWhite;
    quint32 m_parityColor = kColorWhite;
    QString m_tcpPortText = QStringLiteral("502");
    QString m_udpPort2Text = QStringLiteral("63179");
    QString m_staticIpText = QStringLiteral("0.0.0.0");
    QString m_gatewayText = QStringLiteral("0.0.0.0");
    QString m_subnetText = QStringLiteral("0.0.0.0");
    int m_function = 0;
    QString m_timeoutText = QStringLiteral("502");
    int m_timeoutUnit = 0;
    QString m_lowAddrText = QStringLiteral("1");
    QString m_highAddrText = QStringLiteral("10");
    bool m_discoverHigh = false;
    bool m_forceMeters = false;
    QString m_trialProto, m_trialBaud, m_trialParity, m_trialAddr;
    QList<DeviceRow> m_devices;
    int m_selectedDevice = -1;
    QString m_statusLine;
    enum class NameTarget { None, Node, Device };
    NameTarget m_nameFor = NameTarget::None;
    QString m_nameText;
    QString m_lastStartedProgram;
};

}  // namespace gs::nodescreen
