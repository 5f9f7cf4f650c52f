#pragma once
// The COM port a device program will open: the number in the hand-off file
// (positions 3-4 of the setup string, which the device programs read) and the
// device the port map gives that number.
#include "app/program_launcher.h"
#include "app/wine.h"

namespace gs {

HandOffPort HandOffPortFor(const QString& folder, const QString& devRoot = QStringLiteral("/dev"),
                           const QString& winePrefix = WinePrefix());

}  // namespace gs
