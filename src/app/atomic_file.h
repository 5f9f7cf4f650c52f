#pragma once
#include <QByteArray>
#include <QString>

namespace gs {

// Replaces a file's whole content so that a crash or power cut at any moment
// leaves either the old or the new content, never a torn or empty file: the
// bytes go to "<name>.tmp" in the same folder, are flushed to the disk, and the
// temporary then takes the file's place in one rename. A fixed temporary name
// means a save that was killed leaves at most one stale temporary, which the
// next save overwrites. On failure the file is untouched, the temporary is
// removed and `error` says why.
bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error);

}  // namespace gs
