// gaugeset node ...: the node setup screen's work without windows.
//
//   discover [--wan PUBLIC_IP]                 the node list
//   locate MAC                                 a node's public address
//   show     NODE                              identity, serial and advanced settings
//   set      NODE [settings...]                change settings (asks for the password)
//   password NODE [--no-protection]            change the node password
//   devices  NODE [--low N] [--high N] [--discover-hi] [--force]
//   name     NODE [--device ADDR] NAME
// NODE is --ip ADDRESS or --mac MAC (looked up in the node file).
// Exit status: 0 done, 1 the node or a device refused or did not answer,
// 2 bad command line.
#include "app/message_sink.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "ethernet/node_client.h"
#include "ethernet/node_file.h"
#include "ethernet/node_packets.h"

#include <QCoreApplication>
#include <QHash>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#ifdef Q_OS_UNIX
#include <termios.h>
#endif

namespace gs::cli {
namespace {

using namespace gs::node;

class StderrSink final : public MessageSink {
public:
    void ShowMessage(const QString& text, const QString& title) override
    {
        QString t = text;
        t.replace(QLatin1Char('|'), QLatin1Char('\n'));
        if (!title.isEmpty())
            std::fprintf(stderr, "%s: ", qPrintable(title));
        std::fprintf(stderr, "%s\n", qPrintable(t));
    }
};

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
    for (const auto& r : rows)
        for (int i = 0; i < r.size() && i < width.size(); ++i)
            width[i] = qMax(width[i], int(r[i].size()));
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
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out(text);
    };
    line(heads);
    for (const auto& r : rows)
        line(r);
}

// Reads one line of a secret: without echo from a terminal, else from stdin.
bool readSecret(const char* prompt, QString* secret)
{
    std::string s;
#ifdef Q_OS_UNIX
    if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        const bool ok = bool(std::getline(std::cin, s));
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fputc('\n', stderr);
        if (!ok)
            return false;
    } else
#endif
    {
        if (!std::getline(std::cin, s))
            return false;
    }
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    *secret = QString::fromStdString(s);
    std::fill(s.begin(), s.end(), '\0');
    return true;
}

class Runner {
public:
    Runner(AppShell& shell, const NodeArgs& args, const NodeSetRequest& set) : m_shell(shell), m_args(args), m_set(set) {}

    int run(const QString& command)
    {
        ClientOptions o;
        o.BroadcastAddress = m_shell.Settings.BroadcastAddress;
        // resolutionServer= may be "host" or "host:port".
        const QString rs = m_shell.Settings.ResolutionServer;
        if (!rs.isEmpty()) {
            const int colon = rs.lastIndexOf(QLatin1Char(':'));
            o.ResolutionServer = colon > 0 ? rs.left(colon) : rs;
            if (colon > 0)
                o.ResolutionPort = quint16(rs.mid(colon + 1).toUInt());
        }
        // The numbers were checked with the rest of the command line.
        if (const qint64 port = NodeValue(m_args, "--udp-port", 0))
            o.UdpPort1 = o.UdpPort2 = quint16(port);
        o.ReconnectTimeoutMs = int(NodeValue(m_args, "--reconnect-timeout", 10) * 1000);
        o.DiscoveryWindowMs = int(NodeValue(m_args, "--window", o.DiscoveryWindowMs));
        m_client = new NodeClient(o);
        m_client->SetMessageSink(&m_sink);
        m_file = NodeFileRead(m_shell.Folder);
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
        else
            rc = usage(QStringLiteral("unknown node command '%1'").arg(command));
        if (m_client)
            m_client->Disconnect();
        delete m_client;
        return rc;
    }

private:
    int fail() { return 1; }

    void saveFile()
    {
        QString error;
        if (!NodeFileWrite(m_shell.Folder, m_file, &error))
            std::fprintf(stderr, "gaugeset node: cannot write the node file: %s\n", qPrintable(error));
    }

    int discover()
    {
        const bool wan = m_args.Opts.contains("--wan");
        if (!m_client->Discover(wan, m_args.Opts.value("--wan")) && m_client->LastOutcome() == Outcome::Refused)
            return 2;
        const Outcome r = m_client->Wait();
        QList<QStringList> rows;
        for (const auto& n : m_client->Nodes()) {
            rows << QStringList{n.Name, n.Mac, n.Ip, QString::number(n.Port2),
                                n.Type ? kNodeTypeNames[n.Type - 1] : QStringLiteral("?"), n.Busy ? QStringLiteral("busy") : QString()};
            NodeFileEntry e;
            e.Mac = n.Mac;
            e.Ip = n.Ip;
            e.Name = n.Name;
            e.Port2 = n.Port2;
            e.Type = n.Type;
            e.TcpPort = n.TcpPort;
            m_file.Upsert(e);
        }
        m_file.Wan = wan;
        if (wan)
            m_file.PublicIp = m_args.Opts.value("--wan");
        saveFile();
        if (r != Outcome::Ok)
            return fail();
        printTable(QStringLiteral("<NODE NAME|^MAC NUMBER|^IP ADDRESS|^PORT 2|<TYPE|<STATE"), rows);
        out(QStringLiteral("%1 node(s) discovered.").arg(rows.size()));
        return 0;
    }

