#pragma once
// Screens: the program's navigator and the program-wide state its screens
// share.
//
// One instance lives for the whole run (RunGui makes it). It owns the state
// objects (the start-up shell, the setup string with its values, the engine
// values) and creates each screen on first use; screens stay loaded and are
// shown and hidden, as the operator expects.
//
// Where each screen's navigation is defined:
//   src/ui/navigator/screens.cpp       the splash, frmComm, frmHelp,
//                                      frmAppHelp, frmMsgBox, the end
//   src/ui/establish/screens_establish.cpp
//                                      showEstablish(), serial(),
//                                      shutdownComm(), unloadComm()
//   src/ui/selection/screens_selection.cpp
//                                      showSelection()
//   src/ui/node/screens_node.cpp       showNodeSetup()
// Each keeps its screen in a typed slot of this object, read through
// establish(), selection(), selectionQBX() and nodeSetup() (null until
// created or after it is gone); Screens deletes what is left at the end of
// the run.
// A screen's Form_Load calls PlaceForm(this, screens.shell()). Back on a
// screen hides it and calls showComm(), which re-reads Settings.SSS as the
// communications screen's activation does. Quit on frmEC saves through
// its model, calls shutdownComm() and endProgram(). Messages: messages() (a
// MessageSink that opens frmMsgBox) or showMessage(text, title, modal).
// What frmComm leaves for frmEC: commModel().changeAddress() says whether
// the Change Address button is shown (answer NO) or hidden (answer YES).
#include "app/startup.h"
#include "protocol/engine_state.h"
#include "setup/setup_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

namespace gs {
class CommSetupModel;
class MessageSink;
class SerialEngine;
}  // namespace gs

namespace gs::ui {

class frmComm;
class frmStart;
class frmStartQBX;
class frmHelp;
class frmAppHelp;
class frmMsgBox;
class frmEC;
class frmApp;
class frmAppQBX;
class frmSetup;
class SerialLink;
class NodeBranch;

class Screens : public QObject {
    Q_OBJECT
public:
    explicit Screens(AppShell& shell, QObject* parent = nullptr);
    ~Screens() override;

    // --- program-wide state ----------------------------------------------
    AppShell& shell() { return m_shell; }
    SetupState& setup() { return m_setup; }
    EngineState& engine() { return m_engine; }
    // Opens frmMsgBox, modal (the caller waits until OK).
    MessageSink& messages() { return *m_messages; }
    // The communications setup logic (creates frmComm on first use).
    CommSetupModel& commModel();
    // The help topic the context help viewer opens (group x 100 + section).
    qint16 HelpTopic = 0;

    // --- the start --------------------------------------------------------
    // Vendor branding, then the splash of the edition with its 2500 ms timer;
    // the splash hands over to frmComm.
    void start();
    frmStart* splash() const;
    frmStartQBX* splashQBX() const;

    // --- the screens navigated from here ---------------------------------------
    frmComm* comm();  // created (and loaded) on first use, not shown
    // Shows frmComm; its activation re-reads Settings.SSS.
    void showComm();
    // frmHelp, modeless above frmComm.
    void showHelp();
    // Sets HelpTopic and shows the context help viewer.
    void showAppHelp(qint16 topic);
    // frmMsgBox with a new text: modal waits until OK; a modeless box already
    // open takes the new text.
    frmMsgBox* showMessage(const QString& text, const QString& title, bool modal);
    frmHelp* help() const;
    frmAppHelp* appHelp() const;
    frmMsgBox* messageBox() const;

    // --- screens of other folders (defined beside each screen) ---------------
    void showEstablish();
    void showNodeSetup();
    // frmAppQBX when BrandCode is 8, else frmApp.
    void showSelection();
    // The first step of every Quit: the establish screen's serial control
    // gets its RTS line enabled, pending output is sent and the port closed.
    void shutdownComm();
    // The serial port and the protocol engine behind it, created on first use
    // (defined beside the establish screen); owned by this object.
    SerialEngine& serial();
    // Tests put an engine on a simulated port and a virtual clock in place of
    // the real one (before the establish screen first opens).
    void setSerialEngine(SerialEngine* engine) { m_serialOverride = engine; }
    // Unloads frmComm without ending the program (Main Menu, Quit on frmEC).
    void unloadComm();
    // Set by Quit on the selection screens; no screen reads it yet.
    qint16 QuitRequested = 0;
    // The screens of other folders while loaded, else null.
    frmEC* establish() const;
    frmApp* selection() const;
    frmAppQBX* selectionQBX() const;
    frmSetup* nodeSetup() const;

    // --- an attempt or a node operation ------------------------------------------
    // While one runs, nothing it reads or writes may change: the program's
    // other screens take no input, and the activations of the communications
    // setup and selection screens (which re-read Settings.SSS into the values)
    // wait for its end. `owner` is the screen that runs it.
    void operationStarted(QObject* owner);
    void operationFinished(QObject* owner);
    bool operationRunning() const { return !m_operations.isEmpty(); }

    // --- the end --------------------------------------------------------------
    // Closes every screen and ends the event loop (exit status 0).
    void endProgram();
    // Tests replace how the program ends.
    void setExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }

signals:
    // A screen was shown ("frmComm", "frmEC", "frmSetup", "frmApp",
    // "frmAppQBX", "frmHelp", "frmAppHelp", "frmMsgBox").
    void navigated(const QString& screen);
    // The last running attempt or node operation ended (deferred
    // activations run now).
    void operationsEnded();

protected:
    // Return and keypad Enter press the focused command button of every
    // screen; a screen that hides leaves the program running only while
    // another screen of it is still shown.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void ShowSelectionScreen(Screens& screens, bool privateLabel);

    // Ends the program when none of its screens is shown any more.
    void endWhenNoScreenShown();
    // Whether the establish, a selection or the node setup screen other than
    // `except` is shown.
    bool otherScreenShown(const QWidget* except) const;

    AppShell& m_shell;
    SetupState m_setup;
    EngineState m_engine;
    std::unique_ptr<MessageSink> m_messages;
    QPointer<frmStart> m_frmStart;
    QPointer<frmStartQBX> m_frmStartQBX;
    QPointer<frmComm> m_frmComm;
    QPointer<frmHelp> m_frmHelp;
    QPointer<frmAppHelp> m_frmAppHelp;
    QPointer<frmMsgBox> m_frmMsgBox;
    QPointer<frmEC> m_frmEC;
    QPointer<frmApp> m_frmApp;
    QPointer<frmAppQBX> m_frmAppQBX;
    QPointer<frmSetup> m_frmSetup;
    // The Ethernet branch (node client and node screens), created on first
    // use (defined beside the node screens); a child of this object.
    NodeBranch* m_nodeBranch = nullptr;
    std::function<void(int)> m_exit;
    bool m_ending = false;
    bool m_endCheckQueued = false;
    SerialLink* m_serialLink = nullptr;  // a child of this object
    SerialEngine* m_serialOverride = nullptr;
    QSet<QObject*> m_operations;
    QHash<QObject*, QMetaObject::Connection> m_operationOwners;
    QList<QPointer<QWidget>> m_blockedScreens;
};

}  // namespace gs::ui
