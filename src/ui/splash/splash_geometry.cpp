/*
 * For a splash taller than the screen, the centred top goes negative, which is below 500, so it
 * snaps to 0.
 */
#include "splash_geometry.h"

namespace gs::ui {

QPoint CentredSplashPosition(int screenWidth, int screenHeight, int splashWidth, int splashHeight)
{
    int top = (screenHeight - splashHeight) / 2;
    if (top < 500) top = 0;
    const int left = (screenWidth - splashWidth) / 2;
    return QPoint(left, top);
}

}  // namespace gs::ui
