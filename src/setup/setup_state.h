#pragma once
// The setup string, the node line and the program-wide setup values that
// mirror their fields. One instance lives for the whole run.
#include "setup_record.h"

#include <QString>
#include <array>

namespace gs {

struct SetupState {
    // 27 positional digit fields once normalised; positions count from 1.
    QString SetupString;
    // The node line: 28 hexadecimal digits.
    QString SetupLine2;

    qint16 DeviceType = 0;
    qint16 BaudIndex = 0;
    qint16 CommPort = 0;
    qint16 ChosenProtocol = 0;
    qint16 ChosenParity = 0;
    qint16 StopBitCode = 0;
    QString AsciiAddressChar;
    qint16 MeterAddress = 0;
    QString ModbusAddressHex;
    qint16 HalfDuplex = 0;
    qint16 MultiMeterBus = 0;
    QString MeterRevision;
    qint16 ReceiveOn = 0;
    qint16 CommEstablished = 0;
    qint16 BrandCode = 0;
    qint16 DeviceChoice = 0;
    qint16 StopBits = 0;
    QString ProbeCodes;
    qint16 TransmitterSelected = 0;

    // The fields by name, through the record's table.
    qint64 Read(SetupField field) const { return ReadSetupNumber(SetupString, field); }
    void Write(SetupField field, qint64 value) { WriteSetupNumber(SetupString, field, value); }
    void WriteText(SetupField field, const QString& text) { WriteSetupText(SetupString, field, text); }
    // An option field: a digit below `count`, else set to 0 (see ReadSetupOption).
    qint16 ReadOption(SetupField field, int count) { return ReadSetupOption(SetupString, field, count); }
    void WriteNodeText(NodeField field, const QString& text) { gs::WriteNodeText(SetupLine2, field, text); }
    // The rate texts of the device choice ("9600"; the one rate table of the
    // codec), and the text of the chosen rate (empty when the rate index is
    // out of range).
    std::array<QString, 10> RateTexts() const;
    QString BaudText() const;
    // Every field of both lines at once.
    SetupRecord Record() const { return SetupRecord::Parse(SetupString, SetupLine2); }

    // Access by position, under the named fields (tests and fuzzing use it).
    // The characters at a position (from 1); what lies beyond the end
    // of the string is missing from the result.
    QString ReadField(int pos, int width) const;
    // The field's numeric value (an empty or non-digit field reads 0).
    qint64 FieldValue(int pos, int width) const;
    // Overwrites a field in place; the string never changes length, so
    // characters that would fall beyond its end are dropped.
    void OverwriteField(int pos, int width, const QString& text);
    // Writes a number as the last `width` characters of zeros followed by its
    // decimal text (port 5 in a 2-wide field gives "05").
    void OverwriteNumber(int pos, int width, qint64 value);
};

// The default texts of a fresh hand-off file.
inline constexpr char kDefaultSetupString[] = "150100010010000000000000000";
inline constexpr char kDefaultSetupLine2[] = "01F6000000000000F6CB00000000";

// Decimal text with leading zeros, cut to its last `width` characters.
QString ZeroPadded(qint64 value, int width);

}  // namespace gs
