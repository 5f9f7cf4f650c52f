/*
 * Builds the node password window and keeps it a thin view of NodePasswordModel. Edits and clicks
 * go straight to the model, and each changed() signal from the model rewrites every widget through
 * sync(). m_syncing stops the setText calls made by sync from being reported back to the model as
 * typing. ShowScreen resets the model and shows the window, window-modal over its owner when one
 * is given. Done hides the window and emits accepted or left for the node screen, and closing the
 * window counts as Exit.
 */
#include "frm_password.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace gs::ui {

using namespace gs::nodescreen;

frmPassword::frmPassword(NodePasswordModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Node Password Entry"));
    // Its own top-level window even when it has a parent.
    setWindowFlag(Qt::Window);
    setFixedSize(520, 300);

    lblTitle = new QLabel(QStringLiteral("Enter Node Password to make configuration changes to Node"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(16, 10, 488, 22);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);

    auto* lblPassword = new QLabel(QStringLiteral("Node Password"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(16, 46, 130, 22);
    // The starting texts of both boxes are replaced by the model's password and confirmation in
    // the first sync() at the end of the constructor.
    txtPassword = new QLineEdit(QString::fromLatin1(kNoProtection), this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setGeometry(150, 44, 200, 24);

    auto* lblReEnter = new QLabel(QStringLiteral("Confirm Password"), this);
    lblReEnter->setObjectName(QStringLiteral("lblReEnter"));
    lblReEnter->setGeometry(16, 78, 130, 22);
    txtReEnter = new QLineEdit(QStringLiteral(" "), this);
    txtReEnter->setObjectName(QStringLiteral("txtReEnter"));
    txtReEnter->setGeometry(150, 76, 200, 24);

    for (QLineEdit* box : {txtPassword, txtReEnter}) {
        // The box itself refuses characters past kMaxPasswordLength; the event filter below only
        // explains the refusal to the operator.
        box->setMaxLength(kMaxPasswordLength);
        box->setEchoMode(QLineEdit::Password);
        // Every character shows as "*".
        box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        box->installEventFilter(this);
    }
    connect(txtPassword, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Text written by sync() is not passed back as if the operator had typed it.
        if (!m_syncing) m_model.txtPassword_Change(t);
    });
    connect(txtReEnter, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!m_syncing) m_model.txtReEnter_Change(t);
    });

    auto* lblER = new QLabel(QStringLiteral("     Enter and Re-Enter Node Password") + QString(34, u' ') +
                                 QStringLiteral("(up to 16 alphanumeric case-sensitive characters)"),
                             this);
    lblER->setObjectName(QStringLiteral("lblER"));
    lblER->setGeometry(16, 108, 330, 40);
    lblER->setWordWrap(true);

    chkNoProtect = new QCheckBox(QStringLiteral("Do not use Node Password protection"), this);
    chkNoProtect->setObjectName(QStringLiteral("chkNoProtect"));
    chkNoProtect->setGeometry(16, 156, 320, 22);
    connect(chkNoProtect, &QCheckBox::clicked, &m_model, &NodePasswordModel::NoProtectClicked);
    chkForgot = new QCheckBox(QStringLiteral("Forgot the Node Password?"), this);
    chkForgot->setObjectName(QStringLiteral("chkForgot"));
    chkForgot->setGeometry(16, 184, 320, 22);
    connect(chkForgot, &QCheckBox::clicked, &m_model, &NodePasswordModel::ForgotClicked);
    lblForgot = new QLabel(QStringLiteral(" "), this);
    lblForgot->setObjectName(QStringLiteral("lblForgot"));
    lblForgot->setGeometry(16, 212, 488, 22);

    cmdChange = new QPushButton(QStringLiteral("Change Node Password"), this);
    cmdChange->setObjectName(QStringLiteral("cmdChange"));
    cmdChange->setGeometry(358, 42, 150, 28);
    connect(cmdChange, &QPushButton::clicked, &m_model, &NodePasswordModel::Change);
    cmdContinue = new QPushButton(QStringLiteral("Continue"), this);
    cmdContinue->setObjectName(QStringLiteral("cmdContinue"));
    cmdContinue->setGeometry(300, 254, 100, 30);
    cmdContinue->setDefault(true);
    connect(cmdContinue, &QPushButton::clicked, &m_model, &NodePasswordModel::Continue);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    cmdExit->setObjectName(QStringLiteral("cmdExit"));
    cmdExit->setGeometry(408, 254, 96, 30);
    connect(cmdExit, &QPushButton::clicked, &m_model, &NodePasswordModel::Exit);

    connect(&m_model, &NodePasswordModel::changed, this, &frmPassword::sync);
    // Replaces the design-time texts and states with the model's current values.
    sync();
}

void frmPassword::Done(bool accepted)
{
    // Hidden before the signal, so the window is already gone when the node screen acts on the
    // answer.
    hide();
    if (accepted)
        emit this->accepted();
    else
        emit left();
}

void frmPassword::ShowScreen(QWidget* owner)
{
    // The model is reset on every show, so nothing from an earlier entry carries over.
    m_model.Reset();
    if (owner) {
        // Over the node screen, which waits for the answer (its events still run).
        setParent(owner, Qt::Window);
        setWindowModality(Qt::WindowModal);
        // Centres the window on the owner: an owner centre of (500,400) and an own rect centre of
        // (259,149) put the top-left corner at (241,251).
        move(owner->geometry().center() - rect().center());
    }
    show();
    // raise() is skipped on Qt's offscreen platform, where no window is drawn.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
    activateWindow();
    txtPassword->setFocus();
    // Selecting the preset text lets the first key typed replace it.
    txtPassword->selectAll();
}

bool frmPassword::eventFilter(QObject* watched, QEvent* event)
{
    // A 17th character is refused by the box; say why.
    if (event->type() == QEvent::KeyPress && (watched == txtPassword || watched == txtReEnter)) {
        auto* box = static_cast<QLineEdit*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // The note appears only for a printable key while the box is full and nothing is selected.
        // With a selection, the key replaces the selected text and the length stays within the
        // limit. Example: 16 characters typed, then "a" gives the note, and the box still holds
        // 16.
        if (!key->text().isEmpty() && key->text()[0].isPrint() && box->text().size() >= kMaxPasswordLength &&
            !box->hasSelectedText())
            lblForgot->setText(QStringLiteral("Password limited to 16 characters)"));
    }
    // The key is passed on unchanged, so the box still refuses the character itself.
    return QWidget::eventFilter(watched, event);
}

void frmPassword::closeEvent(QCloseEvent* event)
{
    // Closing the window is Exit.
    event->accept();
    // Exit reaches the model only while the window is shown, so a close after Done() has hidden it
    // reports no second way out.
    if (isVisible()) m_model.Exit();
}

void frmPassword::sync()
{
    m_syncing = true;
    // Texts are set only when they differ, which keeps the cursor and selection of a box whose
    // text is unchanged.
    if (txtPassword->text() != m_model.password()) txtPassword->setText(m_model.password());
    if (txtReEnter->text() != m_model.reEnter()) txtReEnter->setText(m_model.reEnter());
    chkNoProtect->setChecked(m_model.noProtect());
    // The check box and the Change button are locked while the model is changing the password, and
    // every way forward except Exit is locked while it waits for the node.
    chkNoProtect->setEnabled(!m_model.changing());
    chkForgot->setChecked(m_model.forgot());
    lblForgot->setText(m_model.forgotText());
    cmdChange->setEnabled(!m_model.changing() && !m_model.waiting());
    cmdContinue->setEnabled(!m_model.waiting());
    m_syncing = false;
}

}  // namespace gs::ui
