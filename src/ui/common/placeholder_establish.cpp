// Until the establish screen exists: RS-232, YES and a valid address say so.
// Delete this file when frmEC defines Screens::showEstablish() and
// Screens::shutdownComm() in its own folder (see screens.h).
#include "screens.h"

namespace gs::ui {

void Screens::showEstablish() { showPlaceholder(QStringLiteral("frmEC"), QStringLiteral("The establish screen")); }

void Screens::shutdownComm()
{
    // No serial port is opened before the establish screen exists.
}

}  // namespace gs::ui
