#include "atomic_file.h"

#include "small_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#endif

namespace gs {
namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

bool setError(QString* error, const QString& why)
{
    if (error) *error = why;
    return false;
}

#ifndef Q_OS_WIN

QString osError(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Whether a link may be followed by this process: the link and the folder
// that holds it must belong to the user running (or to root, who could
// write anywhere anyway). The kernel's protected links follow a link in a
// sticky folder only when its owner is the follower or the folder's owner;
// here the rule holds in every folder, because a program run by root with a
// user's HOME must not let that user point its saves at root's files.
bool linkMayBeFollowed(const QString& link, const struct stat& st, const QString& folder, QString* error)
{
    const uid_t me = ::geteuid();
    auto trusted = [me](uid_t owner) { return owner == me || owner == 0; };
    const QString refused = QStringLiteral(
        "%1 is a symbolic link %2: Gaugeset does not write through it and changed nothing; remove the link, or run "
        "Gaugeset as that user");
    if (!trusted(st.st_uid))
        return setError(
            error, refused.arg(shown(link), QStringLiteral("that belongs to another user (uid %1)").arg(st.st_uid)));
    struct stat holder {};
    if (::stat(native(folder).constData(), &holder) != 0)
        return setError(error,
                        QStringLiteral("the folder of %1 cannot be checked: %2").arg(shown(link), osError(errno)));
    if (!trusted(holder.st_uid))
        return setError(
            error,
            refused.arg(
                shown(link),
                QStringLiteral("in the folder %1 of another user (uid %2)").arg(shown(folder)).arg(holder.st_uid)));
    return true;
}

// Follows the symbolic links of a path, name by name as the kernel does (the
// file's own links and those of the folders on the way), to the file that is
// really written; every link must pass linkMayBeFollowed. A link to a file
// that does not exist yet leads to where it will be created. Without any link
// the path stays as it was given.
bool resolveLinks(const QString& path, QString* target, QString* error)
{
    QStringList names = QFileInfo(path).absoluteFilePath().split(u'/', Qt::SkipEmptyParts);
    QString real;  // the folders walked so far, free of links ("" is the root)
    int hops = 0;
    while (!names.isEmpty()) {
        const QString name = names.takeFirst();
        if (name == QLatin1String(".")) continue;
        if (name == QLatin1String("..")) {  // real has no links: its parent is textual
            real = real.left(std::max<qsizetype>(0, real.lastIndexOf(u'/')));
            continue;
        }
        const QString p = real + u'/' + name;
        struct stat st {};
        if (::lstat(native(p).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            real = p;
            continue;
        }
        if (++hops > 40)
            return setError(
                error, QStringLiteral("%1 is a chain of too many symbolic links: it was not saved").arg(shown(path)));
        if (!linkMayBeFollowed(p, st, real.isEmpty() ? QStringLiteral("/") : real, error)) return false;
        char buffer[4096];
        const ssize_t n = ::readlink(native(p).constData(), buffer, sizeof buffer - 1);
        if (n < 0)
            return setError(error, QStringLiteral("the link %1 cannot be read: %2").arg(shown(p), osError(errno)));
        const QString to = QFile::decodeName(QByteArray(buffer, int(n)));
        names = to.split(u'/', Qt::SkipEmptyParts) + names;
        if (to.startsWith(u'/')) real.clear();
    }
    *target = hops == 0 ? path : (real.isEmpty() ? QStringLiteral("/") : real);
    return true;
}

struct Temporary {
    QString path;
    int fd = -1;
    ~Temporary()
    {
        if (fd >= 0) ::close(fd);
        if (!path.isEmpty()) ::unlink(native(path).constData());
    }
    bool fail(QString* error, const QString& why) { return setError(error, why); }
};

bool createTemporary(Temporary& tmp, const QString& path, mode_t mode, QString* error)
{
    // Exclusive and without following a link: whatever sits at the name is
    // never opened, so a planted link or FIFO cannot redirect or stall the save.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(native(path).constData(), flags, mode);
        if (fd >= 0) {
            tmp.fd = fd;
            tmp.path = path;
            return true;
        }
        const int e = errno;
        if (e != EEXIST || attempt > 0)
            return setError(error,
                            QStringLiteral("the temporary file %1 cannot be created: %2").arg(shown(path), osError(e)));
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0) continue;  // gone meanwhile: try again
        if (!S_ISREG(st.st_mode))
            return setError(error, QStringLiteral("%1 is in the way of the save: it is %2, not a left-over temporary "
                                                  "file; remove it and save again")
                                       .arg(shown(path), FileKindName(st.st_mode)));
        // The temporary of a save that was killed: a plain file, removed.
        if (::unlink(native(path).constData()) != 0)
            return setError(error, QStringLiteral("the left-over temporary file %1 cannot be removed: %2")
                                       .arg(shown(path), osError(errno)));
    }
    return false;
}

#endif

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
#ifdef Q_OS_WIN
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return setError(error, file.errorString());
    if (file.write(content) != content.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(temporary);
        return setError(error, why);
    }
    file.close();
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(temporary.utf16()), reinterpret_cast<LPCWSTR>(path.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        QFile::remove(temporary);
        return setError(error, QStringLiteral("could not replace %1").arg(path));
    }
    return true;
#else
    QString target;
    if (!resolveLinks(path, &target, error)) return false;

