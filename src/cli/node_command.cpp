// gaugeset node ...: the node setup screen's work without windows.
//
//   discover [--wan PUBLIC_IP]                 the node list
//   locate MAC                                 a node's public address
//   show     NODE                              identity, serial and advanced settings
//   set      NODE [settings...]                change settings (asks for the password)
//   password NODE [--no-protection]            change the node password
//   devices  NODE [--low N] [--high N] [--discover-hi] [--force]
//   name     NODE [--device ADDR] NAME
//   inventory [--json|--csv] [--devices] [--low N] [--high N]
// NODE is --ip ADDRESS or --mac MAC (looked up in the node file).
// Exit status: 0 done, 1 the node or a device refused or did not answer,
// 2 bad command line.
#include "app/message_sink.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/stderr_sink.h"
#include "ethernet/node_checks.h"
#include "ethernet/node_client.h"
#include "ethernet/node_file.h"
#include "ethernet/node_inventory.h"
#include "ethernet/node_link_client.h"
#include "ethernet/node_packets.h"
#include "ethernet/node_screen_texts.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QHash>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#ifdef Q_OS_UNIX
#include <termios.h>
#endif

namespace gs::cli {
namespace {

using namespace gs::node;

// Text from the network as the terminal may show it: control characters
// (C0, DEL, C1) as \xHH, so a name cannot move the cursor, clear the
// screen, set the window title or cut a row.
QString shown(const QString& text) { return nodescreen::VisibleText(text); }

void out(const QString& s)
{
    std::fputs(qPrintable(s), stdout);
    std::fputc('\n', stdout);
}

int usage(const QString& why)
{
    std::fprintf(stderr, "gaugeset node: %s\n", qPrintable(why));
    std::fputs(kNodeUsage, stderr);
    return 2;
}

// Prints rows under a grid layout string ("<" left, "^" centred columns).
void printTable(const QString& layout, const QList<QStringList>& rows)
{
    const QStringList cols = layout.split(QLatin1Char('|'));
    QList<int> width;
    QList<QChar> align;
    QStringList heads;
    for (const QString& c : cols) {
        const bool marked = c.startsWith(QLatin1Char('<')) || c.startsWith(QLatin1Char('^'));
        align << (marked ? c[0] : QLatin1Char('<'));
        heads << (marked ? c.mid(1) : c);
        width << int(heads.back().size());
    }
    // Cells hold text from the network: shown with control characters escaped.
    QList<QStringList> cells;
    for (const auto& r : rows) {
        QStringList row;
        for (const QString& c : r) row << shown(c);
        cells << row;
    }
    for (const auto& r : cells)
        for (int i = 0; i < r.size() && i < width.size(); ++i) width[i] = qMax(width[i], int(r[i].size()));
    const auto line = [&](const QStringList& cells) {
        QStringList parts;
        for (int i = 0; i < width.size(); ++i) {
            const QString c = cells.value(i);
            if (align[i] == QLatin1Char('^')) {
                const int pad = width[i] - int(c.size());
                parts << QString(pad / 2, QLatin1Char(' ')) + c + QString(pad - pad / 2, QLatin1Char(' '));
            } else {
                parts << c.leftJustified(width[i]);
            }
        }
        QString text = parts.join(QStringLiteral("  "));
        while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        out(text);
    };
    line(heads);
    for (const auto& r : cells) line(r);
}

// The longest line read from standard input: a password has at most 16
// characters, an answer a few. A longer line is refused, not read on.
constexpr std::size_t kMaxInputLine = 64;

enum class LineRead { Ok, End, TooLong };

// Reads one line from standard input, a byte at a time (so nothing past the
// line is taken from the stream), at most kMaxInputLine bytes.
LineRead readBoundedLine(std::string* line)
{
    line->clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line->empty() ? LineRead::End : LineRead::Ok;
        if (c == '\n') break;
        if (line->size() >= kMaxInputLine) {
            std::fill(line->begin(), line->end(), '\0');
            line->clear();
            return LineRead::TooLong;
        }
        line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return LineRead::Ok;
}

#ifdef Q_OS_UNIX
// The terminal's settings while echo is off, so that every way out puts
// them back: the normal return, and the signals that end the program.
termios g_savedTerminal{};
volatile sig_atomic_t g_echoOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminal()
{
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoOff = 0;
    }
}

extern "C" void restoreTerminalAndDie(int signal)
{
    // tcsetattr is safe in a signal handler; then the signal's own ending.
    restoreTerminal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Echo off for one prompt; echo back on when it ends, however it ends.
class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &action, &m_previous[i]);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        m_active = true;
    }
    ~EchoOff()
    {
        if (!m_active) return;
        restoreTerminal();
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction m_previous[std::size(kEndingSignals)]{};
    bool m_active = false;
};
#endif

