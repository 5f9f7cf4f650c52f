#include "node_setup_model.h"

#include "app/message_sink.h"
#include "app/numeric.h"
#include "app/program_settings.h"
#include "setup/settings_file.h"
#include "setup/setup_state.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNodeScreen, "gaugeset.node.screen")

namespace gs::nodescreen {

NodeSetupModel::NodeSetupModel(SetupState& setup, const ProgramSettings& settings, QString folder, NodeLink& link,
                               MessageSink& sink, NodeSetupHooks hooks, QObject* parent)
    : QObject(parent),
      m_setup(setup),
      m_settings(settings),
      m_folder(std::move(folder)),
      m_link(link),
      m_sink(sink),
      m_hooks(std::move(hooks))
{
    connect(&link, &NodeLink::NodeFound, this, &NodeSetupModel::OnNodeFound);
    connect(&link, &NodeLink::DiscoveryFinished, this, &NodeSetupModel::OnDiscoveryFinished);
    connect(&link, &NodeLink::Located, this, [this](const QString&, const QString& ip) {
        // The public address goes where WAN discovery takes it from.
        PublicIp = ip;
        Wan = true;
        emit changed();
    });
    connect(&link, &NodeLink::StateTextChanged, this, [this](const QString& text) {
        ConnText = text;
        emit changed();
    });
    connect(&link, &NodeLink::Connected, this, &NodeSetupModel::OnConnected);
    connect(&link, &NodeLink::NodeBusy, this, [this] {
        // The link has said so ("Node Busy") and keeps trying.
        WaitingForBusyNode = true;
        emit changed();
    });
    connect(&link, &NodeLink::ConnectFailed, this, [this] {
        WaitingForBusyNode = false;
        IsConnected = false;
        ConnText = m_link.StateText();
        emit changed();
    });
    connect(&link, &NodeLink::WriteFailed, this, [this](const QString&) {
        StatusLine = QStringLiteral("Not stored in the Node.");
        emit changed();
    });
    connect(&link, &NodeLink::DeviceDiscoveryEnded, this, [this] {
        TrialProto.clear();
        TrialBaud.clear();
        TrialParity.clear();
        TrialAddr.clear();
        if (StatusLine == QLatin1String("Discovering devices ..."))
            StatusLine = QStringLiteral("Device discovery ended without a list.");
        emit changed();
    });
    connect(&link, &NodeLink::Disconnected, this, &NodeSetupModel::OnDisconnected);
    connect(&link, &NodeLink::SerialRead, this, &NodeSetupModel::OnSerialRead);
    connect(&link, &NodeLink::AdvancedRead, this, &NodeSetupModel::OnAdvancedRead);
    connect(&link, &NodeLink::Written, this, [this](const QString& what) {
        if (what == QLatin1String("serial")) {
            BaudColor = ParityColor = kColorReadOk;
        } else if (what == QLatin1String("type")) {
            // The identity labels show the new type once the node has it.
        }
        StatusLine = QStringLiteral("Stored in the Node.");
        emit changed();
    });
    connect(&link, &NodeLink::PasswordNeeded, this, [this] {
        // The node no longer takes the password it accepted (it restarted):
        // ask again.
        m_passwordAccepted = false;
        if (!m_pendingChange) m_pendingChange = m_lastChange;
        if (m_hooks.ShowPassword) m_hooks.ShowPassword();
    });
    connect(&link, &NodeLink::Trial, this,
            [this](const QString& proto, const QString& baud, const QString& parity, int address) {
                TrialProto = proto;
                TrialBaud = baud;
                TrialParity = parity;
                // A node that has finished its range may report the address
                // after the last one: the label keeps the last one tried.
                if (address >= m_trialLow && address <= m_trialHigh) TrialAddr = QString::number(address);
                emit changed();
            });
    connect(&link, &NodeLink::DevicesFound, this, &NodeSetupModel::OnDevicesFound);
    connect(&link, &NodeLink::Message, this, [this](const QString& text, const QString& title) {
        Show({text, title});
    });
}

void NodeSetupModel::Show(const Notice& notice) { m_sink.ShowMessage(notice.Text, notice.Title); }

bool NodeSetupModel::RunDiscovery()
{
    QString destination;
    if (Wan) {
        if (const auto refused = CheckPublicIp(PublicIp)) {
            Show(*refused);
            return false;
        }
        destination = PublicIp.trimmed();
    } else {
        destination = m_settings.BroadcastAddress;
    }
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    Nodes.clear();
    NodeListEmptyShown = false;
    TestText.clear();
    m_wanDiscovery = Wan;
    emit NodesChanged();
    m_link.Discover(destination, Wan);
    emit changed();
    return true;
}

void NodeSetupModel::CancelRunning()
{
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    if (m_link.DeviceDiscoveryRunning()) {
        m_link.CancelDeviceDiscovery();
        StatusLine = QStringLiteral("Device discovery stopped.");
    }
    emit changed();
}

bool NodeSetupModel::Locate(const QString& mac)
{
    HelpTopic = 4111;
    if (const auto refused = CheckMacEntry(mac)) {
        Show(*refused);
        return false;
    }
    m_link.Locate(mac.toUpper());
    return true;
}

void NodeSetupModel::OnNodeFound(const NodeRow& node)
{
    // A node that answers on both ports (or twice) is listed once.
    for (NodeRow& known : Nodes) {
        if (known.Mac == node.Mac) {
            known = node;
            emit NodesChanged();
            return;
        }
    }
    Nodes << node;
    NodeListEmptyShown = false;
    emit NodesChanged();
}

void NodeSetupModel::OnDiscoveryFinished(int)
{
    if (Nodes.isEmpty()) {
        // The list says "No Nodes"; the message says what to check.
        NodeListEmptyShown = true;
        emit NodesChanged();
        // The link has reported it; WAN adds the hint under the list.
        if (m_wanDiscovery) TestText = QStringLiteral("Check the Public IP Address.");
    }
    emit changed();
}

void NodeSetupModel::SelectNode(int row)
{
    if (row < 0 || row >= Nodes.size()) return;
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    if (IsConnected || WaitingForBusyNode) Disconnect();
    SelectedNode = row;
    NameFor = NameTarget::Node;
    NameText = Nodes[row].Name;
    HelpTopic = 4110;
    m_link.ConnectNode(Nodes[row]);
    emit changed();
}

void NodeSetupModel::Disconnect()
{
    m_link.DisconnectNode();
    OnDisconnected();
}

void NodeSetupModel::OnConnected(const NodeIdentity& identity)
{
    IsConnected = true;
    WaitingForBusyNode = false;
    Identity = identity;
    m_passwordAccepted = false;
    ConnText = m_link.StateText();
    // Read what the node holds, so the tabs show it at once.
    m_link.GetSerial();
    m_link.GetAdvanced();
    emit changed();
}

void NodeSetupModel::OnDisconnected()
{
    const bool was = IsConnected || WaitingForBusyNode;
    IsConnected = false;
    WaitingForBusyNode = false;
    // A remembered password is forgotten with its node.
    m_passwordAccepted = false;
    m_pendingChange = nullptr;
    m_lastChange = nullptr;
    NodeCombosEnabled = 0;
    GreenLampOn = false;
    ConnText = m_link.StateText();
    Identity = {};
    m_readTcpPort = 0;
    if (was) {
        Devices.clear();
        SelectedDevice = -1;
        emit DevicesChanged();
    }
    emit changed();
}

QString NodeSetupModel::Caption() const
{
    if (!IsConnected) return QString::fromLatin1(kCaptionNoNode);
    QString ident = Identity.Name.isEmpty() ? QStringLiteral("(no name)") : Identity.Name;
    ident += QStringLiteral("   MAC ") + Identity.Mac + QStringLiteral("   IP ") + Identity.Ip;
    return QString::fromLatin1(kCaptionHead) + ident;
}

void NodeSetupModel::Tick()
{
    ConnText = m_link.StateText();
    GreenLampOn = IsConnected ? !GreenLampOn : false;
    emit changed();
}

// ---- serial settings

void NodeSetupModel::ComboFocus(Combo combo, int listIndex)
{
    ListIndexOnFocus = qint16(listIndex);
    HelpTopic = combo == Combo::Protocol ? 4120 : 4121;
}

void NodeSetupModel::ProtoClicked(int index)
{
    if (NodeCombosEnabled == 0) return;
    Serial.Protocol = index;
    if (index == 0) {
        // Custom ASCII runs without parity.
        Serial.Parity = 0;
        ParityEnabled = false;
    } else {
        ParityEnabled = true;
    }
    HelpTopic = 4120;
    emit changed();
}

void NodeSetupModel::BaudClicked(int index)
{
    Serial.BaudIndex = index;
    BaudColor = kColorWhite;
    HelpTopic = 4121;
    emit changed();
}

void NodeSetupModel::ParityClicked(int index)
{
    if (NodeCombosEnabled == 0) return;
    Serial.Parity = index;
    ParityColor = kColorWhite;
    HelpTopic = 4121;
    emit changed();
}

void NodeSetupModel::CheckClicked() { HelpTopic = 4131; }

namespace {

Notice NoNodeNotice()
{
    return {QStringLiteral("No Node is connected.|Select a Node on the 'Node Discovery' tab first."),
            QStringLiteral("No Node Connected")};
}

}  // namespace

void NodeSetupModel::GetSerial()
{
    if (!IsConnected) {
        Show(NoNodeNotice());
        return;
    }
    m_link.GetSerial();
}

void NodeSetupModel::OnSerialRead(const SerialSettings& settings)
{
    Serial = settings;
    ParityEnabled = settings.Protocol != 0;
    BaudColor = settings.BaudDefaulted ? kColorDefaulted : kColorReadOk;
    ParityColor = settings.ParityDefaulted ? kColorDefaulted : kColorReadOk;
    // The combo boxes act on clicks only once they show the node's values.
    NodeCombosEnabled = 1;
    emit changed();
}

void NodeSetupModel::PutSerial()
{
    if (!IsConnected) {
        Show(NoNodeNotice());
        return;
    }
    const SerialSettings wanted = Serial;
    Guarded([this, wanted] { m_link.PutSerial(wanted); });
}

// ---- advanced settings

void NodeSetupModel::GetAdvanced()
{
    if (!IsConnected) {
        Show(NoNodeNotice());
        return;
    }
    m_link.GetAdvanced();
}

void NodeSetupModel::OnAdvancedRead(const AdvancedSettings& s)
{
    TcpPortText = QString::number(s.TcpPort);
    UdpPort2Text = QString::number(s.UdpPort2);
    StaticIpText = s.StaticIp;
    GatewayText = s.Gateway;
    SubnetText = s.Subnet;
    Function = s.Function;
    m_readTcpPort = s.TcpPort;
    // The timeout in the largest unit that shows it whole.
    if (s.TimeoutSeconds != 0 && s.TimeoutSeconds % 3600 == 0) {
        TimeoutText = QString::number(s.TimeoutSeconds / 3600);
        TimeoutUnit = 2;
    } else if (s.TimeoutSeconds != 0 && s.TimeoutSeconds % 60 == 0) {
        TimeoutText = QString::number(s.TimeoutSeconds / 60);
        TimeoutUnit = 1;
    } else {
        TimeoutText = QString::number(s.TimeoutSeconds);
        TimeoutUnit = 0;
    }
    emit changed();
}

void NodeSetupModel::PutAdvanced()
{
    if (!IsConnected) {
        Show(NoNodeNotice());
        return;
    }
    AdvancedSettings s;
    const auto port = [this](const QString& text, const QString& what, quint16* out) {
        const QString t = text.trimmed();
        bool ok = !t.isEmpty();
        for (QChar c : t) ok = ok && c.isDigit() && c.unicode() <= '9';
        const qint64 v = ok ? Val(t) : 0;
        if (!ok || v < 1 || v > 65535) {
            Show({what + QStringLiteral(" must be a number from 1 to 65535."), QStringLiteral("Port Error")});
            return false;
        }
        *out = quint16(v);
        return true;
    };
    if (!port(TcpPortText, QStringLiteral("TCP Port"), &s.TcpPort) ||
        !port(UdpPort2Text, QStringLiteral("UDP Port 2"), &s.UdpPort2))
        return;
    for (const QString& ip : {StaticIpText, GatewayText, SubnetText}) {
        if (!IsDottedIp(ip.trimmed())) {
            Show({QStringLiteral("IP Address Error.  ") + ip.trimmed() + QStringLiteral("  is invalid"),
                  QStringLiteral("IP Error")});
            return;
        }
    }
    s.StaticIp = StaticIpText.trimmed();
    s.Gateway = GatewayText.trimmed();
    s.Subnet = SubnetText.trimmed();
    s.Function = Function == 1 ? 1 : 0;
    const qint64 amount = Val(TimeoutText);
    static const qint64 unitSeconds[] = {1, 60, 3600};
    const qint64 seconds = amount * unitSeconds[qBound(0, TimeoutUnit, 2)];
    if (amount < 0 || (seconds != 0 && (seconds < 16 || seconds > 99 * 3600))) {
        Show({QStringLiteral("TCP Connection Timeout must be 0 (disabled)|or from 16 secs to 99 hours."),
              QStringLiteral("Timeout Error")});
        return;
    }
    s.TimeoutSeconds = quint32(seconds);
    if (s.Function == 1) {
        // A client node connects out, and this program takes no connection:
        // the node would be lost. Say so and ask; No puts nothing.
        const Notice q = ClientFunctionQuestion();
        if (!m_hooks.Ask || !m_hooks.Ask(q.Text, q.Title)) return;
    }
    Guarded([this, s] { m_link.PutAdvanced(s); });
}

void NodeSetupModel::SetNodeType(int nodeType)
{
    HelpTopic = 4170;
    if (!IsConnected) {
        Show(NoNodeNotice());
        return;
    }
    Guarded([this, nodeType] {
        m_link.SetNodeType(nodeType);
        Identity.Type = nodeType;
        emit changed();
    });
}

// ---- the password gate

void NodeSetupModel::Guarded(std::function<void()> change)
{
    m_lastChange = change;
    if (m_passwordAccepted) {
        change();
        return;
    }
    m_pendingChange = std::move(change);
    if (m_hooks.ShowPassword) m_hooks.ShowPassword();
}

void NodeSetupModel::PasswordConfirmed()
{
    m_passwordAccepted = IsConnected;
    auto change = std::move(m_pendingChange);
    m_pendingChange = nullptr;
    if (change && IsConnected) change();
}

void NodeSetupModel::PasswordDismissed() { m_pendingChange = nullptr; }

// ---- device discovery

bool NodeSetupModel::RunDeviceDiscovery()
{
    if (!IsConnected) {
        StatusLine = QStringLiteral("No Node Connected");
        emit changed();
        return false;
    }
    int low = 0, high = 0;
    if (const auto refused = CheckAddressRange(LowAddrText, HighAddrText, &low, &high)) {
        Show(*refused);
        return false;
    }
    if (m_link.DeviceDiscoveryRunning()) m_link.CancelDeviceDiscovery();
    Devices.clear();
    SelectedDevice = -1;
    if (NameFor == NameTarget::Device) NameFor = NameTarget::None;
    StatusLine = QStringLiteral("Discovering devices ...");
    emit DevicesChanged();
    m_trialLow = low;
    m_trialHigh = high;
    m_link.DiscoverDevices(low, high, DiscoverHigh, ForceMeters);
    emit changed();
    return true;
}

void NodeSetupModel::OnDevicesFound(const QList<DeviceRow>& devices)
{
    Devices = devices;
    SelectedDevice = -1;
    // The trial labels keep the last combination tried.
    emit DevicesChanged();
    // The link reports the count and addresses, or the no-device message.
    StatusLine = devices.isEmpty() ? QStringLiteral("No devices found.")
                                   : QString::number(devices.size()) + QStringLiteral(" device(s) discovered.");
    emit changed();
}

QString NodeSetupModel::DeviceLayout() const
{
    for (const DeviceRow& d : Devices)
        if (d.Address >= 100) return QString::fromLatin1(kDeviceGridLayoutWide);
    return QString::fromLatin1(kDeviceGridLayout);
}

void NodeSetupModel::SelectDevice(int row)
{
    if (row < 0 || row >= Devices.size()) return;
    SelectedDevice = row;
    NameFor = NameTarget::Device;
    NameText = Devices[row].Name;
    HelpTopic = 4150;
    emit changed();
}

bool NodeSetupModel::SaveName(const QString& name)
{
    HelpTopic = 4150;
    const bool nodeOk = NameFor == NameTarget::Node && SelectedNode >= 0 && SelectedNode < Nodes.size();
    const bool deviceOk = NameFor == NameTarget::Device && SelectedDevice >= 0 && SelectedDevice < Devices.size();
    if (!nodeOk && !deviceOk) {
        Show({QStringLiteral("No device has been selected.|Select device or node, edit name and then re-click "
                             "'Save Name'"),
              QStringLiteral("No Device Selected")});
        return false;
    }
    if (const auto refused = CheckName(name)) {
        Show(*refused);
        return false;
    }
    if (!IsConnected) {
        Show(NoNodeNotice());
        return false;
    }
    if (nodeOk) {
        const int row = SelectedNode;
        Guarded([this, row, name] {
            m_link.SaveNodeName(name);
            if (row < Nodes.size()) Nodes[row].Name = name;
            Identity.Name = name;
            emit NodesChanged();
            emit changed();
        });
    } else {
        const int row = SelectedDevice;
        const int address = Devices[row].Address;
        Guarded([this, row, address, name] {
            m_link.SaveDeviceName(address, name);
            if (row < Devices.size() && Devices[row].Address == address) Devices[row].Name = name;
            emit DevicesChanged();
        });
    }
    return true;
}

// ---- Main Menu

quint16 NodeSetupModel::TcpPortOfNode() const
{
    if (m_readTcpPort != 0) return m_readTcpPort;
    if (SelectedNode >= 0 && SelectedNode < Nodes.size()) return Nodes[SelectedNode].TcpPort;
    return 502;
}

bool NodeSetupModel::MainMenu()
{
    HelpTopic = 4160;
    if (SelectedDevice < 0 || SelectedDevice >= Devices.size() || SelectedNode < 0 || SelectedNode >= Nodes.size()) {
        Show({QStringLiteral("No device has been selected.|Select a device in the list and then re-click 'Main "
                             "Menu'"),
              QStringLiteral("No Device Selected")});
        return false;
    }
    const DeviceRow device = Devices[SelectedDevice];
    const NodeRow node = Nodes[SelectedNode];
    const QString program = NodeDeviceProgram(device.Type, device.Revision);
    if (!WriteNodeHandOff(m_setup, node, device, TcpPortOfNode())) {
        // The device program of this meter offers no such rate: it could
        // not reach the meter, so nothing is handed over.
        Show({QStringLiteral("The device answers at %1 baud, a rate its device program does not offer.|Set the "
                             "device to another rate and re-click 'Main Menu'")
                  .arg(NodeDeviceRate(device)),
              QStringLiteral("Main Menu")});
        return false;
    }
    QString error;
    if (!SettingsFile(m_folder).Save(m_setup, &error)) {
        Show({QStringLiteral("Settings.SSS could not be saved.|") + error, QStringLiteral("File Error")});
        return false;
    }
    if (program.isEmpty()) {
        Show({QStringLiteral("There is no device program for this device type."), QStringLiteral("Main Menu")});
        return false;
    }
    // The node serves one host at a time: let it go so the device program
    // can connect to it.
    if (m_link.DeviceDiscoveryRunning()) m_link.CancelDeviceDiscovery();
    Disconnect();
    QString message;
    if (!m_hooks.StartProgram || !m_hooks.StartProgram(program, &message)) {
        Show({message.isEmpty() ? program + QStringLiteral(" could not be started.") : message,
              QStringLiteral("Device Program")});
        return false;
    }
    LastStartedProgram = program;
    qCInfo(lcNodeScreen) << "handed over to" << program;
    if (m_hooks.HandedOff) m_hooks.HandedOff(program);
    return true;
}

}  // namespace gs::nodescreen
