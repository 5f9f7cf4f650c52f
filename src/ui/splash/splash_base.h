#pragma once
// What the two splash screens share: centring and recording the position
// every later screen takes, the 2500 ms timer, and the hand-over to the
// communications setup screen once SplashDone is set (timer, click or key).
#include "app/startup.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace gs::ui {

// The revision text on both splash screens.
inline constexpr char kRevisionText[] = "Rev.   3. 5. 4";

class SplashBase : public QWidget {
    Q_OBJECT
public:
    SplashBase(AppShell& shell, QWidget* parent = nullptr);

    QTimer* Timer1() { return &m_timer; }
    bool SplashDone() const { return m_done; }
    // Sets SplashDone (once) and asks for the hand-over.
    void setSplashDone();
    void Timer1_Timer();

    // The labels by their names, for the branding and the tests.
    QLabel* label(const QString& name) const;
    QColor shapeColor(int which) const { return which == 0 ? m_outerColor : m_innerColor; }
    void setShapeColors(const QColor& outer, const QColor& inner);

signals:
    // SplashDone became 1: show frmComm and unload the splash.
    void handOver();
    // Closed with the window frame before it handed over: nothing else is
    // open, so the program ends.
    void abandoned();

protected:
    // Form_Activate: centre, store SavedFormLeft/SavedFormTop.
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;

    QLabel* makeLabel(const QString& name, const QString& text, int l, int t, int w, int h, const QFont& font,
                      bool clickable, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
    void setShapes(QRect outerTwips, int outerWidth, QRect innerTwips, int innerWidth);

    AppShell& m_shell;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTimer m_timer;
    bool m_done = false;
    QRect m_outer, m_inner;
    int m_outerWidth = 0, m_innerWidth = 0;
    QColor m_outerColor, m_innerColor;
};

}  // namespace gs::ui
