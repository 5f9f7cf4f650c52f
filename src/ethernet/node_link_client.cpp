/*
 * Adapts the node client, which runs one exchange at a time, to the screens' NodeLink. Each
 * request becomes a Job with a start closure in a queue, and the next job is started from the
 * event loop once the client is idle. The client's finished outcome is turned into the link's
 * signals according to the kind of the job under way. m_current names that job; it decides which
 * client signals are passed on (found nodes only while discovering) and what an outcome means.
 * Disconnects, cancels and repeated requests prune the queue through dropQueued.
 */
#include "node_link_client.h"

#include "node_screen_texts.h"

#include "app/program_settings.h"

#include <QTimer>

namespace gs::nodescreen {

// Copies the broadcast address and interface choice across and splits the resolution server into
// host and port. A server text that does not parse leaves the host unset and records why, keeping
// the settings' own problem text when they already have one.
node::ClientOptions ClientOptionsFrom(const ProgramSettings& settings)
{
    node::ClientOptions o;
    o.BroadcastAddress = settings.BroadcastAddress;
    // [network] interfaces=all|configured|NAME,NAME beside broadcast= (all when absent).
    o.Interfaces = settings.Values.value(QStringLiteral("network/interfaces"));
    // Gaugeset.ini's "host" or "host:port", checked when it was read.
    if (!settings.ResolutionServer.trimmed().isEmpty()) {
        QString host, why;
        quint16 port = 0;
        if (ProgramSettings::ParseHostPort(settings.ResolutionServer, &host, &port, &why)) {
            o.ResolutionServer = host;
            // A port of 0 from the parse leaves the options' default resolution port in place.
            if (port != 0) o.ResolutionPort = port;
        } else {
            o.ResolutionProblem = settings.ResolutionProblem.isEmpty()
                                      ? QStringLiteral("resolutionServer=%1: %2").arg(settings.ResolutionServer, why)
                                      : settings.ResolutionProblem;
        }
    }
    return o;
}

NodeClientLink::NodeClientLink(node::NodeClient& client, QObject* parent) : NodeLink(parent), m_client(client)
{
    // Rows the client reports outside a discovery job are not passed on to the screens.
    connect(&client, &node::NodeClient::nodeFound, this, [this](const node::NodeRow& row) {
        if (m_current != Job::Discover) return;
        NodeRow r = row;
        r.Name = VisibleText(row.Name);  // control characters shown, never acted on
        emit NodeFound(r);
    });
    // Every state change is forwarded. A drop counts only when the link believed it was connected,
    // the client now says it is not, and no Connect job is running, since state changes during a
    // connection attempt belong to that attempt.
    connect(&client, &node::NodeClient::connectionStateChanged, this, [this](const QString& text) {
        emit StateTextChanged(text);
        if (m_connected && !m_client.IsConnected() && m_current != Job::Connect) {
            // The node (or the network) ended the connection.
            m_connected = false;
            // Queued work that needs the connection is dropped, because it could only fail.
            // Discovery, locate and connect requests stay queued.
            dropQueued(Job::None);
            emit Disconnected();
        }
    });
    connect(&client, &node::NodeClient::trial, this,
            [this](const node::Trial& t) { emit Trial(t.Protocol, t.Baud.trimmed(), t.Parity.trimmed(), t.Address); });
    // The flag tells onFinished that a list went out, so the job's end does not also emit
    // DeviceDiscoveryEnded. Each device passes through ScreenRow before the screens see it.
    connect(&client, &node::NodeClient::devicesListed, this, [this](int) {
        m_devicesListed = true;
        QList<DeviceRow> rows;
        for (const DeviceRow& d : m_client.Devices()) rows << ScreenRow(d);
        emit DevicesFound(rows);
    });
    connect(&client, &node::NodeClient::message, this, &NodeClientLink::onMessage);
    connect(&client, &node::NodeClient::finished, this, &NodeClientLink::onFinished);
}

void NodeClientLink::onMessage(const QString& text, const QString& title)
{
    // A change without an accepted password: the password screen itself
    // opens, so its title line is not shown a second time as a message.
    if (title == QLatin1String("Node Password Entry")) return;
    // Busy is signalled only during a connection attempt. The message itself is still forwarded.
    if (m_current == Job::Connect && title == QLatin1String("Node Busy")) emit NodeBusy();
    emit Message(text, title);
}

void NodeClientLink::enqueue(Job kind, std::function<bool()> start)
{
    m_queue.enqueue({kind, std::move(start)});
    // One scheduled start serves a burst of requests. For example, a connect followed by two reads
    // sets one timer, and the rest wait in the queue.
    if (m_current == Job::None && !m_startScheduled) {
        // Started from the event loop, so that a request made inside a
        // signal handler never runs inside the client's own call.
        m_startScheduled = true;
        QTimer::singleShot(0, this, &NodeClientLink::startNext);
    }
}

void NodeClientLink::startNext()
{
    m_startScheduled = false;
    // When the client is still busy nothing starts here; a job already under way starts the next
    // one from onFinished.
    if (m_current != Job::None || m_client.Busy()) return;
    // The loop keeps going only while jobs fail at once, so one refused job does not stall those
    // behind it.
    while (!m_queue.isEmpty() && m_current == Job::None) {
        Pending next = m_queue.dequeue();
        m_current = next.Kind;
        // Reset for each job so a device list from an earlier job is not counted.
        m_devicesListed = false;
        // If the client had already reported a finish, m_current would be None. A false start with
        // the job still current and the client idle therefore means no outcome will come, so
        // Refused is delivered by hand. A refused PutSerial then yields WriteFailed("serial"), a
        // refused connect ConnectFailed, and a refused password NoAnswer.
        if (!next.Start() && m_current == next.Kind && !m_client.Busy()) {
            // Refused before anything was sent, without an outcome.
            onFinished(node::Outcome::Refused);
        }
    }
}

// The text carried by Written and WriteFailed. Both name jobs share "name", and jobs that are not
// changes give an empty string.
QString NodeClientLink::WhatOf(Job kind)
{
    switch (kind) {
        case Job::PutSerial:
            return QStringLiteral("serial");
        case Job::PutAdvanced:
            return QStringLiteral("advanced");
        case Job::NodeType:
            return QStringLiteral("type");
        case Job::NodeName:
        case Job::DeviceName:
            return QStringLiteral("name");
        default:
            return {};
    }
}

void NodeClientLink::onFinished(node::Outcome outcome)
{
    // The job is cleared before any signal goes out, so a handler that makes a new request finds
    // the link idle and gets a start scheduled.
    const Job job = m_current;
    m_current = Job::None;
    const bool ok = outcome == node::Outcome::Ok;
    switch (job) {
        case Job::None:
            break;
        case Job::Discover:
            // The count is the size of the client's whole node list at the end.
            emit DiscoveryFinished(int(m_client.Nodes().size()));
            break;
        case Job::Locate:
            // The MAC is not kept with the job, so Located carries an empty one. A lookup without
            // an address emits nothing.
            if (ok && !m_client.LocatedIp().isEmpty()) emit Located(QString(), m_client.LocatedIp());
            break;
        // A cancelled attempt emits nothing; any other failure emits ConnectFailed.
        case Job::Connect:
            if (ok) {
                NodeIdentity identity = m_client.Identity();
                identity.Name = VisibleText(identity.Name);
                m_connected = true;
                emit Connected(identity);
            } else if (outcome != node::Outcome::Cancelled) {
                m_connected = false;
                emit ConnectFailed();
            }
            break;
        case Job::GetSerial:
            if (ok) emit SerialRead(m_client.Serial());
            break;
        case Job::GetAdvanced:
            if (ok) emit AdvancedRead(m_client.Advanced());
            break;
        case Job::PutSerial:
        case Job::PutAdvanced:
        case Job::NodeType:
        case Job::NodeName:
        case Job::DeviceName:
            if (ok) {
                emit Written(WhatOf(job));
            } else if (outcome == node::Outcome::PasswordNeeded) {
                emit PasswordNeeded();
            } else {
                // A change the node acknowledged but did not take (said
                // through Message): the screen shows what the node holds.
                if (outcome == node::Outcome::NotTaken && job == Job::PutSerial) emit SerialRead(m_client.Serial());
                if (outcome == node::Outcome::NotTaken && job == Job::PutAdvanced)
                    emit AdvancedRead(m_client.Advanced());
                if (outcome == node::Outcome::NotTaken && job == Job::NodeName)
                    emit NodeNameRead(VisibleText(m_client.Identity().Name));
                emit WriteFailed(WhatOf(job));
            }
            break;
        case Job::Password:
            // Any outcome other than Ok or WrongPassword, Refused included, reads NoAnswer.
            emit PasswordResult(ok                                        ? PasswordAnswer::Accepted
                                : outcome == node::Outcome::WrongPassword ? PasswordAnswer::Wrong
                                                                          : PasswordAnswer::NoAnswer);
            break;
        case Job::Devices:
            // Covers a failed or cancelled device discovery. One that listed devices has already
            // said so through DevicesFound.
            if (!m_devicesListed) emit DeviceDiscoveryEnded();
            break;
    }
    // Work queued while this job ran, or by the handlers above, is started on the next pass of the
    // event loop.
    if (!m_queue.isEmpty() && !m_startScheduled) {
        m_startScheduled = true;
        QTimer::singleShot(0, this, &NodeClientLink::startNext);
    }
}

void NodeClientLink::dropQueued(Job kind)
{
    // Job::None drops everything that needs the connection.
    QQueue<Pending> kept;
    for (Pending& p : m_queue) {
        // Jobs other than discovery, locate and connect need an open connection. The job under way
        // is never touched here, only queued ones.
        const bool tcp = p.Kind != Job::Discover && p.Kind != Job::Locate && p.Kind != Job::Connect;
        if (kind == Job::None ? !tcp : p.Kind != kind) kept.enqueue(std::move(p));
    }
    m_queue = std::move(kept);
}

void NodeClientLink::Discover(const QString& destination, bool wan)
{
    // A newer discovery replaces a queued one, so only the latest destination is tried.
    dropQueued(Job::Discover);
    // LAN goes to the client's broadcast address (the program's setting).
    enqueue(Job::Discover, [this, destination, wan] { return m_client.Discover(wan, wan ? destination : QString()); });
}

void NodeClientLink::CancelDiscovery()
{
    dropQueued(Job::Discover);
    // The client is cancelled only when the running job is a discovery; other running work goes
    // on.
    if (m_current == Job::Discover) m_client.Cancel();
}

// A queued discovery counts as running, so the screen does not start a second one.
bool NodeClientLink::DiscoveryRunning() const
{
    if (m_current == Job::Discover) return true;
    for (const Pending& p : m_queue)
        if (p.Kind == Job::Discover) return true;
    return false;
}

void NodeClientLink::Locate(const QString& mac)
{
    enqueue(Job::Locate, [this, mac] { return m_client.Locate(mac); });
}

void NodeClientLink::ConnectNode(const NodeRow& node)
{
    enqueue(Job::Connect, [this, node] { return m_client.ConnectTo(node.Ip, node.TcpPort, node.Mac); });
}

void NodeClientLink::DisconnectNode()
{
    // Queued connection work and queued connects go first, so nothing reconnects or writes after
    // the operator closed the node.
    dropQueued(Job::None);
    dropQueued(Job::Connect);
    // Cleared before the client disconnects, so the state change this causes is not taken for a
    // drop by the node and reported as Disconnected.
    m_connected = false;
    m_client.Disconnect();
    // Emitted here as well, so the screen shows the closed state even if the client reports no
    // change.
    emit StateTextChanged(m_client.ConnectionStateText());
}

QString NodeClientLink::StateText() const { return m_client.ConnectionStateText(); }

void NodeClientLink::GetSerial()
{
    enqueue(Job::GetSerial, [this] { return m_client.GetSerial(); });
}

void NodeClientLink::PutSerial(const SerialSettings& settings)
{
    enqueue(Job::PutSerial, [this, settings] { return m_client.PutSerial(settings); });
}

void NodeClientLink::GetAdvanced()
{
    enqueue(Job::GetAdvanced, [this] { return m_client.GetAdvanced(); });
}

void NodeClientLink::PutAdvanced(const AdvancedSettings& settings)
{
    enqueue(Job::PutAdvanced, [this, settings] { return m_client.PutAdvanced(settings); });
}

void NodeClientLink::SetNodeType(int nodeType)
{
    enqueue(Job::NodeType, [this, nodeType] { return m_client.SetNodeType(nodeType); });
}

void NodeClientLink::SaveNodeName(const QString& name)
{
    enqueue(Job::NodeName, [this, name] { return m_client.SetNodeName(name); });
}

void NodeClientLink::SaveDeviceName(int address, const QString& name)
{
    enqueue(Job::DeviceName, [this, address, name] { return m_client.SetDeviceName(address, name); });
}

void NodeClientLink::SendPassword(const QString& password)
{
    // The closure holds the password only until the client has encoded it.
    auto holder = std::make_shared<QString>(password);
    // The holder is shared, so every copy of the std::function refers to one string.
    enqueue(Job::Password, [this, holder] {
        const bool started = m_client.SendPassword(*holder);
        // Blanked after the client's call, whether or not the exchange started.
        holder->fill(u'\0');
        return started;
    });
}

void NodeClientLink::ChangePassword(const QString& current, const QString& next)
{
    auto holder = std::make_shared<std::pair<QString, QString>>(current, next);
    enqueue(Job::Password, [this, holder] {
        const bool started = m_client.ChangePassword(holder->first, holder->second);
        holder->first.fill(u'\0');
        holder->second.fill(u'\0');
        return started;
    });
}

void NodeClientLink::DiscoverDevices(int low, int high, bool discoverHigh, bool forceToNode)
{
    // A newer device discovery replaces a queued one, so its range is the one tried.
    dropQueued(Job::Devices);
    enqueue(Job::Devices, [this, low, high, discoverHigh, forceToNode] {
        return m_client.DiscoverDevices(low, high, discoverHigh, forceToNode);
    });
}

void NodeClientLink::CancelDeviceDiscovery()
{
    dropQueued(Job::Devices);
    if (m_current == Job::Devices) m_client.Cancel();
}

bool NodeClientLink::DeviceDiscoveryRunning() const
{
    if (m_current == Job::Devices) return true;
    for (const Pending& p : m_queue)
        if (p.Kind == Job::Devices) return true;
    return false;
}

// Each code is checked against the length of its text list. For example, a Protocol of 7 with five
// protocol texts becomes 0, and a SignalConditioner of -3 becomes -1. The name has its control
// characters made visible.
DeviceRow NodeClientLink::ScreenRow(DeviceRow row)
{
    const auto within = [](int code, qsizetype count) { return code >= 0 && code < count; };
    row.Name = VisibleText(row.Name);
    if (!within(row.SignalConditioner, SignalConditionerTexts().size())) row.SignalConditioner = -1;
    if (!within(row.Protocol, ProtocolTexts().size())) row.Protocol = 0;
    // An out-of-range baud index falls back to index 5.
    if (!within(row.BaudIndex, BaudTexts().size())) row.BaudIndex = 5;
    if (!within(row.Parity, ParityTexts().size())) row.Parity = 0;
    if (!within(row.ReadingFormat, ReadingFormatTexts().size())) row.ReadingFormat = -1;
    return row;
}

}  // namespace gs::nodescreen
