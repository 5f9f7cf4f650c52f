// gaugeset establish: one establish attempt without a window.
//
//   gaugeset establish --port N --baud RATE [--protocol custom-ascii|modbus-rtu|modbus-ascii]
//                      [--parity none|odd|even] [--stop-bits 1|2|1.5] [--device 0..3]
//                      [--link rs232|rs485-full|rs485-half] [--address N] [--skip-write]
//                      [--folder DIR] [--trace] [--trace-file FILE]
//
// Settings.SSS and C0.ID are loaded as at start-up and on the communications
// setup screen; the options are then applied as the operator's clicks on that
// screen (protocol, parity, stop bits, device option, link button, the
// one-meter answer), and the port and rate as the clicks on the establish
// screen. The attempt is the one the Establish button runs.
//
// Standard output: the status line, then the meter-type box, exactly as the
// screen shows them; after a failure a third line, the diagnosis. Standard
// error: message boxes, why a port could not be used, the known trouble of
// the port when the attempt fails, and with --trace the decoded traffic as
// the traffic window saves it as text (--trace-file FILE writes it there).
// Exit status: 0 success, 1 failed attempt or a trace that was not written,
// 2 usage error.
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/message_sink.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/stderr_sink.h"
#include "protocol/establish_attempt.h"
#include "protocol/port_trouble.h"
#include "protocol/qt_serial_control.h"
#include "protocol/serial_engine.h"
#include "protocol/traffic_decoder.h"

#include <cstdio>

namespace gs::cli {
namespace {

int usageError(const QString& message)
{
    std::fprintf(stderr, "gaugeset establish: %s\n%s", qPrintable(message), kEstablishUsage);
    return 2;
}

}  // namespace

const char kEstablishUsage[] =
    "usage: gaugeset establish --port N --baud RATE [--protocol custom-ascii|modbus-rtu|modbus-ascii]\n"
    "                          [--parity none|odd|even] [--stop-bits 1|2|1.5] [--device 0..3]\n"
    "                          [--link rs232|rs485-full|rs485-half] [--address N] [--skip-write]\n"
    "                          [--folder DIR] [--trace] [--trace-file FILE]\n"
    "\n"
    "One establish attempt without a window, as the Establish button makes it.\n"
    "The choices start from Settings.SSS in the working folder and are applied as\n"
    "clicks on the communications setup screen, in the order listed here.\n"
    "\n"
    "  --port N          the COM number (0 to 99; see the port map in ComPorts.txt)\n"
    "  --baud RATE       the rate, one of the device option's rates\n"
    "  --protocol P      custom-ascii, modbus-rtu or modbus-ascii\n"
    "  --parity P        none, odd or even\n"
    "  --stop-bits S     1, 2 or 1.5 (1.5 with device option 1)\n"
    "  --device D        the device option, 0 to 3\n"
    "  --link L          rs232, rs485-full or rs485-half (default: as Settings.SSS records)\n"
    "  --address N       an RS-485 bus address (1-31 Custom ASCII, 1-247 Modbus);\n"
    "                    without it the one meter on the bus is asked\n"
    "  --skip-write      leave out the final address write to a Custom ASCII meter\n"
    "  --folder DIR      the working folder\n"
    "  --trace           the traffic on standard error, one decoded line per frame\n"
    "                    or event: time, direction, hex, text and meaning\n"
    "  --trace-file FILE the same lines written to FILE\n"
    "\n"
    "Standard output: the status line and the meter type; after a failed attempt a\n"
    "third line says what the line showed and what to do. Exit status: 0 success,\n"
    "1 failed attempt or a trace that could not be written, 2 usage error.\n";

int RunEstablishCommand(AppShell& shell, const QStringList& args)
{
    EstablishArgs o;
    QString error, notice;
    if (!ParseEstablishArgs(args, &o, &error)) return usageError(error);

    // The program-wide state, loaded as at start-up and on the communications
    // setup screen, with the operator's choices applied as clicks.
    SetupState setup;
    EngineState engine;
    const bool ready = ApplyEstablishArgs(shell, o, setup, engine, &error, &notice);
    if (!notice.isEmpty()) std::fprintf(stderr, "gaugeset establish: %s\n", qPrintable(notice));
    if (!ready) return usageError(error);

    QtSerialControl serial(shell.Folder);
    StderrSink messages;
    SerialEngine eng(engine, setup, shell.Tables, SystemClock(), serial, messages);
    // The recorder is always on: the diagnosis of a failure reads it.
    TrafficRecorder recorder(shell.Settings.TrafficEntries);
    eng.SetRecorder(&recorder);
    EstablishAttempt attempt(eng, shell.Folder);
    attempt.SetSkipMeterWrite(o.SkipWrite);
    const EstablishReport report = attempt.Run();

    std::fprintf(stdout, "%s\n%s\n", qPrintable(report.StatusText), qPrintable(report.MeterTypeText));
    // A third line only after a failure: what the line showed, what to do.
    if (!report.Success && !report.Diagnosis.isEmpty()) std::fprintf(stdout, "%s\n", qPrintable(report.Diagnosis));
    std::fflush(stdout);
    // A trace that was asked for and could not be written fails the command,
    // after the attempt's own result above.
    bool traceLost = false;
    if (o.Trace || o.TraceFile) {
        const QString text = TrafficReportText(recorder);
        if (o.Trace && (std::fputs(text.toUtf8().constData(), stderr) < 0 || std::fflush(stderr) != 0))
            traceLost = true;
        QString error;
        if (o.TraceFile && !WriteFileAtomically(*o.TraceFile, text.toUtf8(), &error)) {
            std::fprintf(stderr, "gaugeset establish: the trace was not written to %s: %s\n", qPrintable(*o.TraceFile),
                         qPrintable(error));
            traceLost = true;
        }
    }
    // Why the port could not be used, and after a failure the port's known
    // trouble, as the screen says them beside its status line.
    for (const QString& line : AttemptPortNotes(report, setup.CommPort, shell.Folder))
        std::fprintf(stderr, "gaugeset establish: %s\n", qPrintable(line));
    if (!report.SaveError.isEmpty())
        std::fprintf(stderr, "gaugeset establish: Settings.SSS was not saved: %s\n", qPrintable(report.SaveError));
    if (report.ShowInstrumentSelection)
        std::fprintf(stderr,
                     "gaugeset establish: the meter reports an unknown type; choose the instrument on the "
                     "instrument selection screen\n");
    // The screen keeps the port open for the display test; a command ends here.
    if (report.Success) eng.ShutdownComm();
    return report.Success && !traceLost ? 0 : 1;
}

}  // namespace gs::cli
