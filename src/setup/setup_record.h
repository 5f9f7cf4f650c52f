#pragma once
// The setup record: every value the 27-character setup string and the
// 28-digit node line carry, as named, typed fields, and the one table that
// places each field in its line. This file and its table are the only code
// that knows where a field sits; everyone else names the field.
// The layout is drawn beside the table in setup_record.cpp.
#include <QString>
#include <QStringView>
#include <array>

namespace gs {

// The setup string's length once normalised.
inline constexpr int kSetupStringLength = 27;
// The node line's length.
inline constexpr int kNodeLineLength = 28;

enum class SetupField {
    Type,
    RateIndex,
    ComPort,
    Protocol,
    Parity,
    StopBitCode,
    AsciiAddress,
    Address,
    HalfDuplex,
    Revision,
    LinkState,
    Brand,
    DeviceChoice,
    StopBitsOption,
    ProbeCodes,
};

enum class NodeField { TcpPort, Mac, UdpPort2, IpAddress };

struct SetupRecord {
    qint16 Type = 0;
    qint16 RateIndex = 0;
    qint16 ComPort = 0;
    qint16 Protocol = 0;
    qint16 Parity = 0;
    qint16 StopBitCode = 0;
    QString AsciiAddress;  // one character
    qint16 Address = 0;
    qint16 HalfDuplex = 0;
    qint16 Revision = 0;
    qint16 LinkState = 0;
    qint16 Brand = 0;
    qint16 DeviceChoice = 0;
    qint16 StopBitsOption = 0;
    QString ProbeCodes;  // eight hex digits

    // The node line's fields.
    quint16 TcpPort = 0;
    QString Mac;  // twelve hex digits
    quint16 UdpPort2 = 0;
    QString IpAddress;  // eight hex digits

    // Reads every field of the two lines (a number field that is empty or
    // not a number reads 0; a field beyond the end of a short line is empty).
    static SetupRecord Parse(QStringView setupString, QStringView nodeLine);
    // The 27 characters: a number is written without its sign as its last
    // `width` digits, zero-padded on the left; a text keeps its last `width`
    // characters, zero-padded on the left.
    QString FormatSetupString() const;
    // The 28 digits: ports as four upper-case hex digits, texts as above.
    QString FormatNodeLine() const;

    bool operator==(const SetupRecord&) const = default;
};

// One row of the table: where a field sits and how it is written.
struct FieldPlace {
    int pos;    // from 1
    int width;  // characters
};
FieldPlace PlaceOf(SetupField field);
FieldPlace PlaceOf(NodeField field);
// Every field, in the order of the line.
const std::array<SetupField, 15>& AllSetupFields();
const std::array<NodeField, 4>& AllNodeFields();

// Edits of one field in place. The line never changes length: what would
// fall beyond its end is dropped, so a short line keeps its shortness.
// A number is written as its last `width` decimal digits, zero-padded ("05").
void WriteSetupNumber(QString& setupString, SetupField field, qint64 value);
// A text overwrites the field from its first character on.
void WriteSetupText(QString& setupString, SetupField field, const QString& text);
// The field's characters, and its value as a number.
QString ReadSetupText(const QString& setupString, SetupField field);
qint64 ReadSetupNumber(const QString& setupString, SetupField field);
// A single-character option field that holds a digit below `count`;
// anything else (a letter, a digit with no option behind it) is replaced
// by 0 and 0 is returned.
qint16 ReadSetupOption(QString& setupString, SetupField field, int count);

void WriteNodeNumber(QString& nodeLine, NodeField field, quint16 value);
void WriteNodeText(QString& nodeLine, NodeField field, const QString& text);

// The normalising rules of the setup string.
// The communications setup rule for a line of the wrong length: cut to 27,
// or padded on the right with zeros to 27.
QString NormaliseSetupString(const QString& text);
// The instrument selection rule for a missing file or a line under 27: the
// 16-character head (the loaded line when it is exactly 16 long, else the
// default head; pass an empty line when nothing was loaded), the brand digit, then "1100000000".
QString SelectionSetupString(const QString& loadedLine, int brandDigit);
// The node hand-off's rule: a line that is not 27 long is replaced by the
// usual default with the device and stop-bits options at 1.
QString NodeHandOffSetupString(const QString& text);
// The private-label program's line: filled with zeros to the brand digit,
// the type and brand written, and the ten trailing zeros when it was short.
QString PrivateLabelSetupString(const QString& text, qint16 deviceType);
// A serial link clears the node line's MAC address (the line padded with
// zeros to reach it).
QString NodeLineWithoutMac(const QString& nodeLine);

// Generic positional edits under the field functions (positions from 1).
// Decimal text with leading zeros, cut to its last `width` characters.
QString ZeroPadded(qint64 value, int width);
QString ReadPositions(const QString& line, int pos, int width);
void OverwritePositions(QString& line, int pos, int width, const QString& text);

}  // namespace gs
