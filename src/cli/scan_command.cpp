// gaugeset scan: the Find Meter search without a window.
//
//   gaugeset scan [--ports 1,3,5] [--rates 9600,19200]
//                 [--protocols custom-ascii,modbus-rtu,modbus-ascii] [--parities none,odd,even]
//                 [--link rs232|rs485-full|rs485-half] [--address N] [--folder DIR] [--json] [--establish]
//                 [--trace] [--console-ok]
//
// Every port is searched by a worker of its own; probes only read. Standard
// error: progress (one updating line on a terminal, fitted to its width; plain
// lines otherwise). Standard output, by port number whatever port finishes
// first: one line per meter found, or with --json one object per meter and one
// per port where none was found. --establish: when exactly one
// meter is found, the attempt `gaugeset establish` makes, on that meter.
// --trace: the decoded traffic of every try on standard error, a try's lines
// together, in the format of `gaugeset establish --trace`.
// Exit status: 0 a meter found (and with --establish the attempt succeeded),
// 1 none (or --trace could not be written), 2 a bad command line (checked
// before any port is opened), or --ports naming the console's or a login's
// port without --console-ok.
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/search_options.h"
#include "protocol/find_meter.h"
#include "protocol/port_doctor.h"
#include "protocol/port_map.h"
#include "protocol/traffic_decoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace gs::cli {

const char kScanUsage[] =
    "usage: gaugeset scan [--ports 1,3,5] [--rates 9600,19200]\n"
    "                     [--protocols custom-ascii,modbus-rtu,modbus-ascii] [--parities none,odd,even]\n"
    "                     [--link rs232|rs485-full|rs485-half] [--address N] [--folder DIR] [--json]\n"
    "                     [--establish] [--trace] [--console-ok]\n"
    "\n"
    "Finds the meters on the serial ports: every port at once, each over the rates, protocols and\n"
    "parities asked for, most likely first (the settings Settings.SSS records, the factory\n"
    "defaults, the common rates). Each try is a read the meters answer; nothing is written to a\n"
    "meter. A port stops at its first meter. A first pass waits briefly for each reply; only a port\n"
    "where it finds nothing is searched again with the full reply wait.\n"
    "\n"
    "  --ports LIST      COM numbers, separated by commas (default: every mapped port)\n"
    "  --rates LIST      rates of the device option's rate set (default: the rates the\n"
    "                    establish screen offers)\n"
    "  --protocols LIST  custom-ascii, modbus-rtu, modbus-ascii (default: all three)\n"
    "  --parities LIST   none, odd, even for the Modbus protocols (default: all three)\n"
    "  --link L          rs232, rs485-full or rs485-half (default: as Settings.SSS records)\n"
    "  --address N       the RS-485 bus address to ask (1-31 Custom ASCII, 1-247 Modbus);\n"
    "                    without it the one meter on the bus is asked\n"
    "  --folder DIR      the working folder\n"
    "  --json            one JSON object per meter found and per port with none\n"
    "  --establish       when exactly one meter is found, make the establish attempt on it\n"
    "                    (as gaugeset establish does) and save Settings.SSS\n"
    "  --trace           the traffic of every try on standard error, one decoded line per\n"
    "                    frame or event (as gaugeset establish --trace prints it)\n"
    "  --console-ok      search a port the kernel console or a login uses, too. Without it such\n"
    "                    a port is skipped (told on standard error), and --ports naming it is\n"
    "                    refused (exit status 2): the probes would land on the console\n"
    "\n"
    "Standard output: one line per meter, by port number, such as\n"
    "  COM3 9600 modbus-rtu none address 1: DPM Revision 68\n"
    "Standard error: the progress, with the time left (on a terminal one line that fits its width),\n"
    "and the reason for each port where no meter was found.\n"
    "Where several meters answer at once (a bus), the port's result says so: take its inventory\n"
    "with gaugeset bus (with --json the port's object carries \"bus\": its baud, protocol, parity).\n"
    "At most 32 ports are searched at once (fewer under a low open-file limit, told on standard\n"
    "error); the others wait. Two COM numbers that reach one device are searched once; the other\n"
    "is reported as \"the same device as COMn\" (with --json: \"sameAs\").\n"
    "A meter that answers only with a Modbus exception counts as found (it is there, at that\n"
    "rate, protocol and parity): its line says \"answers with exception N\" (with --json:\n"
    "\"exception\": N).\n"
    "Exit status: 0 a meter found (with --establish: and the attempt succeeded), 1 none found\n"
    "or the trace could not be written, 2 usage error, 130 interrupted (every port closed).\n";

