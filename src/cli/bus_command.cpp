// gaugeset bus: the inventory of one RS-485 line without a window.
//
//   gaugeset bus --port N [--rates LIST] [--protocols LIST] [--parities LIST] [--low N] [--high N]
//                [--link rs232|rs485-full|rs485-half] [--all-formats] [--json] [--trace] [--console-ok]
//
// First the line's format (the request every meter answers, at each format
// of the search space, most likely first), then every address at the format
// with meters. Reads only. Standard output: one line per meter in address
// order and a summary, or JSON objects. Standard error: the progress with the
// time left, and why nothing was found.
// Exit status: 0 meters found, 1 none (or --trace could not be written),
// 2 a bad command line (checked before the port is opened).
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/search_options.h"
#include "protocol/bus_inventory.h"
#include "protocol/port_doctor.h"
#include "protocol/port_map.h"
#include "protocol/traffic_decoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace gs::cli {

// Printed by `gaugeset bus --help` through the command table, and appended after the message of
// every usage error below, so it must name the same options that parseArgs accepts.
const char kBusUsage[] =
    "usage: gaugeset bus --port N [--rates 9600,19200] [--protocols custom-ascii,modbus-rtu,modbus-ascii]\n"
    "                    [--parities none,odd,even] [--low N] [--high N] [--link rs232|rs485-full|rs485-half]\n"
    "                    [--all-formats] [--folder DIR] [--json] [--trace] [--console-ok]\n"
    "\n"
    "Takes the inventory of an RS-485 line of several meters: finds the line's format, then every\n"
    "meter's address, type and revision, without knowing any of them. First, at each format of the\n"
    "search (the settings Settings.SSS records and the factory defaults first, as gaugeset scan\n"
    "orders them), one read every meter answers: one clean reply or several mixed (a collision)\n"
    "both mean meters live there. Then every address from --low to --high at that format, with\n"
    "the type read; each meter that answers is identified as Establish identifies it. Reads\n"
    "only: nothing is written to a meter and nothing is broadcast.\n"
    "\n"
    "  --port N          the COM number of the line (required)\n"
    "  --rates LIST      rates of the device option's rate set (default: the rates the\n"
    "                    establish screen offers)\n"
    "  --protocols LIST  custom-ascii, modbus-rtu, modbus-ascii (default: all three)\n"
    "  --parities LIST   none, odd, even for the Modbus protocols (default: all three)\n"
    "  --low N, --high N the addresses swept (default: the protocol's whole range, 1-31 for\n"
    "                    Custom ASCII, 1-247 for Modbus)\n"
    "  --link L          rs232, rs485-full or rs485-half (default: as Settings.SSS records)\n"
    "  --all-formats     go on after the first format with meters (a meter set to another rate\n"
    "                    than its neighbours is found only so)\n"
    "  --folder DIR      the working folder\n"
    "  --json            one JSON object per meter, then one for the line\n"
    "  --trace           the traffic of every step on standard error, one decoded line per\n"
    "                    frame or event (as gaugeset establish --trace prints it)\n"
    "  --console-ok      take the inventory of a port the kernel console or a login uses\n"
    "\n"
    "Standard output: one line per meter in address order, then a summary, such as\n"
    "  COM3 19200 modbus-rtu none address 12: DPM Revision 68\n"
    "  3 meters at 19200 modbus-rtu none; addresses 3, 12, 40\n"
    "With --json: {\"port\":3,\"baud\":19200,\"protocol\":\"modbus-rtu\",\"parity\":\"none\",\"address\":12,\n"
    "\"meter\":\"DPM\",\"type\":1,\"revision\":68} per meter, then\n"
    "{\"port\":3,\"formats\":[...],\"collision\":true,\"meters\":3}.\n"
    "Standard error: the progress with the time left (on a terminal one line that fits its width),\n"
    "and every format tried when no meter answered.\n"
    "Exit status: 0 meters found, 1 none or the trace could not be written, 2 usage error.\n";

