#include "setup_record.h"

#include "app/numeric.h"

#include <iterator>

namespace gs {
namespace {

// The two lines, position by position (from 1):
//
//   setup string (27 characters)              node line (28 hex digits)
//   1     meter type                          1-4    TCP port
//   2     rate index                          5-16   MAC address
//   3-4   COM port                            17-20  second UDP port
//   5     protocol                            21-28  IP address
//   6     parity
//   7     stop-bit code
//   8     Custom ASCII address character
//   9-11  meter address
//   12    half duplex
//   13-15 meter revision
//   16    link state (0 none, 1 established, 2 established with echo)
//   17    brand digit
//   18    device option
//   19    stop-bits option
//   20-27 probe codes
struct SetupRow {
    SetupField field;
    int pos;
    int width;
    const char* name;
    qint16 SetupRecord::*number;  // one of these two is set
    QString SetupRecord::*text;
};

constexpr SetupRow kSetupTable[] = {
    {SetupField::Type, 1, 1, "Type", &SetupRecord::Type, nullptr},
    {SetupField::RateIndex, 2, 1, "RateIndex", &SetupRecord::RateIndex, nullptr},
    {SetupField::ComPort, 3, 2, "ComPort", &SetupRecord::ComPort, nullptr},
    {SetupField::Protocol, 5, 1, "Protocol", &SetupRecord::Protocol, nullptr},
    {SetupField::Parity, 6, 1, "Parity", &SetupRecord::Parity, nullptr},
    {SetupField::StopBitCode, 7, 1, "StopBitCode", &SetupRecord::StopBitCode, nullptr},
    {SetupField::AsciiAddress, 8, 1, "AsciiAddress", nullptr, &SetupRecord::AsciiAddress},
    {SetupField::Address, 9, 3, "Address", &SetupRecord::Address, nullptr},
    {SetupField::HalfDuplex, 12, 1, "HalfDuplex", &SetupRecord::HalfDuplex, nullptr},
    {SetupField::Revision, 13, 3, "Revision", &SetupRecord::Revision, nullptr},
    {SetupField::LinkState, 16, 1, "LinkState", &SetupRecord::LinkState, nullptr},
    {SetupField::Brand, 17, 1, "Brand", &SetupRecord::Brand, nullptr},
    {SetupField::DeviceChoice, 18, 1, "DeviceChoice", &SetupRecord::DeviceChoice, nullptr},
    {SetupField::StopBitsOption, 19, 1, "StopBitsOption", &SetupRecord::StopBitsOption, nullptr},
    {SetupField::ProbeCodes, 20, 8, "ProbeCodes", nullptr, &SetupRecord::ProbeCodes},
};
constexpr int kSetupLength = kSetupStringLength;

struct NodeRow {
    NodeField field;
    int pos;
    int width;
    quint16 SetupRecord::*number;  // written as hex digits
    QString SetupRecord::*text;
};

constexpr NodeRow kNodeTable[] = {
    {NodeField::TcpPort, 1, 4, &SetupRecord::TcpPort, nullptr},
    {NodeField::Mac, 5, 12, nullptr, &SetupRecord::Mac},
    {NodeField::UdpPort2, 17, 4, &SetupRecord::UdpPort2, nullptr},
    {NodeField::IpAddress, 21, 8, nullptr, &SetupRecord::IpAddress},
};

// The head the instrument selection screen falls back to, and what follows
// the brand digit in its rebuilt line.
constexpr char kSelectionHead[] = "1501000100000000";
constexpr char kSelectionTail[] = "1100000000";
// The node hand-off's default: the usual one with the device and stop-bits
// options at 1.
constexpr char kNodeHandOffDefault[] = "150100010010000001100000000";

const SetupRow& row(SetupField field) { return kSetupTable[int(field)]; }
const NodeRow& row(NodeField field) { return kNodeTable[int(field)]; }

// A text in a field of `width`: its last `width` characters, or zeros on the
// left up to the width.
QString fit(const QString& text, int width)
{
    if (text.size() >= width) return text.right(width);
    return QString(width - text.size(), u'0') + text;
}

QString unsignedDigits(qint64 v) { return QString::number(v < 0 ? -v : v); }

QString hexDigits(quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

// The tables are indexed by the field: their rows keep the enums' order.
constexpr bool tablesInOrder()
{
    for (int i = 0; i < int(std::size(kSetupTable)); ++i)
        if (kSetupTable[i].field != SetupField(i)) return false;
    for (int i = 0; i < int(std::size(kNodeTable)); ++i)
        if (kNodeTable[i].field != NodeField(i)) return false;
    return std::size(kSetupTable) == 15 && std::size(kNodeTable) == 4;
}
static_assert(tablesInOrder());

FieldPlace PlaceOf(SetupField field) { return {row(field).pos, row(field).width}; }
FieldPlace PlaceOf(NodeField field) { return {row(field).pos, row(field).width}; }

const std::array<SetupField, 15>& AllSetupFields()
{
    static const std::array<SetupField, 15> all = [] {
        std::array<SetupField, 15> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = kSetupTable[i].field;
        return a;
    }();
    return all;
}

const std::array<NodeField, 4>& AllNodeFields()
{
    static const std::array<NodeField, 4> all = {NodeField::TcpPort, NodeField::Mac, NodeField::UdpPort2,
                                                 NodeField::IpAddress};
    return all;
}

QString ReadPositions(const QString& line, int pos, int width)
{
    if (pos < 1 || width <= 0 || pos > line.size()) return {};
    return line.mid(pos - 1, width);
}

void OverwritePositions(QString& line, int pos, int width, const QString& text)
{
    if (pos < 1) return;
    for (int k = 0; k < width && k < text.size(); ++k) {
        const int index = pos - 1 + k;
        if (index >= line.size()) break;
        line[index] = text[k];
    }
}

SetupRecord SetupRecord::Parse(QStringView setupString, QStringView nodeLine)
{
    const QString setup = setupString.toString();
    const QString node = nodeLine.toString();
    SetupRecord r;
    for (const SetupRow& f : kSetupTable) {
        const QString chars = ReadPositions(setup, f.pos, f.width);
        if (f.number)
            r.*f.number = qint16(Val(chars));
        else
            r.*f.text = chars;
    }
    for (const NodeRow& f : kNodeTable) {
        const QString chars = ReadPositions(node, f.pos, f.width);
        if (f.number)
            r.*f.number = quint16(chars.toUInt(nullptr, 16));
        else
            r.*f.text = chars;
    }
    return r;
}

QString SetupRecord::FormatSetupString() const
{
    QString out;
    out.reserve(kSetupLength);
    for (const SetupRow& f : kSetupTable)
        out += fit(f.number ? unsignedDigits(this->*f.number) : this->*f.text, f.width);
    return out;
}

QString SetupRecord::FormatNodeLine() const
{
    QString out;
    for (const NodeRow& f : kNodeTable) out += f.number ? hexDigits(this->*f.number) : fit(this->*f.text, f.width);
    return out;
}

void WriteSetupNumber(QString& setupString, SetupField field, qint64 value)
{
    const SetupRow& f = row(field);
    OverwritePositions(setupString, f.pos, f.width, ZeroPadded(value, f.width));
}

void WriteSetupText(QString& setupString, SetupField field, const QString& text)
{
    const SetupRow& f = row(field);
    OverwritePositions(setupString, f.pos, f.width, text);
}

QString ReadSetupText(const QString& setupString, SetupField field)
{
    const SetupRow& f = row(field);
    return ReadPositions(setupString, f.pos, f.width);
}

qint64 ReadSetupNumber(const QString& setupString, SetupField field) { return Val(ReadSetupText(setupString, field)); }

qint16 ReadSetupOption(QString& setupString, SetupField field, int count)
{
    const qint64 v = ReadSetupNumber(setupString, field);
    if (v >= 0 && v < count && ReadSetupText(setupString, field) == QString::number(v)) return qint16(v);
    WriteSetupNumber(setupString, field, 0);
    return 0;
}

void WriteNodeNumber(QString& nodeLine, NodeField field, quint16 value)
{
    WriteNodeText(nodeLine, field, hexDigits(value));
}

void WriteNodeText(QString& nodeLine, NodeField field, const QString& text)
{
    const NodeRow& f = row(field);
    nodeLine.replace(f.pos - 1, f.width, text);
}

QString NormaliseSetupString(const QString& text)
{
    // The rule is "the first 27 characters followed by twelve zeros", which
    // for a line under 15 characters would still be short: pad to 27 instead.
    if (text.size() >= kSetupLength) return text.left(kSetupLength);
    return text + QString(kSetupLength - text.size(), u'0');
}

QString SelectionSetupString(const QString& loadedLine, int brandDigit)
{
    const int headLength = int(sizeof(kSelectionHead)) - 1;
    const QString head = loadedLine.size() == headLength ? loadedLine : QString::fromLatin1(kSelectionHead);
    return head + QString::number(brandDigit) + QString::fromLatin1(kSelectionTail);
}

QString NodeHandOffSetupString(const QString& text)
{
    return text.size() == kSetupLength ? text : QString::fromLatin1(kNodeHandOffDefault);
}

QString PrivateLabelSetupString(const QString& text, qint16 deviceType)
{
    // The line in memory is normally the 27 characters the communications
    // setup screen loaded. A shorter one (never loaded) is filled with zeros
    // to the brand digit so that it lands in its place and the ten zeros
    // below make the whole 27 again.
    const int brandEnd = row(SetupField::Brand).pos;
    QString s = text;
    if (s.size() < brandEnd) s += QString(brandEnd - s.size(), u'0');
    WriteSetupText(s, SetupField::Type, QString::number(deviceType));
    WriteSetupText(s, SetupField::Brand, QStringLiteral("8"));
    if (s.size() == brandEnd) s += QString(kSetupLength - brandEnd, u'0');
    return s;
}

QString NodeLineWithoutMac(const QString& nodeLine)
{
    const NodeRow& mac = row(NodeField::Mac);
    const int end = mac.pos - 1 + mac.width;
    QString line = nodeLine;
    if (line.size() < end) line += QString(end - line.size(), u'0');
    line.replace(mac.pos - 1, mac.width, QString(mac.width, u'0'));
    return line;
}

QString ZeroPadded(qint64 value, int width) { return (QString(width, u'0') + QString::number(value)).right(width); }

}  // namespace gs