// Reads one line of a secret: without echo from a terminal, else from stdin.
bool readSecret(const char* prompt, QString* secret)
{
    std::string s;
    LineRead r;
#ifdef Q_OS_UNIX
    if (isatty(STDIN_FILENO)) {
        {
            // Echo goes off before the prompt shows, so nothing typed after
            // it is ever echoed.
            EchoOff quiet;
            std::fprintf(stderr, "%s", prompt);
            std::fflush(stderr);
            r = readBoundedLine(&s);
        }
        std::fputc('\n', stderr);
    } else
#endif
    {
        r = readBoundedLine(&s);
    }
    if (r == LineRead::TooLong) {
        std::fprintf(stderr,
                     "gaugeset node: the password line is too long (a node password has at most 16 "
                     "characters)\n");
        return false;
    }
    if (r == LineRead::End) return false;
    *secret = QString::fromStdString(s);
    std::fill(s.begin(), s.end(), '\0');
    return true;
}

// Asks a yes/no question on standard error and reads the answer from
// standard input; anything but "y" or "yes" is No.
bool askYesNo(const QString& question)
{
    std::fprintf(stderr, "%s [y/N] ", qPrintable(question));
    std::fflush(stderr);
    std::string answer;
    if (readBoundedLine(&answer) != LineRead::Ok) return false;
    const QString a = QString::fromStdString(answer).trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}

class Runner {
public:
    Runner(AppShell& shell, const NodeArgs& args, const NodeSetRequest& set) : m_shell(shell), m_args(args), m_set(set)
    {
    }

