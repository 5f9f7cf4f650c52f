/*
 * Turns node and device data into the node setup screen's texts and checks. It covers grid layout
 * parsing, row texts, address-range and discovery notices, IP conflict detection, and handing a
 * discovered device over to a SetupState. Every function is free-standing and keeps no state
 * beyond function-local static tables. The display lists return the node namespace tables, so grid
 * cells and combo boxes index the same lists. WriteNodeHandOff ties several pieces together: it
 * turns the node's baud index into a rate, finds that rate in the device option's table, then
 * writes the setup fields and a node line carrying the TCP port, MAC, UDP port and the hex form
 * IpHex gives.
 */
#include "node_screen_texts.h"

#include "node_checks.h"
#include "node_protocol.h"

#include "app/meter_models.h"
#include "app/numeric.h"
#include "app/startup.h"
#include "codec/rates.h"
#include "node_link.h"
#include "setup/setup_state.h"

#include <QHash>
#include <algorithm>

namespace gs::nodescreen {

// Splits on '|', so every part becomes one column, empty parts included. A leading '<', '^' or '>'
// becomes the alignment and is stripped from the header; otherwise the default '<' stays and the
// whole part is the header. Example: "<NODE NAME|^MAC NUMBER" gives {"NODE NAME", '<'} and {"MAC
// NUMBER", '^'}.
QList<LayoutColumn> ParseLayoutString(const QString& layout)
{
    QList<LayoutColumn> columns;
    for (const QString& part : layout.split(u'|')) {
        LayoutColumn column;
        // The emptiness test must come first, because part[0] on an empty part would read past its
        // end.
        if (!part.isEmpty() && (part[0] == u'<' || part[0] == u'^' || part[0] == u'>')) {
            column.Align = part[0].toLatin1();
            column.Header = part.mid(1);
        } else {
            column.Header = part;
        }
        columns << column;
    }
    return columns;
}

// The node's names, as the client and the node command use them.
const QStringList& ProtocolTexts() { return node::kProtocolShort; }
const QStringList& ProtocolComboTexts() { return node::kProtocolNames; }
const QStringList& BaudTexts() { return node::kBaudTexts; }
const QStringList& ParityTexts() { return node::kParityNames; }
const QStringList& SignalConditionerTexts() { return node::kSignalConditionerNames; }
const QStringList& ReadingFormatTexts() { return node::kReadingFormatNames; }
const QStringList& NodeTypeTexts() { return node::kNodeTypeNames; }

const QStringList& TimeoutUnitTexts()
{
    // Built once on first call; the reference returned stays valid for the program's life.
    static const QStringList texts = {QStringLiteral("Secs"), QStringLiteral("Mins"), QStringLiteral("Hours")};
    return texts;
}

QString StateText(int state)
{
    static const char* const texts[] = {
        "Closed",        "Open",       "Listening", "Connection Pending", "Resolving Host",
        "Host Resolved", "Connecting", "Connected", "Node Disconnecting", "Error"};
    // The range check keeps texts[state] inside the ten entries, so -1 or 10 give an empty string
    // rather than a read past the table.
    if (state < 0 || state > 9) return {};
    return QString::fromLatin1(texts[state]);
}

namespace {

QString TextAt(const QStringList& list, int index)
{
    // A code the node reports outside a list gives an empty cell instead of an out-of-range
    // access.
    return index >= 0 && index < list.size() ? list[index] : QString();
}

}  // namespace

QStringList DeviceRowTexts(const DeviceRow& d)
{
    // The order must match the columns of kDeviceGridLayout. Baud and parity are trimmed of the
    // blanks their fixed-width combo texts carry.
    return {d.Name,
            QString::number(d.Address),
            MeterShortName(d.Type),
            QString::number(d.Revision),
            TextAt(SignalConditionerTexts(), d.SignalConditioner),
            TextAt(ProtocolTexts(), d.Protocol),
            TextAt(BaudTexts(), d.BaudIndex).trimmed(),
            TextAt(ParityTexts(), d.Parity).trimmed(),
            TextAt(ReadingFormatTexts(), d.ReadingFormat)};
}

QStringList NodeRowTexts(const NodeRow& n) { return {n.Name, n.Mac, n.Ip, QString::number(n.UdpPort2)}; }

bool NodeListShowsInterface(const QList<NodeRow>& nodes)
{
    // Remembers the first non-empty interface and answers true at the first node with a different
    // one. Nodes without an interface are skipped, so an empty list, all-empty interfaces or one
    // shared interface give false. Example: "eth0", "", "eth0", "wlan0" turns true at the fourth
    // node.
    QString first;
    for (const NodeRow& n : nodes) {
        if (n.Interface.isEmpty()) continue;
        if (first.isEmpty())
            first = n.Interface;
        else if (n.Interface != first)
            return true;
    }
    return false;
}

std::optional<Notice> CheckAddressRange(const QString& low, const QString& high, int* lowOut, int* highOut)
{
    const qint64 lo = Val(low);
    const qint64 hi = Val(high);
    // Both values must lie in 1..247 with low not above high; the out-pointers are written only
    // when this test passes. Example: "10" and "5" return the notice and leave *lowOut untouched,
    // while "5" and "10" store 5 and 10.
    if (lo < 1 || lo > 247 || hi < 1 || hi > 247 || lo > hi)
        return Notice{QStringLiteral("The Device Address Search Range is 1 to 247,|and the Low Address may not be "
                                     "above the High Address."),
                      QStringLiteral("Address Range")};
    *lowOut = int(lo);
    *highOut = int(hi);
    return std::nullopt;
}

Notice DevicesDiscoveredNotice(const QList<int>& addresses)
{
    QStringList numbers;
    for (int a : addresses) numbers << QString::number(a);
    // One device: "1 device(s) discovered.|Device Address 5"; more:
    // "3 devices(s) discovered at|Device Address 1, 2, 5".
    const QString head = addresses.size() == 1 ? QStringLiteral(" device(s) discovered.|Device Address")
                                               : QStringLiteral(" devices(s) discovered at|Device Address");
    return Notice{QString::number(addresses.size()) + head + u' ' + numbers.join(QStringLiteral(", ")),
                  QStringLiteral("Device Discovery")};
}

Notice ClientFunctionQuestion()
{
    return Notice{QStringLiteral("Function: Client makes the node connect out to a host instead of waiting for "
                                 "one.|This program only connects to nodes: it never takes a connection from a "
                                 "node.|Once the node is a client, this program cannot reach it over the network "
                                 "until the node is set back to Server.||Put Function: Client to the node?"),
                  QStringLiteral("Function: Client")};
}

QList<IpConflict> FindIpConflicts(const QList<ListedAddress>& listed)
{
    QList<IpConflict> out;
    // Both tables are keyed by the address text exactly as listed, so the same address written two
    // ways is treated as two addresses.
    QHash<QString, int> at;         // address -> index into out, once two MACs hold it
    QHash<QString, QString> first;  // address -> the first MAC met there
    for (const ListedAddress& n : listed) {
        if (n.Ip.isEmpty()) continue;
        const auto known = first.constFind(n.Ip);
        // The first MAC at an address is only remembered. A second, different MAC opens a conflict
        // holding both, and any further MAC is added once. Example: A@x, B@x, A@x, C@x give one
        // conflict {x, [A, B, C]}.
        if (known == first.cend()) {
            first.insert(n.Ip, n.Mac);
            continue;
        }
        // The same MAC listed twice at its own address is no conflict.
        if (*known == n.Mac) continue;
        const auto c = at.constFind(n.Ip);
        if (c == at.cend()) {
            at.insert(n.Ip, int(out.size()));
            out.append({n.Ip, {*known, n.Mac}});
        } else if (!out[*c].Macs.contains(n.Mac)) {
            out[*c].Macs.append(n.Mac);
        }
    }
    return out;
}

QString IpConflictText(const IpConflict& conflict)
{
    static const char* const words[] = {"two", "three", "four", "five", "six", "seven", "eight", "nine"};
    const qsizetype n = conflict.Macs.size();
    // Counts two to nine are spelled out through words[n - 2]; any other count, 0 and 1 included,
    // is printed as digits. Example: three MACs take words[1], "three".
    const QString count = n >= 2 && n <= 9 ? QString::fromLatin1(words[n - 2]) : QString::number(n);
    return QStringLiteral("IP address %1 is held by %2 nodes: %3")
        .arg(conflict.Ip, count, conflict.Macs.join(QStringLiteral(", ")));
}

QString HolderOf(const QList<ListedAddress>& listed, const QString& ip, const QString& ownMac)
{
    const QString want = ip.trimmed();
    // The address is trimmed and compared with each listed Ip as stored. The first MAC there that
    // differs from ownMac, ignoring case, is the holder, so the node's own entry never counts.
    if (want.isEmpty() || want == QLatin1String("0.0.0.0")) return {};
    for (const ListedAddress& n : listed)
        if (n.Ip == want && n.Mac.compare(ownMac, Qt::CaseInsensitive) != 0) return n.Mac;
    return {};
}

Notice StaticIpTakenQuestion(const QString& ip, const QString& holderMac)
{
    return Notice{QStringLiteral("IP address %1 is held by node %2, listed by the last discovery.|Two nodes with one "
                                 "address cannot both be reached there.||Put Static IP Address %1 to the node?")
                      .arg(ip.trimmed(), holderMac),
                  QStringLiteral("Static IP Address")};
}

Notice NoDeviceNotice()
{
    return Notice{
        QStringLiteral(
            "No devices found.  Make sure that:|  1. Power to the Node has been on for more than 5 minutes.|") +
            QStringLiteral(
                "  2. The Node Connection Status is 'Connected'.|  3. The Baud rate of a connected device is "
                "4800, 9600 or 19200.|") +
            QStringLiteral("     Devices with these Baud rates will be discovered regardless of the Node's Serial "
                           "Settings.||") +
            QStringLiteral(
                "     To discover a device with a Baud rate lower than 4800, click the Serial Port tab and|") +
            QStringLiteral("     set the Node's Serial Settings to the devices's Protocol, Baud Rate and Parity "
                           "settings.|") +
            QStringLiteral("     PUT these settings to the Node and then click the 'Device Discovery' tab again."),
        QStringLiteral("No Device Response")};
}

QString NodeDeviceProgram(int deviceType, int revision)
{
    // The newer series by the revision thresholds identification uses;
    // transmitters are always the newer series. The weight transmitter has a
    // program of its own, which only a node reaches.
    const MeterModel* m = FindMeterModel(deviceType);
    // An unknown type has no program. A model with a program of its own uses it; otherwise
    // SeriesTwo(revision) chooses program 2 or 1.
    if (!m) return {};
    if (m->nodeProgram) return QString::fromLatin1(m->nodeProgram);
    return MeterProgram(deviceType, m->SeriesTwo(revision) ? 2 : 1);
}

QString IpHex(const QString& ip)
{
    if (!node::IsDottedIp(ip)) return QStringLiteral("00000000");
    QString hex;
    for (const QString& part : ip.split(u'.'))
        hex += QStringLiteral("%1").arg(part.toInt(), 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

qint32 NodeDeviceRate(const DeviceRow& device)
{
    const int index = device.BaudIndex;
    // Only indices below kStandardRatesShown are looked up; any other index gives 0, which
    // WriteNodeHandOff treats as no rate.
    return index >= 0 && index < codec::kStandardRatesShown ? codec::kStandardRates[size_t(index)] : 0;
}

bool WriteNodeHandOff(SetupState& setup, const NodeRow& node, const DeviceRow& device, quint16 tcpPort)
{
    // A type outside 1..7 is handed over as 0.
    const int type = device.Type >= 1 && device.Type <= 7 ? device.Type : 0;
    // Type 4 picks device option 1, types 5 to 7 pick option 3, and every other type picks option
    // 0; the option selects the rate table used next.
    const int choice = type == 4 ? 1 : (type >= 5 && type <= 7 ? 3 : 0);
    // The rate index points into the rate table of the device option: the node's
    // index (of 300..19200) is a rate, looked up again in that table.
    const auto& rates = codec::RateSet(choice);
    const qint32 rate = NodeDeviceRate(device);
    const auto found = std::find(rates.begin(), rates.end(), rate);
    // Returns before any write, so a refused hand-off leaves setup as it was.
    if (rate == 0 || found == rates.end()) return false;
    // The position of the rate in the option's table, not the node's own index, becomes the setup
    // rate index.
    const int baudIndex = int(found - rates.begin());

    // A string of the wrong length is replaced by the node screen's own
    // default: the usual one with the device and stop-bits options at 1.
    setup.SetupString = NodeHandOffSetupString(setup.SetupString);
    setup.DeviceType = qint16(type);
    setup.Write(SetupField::Type, type);
    setup.Write(SetupField::RateIndex, baudIndex);
    // The COM port stays: the device is reached through the node.
    setup.Write(SetupField::Protocol, qBound(0, device.Protocol, 2));
    setup.Write(SetupField::Parity, qBound(0, device.Parity, 2));
    static const QString asciiChars = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUV");
    // Only Custom ASCII (protocol 0) with an address in 1..31 takes the character at that
    // position. Example: address 12 gives 'C'. Every other case writes '0'.
    const QString asciiChar = device.Protocol == 0 && device.Address >= 1 && device.Address <= 31
                                  ? asciiChars.mid(device.Address, 1)
                                  : QStringLiteral("0");
    setup.AsciiAddressChar = asciiChar;
    setup.WriteText(SetupField::AsciiAddress, asciiChar);
    // Clamped to 0..247 so the value fits the field and qint16.
    setup.MeterAddress = qint16(qBound(0, device.Address, 247));
    setup.Write(SetupField::Address, setup.MeterAddress);
    // The node's RS-485 side is a two-wire (half-duplex) bus.
    setup.HalfDuplex = 1;
    setup.Write(SetupField::HalfDuplex, 1);
    setup.MeterRevision = QString::number(qBound(0, device.Revision, 999));
    setup.Write(SetupField::Revision, qBound(0, device.Revision, 999));
    // Link established (the device answered discovery); a node does not echo.
    setup.Write(SetupField::LinkState, 1);
    setup.Write(SetupField::Brand, BrandDigit(setup.BrandCode));
    setup.Write(SetupField::DeviceChoice, choice);
    // Modbus without parity runs two stop bits; everything else one.
    const int stopBits = device.Protocol != 0 && device.Parity == 0 ? 1 : 0;
    setup.Write(SetupField::StopBitsOption, stopBits);

    QString line = setup.SetupLine2;
    // A line of the wrong length is replaced by kDefaultSetupLine2, and a MAC that is not twelve
    // characters by twelve zeros. This way the fixed-position writes below always land in a line
    // of the expected shape.
    if (line.size() != kNodeLineLength) line = QString::fromLatin1(kDefaultSetupLine2);
    QString mac = node.Mac.toUpper();
    if (mac.size() != 12) mac = QString(12, u'0');
    WriteNodeNumber(line, NodeField::TcpPort, tcpPort);
    WriteNodeText(line, NodeField::Mac, mac);
    WriteNodeNumber(line, NodeField::UdpPort2, node.UdpPort2);
    // The address goes in as eight hex digits; an invalid one as 00000000.
    WriteNodeText(line, NodeField::IpAddress, IpHex(node.Ip));
    setup.SetupLine2 = line;
    return true;
}

}  // namespace gs::nodescreen
