/*
 * Font, geometry and colour helpers for the screens: fonts get a fixed pixel size, widget geometry
 * is given in twips, and stored colour values are unpacked into QColor.
 */
#include "twips.h"

#include <QColor>
#include <QGuiApplication>
#include <QWidget>
#include <cmath>

namespace gs::ui {

QFont ScreenFont(Face face, double points, bool bold)
{
    QFont f;
    switch (face) {
        case Face::Sans:
            // Families are tried in order: the metric-compatible Liberation face first, then the
            // common face.
            f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
            break;
        case Face::Serif:
            f.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman")});
            break;
        case Face::Mono:
            f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")});
            break;
        case Face::Tahoma:
            f.setFamily(QStringLiteral("Tahoma"));
            break;
    }
    // Tahoma's stand-in is the machine's own choice for the name: no hint,
    // and none taken over from a parent widget's font either.
    f.setStyleHint(face == Face::Mono     ? QFont::TypeWriter
                   : face == Face::Serif  ? QFont::Serif
                   : face == Face::Tahoma ? QFont::AnyStyle
                                          : QFont::SansSerif);
    // Points become pixels at a fixed 96 per inch, whatever the screen's DPI: 8.25 pt gives 11 px,
    // 10 pt gives 13.33 rounded to 13 px, and the result is never below 1.
    f.setPixelSize(qMax(1, int(std::lround(points * 96.0 / 72.0))));
    f.setBold(bold);
    return f;
}

QFont DesktopFont(double points)
{
    // Unlike ScreenFont, this keeps the application's font family and sets a point size, so the
    // result follows the desktop's DPI.
    QFont f = QGuiApplication::font();
    f.setPointSizeF(points);
    return f;
}

void SetTwipGeometry(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(TwipRect(left, top, width, height));
}

QColor ColorFromValue(double value)
{
    // The value is rounded and masked to 24 bits, then read as red in the low byte, green next and
    // blue high: 255 gives pure red and 16711680 gives pure blue.
    const auto v = static_cast<quint32>(std::llround(value)) & 0xFFFFFFu;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

}  // namespace gs::ui
