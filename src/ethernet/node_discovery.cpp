/*
 * Runs UDP node discovery and MAC locate as operations of the shared NodeExchange. Discover sends
 * one request to every target on every discovery port, repeats it on a timer and lists each
 * distinct answer until the window timer ends the operation. Locate asks the resolution server for
 * one MAC and retries on each reply timeout. Every operation starts through begin and ends through
 * finish, which stops both timers and hands the outcome to the exchange; m_op, m_pendingId and
 * m_pendingCommand decide which incoming datagrams count.
 */
#include "node_discovery.h"

#include "node_checks.h"
#include "node_packets.h"

#include <QTimer>

namespace gs::node {

// Both timers come from the same transport as the socket, so a test's simulated network governs
// their timing as well.
NodeDiscovery::NodeDiscovery(const ClientOptions& options, NodeExchange& exchange, QObject* parent)
    : QObject(parent),
      m_options(options),
      m_exchange(exchange),
      m_net(m_options.Net ? *m_options.Net : DefaultTransport()),
      m_timer(m_net.NewTimer(this)),
      m_repeat(m_net.NewTimer(this))
{
    // Registering NodeRow lets nodeFound carry it across queued connections.
    qRegisterMetaType<NodeRow>();
    connect(m_timer, &Timer::timeout, this, &NodeDiscovery::onTimeout);
    connect(m_repeat, &Timer::timeout, this, &NodeDiscovery::onDiscoveryTick);
}

bool NodeDiscovery::begin(Op op)
{
    // A false here means another operation holds the exchange; m_op is set only once the exchange
    // is taken.
    if (!m_exchange.Begin()) return false;
    m_op = op;
    return true;
}

void NodeDiscovery::finish(Outcome outcome)
{
    // A second finish, for example a Cancel after the timeout ended the operation, does nothing,
    // so the exchange never finishes twice.
    if (m_op == Op::None) return;
    m_timer->Stop();
    m_repeat->Stop();
    // With the id cleared and m_op None, late answers are counted as WrongRequest in onUdp.
    m_pendingId = 0;
    m_op = Op::None;
    m_exchange.Finish(outcome);
}

void NodeDiscovery::Cancel()
{
    if (m_op != Op::None) finish(Outcome::Cancelled);
}

bool NodeDiscovery::Discover(bool wan, const QString& publicIp)
{
    if (wan) {
        const Problem p = CheckPublicIp(publicIp);
        if (!p.isEmpty()) {
            // The exchange is taken before the message is shown so the message and the Refused
            // outcome belong to an operation; when busy, nothing is shown.
            if (!begin(Op::Discover)) return false;
            say(p.Text, p.Title);
            finish(Outcome::Refused);
            return false;
        }
    }
    if (!begin(Op::Discover)) return false;
    m_wan = wan;
    // WAN discovery asks the trimmed public address, LAN discovery the configured broadcast
    // address; either must parse as IPv4.
    m_discoveryTarget = QHostAddress(wan ? publicIp.trimmed() : m_options.BroadcastAddress);
    if (m_discoveryTarget.isNull() || m_discoveryTarget.protocol() != QAbstractSocket::IPv4Protocol) {
        say(QStringLiteral("IP Address Error.  %1  is invalid")
                .arg(m_discoveryTarget.isNull() ? m_options.BroadcastAddress : publicIp),
            QStringLiteral("IP Error"));
        finish(Outcome::Refused);
        return false;
    }
    // Interfaces come from the options hook when one is set, so tests can supply their own list.
    m_interfaces = m_options.ListInterfaces ? m_options.ListInterfaces() : SystemInterfaces();
    m_targets.clear();
    if (wan) {
        m_targets.append({m_discoveryTarget, QString()});
    } else {
        QString why;
        // On LAN the targets are derived from the chosen interfaces and the broadcast address;
        // when none can be derived the reason is shown and the operation is refused.
        if (!DiscoveryTargets(m_options.Interfaces, m_discoveryTarget, m_interfaces, &m_targets, &why)) {
            say(why, QStringLiteral("Network Interface"));
            finish(Outcome::Refused);
            return false;
        }
    }
    m_nodes.clear();
    m_listed.clear();
    // The reject counters start from zero for each discovery, so they describe this run only.
    m_exchange.Rejects() = {};
    if (!openSocket()) {
        say(QStringLiteral("System Error.|Error Code = %1").arg(m_socketError), QStringLiteral("System Error"));
        finish(Outcome::Failed);
        return false;
    }
    // A new request id per operation keeps answers to an earlier discovery out of this one's list.
    m_pendingId = m_exchange.NextId();
    m_pendingCommand = CmdDiscover;
    m_repeatsLeft = m_options.DiscoveryRepeats;
    // The first request goes out at once and the repeats follow; with DiscoveryRepeats 2 and
    // DiscoveryRepeatMs 500 requests leave at 0, 500 and 1000 ms, while the window timer alone
    // ends the operation.
    sendDiscovery();
    if (m_repeatsLeft > 0) m_repeat->Start(m_options.DiscoveryRepeatMs);
    m_timer->Start(m_options.DiscoveryWindowMs);
    return true;
}

bool NodeDiscovery::openSocket()
{
    // One socket serves every operation once it is open.
    if (m_udp) return true;
    m_udp = m_net.NewDatagramSocket(this);
    // Port 0 lets the system pick the local port.
    if (!m_udp->Bind(QHostAddress::AnyIPv4, 0)) {
        // The error code is kept for the System Error message, and the socket is deleted so the
        // next operation tries to open one again.
        m_socketError = m_udp->ErrorCode();
        delete m_udp;
        m_udp = nullptr;
        return false;
    }
    // Every node answers each request at once, so the answers arrive as one
    // burst; the socket holds all of them until they are read (what does not
    // fit is lost without a trace). The system may grant less (it says so in
    // the log); the answers are then read as fast as they come.
    m_udp->SetBufferSizes(kReceiveBufferBytes, 0);
    connect(m_udp, &DatagramSocket::readyRead, this, &NodeDiscovery::onUdp);
    return true;
}

QList<quint16> NodeDiscovery::DiscoveryPorts() const
{
    QList<quint16> ports;
    const auto add = [&ports](quint16 port) {
        // Port 0 is skipped, duplicates are dropped and the list is capped; UdpPort1 1000,
        // UdpPort2 0 and known ports {1000, 2000} give {1000, 2000}.
        if (port != 0 && !ports.contains(port) && ports.size() < kMaxDiscoveryPorts) ports << port;
    };
    add(m_options.UdpPort1);
    add(m_options.UdpPort2);
    for (quint16 port : m_options.KnownPorts2) add(port);
    return ports;
}

void NodeDiscovery::sendDiscovery()
{
    Header h;
    h.Command = CmdDiscover;
    h.RequestId = m_pendingId;
    // The body names the UDP port the request goes to: 00 00 port 00 00.
    // Each address asked on each port, the same request to each.
    for (const DiscoveryTarget& target : m_targets)
        for (quint16 port : DiscoveryPorts()) {
            // The body is two zero bytes, the port in U16 form, then two zero bytes.
            const QByteArray body = QByteArray(2, '\0') + U16(port) + QByteArray(2, '\0');
            m_udp->Send(BuildPacket(h, body), target.Address, port);
        }
}

void NodeDiscovery::onDiscoveryTick()
{
    // A tick after the operation ended or changed sends nothing.
    if (m_op != Op::Discover || m_repeatsLeft <= 0) return;
    --m_repeatsLeft;
    sendDiscovery();
    // The repeat timer is restarted only while repeats remain.
    if (m_repeatsLeft > 0) m_repeat->Start(m_options.DiscoveryRepeatMs);
}

bool NodeDiscovery::Locate(const QString& macText)
{
    // The MAC is checked before the exchange is taken, but its message is shown only after, so a
    // busy client shows nothing.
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
    // An empty server option falls back to kDefaultResolutionServer.
    const QString server = m_options.ResolutionServer.isEmpty() ? QString::fromLatin1(kDefaultResolutionServer)
                                                                : m_options.ResolutionServer;
    m_resolver = QHostAddress(server);
    if (m_resolver.isNull()) {
        say(QStringLiteral("IP Address Error.  %1  is invalid").arg(server), QStringLiteral("IP Error"));
        finish(Outcome::Refused);
        return false;
    }
    if (!openSocket()) {
        say(QStringLiteral("System Error.|Error Code = %1").arg(m_socketError), QStringLiteral("System Error"));
        finish(Outcome::Failed);
        return false;
    }
    // Upper-casing makes lower-case digits give the same bytes.
    m_locateMac = HexToBytes(macText.toUpper());
    m_locatedIp.clear();
    m_pendingId = m_exchange.NextId();
    m_pendingCommand = CmdLocate;
    // sendLocate counts each send, the first included: LocateAttempts 3 gives three sends, and 0
    // or 1 still gives one.
    m_locateAttemptsLeft = m_options.LocateAttempts;
    sendLocate();
    return true;
}

void NodeDiscovery::sendLocate()
{
    --m_locateAttemptsLeft;
    Header h;
    // The MAC goes both into the header and as the body.
    h.Mac = m_locateMac;
    h.Command = CmdLocate;
    h.RequestId = m_pendingId;
    m_udp->Send(BuildPacket(h, m_locateMac), m_resolver, m_options.ResolutionPort);
    // Each attempt gets its own reply timeout; onTimeout sends the next one or gives up.
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeDiscovery::onUdp()
{
    // Read until nothing is left, so the buffer is empty again for the rest
    // of the burst; a flood cannot keep this handler running for ever.
    int budget = 4096;
    while (m_udp->HasPending() && budget-- > 0) {
        // The read size is the largest packet ParsePacket can accept plus four bytes.
        const Datagram d = m_udp->Receive(kHeaderSize + kMaxBodyLength + 4);
        Packet p;
        int used = 0;
        const ParseResult r = ParsePacket(d.Data, true, &p, &used);
        // Each kind of fault has its own reject counter, so a bad line can be told from strangers
        // and stray answers.
        if (r == ParseResult::BadChecksum) {
            ++m_exchange.Rejects().BadChecksum;
            continue;
        }
        if (r == ParseResult::BadVariant) {
            ++m_exchange.Rejects().BadVariant;
            continue;
        }
        if (r != ParseResult::Ok) {
            ++m_exchange.Rejects().BadLength;
            continue;
        }
        // Only a reply to the current request id and command, while a discovery or locate runs,
        // goes further.
        if (!p.Head.Reply || p.Head.RequestId != m_pendingId || p.Head.Command != m_pendingCommand ||
            (m_op != Op::Discover && m_op != Op::Locate)) {
            ++m_exchange.Rejects().WrongRequest;
            continue;
        }
        // The sender is reduced to its IPv4 form so it compares equal to the IPv4 resolver and
        // target addresses.
        const QHostAddress from(d.Sender.toIPv4Address());
        if (m_op == Op::Locate) {
            if (from != m_resolver) {
                ++m_exchange.Rejects().Stranger;
                continue;
            }
            // The first valid answer from the resolver ends the locate; datagrams still queued are
            // later rejected because no operation runs.
            onLocated(p);
            return;
        }
        // Discovery: over the Internet only the router that was asked may answer.
        if (m_wan && from != m_discoveryTarget) {
            ++m_exchange.Rejects().Stranger;
            continue;
        }
        ListError e;
        const auto v = ParseValueList(p.Body, &e);
        if (!v) {
            ++m_exchange.Rejects().BadLength;
            continue;
        }
        const QString mac = MacText(p.Head.Mac);
        // The repeated request brings each answer again from the same node.
        // Two answers with one MAC from two addresses are both listed: one of
        // them is wrong, and hiding either would hide the conflict.
        const QString ip = from.toString();
        // The key is MAC and address together, so a repeated answer is dropped while one MAC seen
        // at two addresses is listed twice.
        if (m_listed.contains(mac + QLatin1Char('@') + ip)) {
            ++m_exchange.Rejects().Duplicate;
            continue;
        }
        // Answers past MaxNodes are counted but not listed.
        if (m_nodes.size() >= m_options.MaxNodes) {
            ++m_exchange.Rejects().OverLimit;
            continue;
        }
        NodeRow row;
        row.Mac = mac;
        row.Ip = ip;
        row.Interface = InterfaceOf(from, d.InterfaceIndex, m_interfaces);
        row.Busy = p.Head.Status == StBusy;
        for (const auto& o : *v) {
            switch (o.Code) {
                case OptName:
                    row.Name = QString::fromLatin1(o.Value);
                    break;
                case OptNodeType: {
                    const int t = quint8(ByteAt(o.Value, 0));
                    // A type outside 1..4 is listed as 0.
                    row.Type = t >= 1 && t <= 4 ? t : 0;
                    break;
                }
                case OptRevision:
                    // Major, a dot, then the minor number in two digits: bytes 3 and 5 give
                    // "3.05".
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
        // The row is added to Nodes() before nodeFound is emitted, so a listener sees it there.
        m_nodes.append(row);
        m_listed.insert(mac + QLatin1Char('@') + ip);
        emit nodeFound(row);
    }
    // After 4096 datagrams the handler returns to the event loop and runs again at once, so a
    // flood cannot block the loop.
    if (budget < 0 && m_udp->HasPending()) QTimer::singleShot(0, this, &NodeDiscovery::onUdp);
}

void NodeDiscovery::onLocated(const Packet& p)
{
    // An unknown MAC gets its own message; any other non-Ok status or unreadable list is a data
    // error.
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
    // A node storing a different resolver address is reported but does not stop the locate.
    if (!storedResolver.isEmpty() && storedResolver != fixed)
        say(QStringLiteral("Resolution Server IP Address S/B %1, Node has stored %2").arg(fixed, storedResolver),
            QStringLiteral("Resolution Server"));
    // An address no node can have (0.0.0.0, a broadcast or multicast
    // address) is not an answer worth storing.
    const QHostAddress located(m_locatedIp);
    // An address no node can have is cleared, so the locate ends Failed instead of storing it.
    if (!m_locatedIp.isEmpty() &&
        (located.isNull() || located.toIPv4Address() == 0 || located.isBroadcast() || located.isMulticast())) {
        say(QStringLiteral("The resolution server gave %1 as the address of node %2, which no node can "
                           "have; nothing was stored.")
                .arg(m_locatedIp, MacText(m_locateMac)),
            QStringLiteral("Locate"));
        m_locatedIp.clear();
    }
    // Ok only when a usable address arrived; an answer without one ends Failed.
    finish(m_locatedIp.isEmpty() ? Outcome::Failed : Outcome::Ok);
}

void NodeDiscovery::onTimeout()
{
    switch (m_op) {
        case Op::Discover:
            // At the end of the window any listed node makes discovery Ok; none gives the LAN or
            // WAN message and NoAnswer.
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
            // The next attempt keeps the same request id, so an answer to an earlier send still
            // ends the locate.
            if (m_locateAttemptsLeft > 0) {
                sendLocate();
                return;
            }
            say(QStringLiteral("No answer from the resolution server %1.").arg(m_resolver.toString()),
                QStringLiteral("No Response"));
            finish(Outcome::NoAnswer);
            return;
        case Op::None:
            return;
    }
}

}  // namespace gs::node
