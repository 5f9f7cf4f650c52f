#pragma once
#include <QByteArray>
#include <QString>

namespace gs {

// The one way the program writes a file. It replaces a file's whole content
// so that a crash, a power cut or a full disk at any moment leaves either the
// old or the new content, never a torn or empty file:
//  - the bytes go to "<name>.tmp" beside the file, created new and exclusive
//    and never through a link; a stale temporary left by a killed save is
//    removed first when it is a plain file, anything else there is refused;
//  - every write, the sync to the disk and the close are checked, and only
//    then does the temporary take the file's place in one rename;
//  - a symbolic link is written through: the file it points to is replaced
//    (its temporary beside it, so the rename stays in one file system) and
//    the link stays a link; but only a link (and a folder link on the way)
//    of the user running or of root, in a folder of either: a link another
//    user owns or could swap is refused, nothing changed;
//  - the file keeps its permissions; a read-only file, one that cannot be
//    read, or anything that is not a regular file is refused, unchanged.
// On failure the file is untouched, the temporary is removed and `error`
// says why in a sentence that names the file.
bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error);

}  // namespace gs
