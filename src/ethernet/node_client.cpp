#include "node_client.h"

#include "app/message_sink.h"
#include "node_checks.h"
#include "node_packets.h"
#include "node_screen_texts.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcNode, "gs.node")

namespace gs::node {

namespace {

// The system's texts.
const QString kBusyText = QStringLiteral(
    "Selected Node is connected to another Host.|Select a different Node or wait after clicking 'OK' for an| "
    "automatic connection when the other Host disconnects.");
const QString kReadNodeError = QStringLiteral("Error reading Node parameters.|Retry.");
const QString kReadDeviceError = QStringLiteral("Error reading Device parameters.|Retry.");
const QString kBrokenText = QStringLiteral("Node communications appears broken.");
const QString kPasswordErrorText =
    QStringLiteral("Password Error.|Check Caps Lock because Password is case sensitive.");

QString hexByte(int v) { return HexPad(v & 0xFF, 2); }

}  // namespace

NodeClient::NodeClient(ClientOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_net(m_options.Net ? *m_options.Net : DefaultTransport()),
      m_timer(m_net.NewTimer(this)),
      m_repeat(m_net.NewTimer(this))
{
    qRegisterMetaType<NodeRow>();
    qRegisterMetaType<Trial>();
    qRegisterMetaType<Outcome>();
    connect(m_timer, &Timer::timeout, this, &NodeClient::onTimeout);
    m_id = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));
}

NodeClient::~NodeClient() = default;

quint16 NodeClient::nextId()
{
    if (++m_id == 0) m_id = 1;
    return m_id;
}

void NodeClient::say(const QString& text, const QString& title)
{
    m_lastText = text;
    m_lastTitle = title;
    emit message(text, title);
    if (m_sink) ShowMessageBox(*m_sink, text, 1, title);
}

bool NodeClient::begin(Op op)
{
    if (m_op != Op::None) return false;
    m_op = op;
    m_lastText.clear();
    m_lastTitle.clear();
    m_outcome = Outcome::Ok;
    return true;
}

void NodeClient::finish(Outcome outcome)
{
    if (m_op == Op::None) return;
    m_timer->Stop();
    m_repeat->Stop();
    m_repeat->disconnect(this);
    m_handler = nullptr;
    m_pendingId = 0;
    m_op = Op::None;
    m_outcome = outcome;
    emit finished(outcome);
}

