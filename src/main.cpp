// gaugeset: finds out how a meter is reached, identifies it, saves the
// hand-off file and starts the device program.
//
//   gaugeset [--folder DIR] [--no-screens]   the program with its screens
//   gaugeset COMMAND [options]               a command without a window (cli/command_table.cpp)
//   gaugeset [COMMAND] --help | --version
//
// The command line is read before any application object exists, so --help,
// --version and usage errors need no display: only the screens make a
// QApplication; the commands and --no-screens a QCoreApplication, so they run
// over SSH as well.
#include "app/startup.h"
#include "app/working_folder.h"
#include "cli/commands.h"
#include "protocol/hand_off_port.h"
#include "setup/setup_store.h"
#include "ui/gui.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using gs::cli::CommandEntry;

int usageError(const QString& why, const char* usage)
{
    std::fprintf(stderr, "gaugeset: %s\n%s", qPrintable(why), usage);
    return 2;
}

int printOut(const QString& text)
{
    std::fputs(qPrintable(text), stdout);
    return 0;
}

// Takes "--folder DIR" (or "--folder=DIR") out of a command's words.
bool takeFolder(QStringList& args, QString* folder, QString* error)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--folder")) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("--folder needs a folder");
                return false;
            }
            *folder = args[i + 1];
            args.remove(i, 2);
            return true;
        }
        if (args[i].startsWith(QLatin1String("--folder="))) {
            *folder = args[i].mid(9);
            args.remove(i);
            if (folder->isEmpty()) *error = QStringLiteral("--folder needs a folder");
            return !folder->isEmpty();
        }
    }
    return true;
}

// The screens' own options, and the ones Qt's application object takes for
// itself (-platform, -style, ...), which pass through to it untouched.
struct ScreenOptions {
    bool Help = false, Version = false, NoScreens = false;
    QString Folder;
};

bool parseScreenOptions(const QStringList& raw, ScreenOptions* out, QString* error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}), version(QStringList{"v", "version"});
    const QCommandLineOption noScreens("no-screens");
    const QCommandLineOption folder("folder", QString(), "DIR");
    parser.addOptions({help, version, noScreens, folder});
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), "value");
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    if (!parser.parse(QStringList{QStringLiteral("gaugeset")} + raw)) {
        *error = parser.errorText();
        // An unknown option is named as the commands name theirs.
        const QStringList unknown = parser.unknownOptionNames();
        for (const QString& word : raw) {
            if (unknown.isEmpty()) break;
            QString name = word.section(u'=', 0, 0);
            while (name.startsWith(u'-')) name.remove(0, 1);
            if (word.startsWith(u'-') && name == unknown.first()) {
                *error = QStringLiteral("unknown option '%1'").arg(word);
                break;
            }
        }
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected '%1' (a command comes first)").arg(parser.positionalArguments().first());
        return false;
    }
    out->Help = parser.isSet(help);
    out->Version = parser.isSet(version);
    out->NoScreens = parser.isSet(noScreens);
    out->Folder = parser.value(folder);
    if (parser.values(folder).size() > 1) {
        *error = QStringLiteral("--folder given twice");
        return false;
    }
    if (parser.isSet(folder) && out->Folder.isEmpty()) {
        *error = QStringLiteral("--folder needs a folder");
        return false;
    }
    return true;
}

// A word whose bytes do not survive the trip into text and back (a file name
// that is not valid UTF-8) with its odd bytes shown as \xNN; empty when the
// word is good.
QString undecodable(const char* word)
{
    const QByteArray bytes(word);
    if (QFile::encodeName(QFile::decodeName(bytes)) == bytes) return {};
    QString shown;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        shown += u >= 0x20 && u < 0x7f ? QString(QChar(u)) : QStringLiteral("\\x%1").arg(uint(u), 2, 16, QChar(u'0'));
    }
    return shown;
}

