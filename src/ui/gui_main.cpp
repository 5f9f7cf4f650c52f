#include "ui/gui.h"

#include "ui/common/screens.h"

#include <QApplication>
#include <QMessageBox>

namespace gs::ui {

int RunGui(QApplication& app, AppShell& shell, const QStringList& /*args*/)
{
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
