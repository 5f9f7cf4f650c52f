#pragma once
// The program's own windows beside the specified screens (Find Meter,
// Traffic, Ports) open wholly on the screen of the window that opens them,
// whatever that screen's size and place in the desktop. The specified screens
// keep their own placing (place_form.h).
#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

namespace gs::ui {

// `outer` moved into `area`; where it is wider or taller than `area`, cut to
// it. An empty area leaves the rectangle as it is.
QRect FitWithin(const QRect& outer, const QRect& area);

// What a window manager puts around a window (nothing without one, or before
// the window was first shown).
QMargins FrameMargins(const QWidget* window);

// Places `window` with its outer top-left corner at `wanted`, fitted to the
// available geometry of the screen `opener` stands on (resized when it is
// larger). The frame is taken to be as wide as the opener's.
void PlaceWithinScreenOf(QWidget* window, const QWidget* opener, const QPoint& wanted);

// Beside the opener: to its right when the window fits there, else to its
// left when it fits there, else as near the right as the screen allows.
void PlaceBeside(QWidget* window, const QWidget* opener);

// Centred over the opener, on the opener's screen.
void PlaceOver(QWidget* window, const QWidget* opener);

}  // namespace gs::ui
