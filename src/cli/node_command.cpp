#include "cli/commands.h"

#include <cstdio>

namespace gs::cli {

int RunNodeCommand(AppShell&, const QStringList&)
{
    std::fputs("gaugeset: the node commands are not available in this build\n", stderr);
    return 2;
}

}  // namespace gs::cli
