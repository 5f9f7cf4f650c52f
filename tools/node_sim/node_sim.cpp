/*
 * Simulates network nodes that bridge UDP and TCP to an RS-485 bus of simulated meters.
 * NodeSimulator owns the SimNode objects. Each node binds one or two UDP sockets for discovery and
 * a TCP listener that holds one session at a time, answering Get, Put, Password, device-name and
 * device-discovery commands. Device discovery probes each address under each line setting with
 * ProbeFrame and asks the attached BusMeters through Exchange. A precise timer then delivers each
 * result after the wire time from TrialWireMs, scaled by TimeScale. Fault bits in NodeConfig alter
 * or suppress replies, and AddNode must come before AddMeter for the same index.
 */
#include "node_sim.h"

#include "ethernet/node_packets.h"

#include <cctype>
#include <cmath>

namespace gs::nodesim {

using namespace gs::node;

namespace {

// Modbus RTU CRC-16: starts at 0xFFFF and shifts each byte in least significant bit first, XORing
// the reflected polynomial 0xA001 whenever a 1 bit drops out.
quint16 crc16(const QByteArray& bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray withCrc(const QByteArray& body)
{
    const quint16 crc = crc16(body);
    // The CRC goes on the wire low byte first; DecodeProbeReply reads it back in the same order
    // from bytes 7 and 8.
    return body + char(crc & 0xFF) + char(crc >> 8);
}

int lrc(const QByteArray& bytes)
{
    int sum = 0;
    for (char c : bytes) sum += quint8(c);
    // Two's complement of the byte sum, so body plus LRC sums to 0 mod 256. The probe PDU for
    // address 1 sums to 0x6B, giving 0x95.
    return (-sum) & 0xFF;
}

// A 6-byte probe PDU becomes ':' plus 14 hex characters plus CRLF, 17 bytes in all. A 7-byte reply
// PDU becomes 19 bytes, the size DecodeProbeReply checks.
QByteArray asciiFrame(const QByteArray& body) { return ":" + BytesToHex(body + char(lrc(body))).toLatin1() + "\r\n"; }

// Custom ASCII address characters: 0..9 then A..V for 10..31.
char asciiAddressChar(int address) { return address < 10 ? char('0' + address) : char('A' + address - 10); }

// A meter of the meter simulator on the node's RS-485 side. A meter hears
// only what is sent at its own protocol, rate and parity.
class ModelMeter final : public BusMeter {
public:
    // Wraps one SimulatedMeter; the node's probe reaches it only through Exchange, which filters
    // on line settings before the meter sees any bytes.
    explicit ModelMeter(const gs::sim::MeterConfig& c) : m_meter(c) {}
    QByteArray Exchange(const QByteArray& request, const LineSettings& line) override
    {
        const gs::sim::MeterConfig& c = m_meter.Config();
        // Protocol mismatch: the meter ignores the frame, and an empty reply counts as silence in
        // TrialWireMs.
        if (int(c.protocol) != line.Protocol) return {};
        // A configured baud of 0 lets the meter answer at any rate.
        if (c.baud != 0 && c.baud != kBaudRates[line.BaudIndex]) return {};
        // Parity is compared only for protocols other than 0, because protocol 0 meters store
        // parity 0 (see ForceSettings and MakeBasicMeter).
        if (line.Protocol != 0 && c.parity != line.Parity) return {};
        const QByteArray reply = m_meter.OnBytes(request);
        m_meter.OnSilence();  // the node's silence timeout ends any partial frame
        return reply;
    }
    // Used by forced discovery to move a found meter onto the node's own line settings; later
    // probes must then match these settings.
    void ForceSettings(const LineSettings& line) override
    {
        gs::sim::MeterConfig c = m_meter.Config();
        c.protocol = gs::sim::MeterProtocol(line.Protocol);
        // Protocol 0 keeps parity 0, so that Exchange's parity check cannot reject a protocol 0
        // meter.
        c.parity = line.Protocol == 0 ? 0 : line.Parity;
        c.baud = kBaudRates[line.BaudIndex];
        m_meter.Configure(c);
    }

private:
    gs::sim::SimulatedMeter m_meter;
};

// Bits on the wire per character: start, data (8 RTU, 7 ASCII), parity, one stop.
int bitsPerChar(const LineSettings& line)
{
    // Only protocol 1 (RTU) uses 8 data bits; protocols 0 and 2 use 7.
    const int data = line.Protocol == 1 ? 8 : 7;
    // For example, RTU with parity gives 1 + 8 + 1 + 1 = 11 bits, and protocol 0 without parity
    // gives 9.
    return 1 + data + (line.Parity ? 1 : 0) + 1;
}

}  // namespace

// 11-bit characters at 9600 baud take 1000 * 11 / 9600 ≈ 1.146 ms each.
double CharTimeMs(const LineSettings& line) { return 1000.0 * bitsPerChar(line) / kBaudRates[line.BaudIndex]; }

// Forty character times with a 20 ms floor. At 9600 baud with 11-bit characters this is 45.8 ms,
// so the floor only applies at faster rates.
double SilenceTimeoutMs(const LineSettings& line) { return std::max(20.0, 40 * CharTimeMs(line)); }

double TrialWireMs(int requestBytes, int replyBytes, const LineSettings& line)
{
    const double c = CharTimeMs(line);
    return requestBytes * c + (replyBytes > 0 ? 3.5 * c + replyBytes * c : SilenceTimeoutMs(line));
}

// Builds a meter that answers at exactly the spec's line settings and address, using the same
// protocol-0 parity rule as ForceSettings.
std::unique_ptr<BusMeter> MakeBasicMeter(const BasicMeterSpec& spec)
{
    gs::sim::MeterConfig c;
    c.protocol = gs::sim::MeterProtocol(spec.Line.Protocol);
    c.typeCode = spec.Type;
    c.revision = spec.Revision;
    c.modbusAddress = spec.Address;
    // The custom ASCII address is masked to 0..31, the range the address character can encode.
    c.asciiAddress = spec.Address & 31;
    c.parity = spec.Line.Protocol == 0 ? 0 : spec.Line.Parity;
    c.baud = kBaudRates[spec.Line.BaudIndex];
    return MakeModelMeter(c);
}

std::unique_ptr<BusMeter> MakeModelMeter(const gs::sim::MeterConfig& config)
{
    return std::make_unique<ModelMeter>(config);
}

// The PDU is a Modbus function 3 read of two registers starting at 0x0065. RTU appends the CRC (8
// bytes), and protocol 2 wraps the PDU in an LRC ASCII frame.
QByteArray ProbeFrame(int address, const LineSettings& line)
{
    const QByteArray pdu =
        QByteArray() + char(address) + char(0x03) + char(0x00) + char(0x65) + char(0x00) + char(0x02);
    switch (line.Protocol) {
        case 1:
            return withCrc(pdu);
        case 2:
            return asciiFrame(pdu);
        default:
            // Protocol 0 and any other value fall through to the custom ASCII probe.
            return "*" + QByteArray(1, asciiAddressChar(address)) + "X16D\r";
    }
}

// Returns true and fills type and revision only when the reply has the exact shape the probe asks
// for; otherwise both outputs are left untouched.
bool DecodeProbeReply(const QByteArray& reply, int address, const LineSettings& line, int* type, int* revision)
{
    QByteArray pdu;
    if (line.Protocol == 1) {
        // The RTU reply must be exactly address, function, byte count, four data bytes and the two
        // CRC bytes.
        if (reply.size() != 9 || crc16(reply.left(7)) != quint16(quint8(reply[7]) | (quint8(reply[8]) << 8)))
            return false;
        pdu = reply.left(7);
    } else if (line.Protocol == 2) {
        if (!reply.startsWith(':') || !reply.endsWith("\r\n") || reply.size() != 19) return false;
        // The 16 hex characters between ':' and CRLF decode to 7 PDU bytes plus the LRC.
        const QByteArray all = HexToBytes(QString::fromLatin1(reply.mid(1, 16)));
        if (lrc(all.left(7)) != quint8(all[7])) return false;
        pdu = all.left(7);
    } else {
        // Custom ASCII X16D: revision and type as 4 hex digits, then CR.
        if (reply.size() != 5 || reply[4] != '\r') return false;
        for (int i = 0; i < 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(reply[i]))) return false;
        // Two hex bytes: the first carries the revision and the second the type. This path never
        // checks the address.
        const QByteArray b = HexToBytes(QString::fromLatin1(reply.left(4)));
        *revision = quint8(b[0]);
        *type = quint8(b[1]);
        return true;
    }
    // The echoed address, function 3 and a byte count of 4 must all match, so a reply for another
    // address is rejected.
    if (quint8(pdu[0]) != address || pdu[1] != 0x03 || pdu[2] != 4) return false;
    *type = quint8(pdu[4]);
    *revision = quint8(pdu[6]);
    return true;
}

// One simulated node.
class SimNode : public QObject {
public:
    // Fills in defaults, works out the stored password form and wires the trial timer; no sockets
    // exist until start().
    SimNode(const NodeConfig& c, Transport& net, QObject* parent)
        : QObject(parent), cfg(c), m_net(net), m_trialTimer(net.NewTimer(this))
    {
        if (cfg.Resolver.size() != 4) cfg.Resolver = HexToBytes(QStringLiteral("C0000250"));  // 192.0.2.80
        // The public address is what the resolution service reports; by default it is the bind
        // address.
        if (cfg.PublicAddress.isNull()) cfg.PublicAddress = cfg.Address;
        // An empty password is stored as the encoding of kOpenAccess, which isProtected treats as
        // unprotected.
        m_encoded = EncodedPasswordBytes(cfg.Password.isEmpty() ? QString::fromLatin1(kOpenAccess) : cfg.Password);
        m_trialTimer->SetPrecise(true);
        connect(m_trialTimer, &Timer::timeout, this, [this] { finishTrial(); });
        // A positive BusyForMs makes the node busy only for that time, a negative value keeps it
        // busy for good, and 0 leaves it free.
        if (cfg.BusyForMs > 0) {
            m_busy = true;
            m_net.SingleShot(cfg.BusyForMs, this, [this] { m_busy = false; });
        } else if (cfg.BusyForMs < 0) {
            m_busy = true;
        }
    }

