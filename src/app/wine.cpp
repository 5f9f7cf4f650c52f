#include "wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gs {

#ifdef Q_OS_UNIX
namespace {

// Whether the entry at `path` is a symbolic link.
bool isLink(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Puts a link to `target` in the place of the link at `link`. Something
// swapped in since the caller looked (a regular file, a folder) must never be
// overwritten: the new link is exchanged with whatever is there in one step
// and, when what came out is not a link, exchanged back. Where the file system
// cannot exchange, the entry is checked once more just before the rename.
bool replaceLink(const QByteArray& link, const QByteArray& target, ComLinkChange* change)
{
    const QByteArray temporary = link + ".gaugeset-new";
    if (isLink(temporary)) ::unlink(temporary.constData());  // left by a killed start; anything else stays
    if (::symlink(target.constData(), temporary.constData()) != 0) return false;
    auto notALink = [&] {
        change->kind = ComLinkChange::Kind::RegularFile;
        change->why = QStringLiteral("it was swapped for something that is not a link");
        return false;
    };
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0) {
        if (isLink(temporary)) {
            ::unlink(temporary.constData());  // the old link
            return true;
        }
        // Not ours to replace: put it back where it was, our link out again.
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0)
            ::unlink(temporary.constData());
        return notALink();
    }
    const int saved = errno;
    if (saved != EINVAL && saved != ENOSYS && saved != ENOENT) {
        ::unlink(temporary.constData());
        errno = saved;
        return false;
    }
    // ENOENT: the old link went away meanwhile; rename makes the new one.
    if (saved != ENOENT && !isLink(link)) {
        ::unlink(temporary.constData());
        return notALink();
    }
    if (::rename(temporary.constData(), link.constData()) == 0) return true;
    const int failed = errno;
    ::unlink(temporary.constData());
    errno = failed;
    return false;
}

}  // namespace
#endif

bool IsWindowsProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.read(2) == "MZ";
}

QString WinePrefix(const QProcessEnvironment& env)
{
    const QString prefix = env.value(QStringLiteral("WINEPREFIX"));
    if (!prefix.isEmpty()) return prefix;
    const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
    return QDir(home).filePath(QStringLiteral(".wine"));
}

QString FindRunner(const QString& setting, const QProcessEnvironment& env)
{
    const QString runner = setting.trimmed().isEmpty() ? QStringLiteral("wine") : setting.trimmed();
    if (runner.contains(u'/')) {
        const QFileInfo info(runner);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    const QStringList path = env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    return path.isEmpty() ? QString() : QStandardPaths::findExecutable(runner, path);
}

QString NoRunnerText(const QString& fileName, const QString& runnerSetting)
{
    const QString runner = runnerSetting.trimmed().isEmpty() ? QStringLiteral("wine") : runnerSetting.trimmed();
    return QStringLiteral(
               "The device program %1 is a Windows program and needs Wine to run here, but %2 "
               "was not found.|Install the package wine (Debian: sudo apt install wine), or name "
               "the runner in Gaugeset.ini: [programs] runner=...")
        .arg(fileName, runner);
}

QString ComLinkPath(const QString& prefix, qint16 number)
{
    return QDir(prefix).filePath(QStringLiteral("dosdevices/com%1").arg(number));
}

QString ComLinkChange::Describe() const
{
    switch (kind) {
        case Kind::Created:
            return QStringLiteral("Wine link %1 made: -> %2").arg(link, after);
        case Kind::Replaced:
            return QStringLiteral("Wine link %1 changed: %2 -> %3").arg(link, before, after);
        case Kind::Unchanged:
            return QStringLiteral("Wine link %1 already -> %2").arg(link, after);
        case Kind::RegularFile:
            return QStringLiteral("Wine link %1 left alone: %2; the device program may open another port than %3")
                .arg(link, why, after);
        case Kind::Failed:
            return QStringLiteral("Wine link %1 not made: %2").arg(link, why);
    }
    return {};
}

ComLinkChange PointComLink(const QString& prefix, qint16 number, const QString& device,
                           const std::function<void()>& beforeReplace)
{
    ComLinkChange change;
    change.link = ComLinkPath(prefix, number);
    change.after = device;
#ifdef Q_OS_UNIX
    const QByteArray link = QFile::encodeName(change.link);
    const QByteArray target = QFile::encodeName(device);
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            change.kind = ComLinkChange::Kind::RegularFile;
            change.why = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a link")
                                             : QStringLiteral("it is a file, not a link");
            return change;
        }
        QByteArray old(4096, '\0');
        const ssize_t n = ::readlink(link.constData(), old.data(), size_t(old.size()));
        if (n >= 0) change.before = QFile::decodeName(old.left(n));
        if (change.before == device) {
            change.kind = ComLinkChange::Kind::Unchanged;
            return change;
        }
        change.kind = ComLinkChange::Kind::Replaced;
    } else {
        if (errno != ENOENT) {
            change.why = QString::fromLocal8Bit(std::strerror(errno));
            return change;
        }
        if (!QDir().mkpath(QFileInfo(change.link).absolutePath())) {
            change.why = QStringLiteral("the folder %1 could not be made").arg(QFileInfo(change.link).absolutePath());
            return change;
        }
        change.kind = ComLinkChange::Kind::Created;
    }
    bool done = false;
    if (change.kind == ComLinkChange::Kind::Created) {
        // Made in place: fails rather than overwrite whatever appeared since.
        done = ::symlink(target.constData(), link.constData()) == 0;
    } else {
        // A new link beside the old one takes its place in one step, so Wine
        // never sees the number without a link.
        if (beforeReplace) beforeReplace();
        done = replaceLink(link, target, &change);
        if (change.kind == ComLinkChange::Kind::RegularFile) return change;
    }
    if (!done) {
        change.why = QString::fromLocal8Bit(std::strerror(errno));
        change.kind = ComLinkChange::Kind::Failed;
    }
#else
    Q_UNUSED(beforeReplace);
    change.why = QStringLiteral("Wine links exist only on Unix");
#endif
    return change;
}

}  // namespace gs