Outcome NodeClient::Wait()
{
    if (m_op == Op::None) return m_outcome;
    QEventLoop loop;
    connect(this, &NodeClient::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return m_outcome;
}

void NodeClient::Cancel()
{
    if (m_op == Op::Discover || m_op == Op::DeviceDiscovery || m_op == Op::Locate) finish(Outcome::Cancelled);
}

// ---------------------------------------------------------------- input checks

// The checks themselves are node_checks.h's, shared with the screens.
namespace {
NodeClient::Problem problem(const Problem& p) { return {p.Text, p.Title}; }
}  // namespace

NodeClient::Problem NodeClient::CheckMac(const QString& mac) { return problem(node::CheckMac(mac)); }

NodeClient::Problem NodeClient::CheckPublicIp(const QString& ip) { return problem(node::CheckPublicIp(ip)); }

NodeClient::Problem NodeClient::CheckName(const QString& name) { return problem(node::CheckName(name)); }

NodeClient::Problem NodeClient::CheckNewPassword(const QString& pw, const QString& confirm)
{
    return problem(node::CheckNewPassword(pw, confirm));
}

QString NodeClient::NoDeviceText() { return nodescreen::NoDeviceNotice().Text; }

QString NodeClient::StateText(int s)
{
    switch (QAbstractSocket::SocketState(s)) {
        case QAbstractSocket::UnconnectedState:
            return QStringLiteral("Closed");
        case QAbstractSocket::HostLookupState:
            return QStringLiteral("Resolving Host");
        case QAbstractSocket::ConnectingState:
            return QStringLiteral("Connecting");
        case QAbstractSocket::ConnectedState:
            return QStringLiteral("Connected");
        case QAbstractSocket::BoundState:
            return QStringLiteral("Open");
        case QAbstractSocket::ListeningState:
            return QStringLiteral("Listening");
        case QAbstractSocket::ClosingState:
            return QStringLiteral("Node Disconnecting");
    }
    return QStringLiteral("Error");
}

// ---------------------------------------------------------------- UDP

bool NodeClient::Discover(bool wan, const QString& publicIp)
{
    if (wan) {
        const Problem p = CheckPublicIp(publicIp);
        if (!p.isEmpty()) {
            if (!begin(Op::Discover)) return false;
            say(p.Text, p.Title);
            finish(Outcome::Refused);
            return false;
        }
    }
    if (!begin(Op::Discover)) return false;
    m_wan = wan;
    m_discoveryTarget = QHostAddress(wan ? publicIp.trimmed() : m_options.BroadcastAddress);
    if (m_discoveryTarget.isNull() || m_discoveryTarget.protocol() != QAbstractSocket::IPv4Protocol) {
        say(QStringLiteral("IP Address Error.  %1  is invalid")
                .arg(m_discoveryTarget.isNull() ? m_options.BroadcastAddress : publicIp),
            QStringLiteral("IP Error"));
        finish(Outcome::Refused);
        return false;
    }
    m_nodes.clear();
    m_rejects = {};
    if (!m_udp) {
        m_udp = m_net.NewDatagramSocket(this);
        if (!m_udp->Bind(QHostAddress::AnyIPv4, 0)) {
            say(QStringLiteral("System Error.|Error Code = %1").arg(m_udp->ErrorCode()),
                QStringLiteral("System Error"));
            delete m_udp;
            m_udp = nullptr;
            finish(Outcome::Failed);
            return false;
        }
        // Room for a few hundred answers arriving at once.
        m_udp->SetBufferSizes(1 << 20, 0);
        connect(m_udp, &DatagramSocket::readyRead, this, &NodeClient::onUdp);
    }
    m_pendingId = nextId();
    m_pendingCommand = CmdDiscover;
    m_repeatsLeft = m_options.DiscoveryRepeats;
    sendDiscovery();
    m_repeat->disconnect(this);
    connect(m_repeat, &Timer::timeout, this, &NodeClient::onDiscoveryTick);
    if (m_repeatsLeft > 0) m_repeat->Start(m_options.DiscoveryRepeatMs);
    m_timer->Start(m_options.DiscoveryWindowMs);
    return true;
}

QList<quint16> NodeClient::DiscoveryPorts() const
{
    QList<quint16> ports;
    const auto add = [&ports](quint16 port) {
        if (port != 0 && !ports.contains(port) && ports.size() < kMaxDiscoveryPorts) ports << port;
    };
    add(m_options.UdpPort1);
    add(m_options.UdpPort2);
    for (quint16 port : m_options.KnownPorts2) add(port);
    return ports;
}

void NodeClient::sendDiscovery()
{
    Header h;
    h.Command = CmdDiscover;
    h.RequestId = m_pendingId;
    // The body names the UDP port the request goes to: 00 00 port 00 00.
    for (quint16 port : DiscoveryPorts()) {
        const QByteArray body = QByteArray(2, '\0') + U16(port) + QByteArray(2, '\0');
        m_udp->Send(BuildPacket(h, body), m_discoveryTarget, port);
    }
}

void NodeClient::onDiscoveryTick()
{
    if (m_op != Op::Discover || m_repeatsLeft <= 0) return;
    --m_repeatsLeft;
    sendDiscovery();
    if (m_repeatsLeft > 0) m_repeat->Start(m_options.DiscoveryRepeatMs);
}

bool NodeClient::Locate(const QString& macText)
{
    const Problem p = CheckMac(macText);
    if (!begin(Op::Locate)) return false;
    if (!p.isEmpty()) {
        say(p.Text, p.Title);
        finish(Outcome::Refused);
        return false;
    }
    if (!m_options.ResolutionProblem.isEmpty()) {
        say(m_options.ResolutionProblem, QStringLiteral("Resolution Server"));
        finish(Outcome::Refused);
        return false;
    }
    const QString server = m_options.ResolutionServer.isEmpty() ? QString::fromLatin1(kDefaultResolutionServer)
                                                                : m_options.ResolutionServer;
    m_resolver = QHostAddress(server);
    if (m_resolver.isNull()) {
        say(QStringLiteral("IP Address Error.  %1  is invalid").arg(server), QStringLiteral("IP Error"));
        finish(Outcome::Refused);
        return false;
    }
    if (!m_udp) {
        m_udp = m_net.NewDatagramSocket(this);
        m_udp->Bind(QHostAddress::AnyIPv4, 0);
        connect(m_udp, &DatagramSocket::readyRead, this, &NodeClient::onUdp);
    }
    m_locateMac = HexToBytes(macText.toUpper());
    m_locatedIp.clear();
    m_pendingId = nextId();
    m_pendingCommand = CmdLocate;
    m_locateAttemptsLeft = m_options.LocateAttempts;
    sendLocate();
    return true;
}

void NodeClient::sendLocate()
{
    --m_locateAttemptsLeft;
    Header h;
    h.Mac = m_locateMac;
    h.Command = CmdLocate;
    h.RequestId = m_pendingId;
    m_udp->Send(BuildPacket(h, m_locateMac), m_resolver, m_options.ResolutionPort);
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeClient::onUdp()
{
    int budget = 4096;  // a flood cannot keep this handler running for ever
    while (m_udp->HasPending() && budget-- > 0) {
        const Datagram d = m_udp->Receive(kHeaderSize + kMaxBodyLength + 4);
        Packet p;
        int used = 0;
        const ParseResult r = ParsePacket(d.Data, true, &p, &used);
        if (r == ParseResult::BadChecksum) {
            ++m_rejects.BadChecksum;
            continue;
        }
        if (r == ParseResult::BadVariant) {
            ++m_rejects.BadVariant;
            continue;
        }
        if (r != ParseResult::Ok) {
            ++m_rejects.BadLength;
            continue;
        }
        if (!p.Head.Reply || p.Head.RequestId != m_pendingId || p.Head.Command != m_pendingCommand ||
            (m_op != Op::Discover && m_op != Op::Locate)) {
            ++m_rejects.WrongRequest;
            continue;
        }
        const QHostAddress from(d.Sender.toIPv4Address());
        if (m_op == Op::Locate) {
            if (from != m_resolver) {
                ++m_rejects.Stranger;
                continue;
            }
            if (p.Head.Status == StUnknownMac) {
                say(QStringLiteral("MAC number %1 is not known to the resolution server.").arg(MacText(m_locateMac)),
                    QStringLiteral("Locate"));
                finish(Outcome::Failed);
                return;
            }
            ListError e;
            const auto v = ParseValueList(p.Body, &e);
            if (p.Head.Status != StOk || !v) {
                say(QStringLiteral("Data error. ReTry"), QStringLiteral("Data Error"));
                finish(Outcome::Failed);
                return;
            }
            QString storedResolver;
            for (const auto& o : *v) {
                if (o.Code == OptIpAddress)
                    m_locatedIp = BytesToIpText(o.Value);
                else if (o.Code == OptUdpPort2)
                    m_locatedPort2 = ReadU16(o.Value, 0);
                else if (o.Code == OptResolver)
                    storedResolver = BytesToIpText(o.Value);
            }
            const QString fixed = m_resolver.toString();
            if (!storedResolver.isEmpty() && storedResolver != fixed)
                say(QStringLiteral("Resolution Server IP Address S/B %1, Node has stored %2")
                        .arg(fixed, storedResolver),
                    QStringLiteral("Resolution Server"));
            // An address no node can have (0.0.0.0, a broadcast or multicast
            // address) is not an answer worth storing.
            const QHostAddress located(m_locatedIp);
            if (!m_locatedIp.isEmpty() &&
                (located.isNull() || located.toIPv4Address() == 0 || located.isBroadcast() || located.isMulticast())) {
                say(QStringLiteral("The resolution server gave %1 as the address of node %2, which no node can "
                                   "have; nothing was stored.")
                        .arg(m_locatedIp, MacText(m_locateMac)),
                    QStringLiteral("Locate"));
                m_locatedIp.clear();
            }
            finish(m_locatedIp.isEmpty() ? Outcome::Failed : Outcome::Ok);
            return;
        }
        // Discovery: over the Internet only the router that was asked may answer.
        if (m_wan && from != m_discoveryTarget) {
            ++m_rejects.Stranger;
            continue;
        }
        ListError e;
        const auto v = ParseValueList(p.Body, &e);
        if (!v) {
            ++m_rejects.BadLength;
            continue;
        }
        const QString mac = MacText(p.Head.Mac);
        // The repeated request brings each answer again from the same node.
        // Two answers with one MAC from two addresses are both listed: one of
        // them is wrong, and hiding either would hide the conflict.
        bool seen = false;
        for (const auto& n : m_nodes) seen |= n.Mac == mac && n.Ip == from.toString();
        if (seen) {
            ++m_rejects.Duplicate;
            continue;
        }
        if (m_nodes.size() >= m_options.MaxNodes) {
            ++m_rejects.OverLimit;
            continue;
        }
        NodeRow row;
        row.Mac = mac;
        row.Ip = from.toString();
        row.Busy = p.Head.Status == StBusy;
        for (const auto& o : *v) {
            switch (o.Code) {
                case OptName:
                    row.Name = QString::fromLatin1(o.Value);
                    break;
                case OptNodeType: {
                    const int t = quint8(ByteAt(o.Value, 0));
                    row.Type = t >= 1 && t <= 4 ? t : 0;
                    break;
                }
                case OptRevision:
                    row.Revision = QStringLiteral("%1.%2")
                                       .arg(quint8(ByteAt(o.Value, 0)))
                                       .arg(quint8(ByteAt(o.Value, 1)), 2, 10, QLatin1Char('0'));
                    break;
                case OptUdpPort2:
                    row.UdpPort2 = ReadU16(o.Value, 0);
                    break;
                case OptTcpPort:
                    row.TcpPort = ReadU16(o.Value, 0);
                    break;
                default:
                    break;
            }
        }
        m_nodes.append(row);
        emit nodeFound(row);
    }
    if (budget < 0 && m_udp->HasPending()) QTimer::singleShot(0, this, &NodeClient::onUdp);
}

// ---------------------------------------------------------------- TCP

QByteArray NodeClient::targetMac() const { return m_mac.size() == 6 ? m_mac : QByteArray(6, char(0xFF)); }

bool NodeClient::IsConnected() const
{
    return m_connected && m_tcp && m_tcp->State() == QAbstractSocket::ConnectedState;
}

QString NodeClient::ConnectionStateText() const { return StateText(m_tcp ? int(m_tcp->State()) : 0); }

bool NodeClient::ConnectTo(const QString& ip, quint16 tcpPort, const QString& macText)
{
    if (!begin(Op::Connect)) return false;
    const QHostAddress host(ip);
    if (host.isNull() || host.protocol() != QAbstractSocket::IPv4Protocol) {
        say(QStringLiteral("IP Address Error.  %1  is invalid").arg(ip), QStringLiteral("IP Error"));
        finish(Outcome::Refused);
        return false;
    }
    m_serialKnown = false;  // another node, perhaps another rate
    if (!macText.isEmpty() && !CheckMac(macText).isEmpty()) {
        const Problem p = CheckMac(macText);
        say(p.Text, p.Title);
        finish(Outcome::Refused);
        return false;
    }
    m_ip = host.toString();
    m_tcpPort = tcpPort;
    m_mac = macText.isEmpty() ? QByteArray() : HexToBytes(macText.toUpper());
    m_busyReported = false;
    m_identity = {};
    m_reconnectStart = m_net.NowMs();
    startConnectAttempt();
    return true;
}

void NodeClient::startConnectAttempt()
{
    if (m_tcp) {
        m_tcp->disconnect(this);
        m_tcp->Abort();
        m_tcp->deleteLater();
    }
    m_connected = false;
    m_stream.clear();
    m_tcp = m_net.NewStreamSocket(this);
    connect(m_tcp, &StreamSocket::connected, this, &NodeClient::onTcpConnected);
    connect(m_tcp, &StreamSocket::readyRead, this, &NodeClient::onTcpData);
    connect(m_tcp, &StreamSocket::stateChanged, this, &NodeClient::onTcpStateChanged);
    connect(m_tcp, &StreamSocket::errorOccurred, this, &NodeClient::onTcpError);
    m_tcp->ConnectTo(QHostAddress(m_ip), m_tcpPort);
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeClient::onTcpStateChanged()
{
    emit connectionStateChanged(ConnectionStateText());
    if (m_tcp && m_tcp->State() == QAbstractSocket::UnconnectedState) m_connected = false;
}

void NodeClient::onTcpError()
{
    if (m_op == Op::Connect) {
        retryConnectLater();
        return;
    }
    if (m_op == Op::Request || m_op == Op::DeviceDiscovery) {
        // The connection is gone while a reply was due.
        if (m_tcp && m_tcp->State() != QAbstractSocket::ConnectedState) {
            say(kBrokenText, QStringLiteral("Re-Connect"));
            finish(Outcome::NoAnswer);
        }
    }
}

void NodeClient::retryConnectLater()
{
    if (m_op != Op::Connect) return;
    m_timer->Stop();
    if ((m_net.NowMs() - m_reconnectStart) + m_options.ReconnectIntervalMs > m_options.ReconnectTimeoutMs) {
        say(QStringLiteral("ReConnect timeout occurred"), QStringLiteral("No Response"));
        emit connectionStateChanged(QStringLiteral("Failed"));
        if (m_tcp) m_tcp->Abort();
        finish(m_busyReported ? Outcome::Busy : Outcome::NoAnswer);
        return;
    }
    m_repeat->disconnect(this);
    connect(m_repeat, &Timer::timeout, this, [this] {
        if (m_op == Op::Connect) startConnectAttempt();
    });
    m_repeat->Start(m_options.ReconnectIntervalMs);
}

void NodeClient::onTcpConnected()
{
    if (m_op != Op::Connect) return;
    m_pendingId = nextId();
    m_pendingCommand = CmdConnect;
    Header h;
    h.Mac = targetMac();
    h.Command = CmdConnect;
    h.RequestId = m_pendingId;
    m_handler = [this](const Packet& p) {
        if (p.Head.Status == StBusy) {
            if (!m_busyReported) {
                m_busyReported = true;
                say(kBusyText, QStringLiteral("Node Busy"));
            }
            m_tcp->Abort();
            retryConnectLater();
            return;
        }
        // The node picked from the list is known by its MAC: an answer from
        // the address with another MAC is another node (the address changed
        // hands, or a node answers for one that is not its own). Refuse it
        // rather than configure the wrong node.
        if (m_mac.size() == 6 && p.Head.Mac != m_mac) {
            ++m_rejects.Stranger;
            say(QStringLiteral("The node at %1 answered with MAC number %2, not %3.|Repeat Node Discovery.")
                    .arg(m_ip, MacText(p.Head.Mac), MacText(m_mac)),
                QStringLiteral("Wrong Node"));
            emit connectionStateChanged(QStringLiteral("Failed"));
            if (m_tcp) m_tcp->Abort();
            finish(Outcome::Failed);
            return;
        }
        if (!checkStatus(p)) return;
        const auto v = values(p);
        if (!v) return;
        m_mac = p.Head.Mac;
        m_identity.Mac = MacText(p.Head.Mac);
        m_identity.Ip = m_ip;
        m_connected = true;
        applyIdentity(*v, true);
        emit connectionStateChanged(QStringLiteral(" Connected"));
        finish(Outcome::Ok);
    };
    m_tcp->Write(BuildPacket(h, BuildValueList({})));
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeClient::applyIdentity(const QList<OptionValue>& v, bool report)
{
    for (const auto& o : v) {
        switch (o.Code) {
            case OptNodeType: {
                int t = quint8(ByteAt(o.Value, 0));
                if (t < 1 || t > 4) {
                    if (report)
                        say(QStringLiteral("Node Type in error, default type entered.|If incorrect, call factory."),
                            QStringLiteral("Node Type Error"));
                    t = kDefaultNodeType;
                }
                m_identity.Type = t;
                break;
            }
            case OptName:
                m_identity.Name = QString::fromLatin1(o.Value);
                break;
            case OptRevision:
                m_identity.Revision = QStringLiteral("%1.%2")
                                          .arg(quint8(ByteAt(o.Value, 0)))
                                          .arg(quint8(ByteAt(o.Value, 1)), 2, 10, QLatin1Char('0'));
                break;
            case OptResolver:
                m_identity.ResolverIp = BytesToIpText(o.Value);
                break;
            case OptIpAddress:
                m_identity.Ip = BytesToIpText(o.Value);
                break;
            default:
                break;
        }
    }
}

void NodeClient::Disconnect()
{
    if (m_op == Op::Connect || m_op == Op::Request || m_op == Op::DeviceDiscovery) finish(Outcome::Cancelled);
    m_connected = false;
    if (m_tcp) m_tcp->DisconnectFromHost();
}

bool NodeClient::request(quint8 command, const QByteArray& body, ReplyHandler handler, Op op)
{
    if (!begin(op)) return false;
    if (!IsConnected()) {
        say(kBrokenText, QStringLiteral("Re-Connect"));
        finish(Outcome::NoAnswer);
        return false;
    }
    m_pendingId = nextId();
    m_pendingCommand = command;
    m_passwordExchange = command == CmdPassword;
    m_handler = std::move(handler);
    Header h;
    h.Mac = targetMac();
    h.Command = command;
    h.RequestId = m_pendingId;
    m_tcp->Write(BuildPacket(h, body));
    m_timer->Start(m_options.ReplyTimeoutMs);
    return true;
}

void NodeClient::onTcpData()
{
    m_stream += m_tcp->ReadAll();
    for (;;) {
        Packet p;
        int used = 0;
        const ParseResult r = ParsePacket(m_stream, false, &p, &used);
        if (r == ParseResult::NeedMore) return;
        if (r != ParseResult::Ok) {
            // A broken packet on a stream: nothing after it can be trusted to
            // start a packet, so the rest is dropped and the exchange reported.
            m_stream.clear();
            if (r == ParseResult::BadChecksum)
                ++m_rejects.BadChecksum;
            else if (r == ParseResult::BadVariant)
                ++m_rejects.BadVariant;
            else
                ++m_rejects.BadLength;
            if (m_handler) {
                const QString what = r == ParseResult::BadLength
                                         ? QStringLiteral("Node reply length in error. Retry.")
                                         : QStringLiteral("Node reply checksum in error. Retry.");
                say(what, QStringLiteral("Data Error"));
                finish(Outcome::Failed);
            }
            return;
        }
        m_stream.remove(0, used);
        if (!p.Head.Reply || p.Head.RequestId != m_pendingId || p.Head.Command != m_pendingCommand || !m_handler ||
            (m_connected && m_mac.size() == 6 && p.Head.Mac != m_mac)) {
            // A late reply to an exchange that already ended, or one merged in
            // front of the awaited reply: not ours.
            ++m_rejects.WrongRequest;
            continue;
        }
        ReplyHandler h = m_handler;
        m_handler = nullptr;
        m_timer->Stop();
        h(p);
        if (!m_tcp) return;
    }
}

void NodeClient::onTimeout()
{
    switch (m_op) {
        case Op::Discover:
            if (m_nodes.isEmpty()) {
                if (m_wan)
                    say(QStringLiteral("Node Discovery failed, check the Public IP address."),
                        QStringLiteral("Check the Public IP Address."));
                else
                    say(QStringLiteral("No Nodes Discovered."), QStringLiteral("No Nodes"));
                finish(Outcome::NoAnswer);
            } else {
                finish(Outcome::Ok);
            }
            return;
        case Op::Locate:
            if (m_locateAttemptsLeft > 0) {
                sendLocate();
                return;
            }
            say(QStringLiteral("No answer from the resolution server %1.").arg(m_resolver.toString()),
                QStringLiteral("No Response"));
            finish(Outcome::NoAnswer);
            return;
        case Op::Connect:
            // Connected but no answer to the hello, or no connection at all.
            retryConnectLater();
            return;
        case Op::Request:
            // An unanswered password exchange means the connection is gone.
            if (m_passwordExchange)
                say(kBrokenText, QStringLiteral("Re-Connect"));
            else
                say(kReadNodeError, QStringLiteral("No Response"));
            finish(Outcome::NoAnswer);
            return;
        case Op::DeviceDiscovery:
            say(QStringLiteral("Discovered list timeout failure.|  Make sure you still have a connection.|Retry."),
                QStringLiteral("Response Timeout"));
            finish(Outcome::NoAnswer);
            return;
        case Op::None:
            return;
    }
}

bool NodeClient::checkStatus(const Packet& p)
{
    switch (p.Head.Status) {
        case StOk:
            return true;
        case StBusy:
            say(kBusyText, QStringLiteral("Node Busy"));
            finish(Outcome::Busy);
            return false;
        case StPasswordNeeded:
            say(QStringLiteral("Enter Node Password to make configuration changes to Node"),
                QStringLiteral("Node Password Entry"));
            finish(Outcome::PasswordNeeded);
            return false;
        case StWrongPassword:
            say(kPasswordErrorText, QStringLiteral("Password Error"));
            finish(Outcome::WrongPassword);
            return false;
        case StInvalidOption:
            say(QStringLiteral("%1 is invalid Option Code.  ").arg(hexByte(quint8(ByteAt(p.Body, 0)))),
                QStringLiteral("Invalid Code"));
            finish(Outcome::Failed);
            return false;
        case StValueOutOfRange:
            say(QStringLiteral("Protocol Error at OptCode = %1").arg(hexByte(quint8(ByteAt(p.Body, 0)))),
                QStringLiteral("Protocol Error"));
            finish(Outcome::Failed);
            return false;
        default:
            say(QStringLiteral("System Error.|Error Code = %1").arg(p.Head.Status), QStringLiteral("System Error"));
            finish(Outcome::Failed);
            return false;
    }
}

std::optional<QList<OptionValue>> NodeClient::values(const Packet& p)
{
    ListError e;
    auto v = ParseValueList(p.Body, &e);
    if (v) return v;
    switch (e.kind) {
        case ListError::UnknownOption:
            say(QStringLiteral("%1 is invalid Option Code.  ").arg(hexByte(e.Code)), QStringLiteral("Invalid Code"));
            break;
        case ListError::BadValueLength:
            say(QStringLiteral("Protocol Error at OptCode = %1").arg(hexByte(e.Code)),
                QStringLiteral("Protocol Error"));
            break;
        default:
            say(QStringLiteral("Protocol Error at Byte # =%1").arg(e.BytePosition + kHeaderSize),
                QStringLiteral("Protocol Error"));
            break;
    }
    finish(Outcome::Failed);
    return std::nullopt;
}

// ---------------------------------------------------------------- settings

bool NodeClient::GetSerial()
{
    return request(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("020305"))), [this](const Packet& p) {
        if (!checkStatus(p)) return;
        const auto v = values(p);
        if (!v) return;
        SerialSettings s;
        bool seen[3] = {false, false, false};
        for (const auto& o : *v) {
            const int x = quint8(ByteAt(o.Value, 0));
            if (o.Code == OptProtocol) {
                seen[0] = true;
                if (x > 2) {
                    say(QStringLiteral("Protocol error, default value entered.|Correct and store with a 'Put'."),
                        QStringLiteral("Protocol Error"));
                    s.Protocol = kDefaultProtocol;
                    s.ProtocolDefaulted = true;
                } else {
                    s.Protocol = x;
                }
            } else if (o.Code == OptBaud) {
                seen[1] = true;
                if (x > 6) {
                    say(QStringLiteral("Baud Rate in error, default value entered.|Correct and store with a 'Put'."),
                        QStringLiteral("Baud Rate Error"));
                    s.BaudIndex = kDefaultBaudIndex;
                    s.BaudDefaulted = true;
                } else {
                    s.BaudIndex = x;
                }
            } else if (o.Code == OptParity) {
                seen[2] = true;
                if (x > 2) {
                    say(QStringLiteral("Parity error, default value entered.|Correct and store with a 'Put'."),
                        QStringLiteral("Parity Error"));
                    s.Parity = kDefaultParity;
                    s.ParityDefaulted = true;
                } else {
                    s.Parity = x;
                }
            }
        }
        if (!seen[0] || !seen[1] || !seen[2]) {
            say(kReadNodeError, QStringLiteral("Read Error"));
            finish(Outcome::Failed);
            return;
        }
        // Custom ASCII runs without parity.
        if (s.Protocol == 0) s.Parity = 0;
        m_serial = s;
        m_serialKnown = true;
        finish(Outcome::Ok);
    });
}

bool NodeClient::PutSerial(const SerialSettings& s)
{
    if (s.Protocol < 0 || s.Protocol > 2 || s.BaudIndex < 0 || s.BaudIndex > 6 || s.Parity < 0 || s.Parity > 2)
        return false;
    const int parity = s.Protocol == 0 ? 0 : s.Parity;
    const QByteArray body = BuildValueList({{OptProtocol, QByteArray(1, char(s.Protocol))},
                                            {OptBaud, QByteArray(1, char(s.BaudIndex))},
                                            {OptParity, QByteArray(1, char(parity))}});
    return request(CmdPut, body, [this, s, parity](const Packet& p) {
        if (!checkStatus(p)) return;
        // The node now holds what was put, nothing defaulted.
        m_serial = {s.Protocol, s.BaudIndex, parity};
        m_serialKnown = true;
        finish(Outcome::Ok);
    });
}

bool NodeClient::GetAdvanced()
{
    return request(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("434F"))), [this](const Packet& p) {
        if (!checkStatus(p)) return;
        const auto v = values(p);
        if (!v) return;
        AdvancedSettings a;
        bool net = false, op = false;
        const auto invalid = [this](const QString& value, const QString& def) {
            say(QStringLiteral("Encountered invalid value.  %1 will be set to the default value %2.  Enter the desired "
                               "value and click on PUT to recover.")
                    .arg(value, def),
                QStringLiteral("Invalid Value"));
        };
        for (const auto& o : *v) {
            if (o.Code == OptNetwork) {
                net = true;
                a.TcpPort = ReadU16(o.Value, 0);
                a.UdpPort2 = ReadU16(o.Value, 2);
                a.StaticIp = BytesToIpText(o.Value.mid(4, 4));
                a.Gateway = BytesToIpText(o.Value.mid(8, 4));
                a.Subnet = BytesToIpText(o.Value.mid(12, 4));
                if (a.TcpPort == 0) {
                    invalid(QStringLiteral("0"), QString::number(kDefaultTcpPort));
                    a.TcpPort = kDefaultTcpPort;
                }
                if (a.UdpPort2 == 0) {
                    invalid(QStringLiteral("0"), QString::number(kDefaultUdpPort2));
                    a.UdpPort2 = kDefaultUdpPort2;
                }
            } else if (o.Code == OptOperation) {
                op = true;
                a.Function = quint8(ByteAt(o.Value, 0));
                a.TimeoutSeconds = ReadU32(o.Value, 1);
                if (a.Function > 1) {
                    invalid(QString::number(a.Function), QStringLiteral("0"));
                    a.Function = 0;
                }
                if (a.TimeoutSeconds != 0 &&
                    (a.TimeoutSeconds < kMinTimeoutSeconds || a.TimeoutSeconds > kMaxTimeoutSeconds)) {
                    invalid(QString::number(a.TimeoutSeconds), QStringLiteral("0"));
                    a.TimeoutSeconds = 0;
                }
            }
        }
        if (!net || !op) {
            say(kReadNodeError, QStringLiteral("Read Error"));
            finish(Outcome::Failed);
            return;
        }
        m_advanced = a;
        finish(Outcome::Ok);
    });
}

