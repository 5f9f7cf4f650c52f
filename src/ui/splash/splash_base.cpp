/*
 * Holds the behaviour both splash screens share: a fixed twip-sized window, labels made through
 * makeLabel, a two-rectangle border painted from stored shapes, and the done flag. The timer, a
 * mouse press, a clickable label and a subclass's keys all funnel into setSplashDone, which emits
 * handOver once. showEvent centres the window and records its position in the shell. closeEvent
 * emits abandoned only when the splash closes before it is done.
 */
#include "splash_base.h"

#include "splash_geometry.h"
#include "ui/common/twips.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace gs::ui {

SplashBase::SplashBase(AppShell& shell, QWidget* parent) : QWidget(parent, Qt::Window), m_shell(shell)
{
    setFixedSize(TwipSize(11910, 8220));
    setAutoFillBackground(true);
    m_timer.setSingleShot(false);
    // Timer1_Timer stops the repeating timer before it sets done, so the timer does not keep
    // ticking after the hand-over.
    connect(&m_timer, &QTimer::timeout, this, &SplashBase::Timer1_Timer);
}

void SplashBase::Timer1_Timer()
{
    m_timer.stop();
    setSplashDone();
}

void SplashBase::setSplashDone()
{
    // This guard keeps the hand-over single: a click that arrives after the timer has fired emits
    // nothing.
    if (m_done) return;
    m_done = true;
    emit handOver();
}

// Only direct children are searched; makeLabel parents every label to the splash itself.
QLabel* SplashBase::label(const QString& name) const { return findChild<QLabel*>(name, Qt::FindDirectChildrenOnly); }

void SplashBase::setShapeColors(const QColor& outer, const QColor& inner)
{
    m_outerColor = outer;
    m_innerColor = inner;
    // update() schedules a repaint so the border takes the new colours.
    update();
}

void SplashBase::setShapes(QRect outerTwips, int outerWidth, QRect innerTwips, int innerWidth)
{
    m_outer = outerTwips;
    m_inner = innerTwips;
    m_outerWidth = outerWidth;
    m_innerWidth = innerWidth;
}

QLabel* SplashBase::makeLabel(const QString& name, const QString& text, int l, int t, int w, int h, const QFont& font,
                              bool clickable, Qt::Alignment align)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(align);
    label->setAutoFillBackground(true);
    SetTwipGeometry(label, l, t, w, h);
    // A click on a label that has a click handler ends the splash like a
    // click on the screen; the others swallow the click.
    label->setProperty("splashClick", clickable);
    // The splash filters its own labels, so eventFilter sees every press on them before the QLabel
    // does.
    label->installEventFilter(this);
    return label;
}

bool SplashBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // Presses on non-clickable labels still return true, so they never reach the splash's
        // mousePressEvent.
        if (watched->property("splashClick").toBool()) setSplashDone();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SplashBase::mousePressEvent(QMouseEvent*) { setSplashDone(); }

void SplashBase::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Only non-spontaneous shows, those made by show() in code, reposition the window; a show from
    // the window system, such as a restore, leaves it where it is.
    if (e->spontaneous()) return;
    // The screen's size and the splash's outer size in twips.
    QScreen* s = screen();
    // Without a screen, an 800 by 600 area is assumed.
    const QRect screenRect = s ? s->geometry() : QRect(0, 0, 800, 600);
    // Before the first show the frame size may not be known yet, so the client size sets a lower
    // bound.
    const QSize outer = frameGeometry().size().expandedTo(size());
    const QPoint pos = CentredSplashPosition(Twips(screenRect.width()), Twips(screenRect.height()),
                                             Twips(outer.width()), Twips(outer.height()));
    move(screenRect.left() + Px(pos.x()), screenRect.top() + Px(pos.y()));
    // SavedFormLeft/Top are 16-bit twips; a screen so wide that the figure
    // would not fit keeps the largest one that does.
    m_shell.SavedFormLeft = qint16(qBound(-32768, pos.x() + Twips(screenRect.left()), 32767));
    m_shell.SavedFormTop = qint16(qBound(-32768, pos.y() + Twips(screenRect.top()), 32767));
}

void SplashBase::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    if (!m_done) {
        m_timer.stop();
        emit abandoned();
    }
}

void SplashBase::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto draw = [&](const QRect& r, int width, const QColor& c) {
        // A null rectangle or a non-positive width draws nothing, so a splash whose shapes were
        // never set has no border.
        if (r.isNull() || width <= 0) return;
        QPen pen(c, width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The border lies inside the shape's rectangle.
        const QRectF px = TwipRect(r.x(), r.y(), r.width(), r.height());
        // The width is in pixels. Insetting by half of it, for example 2 for a width of 4, keeps
        // the whole stroke inside the twip rectangle.
        const qreal half = width / 2.0;
        p.drawRect(px.adjusted(half, half, -half, -half));
    };
    draw(m_outer, m_outerWidth, m_outerColor);
    draw(m_inner, m_innerWidth, m_innerColor);
}

}  // namespace gs::ui
