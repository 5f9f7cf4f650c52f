/*
 * The state behind the node screen: user actions (node discovery, selecting a node, getting and
 * putting settings, names, device discovery, export, Main Menu) go out to the NodeLink, and the
 * link's signals come back through the handlers wired in the constructor, which update the fields
 * the view reads and emit changed, NodesChanged or DevicesChanged. Connection state lives in
 * m_isConnected and m_waitingForBusyNode and is reset in OnDisconnected. Every change to the node
 * passes through Guarded: it runs only once a password has been accepted on the current
 * connection, and otherwise waits in m_pendingChange until PasswordConfirmed. Listed nodes are
 * keyed by MAC, and on the LAN, MACs sharing one IP are flagged as conflicts.
 */
#include "node_setup_model.h"

#include "app/atomic_file.h"
#include "app/message_sink.h"
#include "app/numeric.h"
#include "app/program_settings.h"
#include "node_checks.h"
#include "setup/setup_state.h"
#include "setup/setup_store.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNodeScreen, "gaugeset.node.screen")

namespace gs::nodescreen {

// The setup, settings, link and sink are kept as references, so they must outlive the model. Every
// later state change arrives through the handlers connected here.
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
    // The first argument is ignored. Setting m_wan makes the next RunDiscovery send to this public
    // address instead of the broadcast address.
    connect(&link, &NodeLink::Located, this, [this](const QString&, const QString& ip) {
        // The public address goes where WAN discovery takes it from.
        m_publicIp = ip;
        m_wan = true;
        emit changed();
    });
    connect(&link, &NodeLink::StateTextChanged, this, [this](const QString& text) {
        m_connText = text;
        emit changed();
    });
    connect(&link, &NodeLink::Connected, this, &NodeSetupModel::OnConnected);
    connect(&link, &NodeLink::NodeBusy, this, [this] {
        // The link has said so ("Node Busy") and keeps trying.
        m_waitingForBusyNode = true;
        emit changed();
    });
    // Both flags are cleared, so SelectNode will not try to disconnect a link that never
    // connected.
    connect(&link, &NodeLink::ConnectFailed, this, [this] {
        m_waitingForBusyNode = false;
        m_isConnected = false;
        m_connText = m_link.StateText();
        emit changed();
    });
    connect(&link, &NodeLink::WriteFailed, this, [this](const QString&) {
        m_statusLine = QStringLiteral("Not stored in the Node.");
        emit changed();
    });
    // The list and the identity show the name the node kept, not the one
    // that was sent (they showed the new one from the moment it was saved).
    connect(&link, &NodeLink::NodeNameRead, this, [this](const QString& name) {
        // A row matches on MAC, and also on IP when the identity has one. With an empty identity
        // IP, every row with that MAC is renamed.
        for (NodeRow& n : m_nodes)
            if (n.Mac == m_identity.Mac && (m_identity.Ip.isEmpty() || n.Ip == m_identity.Ip)) n.Name = name;
        m_identity.Name = name;
        emit NodesChanged();
        emit changed();
    });
    connect(&link, &NodeLink::DeviceDiscoveryEnded, this, [this] {
        m_trialProto.clear();
        m_trialBaud.clear();
        m_trialParity.clear();
        m_trialAddr.clear();
        // Only the running-status text is replaced. A line already set by OnDevicesFound or by
        // CancelRunning stays.
        if (m_statusLine == QLatin1String("Discovering devices ..."))
            m_statusLine = QStringLiteral("Device discovery ended without a list.");
        emit changed();
    });
    connect(&link, &NodeLink::Disconnected, this, &NodeSetupModel::OnDisconnected);
    connect(&link, &NodeLink::SerialRead, this, &NodeSetupModel::OnSerialRead);
    connect(&link, &NodeLink::AdvancedRead, this, &NodeSetupModel::OnAdvancedRead);
    connect(&link, &NodeLink::Written, this, [this](const QString& what) {
        if (what == QLatin1String("serial")) {
            // After a serial Put, both combos show what the node now holds, so both go back to the
            // read colour.
            m_baudColor = m_parityColor = kColorReadOk;
        } else if (what == QLatin1String("type")) {
            // The identity labels show the new type once the node has it.
        }
        m_statusLine = QStringLiteral("Stored in the Node.");
        emit changed();
    });
    connect(&link, &NodeLink::PasswordNeeded, this, [this] {
        // The node no longer takes the password it accepted (it restarted):
        // ask again.
        m_passwordAccepted = false;
        // A change that is already pending is kept. Otherwise the last guarded change is queued
        // again, so confirming the password repeats it.
        if (!m_pendingChange) m_pendingChange = m_lastChange;
        if (m_hooks.ShowPassword) m_hooks.ShowPassword();
    });
    connect(&link, &NodeLink::Trial, this,
            [this](const QString& proto, const QString& baud, const QString& parity, int address) {
                m_trialProto = proto;
                m_trialBaud = baud;
                m_trialParity = parity;
                // A node that has finished its range may report the address
                // after the last one: the label keeps the last one tried.
                if (address >= m_trialLow && address <= m_trialHigh) m_trialAddr = QString::number(address);
                emit changed();
            });
    connect(&link, &NodeLink::DevicesFound, this, &NodeSetupModel::OnDevicesFound);
    connect(&link, &NodeLink::Message, this, [this](const QString& text, const QString& title) {
        Show({text, title});
    });
}

