// gaugeset: finds out how a meter is reached, identifies it, saves the
// hand-off file and starts the device program.
//
//   gaugeset [--folder DIR]                 the program with its screens
//   gaugeset establish [options]            one establish attempt, no window
//   gaugeset node <command> [options]       Ethernet node commands, no window
#include "app/startup.h"
#include "cli/commands.h"
#include "ui/gui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

// Takes "--folder DIR" (or "--folder=DIR") out of the arguments.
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
            return true;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);

    const QString command = raw.isEmpty() || raw.first().startsWith(QLatin1Char('-')) ? QString() : raw.first();
    const bool headless = command == QLatin1String("establish") || command == QLatin1String("node");
    if (!command.isEmpty() && !headless) {
        std::fprintf(stderr, "gaugeset: unknown command '%s' (use establish or node)\n", qPrintable(command));
        return 2;
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gaugeset"));

    QStringList args = raw;
    if (headless)
        args.removeFirst();
    QString folder = QCoreApplication::applicationDirPath();
    QString error;
    if (!takeFolder(args, &folder, &error)) {
        std::fprintf(stderr, "gaugeset: %s\n", qPrintable(error));
        return 2;
    }
    if (!QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "gaugeset: the folder %s does not exist\n", qPrintable(folder));
        return 2;
    }

    gs::AppShell shell = gs::RunStartup(folder);
    if (command == QLatin1String("establish"))
        return gs::cli::RunEstablishCommand(shell, args);
    if (command == QLatin1String("node"))
        return gs::cli::RunNodeCommand(shell, args);
    return gs::ui::RunGui(static_cast<QApplication&>(*app), shell, args);
}
