// gaugeset establish: one establish attempt without a window.
//
//   gaugeset establish --port N --baud RATE [--protocol custom-ascii|modbus-rtu|modbus-ascii]
//                      [--parity none|odd|even] [--stop-bits 1|2|1.5] [--device 0..3]
//                      [--link rs232|rs485-full|rs485-half] [--address N] [--skip-write]
//                      [--folder DIR] [--trace]
//
// Settings.SSS and C0.ID are loaded as at start-up and on the communications
// setup screen; the options are then applied as the operator's clicks on that
// screen (protocol, parity, stop bits, device option, link button, the
// one-meter answer), and the port and rate as the clicks on the establish
// screen. The attempt is the one the Establish button runs.
//
// Standard output: the status line, then the meter-type box, exactly as the
// screen shows them. Standard error: message boxes, why a port could not be
// used, and with --trace every frame as hex with a millisecond time stamp.
// Exit status: 0 success, 1 failed attempt, 2 usage error.
#include "app/clock.h"
#include "app/message_sink.h"
#include "cli/commands.h"
#include "protocol/establish_attempt.h"
#include "protocol/frame_codec.h"
#include "protocol/qt_serial_control.h"
#include "protocol/serial_engine.h"
#include "setup/comm_setup_model.h"

#include <QHash>
#include <cstdio>
#include <optional>

