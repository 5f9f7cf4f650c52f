#pragma once
// Screen geometry in twips (1/1440 inch): 15 twips to a logical pixel at
// 96 dots per inch. Qt scales logical pixels with the device pixel ratio, so
// the screens stay crisp on high-density displays.
//
// Fonts come from fonts-liberation, the metric twins of the designed faces:
// Arial -> Liberation Sans, Times New Roman -> Liberation Serif, Courier New ->
// Liberation Mono (MS Sans Serif, the old dialog face, maps to Liberation Sans).
// Tahoma has no twin there: it is asked for by name, so a machine without it
// shows its own sans face (DejaVu Sans on Debian).
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace gs::ui {

inline constexpr int kTwipsPerPixel = 15;

// Twips to logical pixels, rounded to the nearest pixel.
constexpr int Px(int twips)
{
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}
constexpr int Twips(int px) { return px * kTwipsPerPixel; }
inline QRect TwipRect(int left, int top, int width, int height)
{
    return QRect(Px(left), Px(top), Px(width), Px(height));
}
inline QSize TwipSize(int width, int height) { return QSize(Px(width), Px(height)); }

enum class Face { Sans, Serif, Mono, Tahoma };

// A designed font: the face's metric twin at the point size (converted at
// 96 dpi, so the size in logical pixels does not depend on the screen's dpi).
QFont ScreenFont(Face face, double points, bool bold = false);

// The desktop's own font at a point size, for controls beside the designed
// layout: it follows the desktop's face and dpi as the desktop's dialogs do.
QFont DesktopFont(double points);

// Places a child control at a rectangle given in twips.
void SetTwipGeometry(QWidget* w, int left, int top, int width, int height);

// A 24-bit colour value with red in the low byte, as the shared colour table
// holds it.
QColor ColorFromValue(double value);

}  // namespace gs::ui