void NodeSetupModel::Show(const Notice& notice) { m_sink.ShowMessage(notice.Text, notice.Title); }

// Returns false only when the WAN public address is refused. Every list, index and conflict is
// cleared before Discover, so OnNodeFound rebuilds from empty.
bool NodeSetupModel::RunDiscovery()
{
    QString destination;
    if (m_wan) {
        if (const node::Problem refused = node::CheckPublicIp(m_publicIp); !refused.isEmpty()) {
            Show({refused.Text, refused.Title});
            return false;
        }
        destination = m_publicIp.trimmed();
    } else {
        destination = m_settings.BroadcastAddress;
    }
    // A discovery that is still running is cancelled before the lists are cleared.
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    m_nodes.clear();
    m_nodeRowOf.clear();
    m_macsAt.clear();
    m_ipConflicts.clear();
    m_nodeListEmptyShown = false;
    m_testText.clear();
    // Snapshot of the mode, so later toggles of m_wan do not change how the rows of this run are
    // judged for conflicts or for the empty-list hint.
    m_wanDiscovery = m_wan;
    emit NodesChanged();
    m_link.Discover(destination, m_wan);
    emit changed();
    return true;
}

void NodeSetupModel::CancelRunning()
{
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    if (m_link.DeviceDiscoveryRunning()) {
        m_link.CancelDeviceDiscovery();
        m_statusLine = QStringLiteral("Device discovery stopped.");
    }
    emit changed();
}

// The MAC is checked first and then sent in upper case. The result comes back through the Located
// handler.
bool NodeSetupModel::Locate(const QString& mac)
{
    m_helpTopic = 4111;
    if (const node::Problem refused = node::CheckMac(mac); !refused.isEmpty()) {
        Show({refused.Text, refused.Title});
        return false;
    }
    m_link.Locate(mac.toUpper());
    return true;
}

// m_nodeRowOf maps a MAC to its row. A repeated MAC replaces its row in place, which keeps row
// numbers, and so m_selectedNode, stable.
void NodeSetupModel::OnNodeFound(const NodeRow& node)
{
    // A node that answers on both ports (or twice) is listed once.
    const auto known = m_nodeRowOf.constFind(node.Mac);
    if (known != m_nodeRowOf.cend() && *known < m_nodes.size()) {
        m_nodes[*known] = node;
        emit NodesChanged();
        return;
    }
    m_nodeRowOf.insert(node.Mac, int(m_nodes.size()));
    m_nodes << node;
    m_nodeListEmptyShown = false;
    emit NodesChanged();
    // Over the Internet every node answers from the router's address; on
    // the LAN two MACs at one address are a conflict worth flagging.
    if (m_wanDiscovery || node.Ip.isEmpty()) return;
    // Duplicates returned above, so each MAC is added at most once per address.
    QStringList& macs = m_macsAt[node.Ip];
    macs << node.Mac;
    if (macs.size() < 2) return;
    m_ipConflicts = FindIpConflicts(listedAddresses());
    m_testText = IpConflictText(m_ipConflicts.first());
    if (m_ipConflicts.size() > 1)
        m_testText += QStringLiteral(" (and %1 more addresses held twice)").arg(m_ipConflicts.size() - 1);
    emit changed();
}

