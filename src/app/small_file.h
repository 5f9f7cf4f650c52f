#pragma once
// Reading the program's small files (Settings.SSS, C0.ID, Gaugeset.ini,
// ComPorts.txt, NodeFileGS, the service marker) without ever hanging and with
// bounded memory: the file is opened without blocking, anything but a regular
// file (a FIFO, a device, a folder, a socket) is refused unread, and at most a
// given number of bytes is read. Every refusal comes with a sentence that
// names the file.
#include <QByteArray>
#include <QString>

namespace gs {

enum class SmallFileStatus {
    Ok,
    Missing,     // no such file (a dangling link counts as missing)
    NotRegular,  // a FIFO, a device, a folder or a socket: never read
    TooLarge,    // larger than the limit (whole reads only)
    Unreadable,  // exists but cannot be opened or read (permissions, I/O error)
};

struct SmallFile {
    SmallFileStatus Status = SmallFileStatus::Missing;
    QByteArray Bytes;
    QString Error;  // empty when Ok or Missing; else a sentence naming the file

    bool Ok() const { return Status == SmallFileStatus::Ok; }
};

// The whole file; a file larger than maxBytes is refused (TooLarge).
SmallFile ReadSmallFile(const QString& path, qint64 maxBytes);

// The first maxBytes of the file, whatever its size (for files of which only
// the first lines count).
SmallFile ReadSmallFileHead(const QString& path, qint64 maxBytes);

// What kind of file a mode is, in words ("a FIFO", "a folder", ...), for
// messages about files that are not regular ones.
QString FileKindName(unsigned mode);

}  // namespace gs