    // Binds the UDP discovery sockets and the TCP listener. Port numbers of 0 are replaced in cfg
    // by the ports actually bound, so identity() reports real ports.
    bool start(QString* error)
    {
        // With equal ports only one socket is bound, since a second bind to the same port would
        // fail.
        const bool one = cfg.UdpPort2 == cfg.UdpPort1;
        for (quint16* port : one ? QList<quint16*>{&cfg.UdpPort1} : QList<quint16*>{&cfg.UdpPort1, &cfg.UdpPort2}) {
            DatagramSocket* s = m_net.NewDatagramSocket(this);
            if (!s->Bind(cfg.Address, *port)) {
                *error = QStringLiteral("UDP %1:%2: %3").arg(cfg.Address.toString()).arg(*port).arg(s->ErrorText());
                return false;
            }
            *port = s->LocalPort();
            connect(s, &DatagramSocket::readyRead, this, [this, s] {
                while (s->HasPending()) {
                    const Datagram d = s->Receive(2048);
                    answerDiscovery(d.Data, s, d.Sender, d.SenderPort);
                }
            });
            m_udp.append(s);
        }
        // When both ports were 0 and only one socket was bound, UdpPort2 is copied so that both
        // report the port chosen at bind time.
        if (one) cfg.UdpPort2 = cfg.UdpPort1;
        m_server = m_net.NewListener(this);
        if (!m_server->Listen(cfg.Address, cfg.TcpPort)) {
            *error =
                QStringLiteral("TCP %1:%2: %3").arg(cfg.Address.toString()).arg(cfg.TcpPort).arg(m_server->ErrorText());
            return false;
        }
        cfg.TcpPort = m_server->LocalPort();
        connect(m_server, &StreamListener::newConnection, this, [this] {
            while (StreamSocket* t = m_server->NextPending()) accept(t);
        });
        return true;
    }

