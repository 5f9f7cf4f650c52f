#pragma once
// Where a splash screen stands: centred on the screen, but at the top edge
// when centring would leave it less than 500 twips from the top.
#include <QPoint>

namespace gs::ui {

// All figures in twips; the result is the window's outer top-left corner.
QPoint CentredSplashPosition(int screenWidth, int screenHeight, int splashWidth, int splashHeight);

}  // namespace gs::ui