    int locate()
    {
        const QString mac = m_args.Positional.first();
        m_client->Locate(mac);
        const Outcome r = m_client->Wait();
        if (r == Outcome::Refused)
            return 2;
        if (r != Outcome::Ok)
            return fail();
        printTable(QStringLiteral("^MAC NUMBER|^PUBLIC IP ADDRESS|^PORT 2"),
                   {{mac.toUpper(), m_client->LocatedIp(), QString::number(m_client->LocatedPort2())}});
        NodeFileEntry e;
        if (const NodeFileEntry* old = m_file.Find(mac))
            e = *old;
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
            const auto problem = NodeClient::CheckMac(mac);
            if (!problem.isEmpty()) {
                m_sink.ShowMessage(problem.Text, problem.Title);
                return 2;
            }
            const NodeFileEntry* e = m_file.Find(mac);
            if (!e || e->Ip.isEmpty()) {
                std::fprintf(stderr, "gaugeset node: %s is not in the node file; run 'gaugeset node discover' or "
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
        if (m_client->Wait() != Outcome::Ok)
            return fail();
        if (!mac.isEmpty() || m_file.Find(m_client->Identity().Mac)) {
            m_file.SelectedMac = m_client->Identity().Mac;
            saveFile();
        }
        return body();
    }

    bool step(bool started)
    {
        if (!started)
            return false;
        return m_client->Wait() == Outcome::Ok;
    }

    void printIdentity()
    {
        const NodeIdentity& id = m_client->Identity();
        printTable(QStringLiteral("<NODE|<VALUE"), {{"IP Address", id.Ip},
                                                     {"MAC # ", id.Mac},
                                                     {"Name", id.Name},
                                                     {"Node Type", id.TypeText},
                                                     {"Node Rev.", id.Revision},
                                                     {"Status", m_client->ConnectionStateText()}});
    }

    int show()
    {
        if (!step(m_client->GetSerial()))
            return fail();
        const SerialSettings s = m_client->Serial();
        if (!step(m_client->GetAdvanced()))
            return fail();
        const AdvancedSettings a = m_client->Advanced();
        if (!step(m_client->QueryProtection()))
            return fail();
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
        if (!step(m_client->QueryProtection()))
            return fail();
        if (!m_client->Protected())
            return 0;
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
            if (!step(m_client->GetSerial()))
                return fail();
            s = m_client->Serial();
            if (r.Protocol >= 0)
                s.Protocol = r.Protocol;
            if (r.BaudIndex >= 0)
                s.BaudIndex = r.BaudIndex;
            if (r.Parity >= 0)
                s.Parity = r.Parity;
        }
        AdvancedSettings a;
        if (r.Advanced) {
            if (!step(m_client->GetAdvanced()))
                return fail();
            a = m_client->Advanced();
            if (r.TcpPort)
                a.TcpPort = quint16(r.TcpPort);
            if (r.UdpPort2)
                a.UdpPort2 = quint16(r.UdpPort2);
            if (r.StaticIp)
                a.StaticIp = *r.StaticIp;
            if (r.Gateway)
                a.Gateway = *r.Gateway;
            if (r.Subnet)
                a.Subnet = *r.Subnet;
            if (r.Function >= 0)
                a.Function = r.Function;
            if (r.TimeoutSeconds)
                a.TimeoutSeconds = *r.TimeoutSeconds;
        }
        if (int rc = unlock())
            return rc;
        if (r.Serial && !step(m_client->PutSerial(s)))
            return fail();
        if (r.Advanced && !step(m_client->PutAdvanced(a)))
            return fail();
        if (r.Type && !step(m_client->SetNodeType(r.TypeValue)))
            return fail();
        out(QStringLiteral("Settings stored in the node."));
        return show();
    }

    int password()
    {
        if (!step(m_client->QueryProtection()))
            return fail();
        QString current = QString::fromLatin1(kOpenAccess);
        if (m_client->Protected() && !readSecret("Current Node Password: ", &current)) {
            m_sink.ShowMessage(QStringLiteral("The current Password must be entered before it can be changed."),
                               QStringLiteral("Enter Password"));
            return 1;
        }
        QString next = QString::fromLatin1(kOpenAccess), confirm = next;
        if (!m_args.Flags.contains("--no-protection")) {
            if (!readSecret("New Node Password: ", &next))
                next.clear();
            if (!readSecret("Confirm Password: ", &confirm))
                confirm.clear();
            const auto problem = NodeClient::CheckNewPassword(next, confirm);
            if (!problem.isEmpty()) {
                m_sink.ShowMessage(problem.Text, problem.Title);
                return 1;
            }
        }
        const bool ok = step(m_client->ChangePassword(current, next));
        current.fill(QLatin1Char('\0'));
        next.fill(QLatin1Char('\0'));
        confirm.fill(QLatin1Char('\0'));
        if (!ok)
            return fail();
        out(m_client->Protected() ? QStringLiteral("Node password changed.") : QStringLiteral("Node password protection off."));
        return 0;
    }

    int devices()
    {
        qint64 lo = m_file.LowAddress, hi = m_file.HighAddress;
        if (!m_args.Opts.contains("--low") && !m_args.Opts.contains("--high"))
            lo = 1, hi = 10;
        lo = NodeValue(m_args, "--low", lo);
        hi = NodeValue(m_args, "--high", hi);
        if (lo > hi)
            return usage(QStringLiteral("--low must not be above --high"));
        const bool discoverHi = m_args.Flags.contains("--discover-hi");
        const bool force = m_args.Flags.contains("--force");
        m_file.LowAddress = int(lo);
        m_file.HighAddress = int(hi);
        m_file.DiscoverHi = discoverHi;
        m_file.ForceMeters = force;
        saveFile();
        if (force) {
            if (int rc = unlock())
                return rc;
        }
        if (!m_client->DiscoverDevices(int(lo), int(hi), discoverHi, force))
            return fail();
        const Outcome r = m_client->Wait();
        if (r != Outcome::Ok)
            return fail();
        QList<QStringList> rows;
        for (const auto& d : m_client->Devices())
            rows << QStringList{d.Name, QString::number(d.Address), d.Type, d.Revision, d.SignalConditioner,
                                d.Protocol, d.Baud, d.Parity, d.ReadingFormat};
        printTable(QStringLiteral("< NAME|^ADDR|^  TYPE  |^REV|^SIG CONDR |^ PROTOCOL |^ BAUD |^PARITY|^READING FORMAT"), rows);
        return 0;
    }

    int name()
    {
        const QString text = m_args.Positional.first();
        const auto problem = NodeClient::CheckName(text);
        if (!problem.isEmpty()) {
            m_sink.ShowMessage(problem.Text, problem.Title);
            return 1;
        }
        const qint64 device = NodeValue(m_args, "--device", 0);
        if (int rc = unlock())
            return rc;
        if (device) {
            // The node names only devices its last discovery found.
            if (!step(m_client->SetDeviceName(int(device), text)))
                return fail();
            out(QStringLiteral("Device %1 named \"%2\".").arg(device).arg(text));
            return 0;
        }
        if (!step(m_client->SetNodeName(text)))
            return fail();
        NodeFileEntry e;
        if (const NodeFileEntry* old = m_file.Find(m_client->Identity().Mac))
            e = *old;
        e.Mac = m_client->Identity().Mac;
        e.Ip = m_client->Identity().Ip;
        e.Name = text;
        e.Type = m_client->Identity().Type;
        m_file.Upsert(e);
        saveFile();
        out(QStringLiteral("Node named \"%1\".").arg(text));
        return 0;
    }

    AppShell& m_shell;
    const NodeArgs& m_args;
    const NodeSetRequest& m_set;
    StderrSink m_sink;
    NodeClient* m_client = nullptr;
    NodeFileData m_file;
};

}  // namespace

