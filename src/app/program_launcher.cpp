#include "program_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcLauncher, "gaugeset.launcher")

namespace gs {

QString DeviceProgramFor(qint16 deviceType, qint16 seriesTwo)
{
    const bool two = seriesTwo == 1;
    switch (deviceType) {
        case 1:
        case 5:
        case 8:
            return two ? QStringLiteral("PANELB.exe") : QStringLiteral("PANELA.exe");
        case 2:
        case 6:
            return two ? QStringLiteral("SCALEB.exe") : QStringLiteral("SCALEA.exe");
        case 3:
        case 7:
            return two ? QStringLiteral("TALLYB.exe") : QStringLiteral("TALLYA.exe");
        case 4:
            return QStringLiteral("PANELC.exe");
        default:
            return {};
    }
}

QString SelectionProgramFor(qint16 instrumentType, qint16 series)
{
    // Rows: instrument type 1..7; columns: series 1, series 2. Transmitters
    // and the series-2F panel meter exist only in the newer series.
    struct Row {
        const char* seriesOne;
        const char* seriesTwo;
    };
    static constexpr Row kTable[] = {
        {"PANELA.exe", "PANELB.exe"},  // 1 panel meter
        {"SCALEA.exe", "SCALEB.exe"},  // 2 weight meter
        {"TALLYA.exe", "TALLYB.exe"},  // 3 counter/timer
        {nullptr, "PANELC.exe"},       // 4 panel meter series 2F
        {nullptr, "PANELB.exe"},       // 5 panel-meter transmitter
        {nullptr, nullptr},            // 6 weight transmitter
        {nullptr, "TALLYB.exe"},       // 7 counter transmitter
    };
    if (instrumentType < 1 || instrumentType > 7 || (series != 1 && series != 2)) return {};
    const Row& row = kTable[instrumentType - 1];
    const char* name = series == 1 ? row.seriesOne : row.seriesTwo;
    return name ? QString::fromLatin1(name) : QString();
}

QString ProgramStartFailedText(const QString& fileName, const QString& folder, const QString& reason)
{
    return QStringLiteral("The device program %1 could not be started.|Folder: %2|%3")
        .arg(fileName, QDir::toNativeSeparators(folder), reason);
}

namespace {

class SystemLauncher final : public ProgramLauncher {
public:
    bool StartProgram(const QString& folder, const QString& fileName, QString* message) override
    {
        // Only a bare file name is taken: the program is always the one in
        // the program's folder, never one found elsewhere on a search path.
        const QFileInfo info(QDir(folder).filePath(QFileInfo(fileName).fileName()));
        QString reason;
        if (!info.exists() || !info.isFile())
            reason = QStringLiteral("The file is not in the folder.");
        else if (!info.isExecutable())
            reason = QStringLiteral("The file is not a program that can be run.");
        else {
            QProcess process;
            process.setProgram(info.absoluteFilePath());
            process.setWorkingDirectory(info.absolutePath());
            process.setStandardInputFile(QProcess::nullDevice());
            qint64 pid = 0;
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
};

}  // namespace

ProgramLauncher& SystemProgramLauncher()
{
    static SystemLauncher launcher;
    return launcher;
}

}  // namespace gs
