#pragma once
// The fixed texts of the node setup screen and the small pure rules behind
// it: the grids' layout strings, the display texts, the connection state
// texts, the MAC and address checks, the device discovery reports and the
// hand-off of a device behind a node (setup string, node line, program).
#include "app/visible_text.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace gs {
struct SetupState;
}

namespace gs::node {
struct NodeRow;
struct DeviceRow;
}  // namespace gs::node

namespace gs::nodescreen {

using node::DeviceRow;
using node::NodeRow;

inline constexpr char kNodeGridLayout[] = "<NODE NAME|^MAC NUMBER|^IP ADDRESS|^PORT 2";
inline constexpr char kDeviceGridLayout[] =
    "< NAME|^ADDR|^  TYPE  |^REV|^SIG CONDR |^ PROTOCOL |^ BAUD |^PARITY|^READING FORMAT";
// The same with a blank after ADDR: used while the list holds a three-digit
// address, so the column is wide enough for it.
inline constexpr char kDeviceGridLayoutWide[] =
    "< NAME|^ADDR |^  TYPE  |^REV|^SIG CONDR |^ PROTOCOL |^ BAUD |^PARITY|^READING FORMAT";

inline constexpr char kCaptionNoNode[] = "Node Setup            No Node Connected";
inline constexpr char kCaptionHead[] = "Node Setup             ";

// A column of a layout string: its header text and alignment
// ('<' left, '^' centre, '>' right).
struct LayoutColumn {
    QString Header;
    char Align = '<';
};
QList<LayoutColumn> ParseLayoutString(const QString& layout);

const QStringList& ProtocolTexts();           // grid column PROTOCOL
const QStringList& ProtocolComboTexts();      // cboNodeProto
const QStringList& BaudTexts();               // cboBaud, five wide
const QStringList& ParityTexts();             // cboParity, four wide
const QStringList& SignalConditionerTexts();  // SIG CONDR
const QStringList& ReadingFormatTexts();      // READING FORMAT
const QStringList& NodeTypeTexts();           // index 0 = node type 1
const QStringList& TimeoutUnitTexts();        // Combo1: "Secs", "Mins", "Hours"

// The socket state text (0 closed .. 9 error); other values give "".
QString StateText(int state);

// The texts of one device row, in grid column order.
QStringList DeviceRowTexts(const DeviceRow& device);
QStringList NodeRowTexts(const NodeRow& node);
// Whether the node list shows an INTERFACE column (kNodeGridLayout plus
// kNodeGridInterfaceColumn): when the nodes answered on two or more
// interfaces. A PC with one network card sees the list with its usual four
// columns.
bool NodeListShowsInterface(const QList<NodeRow>& nodes);
inline constexpr char kNodeGridInterfaceColumn[] = "|<INTERFACE";

// A message for the operator: text ('|' new line) and title.
struct Notice {
    QString Text;
    QString Title;
};

// The MAC, public address, name and password checks are node::Check* and
// node::IsDottedIp (node_checks.h).
// The device address search range texts (each 1..247, low not above high).
std::optional<Notice> CheckAddressRange(const QString& low, const QString& high, int* lowOut, int* highOut);

// The report after device discovery: the count and the addresses found, or
// the no-device message.
Notice DevicesDiscoveredNotice(const QList<int>& addresses);
Notice NoDeviceNotice();

// The question before a Put that makes a node a client: what it means, and
// whether to go on (the answer defaults to No).
Notice ClientFunctionQuestion();

// One IP address that more than one node answered from on the local network
// (two MACs, one address: at most one of them is reachable there).
struct IpConflict {
    QString Ip;
    QStringList Macs;  // in the order they were listed
};
// A node as listed: its MAC and the address it answered from.
struct ListedAddress {
    QString Mac;
    QString Ip;
};
// The addresses held by two or more MACs, in the order first listed.
QList<IpConflict> FindIpConflicts(const QList<ListedAddress>& listed);
// "IP address 10.0.0.7 is held by two nodes: 0020AB100001, 0020AB100002".
QString IpConflictText(const IpConflict& conflict);
// The MAC of a listed node other than `ownMac` that holds `ip` (empty: none;
// 0.0.0.0 and an empty address are nobody's).
QString HolderOf(const QList<ListedAddress>& listed, const QString& ip, const QString& ownMac);
// The question before a Put that gives a node the address another listed
// node holds (the answer defaults to No).
Notice StaticIpTakenQuestion(const QString& ip, const QString& holderMac);

// Text from the network as a screen or a terminal may show it: control
// characters (C0, DEL, C1) become \xHH, visible and harmless (the one
// function every wing uses).
using gs::VisibleText;

// The device program the Main Menu starts for a device behind a node, by its
// instrument type and revision; empty when there is none.
QString NodeDeviceProgram(int deviceType, int revision);

// Writes the setup string and the node line for a device behind a node.
// Position 2 is the index of the device's rate in the rate table its device
// option selects. False, with nothing written, when that table has no such
// rate (a Series 2F meter reported at 300, 600 or 1200 baud).
bool WriteNodeHandOff(SetupState& setup, const NodeRow& node, const DeviceRow& device, quint16 tcpPort);

// The device's rate in baud from its node rate index (0 when out of range).
qint32 NodeDeviceRate(const DeviceRow& device);

// Eight upper-case hex digits of a dotted IPv4 text (00000000 when invalid).
QString IpHex(const QString& ip);

}  // namespace gs::nodescreen
