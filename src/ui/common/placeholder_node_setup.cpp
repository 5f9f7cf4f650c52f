// Until the node setup screen exists: Ethernet says so.
// Delete this file when frmSetup defines Screens::showNodeSetup() in its own
// folder (see screens.h).
#include "screens.h"

namespace gs::ui {

void Screens::showNodeSetup()
{
    showPlaceholder(QStringLiteral("frmSetup"), QStringLiteral("The Ethernet node setup screen"));
}

}  // namespace gs::ui
