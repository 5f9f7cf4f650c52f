#pragma once
// The serial rates the program offers: one table for the establish screen,
// the command line, the engine and the node settings.
#include <QString>
#include <array>

namespace gs::codec {

// The ten rates of the standard set (a node offers its first seven).
inline constexpr std::array<qint32, 10> kStandardRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The ten rates of device choice 1.
inline constexpr std::array<qint32, 10> kChoiceOneRates{2400,  4800,   9600,   19200,  38400,
                                                        57600, 115200, 128000, 230400, 256000};
// How many of the standard rates the establish screen and a node show.
inline constexpr int kStandardRatesShown = 7;

// The rate set of a device choice (1: its own set, any other: the standard).
constexpr const std::array<qint32, 10>& RateSet(int deviceChoice)
{
    return deviceChoice == 1 ? kChoiceOneRates : kStandardRates;
}

// The rates as decimal texts ("9600"), the form the port settings take.
std::array<QString, 10> RateTexts(int deviceChoice);

}  // namespace gs::codec