namespace {

// Every check made before the port is opened ends here: the message, then the whole usage on
// standard error, and status 2 returned so a caller can write `return usageError(...)`.
int usageError(const QString& message)
{
    std::fprintf(stderr, "gaugeset bus: %s\n%s", qPrintable(message), kBusUsage);
    return 2;
}

// -1 in port, low or high means the option was not given; low and high are handed to the bus
// search as they stand.
struct BusArgs {
    int port = -1;
    SearchOptions search;
    int low = -1, high = -1;
    bool json = false, trace = false, allFormats = false, consoleOk = false;
};

// Takes "--name value" and "--name=value"; the four flags take no value. Search options go to
// ReadSearchOption first, and only the names it does not claim are read here. For example,
// "--low=5" splits into "--low" and "5", while "--json=1" becomes "--json", which is not a valued
// name, so it is refused as an unknown option.
bool parseArgs(const QStringList& args, BusArgs* o, QString* error)
{
    // The names that take a value; any other word that is not one of the flags is refused.
    static const QStringList valued{QStringLiteral("--port"),      QStringLiteral("--rates"),
                                    QStringLiteral("--protocols"), QStringLiteral("--parities"),
                                    QStringLiteral("--link"),      QStringLiteral("--low"),
                                    QStringLiteral("--high")};
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i], value;
        // The flag is matched against the whole word, so a repeated flag only sets its bool again.
        if (name == u"--json" || name == u"--trace" || name == u"--all-formats" || name == u"--console-ok") {
            (name == u"--json"          ? o->json
             : name == u"--trace"       ? o->trace
             : name == u"--all-formats" ? o->allFormats
                                        : o->consoleOk) = true;
            continue;
        }
        const qsizetype eq = name.indexOf(u'=');
        // The word is split only when it starts with "--" and holds an '=' after its first
        // character.
        const bool inlineValue = name.startsWith(u"--") && eq > 0;
        if (inlineValue) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (!valued.contains(name)) {
            *error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return false;
        }
        if (!inlineValue) {
            // A valued option that is the last word has nothing to read.
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            // The ++i consumes the value so the loop does not read it as an option; the next word
            // is taken whatever it is, so "--port --json" fails as a COM number.
            value = args[++i];
        }
        bool ok = true;
        // ReadSearchOption either claims the name or answers NotMine; a claim that is not Read
        // fails the parse with the error it was given to fill.
        if (const OptionRead read = ReadSearchOption(name, value, &o->search, error); read != OptionRead::NotMine) {
            ok = read == OptionRead::Read;
        } else if (name == u"--port") {
            o->port = value.toInt(&ok);
            // toInt clears ok on text that is not a number; for example, "--port 100" and "--port
            // x" both end here.
            ok = ok && o->port >= 1 && o->port <= 99;
            if (!ok) *error = QStringLiteral("'%1' is not a COM number 1 to 99").arg(value);
        } else {
            // Whatever name neither ReadSearchOption nor --port takes is stored as --low when it
            // is that, and otherwise as --high.
            int& target = name == u"--low" ? o->low : o->high;
            target = value.toInt(&ok);
            // 1-247 is the Modbus range; the tighter Custom ASCII bound is checked in
            // RunBusCommand once the search space is known.
            ok = ok && target >= 1 && target <= 247;
            if (!ok) *error = QStringLiteral("'%1' is not a bus address (1-247)").arg(value);
        }
        if (!ok) return false;
    }
    // Accepted ports are 1-99, so a negative value can only mean --port never appeared.
    if (o->port < 0) {
        *error = QStringLiteral("--port is required: the COM number of the line");
        return false;
    }
    // Only a pair of given bounds is compared, so "--low 40 --high 12" is refused, while a single
    // bound is passed on unchecked.
    if (o->low > 0 && o->high > 0 && o->low > o->high) {
        *error = QStringLiteral("--low %1 is above --high %2").arg(o->low).arg(o->high);
        return false;
    }
    return true;
}

// Rate, protocol word and parity word, for example "19200 modbus-rtu none", used in the progress
// line and in the list of formats tried. The two-argument arg fills %2 and %3 in one pass.
QString formatWords(const findmeter::Combination& c)
{
    return QStringLiteral("%1 %2 %3")
        .arg(c.baud)
        .arg(findmeter::ProtocolWord(c.protocol), findmeter::ParityWord(c.parity));
}

}  // namespace

// Stage 1 names the format being tried; any other stage names the format, the address and the
// meters found so far. The counts and times are added in both stages, for example "COM3 19200
// modbus-rtu none address 12, 2 meters  40/247  12.3 s, 30.1 s left".
QString BusProgressText(const findmeter::BusProgress& p, int columns)
{
    QString text;
    if (p.stage == 1)
        text = QStringLiteral("COM%1 the line's format: %2").arg(p.port).arg(formatWords(p.current));
    else
        text = QStringLiteral("COM%1 %2 address %3, %4 %5")
                   .arg(p.port)
                   .arg(formatWords(p.current))
                   .arg(p.address)
                   .arg(p.meters)
                   .arg(p.meters == 1 ? QStringLiteral("meter") : QStringLiteral("meters"));
    // Milliseconds become seconds with one decimal, so 1234 ms prints as "1.2".
    text += QStringLiteral("  %1/%2  %3 s, %4 s left")
                .arg(p.done)
                .arg(p.total)
                .arg(p.elapsedMs / 1000.0, 0, 'f', 1)
                .arg(p.leftMs / 1000.0, 0, 'f', 1);
    // A negative width leaves the text uncut, for output that is not a terminal.
    return columns < 0 ? text : FitToWidth(text, columns);
}

