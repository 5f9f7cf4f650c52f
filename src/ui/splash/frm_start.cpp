/*
 * Builds the standard splash: seven labels placed in twips, a double border and a dark grey field
 * with green text. Every label is made clickable, so a click anywhere on the form ends the splash,
 * and keyPressEvent ends it on any key. setColors recolours the window and all seven labels
 * together. ApplyVendorBranding can restyle the labels later through the public label members.
 */
#include "frm_start.h"

#include "ui/common/twips.h"

namespace gs::ui {

frmStart::frmStart(AppShell& shell, QWidget* parent) : SplashBase(shell, parent)
{
    setObjectName(QStringLiteral("frmStart"));
    setWindowTitle(QStringLiteral("APPLICATION SOFTWARE"));
    setFocusPolicy(Qt::StrongFocus);
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignTop;
    // The maker's name, one word a line.
    lblCorvel = makeLabel(QStringLiteral("lblCorvel"), QStringLiteral("HALCREST"), 2280, 1560, 6615, 1095,
                          ScreenFont(Face::Serif, 48, true), true, centre);
    lblElectronics = makeLabel(QStringLiteral("lblElectronics"), QStringLiteral("Instruments"), 2160, 2640, 7095, 1095,
                               ScreenFont(Face::Serif, 48, true), true, centre);
    lblInc = makeLabel(QStringLiteral("lblInc"), QStringLiteral("Inc."), 2760, 3720, 5775, 975,
                       ScreenFont(Face::Serif, 48, true), true, centre);
    lblAppSoft = makeLabel(QStringLiteral("lblAppSoft"), QStringLiteral("GAUGESET SOFTWARE"), 2880, 5160, 5655, 495,
                           ScreenFont(Face::Serif, 19.5, true), true, centre);
    lblCopyR = makeLabel(QStringLiteral("lblCopyR"), QStringLiteral("Copyright 2026 Halcrest Instruments Inc."), 1680,
                         6120, 6375, 255, ScreenFont(Face::Serif, 9.75, true), true);
    lblRev = makeLabel(QStringLiteral("lblRev"), QStringLiteral("Rev."), 8400, 6120, 1350, 240,
                       ScreenFont(Face::Serif, 9.75, true), true);
    lblContinue = makeLabel(QStringLiteral("lblContinue"), QStringLiteral("Continue"), 4560, 6480, 1935, 375,
                            ScreenFont(Face::Serif, 14.25, true), true, centre);
    // The outer border is 4 pixels wide and the inner one 2; both rectangles are in twips and are
    // drawn by SplashBase::paintEvent.
    setShapes(QRect(1400, 1200, 8775, 5925), 4, QRect(1520, 1320, 8535, 5670), 2);
    setShapeColors(QColor(0, 255, 0), QColor(0, 192, 0));
    // setColors walks every label pointer, so it must run after all seven labels exist; called
    // earlier, it would read uninitialised members.
    setColors(QColor(64, 64, 64), QColor(0, 255, 0));
    // The form's own text colour (the labels carry the bright green).
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0, 192, 0));
    setPalette(pal);
}

void frmStart::setColors(const QColor& background, const QColor& text)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    for (QLabel* l : {lblCorvel, lblElectronics, lblInc, lblAppSoft, lblCopyR, lblRev, lblContinue}) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::Window, background);
        lp.setColor(QPalette::WindowText, text);
        l->setPalette(lp);
    }
}

// Any key, with or without modifiers, ends the splash; the event is not passed on to the base
// class.
void frmStart::keyPressEvent(QKeyEvent*) { setSplashDone(); }

}  // namespace gs::ui
