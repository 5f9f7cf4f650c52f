/*
 * Maps meter types to device program names and starts those programs as detached processes. Both
 * name functions defer to the meter table: DeviceProgramFor turns the newer-series flag into
 * series 2 or 1, and SelectionProgramFor also requires the row's selectable flag. The system
 * launcher resolves the bare name inside the given folder and starts it either directly or, for a
 * Windows program, through a runner with WINEPREFIX set, after pointing the hand-off COM link at
 * its device. The hand-off lookup is a function-local static, set through SetHandOffPortLookup and
 * read on each Windows start.
 */
#include "program_launcher.h"

#include "meter_models.h"
#include "program_settings.h"
#include "wine.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

// Each start and each failure below is logged here with the full path, the runner and the process
// id, which the operator's message does not show.
Q_LOGGING_CATEGORY(lcLauncher, "gaugeset.launcher")

namespace gs {

QString DeviceProgramFor(qint16 deviceType, qint16 seriesTwo)
{
    // Only the flag value 1 means the newer series; 0 or any other value picks series 1.
    return MeterProgram(deviceType, seriesTwo == 1 ? 2 : 1);
}

QString SelectionProgramFor(qint16 instrumentType, qint16 series)
{
    // Transmitters and the series-2F panel meter exist only in the newer
    // series; the weight transmitter and the private-label type not at all.
    const MeterModel* m = FindMeterModel(instrumentType);
    // The series range is checked before selectable is indexed; for example type 5 with series 1
    // is refused because its first flag is false, while series 2 gives its series-two program.
    if (!m || (series != 1 && series != 2) || !m->selectable[series - 1]) return {};
    return MeterProgram(instrumentType, series);
}

QString ProgramStartFailedText(const QString& fileName, const QString& folder, const QString& reason)
{
    // The '|' separators become line breaks in the message box, and the folder is shown with the
    // platform's own separators.
    return QStringLiteral("The device program %1 could not be started.|Folder: %2|%3")
        .arg(fileName, QDir::toNativeSeparators(folder), reason);
}

namespace {

HandOffPortLookup& handOffPortLookup()
{
    // Empty until SetHandOffPortLookup is called; an empty function tests false where it is read,
    // so no link is made.
    static HandOffPortLookup lookup;
    return lookup;
}

class SystemLauncher final : public ProgramLauncher {
public:
    bool StartProgram(const QString& folder, const QString& fileName, QString* message) override
    {
        // Only a bare file name is taken: the program is always the one in
        // the program's folder, never one found elsewhere on a search path.
        const QFileInfo info(QDir(folder).filePath(QFileInfo(fileName).fileName()));
        QString reason;
        // A missing name or a folder is reported without any start; the Windows check comes before
        // the executable check, so a Windows program needs no execute permission.
        if (!info.exists() || !info.isFile())
            reason = QStringLiteral("The file is not in the folder.");
        else if (IsWindowsProgram(info.absoluteFilePath()))
            return startWindowsProgram(info, message);
        else if (!info.isExecutable())
            reason = QStringLiteral("The file is not a program that can be run.");
        else {
            QProcess process;
            process.setProgram(info.absoluteFilePath());
            process.setWorkingDirectory(info.absolutePath());
            // The detached program reads its standard input from the null device instead of
            // sharing this process's input.
            process.setStandardInputFile(QProcess::nullDevice());
            qint64 pid = 0;
            // startDetached returns at once; success means the process was created, not that the
            // program kept running.
            if (process.startDetached(&pid)) {
                qCInfo(lcLauncher) << "started" << info.absoluteFilePath() << "pid" << pid;
                return true;
            }
            reason = process.errorString();
        }
        qCWarning(lcLauncher) << "could not start" << info.absoluteFilePath() << reason;
        if (message) *message = ProgramStartFailedText(info.fileName(), info.absolutePath(), reason);
        return false;
    }

private:
    bool startWindowsProgram(const QFileInfo& info, QString* message)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The runner setting is read again from the folder's settings on every start, so a changed
        // runner line takes effect without a restart.
        const QString setting = ProgramSettings::Load(info.absolutePath()).ProgramRunner;
        const QString runner = FindRunner(setting, env);
        if (runner.isEmpty()) {
            qCWarning(lcLauncher) << "no runner for the Windows program" << info.absoluteFilePath();
            if (message) *message = NoRunnerText(info.fileName(), setting);
            return false;
        }
        // The prefix the runner will use, named to it explicitly so that the
        // link made here and the one Wine reads are the same.
        const QString prefix = WinePrefix(env);
        env.insert(QStringLiteral("WINEPREFIX"), prefix);
        // The link is pointed only when a lookup is set and it names both a number and a device; a
        // failed link change is only logged as a warning and the program is still started.
        if (const HandOffPortLookup& lookup = handOffPortLookup()) {
            const HandOffPort port = lookup(info.absolutePath());
            if (port.Number > 0 && !port.Device.isEmpty()) {
                const ComLinkChange change = PointComLink(prefix, port.Number, port.Device);
                if (change.kind == ComLinkChange::Kind::Created || change.kind == ComLinkChange::Kind::Replaced ||
                    change.kind == ComLinkChange::Kind::Unchanged)
                    qCInfo(lcLauncher).noquote() << change.Describe();
                else
                    qCWarning(lcLauncher).noquote() << change.Describe();
            } else if (port.Number > 0) {
                qCInfo(lcLauncher) << "COM" << port.Number << "stands for no device here; Wine's links left alone";
            }
        }
        QProcess process;
        process.setProgram(runner);
        // The program's path is the runner's one argument, and the working folder is the program's
        // folder, as for a direct start.
        process.setArguments({info.absoluteFilePath()});
        process.setWorkingDirectory(info.absolutePath());
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (process.startDetached(&pid)) {
            qCInfo(lcLauncher) << "started" << info.absoluteFilePath() << "through" << runner << "pid" << pid;
            return true;
        }
        qCWarning(lcLauncher) << "could not start" << info.absoluteFilePath() << "through" << runner
                              << process.errorString();
        if (message) *message = ProgramStartFailedText(info.fileName(), info.absolutePath(), process.errorString());
        return false;
    }
};

}  // namespace

// The new function replaces any earlier lookup; passing an empty one turns link setting off again.
void SetHandOffPortLookup(HandOffPortLookup lookup) { handOffPortLookup() = std::move(lookup); }

ProgramLauncher& SystemProgramLauncher()
{
    static SystemLauncher launcher;
    return launcher;
}

}  // namespace gs
