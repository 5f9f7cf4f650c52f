#include "ui/gui.h"

#include "setup/settings_file.h"

#include <QApplication>
#include <cstdio>

namespace gs::ui {

int RunGui(QApplication&, AppShell& shell, const QStringList& args)
{
    Q_UNUSED(args);  // "--no-screens": start-up work only (what this build does anyway)
    // Until the screens exist: the start-up work against the working folder.
    SetupState setup;
    setup.BrandCode = shell.BrandCode;
    QString error;
    const bool ok = SettingsFile(shell.Folder).LoadOrCreate(setup, &error);
    if (!ok) {
        std::fprintf(stderr, "gaugeset: could not save Settings.SSS in %s: %s\n",
                     qPrintable(shell.Folder), qPrintable(error));
        return 1;
    }
    std::printf("Gaugeset started in %s\nSettings.SSS: %s / %s\n", qPrintable(shell.Folder),
                qPrintable(setup.SetupString), qPrintable(setup.SetupLine2));
    return 0;
}

}  // namespace gs::ui
