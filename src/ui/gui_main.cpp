#include "ui/gui.h"

#include "setup/setup_store.h"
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
        if (!SetupStore(shell.Folder).LoadOrCreate(setup, &error)) {
            std::fprintf(stderr, "gaugeset: could not save Settings.SSS in %s: %s\n", qPrintable(shell.Folder),
                         qPrintable(error));
            return 1;
        }
        std::printf("Gaugeset started in %s\nSettings.SSS: %s / %s\n", qPrintable(shell.Folder),
                    qPrintable(setup.SetupString), qPrintable(setup.SetupLine2));
        return 0;
    }
    // Qt's own end at the last closed window would skip the port's shut-down
    // and miss screens that only hide: Screens ends the program itself when
    // its last screen goes (closed, hidden or unloaded).
    app.setQuitOnLastWindowClosed(false);
    Screens screens(shell);
    screens.start();
    // The first start with a new working folder says which one it is.
    if (!shell.FolderNotice.isEmpty())
        QMessageBox::information(nullptr, QStringLiteral("Working Folder"), shell.FolderNotice);
    return app.exec();
}

}  // namespace gs::ui
