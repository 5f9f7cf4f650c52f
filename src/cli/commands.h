#pragma once
// The headless commands: each takes the start-up shell and the words after
// its own name, prints to standard output and standard error, and returns the
// exit status (0 success, 1 failed attempt, 2 usage error).
//
// A new command is one function and one usage text here, and one row in the
// table of command_table.cpp; the front (main.cpp) answers its --help and
// --version and hands it its words.
#include "app/startup.h"

#include <QList>
#include <QStringList>
#include <span>

namespace gs::findmeter {
struct Progress;
struct BusProgress;
}  // namespace gs::findmeter

namespace gs::cli {

int RunBusCommand(AppShell& shell, const QStringList& args);
int RunEstablishCommand(AppShell& shell, const QStringList& args);
int RunNodeCommand(AppShell& shell, const QStringList& args);
int RunPortsCommand(AppShell& shell, const QStringList& args);
int RunScanCommand(AppShell& shell, const QStringList& args);

// What `gaugeset COMMAND --help` prints (and a usage error repeats on
// standard error): the synopsis, then one line or more per option.
extern const char kBusUsage[];
extern const char kEstablishUsage[];
extern const char kNodeUsage[];
extern const char kPortsUsage[];
extern const char kScanUsage[];

// The scan's progress line for the ports being searched (in port order) in
// at most `columns` characters (-1: no limit): one port in full; several as
// the tries and the time left of them all, then each port as far as it fits.
QString ScanProgressText(const QList<findmeter::Progress>& ports, int columns, int waiting = 0);
// The bus inventory's progress line in at most `columns` characters (-1: no
// limit): the stage, the format or address, the meters so far, the time left.
QString BusProgressText(const findmeter::BusProgress& p, int columns);

struct CommandEntry {
    const char* Name;     // the word after "gaugeset"
    const char* Summary;  // one line in `gaugeset --help`
    const char* Usage;    // the command's own --help text
    int (*Run)(AppShell& shell, const QStringList& args);
};

// Every command, in the order `gaugeset --help` lists them.
std::span<const CommandEntry> Commands();
const CommandEntry* FindCommand(const QString& name);

// The program's own --help (the screens, the common options, the commands).
QString ProgramUsage();
QString VersionText();

}  // namespace gs::cli
