/*
 * Builds the general help page: a white, fixed-size window with one OK button, whose text rows
 * come from GeneralHelpLines and are painted straight onto the window in a monospace font. The
 * rows are rebuilt from the shell's brand code each time the page is shown (showEvent calls
 * Form_Activate), and paintEvent then draws them from top to bottom. OK and Escape both close the
 * window, which deletes itself on close.
 */
#include "frm_help.h"

#include "place_form.h"
#include "twips.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace gs::ui {

QStringList GeneralHelpLines(qint16 brandCode)
{
    QStringList l;
    l << QString();
    l << QStringLiteral("  If the Communications Type is RS-232 or RS-485, select the Protocol,")
      << QStringLiteral("  Parity and Device Type first, then click one of the RS- command buttons")
      << QStringLiteral("  and a second screen provides selection of the ComPort and Baud Rate.")
      << QStringLiteral("  After selecting, click on the Establish command button.  ") << QString();
    // Brand code 8 gets no Ethernet paragraph, so its page goes from the serial paragraph straight
    // to the None paragraph: 10 rows (one empty, five serial, four None) against 16 for any other
    // code.
    if (brandCode != 8) {
        l << QStringLiteral("  If the Communications Type is Ethernet, the Protocol, Parity and Device")
          << QStringLiteral("  Type selections are ignored.  A tabbed screen provides Node and Device")
          << QStringLiteral("  Discovery from which the desired Device is selected.  Click on the Help")
          << QStringLiteral("  button at the lower right of the Ethernet screen to learn how to get")
          << QStringLiteral("  detailed help with the Ethernet screen.") << QString();
    }
    l << QStringLiteral("  If the Communications Type is None, the Protocol, Parity and Device ")
      << QStringLiteral("  Type selections are ignored.  A file (default or other) supplies ")
      << QStringLiteral("  parameters to the program after a second screen requests selection of")
      << QStringLiteral("  the simulated device type and device series.");
    return l;
}

frmHelp::frmHelp(AppShell& shell, QWidget* parent) : QWidget(parent, Qt::Window), m_shell(shell)
{
    setObjectName(QStringLiteral("frmHelp"));
    setAttribute(Qt::WA_DeleteOnClose);  // OK unloads the page
    setWindowTitle(QStringLiteral("Help"));
    setFixedSize(TwipSize(9105, 5775));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(ScreenFont(Face::Mono, 10));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setFont(ScreenFont(Face::Sans, 8.25, true));
    SetTwipGeometry(cmdOK, 3600, 5040, 1095, 495);
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
    // Form_Load
    PlaceForm(this, m_shell);
}

// The rows are rebuilt on every activation so the page follows the shell's current brand code;
// update() is needed because the text is painted, not held by a child widget.
void frmHelp::Form_Activate()
{
    m_lines = GeneralHelpLines(m_shell.BrandCode);
    update();
}

void frmHelp::showEvent(QShowEvent* e)
{
    // The rows are refreshed before the base handler runs, so the first paint already has them.
    Form_Activate();
    QWidget::showEvent(e);
}

void frmHelp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    // The first baseline is one ascent below the top, so row one starts at y 0; each later row is
    // one font height lower (with height 16, row three's baseline is ascent + 32). Nothing wraps,
    // and rows below the fixed height fall outside the window.
    int y = fm.ascent();
    for (const QString& line : m_lines) {
        p.drawText(0, y, line);
        y += fm.height();
    }
}

void frmHelp::keyPressEvent(QKeyEvent* e)
{
    // Only plain Escape closes the page; Escape with any modifier, and every other key, goes on to
    // QWidget.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace gs::ui
