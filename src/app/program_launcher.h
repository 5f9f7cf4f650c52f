#pragma once
// Starting the device-specific programs. The program file is taken by name
// from the program's folder and started as a process of its own that keeps
// running after this program ends; its working folder is the program's folder,
// where it finds Settings.SSS.
#include <QString>
#include <functional>

namespace gs {

// The device program the Main Menu of the establish screen starts for an
// identified meter: by instrument type and the newer-series flag. Empty when
// nothing is started.
QString DeviceProgramFor(qint16 deviceType, qint16 seriesTwo);

// The device program the instrument selection screen starts: by instrument
// type and series (1 or 2). Empty when the selection has no program.
QString SelectionProgramFor(qint16 instrumentType, qint16 series);

// The private-label selection screen always hands over to this one.
inline constexpr char kPrivateLabelProgram[] = "PANELB.exe";

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;
    // Starts `fileName` (a plain file name from the tables above, never a
    // path) from `folder`, detached, with `folder` as its working folder.
    // Returns false with a message for the operator naming the file and the
    // folder when the file is missing or the start fails.
    virtual bool StartProgram(const QString& folder, const QString& fileName, QString* message) = 0;
};

// The real launcher (a process of the operating system). A Windows program
// (see wine.h) is started through the runner named in the folder's
// Gaugeset.ini ([programs] runner=, default wine on the path) with the
// program's path as its argument and WINEPREFIX set; the Wine link of the
// hand-off COM number is pointed at its device first. No runner: a message,
// nothing started and nothing changed.
ProgramLauncher& SystemProgramLauncher();

// The COM port a device program started from `folder` will open: the number
// it reads from the hand-off file and the device that number stands for.
// Number 0 when there is none (no hand-off file, or no serial port).
struct HandOffPort {
    qint16 Number = 0;
    QString Device;
};
using HandOffPortLookup = std::function<HandOffPort(const QString& folder)>;

// The program sets the lookup once at start (it needs the hand-off file and
// the port map, which sit above this layer); without one no link is made.
void SetHandOffPortLookup(HandOffPortLookup lookup);

// The operator's message for a program that could not be started ('|' starts
// a new line).
QString ProgramStartFailedText(const QString& fileName, const QString& folder, const QString& reason);
inline QString ProgramStartFailedTitle() { return QStringLiteral("Device Program"); }

}  // namespace gs
