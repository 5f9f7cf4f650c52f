#include "frm_start_qbx.h"

#include "ui/common/twips.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace gs::ui {
namespace {
const QColor kBlue(0, 51, 204);
const QColor kDarkGrey(64, 64, 64);

// The vendor's bitmaps, drawn here so the edition carries no image files.
// Picture1: a round panel meter with its needle.
QPixmap meterPicture(QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A 6-pixel inset keeps the 5-pixel rim pen inside the pixmap.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(6, 6, -6, -6);
    p.setPen(QPen(kBlue, 5));
    p.setBrush(QColor(236, 240, 252));
    p.drawEllipse(r);
    const QPointF c = r.center();
    const qreal radius = r.width() / 2;
    p.setPen(QPen(kDarkGrey, 2));
    // Eleven ticks sweep 240 degrees: i = 0 sits at 210 degrees and i = 10 at -30, each 24 degrees
    // apart; the sine is negated because pixmap y grows downward.
    for (int i = 0; i <= 10; ++i) {
        const qreal a = qDegreesToRadians(210.0 - i * 24.0);
        const QPointF dir(qCos(a), -qSin(a));
        p.drawLine(c + dir * radius * 0.72, c + dir * radius * 0.86);
    }
    // The needle points at 60 degrees, between the ticks for i = 6 (66 degrees) and i = 7 (42
    // degrees).
    const qreal a = qDegreesToRadians(60.0);
    p.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(qCos(a), -qSin(a)) * radius * 0.78);
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, radius * 0.08, radius * 0.08);
    return pm;
}

// Picture2: a transmitter housing with its digit window.
QPixmap transmitterPicture(QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(14, 6, -14, -6);
    p.setPen(QPen(kBlue, 4));
    p.setBrush(QColor(236, 240, 252));
    p.drawRoundedRect(body, 10, 10);
    // The digit window is inset 15% on each side and runs from 18% below the top to 55% above the
    // bottom, so it covers 27% of the body's height.
    const QRectF window =
        body.adjusted(body.width() * 0.15, body.height() * 0.18, -body.width() * 0.15, -body.height() * 0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 30, 40));
    p.drawRect(window);
    QFont f = ScreenFont(Face::Mono, 16, true);
    p.setFont(f);
    p.setPen(QColor(80, 230, 120));
    p.drawText(window, Qt::AlignCenter, QStringLiteral("4-20"));
    p.setPen(QPen(kDarkGrey, 3));
    // Three terminal strokes sit at 30%, 50% and 70% of the body width, each running from 70% to
    // 90% of its height.
    for (int i = 0; i < 3; ++i) {
        const qreal x = body.left() + body.width() * (0.3 + 0.2 * i);
        p.drawLine(QPointF(x, body.bottom() - body.height() * 0.3), QPointF(x, body.bottom() - body.height() * 0.1));
    }
    return pm;
}

// Picture8: the vendor's band of stripes.
QPixmap bandPicture(QSize size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const int stripes = 3;
    for (int i = 0; i < stripes; ++i) {
        QColor c = kBlue;
        // Alpha falls through 255, 185 and 115, so later stripes fade. Each stripe is a third of
        // the height less a 2-pixel gap: for example, a 30-pixel height gives stripes at 0, 10 and
        // 20, each 8 pixels high.
        c.setAlpha(255 - i * 70);
        p.fillRect(QRect(0, i * size.height() / stripes, size.width(), size.height() / stripes - 2), c);
    }
    return pm;
}
}  // namespace

frmStartQBX::frmStartQBX(AppShell& shell, QWidget* parent) : SplashBase(shell, parent)
{
    setObjectName(QStringLiteral("frmStartQBX"));
    setWindowTitle(QStringLiteral("APPLICATION SOFTWARE"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(pal);
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignTop;
    // Every label gets the same grey window colour, so its filled background blends with the form.
    const auto colour = [](QLabel* l, const QColor& c) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::Window, QColor(192, 192, 192));
        lp.setColor(QPalette::WindowText, c);
        l->setPalette(lp);
    };

    Picture1 = makeLabel(QStringLiteral("Picture1"), QString(), 720, 720, 2160, 2160, QFont(), true);
    // The pixmap is sized from the label after SetTwipGeometry, so it fills the label exactly.
    Picture1->setPixmap(meterPicture(Picture1->size()));
    Picture2 = makeLabel(QStringLiteral("Picture2"), QString(), 9030, 720, 2160, 2160, QFont(), true);
    Picture2->setPixmap(transmitterPicture(Picture2->size()));
    // The band is not clickable: a click on it is swallowed and the splash stays.
    Picture8 = makeLabel(QStringLiteral("Picture8"), QString(), 720, 6960, 10470, 480, QFont(), false);
    Picture8->setPixmap(bandPicture(Picture8->size()));

    lblCorvel = makeLabel(QStringLiteral("lblCorvel"), QStringLiteral("VELMORA"), 3000, 840, 5910, 900,
                          ScreenFont(Face::Sans, 36, true), true, centre);
    lblElectronics = makeLabel(QStringLiteral("lblElectronics"), QStringLiteral("SYSTEMS"), 3000, 1800, 5910, 900,
                               ScreenFont(Face::Sans, 36, true), true, centre);
    lblMeter = makeLabel(QStringLiteral("lblMeter"), QStringLiteral("KPM-3/ZST-GS"), 1200, 3240, 9510, 900,
                         ScreenFont(Face::Sans, 36), true, centre);
    lblAppSoft = makeLabel(QStringLiteral("lblAppSoft"), QStringLiteral("GAUGESET SOFTWARE"), 1200, 4320, 9510, 600,
                           ScreenFont(Face::Sans, 24), true, centre);
    lblCopyR = makeLabel(QStringLiteral("lblCopyR"), QStringLiteral("Copyright 2026 Velmora Systems GmbH"), 1200, 5520,
                         6600, 300, ScreenFont(Face::Sans, 9.75, true), false);
    lblAllRights = makeLabel(QStringLiteral("lblAllRights"), QStringLiteral("All rights reserved"), 1200, 5880, 6600,
                             300, ScreenFont(Face::Sans, 9.75, true), false);
    lblRev = makeLabel(QStringLiteral("lblRev"), QStringLiteral("Rev."), 8760, 5520, 1950, 300,
                       ScreenFont(Face::Sans, 9.75, true), true);
    for (QLabel* l : {Picture1, Picture2, Picture8}) colour(l, kDarkGrey);
    colour(lblCorvel, kBlue);
    colour(lblElectronics, kBlue);
    for (QLabel* l : {lblMeter, lblAppSoft, lblCopyR, lblAllRights, lblRev}) colour(l, kDarkGrey);
    setShapes(QRect(360, 360, 11190, 7500), 4, QRect(480, 480, 10950, 7260), 2);
    setShapeColors(kBlue, kBlue);
}

}  // namespace gs::ui
