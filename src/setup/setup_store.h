#pragma once
// The store of the hand-off file "Settings.SSS": two lines, the setup string
// and the node line, each ended by CR LF. The sibling device programs read
// it. This is the one place that loads, normalises and saves the file:
// Save() is the only function that writes it.
#include "setup_state.h"

#include <QString>

namespace gs {

class SetupStore {
public:
    explicit SetupStore(QString folder);

    static QString FileName() { return QStringLiteral("Settings.SSS"); }
    QString Path() const;

    // Reads both lines into the state. Each line gives its first field
    // (leading blanks skipped, ends at a comma, quotes removed). Returns false
    // when there is no file, it cannot be read or it holds no first line.
    // A file with one line keeps that line and gets the default node line.
    // At most the first few KiB are read, whatever the file's size.
    bool Load(SetupState& state) const;

    // Load, telling why it did not load: no file; a damaged file (no first
    // line, or an empty or blank one), which is recreated as a missing one;
    // or a file that exists but cannot be read (not a regular file, no
    // permission), which is kept and never saved over.
    enum class LoadResult { Loaded, Missing, Damaged, Unreadable };
    LoadResult LoadChecked(SetupState& state, QString* why) const;

    // The reading rules applied to the bytes of a file (used by Load).
    static bool ParseContent(const QByteArray& head, SetupState& state);

    // Rewrites the whole file from the two texts. The new content goes to a
    // temporary file in the same folder that then replaces the old one, so a
    // crash mid-write leaves either the old or the new file. On failure the
    // file is untouched, `error` says why, and the in-memory texts stay.
    bool Save(const SetupState& state, QString* error = nullptr) const;

    // Removes the file. A file that is already gone counts as removed.
    bool Remove(QString* error = nullptr) const;

    // Load at the communications setup screen: a missing or damaged file
    // is created with the defaults; a first line that is not 27 characters is
    // cut or padded with zeros to 27, and the file saved. A file that exists
    // but cannot be read is left alone: the texts get the defaults in memory
    // and false is returned with the reason. Returns false also when a needed
    // save failed (the in-memory texts are still usable).
    bool LoadOrCreate(SetupState& state, QString* error = nullptr) const;

    // Load at the instrument selection screen: a missing file or a first line
    // shorter than 27 characters is rebuilt from the 16-character head (the
    // line itself when it is exactly 16 long), the brand digit and
    // "1100000000", then saved and read again. A longer line passes unchanged.
    // A file that cannot be read is kept; the rebuilt texts stay in memory and
    // false is returned with the reason.
    bool LoadForSelection(SetupState& state, qint16 brandCode, QString* error = nullptr) const;

    // The most bytes read from the file: far more than two lines can hold.
    static constexpr qint64 kReadLimit = 4096;

private:
    static void SetDefaults(SetupState& state);
    static QString UnreadableText(const QString& why);

    QString m_folder;
};

}  // namespace gs
