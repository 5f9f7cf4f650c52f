#pragma once
// The program with its screens.
#include "app/startup.h"

#include <QStringList>

class QApplication;
class QMessageBox;
class QWidget;

namespace gs::ui {

class Screens;

// The first start's "Working Folder" box, owned by and modal to `screen`.
QMessageBox* ShowFolderNoticeOver(QWidget* screen, const QString& notice);
// Shows that box over the communications screen once it opens (nothing when
// the notice is empty).
void ShowFolderNoticeWithComm(Screens& screens, const QString& notice);

// Shows the first screen and runs the event loop; returns the exit status.
int RunGui(QApplication& app, AppShell& shell, const QStringList& args);

}  // namespace gs::ui
