/*
 * Reads a file into memory under a byte limit. ReadSmallFile and ReadSmallFileHead both call
 * readRegular and differ only in its whole flag: a whole read refuses a file over the limit, and a
 * head read keeps just its first bytes. On Unix, POSIX calls check the kind and size on the open
 * descriptor and refuse anything but a regular file; on Windows QFile does the work. Every failure
 * goes through refuse, so it carries no bytes, only a status and, except for Missing, a sentence.
 */
#include "small_file.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gs {
namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

QString osError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

SmallFile refuse(SmallFileStatus status, QString error)
{
    SmallFile f;
    f.Status = status;
    f.Error = std::move(error);
    return f;
}

#ifndef Q_OS_WIN
SmallFile readRegular(const QString& path, qint64 maxBytes, bool whole)
{
    // O_NONBLOCK: opening a FIFO that no one writes returns at once instead of
    // waiting for a writer; the file's kind is then checked on the open file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A missing file or a missing folder on the path is Missing with an empty Error, so
        // callers that report only non-empty errors stay silent.
        if (e == ENOENT || e == ENOTDIR) return refuse(SmallFileStatus::Missing, {});
        return refuse(SmallFileStatus::Unreadable,
                      QStringLiteral("%1 cannot be read: %2").arg(shown(path), osError(e)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return refuse(SmallFileStatus::Unreadable,
                      QStringLiteral("%1 cannot be read: %2").arg(shown(path), osError(e)));
    }
    // The kind comes from the descriptor already open, so the entry checked is the one that would
    // be read.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(
            SmallFileStatus::NotRegular,
            QStringLiteral("%1 is %2, not a regular file: it was not read").arg(shown(path), FileKindName(st.st_mode)));
    }
    // Whole reads are refused by the size fstat reports, before any byte is read; head reads go on
    // whatever the size.
    if (whole && st.st_size > maxBytes) {
        ::close(fd);
        return refuse(SmallFileStatus::TooLarge,
                      QStringLiteral("%1 is larger than %2 bytes (%3 bytes): it was not read")
                          .arg(shown(path))
                          .arg(maxBytes)
                          .arg(qint64(st.st_size)));
    }
    // One byte past the limit tells a file that grew since fstat.
    const qint64 want = whole ? maxBytes + 1 : maxBytes;
    QByteArray bytes;
    // The buffer starts at the reported size plus one, capped at want: for a 100-byte file and a
    // 4096 whole limit, want is 4097 and the buffer 101, so the first read fills 100 and the next
    // returns 0 with no growth.
    bytes.resize(qsizetype(std::min<qint64>(want, std::max<qint64>(st.st_size, 0) + 1)));
    qint64 got = 0;
    while (got < want) {
        // Only a file longer than fstat said fills the buffer; it then grows to twice its length
        // plus 4096, never past want.
        if (got == bytes.size()) bytes.resize(qsizetype(std::min<qint64>(want, got * 2 + 4096)));
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        // A read broken by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return refuse(SmallFileStatus::Unreadable,
                          QStringLiteral("%1 cannot be read: %2").arg(shown(path), osError(e)));
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    bytes.resize(qsizetype(got));
    // Getting maxBytes + 1 bytes means the file grew past the limit after fstat; its full size is
    // unknown, so the message gives none.
    if (whole && got > maxBytes)
        return refuse(SmallFileStatus::TooLarge,
                      QStringLiteral("%1 is larger than %2 bytes: it was not read").arg(shown(path)).arg(maxBytes));
    SmallFile f;
    f.Status = SmallFileStatus::Ok;
    f.Bytes = std::move(bytes);
    return f;
}
#else
SmallFile readRegular(const QString& path, qint64 maxBytes, bool whole)
{
    QFile file(path);
    // Missing is decided before opening, so an open failure on an existing file is Unreadable.
    if (!file.exists()) return refuse(SmallFileStatus::Missing, {});
    if (!file.open(QIODevice::ReadOnly))
        return refuse(SmallFileStatus::Unreadable,
                      QStringLiteral("%1 cannot be read: %2").arg(shown(path), file.errorString()));
    if (whole && file.size() > maxBytes)
        return refuse(SmallFileStatus::TooLarge,
                      QStringLiteral("%1 is larger than %2 bytes: it was not read").arg(shown(path)).arg(maxBytes));
    SmallFile f;
    // At most maxBytes are read in both modes, so the result stays within the limit even if the
    // file grew after the size check.
    f.Bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        return refuse(SmallFileStatus::Unreadable,
                      QStringLiteral("%1 cannot be read: %2").arg(shown(path), file.errorString()));
    f.Status = SmallFileStatus::Ok;
    return f;
}
#endif

}  // namespace

// On Windows every mode is "a special file"; on Unix that is also the answer for a mode that no
// test matches.
QString FileKindName(unsigned mode)
{
#ifndef Q_OS_WIN
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISREG(mode)) return QStringLiteral("a regular file");
#else
    Q_UNUSED(mode);
#endif
    return QStringLiteral("a special file");
}

SmallFile ReadSmallFile(const QString& path, qint64 maxBytes) { return readRegular(path, maxBytes, true); }

SmallFile ReadSmallFileHead(const QString& path, qint64 maxBytes) { return readRegular(path, maxBytes, false); }

}  // namespace gs
