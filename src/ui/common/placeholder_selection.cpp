// Until the instrument selection screens exist: None says so.
// Delete this file when frmApp / frmAppQBX define Screens::showSelection()
// in their own folder (see screens.h).
#include "screens.h"

namespace gs::ui {

void Screens::showSelection()
{
    if (shell().BrandCode == 8)
        showPlaceholder(QStringLiteral("frmAppQBX"), QStringLiteral("The instrument selection screen"));
    else
        showPlaceholder(QStringLiteral("frmApp"), QStringLiteral("The instrument selection screen"));
}

}  // namespace gs::ui
