#pragma once
// frmEC, the establish screen: the operator picks one COM port and one baud
// rate, presses Establish, may run a display test, and hands over to the
// device program with Main Menu. The state rules live in
// setup/establish_model.h, the attempt in protocol/establish_attempt.h; this
// class maps them to widgets and runs the platform steps (the engine, the
// port map, starting the device program).
#include "app/message_sink.h"
#include "app/program_launcher.h"
#include "app/startup.h"
#include "protocol/establish_attempt.h"
#include "protocol/find_meter.h"
#include "protocol/port_doctor.h"
#include "protocol/serial_engine.h"
#include "setup/establish_model.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace gs::ui {

class frmBus;
class frmFindMeter;
class frmPorts;
class frmTraffic;

// What the establish screen asks of the rest of the program.
struct EstablishHooks {
    std::function<void()> ShowComm;       // show the communications setup screen
    std::function<void()> UnloadComm;     // unload the communications setup screen
    std::function<void()> ShowSelection;  // identification met the unknown meter type
    std::function<void()> EndProgram;     // Quit ends the program
    std::function<void()> HandedOver;     // Main Menu closed both screens
    // Find Meter's hand-over: the protocol and parity clicks on the
    // communications setup screen; false when that screen refuses them.
    std::function<bool(int protocol, int parity)> ChooseProtocol;
    // The Bus window's hand-over: as the operator on the communications
    // setup screen, protocol and parity, RS-485 (half duplex or full), NO to
    // "only one meter on the bus?" and the address; false when that screen
    // refuses them.
    std::function<bool(int protocol, int parity, bool halfDuplex, int address)> ChooseBusMeter;
};

struct EstablishContext {
    AppShell& Shell;
    SetupState& Setup;
    SerialEngine& Engine;
    ProgramLauncher& Launcher;
    MessageSink& Messages;
    EstablishHooks Hooks;
    // Where the port map looks for serial devices (tests use a folder of
    // their own).
    QString DevRoot = QStringLiteral("/dev");
};

class frmEC : public QWidget {
    Q_OBJECT
public:
    // Creating the screen is its Form_Load.
    explicit frmEC(EstablishContext context, QWidget* parent = nullptr);
    ~frmEC() override;

    EstablishModel& Model() { return *m_model; }
    EstablishAttempt& Attempt() { return *m_attempt; }

    // Shows the screen and runs its activation (port, type and rate from the
    // setup string).
    void ShowScreen();
    void Form_Activate();
    // The communications setup screen sets the Change Address button before
    // it shows this screen.
    void SetChangeAddress(bool shown);

    // The device each Com option stands for, as shown beside it.
    QString PortDeviceText(int port) const;
    // The known trouble of the port behind a Com option, empty when none
    // (the label beside the option then carries a warning mark).
    QString PortProblem(int port) const;
    QWidget* PortsWindow() const;
    QWidget* FindMeterWindow() const;
    // The Find Meter window's workers: tests and pictures put simulated
    // ports behind them.
    void SetFindMeterPorts(findmeter::PortFactory factory) { m_findMeterPorts = std::move(factory); }
    // A found meter's hand-over: its protocol and parity as the setup
    // screen's clicks would set them, its port and rate selected here, then
    // the normal Establish attempt.
    void UseFoundMeter(const findmeter::FoundMeter& meter);
    QWidget* TrafficWindow() const;
    QWidget* BusWindow() const;
    // Opens the Bus window for a port (the one selected here by default) and
    // starts its inventory.
    void OpenBus(qint16 port);
    // A meter of the Bus window: RS-485, several meters, its address,
    // protocol and parity as the setup screen's clicks set them, its port
    // and rate here, then the normal Establish attempt.
    void UseBusMeter(const findmeter::FoundMeter& meter);
    // The diagnosis sentence under the status line (empty: none shown).
    QString DiagnosisText() const;

public slots:
    void cmdEstablish_Click();
    void cmdDisplayTest_Click();
    void cmdMMenuSC_Click();
    void cmdChangeAddr_Click();
    void cmdBack_Click();
    void cmdQuit_Click();
    void cmdPorts_Click();
    void cmdFindMeter_Click();
    void cmdTraffic_Click();
    void cmdBus_Click();

signals:
    void unloaded();
    // An attempt started or ended (for pictures, tests, the demonstration).
    void attemptRunning(bool running);
    // An attempt or another exchange (display test, shut-down) started or
    // ended: nothing it uses may change meanwhile.
    void busyChanged(bool busy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void sync();
    void refreshPortMap();
    void unload();
    bool save();
    // Runs a send with the screen's input blocked, so no other exchange can
    // start inside its waits; the screen still repaints.
    void blocked(const std::function<void()>& work);

    EstablishContext m_ctx;
    EstablishModel* m_model = nullptr;
    EstablishAttempt* m_attempt = nullptr;
    bool m_unloading = false;

    QCheckBox* m_chkDGSpecial = nullptr;
    std::array<QRadioButton*, 9> m_optECC{};
    std::array<QLabel*, 9> m_portDevice{};
    std::array<QString, 9> m_portDeviceText;
    std::array<QString, 9> m_portProblem;
    QPushButton* m_cmdPorts = nullptr;
    QPointer<frmPorts> m_frmPorts;
    QPushButton* m_cmdFindMeter = nullptr;
    QPointer<frmFindMeter> m_frmFindMeter;
    findmeter::PortFactory m_findMeterPorts;
    QPushButton* m_cmdBus = nullptr;
    QPointer<frmBus> m_frmBus;
    // Selects the port and rate as the operator's clicks, then Establish.
    void selectAndEstablish(qint16 port, qint32 baud);
    bool busHalfDuplex() const;
    // A running search holds the port the screen has selected.
    bool searchHoldsPort() const;
    QPushButton* m_cmdTraffic = nullptr;
    QPointer<frmTraffic> m_frmTraffic;
    QLabel* m_lblDiagnosis = nullptr;
    QString m_diagnosisFor;  // the status line the diagnosis explains
    // The traffic recorder when the engine came without one.
    std::unique_ptr<TrafficRecorder> m_ownRecorder;
    QLineEdit* m_txtVP = nullptr;
    std::array<QRadioButton*, 10> m_optECB{};
    QPushButton* m_cmdEstablish = nullptr;
    QPushButton* m_cmdMMenuSC = nullptr;
    QPushButton* m_cmdDisplayTest = nullptr;
    QPushButton* m_cmdChangeAddr = nullptr;
    QPushButton* m_cmdBack = nullptr;
    QPushButton* m_cmdQuit = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_lblMType = nullptr;
};

}  // namespace gs::ui