bool NodeClient::PutAdvanced(const AdvancedSettings& a)
{
    const auto ip = IpTextToBytes(a.StaticIp), gw = IpTextToBytes(a.Gateway), sn = IpTextToBytes(a.Subnet);
    if (!ip || !gw || !sn || a.TcpPort == 0 || a.UdpPort2 == 0 || a.Function < 0 || a.Function > 1 ||
        (a.TimeoutSeconds != 0 && (a.TimeoutSeconds < kMinTimeoutSeconds || a.TimeoutSeconds > kMaxTimeoutSeconds)))
        return false;
    const QByteArray net = U16(a.TcpPort) + U16(a.UdpPort2) + *ip + *gw + *sn;
    const QByteArray op = QByteArray(1, char(a.Function)) + U32(a.TimeoutSeconds);
    return request(CmdPut, BuildValueList({{OptNetwork, net}, {OptOperation, op}}), [this, a](const Packet& p) {
        if (!checkStatus(p)) return;
        m_advanced = a;
        finish(Outcome::Ok);
    });
}

bool NodeClient::SetNodeType(int type)
{
    if (type < 1 || type > 4) return false;
    return request(CmdPut, BuildValueList({{OptNodeType, QByteArray(1, char(type))}}), [this, type](const Packet& p) {
        if (!checkStatus(p)) return;
        m_identity.Type = type;
        finish(Outcome::Ok);
    });
}