    // Answers a discovery request that reached this node from `socket`'s side.
    void answerDiscovery(const QByteArray& data, DatagramSocket* via, const QHostAddress& to, quint16 port)
    {
        Packet p;
        int used = 0;
        // Only well-formed Discover requests are answered; replies from other nodes on the same
        // broadcast port are ignored.
        if (ParsePacket(data, true, &p, &used) != ParseResult::Ok || p.Head.Reply || p.Head.Command != CmdDiscover)
            return;
        // All-0xFF is the broadcast MAC; any other MAC must be this node's own.
        if (p.Head.Mac != QByteArray(6, char(0xFF)) && p.Head.Mac != cfg.Mac) return;
        if (cfg.Faults & FaultSilent) return;
        // Requests from the simulator's broadcast socket arrive with a null socket; the reply goes
        // out from the node's first UDP socket, so it carries that socket's port.
        if (!via) via = m_udp.first();
        Header h;
        h.Mac = cfg.Mac;
        h.Command = CmdDiscover;
        h.Reply = true;
        h.RequestId = p.Head.RequestId;
        // A node with an open TCP session, or one still busy from its config, reports busy but
        // still answers.
        h.Status = m_session ? StBusy : (m_busy ? StBusy : StOk);
        const QByteArray reply = damage(BuildPacket(h, identity(true)));
        via->Send(reply, to, port);
        // Sends 400 extra replies whose last two MAC bytes are overwritten with i. These replies
        // are not passed through damage.
        if (cfg.Faults & FaultFlood) {
            for (int i = 0; i < 400; ++i) {
                Header f = h;
                f.Mac = cfg.Mac;
                f.Mac[5] = char(i);
                f.Mac[4] = char(i >> 8);
                via->Send(BuildPacket(f, identity(true)), to, port);
            }
        }
    }

    // Without the address block this is the body of the Connect reply; discovery replies also
    // carry the IP address and the ports.
    QByteArray identity(bool withAddress) const
    {
        QList<OptionValue> v;
        v.append({OptNodeType, QByteArray(1, char((cfg.Faults & FaultOutOfRange) ? 9 : cfg.Type))});
        v.append({OptName, cfg.Name.toLatin1().left(kMaxNameLength)});
        v.append({OptRevision, QByteArray() + char(cfg.RevMajor) + char(cfg.RevMinor)});
        v.append({OptResolver, cfg.Resolver});
        if (withAddress) {
            v.append({OptIpAddress, U32(cfg.Address.toIPv4Address())});
            v.append({OptUdpPort2, U16(cfg.UdpPort2)});
            v.append({OptTcpPort, U16(cfg.TcpPort)});
        }
        return BuildValueList(v);
    }

    // Applies each fault in turn, so several can stack. For example, the checksum fault and
    // truncation together bump byte 15 and then drop the last 3 bytes.
    QByteArray damage(QByteArray packet) const
    {
        if ((cfg.Faults & FaultBadChecksum) && packet.size() > 15) packet[15] = char(quint8(packet[15]) + 1);
        if ((cfg.Faults & FaultTruncated) && packet.size() > 16) packet.chop(3);
        if ((cfg.Faults & FaultOversized) && packet.size() >= 16) {
            // The length field claims more body than the packet holds.
            const quint16 len = ReadU16(packet, 10) + 400;
            packet[10] = char(len >> 8);
            packet[11] = char(len & 0xFF);
        }
        return packet;
    }