    int run(const QString& command)
    {
        ClientOptions o;
        o.BroadcastAddress = m_shell.Settings.BroadcastAddress;
        // resolutionServer= "host" or "host:port", checked when it was read.
        const ClientOptions fromFile = gs::nodescreen::ClientOptionsFrom(m_shell.Settings);
        o.ResolutionServer = fromFile.ResolutionServer;
        o.ResolutionPort = fromFile.ResolutionPort;
        o.ResolutionProblem = fromFile.ResolutionProblem;
        o.Interfaces = m_args.Opts.value("--interface", fromFile.Interfaces);
        // The numbers were checked with the rest of the command line.
        if (const qint64 port = NodeValue(m_args, "--udp-port", 0)) o.UdpPort1 = quint16(port);
        if (const qint64 port = NodeValue(m_args, "--discovery-port2", 0)) o.UdpPort2 = quint16(port);
        o.ReconnectTimeoutMs = int(NodeValue(m_args, "--reconnect-timeout", 10) * 1000);
        o.DiscoveryWindowMs = int(NodeValue(m_args, "--window", o.DiscoveryWindowMs));
        m_file = NodeFileRead(m_shell.Folder);
        if (!m_file.ReadProblem.isEmpty()) std::fprintf(stderr, "gaugeset node: %s\n", qPrintable(m_file.ReadProblem));
        if (command == QLatin1String("devices") || command == QLatin1String("inventory")) {
            // The range, a bound taken from the node file included, is
            // checked before the node is asked or the file written.
            devicesRange(&m_low, &m_high);
            if (m_low > m_high)
                return usage(QStringLiteral("--low must not be above --high (the other bound comes from the node "
                                            "file: %1 to %2)")
                                 .arg(m_file.LowAddress)
                                 .arg(m_file.HighAddress));
        }
        if (command == QLatin1String("set") && m_set.Function == 1 && !m_args.Flags.contains("--yes")) {
            // A client node connects out and this program takes no
            // connection: say so and ask first (default No).
            QString question = nodescreen::ClientFunctionQuestion().Text;
            question.replace(QLatin1Char('|'), QLatin1Char('\n'));
            if (!askYesNo(question)) {
                std::fputs("gaugeset node: Function: Client not put; nothing was sent to the node\n", stderr);
                return 1;
            }
        }
        // Discovery also goes to the port 2 of every node met before.
        o.KnownPorts2 = m_file.Ports2();
        m_client = new NodeClient(o);
        m_client->SetMessageSink(&m_sink);
        int rc;
        if (command == QLatin1String("discover"))
            rc = discover();
        else if (command == QLatin1String("locate"))
            rc = locate();
        else if (command == QLatin1String("show"))
            rc = withNode([this] { return show(); });
        else if (command == QLatin1String("set"))
            rc = withNode([this] { return set(); });
        else if (command == QLatin1String("password"))
            rc = withNode([this] { return password(); });
        else if (command == QLatin1String("devices"))
            rc = withNode([this] { return devices(); });
        else if (command == QLatin1String("name"))
            rc = withNode([this] { return name(); });
        else if (command == QLatin1String("inventory"))
            rc = inventory();
        else
            rc = usage(QStringLiteral("unknown node command '%1'").arg(command));
        if (m_client) m_client->Disconnect();
        delete m_client;
        // The node work may have gone well; a node file that was not saved
        // still makes the run a failure.
        return rc == 0 && m_saveFailed ? 1 : rc;
    }

private:
    int fail() { return 1; }

    void saveFile()
    {
        QString error;
        if (!NodeFileWrite(m_shell.Folder, m_file, &error)) {
            std::fprintf(stderr, "gaugeset node: cannot write the node file: %s\n", qPrintable(error));
            m_saveFailed = true;
        }
    }

    int discover()
    {
        const bool wan = m_args.Opts.contains("--wan");
        if (!m_client->Discover(wan, m_args.Opts.value("--wan")) && m_client->LastOutcome() == Outcome::Refused)
            return 2;
        const Outcome r = m_client->Wait();
        QList<QStringList> rows;
        for (const auto& n : m_client->Nodes()) {
            rows << QStringList{n.Name,
                                n.Mac,
                                n.Ip,
                                shown(n.Interface),
                                QString::number(n.UdpPort2),
                                n.Type ? kNodeTypeNames[n.Type - 1] : QStringLiteral("?"),
                                n.Busy ? QStringLiteral("busy") : QString()};
            NodeFileEntry e;
            e.Mac = n.Mac;
            e.Ip = n.Ip;
            e.Name = n.Name;
            e.Port2 = n.UdpPort2;
            e.Type = n.Type;
            e.TcpPort = n.TcpPort;
            m_file.Upsert(e);
        }
        m_file.Wan = wan;
        if (wan) m_file.PublicIp = m_args.Opts.value("--wan");
        saveFile();
        if (r != Outcome::Ok) return fail();
        printTable(QStringLiteral("<NODE NAME|^MAC NUMBER|^IP ADDRESS|<INTERFACE|^PORT 2|<TYPE|<STATE"), rows);
        out(QStringLiteral("%1 node(s) discovered.").arg(rows.size()));
        if (!wan) {
            // Two MACs answering from one address are both listed, and flagged.
            QList<nodescreen::ListedAddress> listed;
            for (const auto& n : m_client->Nodes()) listed.append({n.Mac, n.Ip});
            for (const auto& c : nodescreen::FindIpConflicts(listed)) out(nodescreen::IpConflictText(c));
        }
        return 0;
    }

