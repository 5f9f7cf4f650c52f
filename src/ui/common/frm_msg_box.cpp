#include "frm_msg_box.h"

#include "twips.h"

#include <QPainter>
#include <QPushButton>

namespace gs::ui {

QStringList SplitMessageLines(const QString& text) { return text.split(u'|', Qt::KeepEmptyParts); }

MsgBoxLayout ComputeMsgBoxLayout(const QStringList& lines, const std::function<int(const QString&)>& widthTwips,
                                 int lineHeightTwips)
{
    MsgBoxLayout l;
    int widest = kMsgBoxButtonWidth;
    for (const QString& line : lines) widest = qMax(widest, widthTwips(line));
    l.width = widest + 500;
    l.okLeft = (l.width - kMsgBoxButtonWidth) / 2;
    l.lineHeight = lineHeightTwips;
    l.height = 2 * int(lines.size()) * lineHeightTwips + 1500;
    l.okTop = l.height - 1000;
    l.left = (12000 - l.width) / 2;
    l.top = (8760 - l.height) / 2;
    return l;
}

frmMsgBox::frmMsgBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmMsgBox"));
    setAttribute(Qt::WA_DeleteOnClose);  // OK unloads the box
    setWindowTitle(m_title);
    // The message is drawn on the box itself, in the box's own font.
    setFont(ScreenFont(Face::Sans, 8.25));
    setAutoFillBackground(true);
    resize(TwipSize(4680, 1815));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setFont(ScreenFont(Face::Sans, 8.25, true));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &frmMsgBox::cmdOK_Click);
}

void frmMsgBox::setMessage(const QString& text, const QString& title)
{
    m_text = text;
    m_title = title;
    Form_Activate();
}

void frmMsgBox::Form_Activate()
{
    m_lines = SplitMessageLines(m_text);
    const QFontMetrics fm(font());
    m_layout = ComputeMsgBoxLayout(
        m_lines, [&](const QString& line) { return Twips(fm.horizontalAdvance(line)); }, Twips(fm.height()));
    // The box's figures size its client area, so the text and the button are
    // never cut by the window frame.
    setFixedSize(TwipSize(m_layout.width, m_layout.height));
    move(Px(m_layout.left), Px(m_layout.top));
    SetTwipGeometry(cmdOK, m_layout.okLeft, m_layout.okTop, kMsgBoxButtonWidth, kMsgBoxButtonHeight);
    setWindowTitle(m_title.isEmpty() ? QStringLiteral(" ") : m_title);
    update();
}

void frmMsgBox::showEvent(QShowEvent* e)
{
    Form_Activate();
    QDialog::showEvent(e);
}

void frmMsgBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    // An empty line first, then each line on its own row after three blanks.
    int y = fm.height();
    for (const QString& line : m_lines) {
        p.drawText(0, y + fm.ascent(), QStringLiteral("   ") + line);
        y += fm.height();
    }
}

void frmMsgBox::cmdOK_Click()
{
    accept();
    close();
}

}  // namespace gs::ui
