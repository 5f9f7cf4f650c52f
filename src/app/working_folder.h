#pragma once
// The working folder: where Settings.SSS, C0.ID, Gaugeset.ini, ComPorts.txt,
// the device programs and the help files are.
//
//  - --folder DIR, when given;
//  - else the program's own folder, when it can be written (a copied folder
//    beside the device programs);
//  - else (an installed program) the folder this user worked in last, kept in
//    the user's configuration file, when it still exists;
//  - else ~/Gaugeset, made on the first start.
// Only the screens of an installed program remember their folder: a copied
// program always works in its own folder and leaves the user's configuration
// alone, and a command (or a start without windows) never moves the folder
// the next window opens in.
#include <QString>
#include <QStringList>

namespace gs {

struct WorkingFolderInputs {
    QString Requested;      // --folder; empty when not given
    QString ProgramFolder;  // the folder of the program file
    bool ProgramFolderWritable = false;
    QString Home;        // the user's home folder
    QString ConfigFile;  // the user's configuration file
    // The screens: the folder chosen is remembered for the next start.
    bool Remember = false;

    // The inputs of the running program: its folder (not writable when it is
    // a system folder such as /usr/bin, whoever runs it), the home folder and
    // the configuration file under $XDG_CONFIG_HOME (default ~/.config).
    static WorkingFolderInputs ForThisProgram(const QString& requested, bool remember);
};

struct WorkingFolder {
    QString Folder;  // empty when there is none (then Error says why)
    QString Error;
    // Said once, on the first start without --folder in a new folder: which
    // folder is used and how to choose another. Empty when there is nothing
    // new to say (always with --folder: the user chose it).
    QString Notice;
};

// Chooses the folder, makes ~/Gaugeset when it is needed, and remembers the
// choice of an installed program's screens. A failure to remember is not an
// error.
WorkingFolder ChooseWorkingFolder(const WorkingFolderInputs& in);

// The folder remembered in a configuration file; empty when none.
QString RememberedFolder(const QString& configFile);

// The data folders (help files), searched after the working folder: the
// program's own folder, <program folder>/../share/gaugeset, then gaugeset/
// under each of the XDG data folders ($XDG_DATA_HOME, $XDG_DATA_DIRS).
QStringList InstalledDataFolders();

// The first folder of `folders` that holds `fileName`; empty when none does.
QString FolderHolding(const QStringList& folders, const QString& fileName);

}  // namespace gs