    void accept(StreamSocket* t)
    {
        // Reparenting ties the socket's lifetime to this node.
        t->setParent(this);
        connect(t, &StreamSocket::disconnected, this, [this, t] {
            // Clearing the session lets the next Connect from any socket succeed.
            if (m_session == t) m_session = nullptr;
            m_buffers.remove(t);
            t->deleteLater();
        });
        connect(t, &StreamSocket::readyRead, this, [this, t] { onTcpData(t); });
    }

    void onTcpData(StreamSocket* t)
    {
        // Each socket has its own buffer, because a packet can arrive split across reads.
        QByteArray& buf = m_buffers[t];
        buf += t->ReadAll();
        for (;;) {
            Packet p;
            int used = 0;
            const ParseResult r = ParsePacket(buf, false, &p, &used);
            // An incomplete packet stays buffered until more bytes arrive.
            if (r == ParseResult::NeedMore) return;
            if (r != ParseResult::Ok) {
                // A node cannot find the next packet in a broken stream: drop it all.
                buf.clear();
                return;
            }
            buf.remove(0, used);
            // Stray reply packets are consumed and skipped.
            if (p.Head.Reply) continue;
            handle(t, p);
        }
    }

    // Every reply copies the request's command and RequestId. The two mute faults suppress all TCP
    // replies, which the client sees as a timeout.
    void send(StreamSocket* t, const Header& request, quint8 status, const QByteArray& body)
    {
        if (cfg.Faults & (FaultSilent | FaultTcpMute)) return;
        Header h;
        h.Mac = cfg.Mac;
        h.Command = request.Command;
        h.Reply = true;
        h.RequestId = request.RequestId;
        h.Status = status;
        QByteArray out = damage(BuildPacket(h, body));
        if (cfg.Faults & FaultMergeStale) {
            Header stale = h;
            // The RequestId wraps, so a request with id 0 gets a stale reply with id 65535.
            stale.RequestId = quint16(h.RequestId - 1);
            out = BuildPacket(stale, BuildValueList({})) + out;
        }
        if (cfg.Faults & FaultSplitStream) {
            // One byte per write, each on its own event-loop turn.
            for (int i = 0; i < out.size(); ++i) {
                QPointer<StreamSocket> guard(t);
                const char b = out[i];
                // The delay is i / 8 ms, so bytes 0..7 share a 0 ms delay, bytes 8..15 a 1 ms
                // delay, and so on. The guard skips writes once the socket has been deleted.
                m_net.SingleShot(i / 8, this, [guard, b] {
                    if (guard) {
                        guard->Write(QByteArray(1, b));
                        guard->Flush();
                    }
                });
            }
            return;
        }
        t->Write(out);
    }

    void handle(StreamSocket* t, const Packet& p)
    {
        if (p.Head.Mac != cfg.Mac && p.Head.Mac != QByteArray(6, char(0xFF))) return;
        if (p.Head.Command == CmdConnect) {
            // The refused client gets a Busy reply, flushed at once, and is then disconnected
            // after 50 ms.
            if (m_busy || (m_session && m_session != t)) {
                send(t, p.Head, StBusy, BuildValueList({}));
                t->Flush();
                QPointer<StreamSocket> guard(t);
                m_net.SingleShot(50, this, [guard] {
                    if (guard) guard->DisconnectFromHost();
                });
                return;
            }
            m_session = t;
            // A Connect resets login: an unprotected node logs in at once, while a protected one
            // needs a Password command first, even when the same socket reconnects.
            m_loggedIn = !isProtected();
            send(t, p.Head, StOk, identity(false));
            return;
        }
        // Every command except Connect needs this socket to hold the session.
        if (m_session != t) {
            send(t, p.Head, StBusy, BuildValueList({}));
            return;
        }
        switch (p.Head.Command) {
            case CmdGet:
                return doGet(t, p);
            case CmdPut:
                return doPut(t, p);
            case CmdPassword:
                if (cfg.Faults & FaultPasswordMute) return;
                return doPassword(t, p);
            case CmdDeviceDiscovery:
                return doStartDiscovery(t, p);
            case CmdDeviceList:
                return send(t, p.Head, StOk, EncodeDeviceList(m_found));
            case CmdDeviceName:
                return doDeviceName(t, p);
            default:
                return send(t, p.Head, StBadRequest, {});
        }
    }

