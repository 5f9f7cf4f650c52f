#include "ui/gui.h"

#include "ui/comm_setup/frm_comm.h"
#include "ui/navigator/screens.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <memory>

namespace gs::ui {

QMessageBox* ShowFolderNoticeOver(QWidget* screen, const QString& notice)
{
    // Owned by the screen it speaks over: a window manager keeps it above
    // that screen, and without one it opens after it, so on top of it.
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Working Folder"), notice, QMessageBox::Ok, screen);
    box->setObjectName(QStringLiteral("folderNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();  // modal to its screen, without a nested event loop
    box->raise();
    box->activateWindow();
    return box;
}

void ShowFolderNoticeWithComm(Screens& screens, const QString& notice)
{
    if (notice.isEmpty()) return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &screens, &Screens::navigated, &screens, [&screens, notice, connection](const QString& screen) {
            if (screen != QLatin1String("frmComm")) return;
            QObject::disconnect(*connection);
            // Once the screen's own showing is done.
            QWidget* comm = screens.comm();
            QTimer::singleShot(0, comm, [comm, notice] { ShowFolderNoticeOver(comm, notice); });
        });
}

int RunGui(QApplication& app, AppShell& shell, const QStringList& /*args*/)
{
    // Qt's own end at the last closed window would skip the port's shut-down
    // and miss screens that only hide: Screens ends the program itself when
    // its last screen goes (closed, hidden or unloaded).
    app.setQuitOnLastWindowClosed(false);
    Screens screens(shell);
    // The first start with a new working folder says which one it is, over
    // the communications screen when it opens.
    ShowFolderNoticeWithComm(screens, shell.FolderNotice);
    screens.start();
    return app.exec();
}

}  // namespace gs::ui
