/*
 * Owns the top-level screens and moves between them: the splash, communications setup, the two
 * help pages and the message box. Each show method creates its window on first use and keeps it in
 * a guarded pointer, which turns null once a window deletes itself on close. It then brings the
 * window to the front and emits navigated with the screen's name. The splash either hands over to
 * the communications screen or ends the program. endProgram closes every visible top-level window
 * and then calls the exit function, which by default quits the Qt event loop.
 */
#include "screens.h"

#include "frm_app_help.h"
#include "frm_help.h"
#include "frm_msg_box.h"
#include "place_form.h"
#include "screen_message_sink.h"
#include "setup/comm_setup_model.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/splash/frm_start.h"
#include "ui/splash/frm_start_qbx.h"
#include "ui/splash/vendor_branding.h"

#include <QApplication>
#include <QCoreApplication>

namespace gs::ui {

Screens::Screens(AppShell& shell, QObject* parent)
    : QObject(parent),
      m_shell(shell),
      m_messages(std::make_unique<ScreenMessageSink>(*this, true)),
      m_exit([](int status) { QCoreApplication::exit(status); })
{
    // The model's brand code is copied from the shell once, at construction, and is not followed
    // afterwards.
    m_setup.BrandCode = shell.BrandCode;
}

Screens::~Screens()
{
    // Top-level screens have no parent: delete what is still loaded.
    const QList<QPointer<QWidget>> all = {QPointer<QWidget>(m_frmStart.data()),
                                          QPointer<QWidget>(m_frmStartQBX.data()),
                                          QPointer<QWidget>(m_frmHelp.data()),
                                          QPointer<QWidget>(m_frmAppHelp.data()),
                                          QPointer<QWidget>(m_frmMsgBox.data()),
                                          frmEC,
                                          frmApp,
                                          frmAppQBX,
                                          frmSetup,
                                          QPointer<QWidget>(m_frmComm.data())};
    // The guarded pointers are already null for screens that closed and deleted themselves, so
    // only live windows are deleted here.
    for (const QPointer<QWidget>& w : all) delete w.data();
}

frmStart* Screens::splash() const { return m_frmStart; }
frmStartQBX* Screens::splashQBX() const { return m_frmStartQBX; }
frmHelp* Screens::help() const { return m_frmHelp; }
frmAppHelp* Screens::appHelp() const { return m_frmAppHelp; }
frmMsgBox* Screens::messageBox() const { return m_frmMsgBox; }

CommSetupModel& Screens::commModel() { return comm()->model(); }

void Screens::start()
{
    // Brand code 8 gets the QBX splash; only one of the two pointers is set, and the cast below
    // picks whichever one that is.
    if (m_shell.BrandCode == 8)
        m_frmStartQBX = new frmStartQBX(m_shell);
    else
        m_frmStart = new frmStart(m_shell);
    ApplyVendorBranding(m_shell, m_frmStart, m_frmStartQBX);
    SplashBase* splash = m_frmStart ? static_cast<SplashBase*>(m_frmStart.data()) : m_frmStartQBX.data();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    connect(splash, &SplashBase::abandoned, this, &Screens::endProgram);
    // The communications screen is shown before the splash closes, so a visible top-level window
    // remains throughout the handover.
    connect(splash, &SplashBase::handOver, this, [this, splash] {
        showComm();
        splash->close();
    });
    ShowOnTop(splash);
    // The interval is set and the timer started only after ShowOnTop, so its 2500 ms count from
    // the moment the splash is shown.
    splash->Timer1()->setInterval(2500);
    splash->Timer1()->start();
}

frmComm* Screens::comm()
{
    if (!m_frmComm) m_frmComm = new frmComm(*this);
    return m_frmComm;
}

void Screens::showComm()
{
    frmComm* c = comm();
    ShowOnTop(c);
    // Form_Activate runs after showing, so the screen refreshes on every visit, repeat visits
    // included.
    c->Form_Activate();
    emit navigated(QStringLiteral("frmComm"));
}

void Screens::showHelp()
{
    if (!m_frmHelp) m_frmHelp = new frmHelp(*this);
    ShowOnTop(m_frmHelp);
    emit navigated(QStringLiteral("frmHelp"));
}

void Screens::showAppHelp(qint16 topic)
{
    // HelpTopic is set first because the viewer keeps a reference to it and reads it when
    // activated. A new viewer reads it when it is shown; an open viewer is reactivated explicitly,
    // because show() on a window that is already visible sends no show event.
    HelpTopic = topic;
    const bool wasOpen = m_frmAppHelp;
    if (!m_frmAppHelp) m_frmAppHelp = new frmAppHelp(*this);
    if (wasOpen) m_frmAppHelp->Form_Activate();  // a new topic in the open viewer
    ShowOnTop(m_frmAppHelp);
    emit navigated(QStringLiteral("frmAppHelp"));
}

frmMsgBox* Screens::showMessage(const QString& text, const QString& title, bool modal)
{
    if (!m_frmMsgBox) m_frmMsgBox = new frmMsgBox();
    QPointer<frmMsgBox> box = m_frmMsgBox;
    box->setMessage(text, title);
    emit navigated(QStringLiteral("frmMsgBox"));
    // A box that is already showing is not run modally again; it only takes the new text and is
    // raised. exec() blocks until OK, and because the box deletes itself on close, the returned
    // guard is null by then.
    if (modal && !box->isVisible()) {
        box->exec();
        return box;  // null once OK unloaded it
    }
    ShowOnTop(box);
    return box;
}

void Screens::showPlaceholder(const QString& screen, const QString& what)
{
    emit navigated(screen);
    showMessage(what + QStringLiteral(" is not available yet."), QStringLiteral(" "), false);
}

void Screens::endProgram()
{
    // Any further call, such as one set off by a window closed below, returns at once.
    if (m_ending) return;
    m_ending = true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    m_exit(0);
}

}  // namespace gs::ui