    int locate()
    {
        const QString mac = m_args.Positional.first();
        m_client->Locate(mac);
        const Outcome r = m_client->Wait();
        if (r == Outcome::Refused) return 2;
        if (r != Outcome::Ok) return fail();
        printTable(QStringLiteral("^MAC NUMBER|^PUBLIC IP ADDRESS|^PORT 2"),
                   {{mac.toUpper(), m_client->LocatedIp(), QString::number(m_client->LocatedPort2())}});
        NodeFileEntry e;
        if (const NodeFileEntry* old = m_file.Find(mac)) e = *old;
        e.Mac = mac.toUpper();
        e.Ip = m_client->LocatedIp();
        e.Port2 = m_client->LocatedPort2();
        m_file.Upsert(e);
        saveFile();
        return 0;
    }

    template <typename F>
    int withNode(F body)
    {
        QString ip = m_args.Opts.value("--ip");
        const QString mac = m_args.Opts.value("--mac");
        quint16 port = kDefaultTcpPort;
        if (!mac.isEmpty()) {
            const auto problem = node::CheckMac(mac);
            if (!problem.isEmpty()) {
                m_sink.ShowMessage(problem.Text, problem.Title);
                return 2;
            }
            const NodeFileEntry* e = m_file.Find(mac);
            if (!e || e->Ip.isEmpty()) {
                std::fprintf(stderr,
                             "gaugeset node: %s is not in the node file; run 'gaugeset node discover' or "
                             "'gaugeset node locate' first, or give --ip\n",
                             qPrintable(mac.toUpper()));
                return 1;
            }
            ip = e->Ip;
            port = e->TcpPort;
        }
        port = quint16(NodeValue(m_args, "--node-port", port));
        if (!m_client->ConnectTo(ip, port, mac)) {
            return m_client->LastOutcome() == Outcome::Refused ? 2 : 1;
        }
        if (m_client->Wait() != Outcome::Ok) return fail();
        if (!mac.isEmpty() || m_file.Find(m_client->Identity().Mac)) {
            m_file.SelectedMac = m_client->Identity().Mac;
            saveFile();
        }
        return body();
    }

    bool step(bool started)
    {
        if (!started) return false;
        return m_client->Wait() == Outcome::Ok;
    }

    void printIdentity()
    {
        const NodeIdentity& id = m_client->Identity();
        printTable(QStringLiteral("<NODE|<VALUE"), {{"IP Address", id.Ip},
                                                    {"MAC # ", id.Mac},
                                                    {"Name", id.Name},
                                                    {"Node Type", NodeTypeText(id.Type)},
                                                    {"Node Rev.", id.Revision},
                                                    {"Status", m_client->ConnectionStateText()}});
    }

    int show()
    {
        if (!step(m_client->GetSerial())) return fail();
        const SerialSettings s = m_client->Serial();
        if (!step(m_client->GetAdvanced())) return fail();
        const AdvancedSettings a = m_client->Advanced();
        if (!step(m_client->QueryProtection())) return fail();
        printIdentity();
        out(QString());
        printTable(QStringLiteral("<SETTING|<VALUE"),
                   {{"Protocol", kProtocolNames[s.Protocol]},
                    {"Baud", kBaudTexts[s.BaudIndex].trimmed()},
                    {"Parity", kParityNames[s.Parity].trimmed()},
                    {"TCP Port", QString::number(a.TcpPort)},
                    {"UDP Port 2", QString::number(a.UdpPort2)},
                    {"Static IP Address", a.StaticIp},
                    {"Gateway", a.Gateway},
                    {"Subnet Mask", a.Subnet},
                    {"Function", a.Function ? QStringLiteral("Client") : QStringLiteral("Server")},
                    {"TCP Connection Timeout", QString::number(a.TimeoutSeconds) + QStringLiteral(" s")},
                    {"Password protection", m_client->Protected() ? QStringLiteral("yes") : QStringLiteral("no")}});
        return 0;
    }