    // Builds the value bytes of one Get answer; unknown codes yield an empty value.
    QByteArray valueOf(quint8 code) const
    {
        const bool bad = cfg.Faults & FaultOutOfRange;
        switch (code) {
            case OptProtocol:
                return QByteArray(1, char(bad ? 7 : cfg.Serial.Protocol));
            case OptBaud:
                return QByteArray(1, char(bad ? 9 : cfg.Serial.BaudIndex));
            case OptParity:
                return QByteArray(1, char(bad ? 5 : cfg.Serial.Parity));
            case OptDiscovery:
                if (cfg.Faults & FaultEndlessSearch) {
                    // Running, at another address every time it is asked.
                    m_endlessAddress = m_endlessAddress % kMaxDevices + 1;
                    return QByteArray() + char(1) + char(1) + char(5) + char(0) + char(m_endlessAddress) + char(0);
                }
                // State (0 idle, 1 running, 2 finished), current trial protocol, baud index and
                // parity, current address, and the number of devices found.
                return QByteArray() + char(m_discState) + char(m_trial.Protocol) + char(m_trial.BaudIndex) +
                       char(m_trial.Parity) + char(m_trialAddr) + char(m_found.size());
            case OptNodeType:
                return QByteArray(1, char(bad ? 9 : cfg.Type));
            case OptName:
                return cfg.Name.toLatin1().left(kMaxNameLength);
            case OptRevision:
                return QByteArray() + char(cfg.RevMajor) + char(cfg.RevMinor);
            case OptResolver:
                return cfg.Resolver;
            case OptIpAddress:
                return U32(cfg.Address.toIPv4Address());
            case OptUdpPort2:
                return U16(cfg.UdpPort2);
            case OptTcpPort:
                return U16(cfg.TcpPort);
            case OptNetwork:
                // The stored settings: ports put since the start show here
                // (they take effect at the next start; 11 and 12 tell the
                // ports in use).
                return U16(m_pendingTcpPort ? m_pendingTcpPort : cfg.TcpPort) +
                       U16(m_pendingUdpPort2 ? m_pendingUdpPort2 : cfg.UdpPort2) + cfg.StaticIp + cfg.Gateway +
                       cfg.Subnet;
            case OptOperation:
                // The function byte is followed by the 4-byte timeout.
                return QByteArray(1, char(cfg.Function)) + U32(bad ? 5 : cfg.TimeoutSeconds);
            case OptPassword:
                return QByteArray(1, char(isProtected() ? 1 : 0));
            default:
                return {};
        }
    }

    void doGet(StreamSocket* t, const Packet& p)
    {
        ListError e;
        // An unknown option code comes back in the InvalidOption body; any other parse failure is
        // a bad request.
        const auto codes = ParseRequestList(p.Body, &e);
        if (!codes) {
            if (e.kind == ListError::UnknownOption)
                return send(t, p.Head, StInvalidOption, QByteArray(1, char(e.Code)));
            return send(t, p.Head, StBadRequest, {});
        }
        QList<OptionValue> values;
        for (char c : *codes) values.append({quint8(c), valueOf(quint8(c))});
        // Appends an option code that the node does not otherwise define.
        if (cfg.Faults & FaultUnknownOption) values.append({0x77, QByteArray(1, '\0')});
        send(t, p.Head, StOk, BuildValueList(values));
    }

    // Checks one Put value; false when it is out of range.
    bool valid(const OptionValue& v) const
    {
        // ByteAt is used in place of indexing Value directly.
        const auto b = [&](int i) { return quint8(ByteAt(v.Value, i)); };
        switch (v.Code) {
            case OptProtocol:
                return b(0) <= 2;
            case OptBaud:
                return b(0) <= 6;
            case OptParity:
                return b(0) <= 2;
            case OptNodeType:
                // Node type must be 1..4; the out-of-range fault reports 9, which fails this
                // check.
                return b(0) >= 1 && b(0) <= 4;
            case OptName:
                return true;
            case OptNetwork:
                // The network value starts with the TCP port and UDP port 2, and both must be
                // non-zero.
                return ReadU16(v.Value, 0) != 0 && ReadU16(v.Value, 2) != 0;
            case OptOperation: {
                const quint32 s = ReadU32(v.Value, 1);
                // The function must be 0 or 1. A timeout of 0 is allowed, as is any value from
                // kMinTimeoutSeconds to kMaxTimeoutSeconds.
                return b(0) <= 1 && (s == 0 || (s >= kMinTimeoutSeconds && s <= kMaxTimeoutSeconds));
            }
            default:
                // Read-only codes such as the IP address are rejected with ValueOutOfRange, not
                // InvalidOption.
                return false;  // read-only or unknown
        }
    }

