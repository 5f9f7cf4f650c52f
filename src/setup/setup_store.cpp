/*
 * Loads, saves and removes the two-line hand-off file in one folder. LoadChecked reads at most
 * kReadLimit bytes, and ParseContent takes each line's first field. LoadOrCreate and
 * LoadForSelection build on LoadChecked: they repair a missing, damaged or wrong-length setup
 * string and write it back through Save, which writes atomically. A file that exists but cannot be
 * read is never saved over; both loaders put default or rebuilt texts in memory only and return
 * false with the reason.
 */
#include "setup_store.h"

#include "app/atomic_file.h"
#include "app/numeric.h"
#include "app/small_file.h"
#include "app/startup.h"

#include <QDir>
#include <QFile>

namespace gs {

SetupStore::SetupStore(QString folder) : m_folder(std::move(folder)) {}

QString SetupStore::Path() const { return QDir(m_folder).filePath(FileName()); }

bool SetupStore::Load(SetupState& state) const { return LoadChecked(state, nullptr) == LoadResult::Loaded; }

SetupStore::LoadResult SetupStore::LoadChecked(SetupState& state, QString* why) const
{
    const SmallFile file = ReadSmallFileHead(Path(), kReadLimit);
    // Missing is checked before Ok() so that an absent file counts as Missing rather than
    // Unreadable, and `why` is left untouched.
    if (file.Status == SmallFileStatus::Missing) return LoadResult::Missing;
    if (!file.Ok()) {
        if (why) *why = file.Error;
        return LoadResult::Unreadable;
    }
    return ParseContent(file.Bytes, state) ? LoadResult::Loaded : LoadResult::Damaged;
}

void SetupStore::SetDefaults(SetupState& state)
{
    state.SetupString = QString::fromLatin1(kDefaultSetupString);
    state.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
}

QString SetupStore::UnreadableText(const QString& why)
{
    return why + QStringLiteral(
                     ". It is kept as it is; the program runs on the default settings and does not "
                     "save over it.");
}

bool SetupStore::ParseContent(const QByteArray& head, SetupState& state)
{
    const QStringList lines = SplitLines(head, 2);
    // An empty or blank first line is a damaged file, not a setup string
    // of zeros.
    if (lines.isEmpty() || FirstField(lines[0]).isEmpty()) return false;
    state.SetupString = FirstField(lines[0]);
    // A lost second line is not worth losing the first for: the node line
    // falls back to its default.
    state.SetupLine2 = lines.size() > 1 ? FirstField(lines[1]) : QString::fromLatin1(kDefaultSetupLine2);
    return true;
}

bool SetupStore::Save(const SetupState& state, QString* error) const
{
    QByteArray content = state.SetupString.toLatin1();
    content += "\r\n";
    content += state.SetupLine2.toLatin1();
    content += "\r\n";
    return WriteFileAtomically(Path(), content, error);
}

bool SetupStore::Remove(QString* error) const
{
    QFile file(Path());
    if (!file.exists()) return true;
    if (!file.remove()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool SetupStore::LoadOrCreate(SetupState& state, QString* error) const
{
    QString why;
    const LoadResult loaded = LoadChecked(state, &why);
    // There is no Save on this path, so the unreadable file stays as it is while the run uses the
    // defaults.
    if (loaded == LoadResult::Unreadable) {
        SetDefaults(state);
        if (error) *error = UnreadableText(why);
        return false;
    }
    // Missing or Damaged: the defaults are saved, then read back so the state holds what the file
    // now holds. A failed save returns false, with the defaults still in memory.
    if (loaded != LoadResult::Loaded) {
        SetDefaults(state);
        if (!Save(state, error)) return false;
        Load(state);
    }
    // A 30-character loaded line is cut to 27 and a 20-character one gets seven zeros on the
    // right; either way the file is saved again.
    if (state.SetupString.size() != kSetupStringLength) {
        state.SetupString = NormaliseSetupString(state.SetupString);
        return Save(state, error);
    }
    return true;
}

bool SetupStore::LoadForSelection(SetupState& state, qint16 brandCode, QString* error) const
{
    QString why;
    const LoadResult result = LoadChecked(state, &why);
    if (result == LoadResult::Unreadable) {
        // Rebuilt from the default head, because the empty line is not 16 long, plus the brand
        // digit. Like the node line, it is kept in memory only.
        state.SetupString = SelectionSetupString(QString(), BrandDigit(brandCode));
        state.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        if (error) *error = UnreadableText(why);
        return false;
    }
    const bool loaded = result == LoadResult::Loaded;
    // Lines of 27 characters or more pass unchanged; unlike LoadOrCreate, a longer line is not cut
    // here.
    if (loaded && state.SetupString.size() >= kSetupStringLength) return true;
    // A missing or damaged file rebuilds from the default head. A loaded short line keeps its own
    // head only when it is exactly 16 long: 16 + 1 brand digit + 10 characters = 27.
    state.SetupString = SelectionSetupString(loaded ? state.SetupString : QString(), BrandDigit(brandCode));
    // A damaged or missing file leaves the node line as it was in memory, so the default is put in
    // only when that is empty.
    if (!loaded && state.SetupLine2.isEmpty()) state.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
    if (!Save(state, error)) return false;
    // Read back as the screen does; the in-memory texts already match.
    Load(state);
    return true;
}

}  // namespace gs
