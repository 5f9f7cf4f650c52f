#pragma once
// ApplyVendorBranding: the revision text on both splash screens, and the
// vendor block of the brand code applied to the standard splash.
//
//   brand 1               the maker's own design, unchanged
//   brand 8               the private-label splash (frmStartQBX), unchanged
//   0, 2, 3, 4, 5, 7, 9   the vendor block of that code on frmStart
//   6, above 9, negative  unchanged
#include "app/startup.h"

#include <QString>

namespace gs::ui {

class frmStart;
class frmStartQBX;

// BrandCode is read at start-up (shell.BrandCode); either screen may be null.
void ApplyVendorBranding(const AppShell& shell, frmStart* start, frmStartQBX* startQBX);

}  // namespace gs::ui
