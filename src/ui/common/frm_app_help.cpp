/*
 * Shows one help topic in a fixed-size read-only text window over the shell, and re-reads the
 * topic's section each time the window is shown. The help pair is opened from the shell's folder
 * and closed when the window closes. The window deletes itself on close, and a bare Escape closes
 * it.
 */
#include "frm_app_help.h"

#include "place_form.h"
#include "twips.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>

namespace gs::ui {

frmAppHelp::frmAppHelp(AppShell& shell, const qint16& topic, QWidget* parent)
    : QWidget(parent, Qt::Window), m_shell(shell), m_topic(topic)
{
    setObjectName(QStringLiteral("frmAppHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Application Help"));
    setFixedSize(TwipSize(11880, 8250));
    setFont(ScreenFont(Face::Mono, 10));
    rtbHelp = new QTextEdit(this);
    rtbHelp->setObjectName(QStringLiteral("rtbHelp"));
    rtbHelp->setReadOnly(true);
    rtbHelp->setFont(ScreenFont(Face::Mono, 10));
    SetTwipGeometry(rtbHelp, 0, 0, 11775, 8175);
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setFont(ScreenFont(Face::Sans, 8.25, true));
    SetTwipGeometry(cmdClose, 10560, 120, 975, 375);
    // The button is raised above the text box that covers the whole window.
    cmdClose->raise();
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    PlaceForm(this, m_shell);
}

frmAppHelp::~frmAppHelp() = default;

void frmAppHelp::Form_Activate()
{
    // A negative topic only produces a notice. Otherwise section topic % 100 is read, so topic
    // 1203 reads section 3. When Open fails, it fills in the notice.
    const int topic = m_topic;
    HelpSection section;
    if (topic < 0) {
        section.notice = QStringLiteral("No help is available for topic %1.").arg(topic);
    } else if (m_pair.Open(m_shell.Folder, topic, &section.notice)) {
        section = m_pair.ReadSection(topic % 100);
    }
    m_found = section.ok;
    // The help files decide whether a section is rich text; ours are plain.
    if (section.ok) {
        if (Qt::mightBeRichText(section.text))
            rtbHelp->setHtml(section.text);
        else
            rtbHelp->setPlainText(section.text);
    } else {
        // A notice is shown below two blank lines, with every line indented by two spaces.
        rtbHelp->setPlainText(QStringLiteral("\n\n  ") +
                              QString(section.notice).replace(u'\n', QStringLiteral("\n  ")));
    }
}

void frmAppHelp::showEvent(QShowEvent* e)
{
    Form_Activate();
    QWidget::showEvent(e);
}

void frmAppHelp::closeEvent(QCloseEvent* e)
{
    m_pair.Close();
    QWidget::closeEvent(e);
}

void frmAppHelp::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace gs::ui