bool NodeClient::SetNodeName(const QString& name)
{
    if (!CheckName(name).isEmpty()) return false;
    return request(CmdPut, BuildValueList({{OptName, name.toLatin1()}}), [this, name](const Packet& p) {
        if (!checkStatus(p)) return;
        m_identity.Name = name;
        finish(Outcome::Ok);
    });
}

bool NodeClient::SetDeviceName(int address, const QString& name)
{
    if (!CheckName(name).isEmpty() || address < 1 || address > kMaxDevices) return false;
    const QByteArray body = QByteArray(1, char(address)) + char(name.size()) + name.toLatin1();
    return request(CmdDeviceName, body, [this, address, name](const Packet& p) {
        if (p.Head.Status == StValueOutOfRange) {
            say(QStringLiteral(
                    "No device has been selected.|Select device or node, edit name and then re-click 'Save Name'"),
                QStringLiteral("No Device Selected"));
            finish(Outcome::Failed);
            return;
        }
        if (!checkStatus(p)) return;
        for (auto& d : m_devices)
            if (d.Address == address) d.Name = name;
        finish(Outcome::Ok);
    });
}

// ---------------------------------------------------------------- password

bool NodeClient::QueryProtection()
{
    // The first step of the password exchange: is the node protected?
    const bool sent = request(CmdGet, HexToBytes(QStringLiteral("010150FF")), [this](const Packet& p) {
        if (!checkStatus(p)) return;
        const auto v = values(p);
        if (!v) return;
        for (const auto& o : *v)
            if (o.Code == OptPassword && o.Value.size() == 1) {
                m_protected = quint8(o.Value[0]) != 0;
                finish(Outcome::Ok);
                return;
            }
        say(kReadNodeError, QStringLiteral("Read Error"));
        finish(Outcome::Failed);
    });
    if (sent) m_passwordExchange = true;
    return sent;
}

