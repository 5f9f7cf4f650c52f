#pragma once
// What the node setup screen does, without drawing: node discovery, locate,
// the connection, the node's settings, the node type, device discovery,
// names and the hand-off through Main Menu. The screen (frmSetup) maps its
// widgets to this model and redraws on changed() (and on the two grids'
// signals); what the model needs from the rest of the program goes through
// NodeSetupHooks.
#include "node_link.h"
#include "node_screen_texts.h"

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
    bool Wan = false;
    QString PublicIp;
    QList<NodeRow> Nodes;
    bool NodeListEmptyShown = false;  // the list shows the "No Nodes" row
    QString TestText;                 // lblTest

    // Runs node discovery (LAN: the broadcast address of the settings; WAN:
    // the public address after its checks). False when refused.
    bool RunDiscovery();
    bool DiscoveryRunning() const { return m_link.DiscoveryRunning(); }
    // Escape: stops a running node or device discovery.
    void CancelRunning();
    // Locate: the MAC checks, then the resolution server. False when refused.
    bool Locate(const QString& mac);

    // --- the connection
    int SelectedNode = -1;
    bool IsConnected = false;
    bool WaitingForBusyNode = false;
    NodeIdentity Identity;
    QString ConnText = StateText(0);
    void SelectNode(int row);
    void Disconnect();
    QString Caption() const;
    QString StatusText() const { return ConnText; }
    // Timer1: follows the socket state and blinks the green lamp.
    bool GreenLampOn = false;
    void Tick();

    // --- serial settings (tab 1) and the combo rules
    SerialSettings Serial;
    bool ParityEnabled = true;
    qint16 NodeCombosEnabled = 0;
    qint16 ListIndexOnFocus = 0;
    qint32 HelpTopic = 4110;
    quint32 BaudColor = kColorWhite;
    quint32 ParityColor = kColorWhite;
    void ComboFocus(Combo combo, int listIndex);
    void ProtoClicked(int index);
    void BaudClicked(int index);
    void ParityClicked(int index);
    void CheckClicked();  // chkDiscoverHi or chkForceMeters
    void GetSerial();
    void PutSerial();

    // --- advanced settings (tab 2), as the text boxes hold them
    QString TcpPortText = QStringLiteral("502");
    QString UdpPort2Text = QStringLiteral("63179");
    QString StaticIpText = QStringLiteral("0.0.0.0");
    QString GatewayText = QStringLiteral("0.0.0.0");
    QString SubnetText = QStringLiteral("0.0.0.0");
    int Function = 0;
    QString TimeoutText = QStringLiteral("502");
    int TimeoutUnit = 0;  // Combo1: 0 secs, 1 mins, 2 hours
    void GetAdvanced();
    void PutAdvanced();

    void SetNodeType(int nodeType);

    // --- device discovery (tab 1)
    QString LowAddrText = QStringLiteral("1");
    QString HighAddrText = QStringLiteral("10");
    bool DiscoverHigh = false;
    bool ForceMeters = false;
    QString TrialProto, TrialBaud, TrialParity, TrialAddr;
    QList<DeviceRow> Devices;
    int SelectedDevice = -1;
    QString StatusLine;  // Label1 on the device tab
    bool RunDeviceDiscovery();
    bool DeviceDiscoveryRunning() const { return m_link.DeviceDiscoveryRunning(); }
    QString DeviceLayout() const;

    // --- names
    enum class NameTarget { None, Node, Device };
    NameTarget NameFor = NameTarget::None;
    QString NameText;
    void SelectDevice(int row);  // also the target of Save Name
    bool SaveName(const QString& name);

    // --- the password gate: every change to the node goes through it
    void PasswordConfirmed();  // the password screen's exchange succeeded
    void PasswordDismissed();  // the password screen was left with Exit

    // --- Main Menu
    bool MainMenu();
    QString LastStartedProgram;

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
};

}  // namespace gs::nodescreen
