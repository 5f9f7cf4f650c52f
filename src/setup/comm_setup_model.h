#pragma once
// The communications setup screen's logic without any drawing: which
// protocol, parity, stop-bit and device options are enabled, visible and
// selected, the captions of the communications buttons, what every click
// writes into the setup string, and which screen comes next.
//
// The screen (frmComm) redraws on changed(); the headless `establish` command
// drives the same model without a window.
//
// Driving it headlessly, in the order an operator works the screen:
//
//   gs::CommSetupHooks hooks;
//   hooks.SetAsciiAddress = [&](const QString& typed) {
//       engine.ReplyText = typed.toLatin1();          // what the screen typed
//       gs::codec::SetAsciiAddress(engine, setup);      // address char + text
//   };
//   hooks.ShowEstablish = [&] { ... };                // where a valid choice leads
//   gs::CommSetupModel model(shell, setup, hooks);
//   model.Form_Load();        // once: load / create / normalise Settings.SSS
//   model.Form_Activate();    // every visit: re-read the file, rebuild the state
//   model.ClickProtocol(1);   // 1. protocol   (each Click* returns false when the
//   model.ClickParity(0);     // 2. parity      option is disabled or hidden, as
//   model.ClickStopBits(1);   // 3. stop bits   the widget would not take a click)
//   model.ClickDevice(0);     // 4. device option
//   model.cmd485HD_Click();   // 5. link button
//   model.cmdOneYes_Click();  // 6a. one meter on the bus: wildcard
//   // or 6b. several meters:
//   model.cmdOneNo_Click();
//   model.txtInitial_Enter(QStringLiteral("5"));
//
// Check the enabled state before a click when the caller wants to report why
// a choice is refused (isProtocolEnabled(i), ...): a click on a disabled
// option changes nothing, exactly as on the screen. Selections that the
// model makes itself (for example the two stop bits that Modbus without parity
// needs) are visible through selectedStopBits() and in the setup string.
#include "app/startup.h"
#include "setup_state.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>

namespace gs {

// What the communications setup screen asks of the rest of the program. A
// button that leads nowhere (a disabled one, or one that asks a question
// first) calls none of them: the screen stays as it is.
struct CommSetupHooks {
    // Sets the typed Custom ASCII address: receives the address as decimal
    // text (what the screen stores in the engine's ReplyText) and must call
    // the codec's SetAsciiAddress, which fills AsciiAddressChar. The model
    // lives below the protocol library, so the caller supplies this.
    std::function<void(const QString& replyText)> SetAsciiAddress;
    std::function<void()> ShowEstablish;  // frmEC; this screen stays visible beneath it
    std::function<void()> ShowNodeSetup;  // frmSetup; this screen is hidden
    // frmApp, or frmAppQBX when BrandCode is 8; Settings.SSS was deleted
    // (see lastError()).
    std::function<void()> ShowSelection;
    std::function<void()> Quit;  // Settings.SSS saved (see lastError()); shut the link down and end
};

class CommSetupModel : public QObject {
    Q_OBJECT
public:
    // The five communications buttons.
    enum Button { Cmd232, Cmd485FD, Cmd485HD, CmdEthernet, CmdNone, ButtonCount };

    // Where the keyboard focus goes after a handler.
    enum class Focus { Unchanged, Cmd232, Cmd485HD, CmdEthernet, CmdOneYes, CmdOneNo, TxtInitial };

    // The establish screen's Change Address button as this screen leaves it:
    // YES hides and disables it, NO shows and enables it; before either it
    // keeps whatever the establish screen has.
    enum class ChangeAddress { Unchanged, Hidden, Shown };

    struct Control {
        QString caption;
        bool visible = true;
        bool enabled = true;
    };

    CommSetupModel(const AppShell& shell, SetupState& setup, CommSetupHooks hooks, QObject* parent = nullptr);

    // --- the screen's life ---------------------------------------------------
    // Once, when the screen is created: the service-mode and private-label
    // changes to the options, then Settings.SSS loaded, created with the
    // defaults or normalised to 27 characters (saved when needed).
    void Form_Load();
    // Every time the screen becomes active: re-reads Settings.SSS (a missing
    // file is recreated as at load), mirrors its fields into the values and
    // the option groups, and rebuilds every enabled state.
    void Form_Activate();

    // --- operator clicks on options (ignored on a disabled or hidden option) --
    bool ClickProtocol(int index);
    bool ClickParity(int index);
    bool ClickStopBits(int index);
    bool ClickDevice(int index);

    // --- the screen's buttons ------------------------------------------------
    // Each ends with changed() and then the hook of the screen it leads to; a
    // disabled or hidden button changes nothing and leads nowhere.
    void cmd232_Click();       // ShowEstablish
    void cmd485FD_Click();     // asks whether one meter is on the bus
    void cmd485HD_Click();     // asks whether one meter is on the bus
    void cmdEthernet_Click();  // ShowNodeSetup
    void cmdNone_Click();      // ShowSelection
    void cmdOneYes_Click();    // ShowEstablish
    void cmdOneNo_Click();     // shows the address entry
    // Enter in the address box with its text. An invalid address (not a
    // number, below 1, above 31 for Custom ASCII or 247 for Modbus) empties
    // the box and leads nowhere; a valid one sets the address and leads to
    // ShowEstablish.
    void txtInitial_Enter(const QString& text);
    // The operator's typing (kept so the view can empty it).
    void setInitialText(const QString& text) { m_initialText = text; }
    // Saves Settings.SSS (both lines) and leads to Quit (no redraw).
    void cmdQuit_Click();

