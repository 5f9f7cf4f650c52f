/*
 * Creates each top-level screen on first use, keeps it in a guarded pointer slot, and decides when
 * the program ends. start() shows the edition's splash, and its hand-over opens frmComm. The show
 * functions reuse a screen that already exists and emit navigated() with its name. An event filter
 * on the whole application makes Return press the focused button and, after a window hides, queues
 * one check that ends the program once no window is visible. operationStarted and
 * operationFinished track running operations by owner and disable the other screens from the first
 * start until the last finish.
 */
#include "screens.h"

#include "screen_message_sink.h"
#include "setup/comm_setup_model.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/common/frm_app_help.h"
#include "ui/common/frm_help.h"
#include "ui/common/frm_msg_box.h"
#include "ui/common/place_form.h"
#include "ui/establish/frm_ec.h"
#include "ui/node/frm_setup.h"
#include "ui/selection/frm_app.h"
#include "ui/splash/frm_start.h"
#include "ui/splash/frm_start_qbx.h"
#include "ui/splash/vendor_branding.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <utility>

namespace gs::ui {

// The sink is built modal, so callers of messages() block until OK. m_exit can be swapped by tests
// through setExitHandler. The filter sits on the application, so key presses and hides of every
// widget pass through eventFilter.
Screens::Screens(AppShell& shell, QObject* parent)
    : QObject(parent),
      m_shell(shell),
      m_messages(std::make_unique<ScreenMessageSink>(*this, true)),
      m_exit([](int status) { QCoreApplication::exit(status); })
{
    m_setup.BrandCode = shell.BrandCode;
    qApp->installEventFilter(this);
}

Screens::~Screens()
{
    qApp->removeEventFilter(this);
    // Set before the deletes, so any endProgram or endWhenNoScreenShown reached while screens are
    // destroyed returns at once.
    m_ending = true;
    // Top-level screens have no parent: delete what is still loaded.
    const QList<QPointer<QWidget>> all = {
        QPointer<QWidget>(m_frmStart.data()),  QPointer<QWidget>(m_frmStartQBX.data()),
        QPointer<QWidget>(m_frmHelp.data()),   QPointer<QWidget>(m_frmAppHelp.data()),
        QPointer<QWidget>(m_frmMsgBox.data()), QPointer<QWidget>(m_frmEC.data()),
        QPointer<QWidget>(m_frmApp.data()),    QPointer<QWidget>(m_frmAppQBX.data()),
        QPointer<QWidget>(m_frmSetup.data()),  QPointer<QWidget>(m_frmComm.data())};
    // QPointer turns a screen that was already deleted into null, and deleting null does nothing,
    // so the splash that deleted itself on close is skipped.
    for (const QPointer<QWidget>& w : all) delete w.data();
}

frmStart* Screens::splash() const { return m_frmStart; }
frmStartQBX* Screens::splashQBX() const { return m_frmStartQBX; }
frmHelp* Screens::help() const { return m_frmHelp; }
frmAppHelp* Screens::appHelp() const { return m_frmAppHelp; }
frmMsgBox* Screens::messageBox() const { return m_frmMsgBox; }
frmEC* Screens::establish() const { return m_frmEC; }
frmApp* Screens::selection() const { return m_frmApp; }
frmAppQBX* Screens::selectionQBX() const { return m_frmAppQBX; }
frmSetup* Screens::nodeSetup() const { return m_frmSetup; }

// Only these four slots are checked; a slot that is null (never created, or deleted) counts as not
// shown.
bool Screens::otherScreenShown(const QWidget* except) const
{
    const QList<QWidget*> screens = {m_frmEC.data(), m_frmApp.data(), m_frmAppQBX.data(), m_frmSetup.data()};
    for (QWidget* w : screens)
        if (w && w != except && w->isVisible()) return true;
    return false;
}

CommSetupModel& Screens::commModel() { return comm()->model(); }

void Screens::start()
{
    // Exactly one of the two splash slots is filled here, so the cast below picks whichever was
    // created; ApplyVendorBranding gets both pointers, one of them null.
    if (m_shell.BrandCode == 8)
        m_frmStartQBX = new frmStartQBX(m_shell);
    else
        m_frmStart = new frmStart(m_shell);
    ApplyVendorBranding(m_shell, m_frmStart, m_frmStartQBX);
    SplashBase* splash = m_frmStart ? static_cast<SplashBase*>(m_frmStart.data()) : m_frmStartQBX.data();
    // The splash deletes itself when closed, which nulls its QPointer slot.
    splash->setAttribute(Qt::WA_DeleteOnClose);
    connect(splash, &SplashBase::abandoned, this, &Screens::endProgram);
    // frmComm is shown before the splash closes, so a window of the program is still visible when
    // the splash hides.
    connect(splash, &SplashBase::handOver, this, [this, splash] {
        showComm();
        splash->close();
    });
    ShowOnTop(splash);
    splash->Timer1()->setInterval(2500);
    splash->Timer1()->start();
}

frmComm* Screens::comm()
{
    // Creating frmComm does not show it; commModel() also comes through here, so the model exists
    // as soon as anyone asks for it.
    if (!m_frmComm) m_frmComm = new frmComm(*this);
    return m_frmComm;
}

void Screens::showComm()
{
    frmComm* c = comm();
    ShowOnTop(c);
    c->Form_Activate();
    emit navigated(QStringLiteral("frmComm"));
}

void Screens::showHelp()
{
    if (!m_frmHelp) m_frmHelp = new frmHelp(m_shell);
    ShowOnTop(m_frmHelp);
    emit navigated(QStringLiteral("frmHelp"));
}

void Screens::showAppHelp(qint16 topic)
{
    HelpTopic = topic;
    // Read before creation: a new viewer gets the topic through its constructor, while a viewer
    // already open is re-activated so it loads the new HelpTopic.
    const bool wasOpen = m_frmAppHelp;
    if (!m_frmAppHelp) m_frmAppHelp = new frmAppHelp(m_shell, HelpTopic);
    if (wasOpen) m_frmAppHelp->Form_Activate();  // a new topic in the open viewer
    ShowOnTop(m_frmAppHelp);
    emit navigated(QStringLiteral("frmAppHelp"));
}

frmMsgBox* Screens::showMessage(const QString& text, const QString& title, bool modal)
{
    if (!m_frmMsgBox) m_frmMsgBox = new frmMsgBox();
    // A local QPointer, because exec() runs a nested event loop in which OK can delete the box and
    // null both this pointer and the slot.
    QPointer<frmMsgBox> box = m_frmMsgBox;
    box->setMessage(text, title);
    emit navigated(QStringLiteral("frmMsgBox"));
    // A modal request while the box is already visible starts no second exec(); it only replaces
    // the text and brings the box to the top.
    if (modal && !box->isVisible()) {
        box->exec();
        return box;  // null once OK unloaded it
    }
    ShowOnTop(box);
    return box;
}

bool Screens::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // The screens move the focus to the command button the operator most
        // likely wants next; Return and Enter press it, as Space does.
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        // Keypad Enter carries KeypadModifier, which is masked out so it counts as plain; Return
        // with Shift, Ctrl or Alt is left alone.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier &&
            button->isEnabled() && button->isVisible() && !key->isAutoRepeat()) {
            button->click();
            // Consumed, so the key gets no further handling after the click.
            return true;
        }
    } else if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
               !m_endCheckQueued && !m_ending) {
        // Checked once the event that hid the screen is done, so a screen that
        // hides while it shows the next one does not count.
        m_endCheckQueued = true;
        // A zero-interval single shot runs once control is back in the event loop. With this
        // object as context, it is dropped if Screens is destroyed first. m_endCheckQueued lets
        // only one check wait, however many windows hide in the same event.
        QTimer::singleShot(0, this, [this] {
            m_endCheckQueued = false;
            endWhenNoScreenShown();
        });
    }
    return QObject::eventFilter(watched, event);
}

