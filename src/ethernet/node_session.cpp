/*
 * Runs exchanges with a node over a TCP stream, one at a time: connecting with retries, reading
 * and writing serial, network and identity settings, the password steps, and a polled device
 * discovery. begin claims the shared NodeExchange and records m_op. finish stops both timers,
 * drops the pending handler and hands the outcome back; the paths shown all end there. Each
 * request writes a packet with a fresh id and command and stores a handler, and onTcpData parses
 * the stream, skips replies that do not match, and calls that handler once. Puts chain a followUp
 * read-back, and verified reports any value the node did not keep.
 */
#include "node_session.h"

#include "node_checks.h"
#include "node_packets.h"
#include "node_screen_texts.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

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

// Masks to the low byte so the text is always two hex digits.
QString hexByte(int v) { return HexPad(v & 0xFF, 2); }

}  // namespace

// m_net is the transport given in the options, or DefaultTransport. m_timer is the reply timeout,
// wired once to onTimeout; m_repeat is rewired on each use, for reconnecting or for discovery
// polling.
NodeSession::NodeSession(const ClientOptions& options, NodeExchange& exchange, QObject* parent)
    : QObject(parent),
      m_options(options),
      m_exchange(exchange),
      m_net(m_options.Net ? *m_options.Net : DefaultTransport()),
      m_timer(m_net.NewTimer(this)),
      m_repeat(m_net.NewTimer(this))
{
    // Registers Trial with Qt's meta-type system so the trial signal can carry it across queued
    // connections.
    qRegisterMetaType<Trial>();
    connect(m_timer, &Timer::timeout, this, &NodeSession::onTimeout);
}

bool NodeSession::begin(Op op)
{
    // When the exchange will not start, nothing is sent or said and m_op keeps its value.
    if (!m_exchange.Begin()) return false;
    m_op = op;
    return true;
}

void NodeSession::finish(Outcome outcome)
{
    // Only the first finish of an exchange acts; later calls after m_op is None do nothing, so an
    // outcome is never handed back twice.
    if (m_op == Op::None) return;
    m_timer->Stop();
    m_repeat->Stop();
    // Clearing the handler, the pending id and m_repeat's slot makes a late reply fail the match
    // in onTcpData. It also stops a queued reconnect or poll.
    m_repeat->disconnect(this);
    m_handler = nullptr;
    m_pendingId = 0;
    m_op = Op::None;
    m_exchange.Finish(outcome);
}

void NodeSession::Cancel()
{
    // Only a device discovery can be cancelled this way; other exchanges run until they finish.
    if (m_op == Op::DeviceDiscovery) finish(Outcome::Cancelled);
}

QString NodeSession::StateText(int s)
{
    // Maps Qt's socket states to the screen's texts; a value outside the enum reaches the final
    // "Error".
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

// Without a known six-byte MAC, packets are addressed to six 0xFF bytes.
QByteArray NodeSession::targetMac() const { return m_mac.size() == 6 ? m_mac : QByteArray(6, char(0xFF)); }

bool NodeSession::IsConnected() const
{
    // Both the flag set by the hello's answer and a live socket are needed, so a socket that is up
    // but not yet greeted does not count.
    return m_connected && m_tcp && m_tcp->State() == QAbstractSocket::ConnectedState;
}

// With no socket, state 0 gives "Closed".
QString NodeSession::ConnectionStateText() const { return StateText(m_tcp ? int(m_tcp->State()) : 0); }

// Returns true once the first attempt has started; success or failure arrives later through
// finish. Only an IPv4 literal is accepted. An empty MAC accepts whichever node answers at the
// address, while a malformed one is refused with CheckMac's problem text.
bool NodeSession::ConnectTo(const QString& ip, quint16 tcpPort, const QString& macText)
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
    // The start of the whole reconnect window that retryConnectLater measures against.
    m_reconnectStart = m_net.NowMs();
    startConnectAttempt();
    return true;
}