QList<ListedAddress> NodeSetupModel::listedAddresses() const
{
    QList<ListedAddress> out;
    out.reserve(m_nodes.size());
    for (const NodeRow& n : m_nodes) out.append({n.Mac, n.Ip});
    return out;
}

void NodeSetupModel::OnDiscoveryFinished(int)
{
    // Emptiness is judged from m_nodes, not from the count argument.
    if (m_nodes.isEmpty()) {
        // The list says "No Nodes"; the message says what to check.
        m_nodeListEmptyShown = true;
        emit NodesChanged();
        // The link has reported it; WAN adds the hint under the list.
        if (m_wanDiscovery) m_testText = QStringLiteral("Check the Public IP Address.");
    }
    emit changed();
}

void NodeSetupModel::SelectNode(int row)
{
    // Rows out of range are ignored. The outcome arrives later through Connected, NodeBusy or
    // ConnectFailed.
    if (row < 0 || row >= m_nodes.size()) return;
    if (m_link.DiscoveryRunning()) m_link.CancelDiscovery();
    // A current or pending connection is dropped before the new one starts.
    if (m_isConnected || m_waitingForBusyNode) Disconnect();
    m_selectedNode = row;
    m_nameFor = NameTarget::Node;
    m_nameText = m_nodes[row].Name;
    m_helpTopic = 4110;
    m_link.ConnectNode(m_nodes[row]);
    emit changed();
}

void NodeSetupModel::Disconnect()
{
    // OnDisconnected is called directly so the state resets at once. If the link also emits
    // Disconnected, that second call finds was false and only re-emits changed.
    m_link.DisconnectNode();
    OnDisconnected();
}

void NodeSetupModel::OnConnected(const NodeIdentity& identity)
{
    m_isConnected = true;
    m_waitingForBusyNode = false;
    m_identity = identity;
    // Password acceptance holds for one connection only.
    m_passwordAccepted = false;
    m_connText = m_link.StateText();
    // Read what the node holds, so the tabs show it at once.
    m_link.GetSerial();
    m_link.GetAdvanced();
    emit changed();
}

void NodeSetupModel::OnDisconnected()
{
    // The device list is cleared only when a connection existed or was pending, so a repeated
    // disconnect emits no second DevicesChanged.
    const bool was = m_isConnected || m_waitingForBusyNode;
    m_isConnected = false;
    m_waitingForBusyNode = false;
    // A remembered password is forgotten with its node.
    m_passwordAccepted = false;
    m_pendingChange = nullptr;
    m_lastChange = nullptr;
    // With 0, ProtoClicked and ParityClicked ignore clicks until OnSerialRead sets it again.
    m_nodeCombosEnabled = 0;
    m_greenLampOn = false;
    m_connText = m_link.StateText();
    m_identity = {};
    // Clearing this makes TcpPortOfNode fall back to the listed row.
    m_readTcpPort = 0;
    if (was) {
        m_devices.clear();
        m_selectedDevice = -1;
        emit DevicesChanged();
    }
    emit changed();
}

QString NodeSetupModel::Caption() const
{
    if (!m_isConnected) return QString::fromLatin1(kCaptionNoNode);
    // For example: "(no name)   MAC <mac>   IP <ip>" after the caption head.
    QString ident = m_identity.Name.isEmpty() ? QStringLiteral("(no name)") : m_identity.Name;
    ident += QStringLiteral("   MAC ") + m_identity.Mac + QStringLiteral("   IP ") + m_identity.Ip;
    return QString::fromLatin1(kCaptionHead) + ident;
}

void NodeSetupModel::Tick()
{
    // The state text is polled on each tick. The lamp flips on every tick while connected, so it
    // blinks, and stays off otherwise.
    m_connText = m_link.StateText();
    m_greenLampOn = m_isConnected ? !m_greenLampOn : false;
    emit changed();
}

// ---- serial settings