bool NodeClient::SendPassword(const QString& password)
{
    const QByteArray body = BuildValueList({{OptPassword, EncodedPasswordBytes(password)}});
    return request(CmdPassword, body, [this](const Packet& p) {
        if (!checkStatus(p)) return;
        finish(Outcome::Ok);
    });
}

bool NodeClient::ChangePassword(const QString& current, const QString& newPassword)
{
    const QByteArray body = BuildValueList(
        {{OptPassword, EncodedPasswordBytes(current)}, {OptNewPassword, EncodedPasswordBytes(newPassword)}});
    return request(CmdPassword, body, [this, newPassword](const Packet& p) {
        if (!checkStatus(p)) return;
        m_protected = newPassword != QLatin1String(kOpenAccess);
        finish(Outcome::Ok);
    });
}

// ---------------------------------------------------------------- device discovery

qint64 NodeClient::DeviceDiscoveryBoundMs(int lo, int hi, bool discoverHi) const
{
    // A trial: the probe (at most 17 characters, Modbus ASCII), then the
    // answer after 3.5 characters (at most 19) or the silence timeout of
    // max(20 ms, 40 characters); a character at most 11 bits.
    const auto trialMs = [](double baud) {
        const double charMs = 11 * 1000.0 / baud;
        return 17 * charMs + std::max({20.0, 40 * charMs, (3.5 + 19) * charMs});
    };
    const int own = m_serialKnown ? qBound(0, m_serial.BaudIndex, 6) : 0;
    double perAddress = trialMs(kBaudRates[own]);
    if (discoverHi)
        for (int index : {4, 5, 6})
            perAddress += 7 * trialMs(kBaudRates[index]);  // RTU and ASCII with 3 parities, Custom ASCII
    const int addresses = qMax(0, hi - lo + 1);
    return qint64(std::ceil(2 * addresses * perAddress)) + m_options.DiscoverySlackMs;
}

