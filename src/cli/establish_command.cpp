#include "cli/commands.h"

#include <cstdio>

namespace gs::cli {

int RunEstablishCommand(AppShell&, const QStringList&)
{
    std::fputs("gaugeset: the establish command is not available in this build\n", stderr);
    return 2;
}

}  // namespace gs::cli