    // --- state for the screen or the command -------------------------------
    QString windowCaption() const { return m_caption; }
    const Control& protocol(int i) const { return m_proto.at(size_t(i)); }
    const Control& parity(int i) const { return m_parity.at(size_t(i)); }
    const Control& stopBits(int i) const { return m_stop.at(size_t(i)); }
    const Control& device(int i) const { return m_device.at(size_t(i)); }
    const Control& button(Button b) const { return m_buttons.at(size_t(b)); }
    bool isProtocolEnabled(int i) const { return usable(m_proto, i); }
    bool isParityEnabled(int i) const { return usable(m_parity, i); }
    bool isStopBitsEnabled(int i) const { return usable(m_stop, i); }
    bool isDeviceEnabled(int i) const { return usable(m_device, i); }
    bool isButtonEnabled(Button b) const { return usable(m_buttons, int(b)); }
    // -1 while nothing of the group is selected (before the first activation).
    int selectedProtocol() const { return m_selProto; }
    int selectedParity() const { return m_selParity; }
    int selectedStopBits() const { return m_selStop; }
    int selectedDevice() const { return m_selDevice; }
    QString dataBits() const { return m_dataBits; }
    const Control& oneMeterLabel() const { return m_lblOne; }
    const Control& oneYes() const { return m_cmdOneYes; }
    const Control& oneNo() const { return m_cmdOneNo; }
    const Control& addressLabel() const { return m_lblInitial; }
    const Control& addressBox() const { return m_txtInitial; }
    QString initialText() const { return m_initialText; }
    // Where the last handler put the focus; takeFocus() also clears it, so a
    // screen moves the focus once per handler and not on every refresh.
    Focus focus() const { return m_focus; }
    Focus takeFocus()
    {
        const Focus f = m_focus;
        m_focus = Focus::Unchanged;
        return f;
    }
    ChangeAddress changeAddress() const { return m_changeAddress; }
    // The establish screen took the setting; a new establish screen starts
    // with the button hidden, so an old answer must not reach it.
    void changeAddressHandedOver() { m_changeAddress = ChangeAddress::Unchanged; }
    bool loading() const { return m_loading != 0; }
    // The last failed save, re-creation or delete of Settings.SSS (empty when
    // the last file operation worked). The program goes on either way; the
    // in-memory setup string stays valid.
    QString lastError() const { return m_error; }

    const SetupState& setup() const { return m_setup; }

signals:
    // The state changed: redraw from the accessors (and read takeFocus()).
    void changed();

private:
    // Where a button leads.
    enum class Outcome { Stay, ShowEstablish, ShowNodeSetup, ShowSelection, Quit };
    // Emits changed() when the handler it guards returns.
    struct Changed {
        CommSetupModel& model;
        ~Changed() { emit model.changed(); }
    };
    // changed(), then the hook of the outcome.
    void follow(Outcome next);
    Outcome cmd232();
    Outcome cmd485FD();
    Outcome cmd485HD();
    Outcome cmdEthernet();
    Outcome cmdNone();
    Outcome cmdOneYes();
    Outcome cmdOneNo();
    Outcome txtInitial(const QString& text);
    Outcome cmdQuit();

    // The group click handlers as the screen names them; they do nothing while
    // CommSetupLoading is 1. The Click* methods select and then call them.
    void optProto_Click(int index);
    void optParity_Click(int index);
    void optStopBits_Click(int index);
    void optDevice_Click(int index);
    void SetCommScreen();
    void DeviceSelect(int index);

    template <size_t N>
    static bool usable(const std::array<Control, N>& group, int i)
    {
        return i >= 0 && i < int(N) && group[size_t(i)].visible && group[size_t(i)].enabled;
    }
    // Selecting from code runs the group's click handler when the selection
    // changes (and CommSetupLoading is 0), as an operator's click does.
    void selectProto(int i);
    void selectParity(int i);
    void selectStopBits(int i);
    void selectDevice(int i);
    void hideQuestionAndAddress();
    void hideAddress();
    void askOneMeter();
    void reloadSettings(bool create);

    const AppShell& m_shell;
    SetupState& m_setup;
    CommSetupHooks m_hooks;

    qint16 m_loading = 0;  // CommSetupLoading
    QString m_caption;
    std::array<Control, 3> m_proto;
    std::array<Control, 3> m_parity;
    std::array<Control, 3> m_stop;
    std::array<Control, 4> m_device;
    std::array<Control, ButtonCount> m_buttons;
    int m_selProto = -1;
    int m_selParity = -1;
    int m_selStop = -1;
    int m_selDevice = -1;
    QString m_dataBits;
    Control m_lblOne;
    Control m_cmdOneYes;
    Control m_cmdOneNo;
    Control m_lblInitial;
    Control m_txtInitial;
    QString m_initialText;
    Focus m_focus = Focus::Unchanged;
    ChangeAddress m_changeAddress = ChangeAddress::Unchanged;
    QString m_error;
};

}  // namespace gs