void NodeSetupModel::ComboFocus(Combo combo, int listIndex)
{
    m_listIndexOnFocus = qint16(listIndex);
    m_helpTopic = combo == Combo::Protocol ? 4120 : 4121;
}

void NodeSetupModel::ProtoClicked(int index)
{
    if (m_nodeCombosEnabled == 0) return;
    m_serial.Protocol = index;
    // Protocol index 0 forces parity 0 and disables the parity combo. Any other index enables it
    // again.
    if (index == 0) {
        // Custom ASCII runs without parity.
        m_serial.Parity = 0;
        m_parityEnabled = false;
    } else {
        m_parityEnabled = true;
    }
    m_helpTopic = 4120;
    emit changed();
}

void NodeSetupModel::BaudClicked(int index)
{
    // Unlike protocol and parity, a baud click is not gated by m_nodeCombosEnabled. The colour
    // stays white until a serial Put is written or a new read arrives.
    m_serial.BaudIndex = index;
    m_baudColor = kColorWhite;
    m_helpTopic = 4121;
    emit changed();
}

void NodeSetupModel::ParityClicked(int index)
{
    if (m_nodeCombosEnabled == 0) return;
    m_serial.Parity = index;
    m_parityColor = kColorWhite;
    m_helpTopic = 4121;
    emit changed();
}

void NodeSetupModel::CheckClicked() { m_helpTopic = 4131; }

namespace {

Notice NoNodeNotice()
{
    return {QStringLiteral("No Node is connected.|Select a Node on the 'Node Discovery' tab first."),
            QStringLiteral("No Node Connected")};
}

}  // namespace

void NodeSetupModel::GetSerial()
{
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return;
    }
    m_link.GetSerial();
}

void NodeSetupModel::OnSerialRead(const SerialSettings& settings)
{
    m_serial = settings;
    m_parityEnabled = settings.Protocol != 0;
    // A value the node reported as defaulted gets its own colour. Any other value gets the read
    // colour.
    m_baudColor = settings.BaudDefaulted ? kColorDefaulted : kColorReadOk;
    m_parityColor = settings.ParityDefaulted ? kColorDefaulted : kColorReadOk;
    // The combo boxes act on clicks only once they show the node's values.
    m_nodeCombosEnabled = 1;
    emit changed();
}

void NodeSetupModel::PutSerial()
{
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return;
    }
    // The settings are copied at click time, so combo edits made while the password is being asked
    // do not change what is sent.
    const SerialSettings wanted = m_serial;
    Guarded([this, wanted] { m_link.PutSerial(wanted); });
}

// ---- advanced settings

void NodeSetupModel::GetAdvanced()
{
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return;
    }
    m_link.GetAdvanced();
}

void NodeSetupModel::OnAdvancedRead(const AdvancedSettings& s)
{
    m_tcpPortText = QString::number(s.TcpPort);
    m_udpPort2Text = QString::number(s.UdpPort2);
    m_staticIpText = s.StaticIp;
    m_gatewayText = s.Gateway;
    m_subnetText = s.Subnet;
    m_function = s.Function;
    // TcpPortOfNode prefers this port over the listed one.
    m_readTcpPort = s.TcpPort;
    // The timeout in the largest unit that shows it whole.
    if (s.TimeoutSeconds != 0 && s.TimeoutSeconds % 3600 == 0) {
        m_timeoutText = QString::number(s.TimeoutSeconds / 3600);
        m_timeoutUnit = 2;
    } else if (s.TimeoutSeconds != 0 && s.TimeoutSeconds % 60 == 0) {
        m_timeoutText = QString::number(s.TimeoutSeconds / 60);
        m_timeoutUnit = 1;
    } else {
        m_timeoutText = QString::number(s.TimeoutSeconds);
        m_timeoutUnit = 0;
    }
    emit changed();
}