    // Asks for the password when the node is protected and sends it.
    int unlock()
    {
        if (!step(m_client->QueryProtection())) return fail();
        if (!m_client->Protected()) return 0;
        QString pw;
        if (!readSecret("Node Password: ", &pw)) {
            std::fputs("gaugeset node: the node is protected and no password was given\n", stderr);
            return 1;
        }
        const bool ok = step(m_client->SendPassword(pw));
        pw.fill(QLatin1Char('\0'));
        return ok ? 0 : fail();
    }

    int set()
    {
        const NodeSetRequest& r = m_set;
        SerialSettings s;
        if (r.Serial) {
            if (!step(m_client->GetSerial())) return fail();
            s = m_client->Serial();
            if (r.Protocol >= 0) s.Protocol = r.Protocol;
            if (r.BaudIndex >= 0) s.BaudIndex = r.BaudIndex;
            if (r.Parity >= 0) s.Parity = r.Parity;
        }
        AdvancedSettings a;
        if (r.Advanced) {
            if (!step(m_client->GetAdvanced())) return fail();
            a = m_client->Advanced();
            if (r.TcpPort) a.TcpPort = quint16(r.TcpPort);
            if (r.UdpPort2) a.UdpPort2 = quint16(r.UdpPort2);
            if (r.StaticIp) a.StaticIp = *r.StaticIp;
            if (r.Gateway) a.Gateway = *r.Gateway;
            if (r.Subnet) a.Subnet = *r.Subnet;
            if (r.Function >= 0) a.Function = r.Function;
            if (r.TimeoutSeconds) a.TimeoutSeconds = *r.TimeoutSeconds;
        }
        if (r.StaticIp && !m_file.Wan && !m_args.Flags.contains("--yes")) {
            // Another node of the node file's last LAN discovery holds that
            // address: ask first (default No).
            QList<nodescreen::ListedAddress> listed;
            for (const auto& e : m_file.Nodes) listed.append({e.Mac, e.Ip});
            const QString holder = nodescreen::HolderOf(listed, *r.StaticIp, m_client->Identity().Mac);
            if (!holder.isEmpty()) {
                QString question = nodescreen::StaticIpTakenQuestion(*r.StaticIp, holder).Text;
                question.replace(QLatin1Char('|'), QLatin1Char('\n'));
                if (!askYesNo(question)) {
                    std::fputs("gaugeset node: Static IP Address not put; nothing was sent to the node\n", stderr);
                    return 1;
                }
            }
        }
        if (int rc = unlock()) return rc;
        if (r.Serial && !step(m_client->PutSerial(s))) return fail();
        if (r.Advanced && !step(m_client->PutAdvanced(a))) return fail();
        if (r.Type && !step(m_client->SetNodeType(r.TypeValue))) return fail();
        out(QStringLiteral("Settings stored in the node."));
        return show();
    }

    int password()
    {
        if (!step(m_client->QueryProtection())) return fail();
        QString current = QString::fromLatin1(kOpenAccess);
        if (m_client->Protected() && !readSecret("Current Node Password: ", &current)) {
            m_sink.ShowMessage(QStringLiteral("The current Password must be entered before it can be changed."),
                               QStringLiteral("Enter Password"));
            return 1;
        }
        QString next = QString::fromLatin1(kOpenAccess), confirm = next;
        if (!m_args.Flags.contains("--no-protection")) {
            if (!readSecret("New Node Password: ", &next)) next.clear();
            if (!readSecret("Confirm Password: ", &confirm)) confirm.clear();
            const auto problem = node::CheckNewPassword(next, confirm);
            if (!problem.isEmpty()) {
                m_sink.ShowMessage(problem.Text, problem.Title);
                return 1;
            }
        }
        const bool ok = step(m_client->ChangePassword(current, next));
        current.fill(QLatin1Char('\0'));
        next.fill(QLatin1Char('\0'));
        confirm.fill(QLatin1Char('\0'));
        if (!ok) return fail();
        out(m_client->Protected() ? QStringLiteral("Node password changed.")
                                  : QStringLiteral("Node password protection off."));
        return 0;
    }

