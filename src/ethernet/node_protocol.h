#pragma once
// The node protocol: packet header, commands, status codes, option codes and
// their value encodings, shared by the node client and the simulated node.
// docs/node-protocol.md is the written form of this file; keep them in step.
//
//  byte  1..6   MAC of the node (requests: the target, FF x6 = any node;
//               replies: the answering node's own MAC)
//  byte  7      command
//  byte  8      flags: bit 0 set in replies
//  byte  9..10  request id (the reply echoes it)
//  byte 11..12  body length in bytes (before the fill bytes)
//  byte 13      status (replies; 00 in requests)
//  byte 14      checksum variant (fixed per command)
//  byte 15..16  checksum
//  byte 17..    body, then zero fill to a multiple of 4
#include "codec/rates.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

namespace gs::node {

inline constexpr quint16 kUdpPort1 = 63179;         // discovery, fixed
inline constexpr quint16 kDefaultUdpPort2 = 63179;  // the node's setting
inline constexpr quint16 kDefaultTcpPort = 502;
inline constexpr quint16 kResolutionPort = 63180;
// The resolution server of our protocol, used when Gaugeset.ini names none.
inline constexpr char kDefaultResolutionServer[] = "192.0.2.80";
inline constexpr int kHeaderSize = 16;
// No packet of the protocol is longer; a length field past this is an error.
inline constexpr int kMaxBodyLength = 8192;
inline constexpr int kMaxNameLength = 31;
inline constexpr int kMaxDevices = 247;

enum Command : quint8 {
    CmdDiscover = 0x01,
    CmdLocate = 0x02,
    CmdConnect = 0x03,
    CmdGet = 0x04,
    CmdPut = 0x05,
    CmdPassword = 0x06,
    CmdDeviceDiscovery = 0x07,
    CmdDeviceList = 0x08,
    CmdDeviceName = 0x09,
};

// The checksum variant every packet of a command carries (replies too).
int VariantOf(quint8 command);

enum Status : quint8 {
    StOk = 0x00,
    StBusy = 0x01,            // the node serves another host
    StPasswordNeeded = 0x02,  // a change without an accepted password
    StWrongPassword = 0x03,
    StBadRequest = 0x04,        // body not of the command's form
    StInvalidOption = 0x05,     // body: the unknown option code
    StValueOutOfRange = 0x06,   // body: the option code whose value was refused
    StUnknownMac = 0x07,        // resolution server: no such node
    StDiscoveryRunning = 0x08,  // device discovery already running
};

enum Option : quint8 {
    OptProtocol = 0x02,     // 1 byte: 0 Custom ASCII, 1 Modbus RTU, 2 Modbus ASCII
    OptBaud = 0x03,         // 1 byte: index 0..6 of 300..19200
    OptParity = 0x05,       // 1 byte: 0 none, 1 odd, 2 even
    OptDiscovery = 0x07,    // 6 bytes: state, trial protocol, baud, parity, address, found
    OptNodeType = 0x0B,     // 1 byte: 1 KNET, 2 KNET485, 3 KTNET, 4 KTNET485
    OptName = 0x0C,         // 0..31 bytes of text
    OptRevision = 0x0D,     // 2 bytes: major, minor
    OptResolver = 0x0E,     // 4 bytes: the resolution server the node has stored
    OptIpAddress = 0x10,    // 4 bytes: the node's present address
    OptUdpPort2 = 0x11,     // 2 bytes
    OptTcpPort = 0x12,      // 2 bytes
    OptNetwork = 0x43,      // 16 bytes: TCP port, UDP port 2, static IP, gateway, subnet
    OptOperation = 0x4F,    // 5 bytes: function (0 server, 1 client), timeout seconds (4)
    OptPassword = 0x50,     // Get: 1 byte protected (0/1). Password command: 16 bytes encoded
    OptNewPassword = 0x51,  // Password command: 16 bytes, the new password encoded
};

// True for the option codes above; their fixed value lengths (-1: 0..31).
bool IsKnownOption(quint8 code);
int OptionLength(quint8 code);

// Values a node uses for each setting: the first seven rates of the one rate
// table, and the names the client, the node screens and the node command show.
inline constexpr int kNodeRateCount = codec::kStandardRatesShown;
inline constexpr std::span<const qint32, kNodeRateCount> kBaudRates{codec::kStandardRates.data(), kNodeRateCount};
// The rates right-aligned in five characters ("  300" .. "19200").
inline const QStringList kBaudTexts = [] {
    QStringList texts;
    for (int rate : kBaudRates) texts << QString::number(rate).rightJustified(5);
    return texts;
}();
inline const QStringList kProtocolNames = {QStringLiteral("Custom ASCII"), QStringLiteral("Modbus RTU"),
                                           QStringLiteral("Modbus ASCII")};
inline const QStringList kProtocolShort = {QStringLiteral("Custom ASC"), QStringLiteral("Modbus RTU"),
                                           QStringLiteral("Modbus ASC")};
inline const QStringList kParityNames = {QStringLiteral("None"), QStringLiteral(" Odd"), QStringLiteral("Even")};
inline const QStringList kNodeTypeNames = {QStringLiteral("KNET"), QStringLiteral("KNET485"), QStringLiteral("KTNET"),
                                           QStringLiteral("KTNET485")};
inline const QStringList kSignalConditionerNames = {
    QStringLiteral("TC"),       QStringLiteral("RTD"),       QStringLiteral("DCV"),       QStringLiteral("DCA"),
    QStringLiteral("ACV"),      QStringLiteral("ACA"),       QStringLiteral("Ratio"),     QStringLiteral("Strain"),
    QStringLiteral("DCmV"),     QStringLiteral("Ohms"),      QStringLiteral("Rate"),      QStringLiteral("Period"),
    QStringLiteral("Total"),    QStringLiteral("Item #2"),   QStringLiteral("Interval"),  QStringLiteral("StopWatch"),
    QStringLiteral("Phase"),    QStringLiteral("DutyCycle"), QStringLiteral("VF 4-20mA"), QStringLiteral("VF 0-1mA"),
    QStringLiteral("VF 0-10V"), QStringLiteral("Quadrature")};
inline const QStringList kReadingFormatNames = {
    QStringLiteral("Reading"),      QStringLiteral("Peak"),           QStringLiteral("Valley"),
    QStringLiteral("Rdg+Peak"),     QStringLiteral("Rdg+Valley"),     QStringLiteral("Rdg+Pk+Vy"),
    QStringLiteral("Active Items"), QStringLiteral("Item #1"),        QStringLiteral("Item #2"),
    QStringLiteral("Item #3"),      QStringLiteral("Displayed Item"), QStringLiteral("Active+Pk+Vy")};
// Device type code (1..7) to its grid text; other codes show as their number.
QString DeviceTypeText(int code);
QString SignalConditionerText(int index);
QString ReadingFormatText(int index);
// A device's protocol ("Modbus RTU"), baud ("19200") and parity ("Odd") as a
// terminal lists them; other codes show as their number.
QString DeviceProtocolText(int code);
QString DeviceBaudText(int index);
QString DeviceParityText(int code);
// Node type 1..4 to its name ("KNET485"); other types give "".
QString NodeTypeText(int type);

// Defaults a client puts in place of values a node reports out of range.
inline constexpr int kDefaultNodeType = 1;
inline constexpr int kDefaultBaudIndex = 5;  // 9600
inline constexpr int kDefaultProtocol = 1;   // Modbus RTU
inline constexpr int kDefaultParity = 0;     // none
inline constexpr quint32 kMinTimeoutSeconds = 16;
inline constexpr quint32 kMaxTimeoutSeconds = 99 * 3600;

struct Header {
    QByteArray Mac = QByteArray(6, char(0xFF));
    quint8 Command = 0;
    bool Reply = false;
    quint16 RequestId = 0;
    quint8 Status = StOk;
};

// Builds a sealed packet (variant from the command).
QByteArray BuildPacket(const Header& header, const QByteArray& body);

// What a received packet is judged to be.
enum class ParseResult { Ok, NeedMore, BadLength, BadChecksum, BadVariant };

struct Packet {
    Header Head;
    QByteArray Body;
};

// Parses one packet from the front of a byte stream (TCP) or a datagram (UDP).
// On Ok, *consumed is the packet's length. NeedMore: the stream holds only a
// part of a packet. BadLength: the length field points past the packet (UDP)
// or past kMaxBodyLength; BadChecksum / BadVariant: the seal is wrong.
// Never reads past the bytes it is given.
ParseResult ParsePacket(const QByteArray& bytes, bool datagram, Packet* out, int* consumed);

// Option lists. A request list is 01, n, n codes, FF. A value list is 01, n,
// then n times (code, length, value), FF.
QByteArray BuildRequestList(const QByteArray& codes);
struct OptionValue {
    quint8 Code = 0;
    QByteArray Value;
};
QByteArray BuildValueList(const QList<OptionValue>& values);

// Parse errors of a list: the byte position (from 1, within the body) where
// the list breaks its form, or the option code that is unknown.
struct ListError {
    enum Kind { None, AtByte, UnknownOption, BadValueLength } kind = None;
    int BytePosition = 0;
    quint8 Code = 0;
};
std::optional<QByteArray> ParseRequestList(const QByteArray& body, ListError* error);
std::optional<QList<OptionValue>> ParseValueList(const QByteArray& body, ListError* error);

// Bounds-checked element reads: 0 past the end.
inline char ByteAt(const QByteArray& b, qsizetype i) { return i >= 0 && i < b.size() ? b[i] : '\0'; }
inline QChar CharAt(const QString& s, qsizetype i) { return i >= 0 && i < s.size() ? s[i] : QChar(); }

// Big-endian helpers.
QByteArray U16(quint16 v);
QByteArray U32(quint32 v);
quint16 ReadU16(const QByteArray& b, int at);
quint32 ReadU32(const QByteArray& b, int at);

// MAC numbers as 12 hex digits.
QString MacText(const QByteArray& mac);

// One device behind a node, as the device list reply carries it.
struct DeviceRecord {
    int Address = 0;
    int Type = 0;
    int Revision = 0;
    int SignalConditioner = 0xFF;
    int Protocol = 0;
    int BaudIndex = 0;
    int Parity = 0;
    int ReadingFormat = 0xFF;
    QString Name;
};
QByteArray EncodeDeviceList(const QList<DeviceRecord>& devices);
// nullopt when the body is not a well-formed list; *errorByte names the byte.
std::optional<QList<DeviceRecord>> DecodeDeviceList(const QByteArray& body, int* errorByte);

// The password's characters as hex text, encoded for the wire (16 bytes).
QByteArray EncodedPasswordBytes(const QString& password);
// The value that stands for a node without password protection.
inline constexpr char kOpenAccess[] = "OpenAccess";

}  // namespace gs::node
