#pragma once
// The setup string and the node line, which hold every setup value once, and
// beside them the few values of the run that are not fields of the lines.
// One instance lives for the whole run.
#include "setup_record.h"

#include <QString>
#include <array>

namespace gs {

struct SetupState {
    // 27 positional digit fields once normalised; positions count from 1.
    QString SetupString;
    // The node line: 28 hexadecimal digits.
    QString SetupLine2;

    // Not fields, or not yet: values that on purpose differ from the string
    // for a while. The string takes them when an attempt succeeds.
    // The meter as the screens set it up and identification finds it: its
    // type (a counter may become the counter transmitter, 3 -> 7), revision
    // and addresses. Why none of them can be read from its field (or kept by
    // the engine and read from the field when an attempt starts) without the
    // program doing something else:
    // - DeviceType: the private-label options set 1 or 5 before Continue writes the field, identification turns a
    //   counter into 7 after writing 3, and a failed attempt leaves the type the meter reported (the field keeps the
    //   old one) for the next attempt's stop bits and counter rule and for Find Meter.
    // - MeterRevision: the communications setup screen sets "0" each time it shows while the field keeps the last
    //   revision found, and the Custom ASCII framing and the counter rule read it before identification sets it.
    // - AsciiAddressChar: the address typed on the communications setup screen waits here until an attempt
    //   succeeds, the device-choice-1 probe sets "01" where the field takes "1", and a run starts empty.
    // - MeterAddress: the Modbus address typed on the communications setup screen waits here until identification
    //   writes the field, and a run starts at 0 (Find Meter reads it).
    // - ModbusAddressHex: no field of its own: the requests' address, "FF" on a one-meter bus during an attempt;
    //   the node hand-off leaves it as it was.
    // - HalfDuplex: the link buttons set it and the field takes it only when an attempt succeeds (Back and Quit
    //   after a failure save the old link), and a run starts at 0 (Find Meter and the attempt read it).
    qint16 DeviceType = 0;
    QString MeterRevision;
    QString AsciiAddressChar;
    qint16 MeterAddress = 0;
    QString ModbusAddressHex;
    // The establish screen's port: any number up to 32767 (the field keeps
    // two digits; a missing or 0 field reads as Com 1).
    qint16 CommPort = 0;
    // The link the operator clicked on the communications setup screen (1:
    // RS-485 half duplex), whether the bus has several meters (1: the
    // entered address, else the wildcard), and the transmitter choice of the
    // device options (a counter below revision 66 is then the transmitter).
    qint16 HalfDuplex = 0;
    qint16 MultiMeterBus = 0;
    qint16 TransmitterSelected = 0;
    // 1 once an attempt of this run succeeded (the selection screen asks).
    qint16 CommEstablished = 0;
    // The program's brand code (the brand field holds its digit).
    qint16 BrandCode = 0;

    // The fields by name, through the record's table.
    qint64 Read(SetupField field) const { return ReadSetupNumber(SetupString, field); }
    void Write(SetupField field, qint64 value) { WriteSetupNumber(SetupString, field, value); }
    void WriteText(SetupField field, const QString& text) { WriteSetupText(SetupString, field, text); }
    // An option field: a digit below `count`, else set to 0 (see ReadSetupOption).
    qint16 ReadOption(SetupField field, int count) { return ReadSetupOption(SetupString, field, count); }
    void WriteNodeText(NodeField field, const QString& text) { gs::WriteNodeText(SetupLine2, field, text); }
    // Fields the screens choose, read where the string holds them.
    qint16 Protocol() const { return qint16(Read(SetupField::Protocol)); }  // 0 Custom ASCII, 1 RTU, 2 Modbus ASCII
    qint16 Parity() const { return qint16(Read(SetupField::Parity)); }      // 0 none, 1 odd, 2 even
    qint16 BaudIndex() const { return qint16(Read(SetupField::RateIndex)); }
    qint16 DeviceChoice() const { return qint16(Read(SetupField::DeviceChoice)); }
    qint16 StopBits() const { return qint16(Read(SetupField::StopBitsOption)); }
    // The rate texts of the device choice ("9600"; the one rate table of the
    // codec), the chosen rate (0 when the rate index is out of range) and its
    // text (then empty).
    std::array<QString, 10> RateTexts() const;
    qint32 BaudRate() const;
    QString BaudText() const;
    // Every field of both lines at once.
    SetupRecord Record() const { return SetupRecord::Parse(SetupString, SetupLine2); }

    // Reading by position, under the named fields (tests and fuzzing use
    // it; every write goes through a named field). The characters at a
    // position (from 1); what lies beyond the end of the string is missing
    // from the result.
    QString ReadField(int pos, int width) const;
    // The field's numeric value (an empty or non-digit field reads 0).
    qint64 FieldValue(int pos, int width) const;
};

// The default texts of a fresh hand-off file.
inline constexpr char kDefaultSetupString[] = "150100010010000000000000000";
inline constexpr char kDefaultSetupLine2[] = "01F6000000000000F6CB00000000";

}  // namespace gs