    // The address range: both bounds from the command line, one of them
    // with the other from the node file, or 1 to 10.
    void devicesRange(qint64* lo, qint64* hi) const
    {
        *lo = m_file.LowAddress, *hi = m_file.HighAddress;
        if (!m_args.Opts.contains("--low") && !m_args.Opts.contains("--high")) *lo = 1, *hi = 10;
        *lo = NodeValue(m_args, "--low", *lo);
        *hi = NodeValue(m_args, "--high", *hi);
    }

    int devices()
    {
        const qint64 lo = m_low, hi = m_high;
        const bool discoverHi = m_args.Flags.contains("--discover-hi");
        const bool force = m_args.Flags.contains("--force");
        m_file.LowAddress = int(lo);
        m_file.HighAddress = int(hi);
        m_file.DiscoverHi = discoverHi;
        m_file.ForceMeters = force;
        saveFile();
        if (force) {
            if (int rc = unlock()) return rc;
        }
        // The node's rate bounds how long its search can take.
        if (!step(m_client->GetSerial())) return fail();
        if (!m_client->DiscoverDevices(int(lo), int(hi), discoverHi, force)) return fail();
        const Outcome r = m_client->Wait();
        if (r != Outcome::Ok) return fail();
        QList<QStringList> rows;
        for (const auto& d : m_client->Devices())
            rows << QStringList{d.Name,
                                QString::number(d.Address),
                                DeviceTypeText(d.Type),
                                QString::number(d.Revision),
                                SignalConditionerText(d.SignalConditioner),
                                DeviceProtocolText(d.Protocol),
                                DeviceBaudText(d.BaudIndex),
                                DeviceParityText(d.Parity),
                                ReadingFormatText(d.ReadingFormat)};
        printTable(
            QStringLiteral("< NAME|^ADDR|^  TYPE  |^REV|^SIG CONDR |^ PROTOCOL |^ BAUD |^PARITY|^READING FORMAT"),
            rows);
        return 0;
    }

    int name()
    {
        const QString text = m_args.Positional.first();
        // The name was checked with the rest of the command line.
        const qint64 device = NodeValue(m_args, "--device", 0);
        if (int rc = unlock()) return rc;
        if (device) {
            // The node names only devices its last discovery found.
            if (!step(m_client->SetDeviceName(int(device), text))) return fail();
            out(QStringLiteral("Device %1 named \"%2\".").arg(device).arg(text));
            return 0;
        }
        if (!step(m_client->SetNodeName(text))) return fail();
        NodeFileEntry e;
        if (const NodeFileEntry* old = m_file.Find(m_client->Identity().Mac)) e = *old;
        e.Mac = m_client->Identity().Mac;
        e.Ip = m_client->Identity().Ip;
        e.Name = text;
        e.Type = m_client->Identity().Type;
        m_file.Upsert(e);
        saveFile();
        out(QStringLiteral("Node named \"%1\".").arg(text));
        return 0;
    }

