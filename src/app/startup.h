#pragma once
// Start-up work that every way of running the program shares: the working
// folder, the shared tables, the service mode and the brand code.
#include "program_settings.h"
#include "shared_tables.h"

#include <QString>
#include <QStringList>

namespace gs {

struct AppShell {
    QString Folder;  // the working folder: Settings.SSS, C0.ID, sibling programs
    // Which folder is used and how to change it, on the first start with a
    // new folder (shown by the screens); empty otherwise.
    QString FolderNotice;
    ProgramSettings Settings;
    SharedTables Tables;
    qint16 ServiceMode = 0;
    qint16 BrandCode = 0;
    // Position of the centred splash; every later screen opens there.
    qint16 SavedFormLeft = 0;
    qint16 SavedFormTop = 0;
    // What start-up found wrong in the program's files (a file that is not a
    // regular one, a setting out of range), one sentence each, for the
    // program to tell before it goes on with the defaults.
    QStringList Problems;
};

// 1 when the marker file's first field is exactly the service code, else 0.
// Every failure (no file, unreadable, empty, other text) gives 0 silently,
// except a path taken by something that is not a regular file (a FIFO, a
// device), which is never opened for reading and is told in `problem`.
qint16 ReadServiceMode(const QString& markerPath, const QString& serviceCode, QString* problem = nullptr);

// The same rules applied to the bytes of the files.
qint16 ParseServiceMarker(const QByteArray& head, const QString& serviceCode);
qint16 ParseBrandCode(const QByteArray& head);

// The brand code of the identity file "C0.ID" in the folder: its first field
// as a number rounded to 16 bits; 0 when the file is missing or unreadable,
// the field is empty or the number does not fit. A file that is not a
// regular one, or a number that is not a single digit 0..9 (which position
// 17 of the setup string cannot carry), is told in `problem`.
qint16 ReadBrandCode(const QString& folder, QString* problem = nullptr);

// The digit that position 17 of the setup string carries for a brand code:
// the code itself for 0..9; any other code shows the stored standard splash,
// the maker's own branding, so its digit is 1.
qint16 BrandDigit(qint16 brandCode);

// The most bytes of ComPorts.txt that are read; a larger file is refused.
inline constexpr qint64 kPortMapLimit = 64 * 1024;

// Builds the shell for a working folder (which must exist) and makes it the
// current directory.
AppShell RunStartup(const QString& folder);

}  // namespace gs
