#pragma once
// The command lines of the headless commands, read and checked before any
// file, port or node is touched. Every check that needs only the words is
// here, so a bad command line is a usage error (exit status 2) at once, and
// the parsers can be fed anything (see fuzz/fuzz_cli_args.cpp).
#include "app/startup.h"
#include "protocol/engine_state.h"
#include "setup/setup_state.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace gs::cli {

// gaugeset establish --port N --baud RATE [--protocol ...] [--parity ...]
//   [--stop-bits ...] [--device ...] [--link ...] [--address N]
//   [--skip-write] [--folder DIR] [--trace] [--trace-file FILE]
// ("--folder" is taken by the program before the command sees its words.)
struct EstablishArgs {
    std::optional<QString> PortText, Baud, ProtocolText, ParityText, StopBitsText, DeviceText, LinkText, Address;
    std::optional<QString> TraceFile;  // --trace-file FILE: the decoded traffic written there
    bool SkipWrite = false;
    bool Trace = false;
    // The choices as indexes into the screen's option groups; -1 = not given.
    int Port = -1;
    int Protocol = -1;  // custom-ascii, modbus-rtu, modbus-ascii
    int Parity = -1;    // none, odd, even
    int StopBits = -1;  // 1, 2, 1.5
    int Device = -1;    // 0..3
    int Link = -1;      // rs232, rs485-full, rs485-half
};

// "--name value" and "--name=value"; false with the reason in *error.
bool ParseEstablishArgs(const QStringList& args, EstablishArgs* out, QString* error);

// Loads Settings.SSS and C0.ID as the communications setup screen does and
// applies the choices as the operator's clicks on it (protocol, parity, stop
// bits, device option, link button, the one-meter answer), then the port and
// rate as clicks on the establish screen's model. False with the reason when the screen
// would not allow a choice. File problems go to *notice and are not fatal.
bool ApplyEstablishArgs(const AppShell& shell, const EstablishArgs& args, SetupState& setup, EngineState& engine,
                        QString* error, QString* notice);

// gaugeset node COMMAND [options] [words]
struct NodeArgs {
    QString Command;
    QHash<QString, QString> Opts;
    QStringList Flags;
    QStringList Positional;
};

bool ParseNodeArgs(const QStringList& args, NodeArgs* out, QString* error);

// The value of a numeric option, when given, must lie in lo..hi; *v keeps
// its value when the option is absent.
bool NodeNumber(const NodeArgs& a, const QString& key, qint64 lo, qint64 hi, qint64* v, QString* error);

// What "node set" asks to change, checked in full before the node is asked.
struct NodeSetRequest {
    bool Serial = false, Advanced = false, Type = false;
    int TypeValue = 0;                               // 1..4
    int Protocol = -1, BaudIndex = -1, Parity = -1;  // -1 = keep the node's
    qint64 TcpPort = 0, UdpPort2 = 0;                // 0 = keep
    std::optional<QString> StaticIp, Gateway, Subnet;
    int Function = -1;  // 0 server, 1 client
    std::optional<quint32> TimeoutSeconds;
};

bool ParseNodeSet(const NodeArgs& a, NodeSetRequest* out, QString* error);

// Checks every word of a node command that needs no node and no file (for
// "set" the request comes back in *set); the checks of a MAC or a name stay
// with the node client's own rules.
bool CheckNodeArgs(const NodeArgs& a, NodeSetRequest* set, QString* error);

// The value of a numeric option CheckNodeArgs accepted, or the fallback.
qint64 NodeValue(const NodeArgs& a, const QString& key, qint64 fallback);

}  // namespace gs::cli
