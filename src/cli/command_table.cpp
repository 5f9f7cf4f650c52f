// The table of commands behind `gaugeset COMMAND ...`.
#include "cli/commands.h"

#include <array>

#ifndef GS_VERSION
// The default keeps VersionText compiling when the build gives no version; it must be a string
// literal so it can join the literals around it.
#define GS_VERSION "0"
#endif

namespace gs::cli {
namespace {

// One row per command; `gaugeset --help` lists them in this order.
const std::array kCommands{
    CommandEntry{"establish", "one establish attempt on a serial port, without a window", kEstablishUsage,
                 &RunEstablishCommand},
    CommandEntry{"node", "Ethernet node commands (discover, locate, show, set, password, devices, name)", kNodeUsage,
                 &RunNodeCommand},
    CommandEntry{"ports", "the serial ports: COM numbers, access, holders, troubles and their fixes", kPortsUsage,
                 &RunPortsCommand},
    CommandEntry{"scan", "find the meters: every port over rates, protocols and parities, read only", kScanUsage,
                 &RunScanCommand},
    CommandEntry{"bus", "the inventory of an RS-485 line: its format and every meter's address, read only", kBusUsage,
                 &RunBusCommand},
};

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const CommandEntry> Commands() { return kCommands; }

// An exact, case-sensitive match on the name; an unknown word gives nullptr and the caller decides
// what to print.
const CommandEntry* FindCommand(const QString& name)
{
    for (const CommandEntry& c : kCommands)
        if (name == QLatin1String(c.Name)) return &c;
    return nullptr;
}

QString ProgramUsage()
{
    QString text = QStringLiteral(
        "usage: gaugeset [--folder DIR] [--no-screens]\n"
        "       gaugeset COMMAND [options]\n"
        "       gaugeset [COMMAND] --help | --version\n"
        "\n"
        "Without a command Gaugeset opens its screens: it finds out how a meter is\n"
        "reached, identifies it, saves Settings.SSS and starts the device program.\n"
        "\n"
        "Options:\n"
        "  --folder DIR   work in DIR (Settings.SSS, C0.ID, Gaugeset.ini, the device\n"
        "                 programs and help files); the screens remember it for their\n"
        "                 next start; every command takes it too, and remembers nothing\n"
        "  --no-screens   do the start-up work and load Settings.SSS, open no window\n"
        "                 (needs no display)\n"
        "  -h, --help     print this text (after a command: the command's own)\n"
        "  -v, --version  print the version\n"
        "\n"
        "Commands:\n");
    // The list is built from kCommands, so a new row appears here by itself. A width of -10
    // left-justifies the name in ten columns, so "bus" is followed by seven spaces, then the
    // separating space, then the summary.
    for (const CommandEntry& c : kCommands)
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(c.Name), -10).arg(QLatin1String(c.Summary));
    text += QStringLiteral("\n`gaugeset COMMAND --help` describes a command; `man gaugeset` describes them all.\n");
    return text;
}

// The version is joined to the literals at compile time, ending in a newline as printed.
QString VersionText() { return QStringLiteral("gaugeset " GS_VERSION "\n"); }

}  // namespace gs::cli
