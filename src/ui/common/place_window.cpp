/*
 * Keeps helper windows on the available area of their opener's screen. FitWithin is the core
 * clamp. PlaceWithinScreenOf measures the window with a frame, fits it, shrinks the window when
 * the fit cut it, and moves it. PlaceBeside and PlaceOver only choose the wanted corner and pass
 * it on to PlaceWithinScreenOf.
 */
#include "place_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace gs::ui {

QRect FitWithin(const QRect& outer, const QRect& area)
{
    if (area.isEmpty()) return outer;
    const int w = std::min(outer.width(), area.width());
    const int h = std::min(outer.height(), area.height());
    // The size is cut first, so the clamp's upper bound never falls below its lower bound; for
    // example, area x 0 width 1000 and outer x 900 width 300 give x 700.
    const int x = std::clamp(outer.x(), area.x(), area.x() + area.width() - w);
    const int y = std::clamp(outer.y(), area.y(), area.y() + area.height() - h);
    return {x, y, w, h};
}

QMargins FrameMargins(const QWidget* window)
{
    if (!window) return {};
    const QRect f = window->frameGeometry();
    const QRect g = window->geometry();
    // QRect's right and bottom edges are inclusive on both rectangles, so these differences are
    // the right and bottom margin widths.
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

namespace {

QRect availableFor(const QWidget* opener)
{
    const QScreen* screen = opener ? opener->screen() : nullptr;
    // With no opener, or an opener that has no screen, the primary screen is used; with no screen
    // at all, the empty rectangle makes FitWithin leave the wanted rectangle unchanged.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window's outer size, with the frame the opener has (the window's own
// is not known before it is shown under a window manager).
QSize outerSize(const QWidget* window, const QWidget* opener)
{
    const QMargins m = window->isVisible() ? FrameMargins(window) : FrameMargins(opener);
    return window->size().grownBy(m);
}

}  // namespace

void PlaceWithinScreenOf(QWidget* window, const QWidget* opener, const QPoint& wanted)
{
    if (!window) return;
    const QSize outer = outerSize(window, opener);
    const QRect fitted = FitWithin(QRect(wanted, outer), availableFor(opener));
    if (fitted.size() != outer) {
        // The client size shrinks by as much as the outer rectangle was cut, but never below the
        // window's minimum size, so a large minimum can still leave the window hanging over the
        // edge.
        const QSize cut = window->size() - (outer - fitted.size());
        window->resize(cut.expandedTo(window->minimumSize()));
    }
    window->move(fitted.topLeft());
}

void PlaceBeside(QWidget* window, const QWidget* opener)
{
    if (!window) return;
    if (!opener) {
        PlaceWithinScreenOf(window, opener, window->pos());
        return;
    }
    const QRect area = availableFor(opener);
    const QRect by = opener->frameGeometry();
    const QSize outer = outerSize(window, opener);
    const int gap = 8;
    // frameGeometry().right() is inclusive, so +1 starts just past the opener, followed by an 8
    // pixel gap.
    QPoint at(by.right() + 1 + gap, by.top());
    const QPoint left(by.left() - gap - outer.width(), by.top());
    // The left spot is used only when the right one does not fit and the left one does; otherwise
    // the right spot is kept and clamped.
    if (!area.contains(QRect(at, outer)) && area.contains(QRect(left, outer))) at = left;
    PlaceWithinScreenOf(window, opener, at);
}

void PlaceOver(QWidget* window, const QWidget* opener)
{
    if (!window) return;
    const QSize outer = outerSize(window, opener);
    // With no opener, the window is centred on the primary screen's available area.
    const QRect by = opener ? opener->frameGeometry() : availableFor(opener);
    PlaceWithinScreenOf(window, opener, by.center() - QPoint(outer.width() / 2, outer.height() / 2));
}

}  // namespace gs::ui