void NodeSetupModel::PutAdvanced()
{
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return;
    }
    AdvancedSettings s;
    const auto port = [this](const QString& text, const QString& what, quint16* out) {
        const QString t = text.trimmed();
        bool ok = !t.isEmpty();
        // isDigit alone would also pass digits from other scripts. The <= '9' check keeps only
        // '0'..'9'.
        for (QChar c : t) ok = ok && c.isDigit() && c.unicode() <= '9';
        const qint64 v = ok ? Val(t) : 0;
        // For example, "0", "65536" and "" are refused with the field's name. The first failing
        // field stops the Put.
        if (!ok || v < 1 || v > 65535) {
            Show({what + QStringLiteral(" must be a number from 1 to 65535."), QStringLiteral("Port Error")});
            return false;
        }
        *out = quint16(v);
        return true;
    };
    if (!port(m_tcpPortText, QStringLiteral("TCP Port"), &s.TcpPort) ||
        !port(m_udpPort2Text, QStringLiteral("UDP Port 2"), &s.UdpPort2))
        return;
    for (const QString& ip : {m_staticIpText, m_gatewayText, m_subnetText}) {
        // Each field is checked trimmed. The first invalid one is named in the message.
        if (!node::IsDottedIp(ip.trimmed())) {
            Show({QStringLiteral("IP Address Error.  ") + ip.trimmed() + QStringLiteral("  is invalid"),
                  QStringLiteral("IP Error")});
            return;
        }
    }
    s.StaticIp = m_staticIpText.trimmed();
    s.Gateway = m_gatewayText.trimmed();
    s.Subnet = m_subnetText.trimmed();
    // Any function value other than 1 is sent as 0.
    s.Function = m_function == 1 ? 1 : 0;
    const qint64 amount = Val(m_timeoutText);
    static const qint64 unitSeconds[] = {1, 60, 3600};
    // The unit index is clamped to 0..2. For example, "2" in minutes gives 120 s, accepted. "10"
    // in seconds is below 16 and refused. "100" in hours gives 360000 s, above 356400, and is
    // refused. 0 passes and disables the timeout.
    const qint64 seconds = amount * unitSeconds[qBound(0, m_timeoutUnit, 2)];
    if (amount < 0 || (seconds != 0 && (seconds < 16 || seconds > 99 * 3600))) {
        Show({QStringLiteral("TCP Connection Timeout must be 0 (disabled)|or from 16 secs to 99 hours."),
              QStringLiteral("Timeout Error")});
        return;
    }
    s.TimeoutSeconds = quint32(seconds);
    // Over the WAN every node shares the router's address, so the check runs only for a LAN list.
    if (!m_wanDiscovery) {
        // Another node listed at that address: both would answer there.
        const QString holder = HolderOf(listedAddresses(), s.StaticIp, m_identity.Mac);
        if (!holder.isEmpty()) {
            const Notice q = StaticIpTakenQuestion(s.StaticIp, holder);
            // Without an Ask hook, or when the answer is No, nothing is put.
            if (!m_hooks.Ask || !m_hooks.Ask(q.Text, q.Title)) return;
        }
    }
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
    m_helpTopic = 4170;
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return;
    }
    // The type is written into m_identity in the same guarded step as the request, right after the
    // link call.
    Guarded([this, nodeType] {
        m_link.SetNodeType(nodeType);
        m_identity.Type = nodeType;
        emit changed();
    });
}

// ---- the password gate

void NodeSetupModel::Guarded(std::function<void()> change)
{
    // Every change is kept in m_lastChange, whether it runs or waits, so PasswordNeeded can queue
    // it again. Only one change waits at a time: a newer one replaces an unanswered older one.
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
    // Acceptance holds only while connected. The pending change is moved out and cleared before it
    // runs, and it is dropped if the connection has gone.
    m_passwordAccepted = m_isConnected;
    auto change = std::move(m_pendingChange);
    m_pendingChange = nullptr;
    if (change && m_isConnected) change();
}

// Only the pending change is dropped. m_lastChange stays.
void NodeSetupModel::PasswordDismissed() { m_pendingChange = nullptr; }

// ---- device discovery

