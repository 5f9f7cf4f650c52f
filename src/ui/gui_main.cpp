#include "ui/gui.h"

#include "setup/settings_file.h"
#include "ui/common/screens.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace gs::ui {

int RunGui(QApplication& app, AppShell& shell, const QStringList& args)
{
    if (args.contains(QLatin1String("--no-screens"))) {
        // The start-up work and the communications screen's load of
        // Settings.SSS, without a window.
        SetupState setup;
        setup.BrandCode = shell.BrandCode;
        QString error;
        if (!SettingsFile(shell.Folder).LoadOrCreate(setup, &error)) {
            std::fprintf(stderr, "gaugeset: could not save Settings.SSS in %s: %s\n", qPrintable(shell.Folder),
                         qPrintable(error));
            return 1;
        }
        std::printf("Gaugeset started in %s\nSettings.SSS: %s / %s\n", qPrintable(shell.Folder),
                    qPrintable(setup.SetupString), qPrintable(setup.SetupLine2));
        return 0;
    }
    // The program ends through Quit or the communications screen's window
    // frame, not when a screen happens to be the last one open.
    app.setQuitOnLastWindowClosed(false);
    Screens screens(shell);
    screens.start();
    // The first start with a new working folder says which one it is.
    if (!shell.FolderNotice.isEmpty())
        QMessageBox::information(nullptr, QStringLiteral("Working Folder"), shell.FolderNotice);
    return app.exec();
}

}  // namespace gs::ui