// --no-screens: the start-up work and the communications screen's load of
// Settings.SSS, without a window (and without a display).
int runWithoutScreens(const gs::AppShell& shell)
{
    gs::SetupState setup;
    setup.BrandCode = shell.BrandCode;
    QString error;
    if (!gs::SetupStore(shell.Folder).LoadOrCreate(setup, &error)) {
        std::fprintf(stderr, "gaugeset: could not save Settings.SSS in %s: %s\n", qPrintable(shell.Folder),
                     qPrintable(error));
        return 1;
    }
    std::printf("Gaugeset started in %s\nSettings.SSS: %s / %s\n", qPrintable(shell.Folder),
                qPrintable(setup.SetupString), qPrintable(setup.SetupLine2));
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
#ifdef SIGXFSZ
    // A file-size limit makes a write fail (and the save say why) instead of
    // killing the program mid-save.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QStringList raw;
    QString badWord;  // the first word that is not valid text
    for (int i = 1; i < argc; ++i) {
        raw << QString::fromLocal8Bit(argv[i]);
        if (badWord.isEmpty()) badWord = undecodable(argv[i]);
    }
    const QByteArray programUsage = gs::cli::ProgramUsage().toLocal8Bit();

    // A command is the first word; everything else belongs to the screens.
    const CommandEntry* command = nullptr;
    QStringList args = raw;
    QString folder;
    bool noScreens = false;
    if (!raw.isEmpty() && !raw.first().startsWith(QLatin1Char('-'))) {
        command = gs::cli::FindCommand(raw.first());
        if (!command)
            return usageError(QStringLiteral("unknown command '%1'").arg(raw.first()), programUsage.constData());
        args.removeFirst();
        for (const QString& w : args) {
            if (w == QLatin1String("--help") || w == QLatin1String("-h"))
                return printOut(QString::fromLatin1(command->Usage));
            if (w == QLatin1String("--version")) return printOut(gs::cli::VersionText());
        }
        QString error;
        if (!takeFolder(args, &folder, &error)) {
            std::fprintf(stderr, "gaugeset %s: %s\n%s", command->Name, qPrintable(error), command->Usage);
            return 2;
        }
    } else {
        ScreenOptions o;
        QString error;
        if (!parseScreenOptions(raw, &o, &error)) return usageError(error, programUsage.constData());
        if (o.Help) return printOut(gs::cli::ProgramUsage());
        if (o.Version) return printOut(gs::cli::VersionText());
        folder = o.Folder;
        noScreens = o.NoScreens;
        args.clear();
    }
    const bool screens = !command && !noScreens;

    std::unique_ptr<QCoreApplication> app;
    if (!screens)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gaugeset"));

    if (folder.contains(QChar::ReplacementCharacter) && !badWord.isEmpty()) {
        if (badWord.startsWith(QLatin1String("--folder="))) badWord = badWord.mid(9);
        std::fprintf(stderr,
                     "gaugeset: the folder name %s is not valid UTF-8, the encoding of file names here, so the "
                     "program cannot name the files in it; rename the folder\n",
                     qPrintable(badWord));
        return 2;
    }
    // The program's own folder, else (installed) the one used last or
    // ~/Gaugeset; a new one is announced once. Only the screens remember a
    // folder: a command (or a start without windows) leaves the next window's
    // folder alone.
    const gs::WorkingFolder working = gs::ChooseWorkingFolder(gs::WorkingFolderInputs::ForThisProgram(folder, screens));
    if (working.Folder.isEmpty()) {
        std::fprintf(stderr, "gaugeset: %s\n", qPrintable(working.Error));
        return 2;
    }
    if (!working.Notice.isEmpty()) std::fprintf(stderr, "gaugeset: %s\n", qPrintable(working.Notice));

    // A Windows device program opens its COM number through Wine's links,
    // which the launcher points at the device of the hand-off port.
    gs::SetHandOffPortLookup([](const QString& f) { return gs::HandOffPortFor(f); });

    gs::AppShell shell = gs::RunStartup(working.Folder);
    shell.FolderNotice = working.Notice;
    for (const QString& problem : shell.Problems) {
        // The node command tells a wrong resolution server where it would ask it.
        if (command && command->Run == &gs::cli::RunNodeCommand && problem == shell.Settings.ResolutionProblem)
            continue;
        std::fprintf(stderr, "gaugeset: %s\n", qPrintable(problem));
    }
    if (command) return command->Run(shell, args);
    if (noScreens) return runWithoutScreens(shell);
    return gs::ui::RunGui(static_cast<QApplication&>(*app), shell, args);
}