void Screens::endWhenNoScreenShown()
{
    if (m_ending) return;
    // Any visible window other than a tooltip or popup keeps the program running, including
    // windows that Screens did not create.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !(w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup))
            return;
    // Nothing of the program is on the screen any more: it ends, as when its
    // last window closes.
    shutdownComm();
    endProgram();
}

void Screens::operationStarted(QObject* owner)
{
    // Read before the insert, so screens are disabled only on the step from zero operations to
    // one; later starts, by the same owner or another, disable nothing more.
    const bool first = m_operations.isEmpty();
    m_operations.insert(owner);
    // The destroyed connection ends the operation if its owner is deleted without calling
    // operationFinished. The hash holds one connection per owner, so repeated starts do not stack
    // them.
    if (!m_operationOwners.contains(owner))
        m_operationOwners.insert(
            owner, connect(owner, &QObject::destroyed, this, [this, owner] { operationFinished(owner); }));
    if (!first) return;
    QWidget* ownWindow = owner->isWidgetType() ? static_cast<QWidget*>(owner)->window() : nullptr;
    const QList<QPointer<QWidget>> screens = {QPointer<QWidget>(m_frmComm.data()), QPointer<QWidget>(m_frmApp.data()),
                                              QPointer<QWidget>(m_frmAppQBX.data()),
                                              QPointer<QWidget>(m_frmSetup.data()), QPointer<QWidget>(m_frmEC.data())};
    for (const QPointer<QWidget>& w : screens) {
        // The owner's own window stays enabled. A screen that is already disabled is not recorded,
        // so the finish never enables a screen that was disabled for some other reason.
        if (!w || w == ownWindow || !w->isEnabled()) continue;
        w->setEnabled(false);
        m_blockedScreens << w;
    }
}

void Screens::operationFinished(QObject* owner)
{
    // remove() is false for an owner not in the set, so a second finish, or the destroyed signal
    // after a normal finish, does nothing.
    if (!m_operations.remove(owner)) return;
    disconnect(m_operationOwners.take(owner));
    if (!m_operations.isEmpty()) return;
    // The list is emptied before the screens are re-enabled, and a screen deleted in the meantime
    // is skipped through its null QPointer.
    const QList<QPointer<QWidget>> blocked = std::exchange(m_blockedScreens, {});
    for (const QPointer<QWidget>& w : blocked)
        if (w) w->setEnabled(true);
    emit operationsEnded();
}

void Screens::endProgram()
{
    if (m_ending) return;
    // Set before the windows close, so the hides these closes cause queue no end check, a call
    // that comes back in returns at once, and m_exit runs only once.
    m_ending = true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    m_exit(0);
}

}  // namespace gs::ui
