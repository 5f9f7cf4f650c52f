#include "startup.h"

#include "numeric.h"

#include <QDir>

namespace gs {
namespace {
// A marker or identity file is one short line; nothing past this is read.
constexpr qint64 kSmallFileLimit = 4096;
}

qint16 ReadServiceMode(const QString& markerPath, const QString& serviceCode)
{
    if (markerPath.isEmpty() || serviceCode.isEmpty())
        return 0;
    QByteArray head;
    if (!ReadFileHead(markerPath, kSmallFileLimit, &head))
        return 0;
    return ParseServiceMarker(head, serviceCode);
}

qint16 ParseServiceMarker(const QByteArray& head, const QString& serviceCode)
{
    if (serviceCode.isEmpty())
        return 0;
    const QStringList lines = SplitLines(head.left(kSmallFileLimit), 1);
    if (lines.isEmpty())
        return 0;
    return FirstField(lines.first()) == serviceCode ? 1 : 0;
}

qint16 ReadBrandCode(const QString& folder)
{
    QByteArray head;
    if (!ReadFileHead(QDir(folder).filePath(QStringLiteral("C0.ID")), kSmallFileLimit, &head))
        return 0;
    return ParseBrandCode(head);
}

qint16 ParseBrandCode(const QByteArray& head)
{
    const QStringList lines = SplitLines(head.left(kSmallFileLimit), 1);
    if (lines.isEmpty())
        return 0;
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
    shell.Tables = SharedTables::Build();
    shell.ServiceMode = ReadServiceMode(shell.Settings.ServiceMarkerPath, shell.Settings.ServiceCode);
    shell.BrandCode = ReadBrandCode(shell.Folder);
    return shell;
}

}  // namespace gs