    void doPut(StreamSocket* t, const Packet& p)
    {
        ListError e;
        const auto values = ParseValueList(p.Body, &e);
        if (!values) {
            if (e.kind == ListError::UnknownOption)
                return send(t, p.Head, StInvalidOption, QByteArray(1, char(e.Code)));
            return send(t, p.Head, StBadRequest, {});
        }
        // Parse errors are reported before the login check, and that check comes before any value
        // is validated.
        if (!m_loggedIn) return send(t, p.Head, StPasswordNeeded, {});
        // Every value is checked before any is stored, so one bad value leaves the whole config
        // unchanged.
        for (const auto& v : *values)
            if (!valid(v)) return send(t, p.Head, StValueOutOfRange, QByteArray(1, char(v.Code)));
        // IgnoredFields names settings the node acknowledges with Ok but does not store.
        const auto keeps = [this](const char* field) { return cfg.IgnoredFields.contains(QLatin1String(field)); };
        for (const auto& v : *values) {
            switch (v.Code) {
                case OptProtocol:
                    if (keeps("protocol")) break;
                    cfg.Serial.Protocol = quint8(v.Value[0]);
                    // Protocol 0 clears parity. A parity value later in the same Put still
                    // overrides this, since values are applied in order.
                    if (cfg.Serial.Protocol == 0) cfg.Serial.Parity = 0;
                    break;
                case OptBaud:
                    if (!keeps("baud")) cfg.Serial.BaudIndex = quint8(v.Value[0]);
                    break;
                case OptParity:
                    if (!keeps("parity")) cfg.Serial.Parity = quint8(v.Value[0]);
                    break;
                case OptNodeType:
                    if (!keeps("type")) cfg.Type = quint8(v.Value[0]);
                    break;
                case OptName:
                    if (!keeps("name")) cfg.Name = QString::fromLatin1(v.Value);
                    break;
                case OptNetwork:
                    // The new ports take effect at the node's next start.
                    if (!keeps("static-ip")) cfg.StaticIp = v.Value.mid(4, 4);
                    if (!keeps("gateway")) cfg.Gateway = v.Value.mid(8, 4);
                    if (!keeps("subnet")) cfg.Subnet = v.Value.mid(12, 4);
                    if (!keeps("tcp-port")) m_pendingTcpPort = ReadU16(v.Value, 0);
                    if (!keeps("udp-port2")) m_pendingUdpPort2 = ReadU16(v.Value, 2);
                    break;
                case OptOperation:
                    if (!keeps("function")) cfg.Function = quint8(v.Value[0]);
                    if (!keeps("timeout")) cfg.TimeoutSeconds = ReadU32(v.Value, 1);
                    break;
                default:
                    break;
            }
        }
        send(t, p.Head, StOk, BuildValueList({}));
    }

    void doPassword(StreamSocket* t, const Packet& p)
    {
        ListError e;
        const auto values = ParseValueList(p.Body, &e);
        // The first value must be the current password in its 16-byte encoded form.
        if (!values || values->isEmpty() || values->first().Code != OptPassword || values->first().Value.size() != 16)
            return send(t, p.Head, StBadRequest, {});
        if (values->first().Value != m_encoded) {
            // A wrong password logs out a protected session; an unprotected node stays logged in.
            m_loggedIn = !isProtected();
            return send(t, p.Head, StWrongPassword, {});
        }
        m_loggedIn = true;
        // An optional second value replaces the password. It is stored exactly as sent, already
        // encoded.
        if (values->size() > 1 && values->at(1).Code == OptNewPassword &&
            !cfg.IgnoredFields.contains(QLatin1String("password"))) {
            // The node keeps only the encoded form; OpenAccess switches protection off.
            m_encoded = values->at(1).Value;
            // cfg.Password only shows whether protection is on; the real password is not kept.
            cfg.Password = isProtected() ? QStringLiteral("(changed)") : QString();
        }
        send(t, p.Head, StOk, BuildValueList({}));
    }

    void doDeviceName(StreamSocket* t, const Packet& p)
    {
        // Body: address, name length, name.
        if (p.Body.size() < 2 || p.Body.size() != 2 + quint8(p.Body[1]) || quint8(p.Body[1]) > kMaxNameLength)
            return send(t, p.Head, StBadRequest, {});
        if (!m_loggedIn) return send(t, p.Head, StPasswordNeeded, {});
        const int addr = quint8(p.Body[0]);
        for (auto& d : m_found)
            if (d.Address == addr) {
                if (cfg.IgnoredFields.contains(QLatin1String("device-name"))) return send(t, p.Head, StOk, {});
                d.Name = QString::fromLatin1(p.Body.mid(2));
                // The name is also stored by address, so a later discovery gives the device its
                // name back.
                m_names[addr] = d.Name;
                return send(t, p.Head, StOk, {});
            }
        // Only devices in the current found list can be named; the address is echoed back.
        send(t, p.Head, StValueOutOfRange, QByteArray(1, char(addr)));
    }

    void doStartDiscovery(StreamSocket* t, const Packet& p)
    {
        // Body: low address, high address, flags (bit 0: also 4800-19200, bit 1: force).
        if (p.Body.size() != 3) return send(t, p.Head, StBadRequest, {});
        const int lo = quint8(p.Body[0]), hi = quint8(p.Body[1]);
        // Both bounds must lie in 1..kMaxDevices, with lo not above hi.
        if (lo < 1 || hi > kMaxDevices || lo > hi)
            return send(t, p.Head, StValueOutOfRange, QByteArray(1, char(OptDiscovery)));
        if (m_discState == 1) return send(t, p.Head, StDiscoveryRunning, {});
        m_lo = lo;
        m_hi = hi;
        // Bit 1 asks finishTrial to move each found meter onto the node's own settings.
        m_force = quint8(p.Body[2]) & 2;
        m_trials.clear();
        // The node's own settings always come first.
        m_trials.append(cfg.Serial);
        if (quint8(p.Body[2]) & 1) {
            // Whatever the node's settings: every protocol and parity at 19200, 9600 and 4800.
            for (int baud : {6, 5, 4})
                for (int proto : {1, 2, 0})
                    for (int parity : {0, 2, 1}) {
                        // Protocol 0 only runs without parity, so each baud adds 3 + 3 + 1 = 7
                        // settings. That is 21 in all, plus the node's own settings unless they
                        // are among them: 21 or 22 trials.
                        if (proto == 0 && parity != 0) continue;
                        LineSettings l{proto, baud, parity};
                        bool dup = false;
                        for (const auto& x : m_trials)
                            dup |= x.Protocol == l.Protocol && x.BaudIndex == l.BaudIndex && x.Parity == l.Parity;
                        if (!dup) m_trials.append(l);
                    }
        }
        m_found.clear();
        m_discState = 1;
        m_trialAddr = lo;
        m_trialIndex = 0;
        // The Ok reply goes out before the first probe is made.
        send(t, p.Head, StOk, {});
        // Due times are measured from this moment and add up across trials.
        m_discStart = m_net.NowMs();
        m_dueMs = 0;
        startTrial();
    }

