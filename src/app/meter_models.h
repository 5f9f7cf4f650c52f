#pragma once
// What the program knows about each meter type, as one table: the type code a
// meter reports (1..8), its names, whether it is a transmitter or a counter,
// the revision thresholds of its newer series, of the standard CRC and of the
// display test, and the device program that takes over for each series.
// Identification, the establish screen, the selection screen, the
// communications setup screen and the node hand-off all read this table.
#include <QString>
#include <limits>

namespace gs {

struct MeterModel {
    // A threshold no revision passes, and one every revision passes.
    static constexpr qint64 kNever = std::numeric_limits<qint64>::max();
    static constexpr qint64 kAlways = std::numeric_limits<qint64>::min();

    int type;               // the code the meter reports
    const char* family;     // the name identification gives it ("DPM", "Counter")
    const char* shortName;  // the name a node's device list gives it ("" none)
    const char* listName;   // the name the communications setup screen lists ("" none)
    bool transmitter;
    bool counter;
    qint64 seriesTwoAbove;    // the newer series: revisions above this
    qint64 standardCrcAbove;  // Modbus RTU with the standard CRC: revisions above this
    qint64 displayTestAbove;  // the display test is offered for revisions above this
    // The device program after identification, series one and series two.
    const char* program[2];
    // The program a node hands over to: nullptr, the one of the series the
    // revision gives; "" none.
    const char* nodeProgram;
    // Offered on the instrument selection screen, series one and series two.
    bool selectable[2];

    bool SeriesTwo(qint64 revision) const { return seriesTwoAbove == kAlways || revision > seriesTwoAbove; }
    bool StandardCrc(qint64 revision) const { return revision > standardCrcAbove; }
    bool DisplayTest(qint64 revision) const { return revision > displayTestAbove; }
};

// The row of a type code; nullptr for a code outside 1..8.
const MeterModel* FindMeterModel(int type);

// Modbus RTU: whether a meter of the type at the revision computes the
// standard CRC (a type outside the table: as the panel meter does).
bool StandardCrcFor(int type, qint64 revision);

// True for the counter types (counter/timer and counter transmitter).
bool IsCounterType(int type);

// The device program for a type and series (1 or 2) after identification;
// empty for an unknown type.
QString MeterProgram(int type, int series);

// The short name a node's device list gives a type ("WT", "CTR TXMR"); empty
// for a type without one.
QString MeterShortName(int type);

}  // namespace gs