// Every attempt uses a new socket. The old one is unhooked from this object before Abort, so its
// state and error signals cannot reach the new attempt, and it is freed with deleteLater. The
// reply timer also covers the time spent connecting.
void NodeSession::startConnectAttempt()
{
    if (m_tcp) {
        m_tcp->disconnect(this);
        m_tcp->Abort();
        m_tcp->deleteLater();
    }
    m_connected = false;
    m_stream.clear();
    m_tcp = m_net.NewStreamSocket(this);
    connect(m_tcp, &StreamSocket::connected, this, &NodeSession::onTcpConnected);
    connect(m_tcp, &StreamSocket::readyRead, this, &NodeSession::onTcpData);
    connect(m_tcp, &StreamSocket::stateChanged, this, &NodeSession::onTcpStateChanged);
    connect(m_tcp, &StreamSocket::errorOccurred, this, &NodeSession::onTcpError);
    m_tcp->ConnectTo(QHostAddress(m_ip), m_tcpPort);
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeSession::onTcpStateChanged()
{
    emit connectionStateChanged(ConnectionStateText());
    // Losing the socket clears the greeted flag, so IsConnected turns false at once.
    if (m_tcp && m_tcp->State() == QAbstractSocket::UnconnectedState) m_connected = false;
}

void NodeSession::onTcpError()
{
    // While connecting, any socket error just schedules the next attempt.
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

// Gives up when the next attempt would start past ReconnectTimeoutMs. Example: timeout 30000,
// interval 2000, 29000 ms gone: 31000 > 30000, so it stops. The outcome is Busy if the node
// reported busy at any attempt, otherwise NoAnswer.
void NodeSession::retryConnectLater()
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
    // Dropped before connecting again so retries do not pile up several lambdas on m_repeat.
    m_repeat->disconnect(this);
    connect(m_repeat, &Timer::timeout, this, [this] {
        // The lambda re-checks m_op because the exchange may have ended while the timer ran.
        if (m_op == Op::Connect) startConnectAttempt();
    });
    m_repeat->Start(m_options.ReconnectIntervalMs);
}

// Sends the hello (CmdConnect with an empty value list) and leaves the decision about this attempt
// to its handler. A stray connected signal outside a connect exchange is ignored.
void NodeSession::onTcpConnected()
{
    if (m_op != Op::Connect) return;
    m_pendingId = m_exchange.NextId();
    m_pendingCommand = CmdConnect;
    Header h;
    h.Mac = targetMac();
    h.Command = CmdConnect;
    h.RequestId = m_pendingId;
    m_handler = [this](const Packet& p) {
        // A busy node is reported once per ConnectTo, but each busy attempt is aborted and retried
        // until the window closes.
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
            ++m_exchange.Rejects().Stranger;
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
        // The MAC is taken from the reply. With no MAC given, the first node that answers becomes
        // the one later packets are addressed to and checked against.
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

void NodeSession::applyIdentity(const QList<OptionValue>& v, bool report)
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

void NodeSession::Disconnect()
{
    // Any running exchange is cancelled first, so its handler is gone before the socket closes.
    if (m_op == Op::Connect || m_op == Op::Request || m_op == Op::DeviceDiscovery) finish(Outcome::Cancelled);
    m_connected = false;
    if (m_tcp) m_tcp->DisconnectFromHost();
}

bool NodeSession::request(quint8 command, const QByteArray& body, ReplyHandler handler, Op op)
{
    // If begin fails nothing is sent. Without a live connection the exchange is begun and at once
    // finished as NoAnswer, so the caller sees both the false return and that outcome.
    if (!begin(op)) return false;
    if (!IsConnected()) {
        say(kBrokenText, QStringLiteral("Re-Connect"));
        finish(Outcome::NoAnswer);
        return false;
    }
    m_pendingId = m_exchange.NextId();
    m_pendingCommand = command;
    // The flag selects the timeout message: an unanswered password command is reported as a broken
    // connection.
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

// Continues the exchange already begun: no begin, same m_op, a new id and handler, and
// m_passwordExchange left as it was. It is called from inside a reply handler, after onTcpData has
// cleared the old handler.
void NodeSession::followUp(quint8 command, const QByteArray& body, ReplyHandler handler)
{
    if (!IsConnected()) {
        say(kBrokenText, QStringLiteral("Re-Connect"));
        finish(Outcome::NoAnswer);
        return;
    }
    m_pendingId = m_exchange.NextId();
    m_pendingCommand = command;
    m_handler = std::move(handler);
    Header h;
    h.Mac = targetMac();
    h.Command = command;
    h.RequestId = m_pendingId;
    m_tcp->Write(BuildPacket(h, body));
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeSession::onTcpData()
{
    // Bytes are collected until whole packets are present; NeedMore keeps a partial packet for the
    // next readyRead.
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
                ++m_exchange.Rejects().BadChecksum;
            else if (r == ParseResult::BadVariant)
                ++m_exchange.Rejects().BadVariant;
            else
                ++m_exchange.Rejects().BadLength;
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
        // A reply counts only when it is a reply, carries the pending id and command, and a
        // handler waits for it. Once greeted, it must also come from the known MAC.
        if (!p.Head.Reply || p.Head.RequestId != m_pendingId || p.Head.Command != m_pendingCommand || !m_handler ||
            (m_connected && m_mac.size() == 6 && p.Head.Mac != m_mac)) {
            // A late reply to an exchange that already ended, or one merged in
            // front of the awaited reply: not ours.
            ++m_exchange.Rejects().WrongRequest;
            continue;
        }
        // The handler is copied out and cleared before the call, so one set during the call by
        // followUp or pollDiscovery is not overwritten. A duplicate reply with the same id also
        // finds no handler.
        ReplyHandler h = m_handler;
        m_handler = nullptr;
        m_timer->Stop();
        h(p);
        // Stops when no socket remains after the handler rather than reading on.
        if (!m_tcp) return;
    }
}

void NodeSession::onTimeout()
{
    switch (m_op) {
        // In a connect exchange the same timer covers both the TCP connect and the hello's answer,
        // so either kind of silence leads to a retry.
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

bool NodeSession::checkStatus(const Packet& p)
{
    // True only for StOk. Every other status is told to the operator and finishes the exchange
    // with the matching outcome, so a false return means the handler simply returns. For an
    // invalid option or a value out of range, the first body byte is shown as two hex digits.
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

std::optional<QList<OptionValue>> NodeSession::values(const Packet& p)
{
    ListError e;
    // On a parse failure the error kind chooses the message. Other errors give the byte position
    // counted from the packet start, which is BytePosition plus kHeaderSize.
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

bool NodeSession::readSerial(const Packet& p)
{
    // A false return means the exchange has already been finished. On true it stays open for the
    // caller to finish or to compare against.
    if (!checkStatus(p)) return false;
    const auto v = values(p);
    if (!v) return false;
    // The three values, each with its range, the default a value beyond
    // it is replaced by, and what the operator is told then.
    struct Value {
        int code;
        int max;
        int fallback;
        int SerialSettings::*field;
        bool SerialSettings::*defaulted;
        const char* text;
        const char* title;
    };
    // Each row holds a code's upper limit (protocol 2, baud index 6, parity 2). A value above it
    // is replaced by the default, flagged and reported, but the read still succeeds.
    static const Value kValues[3] = {
        {OptProtocol, 2, kDefaultProtocol, &SerialSettings::Protocol, &SerialSettings::ProtocolDefaulted,
         "Protocol error, default value entered.|Correct and store with a 'Put'.", "Protocol Error"},
        {OptBaud, 6, kDefaultBaudIndex, &SerialSettings::BaudIndex, &SerialSettings::BaudDefaulted,
         "Baud Rate in error, default value entered.|Correct and store with a 'Put'.", "Baud Rate Error"},
        {OptParity, 2, kDefaultParity, &SerialSettings::Parity, &SerialSettings::ParityDefaulted,
         "Parity error, default value entered.|Correct and store with a 'Put'.", "Parity Error"},
    };
    SerialSettings s;
    // All three codes must be present, or the read fails. A code that appears twice simply takes
    // the later value.
    bool seen[3] = {false, false, false};
    for (const auto& o : *v) {
        const int x = quint8(ByteAt(o.Value, 0));
        for (int i = 0; i < 3; ++i) {
            const Value& k = kValues[i];
            if (o.Code != k.code) continue;
            seen[i] = true;
            if (x > k.max) {
                say(QString::fromLatin1(k.text), QString::fromLatin1(k.title));
                s.*k.field = k.fallback;
                s.*k.defaulted = true;
            } else {
                s.*k.field = x;
            }
            break;
        }
    }
    if (!seen[0] || !seen[1] || !seen[2]) {
        say(kReadNodeError, QStringLiteral("Read Error"));
        finish(Outcome::Failed);
        return false;
    }
    // Custom ASCII runs without parity.
    if (s.Protocol == 0) s.Parity = 0;
    m_serial = s;
    // Marks the rate as known for DeviceDiscoveryBoundMs; ConnectTo clears the mark for a new
    // node.
    m_serialKnown = true;
    return true;
}

bool NodeSession::GetSerial()
{
    return request(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("020305"))), [this](const Packet& p) {
        // The exchange finishes Ok only when readSerial accepted the reply; otherwise readSerial
        // has finished it already.
        if (readSerial(p)) finish(Outcome::Ok);
    });
}

bool NodeSession::PutSerial(const SerialSettings& s)
{
    // Out-of-range settings are refused before any exchange begins, with nothing sent or said.
    if (s.Protocol < 0 || s.Protocol > 2 || s.BaudIndex < 0 || s.BaudIndex > 6 || s.Parity < 0 || s.Parity > 2)
        return false;
    // Custom ASCII is sent without parity. The read-back is compared with this value, because
    // readSerial forces parity 0 for that protocol as well.
    const int parity = s.Protocol == 0 ? 0 : s.Parity;
    const QByteArray body = BuildValueList({{OptProtocol, QByteArray(1, char(s.Protocol))},
                                            {OptBaud, QByteArray(1, char(s.BaudIndex))},
                                            {OptParity, QByteArray(1, char(parity))}});
    m_notTaken.clear();
    return request(CmdPut, body, [this, s, parity](const Packet& p) {
        if (!checkStatus(p)) return;
        // Read back what the node holds now (the Get serial request).
        followUp(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("020305"))), [this, s, parity](const Packet& r) {
            if (!readSerial(r)) return;
            QList<NotTaken> diffs;
            const auto text = [](const QStringList& names, int i) {
                return names.value(i, QString::number(i)).trimmed();
            };
            if (m_serial.Protocol != s.Protocol)
                diffs.append({QStringLiteral("Protocol"), text(kProtocolNames, m_serial.Protocol),
                              text(kProtocolNames, s.Protocol)});
            if (m_serial.BaudIndex != s.BaudIndex)
                diffs.append(
                    {QStringLiteral("Baud"), text(kBaudTexts, m_serial.BaudIndex), text(kBaudTexts, s.BaudIndex)});
            if (m_serial.Parity != parity)
                diffs.append(
                    {QStringLiteral("Parity"), text(kParityNames, m_serial.Parity), text(kParityNames, parity)});
            verified(diffs);
        });
    });
}

// OptNetwork holds the TCP port at bytes 0-1, UDP port 2 at bytes 2-3, then the four-byte static
// IP at 4, gateway at 8 and subnet at 12. OptOperation holds the function at byte 0 and the
// timeout seconds at bytes 1-4. Both codes must be present.
bool NodeSession::readAdvanced(const Packet& p)
{
    if (!checkStatus(p)) return false;
    const auto v = values(p);
    if (!v) return false;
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
            // A zero port is told to the operator and replaced by its default, but the read still
            // succeeds.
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
            // A timeout of 0 passes, as does one within kMinTimeoutSeconds..kMaxTimeoutSeconds;
            // anything else is reported and read as 0.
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
        return false;
    }
    m_advanced = a;
    return true;
}

bool NodeSession::GetAdvanced()
{
    return request(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("434F"))), [this](const Packet& p) {
        if (readAdvanced(p)) finish(Outcome::Ok);
    });
}

bool NodeSession::PutAdvanced(const AdvancedSettings& a)
{
    const auto ip = IpTextToBytes(a.StaticIp), gw = IpTextToBytes(a.Gateway), sn = IpTextToBytes(a.Subnet);
    // The same limits readAdvanced applies. Any address that IpTextToBytes rejects stops the Put
    // before anything is sent.
    if (!ip || !gw || !sn || a.TcpPort == 0 || a.UdpPort2 == 0 || a.Function < 0 || a.Function > 1 ||
        (a.TimeoutSeconds != 0 && (a.TimeoutSeconds < kMinTimeoutSeconds || a.TimeoutSeconds > kMaxTimeoutSeconds)))
        return false;
    // Packed in the layout readAdvanced reads: two ports, then static IP, gateway and subnet, then
    // the function byte and four timeout bytes.
    const QByteArray net = U16(a.TcpPort) + U16(a.UdpPort2) + *ip + *gw + *sn;
    const QByteArray op = QByteArray(1, char(a.Function)) + U32(a.TimeoutSeconds);
    m_notTaken.clear();
    return request(CmdPut, BuildValueList({{OptNetwork, net}, {OptOperation, op}}), [this, a](const Packet& p) {
        if (!checkStatus(p)) return;
        // Read back what the node holds now (the Get advanced request).
        followUp(CmdGet, BuildRequestList(HexToBytes(QStringLiteral("434F"))), [this, a](const Packet& r) {
            if (!readAdvanced(r)) return;
            const AdvancedSettings& k = m_advanced;
            // The dotted texts as the node writes them back (leading zeros, blanks gone).
            const auto dotted = [](const QString& t) { return BytesToIpText(IpTextToBytes(t).value_or(QByteArray())); };
            const auto function = [](int f) { return f ? QStringLiteral("Client") : QStringLiteral("Server"); };
            const auto seconds = [](quint32 v) { return QString::number(v) + QStringLiteral(" s"); };
            QList<NotTaken> diffs;
            const auto check = [&diffs](const char* field, const QString& kept, const QString& sent) {
                if (kept != sent) diffs.append({QString::fromLatin1(field), kept, sent});
            };
            // Values are compared as display texts, so a difference names the field with both
            // forms, for example TCP Port "10001" kept against "10002" sent.
            check("TCP Port", QString::number(k.TcpPort), QString::number(a.TcpPort));
            check("UDP Port 2", QString::number(k.UdpPort2), QString::number(a.UdpPort2));
            check("Static IP Address", k.StaticIp, dotted(a.StaticIp));
            check("Gateway", k.Gateway, dotted(a.Gateway));
            check("Subnet Mask", k.Subnet, dotted(a.Subnet));
            check("Function", function(k.Function), function(a.Function));
            check("TCP Connection Timeout", seconds(k.TimeoutSeconds), seconds(a.TimeoutSeconds));
            verified(diffs);
        });
    });
}

bool NodeSession::SetNodeType(int type)
{
    // Types outside 1..4 are refused before sending.
    if (type < 1 || type > 4) return false;
    m_notTaken.clear();
    return request(CmdPut, BuildValueList({{OptNodeType, QByteArray(1, char(type))}}), [this, type](const Packet& p) {
        if (!checkStatus(p)) return;
        followUp(CmdGet, BuildRequestList(QByteArray(1, char(OptNodeType))), [this, type](const Packet& r) {
            if (!checkStatus(r)) return;
            const auto v = values(r);
            if (!v) return;
            // With report on, an out-of-range type read back is replaced by the default and told,
            // and that replacement is what gets compared with the type sent.
            applyIdentity(*v, true);
            QList<NotTaken> diffs;
            if (m_identity.Type != type)
                diffs.append({QStringLiteral("Node Type"), NodeTypeText(m_identity.Type), NodeTypeText(type)});
            verified(diffs);
        });
    });
}

namespace {
QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
}  // namespace

bool NodeSession::SetNodeName(const QString& name)
{
    // A name CheckName objects to is refused without an exchange.
    if (!CheckName(name).isEmpty()) return false;
    m_notTaken.clear();
    return request(CmdPut, BuildValueList({{OptName, name.toLatin1()}}), [this, name](const Packet& p) {
        if (!checkStatus(p)) return;
        followUp(CmdGet, BuildRequestList(QByteArray(1, char(OptName))), [this, name](const Packet& r) {
            if (!checkStatus(r)) return;
            const auto v = values(r);
            if (!v) return;
            // Without report, so a Name read-back never raises the node type message.
            applyIdentity(*v, false);
            QList<NotTaken> diffs;
            if (m_identity.Name != name) diffs.append({QStringLiteral("Name"), quoted(m_identity.Name), quoted(name)});
            verified(diffs);
        });
    });
}

bool NodeSession::SetDeviceName(int address, const QString& name)
{
    if (!CheckName(name).isEmpty() || address < 1 || address > kMaxDevices) return false;
    // The body is the address byte, a length byte, then the Latin-1 name.
    const QByteArray body = QByteArray(1, char(address)) + char(name.size()) + name.toLatin1();
    m_notTaken.clear();
    return request(CmdDeviceName, body, [this, address, name](const Packet& p) {
        // Checked before checkStatus: for this command the out-of-range status means no device was
        // chosen, and it gets its own message.
        if (p.Head.Status == StValueOutOfRange) {
            say(QStringLiteral(
                    "No device has been selected.|Select device or node, edit name and then re-click 'Save Name'"),
                QStringLiteral("No Device Selected"));
            finish(Outcome::Failed);
            return;
        }
        if (!checkStatus(p)) return;
        // Read back the node's device list (the list request).
        followUp(CmdDeviceList, {}, [this, address, name](const Packet& r) {
            if (!checkStatus(r)) return;
            int errorByte = 0;
            const auto list = DecodeDeviceList(r.Body, &errorByte);
            if (!list) {
                say(kReadDeviceError, QStringLiteral("Read Error"));
                finish(Outcome::Failed);
                return;
            }
            // An address missing from the read-back list leaves kept empty, and the cached
            // m_devices entry takes that empty name too. Both are then reported as not stored.
            QString kept;
            for (const auto& d : *list)
                if (d.Address == address) kept = d.Name;
            for (auto& d : m_devices)
                if (d.Address == address) d.Name = kept;
            QList<NotTaken> diffs;
            if (kept != name) diffs.append({QStringLiteral("Device %1 Name").arg(address), quoted(kept), quoted(name)});
            verified(diffs);
        });
    });
}

// ---------------------------------------------------------------- password

bool NodeSession::QueryProtection()
{
    // The first step of the password exchange: is the node protected?
    const bool sent = request(CmdGet, HexToBytes(QStringLiteral("010150FF")), [this](const Packet& p) {
        // Protected when the one-byte OptPassword value is non-zero; a reply without that value
        // fails the read.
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
    // request sets the password flag only for CmdPassword, so it is set here afterwards. A timeout
    // on this Get is then reported as a broken connection.
    if (sent) m_passwordExchange = true;
    return sent;
}

bool NodeSession::SendPassword(const QString& password)
{
    const QByteArray body = BuildValueList({{OptPassword, EncodedPasswordBytes(password)}});
    return request(CmdPassword, body, [this](const Packet& p) {
        // A wrong password reaches checkStatus as StWrongPassword and finishes as WrongPassword.
        if (!checkStatus(p)) return;
        finish(Outcome::Ok);
    });
}

bool NodeSession::ChangePassword(const QString& current, const QString& newPassword)
{
    const QByteArray body = BuildValueList(
        {{OptPassword, EncodedPasswordBytes(current)}, {OptNewPassword, EncodedPasswordBytes(newPassword)}});
    // Protection is expected after the change unless the new password is kOpenAccess.
    const bool wanted = newPassword != QLatin1String(kOpenAccess);
    m_notTaken.clear();
    return request(CmdPassword, body, [this, wanted](const Packet& p) {
        if (!checkStatus(p)) return;
        // Read back whether the node is protected now (the protection
        // request). The password itself cannot be read back.
        followUp(CmdGet, HexToBytes(QStringLiteral("010150FF")), [this, wanted](const Packet& r) {
            if (!checkStatus(r)) return;
            const auto v = values(r);
            if (!v) return;
            std::optional<bool> held;
            for (const auto& o : *v)
                if (o.Code == OptPassword && o.Value.size() == 1) held = quint8(o.Value[0]) != 0;
            if (!held) {
                say(kReadNodeError, QStringLiteral("Read Error"));
                finish(Outcome::Failed);
                return;
            }
            m_protected = *held;
            const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
            QList<NotTaken> diffs;
            if (*held != wanted) diffs.append({QStringLiteral("Password protection"), yesNo(*held), yesNo(wanted)});
            verified(diffs);
        });
    });
}

QString NodeSession::NotTakenText(const QList<NotTaken>& values)
{
    QStringList lines;
    // One line per field, joined by '|', the notice's line break. Example: "The node kept TCP Port
    // 10001; 10002 was sent."
    for (const NotTaken& n : values)
        lines << QStringLiteral("The node kept %1 %2; %3 was sent.").arg(n.Field, n.Kept, n.Sent);
    return lines.join(QLatin1Char('|'));
}

void NodeSession::verified(QList<NotTaken> diffs)
{
    // Kept in m_notTaken so the caller can read the differences after a NotTaken outcome; each Put
    // clears it before sending.
    m_notTaken = std::move(diffs);
    if (m_notTaken.isEmpty()) {
        finish(Outcome::Ok);
        return;
    }
    say(NotTakenText(m_notTaken), QStringLiteral("Not Stored"));
    finish(Outcome::NotTaken);
}

// ---------------------------------------------------------------- device discovery

qint64 NodeSession::DeviceDiscoveryBoundMs(int lo, int hi, bool discoverHi) const
{
    // A trial: the probe (at most 17 characters, Modbus ASCII), then the
    // answer after 3.5 characters (at most 19) or the silence timeout of
    // max(20 ms, 40 characters); a character at most 11 bits.
    const auto trialMs = [](double baud) {
        // A character takes 11 bits. Example at 9600 baud: charMs is about 1.146; 17 probe
        // characters take about 19.5 ms, plus max(20, 45.8, 25.8) ms, giving about 65.3 ms per
        // trial.
        const double charMs = 11 * 1000.0 / baud;
        return 17 * charMs + std::max({20.0, 40 * charMs, (3.5 + 19) * charMs});
    };
    // Until the serial settings have been read, the node's own trial is timed at the rate of index
    // 0.
    const int own = m_serialKnown ? qBound(0, m_serial.BaudIndex, 6) : 0;
    double perAddress = trialMs(kBaudRates[own]);
    if (discoverHi)
        for (int index : {4, 5, 6})
            perAddress += 7 * trialMs(kBaudRates[index]);  // RTU and ASCII with 3 parities, Custom ASCII
    const int addresses = qMax(0, hi - lo + 1);
    // Each address's time is doubled before rounding up, then the slack is added. Example: ten
    // addresses at 65.3 ms give ceil(1306.2) = 1307 ms plus DiscoverySlackMs.
    return qint64(std::ceil(2 * addresses * perAddress)) + m_options.DiscoverySlackMs;
}

bool NodeSession::DiscoverDevices(int lo, int hi, bool discoverHi, bool forceToNode)
{
    // The range must lie within 1..kMaxDevices with lo not above hi; otherwise the call returns
    // false before anything is sent.
    if (lo < 1 || hi > kMaxDevices || lo > hi) return false;
    m_discoveryLo = lo;
    m_discoveryHi = hi;
    m_discoveryBoundMs = DeviceDiscoveryBoundMs(lo, hi, discoverHi);
    m_discoveryStart = m_net.NowMs();
    // Three bytes: lo, hi, then flags with bit 0 for discoverHi and bit 1 for forceToNode.
    // Example: both flags set give 3.
    const QByteArray body = QByteArray() + char(lo) + char(hi) + char((discoverHi ? 1 : 0) | (forceToNode ? 2 : 0));
    m_devices.clear();
    return request(
        CmdDeviceDiscovery, body,
        [this](const Packet& p) {
            // StOk and StDiscoveryRunning both mean the node has started. Busy and password-needed
            // go through checkStatus for their usual message and outcome.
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
            // The exchange stays open in Op::DeviceDiscovery. From here m_repeat drives
            // pollDiscovery, and the stall clock starts now.
            m_lastProgress.clear();
            m_progressStart = m_net.NowMs();
            m_repeat->disconnect(this);
            connect(m_repeat, &Timer::timeout, this, &NodeSession::pollDiscovery);
            m_repeat->Start(m_options.PollMs);
        },
        Op::DeviceDiscovery);
}

void NodeSession::pollDiscovery()
{
    // A poll queued before a cancel or finish does nothing.
    if (m_op != Op::DeviceDiscovery) return;
    // Writes directly instead of through request, because the exchange is already begun; each poll
    // gets a fresh id.
    m_pendingId = m_exchange.NextId();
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
        // Six bytes are required: byte 0 state (at most 2), byte 1 protocol index (at most 2) and
        // byte 2 baud index (at most 6). These limits keep the table lookups below in range, and
        // byte 3's parity is clamped to 2 for the same reason.
        if (progress.size() != 6 || state > 2 || quint8(progress[2]) > 6 || quint8(progress[1]) > 2) {
            say(QStringLiteral("Discovery Response Error.  Click 'Repeat Device Discovery'."),
                QStringLiteral("Discovery Error"));
            finish(Outcome::Failed);
            return;
        }
        // The whole six-byte value is compared. Only a change emits a trial and restarts the stall
        // clock.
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
        // State 2 means discovery has ended, so the device list is fetched in the same exchange.
        if (state == 2) {
            fetchDevices();
            return;
        }
        // The overall bound applies even while progress keeps changing. The message rounds it up
        // to whole seconds: 2307 ms shows as 3 s.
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
        // No change in the progress value for DiscoveryStallMs ends the search as NoAnswer.
        if (m_net.NowMs() - m_progressStart > m_options.DiscoveryStallMs) {
            say(QStringLiteral("Discovered list timeout failure.|  Make sure you still have a connection.|Retry."),
                QStringLiteral("Response Timeout"));
            finish(Outcome::NoAnswer);
            return;
        }
        // The next poll is scheduled only after a reply, so polls never overlap.
        m_repeat->Start(m_options.PollMs);
    };
    Header h;
    h.Mac = targetMac();
    h.Command = CmdGet;
    h.RequestId = m_pendingId;
    m_tcp->Write(BuildPacket(h, HexToBytes(QStringLiteral("010107FF"))));
    m_timer->Start(m_options.ReplyTimeoutMs);
}

void NodeSession::fetchDevices()
{
    // Continues the discovery exchange with the list request and its own id.
    m_pendingId = m_exchange.NextId();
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
        // Replaces any cached list with the devices as reported, keeping the node's own codes for
        // the text lookups.
        m_devices.clear();
        QList<int> found;
        for (const auto& d : *list) {
            // The codes as the node reported them.
            m_devices.append({d.Name, d.Address, d.Type, d.Revision, d.SignalConditioner, d.Protocol, d.BaudIndex,
                              d.Parity, d.ReadingFormat});
            found << d.Address;
        }
        // Emitted even for an empty list, so the screen can clear its grid before the no-device
        // notice.
        emit devicesListed(int(m_devices.size()));
        if (m_devices.isEmpty()) {
            say(nodescreen::NoDeviceNotice().Text, QStringLiteral("No Device Response"));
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
