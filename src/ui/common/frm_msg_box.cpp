#include "frm_msg_box.h"

#include "place_window.h"
#include "twips.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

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

MsgBoxLayout CapMsgBoxLayout(const MsgBoxLayout& layout, int maxWidth, int maxHeight)
{
    MsgBoxLayout l = layout;
    if (l.width <= maxWidth && l.height <= maxHeight) return l;
    l.capped = true;
    l.width = qMin(l.width, qMax(maxWidth, kMsgBoxButtonWidth + 500));
    l.height = qMin(l.height, qMax(maxHeight, 1500 + 2 * l.lineHeight));
    l.okLeft = (l.width - kMsgBoxButtonWidth) / 2;
    l.okTop = l.height - 1000;
    l.left = qMax(0, (12000 - l.width) / 2);
    l.top = qMax(0, (8760 - l.height) / 2);
    return l;
}

namespace {
// The message's lines, drawn on the page as on the box itself: an empty line
// first, then each line on its own row after three blanks.
class MsgTextPage : public QWidget {
public:
    MsgTextPage(const QStringList& lines, QWidget* parent) : QWidget(parent), m_lines(lines) {}
    QSize textSize() const
    {
        const QFontMetrics fm(font());
        int widest = 0;
        for (const QString& line : m_lines) widest = qMax(widest, fm.horizontalAdvance(QStringLiteral("   ") + line));
        return {widest + fm.averageCharWidth(), (int(m_lines.size()) + 1) * fm.height() + fm.descent()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm(font());
        int y = fm.height();
        for (const QString& line : m_lines) {
            p.drawText(0, y + fm.ascent(), QStringLiteral("   ") + line);
            y += fm.height();
        }
    }

private:
    const QStringList& m_lines;
};
}  // namespace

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
    // The text lies on a page in a frameless scrolling area above OK; the
    // page shows through, so a message that fits looks drawn on the box.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("textArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_textPage = new MsgTextPage(m_lines, m_scroll);
    m_textPage->setAutoFillBackground(false);
    m_scroll->setWidget(m_textPage);
    m_scroll->setWidgetResizable(false);
    cmdOK->raise();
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
    // The screen of the window that shows the box (its own when none is
    // active). No taller or wider than that screen holds, the window frame
    // included.
    const QWidget* owner = QApplication::activeWindow();
    const QScreen* scr = owner && owner != this && owner->screen() ? owner->screen() : screen();
    if (!scr) scr = QGuiApplication::primaryScreen();
    const QRect avail = scr ? scr->availableGeometry() : QRect(0, 0, Px(12000), Px(8760));
    m_layout =
        CapMsgBoxLayout(m_layout, qMin(12000, Twips(avail.width())) - 300, qMin(8760, Twips(avail.height())) - 900);
    // The box's figures size its client area, so the text and the button are
    // never cut by the window frame.
    setFixedSize(TwipSize(m_layout.width, m_layout.height));
    // The box's figures count from that screen's corner (the desktop's on a
    // single screen), and the box stays wholly on it.
    const QPoint corner = scr ? scr->geometry().topLeft() : QPoint();
    move(FitWithin(QRect(corner + QPoint(Px(m_layout.left), Px(m_layout.top)), size()), avail).topLeft());
    SetTwipGeometry(cmdOK, m_layout.okLeft, m_layout.okTop, kMsgBoxButtonWidth, kMsgBoxButtonHeight);
    // The text's area: everything above OK, less a gap over the button.
    m_scroll->setGeometry(0, 0, width(), Px(m_layout.okTop) - (m_layout.capped ? Px(120) : 0));
    auto* page = static_cast<MsgTextPage*>(m_textPage);
    page->setFont(font());
    const QSize text = page->textSize();
    m_scroll->setHorizontalScrollBarPolicy(m_layout.capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(m_layout.capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    page->resize(qMax(text.width(), m_scroll->viewport()->width()),
                 qMax(text.height(), m_scroll->viewport()->height()));
    m_scroll->verticalScrollBar()->setValue(0);
    m_scroll->horizontalScrollBar()->setValue(0);
    page->update();
    setWindowTitle(m_title.isEmpty() ? QStringLiteral(" ") : m_title);
    update();
}

void frmMsgBox::showEvent(QShowEvent* e)
{
    Form_Activate();
    QDialog::showEvent(e);
}

void frmMsgBox::cmdOK_Click()
{
    accept();
    close();
}

}  // namespace gs::ui
