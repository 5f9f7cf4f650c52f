#pragma once
// frmSetup, "Node Setup": node discovery, the node's settings, device
// discovery and the hand-off of a device behind a node. The screen maps its
// widgets to NodeSetupModel (ethernet/node_setup_model.h) and redraws on its
// signals; it shows frmPassword before every change to the node.
#include "ethernet/node_setup_model.h"

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace gs::ui {

class frmPassword;

class frmSetup : public QWidget {
    Q_OBJECT
public:
    // The model and the password screen's model use `link`; messages go to
    // `sink` (the program's message box).
    frmSetup(nodescreen::NodeSetupModel& model, frmPassword& password, QWidget* parent = nullptr);

    nodescreen::NodeSetupModel& Model() { return m_model; }
    // Shows the screen; the first showing runs a LAN node discovery.
    void ShowScreen();

    // Help opens the help viewer at the topic; Quit ends the program; closing
    // the window goes back to the communications setup screen.
    std::function<void(int topic)> OnHelp;
    std::function<void()> OnQuit;
    std::function<void()> OnClosed;
    // Where Export… saves the node list, and whether as JSON (else CSV): a
    // save dialog unless set (tests set their own). An empty path saves
    // nothing.
    std::function<QString(bool* json)> AskExportPath;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildDiscoveryTab();
    QWidget* buildDeviceTab();
    QWidget* buildAdvancedTab();
    void sync();
    void syncNodes();
    // The node list follows the answers as they arrive, refilled at most
    // every kNodeListRefreshMs so a burst of thousands of answers does not
    // hold up the event loop (and with it the reading of the answers).
    void nodesChanged();
    static constexpr int kNodeListRefreshMs = 50;
    void syncDevices();
    void tabChanged(int index);
    void quit();
    void exportInventory();

    nodescreen::NodeSetupModel& m_model;
    frmPassword& m_password;
    bool m_syncing = false;
    bool m_gridInterface = false;  // the node list shows its INTERFACE column
    QTimer* m_nodesRefresh = nullptr;
    qint64 m_nodesFilledAt = -1;  // when the list was filled last (ms on m_nodesClock)
    QElapsedTimer m_nodesClock;
    bool m_shownOnce = false;
    bool m_quitting = false;

    QTabWidget* tabSetup = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel *lblIPB = nullptr, *lblMACB = nullptr, *lblNameB = nullptr, *lblNodeTypeB = nullptr, *lblRevB = nullptr;
    QLabel *lblStatus = nullptr, *Label2 = nullptr;
    std::array<QPushButton*, 4> cmdType{};
    // tab 0
    QTableWidget* Grid = nullptr;
    QRadioButton *optLANWAN0 = nullptr, *optLANWAN1 = nullptr;
    QPushButton *cmdDiscover = nullptr, *cmdLocate = nullptr;
    QLineEdit *txtPublicIP = nullptr, *txtMACAddr = nullptr;
    QLabel *lblProgress = nullptr, *lblTest = nullptr, *lblUDPPort2 = nullptr;
    QFrame *cirAmber = nullptr, *cirGreen = nullptr;
    // tab 1
    QComboBox *cboNodeProto = nullptr, *cboBaud = nullptr, *cboParity = nullptr;
    QLineEdit *txtLoAddr = nullptr, *txtHiAddr = nullptr, *txtName = nullptr;
    QCheckBox *chkDiscoverHi = nullptr, *chkForceMeters = nullptr;
    QLabel *lblTrialProto = nullptr, *lblTrialBaud = nullptr, *lblTrialParity = nullptr, *lblTrialAddr = nullptr;
    QTableWidget* GridM = nullptr;
    QLabel *lblStop = nullptr, *Label1 = nullptr;
    // tab 2
    QLineEdit *txtTCPPort = nullptr, *txtUDPPort2 = nullptr, *txtAssignIP = nullptr, *txtAssignGateway = nullptr,
              *txtAssignSubnet = nullptr, *Text3 = nullptr;
    QRadioButton *optFunction0 = nullptr, *optFunction1 = nullptr;
    QComboBox* Combo1 = nullptr;
};

}  // namespace gs::ui