bool NodeClient::DiscoverDevices(int lo, int hi, bool discoverHi, bool forceToNode)
{
    if (lo < 1 || hi > kMaxDevices || lo > hi) return false;
    m_discoveryLo = lo;
    m_discoveryHi = hi;
    m_discoveryBoundMs = DeviceDiscoveryBoundMs(lo, hi, discoverHi);
    m_discoveryStart = m_net.NowMs();
    const QByteArray body = QByteArray() + char(lo) + char(hi) + char((discoverHi ? 1 : 0) | (forceToNode ? 2 : 0));
    m_devices.clear();
    return request(
        CmdDeviceDiscovery, body,
        [this](const Packet& p) {
            if (p.Head.Status != StOk && p.Head.Status != StDiscoveryRunning) {
                if (p.Head.Status == StBusy || p.Head.Status == StPasswordNeeded) {
                    checkStatus(p);
                    return;
                }
                say(QStringLiteral("Discovery Response Error.  Click 'Repeat Device Discovery'."),
                    QStringLiteral("Discovery Error"));
                finish(Outcome::Failed);
                return;
            }
            m_lastProgress.clear();
            m_progressStart = m_net.NowMs();
            m_repeat->disconnect(this);
            connect(m_repeat, &Timer::timeout, this, &NodeClient::pollDiscovery);
            m_repeat->Start(m_options.PollMs);
        },
        Op::DeviceDiscovery);
}