    // Runs one probe at once against the meter models and schedules its outcome with the trial
    // timer, so the result lands after the modelled wire time.
    void startTrial()
    {
        // Custom ASCII reaches addresses 1..31 only.
        while (m_trialAddr <= m_hi && m_trials[m_trialIndex].Protocol == 0 && m_trialAddr > 31)
            if (!advance()) return;
        m_trial = m_trials[m_trialIndex];
        const QByteArray request = ProbeFrame(m_trialAddr, m_trial);
        m_reply.clear();
        m_answered = nullptr;
        // Meters are asked in the order they were added; the first non-empty reply wins and later
        // meters are not asked.
        for (const auto& meter : m_meters) {
            const QByteArray r = meter->Exchange(request, m_trial);
            if (!r.isEmpty()) {
                m_reply = r;
                m_answered = meter.get();
                break;
            }
        }
        // Wire time: the request, then the reply or the silence timeout.
        const double ms = TrialWireMs(int(request.size()), int(m_reply.size()), m_trial);
        // Trials run back to back on the node's own clock, so timer rounding
        // does not add up over a long search.
        m_dueMs += ms * cfg.TimeScale;
        // The interval is the cumulative due time minus the time elapsed, clamped at 0. With 78.5
        // ms due and 60 ms elapsed, llround gives 79 and the timer waits 19 ms.
        m_trialTimer->Start(int(std::max<qint64>(0, std::llround(m_dueMs) - (m_net.NowMs() - m_discStart))));
    }

    // Next trial; false when discovery is over.
    bool advance()
    {
        // Trials are the inner loop and addresses the outer one, so each address tries every trial
        // in order.
        if (++m_trialIndex >= m_trials.size()) {
            m_trialIndex = 0;
            ++m_trialAddr;
        }
        if (m_trialAddr > m_hi) {
            // State 2 marks discovery as finished in the Get answer, and a new search may then
            // start.
            m_discState = 2;
            return false;
        }
        return true;
    }

    void finishTrial()
    {
        int type = 0, rev = 0;
        // A reply that fails to decode counts as no device, and the next trial is probed.
        if (!m_reply.isEmpty() && DecodeProbeReply(m_reply, m_trialAddr, m_trial, &type, &rev)) {
            DeviceRecord d;
            d.Address = m_trialAddr;
            d.Type = type;
            d.Revision = rev;
            d.Protocol = m_trial.Protocol;
            d.BaudIndex = m_trial.BaudIndex;
            d.Parity = m_trial.Parity;
            d.Name = m_names.value(m_trialAddr);
            // With force set, the meter is reconfigured and the record shows the node's settings
            // instead of the settings it was found at.
            if (m_force && m_answered) {
                m_answered->ForceSettings(cfg.Serial);
                d.Protocol = cfg.Serial.Protocol;
                d.BaudIndex = cfg.Serial.BaudIndex;
                d.Parity = cfg.Serial.Parity;
            }
            m_found.append(d);
            // Found: go on with the next address.
            m_trialIndex = int(m_trials.size()) - 1;
        }
        if (advance()) startTrial();
    }