const char kNodeUsage[] =
    "usage: gaugeset node discover [--wan PUBLIC_IP]\n"
    "       gaugeset node locate MAC\n"
    "       gaugeset node show (--ip ADDR | --mac MAC)\n"
    "       gaugeset node set (--ip ADDR | --mac MAC) [--protocol ascii|rtu|modbus-ascii] [--baud RATE]\n"
    "                         [--parity none|odd|even] [--tcp-port N] [--udp-port2 N] [--static-ip A]\n"
    "                         [--gateway A] [--subnet A] [--function server|client] [--timeout SECONDS]\n"
    "                         [--type KNET|KNET485|KTNET|KTNET485]\n"
    "       gaugeset node password (--ip ADDR | --mac MAC) [--no-protection]\n"
    "       gaugeset node devices (--ip ADDR | --mac MAC) [--low N] [--high N] [--discover-hi] [--force]\n"
    "       gaugeset node name (--ip ADDR | --mac MAC) [--device ADDR] NAME\n"
    "common: [--node-port N] (TCP port of the node) [--udp-port N] (discovery ports)\n"
    "        [--reconnect-timeout SECONDS] [--window MS] (how long discovery listens)\n"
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
    if (!ParseNodeArgs(args, &a, &error) || !CheckNodeArgs(a, &set, &error))
        return usage(error);
    Runner runner(shell, a, set);
    return runner.run(a.Command);
}

}  // namespace gs::cli
