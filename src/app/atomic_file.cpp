#include "atomic_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace gs {
namespace {

bool fail(QString* error, const QString& why, const QString& temporary)
{
    if (error)
        *error = why;
    QFile::remove(temporary);
    return false;
}

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    qint64 done = 0;
    while (done < content.size()) {
        const qint64 n = file.write(content.constData() + done, content.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.close();
            return fail(error, why, temporary);
        }
        done += n;
    }
#ifndef Q_OS_WIN
    if (::fsync(file.handle()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        file.close();
        return fail(error, why, temporary);
    }
#endif
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(error, file.errorString(), temporary);

#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(temporary.utf16()), reinterpret_cast<LPCWSTR>(path.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error, QStringLiteral("could not replace %1").arg(path), temporary);
#else
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)), temporary);
#endif
    return true;
}

}  // namespace gs