    // cfg and m_meters are read and filled directly by NodeSimulator.
    NodeConfig cfg;
    std::vector<std::unique_ptr<BusMeter>> m_meters;
    // The encoded password that doPassword compares against the 16-byte value.
    QByteArray m_encoded;
    // Protection is off exactly when the stored form equals the encoding of kOpenAccess.
    bool isProtected() const { return m_encoded != EncodedPasswordBytes(QString::fromLatin1(kOpenAccess)); }

private:
    Transport& m_net;
    QList<DatagramSocket*> m_udp;
    StreamListener* m_server = nullptr;
    QHash<StreamSocket*, QByteArray> m_buffers;
    // QPointer becomes null by itself when the session socket is destroyed.
    QPointer<StreamSocket> m_session;
    bool m_busy = false;
    bool m_loggedIn = false;
    quint16 m_pendingTcpPort = 0, m_pendingUdpPort2 = 0;
    // Device discovery.
    int m_discState = 0, m_lo = 1, m_hi = 10, m_trialAddr = 0, m_trialIndex = 0;
    bool m_force = false;
    QList<LineSettings> m_trials;
    LineSettings m_trial;
    QByteArray m_reply;
    // Points into m_meters; it is set only for the trial being timed.
    BusMeter* m_answered = nullptr;
    QList<DeviceRecord> m_found;
    // mutable, because valueOf is const but moves this counter forward.
    mutable int m_endlessAddress = 0;
    // Kept across discoveries, unlike m_found, which each new search clears.
    QHash<int, QString> m_names;
    Timer* m_trialTimer;
    qint64 m_discStart = 0;
    // The cumulative modelled wire time since m_discStart, already scaled by TimeScale.
    double m_dueMs = 0;
};

NodeSimulator::NodeSimulator(QObject* parent) : NodeSimulator(RealTransport(), parent) {}

NodeSimulator::NodeSimulator(Transport& net, QObject* parent) : QObject(parent), m_net(net) {}
NodeSimulator::~NodeSimulator() = default;

bool NodeSimulator::AddNode(const NodeConfig& config, QString* error)
{
    // The node is parented to the simulator; a node that fails to start is deleted, and error
    // holds the reason.
    auto* n = new SimNode(config, m_net, this);
    if (!n->start(error)) {
        delete n;
        return false;
    }
    m_nodes.append(n);
    return true;
}

void NodeSimulator::AddMeter(int index, std::unique_ptr<BusMeter> meter)
{
    // The index must name an added node. Meters added earlier are asked first during discovery.
    m_nodes.at(index)->m_meters.push_back(std::move(meter));
}

bool NodeSimulator::ListenBroadcast(const QHostAddress& address, quint16 port, QString* error, quint16* chosen)
{
    DatagramSocket* s = m_net.NewDatagramSocket(this);
    if (!s->Bind(address, port)) {
        *error = QStringLiteral("broadcast %1:%2: %3").arg(address.toString()).arg(port).arg(s->ErrorText());
        delete s;
        return false;
    }
    if (chosen) *chosen = s->LocalPort();
    // Each datagram that arrives here is offered to every node, and each node filters by MAC.
    s->SetBufferSizes(0, 1 << 20);
    connect(s, &DatagramSocket::readyRead, this, [this, s] { onBroadcast(s); });
    m_broadcast.append(s);
    return true;
}

void NodeSimulator::onBroadcast(DatagramSocket* socket)
{
    while (socket->HasPending()) {
        const Datagram d = socket->Receive(2048);
        for (SimNode* n : m_nodes) n->answerDiscovery(d.Data, nullptr, d.Sender, d.SenderPort);
    }
}

bool NodeSimulator::ServeResolution(const QHostAddress& address, quint16 port, QString* error, quint16* chosen)
{
    // Locate requests are answered here for all nodes.
    m_resolver = m_net.NewDatagramSocket(this);
    if (!m_resolver->Bind(address, port)) {
        *error = QStringLiteral("resolution %1:%2: %3").arg(address.toString()).arg(port).arg(m_resolver->ErrorText());
        return false;
    }
    if (chosen) *chosen = m_resolver->LocalPort();
    connect(m_resolver, &DatagramSocket::readyRead, this, &NodeSimulator::onResolution);
    return true;
}

void NodeSimulator::onResolution()
{
    while (m_resolver->HasPending()) {
        const Datagram d = m_resolver->Receive(2048);
        Packet p;
        int used = 0;
        if (ParsePacket(d.Data, true, &p, &used) != ParseResult::Ok || p.Head.Reply || p.Head.Command != CmdLocate)
            continue;
        // The reply reuses the request header, so the MAC and RequestId are echoed back.
        Header h = p.Head;
        h.Reply = true;
        h.Status = StUnknownMac;
        QByteArray body;
        for (SimNode* n : m_nodes)
            if (n->cfg.Mac == p.Body.left(6) && p.Body.size() == 6) {
                h.Status = StOk;
                // Reports the public address, not the bind address, along with UDP port 2 and the
                // resolver.
                body = BuildValueList({{OptIpAddress, U32(n->cfg.PublicAddress.toIPv4Address())},
                                       {OptUdpPort2, U16(n->cfg.UdpPort2)},
                                       {OptResolver, n->cfg.Resolver}});
                break;
            }
        m_resolver->Send(BuildPacket(h, body), d.Sender, d.SenderPort);
    }
}

int NodeSimulator::NodeCount() const { return int(m_nodes.size()); }

// Returns nullptr for an index out of range, whereas Config requires a valid index.
SimNode* NodeSimulator::Node(int index) const { return m_nodes.value(index); }

const NodeConfig& NodeSimulator::Config(int index) const { return m_nodes.at(index)->cfg; }

// Each index adds to 0x100000 to give the last three MAC bytes, so consecutive indexes get
// consecutive MACs.
QByteArray NodeSimulator::BatchMac(int i) { return HexToBytes(QStringLiteral("0020AB") + HexPad(0x100000 + i, 6)); }

QHostAddress NodeSimulator::BatchAddress(int i)
{
    // 127.77.x.y, y from 1 to 250 in each block.
    return QHostAddress(QStringLiteral("127.77.%1.%2").arg(i / 250).arg(i % 250 + 1));
}

}  // namespace gs::nodesim
