/*
 * Chooses the folder that holds the working files, and lists the folders where help files are
 * searched for. ChooseWorkingFolder takes a WorkingFolderInputs, which ForThisProgram fills for
 * the running program. It tries, in order, the requested folder, a writable program folder, the
 * folder RememberedFolder reads back from the configuration file, and finally ~/Gaugeset, which it
 * makes. Remembering rewrites the configuration file whole through WriteFileAtomically, and a
 * failure there is only logged. InstalledDataFolders builds an ordered list without duplicates,
 * and FolderHolding walks that list.
 */
#include "working_folder.h"

#include "atomic_file.h"
#include "numeric.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcFolder, "gaugeset.folder")

namespace gs {
namespace {

constexpr char kFolderKey[] = "last=";
// Only the head of the configuration file is read, so a "last=" line past this many bytes is never
// found.
constexpr qint64 kConfigReadLimit = 16 * 1024;

// Folders a package installs programs into: even when the user may write
// there (root), the working files do not belong beside the system's programs.
bool isSystemProgramFolder(const QString& folder)
{
    // canonicalFilePath resolves symbolic links, so a /bin that links to /usr/bin still matches;
    // for a folder that does not exist it is empty and matches none.
    const QString path = QFileInfo(folder).canonicalFilePath();
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games", "/usr/sbin", "/sbin"})
        if (path == QLatin1String(system)) return true;
    return false;
}

bool usableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

void remember(const QString& configFile, const QString& folder)
{
    // A line break in the folder would cut the "last=" line short, and RememberedFolder would read
    // back another folder, so such a folder is never written; with no configuration file nothing
    // is written.
    if (configFile.isEmpty() || folder.contains(u'\n') || folder.contains(u'\r')) return;
    QString error;
    if (!QDir().mkpath(QFileInfo(configFile).absolutePath())) {
        qCWarning(lcFolder) << "could not make the folder of" << configFile;
        return;
    }
    // The file is rewritten with this one key, so anything else it held is dropped.
    const QByteArray content = "[folder]\n" + QByteArray(kFolderKey) + folder.toUtf8() + "\n";
    if (!WriteFileAtomically(configFile, content, &error))
        qCWarning(lcFolder) << "could not remember the working folder in" << configFile << error;
}

QString noticeFor(const QString& folder, bool remembered)
{
    return QStringLiteral(
               "Gaugeset works in the folder %1: Settings.SSS and the other working files are kept "
               "there. To use another folder, start it with --folder DIR%2.")
        .arg(QDir::toNativeSeparators(folder),
             remembered ? QStringLiteral(" (the screens remember it for the next start)") : QString());
}

}  // namespace

WorkingFolderInputs WorkingFolderInputs::ForThisProgram(const QString& requested, bool remember)
{
    WorkingFolderInputs in;
    in.Requested = requested;
    in.Remember = remember;
    in.ProgramFolder = QCoreApplication::applicationDirPath();
    // Being writable is not enough: root can write /usr/bin, yet an installed program must still
    // keep its files elsewhere.
    in.ProgramFolderWritable = usableFolder(in.ProgramFolder) && !isSystemProgramFolder(in.ProgramFolder);
    in.Home = QDir::homePath();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With no configuration location, ConfigFile stays empty, and both remembering and reading
    // back are then skipped.
    if (!config.isEmpty()) in.ConfigFile = QDir(config).filePath(QStringLiteral("gaugeset/gaugeset.conf"));
    return in;
}

QString RememberedFolder(const QString& configFile)
{
    QByteArray bytes;
    if (configFile.isEmpty() || !QFileInfo(configFile).isFile() || !ReadFileHead(configFile, kConfigReadLimit, &bytes))
        return {};
    for (const QString& line : SplitLines(bytes, 100)) {
        const QString text = line.trimmed();
        // The first "last=" line wins; "  last= /home/u/work " gives "/home/u/work" after both
        // trims.
        if (text.startsWith(QLatin1String(kFolderKey))) return text.mid(int(qstrlen(kFolderKey))).trimmed();
    }
    return {};
}

WorkingFolder ChooseWorkingFolder(const WorkingFolderInputs& in)
{
    WorkingFolder out;
    const QString remembered = RememberedFolder(in.ConfigFile);
    // Paths are compared in absolute form, so a relative and an absolute spelling of one folder
    // match; symbolic links are not resolved.
    auto sameAsRemembered = [&](const QString& folder) {
        return !remembered.isEmpty() && QDir(remembered).absolutePath() == QDir(folder).absolutePath();
    };

    if (!in.Requested.isEmpty()) {
        // A requested folder that does not exist is an error, never made.
        if (!QFileInfo(in.Requested).isDir()) {
            out.Error = QStringLiteral("the folder %1 does not exist").arg(in.Requested);
            return out;
        }
        out.Folder = QDir(in.Requested).absolutePath();
        // The screens of an installed program open here next time; the user
        // chose the folder, so there is nothing to tell.
        if (in.Remember && !in.ProgramFolderWritable && !sameAsRemembered(out.Folder))
            remember(in.ConfigFile, out.Folder);
        return out;
    }
    if (in.ProgramFolderWritable) {
        out.Folder = QDir(in.ProgramFolder).absolutePath();
        return out;  // a copied program: nothing to remember or to say
    }
    // A remembered folder that was removed or became read-only is passed over, and ~/Gaugeset
    // below is then remembered in its place.
    if (!remembered.isEmpty() && usableFolder(remembered)) {
        out.Folder = QDir(remembered).absolutePath();
        return out;
    }
    if (in.Home.isEmpty()) {
        out.Error = QStringLiteral("there is no home folder to keep the working files in; use --folder DIR");
        return out;
    }
    out.Folder = QDir(in.Home).filePath(QStringLiteral("Gaugeset"));
    // Checked before mkpath, so the log and the notice tell a folder made now from one made on an
    // earlier start.
    const bool existed = QFileInfo(out.Folder).isDir();
    if (!QDir().mkpath(out.Folder)) {
        out.Error = QStringLiteral("the folder %1 could not be made; use --folder DIR").arg(out.Folder);
        out.Folder.clear();
        return out;
    }
    if (!existed) qCInfo(lcFolder) << "made the working folder" << out.Folder;

    // ~/Gaugeset is news to the screens until they remember it, and to a
    // command when it made the folder.
    if (in.Remember) {
        // The notice is set even when the write fails, because remember reports nothing back; the
        // next start then says it again.
        if (!sameAsRemembered(out.Folder)) {
            remember(in.ConfigFile, out.Folder);
            out.Notice = noticeFor(out.Folder, true);
        }
    } else if (!existed) {
        out.Notice = noticeFor(out.Folder, false);
    }
    return out;
}

QStringList InstalledDataFolders()
{
    QStringList folders;
    auto add = [&folders](const QString& folder) {
        // cleanPath turns "<dir>/../share/gaugeset" into one form, so a folder reached two ways is
        // listed once, at its first place.
        const QString path = QDir::cleanPath(folder);
        if (!folders.contains(path)) folders << path;
    };
    // The program's own data first (a build or a copied folder holds it
    // beside the program, an installation in ../share/gaugeset), so that it
    // never takes the help of another version installed on the machine.
    if (QCoreApplication::instance()) {
        // applicationDirPath needs an application object; without one, only the XDG folders are
        // listed.
        const QDir program(QCoreApplication::applicationDirPath());
        add(program.path());
        add(program.filePath(QStringLiteral("../share/gaugeset")));
    }
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        add(QDir(data).filePath(QStringLiteral("gaugeset")));
    return folders;
}

QString FolderHolding(const QStringList& folders, const QString& fileName)
{
    // The list order decides which folder wins, so the program's own data comes before any XDG
    // folder.
    for (const QString& folder : folders)
        if (QFileInfo(QDir(folder).filePath(fileName)).isFile()) return folder;
    return {};
}

}  // namespace gs
