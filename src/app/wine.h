#pragma once
// Windows device programs on Linux. A device program that is a Windows
// executable (its file starts with "MZ") is started through a runner, Wine by
// default. Wine opens COMn through the link $WINEPREFIX/dosdevices/comN, so
// before the start that link is pointed at the device the program's COM
// number stands for here; otherwise Wine's COM3 need not be our Com 3.
#include <QProcessEnvironment>
#include <QString>
#include <functional>

namespace gs {

// True when the file starts with the "MZ" header of a Windows executable.
bool IsWindowsProgram(const QString& path);

// The Wine prefix: $WINEPREFIX, else ~/.wine (as Wine itself does).
QString WinePrefix(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The runner program: `setting` (Gaugeset.ini [programs] runner=) or "wine"
// when it is empty. A name is looked for on the PATH of `env`, a path is
// taken as it is; empty when there is no such program to run.
QString FindRunner(const QString& setting, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The operator's message when no runner is found ('|' starts a new line).
QString NoRunnerText(const QString& fileName, const QString& runnerSetting);

// The link of a COM number in a prefix: <prefix>/dosdevices/com<N>.
QString ComLinkPath(const QString& prefix, qint16 number);

struct ComLinkChange {
    enum class Kind {
        Created,      // there was no link
        Replaced,     // the link pointed elsewhere
        Unchanged,    // it pointed at the device already
        RegularFile,  // something that is not a link is there: left alone
        Failed,       // the link could not be made
    };
    Kind kind = Kind::Failed;
    QString link;
    QString before;  // the old target (Replaced)
    QString after;   // the device
    QString why;     // Failed, RegularFile

    // One line for the log: what changed, or why nothing did.
    QString Describe() const;
};

// Points <prefix>/dosdevices/com<N> at `device`: creates it when missing,
// replaces it when it is a link to something else (in one rename), never
// touches anything that is not a link, even one swapped in between the check
// and the replacement. The dosdevices folder is made when the prefix has none
// yet (Wine keeps links it finds there). `beforeReplace`, when given, runs
// between the check and the replacement (tests swap the entry there).
ComLinkChange PointComLink(const QString& prefix, qint16 number, const QString& device,
                           const std::function<void()>& beforeReplace = {});

}  // namespace gs
