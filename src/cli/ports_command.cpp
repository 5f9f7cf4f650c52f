// gaugeset ports: every serial port of this machine, its COM number, what it
// is, whether this user may open it, who holds it and what gets in its way.
//
//   gaugeset ports [--test] [--json] [--folder DIR]
//
// Standard output: a table, one row per port, then each trouble with its fix
// (and the udev rule that mends it for good, where one exists); with --json
// one object per port instead. --test opens each port that can be opened at
// 9600 baud, sends a short line of plain text and tells whether it comes back;
// a port the kernel console or a login uses, or that another program holds,
// is not opened (the answer says why).
// Exit status: 0 (the findings are the answer, troubles included), 2 usage
// error.
#include "app/visible_text.h"
#include "cli/commands.h"
#include "protocol/port_doctor.h"

#include <QFileInfo>
#include <cstdio>

namespace gs::cli {

const char kPortsUsage[] =
    "usage: gaugeset ports [--test] [--json] [--folder DIR]\n"
    "\n"
    "Lists every serial port of this machine: the COM number that stands for it (from ComPorts.txt or\n"
    "numbered automatically), the device and its stable /dev/serial/by-id name, what it is, whether\n"
    "you may open it, which programs hold it, and what gets in its way (group membership,\n"
    "ModemManager, brltty, an FTDI latency timer, a ttyS name with no UART behind it), each with\n"
    "its fix.\n"
    "\n"
    "  --test        open each port at 9600 baud and tell whether what is sent comes back\n"
    "                (an echoing adapter or a loop-back plug); sends a line of plain text.\n"
    "                A port the kernel console or a login uses, or that another program\n"
    "                holds, is not opened: the answer names why\n"
    "  --json        one JSON object per port instead of the table\n"
    "  --folder DIR  the working folder whose ComPorts.txt is read\n";

namespace {

QString numberCell(const PortFinding& f)
{
    if (f.Number <= 0) return QStringLiteral("-");
    const char* why = f.NumberSource == PortMap::Source::File   ? "file"
                      : f.NumberSource == PortMap::Source::Wine ? "wine"
                                                                : "auto";
    return QStringLiteral("COM%1 %2").arg(f.Number).arg(QLatin1String(why));
}

QString orDash(const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; }

}  // namespace

int RunPortsCommand(AppShell& shell, const QStringList& args)
{
    bool test = false, json = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--test"))
            test = true;
        else if (a == QLatin1String("--json"))
            json = true;
        else {
            std::fprintf(stderr, "gaugeset ports: unknown option '%s'\n%s", qPrintable(a), kPortsUsage);
            return 2;
        }
    }

    QList<PortFinding> findings = PortDoctor().Examine(shell.Folder);
    if (test) {
        for (PortFinding& f : findings) {
            if (!f.Present || f.Placeholder || !f.Readable || !f.Writable) continue;
            // Never into the console, a login or another program's line.
            f.TestResult = f.LoopTestRefusal();
            if (f.TestResult.isEmpty()) f.TestResult = PortDoctor::LoopTest(f.Device);
        }
    }

    if (json) {
        std::fputs(PortFindingsJson(findings).constData(), stdout);
        return 0;
    }

    QList<QStringList> rows;
    rows << QStringList{"COM", "DEVICE", "BY-ID", "WHAT IT IS", "ACCESS", "HOLDER", "WARNINGS"};
    for (const PortFinding& f : findings) {
        QStringList warnings;
        for (const PortWarning& w : f.Warnings) warnings << w.Short;
        rows << QStringList{numberCell(f),
                            f.Present ? f.Device : f.MapDevice,
                            orDash(QFileInfo(f.ById).fileName()),
                            f.Present ? f.Description() : QStringLiteral("-"),
                            f.AccessText(),
                            orDash(f.HolderText()),
                            orDash(warnings.join(QStringLiteral(", ")))};
    }
    // Process names, USB strings and paths come from the machine: control
    // characters in them are shown escaped, never sent to the terminal.
    for (QStringList& r : rows)
        for (QString& c : r) c = VisibleText(c);
    QList<qsizetype> width(rows[0].size(), 0);
    for (const QStringList& r : rows)
        for (int c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    for (const QStringList& r : rows) {
        QString line;
        for (int c = 0; c < r.size(); ++c) line += c + 1 < r.size() ? r[c].leftJustified(width[c] + 2) : r[c];
        std::fprintf(stdout, "%s\n", qPrintable(line));
    }
    if (findings.isEmpty()) std::fprintf(stdout, "(no serial ports)\n");
    DoctorEnvironment env = DoctorEnvironment::ThisMachine();
    if (env.Uid != 0)
        std::fprintf(stdout, "(holders: only the processes of %s can be seen without root)\n",
                     qPrintable(env.UserName));

    const auto shown = [](const QString& text) { return VisibleText(text).toLocal8Bit(); };
    for (const PortFinding& f : findings) {
        if (!f.TestResult.isEmpty())
            std::fprintf(stdout, "\n%s: loop-back test: %s\n", shown(f.Label()).constData(),
                         shown(f.TestResult).constData());
        for (const PortWarning& w : f.Warnings) {
            std::fprintf(stdout, "\n%s\n", shown(w.Text).constData());
            for (const QString& l : w.Fix.split(u'\n')) std::fprintf(stdout, "  %s\n", shown(l).constData());
            if (!w.UdevRule.isEmpty())
                std::fprintf(stdout, "  udev rule (in %s):\n    %s\n", shown(w.RuleFile).constData(),
                             shown(w.UdevRule).constData());
        }
    }
    return 0;
}

}  // namespace gs::cli
