#include "program_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace gs {

QString ProgramSettings::DefaultServiceMarkerPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\QAEB2E6G.$$$");
#else
    return QStringLiteral("/QAEB2E6G.$$$");
#endif
}

ProgramSettings ProgramSettings::Load(const QString& folder)
{
    ProgramSettings s;
    const QString path = QDir(folder).filePath(FileName());
    if (!QFileInfo::exists(path))
        return s;
    QSettings ini(path, QSettings::IniFormat);
    s.ServiceCode = ini.value(QStringLiteral("service/code"), s.ServiceCode).toString();
    s.ServiceMarkerPath = ini.value(QStringLiteral("service/marker"), s.ServiceMarkerPath).toString();
    s.BroadcastAddress = ini.value(QStringLiteral("network/broadcast"), s.BroadcastAddress).toString();
    s.ResolutionServer = ini.value(QStringLiteral("network/resolutionServer"), s.ResolutionServer).toString();
    s.ProgramRunner = ini.value(QStringLiteral("programs/runner"), s.ProgramRunner).toString();
    return s;
}

}  // namespace gs