namespace gs::cli {
namespace {

constexpr char kUsage[] =
    "usage: gaugeset establish --port N --baud RATE [--protocol custom-ascii|modbus-rtu|modbus-ascii]\n"
    "                          [--parity none|odd|even] [--stop-bits 1|2|1.5] [--device 0..3]\n"
    "                          [--link rs232|rs485-full|rs485-half] [--address N] [--skip-write]\n"
    "                          [--folder DIR] [--trace]\n";

int usageError(const QString& message)
{
    std::fprintf(stderr, "gaugeset establish: %s\n%s", qPrintable(message), kUsage);
    return 2;
}

// Message boxes of the engine go to standard error; a '|' starts a line.
class StderrSink final : public MessageSink {
public:
    void ShowMessage(const QString& text, const QString& title) override
    {
        QString t = text;
        t.replace(u'|', u'\n');
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(t));
    }
};

struct Options {
    std::optional<QString> port, baud, protocol, parity, stopBits, device, link, address;
    bool skipWrite = false;
    bool trace = false;
};

// "--name value" and "--name=value"; the flags take no value.
bool parse(const QStringList& args, Options* o, QString* error)
{
    const QHash<QString, std::optional<QString> Options::*> valued = {
        {"--port", &Options::port},     {"--baud", &Options::baud},          {"--protocol", &Options::protocol},
        {"--parity", &Options::parity}, {"--stop-bits", &Options::stopBits}, {"--device", &Options::device},
        {"--link", &Options::link},     {"--address", &Options::address},
    };
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        const qsizetype eq = name.indexOf(u'=');
        if (name.startsWith(u"--") && eq > 0) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (name == u"--skip-write" || name == u"--trace") {
            if (inlineValue) {
                *error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            (name == u"--trace" ? o->trace : o->skipWrite) = true;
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
        if (o->*(it.value())) {
            *error = QStringLiteral("%1 given twice").arg(name);
            return false;
        }
        o->*(it.value()) = *inlineValue;
    }
    if (!o->port || !o->baud) {
        *error = QStringLiteral("--port and --baud are required");
        return false;
    }
    return true;
}

// Index of a word in a list, or -1.
int indexOf(const QStringList& words, const std::optional<QString>& value)
{
    return value ? int(words.indexOf(*value)) : -1;
}

}  // namespace

int RunEstablishCommand(AppShell& shell, const QStringList& args)
{
    Options o;
    QString error;
    if (!parse(args, &o, &error)) return usageError(error);

    bool ok = false;
    const int port = o.port->toInt(&ok);
    // The hand-off file keeps two digits for the port: a higher number would
    // be saved as another port, so the command does not take one.
    if (!ok || port < 0 || port > 99)
        return usageError(QStringLiteral("--port must be a COM number from 0 to 99, not '%1'").arg(*o.port));
    const int protocol = indexOf({"custom-ascii", "modbus-rtu", "modbus-ascii"}, o.protocol);
    if (o.protocol && protocol < 0) return usageError(QStringLiteral("unknown protocol '%1'").arg(*o.protocol));
    const int parity = indexOf({"none", "odd", "even"}, o.parity);
    if (o.parity && parity < 0) return usageError(QStringLiteral("unknown parity '%1'").arg(*o.parity));
    const int stopBits = indexOf({"1", "2", "1.5"}, o.stopBits);
    if (o.stopBits && stopBits < 0)
        return usageError(QStringLiteral("stop bits must be 1, 2 or 1.5, not '%1'").arg(*o.stopBits));
    const int device = indexOf({"0", "1", "2", "3"}, o.device);
    if (o.device && device < 0)
        return usageError(QStringLiteral("the device option must be 0 to 3, not '%1'").arg(*o.device));
    const int link = indexOf({"rs232", "rs485-full", "rs485-half"}, o.link);
    if (o.link && link < 0) return usageError(QStringLiteral("unknown link '%1'").arg(*o.link));

    // The program-wide state, loaded as at start-up and on the communications
    // setup screen.
    SetupState setup;
    EngineState engine;
    setup.BrandCode = shell.BrandCode;
    CommSetupModel model(shell, setup, [&](const QString& typed) {
        engine.ReplyText = typed.toLatin1();
        codec::SetAsciiAddress(engine, setup);
    });
    model.Form_Load();
    model.Form_Activate();
    if (!model.lastError().isEmpty()) std::fprintf(stderr, "gaugeset establish: %s\n", qPrintable(model.lastError()));

    // The operator's clicks, in the screen's order.
    if (protocol >= 0 && !model.ClickProtocol(protocol))
        return usageError(QStringLiteral("the protocol '%1' cannot be chosen here").arg(*o.protocol));
    if (parity >= 0 && !model.ClickParity(parity))
        return usageError(QStringLiteral("the parity '%1' cannot be chosen with this protocol").arg(*o.parity));
    if (stopBits >= 0 && !model.ClickStopBits(stopBits))
        return usageError(
            QStringLiteral("%1 stop bits cannot be chosen with this protocol and parity").arg(*o.stopBits));
    if (device >= 0 && !model.ClickDevice(device))
        return usageError(QStringLiteral("the device option %1 cannot be chosen here").arg(*o.device));

    // Without --link the link the file records: half duplex when position 12
    // says so, else RS-232 (the file does not tell RS-485 full duplex apart).
    const int linkChoice = link >= 0 ? link : (setup.HalfDuplex == 1 ? 2 : 0);
    CommSetupModel::Outcome next = CommSetupModel::Outcome::Stay;
    const CommSetupModel::Button buttons[] = {CommSetupModel::Cmd232, CommSetupModel::Cmd485FD,
                                              CommSetupModel::Cmd485HD};
    if (!model.isButtonEnabled(buttons[linkChoice]))
        return usageError(QStringLiteral("the link '%1' cannot be chosen for this device option")
                              .arg(QStringList{"rs232", "rs485-full", "rs485-half"}[linkChoice]));
    if (linkChoice == 0) {
        if (o.address)
            return usageError(QStringLiteral("--address needs an RS-485 link (--link rs485-full or rs485-half)"));
        next = model.cmd232_Click();
    } else {
        linkChoice == 1 ? model.cmd485FD_Click() : model.cmd485HD_Click();
        if (o.address) {
            model.cmdOneNo_Click();
            next = model.txtInitial_Enter(*o.address);
            if (next != CommSetupModel::Outcome::ShowEstablish)
                return usageError(
                    QStringLiteral("'%1' is not a valid address (1-31 Custom ASCII, 1-247 Modbus)").arg(*o.address));
        } else {
            next = model.cmdOneYes_Click();
        }
    }
    if (next != CommSetupModel::Outcome::ShowEstablish)
        return usageError(QStringLiteral("the establish screen cannot be reached with these choices"));

    // The establish screen: its rate set, then the operator's port and rate.
    setup.DeviceChoice = qint16(setup.FieldValue(18, 1));
    setup.BaudTable = BaudRateSet(setup.DeviceChoice);
    const auto rate = std::find(setup.BaudTable.begin(), setup.BaudTable.end(), o.baud->trimmed());
    if (rate == setup.BaudTable.end()) {
        QStringList rates(setup.BaudTable.begin(), setup.BaudTable.end());
        return usageError(QStringLiteral("the rate %1 is not one of %2").arg(*o.baud, rates.join(u' ')));
    }
    setup.BaudIndex = qint16(rate - setup.BaudTable.begin());
    setup.OverwriteNumber(2, 1, setup.BaudIndex);
    setup.CommPort = qint16(port);
    setup.OverwriteNumber(3, 2, port);

    QtSerialControl serial(shell.Folder);
    StderrSink messages;
    SerialEngine eng(engine, setup, shell.Tables, SystemClock(), serial, messages);
    if (o.trace) {
        eng.SetTrace([](bool sent, const QByteArray& bytes, qint64 ms) {
            std::fprintf(stderr, "%8lld ms %s %s\n", static_cast<long long>(ms), sent ? "sent" : "recv",
                         bytes.toHex(' ').toUpper().constData());
        });
    }
    EstablishAttempt attempt(eng, shell.Folder);
    attempt.SetSkipMeterWrite(o.skipWrite);
    const EstablishReport report = attempt.Run();

    std::fprintf(stdout, "%s\n%s\n", qPrintable(report.StatusText), qPrintable(report.MeterTypeText));
    std::fflush(stdout);
    if (report.PortFault && !report.PortFailureReason.isEmpty())
        std::fprintf(stderr, "gaugeset establish: %s\n", qPrintable(report.PortFailureReason));
    if (!report.SaveError.isEmpty())
        std::fprintf(stderr, "gaugeset establish: Settings.SSS was not saved: %s\n", qPrintable(report.SaveError));
    if (report.ShowInstrumentSelection)
        std::fprintf(stderr,
                     "gaugeset establish: the meter reports an unknown type; choose the instrument on the "
                     "instrument selection screen\n");
    // The screen keeps the port open for the display test; a command ends here.
    if (report.Success) eng.ShutdownComm();
    return report.Success ? 0 : 1;
}

}  // namespace gs::cli
