// The command lines of the headless commands: reading and checking the words.
#include "cli/arguments.h"

#include "ethernet/node_checks.h"
#include "ethernet/node_client.h"
#include "ethernet/node_protocol.h"
#include "ethernet/node_screen_texts.h"
#include "protocol/establish_attempt.h"
#include "protocol/frame_codec.h"
#include "setup/comm_setup_model.h"
#include "setup/establish_model.h"

#include <algorithm>

namespace gs::cli {
namespace {

// Index of a word in a list, or -1.
int indexOf(const QStringList& words, const std::optional<QString>& value)
{
    // A missing option and an unknown word both give -1; callers tell them apart by whether the
    // text optional is set.
    return value ? int(words.indexOf(*value)) : -1;
}

// The order is the link index: 0, 1 and 2 pick the matching button in ApplyEstablishArgs, and 2 is
// also the half-duplex default.
const QStringList kLinkWords = {"rs232", "rs485-full", "rs485-half"};

}  // namespace

bool ParseEstablishArgs(const QStringList& args, EstablishArgs* o, QString* error)
{
    *o = EstablishArgs();
    // Maps each valued option to the optional member it fills, so a single loop reads, checks for
    // repeats and stores every one of them.
    const QHash<QString, std::optional<QString> EstablishArgs::*> valued = {
        {"--port", &EstablishArgs::PortText},          {"--baud", &EstablishArgs::Baud},
        {"--protocol", &EstablishArgs::ProtocolText},  {"--parity", &EstablishArgs::ParityText},
        {"--stop-bits", &EstablishArgs::StopBitsText}, {"--device", &EstablishArgs::DeviceText},
        {"--link", &EstablishArgs::LinkText},          {"--address", &EstablishArgs::Address},
        {"--trace-file", &EstablishArgs::TraceFile},
    };
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        const qsizetype eq = name.indexOf(u'=');
        // Only a word starting with "--" is split, at its first '=': "--baud=9600" gives "--baud"
        // and "9600", and "--trace-file=a=b" keeps "a=b".
        if (name.startsWith(u"--") && eq > 0) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (name == u"--skip-write" || name == u"--trace") {
            if (inlineValue) {
                *error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            (name == u"--trace" ? o->Trace : o->SkipWrite) = true;
            continue;
        }
        const auto it = valued.constFind(name);
        if (it == valued.constEnd()) {
            *error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            inlineValue = args[++i];
        }
        // Any value given before, even an empty one, counts, so a second --port is refused
        // whatever it says.
        if (o->*(it.value())) {
            *error = QStringLiteral("%1 given twice").arg(name);
            return false;
        }
        o->*(it.value()) = *inlineValue;
    }
    // Only port and rate are required; every other choice falls back to what the setup file
    // already holds.
    if (!o->PortText || !o->Baud) {
        *error = QStringLiteral("--port and --baud are required");
        return false;
    }
    if (o->TraceFile && o->TraceFile->isEmpty()) {
        *error = QStringLiteral("--trace-file needs a file name");
        return false;
    }

    bool ok = false;
    o->Port = o->PortText->toInt(&ok);
    // The hand-off file keeps two digits for the port: a higher number would
    // be saved as another port, so the command does not take one.
    if (!ok || o->Port < 0 || o->Port > 99) {
        *error = QStringLiteral("--port must be a COM number from 0 to 99, not '%1'").arg(*o->PortText);
        return false;
    }
    // The word's position becomes the selection index, so "modbus-rtu" gives 1; the match is
    // case-sensitive.
    o->Protocol = indexOf({"custom-ascii", "modbus-rtu", "modbus-ascii"}, o->ProtocolText);
    if (o->ProtocolText && o->Protocol < 0) {
        *error = QStringLiteral("unknown protocol '%1'").arg(*o->ProtocolText);
        return false;
    }
    o->Parity = indexOf({"none", "odd", "even"}, o->ParityText);
    if (o->ParityText && o->Parity < 0) {
        *error = QStringLiteral("unknown parity '%1'").arg(*o->ParityText);
        return false;
    }
    // The index is the option's place, not a count: "1.5" gives 2.
    o->StopBits = indexOf({"1", "2", "1.5"}, o->StopBitsText);
    if (o->StopBitsText && o->StopBits < 0) {
        *error = QStringLiteral("stop bits must be 1, 2 or 1.5, not '%1'").arg(*o->StopBitsText);
        return false;
    }
    o->Device = indexOf({"0", "1", "2", "3"}, o->DeviceText);
    if (o->DeviceText && o->Device < 0) {
        *error = QStringLiteral("the device option must be 0 to 3, not '%1'").arg(*o->DeviceText);
        return false;
    }
    o->Link = indexOf(kLinkWords, o->LinkText);
    if (o->LinkText && o->Link < 0) {
        *error = QStringLiteral("unknown link '%1'").arg(*o->LinkText);
        return false;
    }
    return true;
}

bool ApplyEstablishArgs(const AppShell& shell, const EstablishArgs& o, SetupState& setup, EngineState& engine,
                        QString* error, QString* notice)
{
    setup.BrandCode = shell.BrandCode;
    // Whether the last button led to the establish screen.
    bool toEstablish = false;
    CommSetupHooks hooks;
    hooks.SetAsciiAddress = [&](const QString& typed) {
        engine.ReplyText = typed.toLatin1();
        codec::SetAsciiAddress(engine, setup);
    };
    hooks.ShowEstablish = [&] { toEstablish = true; };
    CommSetupModel model(shell, setup, std::move(hooks));
    // Load and then activate, in the order the screen runs them, so the model normalises the file
    // just as the screen would.
    model.Form_Load();
    // The load's normalising save can fail (a read-only file, a full disk);
    // the activation that follows clears the model's error, so keep it here.
    const QString loadError = model.lastError();
    model.Form_Activate();
    if (!model.lastError().isEmpty())
        *notice = model.lastError();
    else if (!loadError.isEmpty())
        *notice = loadError;

    // The link the file records (its half-duplex field), read before any click.
    const bool fileHalfDuplex = setup.Read(SetupField::HalfDuplex) == 1;

    // The operator's clicks, in the screen's order. A choice that only a
    // later one makes possible (1.5 stop bits exist once device option 1 is
    // chosen) is taken on a second round; then every choice must hold, since
    // a later click may have changed an earlier one.
    struct Choice {
        int index;
        // Member-function pointers let one loop click any of the four groups and read back what
        // the model actually selected.
        bool (CommSetupModel::*click)(int);
        int (CommSetupModel::*selected)() const;
        QString refused;
    };
    const Choice choices[] = {
        {o.Protocol, &CommSetupModel::ClickProtocol, &CommSetupModel::selectedProtocol,
         o.ProtocolText ? QStringLiteral("the protocol '%1' cannot be chosen here").arg(*o.ProtocolText) : QString()},
        {o.Parity, &CommSetupModel::ClickParity, &CommSetupModel::selectedParity,
         o.ParityText ? QStringLiteral("the parity '%1' cannot be chosen with this protocol").arg(*o.ParityText)
                      : QString()},
        {o.StopBits, &CommSetupModel::ClickStopBits, &CommSetupModel::selectedStopBits,
         o.StopBitsText
             ? QStringLiteral("%1 stop bits cannot be chosen with this protocol and parity").arg(*o.StopBitsText)
             : QString()},
        {o.Device, &CommSetupModel::ClickDevice, &CommSetupModel::selectedDevice,
         o.DeviceText ? QStringLiteral("the device option %1 cannot be chosen here").arg(*o.DeviceText) : QString()},
    };
    // Round 0 clicks each given choice; round 1 clicks again only those not taken. With
    // --stop-bits 1.5 --device 1, the stop-bits click is refused at first, device 1 is then
    // chosen, and round 1 takes 1.5.
    for (int round = 0; round < 2; ++round)
        for (const Choice& c : choices)
            if (c.index >= 0 && (round == 0 || (model.*c.selected)() != c.index)) (model.*c.click)(c.index);
    // The device option first: the others' refusals may follow from it.
    for (const Choice& c : {choices[3], choices[0], choices[1], choices[2]}) {
        // A choice that still does not hold after both rounds is refused, and the device is
        // checked first so its refusal is the one reported.
        if (c.index >= 0 && (model.*c.selected)() != c.index) {
            *error = c.refused;
            return false;
        }
    }

    // Without --link the link the file records: half duplex when its field
    // says so, else RS-232 (the file does not tell RS-485 full duplex apart).
    const int linkChoice = o.Link >= 0 ? o.Link : (fileHalfDuplex ? 2 : 0);
    const CommSetupModel::Button buttons[] = {CommSetupModel::Cmd232, CommSetupModel::Cmd485FD,
                                              CommSetupModel::Cmd485HD};
    // A disabled button would not respond to a click, so the refusal is reported here instead of a
    // silent no-op.
    if (!model.isButtonEnabled(buttons[linkChoice])) {
        *error = QStringLiteral("the link '%1' cannot be chosen for this device option").arg(kLinkWords[linkChoice]);
        return false;
    }
    if (linkChoice == 0) {
        if (o.Address) {
            *error = QStringLiteral("--address needs an RS-485 link (--link rs485-full or rs485-half)");
            return false;
        }
        model.cmd232_Click();
    } else {
        linkChoice == 1 ? model.cmd485FD_Click() : model.cmd485HD_Click();
        if (o.Address) {
            // Answering no to the first question opens the address box. A valid address reaches
            // the establish screen through the ShowEstablish hook, so toEstablish staying false
            // means it was refused.
            model.cmdOneNo_Click();
            model.txtInitial_Enter(*o.Address);
            if (!toEstablish) {
                *error =
                    QStringLiteral("'%1' is not a valid address (1-31 Custom ASCII, 1-247 Modbus)").arg(*o.Address);
                return false;
            }
        } else {
            model.cmdOneYes_Click();
        }
    }
    // Catches the routes where no click led to the establish screen, such as a refused RS-232 or
    // "yes" click.
    if (!toEstablish) {
        *error = QStringLiteral("the establish screen cannot be reached with these choices");
        return false;
    }

    // The establish screen, loaded and shown as the screen is: its rate
    // options for the recorded device choice, then the operator's port and
    // rate as clicks on it. Every one of the ten rate options is taken, the
    // ones the screen hides as well, as the command always has.
    EstablishModel establish(setup, shell.Tables, shell.BrandCode, shell.ServiceMode);
    establish.Form_Load();
    establish.Form_Activate();
    QStringList rates;
    for (int i = 0; i < 10; ++i) rates << establish.rate(i).caption.trimmed();
    // Captions and --baud are both trimmed, so " 9600" matches "9600"; the position found is the
    // rate option that gets clicked.
    const int rate = int(rates.indexOf(o.Baud->trimmed()));
    if (rate < 0) {
        *error = QStringLiteral("the rate %1 is not one of %2").arg(*o.Baud, rates.join(u' '));
        return false;
    }
    // Ports 1 to 9 have their own option buttons. Port 0 and ports 10 to 99 are typed into the
    // other-port box and then left, which is when the box takes the value.
    if (o.Port >= 1 && o.Port <= 9) {
        establish.optECC_Click(o.Port);
    } else {
        // Another port, typed into the other-port box and left.
        establish.txtVP_Change(QString::number(o.Port));
        establish.txtVP_LostFocus();
    }
    establish.optECB_Click(rate);
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// Options that take a value, and the flags.
const QStringList kValued = {
    "--wan",       "--ip",        "--mac",     "--protocol",  "--baud",     "--parity",          "--tcp-port",
    "--udp-port2", "--static-ip", "--gateway", "--subnet",    "--function", "--timeout",         "--type",
    "--low",       "--high",      "--device",  "--node-port", "--udp-port", "--discovery-port2", "--reconnect-timeout",
    "--window",    "--interface"};
// Flags are only recorded; each command decides what they mean.
const QStringList kFlags = {"--discover-hi", "--force", "--no-protection", "--yes", "--json", "--csv", "--devices"};
// The commands CheckNodeArgs accepts; ParseNodeArgs stores any word as the command.
const QStringList kCommands = {"discover", "locate", "show", "set", "password", "devices", "name", "inventory"};

}  // namespace

bool ParseNodeArgs(const QStringList& words, NodeArgs* a, QString* error)
{
    *a = NodeArgs();
    // The first word that is not an option names the node command; the
    // options may stand before or after it, as "--name value" or "--name=value".
    bool haveCommand = false;
    for (int i = 0; i < words.size(); ++i) {
        QString w = words[i];
        std::optional<QString> inlineValue;
        const qsizetype eq = w.indexOf(u'=');
        if (w.startsWith(u"--") && eq > 0) {
            inlineValue = w.mid(eq + 1);
            w = w.left(eq);
        }
        if (kValued.contains(w)) {
            if (!inlineValue) {
                if (i + 1 >= words.size()) {
                    *error = w + QStringLiteral(" needs a value");
                    return false;
                }
                inlineValue = words[++i];
            }
            // A repeated valued option replaces the earlier value here, unlike the establish
            // options, which refuse a second one.
            a->Opts[w] = *inlineValue;
        } else if (kFlags.contains(w)) {
            if (inlineValue) {
                *error = QStringLiteral("%1 takes no value").arg(w);
                return false;
            }
            // Repeated flags are kept as they come; callers only test whether one is present.
            a->Flags << w;
        } else if (w.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option '%1'").arg(words[i]);
            return false;
        } else if (!haveCommand) {
            a->Command = words[i];
            haveCommand = true;
        } else {
            a->Positional << words[i];
        }
    }
    if (!haveCommand) {
        *error = QStringLiteral("which node command?");
        return false;
    }
    return true;
}

bool NodeNumber(const NodeArgs& a, const QString& key, qint64 lo, qint64 hi, qint64* v, QString* error)
{
    const auto it = a.Opts.constFind(key);
    // An absent option succeeds and leaves *v as it was, so the caller's default stands.
    if (it == a.Opts.constEnd()) return true;
    bool ok = false;
    const qint64 n = it.value().toLongLong(&ok);
    // A value that is not a number fails the same way as one out of range: "--window 50" against
    // 100..60000 gives "--window must be a number from 100 to 60000".
    if (!ok || n < lo || n > hi) {
        *error = QStringLiteral("%1 must be a number from %2 to %3").arg(key).arg(lo).arg(hi);
        return false;
    }
    *v = n;
    return true;
}

bool ParseNodeSet(const NodeArgs& a, NodeSetRequest* r, QString* error)
{
    using namespace gs::node;
    *r = NodeSetRequest();
    const auto has = [&](const char* key) { return a.Opts.contains(QLatin1String(key)); };
    // Each group of settings counts as given when any of its options is present, whatever the
    // value; the checks below then vet the values.
    r->Serial = has("--protocol") || has("--baud") || has("--parity");
    r->Advanced = has("--tcp-port") || has("--udp-port2") || has("--static-ip") || has("--gateway") ||
                  has("--subnet") || has("--function") || has("--timeout");
    r->Type = has("--type");
    if (!r->Serial && !r->Advanced && !r->Type) {
        *error = QStringLiteral("set needs at least one setting");
        return false;
    }
    if (r->Type) {
        // Matched without regard to case against the type names, with positions counted from 1; a
        // name not found gives 0 and is refused.
        r->TypeValue = int(kNodeTypeNames.indexOf(a.Opts["--type"].toUpper())) + 1;
        if (r->TypeValue < 1) {
            *error = QStringLiteral("--type must be KNET, KNET485, KTNET or KTNET485");
            return false;
        }
    }
    if (has("--protocol")) {
        r->Protocol = int(QStringList{"ascii", "rtu", "modbus-ascii"}.indexOf(a.Opts["--protocol"].toLower()));
        if (r->Protocol < 0) {
            *error = QStringLiteral("--protocol must be ascii, rtu or modbus-ascii");
            return false;
        }
    }
    if (has("--baud")) {
        for (int i = 0; i < kNodeRateCount; ++i)
            if (a.Opts["--baud"] == QString::number(kBaudRates[size_t(i)])) r->BaudIndex = i;
        if (r->BaudIndex < 0) {
            *error = QStringLiteral("--baud must be 300, 600, 1200, 2400, 4800, 9600 or 19200");
            return false;
        }
    }
    if (has("--parity")) {
        r->Parity = int(QStringList{"none", "odd", "even"}.indexOf(a.Opts["--parity"].toLower()));
        if (r->Parity < 0) {
            *error = QStringLiteral("--parity must be none, odd or even");
            return false;
        }
    }
    if (!NodeNumber(a, "--tcp-port", 1, 65535, &r->TcpPort, error)) return false;
    if (!NodeNumber(a, "--udp-port2", 1, 65535, &r->UdpPort2, error)) return false;
    // Each pair links an option to the field it fills, so the three addresses share one check.
    for (const auto& [key, field] : {std::pair{"--static-ip", &r->StaticIp}, std::pair{"--gateway", &r->Gateway},
                                     std::pair{"--subnet", &r->Subnet}}) {
        if (!has(key)) continue;
        const QString text = a.Opts[key];
        if (!node::IsDottedIp(text)) {
            *error = QStringLiteral("%1 must be a dotted address such as 192.168.1.10").arg(key);
            return false;
        }
        *field = text;
    }
    if (has("--function")) {
        const QString f = a.Opts["--function"].toLower();
        if (f != QLatin1String("server") && f != QLatin1String("client")) {
            *error = QStringLiteral("--function must be server or client");
            return false;
        }
        // Stored as 1 for client and 0 for server.
        r->Function = f == QLatin1String("client") ? 1 : 0;
    }
    if (has("--timeout")) {
        qint64 v = 0;
        if (!NodeNumber(a, "--timeout", 0, kMaxTimeoutSeconds, &v, error)) return false;
        // 0 turns the timeout off; from 1 up to the minimum is refused, even though NodeNumber
        // accepted it.
        if (v != 0 && v < qint64(kMinTimeoutSeconds)) {
            *error = QStringLiteral("--timeout must be 0 (off) or 16 to 356400 seconds");
            return false;
        }
        r->TimeoutSeconds = quint32(v);
    }
    return true;
}

bool CheckNodeArgs(const NodeArgs& a, NodeSetRequest* set, QString* error)
{
    using namespace gs::node;
    if (!kCommands.contains(a.Command)) {
        *error = QStringLiteral("unknown node command '%1'").arg(a.Command);
        return false;
    }
    qint64 v = 0;
    // Checks only the ranges, and v is thrown away; commands read the values later with NodeValue,
    // which can then trust them.
    if (!NodeNumber(a, "--udp-port", 1, 65535, &v, error) || !NodeNumber(a, "--discovery-port2", 1, 65535, &v, error) ||
        !NodeNumber(a, "--reconnect-timeout", 1, 3600, &v, error) ||
        !NodeNumber(a, "--window", 100, 60000, &v, error) || !NodeNumber(a, "--node-port", 1, 65535, &v, error) ||
        !NodeNumber(a, "--low", 1, kMaxDevices, &v, error) || !NodeNumber(a, "--high", 1, kMaxDevices, &v, error) ||
        !NodeNumber(a, "--device", 1, kMaxDevices, &v, error))
        return false;
    if (a.Command == QLatin1String("locate") && a.Positional.size() != 1) {
        *error = QStringLiteral("locate needs one MAC number");
        return false;
    }
    if (a.Command == QLatin1String("name") && a.Positional.size() != 1) {
        *error = QStringLiteral("name needs the new name as one word (quote it)");
        return false;
    }
    // What the node would refuse is refused here, before it is asked.
    if (a.Command == QLatin1String("name")) {
        const auto problem = node::CheckName(a.Positional.first());
        if (!problem.isEmpty()) {
            *error = problem.Title + QStringLiteral(": ") + QString(problem.Text).replace(u'|', u' ');
            return false;
        }
    }
    // Both values already passed NodeNumber above, so the fallback 0 is never used here.
    if (a.Opts.contains("--low") && a.Opts.contains("--high") && NodeValue(a, "--low", 0) > NodeValue(a, "--high", 0)) {
        *error = QStringLiteral("--low must not be above --high");
        return false;
    }
    if (a.Flags.contains("--json") && a.Flags.contains("--csv")) {
        *error = QStringLiteral("--json and --csv exclude each other");
        return false;
    }
    // discover, locate and inventory work without a chosen node; every other command needs exactly
    // one of --ip and --mac, and the equality test is true when both or neither are given.
    const bool needsNode = a.Command != QLatin1String("discover") && a.Command != QLatin1String("locate") &&
                           a.Command != QLatin1String("inventory");
    if (needsNode && a.Opts.value("--ip").isEmpty() == a.Opts.value("--mac").isEmpty()) {
        *error = QStringLiteral("name the node with --ip ADDRESS or --mac MAC");
        return false;
    }
    // Setting options given to another command pass their range checks above, but their values are
    // not checked and they have no effect.
    if (a.Command == QLatin1String("set") && !ParseNodeSet(a, set, error)) return false;
    return true;
}

qint64 NodeValue(const NodeArgs& a, const QString& key, qint64 fallback)
{
    const auto it = a.Opts.constFind(key);
    // No check is made here, and text that does not parse reads as 0, so this is meant for options
    // that NodeNumber already accepted.
    return it == a.Opts.constEnd() ? fallback : it.value().toLongLong();
}

}  // namespace gs::cli