void NodeClient::pollDiscovery()
{
    if (m_op != Op::DeviceDiscovery) return;
    m_pendingId = nextId();
    m_pendingCommand = CmdGet;
    m_handler = [this](const Packet& p) {
        if (p.Head.Status != StOk) {
            say(QStringLiteral("Discovery Response Error.  Click 'Repeat Device Discovery'."),
                QStringLiteral("Discovery Error"));
            finish(Outcome::Failed);
            return;
        }
        ListError e;
        const auto v = ParseValueList(p.Body, &e);
        QByteArray progress;
        if (v)
            for (const auto& o : *v)
                if (o.Code == OptDiscovery) progress = o.Value;
        const int state = quint8(ByteAt(progress, 0));
        if (progress.size() != 6 || state > 2 || quint8(progress[2]) > 6 || quint8(progress[1]) > 2) {
            say(QStringLiteral("Discovery Response Error.  Click 'Repeat Device Discovery'."),
                QStringLiteral("Discovery Error"));
            finish(Outcome::Failed);
            return;
        }
        if (progress != m_lastProgress) {
            m_lastProgress = progress;
            m_progressStart = m_net.NowMs();
            Trial t;
            t.Protocol = kProtocolNames[quint8(progress[1])];
            t.Baud = kBaudTexts[quint8(progress[2])];
            t.Parity = kParityNames[qMin(2, int(quint8(progress[3])))];
            t.Address = quint8(progress[4]);
            emit trial(t);
        }
        if (state == 2) {
            fetchDevices();
            return;
        }
        if (m_net.NowMs() - m_discoveryStart > m_discoveryBoundMs) {
            // Progress that never ends (a node that keeps reporting new
            // trials) is bounded too.
            say(QStringLiteral("Device discovery did not end within %1 s, the longest addresses %2 to %3 can "
                               "take.|Make sure the node is working and click 'Repeat Device Discovery'.")
                    .arg((m_discoveryBoundMs + 999) / 1000)
                    .arg(m_discoveryLo)
                    .arg(m_discoveryHi),
                QStringLiteral("Discovery Timeout"));
            finish(Outcome::NoAnswer);
            return;
        }
        if (m_net.NowMs() - m_progressStart > m_options.DiscoveryStallMs) {
            say(QStringLiteral("Discovered list timeout failure.|  Make sure you still have a connection.|Retry."),
                QStringLiteral("Response Timeout"));
            finish(Outcome::NoAnswer);
            return;
        }
        m_repeat->Start(m_options.PollMs);
    };
    Header h;
    h.Mac = targetMac();
    h.Command = CmdGet;
    h.RequestId = m_pendingId;
    m_tcp->Write(BuildPacket(h, HexToBytes(QStringLiteral("010107FF"))));
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeClient::fetchDevices()
{
    m_pendingId = nextId();
    m_pendingCommand = CmdDeviceList;
    m_handler = [this](const Packet& p) {
        if (!checkStatus(p)) return;
        int errorByte = 0;
        const auto list = DecodeDeviceList(p.Body, &errorByte);
        if (!list) {
            say(kReadDeviceError, QStringLiteral("Read Error"));
            finish(Outcome::Failed);
            return;
        }
        m_devices.clear();
        QList<int> found;
        for (const auto& d : *list) {
            // The codes as the node reported them.
            m_devices.append({d.Name, d.Address, d.Type, d.Revision, d.SignalConditioner, d.Protocol, d.BaudIndex,
                              d.Parity, d.ReadingFormat});
            found << d.Address;
        }
        emit devicesListed(int(m_devices.size()));
        if (m_devices.isEmpty()) {
            say(NoDeviceText(), QStringLiteral("No Device Response"));
            finish(Outcome::NoAnswer);
            return;
        }
        const nodescreen::Notice notice = nodescreen::DevicesDiscoveredNotice(found);
        say(notice.Text, notice.Title);
        finish(Outcome::Ok);
    };
    Header h;
    h.Mac = targetMac();
    h.Command = CmdDeviceList;
    h.RequestId = m_pendingId;
    m_tcp->Write(BuildPacket(h, {}));
    m_timer->Start(m_options.ReplyTimeoutMs);
}

}  // namespace gs::node
