#pragma once
// The headless commands: each takes the start-up shell and the words after
// its own name, prints to standard output and standard error, and returns the
// exit status (0 success, 1 failed attempt, 2 usage error).
#include "app/startup.h"

#include <QStringList>

namespace gs::cli {

int RunEstablishCommand(AppShell& shell, const QStringList& args);
int RunNodeCommand(AppShell& shell, const QStringList& args);

}  // namespace gs::cli
