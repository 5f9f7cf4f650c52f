#pragma once
// The establish screen's state rules without any drawing: the rate captions
// and which rate options show, the port options and the other-port box, what
// a choice writes into the setup string, the status line and meter-type box
// with their colours, and which buttons are enabled, shown and focused before,
// during and after an attempt, during a display test and after Main Menu.
//
// The attempt itself (the engine, the report texts) is not here: the screen
// runs it and hands its outcome to AttemptFinished. Main Menu's start of the
// device program is here; the screen only shows its message.
#include "app/program_launcher.h"
#include "app/shared_tables.h"
#include "setup/setup_state.h"

#include <QObject>
#include <QString>
#include <array>

namespace gs {

class EstablishModel : public QObject {
    Q_OBJECT
public:
    struct Control {
        QString caption;
        bool visible = true;
        bool enabled = true;
    };

    enum class Focus { Unchanged, Establish, MainMenu, ChangeAddress };

    static constexpr char kStartDisplayTest[] = "Start Display Test";
    static constexpr char kEndDisplayTest[] = "End Display Test";

    EstablishModel(SetupState& setup, const SharedTables& tables, qint16 brandCode, qint16 serviceMode,
                   QObject* parent = nullptr);

    // --- the screen's life ---------------------------------------------------
    // Once each time the screen is created: the rate options of the device
    // choice the setup string records (device choice 1: 2400..256000).
    void Form_Load();
    // Every time the screen is shown: port, type and rate from the setup string.
    void Form_Activate();

    // --- operator input (ignored while Loading) ------------------------------
    void optECB_Click(int index);  // rate option 0..9
    void optECC_Click(int port);   // Com option 1..9
    void txtVP_Change(const QString& text);
    void txtVP_LostFocus();
    // Commits an other-port entry the operator typed but has not left yet
    // (the attempt must use what the box shows).
    void CommitPendingOtherPort();
    // Saves the setup as it stands to Settings.SSS in `folder` (Back and
    // Quit keep the operator's choices); false with the reason on failure.
    bool SaveSettings(const QString& folder, QString* error) const;
    void chkDGSpecial_Click(bool checked);
    // A meter the Find Meter search found, when the communications setup
    // screen is not there to click: its protocol and parity go into the
    // setup string as that screen's clicks would write them.
    void UseFoundSettings(int protocol, int parity);

    // --- the attempt -----------------------------------------------------------
    // The attempt starts: Main Menu off, and every control that would start a
    // second exchange or leave the screen is disabled until it ends.
    void AttemptStarted();
    void SetStatus(const QString& text, double color);
    void SetMeterType(const QString& text, double color);
    // The attempt ended. offerDisplayTest: shown and enabled after a success
    // for a qualifying meter (hidden otherwise); offerChangeAddress: a failure
    // with an entered bus address.
    void AttemptFinished(bool success, bool offerDisplayTest, bool offerChangeAddress);
    bool AttemptRunning() const { return m_attemptRunning; }

    // --- buttons ---------------------------------------------------------------
    // The display test button: returns true when the start command ("I0") is
    // to be sent, false for the end command ("I1").
    bool cmdDisplayTest_Click();
    // Main Menu's reset before the device program starts.
    void MainMenuReset();
    // Main Menu's hand-over, after the reset and with the port shut: starts
    // the device program of the identified meter (by its type and the
    // engine's newer-series flag) from `folder`; true also when the meter
    // has none. False with the operator's message ('|' starts a new line)
    // when the program could not be started: the settings the attempt saved
    // stay, and Main Menu then needs a new Establish.
    bool StartDeviceProgram(ProgramLauncher& launcher, const QString& folder, qint16 seriesTwo, QString* message) const;
    // Set by the communications setup screen before it shows this screen.
    void SetChangeAddress(bool shown);

    // --- state -----------------------------------------------------------------
    QString windowCaption() const { return m_caption; }
    const Control& rate(int i) const { return m_rates.at(size_t(i)); }
    int selectedRate() const { return m_selRate; }  // -1: none
    bool isPortSelected(int port) const { return port >= 1 && port <= 9 && m_ports[size_t(port - 1)]; }
    bool portOptionsEnabled() const { return m_portsEnabled; }
    bool rateOptionsEnabled() const { return m_ratesEnabled; }
    const Control& otherPortBox() const { return m_otherPort; }  // caption = the box text
    const Control& establish() const { return m_establish; }
    const Control& mainMenu() const { return m_mainMenu; }
    const Control& displayTest() const { return m_displayTest; }
    const Control& changeAddress() const { return m_changeAddress; }
    const Control& back() const { return m_back; }
    const Control& quit() const { return m_quit; }
    const Control& dgSpecial() const { return m_dgSpecial; }
    bool dgSpecialChecked() const { return m_dgChecked; }
    QString statusText() const { return m_statusText; }
    double statusColor() const { return m_statusColor; }
    QString meterTypeText() const { return m_meterTypeText; }
    double meterTypeColor() const { return m_meterTypeColor; }
    bool loading() const { return m_loading; }
    Focus takeFocus()
    {
        const Focus f = m_focus;
        m_focus = Focus::Unchanged;
        return f;
    }

    // The caption a rate option takes from a fixed-width digit list (field i
    // counting from 1, width w): its numeric value without leading zeros.
    static QString RateCaption(const QString& list, int field, int width);

signals:
    void changed();

private:
    void resetStatus();
    void clearPorts();

    SetupState& m_setup;
    const SharedTables& m_tables;
    qint16 m_brandCode;
    qint16 m_serviceMode;

    bool m_loading = false;
    bool m_attemptRunning = false;
    QString m_caption = QStringLiteral("Establish Communications");
    std::array<Control, 10> m_rates;
    int m_selRate = -1;
    std::array<bool, 9> m_ports{};
    bool m_portsEnabled = true;
    bool m_ratesEnabled = true;
    Control m_otherPort{QStringLiteral("0")};
    bool m_otherPortDirty = false;
    Control m_establish{QStringLiteral("Establish")};
    Control m_mainMenu{QStringLiteral("Main Menu"), true, false};
    Control m_displayTest{QString::fromLatin1(kStartDisplayTest), false, true};
    Control m_changeAddress{QStringLiteral("Change Address"), false, false};
    Control m_back{QStringLiteral("Back")};
    Control m_quit{QStringLiteral("Quit")};
    Control m_dgSpecial{QStringLiteral("DGSpecial"), false, true};
    bool m_dgChecked = false;
    QString m_statusText;
    double m_statusColor = 0;
    QString m_meterTypeText = QStringLiteral(" ");
    double m_meterTypeColor = 0;
    Focus m_focus = Focus::Unchanged;

    // What the attempt disabled, to give back afterwards.
    struct Saved {
        bool displayTest = true, changeAddress = true, otherPort = true, back = true, quit = true;
    } m_beforeAttempt;
};

}  // namespace gs