// Parses the words, builds the search space from the working folder, refuses a reserved port, runs
// the search to its end with progress and optional trace on standard error, then prints the meters
// and the line. Every usage error returns before any port is opened.
int RunBusCommand(AppShell& shell, const QStringList& args)
{
    BusArgs o;
    QString error;
    if (!parseArgs(args, &o, &error)) return usageError(error);
    findmeter::BusSpace bus;
    // The search space comes from the folder's settings and the options; a problem there is also a
    // usage error.
    if (!BuildSearchSpace(shell.Folder, o.search, &bus.space, &error)) return usageError(error);
    // When the only protocol in the space is 0, which the message names Custom ASCII, a --low
    // above 31 leaves no address to sweep. A space that mixes protocols is not refused.
    if (o.low > 31 && bus.space.protocols == QList<qint16>{0})
        return usageError(QStringLiteral("Custom ASCII addresses are 1-31; --low %1 leaves none").arg(o.low));
    // Whatever ports the search space held, only the one named by --port is searched.
    bus.space.ports = {qint16(o.port)};
    bus.low = o.low;
    bus.high = o.high;
    bus.allFormats = o.allFormats;

    // The console's or a login's port is refused unless asked for.
    AllowReservedPorts(o.consoleOk);
    // Only the port map entry with this COM number is checked. Without such an entry, or with
    // --console-ok, nothing is refused here.
    const PortMap map = PortMap::Load(shell.Folder);
    for (const PortMap::Entry& e : map.Entries()) {
        if (e.number != o.port || o.consoleOk) continue;
        const QString reserved = ReservedPortReason(e.device);
        if (!reserved.isEmpty())
            return usageError(
                QStringLiteral("COM%1 (%2): %3 (--console-ok takes it anyway)").arg(e.number).arg(e.device, reserved));
    }

    ProgressLine progress;
    findmeter::BusSearch search(findmeter::SystemPortFactory(shell.Folder));
    // Starts at 0, which matches neither stage, so the first report always prints.
    int lastStage = 0;
    QObject::connect(&search, &findmeter::BusSearch::progress, [&](const findmeter::BusProgress& p) {
        // Elsewhere than on a terminal: a line at each stage and every 16 addresses.
        if (progress.isTerminal() || p.stage != lastStage || (p.stage == 2 && p.address % 16 == 0))
            progress.Show(BusProgressText(p, progress.Width()));
        lastStage = p.stage;
    });
    bool traceLost = false;
    if (o.trace) {
        // Steps are recorded only with --trace. Each batch clears the progress line first, so
        // trace lines do not run into it; a failed write is kept and changes the exit status at
        // the end.
        search.RecordSteps(true);
        QObject::connect(&search, &findmeter::BusSearch::traffic, [&](const QList<TrafficEntry>& entries) {
            progress.Clear();
            if (std::fputs(TrafficReportText(DecodeTraffic(entries), 0).toUtf8().constData(), stderr) < 0 ||
                std::fflush(stderr) != 0)
                traceLost = true;
        });
    }
    // Start, then block until the search ends; both handlers above run during this wait.
    search.Start(bus);
    search.WaitFinished();
    // The progress line goes before the results are written to standard output.
    progress.Clear();
    const findmeter::BusOutcome& out = search.Outcome();

    // The line has a collision when any format tried saw one.
    bool collision = false;
    for (const findmeter::BusFormat& f : out.formats) collision = collision || f.collision;
    // One line or JSON object per meter, in the order the outcome lists them.
    for (const findmeter::BusMeter& b : out.meters) {
        const findmeter::FoundMeter& m = b.meter;
        if (o.json) {
            std::fprintf(stdout, "%s\n",
                         QJsonDocument(findmeter::MeterJson(m)).toJson(QJsonDocument::Compact).constData());
        } else {
            std::fprintf(stdout, "%s\n", qPrintable(m.Line()));
        }
    }
    if (o.json) {
        // The size is cast to int because QJsonValue takes no qsizetype.
        const QJsonObject line{{"port", out.port},
                               {"formats", findmeter::BusFormatsJson(out.formats)},
                               {"collision", collision},
                               {"meters", int(out.meters.size())}};
        std::fprintf(stdout, "%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    } else {
        for (const QString& s : out.Summary()) std::fprintf(stdout, "%s\n", qPrintable(s));
    }
    // Standard output is flushed before the messages on standard error, so the two keep their
    // order on a shared terminal.
    std::fflush(stdout);
    if (out.meters.isEmpty()) {
        std::fprintf(stderr, "COM%d: %s\n", o.port, qPrintable(out.reason));
        // The list of formats tried is left out when the search was cancelled or the port failed,
        // since the reason then already says why.
        if (!out.tried.isEmpty() && !out.cancelled && !out.portFault) {
            QStringList tried;
            for (const findmeter::Combination& c : out.tried) tried << formatWords(c);
            std::fprintf(stderr, "tried: %s\n", qPrintable(tried.join(QStringLiteral(", "))));
        }
        return 1;
    }
    // The echo advice is shown only when the link is not RS-485 half duplex.
    if (out.echo && bus.space.link != findmeter::Link::Rs485Half)
        std::fprintf(stderr, "COM%d: %s\n", o.port, findmeter::kEchoAdvice);
    // Meters were found, so only a trace that could not be written makes the status 1.
    return traceLost ? 1 : 0;
}

}  // namespace gs::cli
