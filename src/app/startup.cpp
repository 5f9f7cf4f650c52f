#include "startup.h"

#include "numeric.h"
#include "small_file.h"

#include <QDir>

namespace gs {
namespace {
// A marker or identity file is one short line; nothing past this is read.
constexpr qint64 kSmallFileLimit = 4096;
}  // namespace

qint16 ReadServiceMode(const QString& markerPath, const QString& serviceCode, QString* problem)
{
    if (markerPath.isEmpty() || serviceCode.isEmpty()) return 0;
    const SmallFile file = ReadSmallFileHead(markerPath, kSmallFileLimit);
    // Only a marker path taken by something that is not a file is worth a
    // word: a missing or unreadable marker is the ordinary case.
    if (file.Status == SmallFileStatus::NotRegular && problem) *problem = file.Error;
    if (!file.Ok()) return 0;
    return ParseServiceMarker(file.Bytes, serviceCode);
}

qint16 ParseServiceMarker(const QByteArray& head, const QString& serviceCode)
{
    if (serviceCode.isEmpty()) return 0;
    const QStringList lines = SplitLines(head.left(kSmallFileLimit), 1);
    if (lines.isEmpty()) return 0;
    return FirstField(lines.first()) == serviceCode ? 1 : 0;
}

qint16 ReadBrandCode(const QString& folder, QString* problem)
{
    const QString path = QDir(folder).filePath(QStringLiteral("C0.ID"));
    const SmallFile file = ReadSmallFileHead(path, kSmallFileLimit);
    if (!file.Ok()) {
        if (problem && !file.Error.isEmpty()) *problem = file.Error + QStringLiteral("; the brand code is 0");
        return 0;
    }
    const QStringList lines = SplitLines(file.Bytes, 1);
    const QString field = lines.isEmpty() ? QString() : FirstField(lines.first());
    const qint16 code = ParseBrandCode(file.Bytes);
    if (problem && Val(field) != 0 && (code < 0 || code > 9 || Val(field) > 9 || Val(field) < 0))
        *problem = QStringLiteral(
                       "%1 holds %2, but a brand code is one digit, 0 to 9: the standard splash is shown "
                       "and the setup string carries the maker's own brand, %3")
                       .arg(QDir::toNativeSeparators(path), field.trimmed())
                       .arg(BrandDigit(code));
    return code;
}

qint16 BrandDigit(qint16 brandCode) { return brandCode >= 0 && brandCode <= 9 ? brandCode : 1; }

qint16 ParseBrandCode(const QByteArray& head)
{
    const QStringList lines = SplitLines(head.left(kSmallFileLimit), 1);
    if (lines.isEmpty()) return 0;
    bool ok = false;
    const qint16 code = RoundToInt16(ValReal(FirstField(lines.first())), &ok);
    return ok ? code : 0;
}

AppShell RunStartup(const QString& folder)
{
    AppShell shell;
    shell.Folder = QDir(folder).absolutePath();
    QDir::setCurrent(shell.Folder);
    shell.Settings = ProgramSettings::Load(shell.Folder);
    shell.Problems = shell.Settings.Problems;
    shell.Tables = SharedTables::Build();
    QString problem;
    shell.ServiceMode = ReadServiceMode(shell.Settings.ServiceMarkerPath, shell.Settings.ServiceCode, &problem);
    if (!problem.isEmpty()) shell.Problems << problem;
    problem.clear();
    shell.BrandCode = ReadBrandCode(shell.Folder, &problem);
    if (!problem.isEmpty()) shell.Problems << problem;
    // The COM port map is read wherever a port is opened, quietly; a map that
    // cannot be read at all is told once here.
    const SmallFile map = ReadSmallFile(QDir(shell.Folder).filePath(QStringLiteral("ComPorts.txt")), kPortMapLimit);
    if (!map.Ok() && !map.Error.isEmpty())
        shell.Problems << map.Error + QStringLiteral("; COM numbers are given to the serial devices present");
    return shell;
}

}  // namespace gs