    // Every node of a LAN discovery, visited in turn: one table on standard
    // output, the progress on standard error.
    int inventory()
    {
        InventoryOptions io;
        io.Devices = m_args.Flags.contains("--devices");
        io.Low = int(m_low);
        io.High = int(m_high);
        ProgressLine progress(stderr);
        const QList<InventoryRow> rows = TakeInventory(*m_client, io, [&](const InventoryProgress& p) {
            m_sink.Quiet = true;  // the discovery has said what it had to
            progress.Show(InventoryProgressText(p));
        });
        progress.Clear();
        m_sink.Quiet = false;
        if (m_client->Nodes().isEmpty()) return fail();
        if (m_args.Flags.contains("--json")) {
            std::fputs(InventoryJson(rows, io.Devices).toUtf8().constData(), stdout);
        } else if (m_args.Flags.contains("--csv")) {
            std::fputs(InventoryCsv(rows, io.Devices).toUtf8().constData(), stdout);
        } else {
            QList<QStringList> cells;
            for (const InventoryRow& r : rows) cells << InventoryCells(r, io.Devices);
            printTable(InventoryHeaders(io.Devices).join(QLatin1Char('|')), cells);
        }
        return 0;
    }

    AppShell& m_shell;
    const NodeArgs& m_args;
    const NodeSetRequest& m_set;
    StderrSink m_sink;
    NodeClient* m_client = nullptr;
    NodeFileData m_file;
    qint64 m_low = 1, m_high = 10;
    bool m_saveFailed = false;
};

}  // namespace

const char kNodeUsage[] =
    "usage: gaugeset node discover [--wan PUBLIC_IP] [--interface all|configured|NAME[,NAME]]\n"
    "       gaugeset node locate MAC\n"
    "       gaugeset node show (--ip ADDR | --mac MAC)\n"
    "       gaugeset node set (--ip ADDR | --mac MAC) [--protocol ascii|rtu|modbus-ascii] [--baud RATE]\n"
    "                         [--parity none|odd|even] [--tcp-port N] [--udp-port2 N] [--static-ip A]\n"
    "                         [--gateway A] [--subnet A] [--function server|client] [--timeout SECONDS] [--yes]\n"
    "                         [--type KNET|KNET485|KTNET|KTNET485]\n"
    "       gaugeset node password (--ip ADDR | --mac MAC) [--no-protection]\n"
    "       gaugeset node devices (--ip ADDR | --mac MAC) [--low N] [--high N] [--discover-hi] [--force]\n"
    "       gaugeset node name (--ip ADDR | --mac MAC) [--device ADDR] NAME\n"
    "       gaugeset node inventory [--json | --csv] [--devices] [--low N] [--high N] [--interface ...]\n"
    "           every node of a LAN discovery: MAC, IP, interface, name, type, revision,\n"
    "           serial settings, protection, state; --devices adds the devices behind\n"
    "           each (one row a device). Progress and time left on standard error.\n"
    "common: [--node-port N] (TCP port of the node) [--udp-port N] (discovery port 1)\n"
    "        [--discovery-port2 N] (discovery port 2; the node file's ports 2 are asked too)\n"
    "        [--reconnect-timeout SECONDS] [--window MS] (how long discovery listens)\n"
    "        [--interface all|configured|NAME[,NAME]] which broadcast addresses discovery asks:\n"
    "           all (default) the configured one and every interface's that is up (only the\n"
    "           configured one when it is a loopback address), configured that one alone, or\n"
    "           the named interfaces' alone; overrides interfaces= in Gaugeset.ini\n"
    "        [--folder DIR] (the working folder, where NodeFileGS and Gaugeset.ini are)\n"
    "NODE is --ip ADDR (with --node-port N when its TCP port is not 502) or --mac MAC,\n"
    "looked up in the node file NodeFileGS. Every change asks for the node password,\n"
    "without echo, or reads it from standard input. Exit status: 0 done, 1 the node\n"
    "or a device refused or did not answer, 2 usage error.\n";

int RunNodeCommand(AppShell& shell, const QStringList& args)
{
    // Every word is checked before a socket or the node file is touched.
    NodeArgs a;
    NodeSetRequest set;
    QString error;
    if (!ParseNodeArgs(args, &a, &error) || !CheckNodeArgs(a, &set, &error)) return usage(error);
    Runner runner(shell, a, set);
    return runner.run(a.Command);
}

}  // namespace gs::cli