namespace {

const QStringList kValuedOptions{QStringLiteral("--ports"),    QStringLiteral("--rates"), QStringLiteral("--protocols"),
                                 QStringLiteral("--parities"), QStringLiteral("--link"),  QStringLiteral("--address")};

int usageError(const QString& message)
{
    std::fprintf(stderr, "gaugeset scan: %s\n%s", qPrintable(message), kScanUsage);
    return 2;
}

struct ScanArgs {
    std::optional<QList<qint16>> ports;
    SearchOptions search;
    int address = -1;
    bool json = false, establish = false, trace = false, consoleOk = false;
};

bool parseArgs(const QStringList& args, ScanArgs* o, QString* error)
{
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i], value;
        if (name == u"--json" || name == u"--establish" || name == u"--trace" || name == u"--console-ok") {
            (name == u"--json"         ? o->json
             : name == u"--trace"      ? o->trace
             : name == u"--console-ok" ? o->consoleOk
                                       : o->establish) = true;
            continue;
        }
        const qsizetype eq = name.indexOf(u'=');
        const bool inlineValue = name.startsWith(u"--") && eq > 0;
        if (inlineValue) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        // An unknown word is told as such, not as an option without its value.
        if (!kValuedOptions.contains(name)) {
            *error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
        }
        bool ok = true;
        if (const OptionRead read = ReadSearchOption(name, value, &o->search, error); read != OptionRead::NotMine) {
            ok = read == OptionRead::Read;
        } else if (name == u"--ports") {
            QList<qint16> v;
            ok = ReadPortList(value, &v);
            o->ports = v;
            if (!ok) *error = QStringLiteral("'%1' is not a list of COM numbers 1 to 99").arg(value);
        } else if (name == u"--address") {
            o->address = value.toInt(&ok);
            ok = ok && o->address >= 1 && o->address <= 247;
            if (!ok) *error = QStringLiteral("'%1' is not a bus address (1-247)").arg(value);
        } else {
            *error = QStringLiteral("unknown option '%1'").arg(name);
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

QString progressText(const findmeter::Progress& p)
{
    return QStringLiteral("COM%1 pass %2: %3 %4 %5  %6/%7  %8 s, %9 s left")
        .arg(p.port)
        .arg(p.pass)
        .arg(p.current.baud)
        .arg(findmeter::ProtocolWord(p.current.protocol), findmeter::ParityWord(p.current.parity))
        .arg(p.tried)
        .arg(p.total)
        .arg(p.elapsedMs / 1000.0, 0, 'f', 1)
        .arg(p.leftMs / 1000.0, 0, 'f', 1);
}

// SIGINT and SIGTERM noted rather than ending the program at once, while it
// lives; a second one ends it as usual.
class ScopedInterrupt {
public:
    ScopedInterrupt()
    {
        s_signal = 0;
        struct sigaction sa {};
        sa.sa_handler = [](int sig) { s_signal = sig; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &sa, &m_oldInt);
        ::sigaction(SIGTERM, &sa, &m_oldTerm);
    }
    ~ScopedInterrupt()
    {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    ScopedInterrupt(const ScopedInterrupt&) = delete;
    ScopedInterrupt& operator=(const ScopedInterrupt&) = delete;
    static int Signal() { return s_signal; }

private:
    static inline volatile std::sig_atomic_t s_signal = 0;
    struct sigaction m_oldInt {
    }, m_oldTerm{};
};

}  // namespace

QString ScanProgressText(const QList<findmeter::Progress>& ports, int columns, int waiting)
{
    const auto fit = [columns](const QString& text) { return columns < 0 ? text : FitToWidth(text, columns); };
    const QString queued = waiting > 0 ? QStringLiteral(", %1 waiting").arg(waiting) : QString();
    if (ports.size() == 1) return fit(progressText(ports.first()) + queued);
    int tried = 0, total = 0;
    qint64 elapsedMs = 0, leftMs = 0;
    for (const findmeter::Progress& p : ports) {
        tried += p.tried;
        total += p.total;
        elapsedMs = qMax(elapsedMs, p.elapsedMs);
        leftMs = qMax(leftMs, p.leftMs);  // the ports are searched side by side
    }
    QString line = QStringLiteral("%1 ports: %2/%3  %4 s, %5 s left")
                       .arg(ports.size())
                       .arg(tried)
                       .arg(total)
                       .arg(elapsedMs / 1000.0, 0, 'f', 1)
                       .arg(leftMs / 1000.0, 0, 'f', 1) +
                   queued;
    const QString more = QStringLiteral(" | ...");
    for (const findmeter::Progress& p : ports) {
        const QString part =
            QStringLiteral(" | COM%1 %2 %3 %4 %5/%6")
                .arg(p.port)
                .arg(p.current.baud)
                .arg(findmeter::ProtocolWord(p.current.protocol), findmeter::ParityWord(p.current.parity))
                .arg(p.tried)
                .arg(p.total);
        // Whole ports only; the last one that fits may have to make room for the mark.
        const bool last = &p == &ports.last();
        if (columns < 0 || line.size() + part.size() + (last ? 0 : more.size()) <= columns) {
            line += part;
        } else {
            if (line.size() + more.size() <= columns) line += more;
            break;
        }
    }
    return fit(line);
}

int RunScanCommand(AppShell& shell, const QStringList& args)
{
    ScanArgs o;
    QString error;
    if (!parseArgs(args, &o, &error)) return usageError(error);

    findmeter::SearchSpace space;
    if (!BuildSearchSpace(shell.Folder, o.search, &space, &error)) return usageError(error);
    const int link = int(space.link);
    if (o.address > 0) {
        if (link == 0)
            return usageError(QStringLiteral("--address needs an RS-485 link (--link rs485-full or rs485-half)"));
        if (space.protocols.contains(0) && o.address > 31)
            return usageError(QStringLiteral("'%1' is not a Custom ASCII address (1-31)").arg(o.address));
        space.address = o.address;
    }
    // The console's or a login's port: skipped by a search of every port,
    // refused when named, unless asked for.
    AllowReservedPorts(o.consoleOk);
    const PortMap map = PortMap::Load(shell.Folder);
    QStringList skipped;
    for (const PortMap::Entry& e : map.Entries()) {
        const bool named = o.ports && o.ports->contains(e.number);
        if (o.ports && !named) continue;
        const QString reserved = o.consoleOk ? QString() : ReservedPortReason(e.device);
        if (reserved.isEmpty()) {
            if (!o.ports) space.ports << e.number;
            continue;
        }
        const QString text = QStringLiteral("COM%1 (%2): %3").arg(e.number).arg(e.device, reserved);
        if (named) return usageError(text + QStringLiteral(" (--console-ok searches it anyway)"));
        skipped << text;
        std::fprintf(stderr, "%s: skipped\n", qPrintable(text));
        if (o.json) {
            const QJsonObject j{{"port", e.number}, {"found", false}, {"skipped", true}, {"reason", reserved}};
            std::fprintf(stdout, "%s\n", QJsonDocument(j).toJson(QJsonDocument::Compact).constData());
        }
    }
    if (o.ports) space.ports = *o.ports;
    if (space.ports.isEmpty()) {
        std::fprintf(stderr, "gaugeset scan: %s (see gaugeset ports)\n",
                     skipped.isEmpty() ? "no serial port is mapped" : "no serial port is left to search");
        return 1;
    }

    ProgressLine progress;
    QMap<qint16, findmeter::Progress> searching;  // the ports still searched, for the one terminal line
    findmeter::FindMeterSearch search(findmeter::SystemPortFactory(shell.Folder));
    search.SetIdentity(findmeter::SystemPortIdentity(shell.Folder));
    QObject::connect(&search, &findmeter::FindMeterSearch::progress, [&](const findmeter::Progress& p) {
        if (progress.isTerminal()) {
            searching[p.port] = p;
            progress.Show(ScanProgressText(searching.values(), progress.Width(), search.Waiting()));
        } else if (p.tried == 0 || (p.pass == 2 && p.tried == p.total / 2)) {
            const int waiting = search.Waiting();
            progress.Show(progressText(p) + (waiting > 0 ? QStringLiteral(", %1 waiting").arg(waiting) : QString()));
        }
    });
    bool traceLost = false;  // a trace asked for and not written fails the command
    if (o.trace) {
        QObject::connect(&search, &findmeter::FindMeterSearch::probeTraffic, [&](const findmeter::ProbeTraffic& t) {
            progress.Clear();  // the progress line comes back with the next progress
            if (std::fputs(TrafficReportText(DecodeTraffic(t.entries), 0).toUtf8().constData(), stderr) < 0 ||
                std::fflush(stderr) != 0)
                traceLost = true;
        });
    }
    QList<findmeter::FoundMeter> found;
    // The ports' results in port order: a port's is printed once every port
    // before it has finished, so the output does not depend on which line
    // is the faster one.
    QList<qint16> order = space.ports;
    std::sort(order.begin(), order.end());
    qsizetype nextPrinted = 0;
    QMap<qint16, findmeter::PortOutcome> finished;
    const auto print = [&](const findmeter::PortOutcome& out) {
        if (out.found) {
            found << out.meter;
            const findmeter::FoundMeter& m = out.meter;
            if (o.json) {
                QJsonObject j = findmeter::MeterJson(m);
                if (out.echo && space.link != findmeter::Link::Rs485Half)
                    j.insert("advice", QString::fromLatin1(findmeter::kEchoAdvice));
                std::fprintf(stdout, "%s\n", QJsonDocument(j).toJson(QJsonDocument::Compact).constData());
            } else {
                QString line = m.Line();
                if (out.echo && space.link != findmeter::Link::Rs485Half)
                    line += QStringLiteral("; ") + QString::fromLatin1(findmeter::kEchoAdvice);
                std::fprintf(stdout, "%s\n", qPrintable(line));
            }
        } else {
            if (o.json) {
                QJsonObject j{{"port", out.port}, {"found", false}, {"reason", out.reason}};
                if (out.sameAs != 0) j.insert("sameAs", out.sameAs);
                // Several meters answered at once: the format of the bus.
                if (out.bus)
                    j.insert("bus", QJsonObject{{"baud", out.bus->baud},
                                                {"protocol", findmeter::ProtocolWord(out.bus->protocol)},
                                                {"parity", findmeter::ParityWord(out.bus->parity)}});
                std::fprintf(stdout, "%s\n", QJsonDocument(j).toJson(QJsonDocument::Compact).constData());
            }
            std::fprintf(stderr, "COM%d: %s\n", out.port, qPrintable(out.reason));
        }
        std::fflush(stdout);
        std::fflush(stderr);
    };
    const auto printReady = [&] {
        while (nextPrinted < order.size() && finished.contains(order[nextPrinted]))
            print(finished.take(order[nextPrinted++]));
    };
    QObject::connect(&search, &findmeter::FindMeterSearch::portFinished, [&](const findmeter::PortOutcome& out) {
        progress.Clear();
        searching.remove(out.port);
        finished.insert(out.port, out);
        printReady();
    });
    // Ctrl-C (or a termination) cancels the search: every worker closes its
    // port, and so gives up its lock file, before the command ends.
    const ScopedInterrupt interrupt;
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, [&] {
        if (ScopedInterrupt::Signal() != 0) search.Cancel();
    });
    interruptWatch.start(50);
    search.Start(space);
    if (!search.LimitNote().isEmpty()) std::fprintf(stderr, "gaugeset scan: %s\n", qPrintable(search.LimitNote()));
    search.WaitFinished();
    interruptWatch.stop();
    // Whatever is still held (a port the search never reported) in port order.
    progress.Clear();
    printReady();
    for (const findmeter::PortOutcome& out : std::as_const(finished)) print(out);
    if (const int sig = ScopedInterrupt::Signal(); sig != 0) {
        std::fprintf(stderr, "gaugeset scan: interrupted; every port is closed\n");
        return 128 + sig;
    }

    if (found.isEmpty() || (traceLost && !o.establish)) return 1;
    if (!o.establish) return 0;
    if (found.size() != 1) {
        std::fprintf(stderr, "gaugeset scan: %lld meters found: --establish needs exactly one (choose with --ports)\n",
                     static_cast<long long>(found.size()));
        return 1;
    }
    // The attempt of `gaugeset establish`, with the clicks that choose this
    // meter's protocol, parity, port and rate.
    const findmeter::FoundMeter& m = found.first();
    QStringList words{QStringLiteral("--port"),     QString::number(m.port),
                      QStringLiteral("--baud"),     QString::number(m.line.baud),
                      QStringLiteral("--protocol"), findmeter::ProtocolWord(m.line.protocol)};
    if (m.line.protocol != 0) words << QStringLiteral("--parity") << findmeter::ParityWord(m.line.parity);
    if (o.search.link >= 0) words << QStringLiteral("--link") << kLinkWords[o.search.link];
    if (o.address > 0) words << QStringLiteral("--address") << QString::number(o.address);
    const int status = RunEstablishCommand(shell, words);
    return status == 0 && traceLost ? 1 : status;
}

}  // namespace gs::cli
