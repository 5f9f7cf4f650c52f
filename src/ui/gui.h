#pragma once
// The program with its screens.
#include "app/startup.h"

#include <QStringList>

class QApplication;

namespace gs::ui {

// Shows the first screen and runs the event loop; returns the exit status.
int RunGui(QApplication& app, AppShell& shell, const QStringList& args);

}  // namespace gs::ui