    mode_t mode = 0666;  // a new file: as the umask allows
    bool keepOwner = false;
    struct stat old {};
    if (::lstat(native(target).constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return setError(error, QStringLiteral("%1 is %2, not a regular file: it was not replaced")
                                       .arg(shown(target), FileKindName(old.st_mode)));
        // A file without any write permission was made read-only on purpose,
        // even for a user (root) whom the system would let write it.
        if ((old.st_mode & 0222) == 0 || ::access(native(target).constData(), W_OK) != 0)
            return setError(error, QStringLiteral("%1 is read-only: it was not changed").arg(shown(target)));
        // A file that cannot be read cannot be shown to hold nothing worth keeping.
        if (::access(native(target).constData(), R_OK) != 0)
            return setError(error, QStringLiteral("%1 cannot be read: it was kept, not replaced").arg(shown(target)));
        mode = old.st_mode & 07777;
        keepOwner = ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0);
    } else if (errno != ENOENT) {
        return setError(error, QStringLiteral("%1 cannot be checked: %2").arg(shown(target), osError(errno)));
    }

    Temporary tmp;
    if (!createTemporary(tmp, target + QStringLiteral(".tmp"), mode & 0666, error)) return false;
    const QString tmpName = shown(tmp.path);

    qint64 done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(tmp.fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const QString why = n < 0 ? osError(errno) : QStringLiteral("nothing written");
            return tmp.fail(error,
                            QStringLiteral("writing %1 failed: %2; %3 is unchanged").arg(tmpName, why, shown(target)));
        }
        done += n;
    }
    // The old file's permissions (the umask must not narrow or widen them) and,
    // for root saving another user's file, its owner.
    if (mode != 0666 && ::fchmod(tmp.fd, mode) != 0)
        return tmp.fail(error, QStringLiteral("the permissions of %1 cannot be set: %2").arg(tmpName, osError(errno)));
    if (keepOwner && ::fchown(tmp.fd, old.st_uid, old.st_gid) != 0)
        return tmp.fail(error, QStringLiteral("the owner of %1 cannot be set: %2").arg(tmpName, osError(errno)));
    if (::fsync(tmp.fd) != 0)
        return tmp.fail(error, QStringLiteral("writing %1 to the disk failed: %2; %3 is unchanged")
                                   .arg(tmpName, osError(errno), shown(target)));
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0)
        return tmp.fail(
            error,
            QStringLiteral("writing %1 failed: %2; %3 is unchanged").arg(tmpName, osError(errno), shown(target)));
    if (std::rename(native(tmp.path).constData(), native(target).constData()) != 0)
        return tmp.fail(error, QStringLiteral("%1 cannot be replaced: %2").arg(shown(target), osError(errno)));
    tmp.path.clear();  // it is the file now

    // The rename itself reaches the disk with the folder's entry.
    const int dir = ::open(native(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

}  // namespace gs