bool NodeSetupModel::RunDeviceDiscovery()
{
    if (!m_isConnected) {
        m_statusLine = QStringLiteral("No Node Connected");
        emit changed();
        return false;
    }
    int low = 0, high = 0;
    // On success, CheckAddressRange fills low and high. Otherwise the refusal it returns is shown
    // and nothing starts.
    if (const auto refused = CheckAddressRange(m_lowAddrText, m_highAddrText, &low, &high)) {
        Show(*refused);
        return false;
    }
    if (m_link.DeviceDiscoveryRunning()) m_link.CancelDeviceDiscovery();
    m_devices.clear();
    m_selectedDevice = -1;
    // Device rows are about to vanish, so a name target pointing at one of them is dropped.
    if (m_nameFor == NameTarget::Device) m_nameFor = NameTarget::None;
    m_statusLine = QStringLiteral("Discovering devices ...");
    emit DevicesChanged();
    // These bounds filter the address label in the Trial handler.
    m_trialLow = low;
    m_trialHigh = high;
    m_link.DiscoverDevices(low, high, m_discoverHigh, m_forceMeters);
    emit changed();
    return true;
}

void NodeSetupModel::OnDevicesFound(const QList<DeviceRow>& devices)
{
    // Selection is reset because row numbers from the previous list no longer apply.
    m_devices = devices;
    m_selectedDevice = -1;
    // The trial labels keep the last combination tried.
    emit DevicesChanged();
    // The link reports the count and addresses, or the no-device message.
    m_statusLine = devices.isEmpty() ? QStringLiteral("No devices found.")
                                     : QString::number(devices.size()) + QStringLiteral(" device(s) discovered.");
    emit changed();
}

QString NodeSetupModel::DeviceLayout() const
{
    for (const DeviceRow& d : m_devices)
        if (d.Address >= 100) return QString::fromLatin1(kDeviceGridLayoutWide);
    return QString::fromLatin1(kDeviceGridLayout);
}

void NodeSetupModel::SelectDevice(int row)
{
    if (row < 0 || row >= m_devices.size()) return;
    m_selectedDevice = row;
    m_nameFor = NameTarget::Device;
    m_nameText = m_devices[row].Name;
    m_helpTopic = 4150;
    emit changed();
}

bool NodeSetupModel::SaveName(const QString& name)
{
    m_helpTopic = 4150;
    // Checks run in this order: the name target, the name itself, then the connection. Each
    // failure shows its own message and returns false.
    const bool nodeOk = m_nameFor == NameTarget::Node && m_selectedNode >= 0 && m_selectedNode < m_nodes.size();
    const bool deviceOk =
        m_nameFor == NameTarget::Device && m_selectedDevice >= 0 && m_selectedDevice < m_devices.size();
    if (!nodeOk && !deviceOk) {
        Show({QStringLiteral("No device has been selected.|Select device or node, edit name and then re-click "
                             "'Save Name'"),
              QStringLiteral("No Device Selected")});
        return false;
    }
    if (const node::Problem refused = node::CheckName(name); !refused.isEmpty()) {
        Show({refused.Text, refused.Title});
        return false;
    }
    if (!m_isConnected) {
        Show(NoNodeNotice());
        return false;
    }
    if (nodeOk) {
        // Row and address are captured at click time. The guarded step renames the local row only
        // if it still exists, and for a device only if it still holds that address. The name is
        // sent to the node either way.
        const int row = m_selectedNode;
        Guarded([this, row, name] {
            m_link.SaveNodeName(name);
            if (row < m_nodes.size()) m_nodes[row].Name = name;
            m_identity.Name = name;
            emit NodesChanged();
            emit changed();
        });
    } else {
        const int row = m_selectedDevice;
        const int address = m_devices[row].Address;
        Guarded([this, row, address, name] {
            m_link.SaveDeviceName(address, name);
            if (row < m_devices.size() && m_devices[row].Address == address) m_devices[row].Name = name;
            emit DevicesChanged();
        });
    }
    return true;
}

// ---- Export…

QList<node::InventoryRow> NodeSetupModel::InventoryRows() const
{
    // One row per listed node. The connected node takes its identity values and, once its serial
    // settings have been read, its protocol, baud and parity. With devices, the connected node
    // gives one row per device instead of its own.
    QList<node::InventoryRow> rows;
    const bool devices = InventoryHasDevices();
    // m_nodeCombosEnabled becomes 1 only in OnSerialRead and is reset on disconnect, so this means
    // the settings were read on this connection.
    const bool serialRead = m_isConnected && m_nodeCombosEnabled == 1;
    for (const NodeRow& n : m_nodes) {
        node::InventoryRow r;
        r.Mac = n.Mac;
        r.Ip = n.Ip;
        r.Name = VisibleText(n.Name);
        r.Type = node::NodeTypeText(n.Type);
        r.Revision = n.Revision;
        r.State = n.Busy ? QStringLiteral("busy") : QStringLiteral("listed");
        const bool connected = m_isConnected && n.Mac == m_identity.Mac;
        if (!connected) {
            rows.append(r);
            continue;
        }
        r.State = QStringLiteral("connected");
        r.Name = VisibleText(m_identity.Name);
        r.Type = node::NodeTypeText(m_identity.Type);
        r.Revision = m_identity.Revision;
        if (serialRead) {
            r.Protocol = node::kProtocolNames.value(m_serial.Protocol);
            r.Baud = node::kBaudTexts.value(m_serial.BaudIndex).trimmed();
            r.Parity = node::kParityNames.value(m_serial.Parity).trimmed();
        }
        if (!devices) {
            rows.append(r);
            continue;
        }
        for (const DeviceRow& d : m_devices) {
            node::InventoryRow x = r;
            x.DeviceAddress = QString::number(d.Address);
            x.DeviceName = VisibleText(d.Name);
            x.DeviceType = node::DeviceTypeText(d.Type);
            x.DeviceRevision = QString::number(d.Revision);
            x.DeviceProtocol = node::DeviceProtocolText(d.Protocol);
            x.DeviceBaud = node::DeviceBaudText(d.BaudIndex);
            x.DeviceParity = node::DeviceParityText(d.Parity);
            rows.append(x);
        }
    }
    return rows;
}

bool NodeSetupModel::ExportInventory(const QString& path, bool json)
{
    const QList<node::InventoryRow> rows = InventoryRows();
    const bool devices = InventoryHasDevices();
    const QString text = json ? node::InventoryJson(rows, devices) : node::InventoryCsv(rows, devices);
    QString error;
    // The file is written through WriteFileAtomically. On failure the message is the error it
    // reports.
    if (!WriteFileAtomically(path, text.toUtf8(), &error)) {
        Show({error, QStringLiteral("Export Error")});
        return false;
    }
    m_statusLine = QStringLiteral("Node list saved to %1.").arg(path);
    emit changed();
    return true;
}

// ---- Quit

bool NodeSetupModel::SaveForQuit(QString* error) { return SetupStore(m_folder).Save(m_setup, error); }

// ---- Main Menu

quint16 NodeSetupModel::TcpPortOfNode() const
{
    // The port comes from the node's advanced settings first, then from the selected listed row,
    // and falls back to 502 when neither is available.
    if (m_readTcpPort != 0) return m_readTcpPort;
    if (m_selectedNode >= 0 && m_selectedNode < m_nodes.size()) return m_nodes[m_selectedNode].TcpPort;
    return 502;
}

bool NodeSetupModel::MainMenu()
{
    m_helpTopic = 4160;
    // Both a listed node and a device must be selected.
    if (m_selectedDevice < 0 || m_selectedDevice >= m_devices.size() || m_selectedNode < 0 ||
        m_selectedNode >= m_nodes.size()) {
        Show({QStringLiteral("No device has been selected.|Select a device in the list and then re-click 'Main "
                             "Menu'"),
              QStringLiteral("No Device Selected")});
        return false;
    }
    const DeviceRow device = m_devices[m_selectedDevice];
    const NodeRow node = m_nodes[m_selectedNode];
    const QString program = NodeDeviceProgram(device.Type, device.Revision);
    // The hand-off goes into m_setup and the file is saved before the program is checked, so an
    // empty program still leaves the saved hand-off.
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
    if (!SetupStore(m_folder).Save(m_setup, &error)) {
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
        // The hook's own message is shown when it gives one. Otherwise a generic message names the
        // program.
        Show({message.isEmpty() ? program + QStringLiteral(" could not be started.") : message,
              QStringLiteral("Device Program")});
        return false;
    }
    m_lastStartedProgram = program;
    qCInfo(lcNodeScreen) << "handed over to" << program;
    // The HandedOff hook is called only after a successful start.
    if (m_hooks.HandedOff) m_hooks.HandedOff(program);
    return true;
}

}  // namespace gs::nodescreen
