/*
 * Builds the node setup window with absolute geometry: node identity at the top, then three tabs
 * for node discovery, device discovery and advanced settings. The window is a view of
 * NodeSetupModel. Operator actions call model methods directly, and the model's changed,
 * NodesChanged and DevicesChanged signals rewrite the widgets through sync, syncNodes and
 * syncDevices. These set m_syncing so that selection signals raised while the grids are refilled
 * are ignored. The node grid is refilled at most once per kNodeListRefreshMs, with a single-shot
 * timer catching up after a burst of changes. A one-second timer drives the model's Tick, and
 * Quit, closing the window and Escape all cancel running work first.
 */
#include "frm_setup.h"

#include "frm_password.h"
#include "node_grid.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

namespace gs::ui {

using namespace gs::nodescreen;

namespace {

// Help topics of the controls the combo boxes and check boxes do not cover.
// 41 is the node screen's help group: 10 the screen and node discovery,
// 11 locate, 12 WAN and the public address, 20 and 21 the serial settings,
// 22 Get and Put, 30 the address range, 31 the discovery options,
// 40 advanced settings, 50 names, 60 Main Menu, 70 the node type.
constexpr int kHelpScreen = 4110;
constexpr int kHelpDiscovery = 4110;
constexpr int kHelpLocate = 4111;
constexpr int kHelpPublicIp = 4112;
constexpr int kHelpSerialGetPut = 4122;
constexpr int kHelpRange = 4130;
constexpr int kHelpAdvanced = 4140;
constexpr int kHelpNames = 4150;
constexpr int kHelpMainMenu = 4160;
constexpr int kHelpNodeType = 4170;

// A colour number of the system (red in the low byte) as a style sheet colour.
QString CssColor(quint32 bgr)
{
    // Example: 0x0080FF has red 0xFF, green 0x80 and blue 0x00 and gives "#ff8000"; each byte is
    // padded to two hex digits with zeros.
    return QStringLiteral("#%1%2%3")
        .arg(bgr & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 20)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    return label;
}

QLabel* ValueLabel(QWidget* parent, const char* name, int x, int y, int w)
{
    // A sunken white panel, 22 pixels high, for a value the program fills in rather than a
    // caption.
    QLabel* label = Label(parent, name, QString(), x, y, w, 22);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setStyleSheet(QStringLiteral("background: white"));
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 28)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    return button;
}

QLineEdit* TextBox(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y, w, 24);
    return box;
}

void SetTextIfIdle(QLineEdit* box, const QString& text)
{
    // The operator's typing is not overwritten while the box has the focus.
    if (!box->hasFocus() && box->text() != text) box->setText(text);
}

}  // namespace

frmSetup::frmSetup(NodeSetupModel& model, frmPassword& password, QWidget* parent)
    : QWidget(parent), m_model(model), m_password(password)
{
    setObjectName(QStringLiteral("frmSetup"));
    // The clock measures how long ago the node grid was filled; the refresh timer is single-shot
    // and only nodesChanged starts it.
    m_nodesClock.start();
    m_nodesRefresh = new QTimer(this);
    m_nodesRefresh->setSingleShot(true);
    connect(m_nodesRefresh, &QTimer::timeout, this, &frmSetup::syncNodes);
    // Must run before the connections and first fills below, which use the widgets it creates.
    build();
    connect(&m_model, &NodeSetupModel::changed, this, &frmSetup::sync);
    connect(&m_model, &NodeSetupModel::NodesChanged, this, &frmSetup::nodesChanged);
    connect(&m_model, &NodeSetupModel::DevicesChanged, this, &frmSetup::syncDevices);
    // The password window's answer is handed to the model, which decides what happens to the
    // change that was waiting.
    connect(&m_password, &frmPassword::accepted, &m_model, &NodeSetupModel::PasswordConfirmed);
    connect(&m_password, &frmPassword::left, &m_model, &NodeSetupModel::PasswordDismissed);
    // The first fills show the model's state in place of the design-time texts.
    syncNodes();
    syncDevices();
    sync();
}

void frmSetup::build()
{
    setWindowTitle(QString::fromLatin1(kCaptionNoNode));
    setFixedSize(860, 640);

    // Node identity, outside the tabs.
    Label(this, "lblIPA", QStringLiteral("IP Address"), 12, 12, 90);
    lblIPB = ValueLabel(this, "lblIPB", 104, 10, 150);
    Label(this, "lblMACA", QStringLiteral("MAC # "), 12, 40, 90);
    lblMACB = ValueLabel(this, "lblMACB", 104, 38, 150);
    Label(this, "lblNameA", QStringLiteral("Name"), 12, 68, 90);
    lblNameB = ValueLabel(this, "lblNameB", 104, 66, 250);
    Label(this, "lblNodeTypeA", QStringLiteral("Node Type"), 280, 12, 80);
    lblNodeTypeB = ValueLabel(this, "lblNodeTypeB", 362, 10, 100);
    Label(this, "lblRevA", QStringLiteral("Node Rev."), 280, 40, 80);
    lblRevB = ValueLabel(this, "lblRevB", 362, 38, 100);
    Label(this, "Label7", QStringLiteral("Protocol"), 372, 68, 60);
    // Label2 shows the node's serial protocol once it has been read.
    Label2 = ValueLabel(this, "Label2", 436, 66, 110);
    Label(this, "lblConnStatus", QStringLiteral("Node Connection Status "), 480, 12, 170);
    lblStatus = ValueLabel(this, "lblStatus", 650, 10, 196);
    // Design-time text; the first sync replaces it with the model's StatusText().
    lblStatus->setText(QStringLiteral("Server disconnecting"));
    lblStatus->setAlignment(Qt::AlignCenter);

    Label(this, "lblChange", QStringLiteral("Change Node Type"), 560, 42, 160);
    static const char* const typeNames[] = {"cmdKNET", "cmdKNET485", "cmdKTNET", "cmdKTNET485"};
    for (int i = 0; i < 4; ++i) {
        // Buttons 0 to 3 set node types 1 to 4, the same numbering sync uses to name the connected
        // node's type from NodeTypeTexts(); sync enables them only while a node is connected.
        cmdType[i] = Button(this, typeNames[i], NodeTypeTexts()[i], 560 + 72 * i, 64, 70, 26);
        connect(cmdType[i], &QPushButton::clicked, this, [this, i] { m_model.SetNodeType(i + 1); });
    }

    tabSetup = new QTabWidget(this);
    tabSetup->setObjectName(QStringLiteral("tabSetup"));
    tabSetup->setGeometry(8, 100, 844, 490);
    tabSetup->addTab(buildDiscoveryTab(), QStringLiteral("Node Discovery"));
    tabSetup->addTab(buildDeviceTab(), QStringLiteral("Device Discovery"));
    tabSetup->addTab(buildAdvancedTab(), QStringLiteral("Advanced Settings"));
    // The tab handler starts a device discovery or sets the help topic, depending on the tab.
    connect(tabSetup, &QTabWidget::currentChanged, this, &frmSetup::tabChanged);

    // Export… sits in the free space left of Help: the node list as a table.
    auto* cmdExport = Button(this, "cmdExport", tr("Export…"), 530, 600, 100);
    connect(cmdExport, &QPushButton::clicked, this, &frmSetup::exportInventory);

    auto* cmdHelp = Button(this, "cmdHelp", QStringLiteral("Help"), 640, 600, 100);
    connect(cmdHelp, &QPushButton::clicked, this, [this] {
        // The topic is whichever one the model last recorded from focus, clicks or tab changes;
        // nothing happens unless OnHelp is set.
        if (OnHelp) OnHelp(m_model.helpTopic());
    });
    auto* cmdQuit = Button(this, "cmdQuit", QStringLiteral("Quit"), 750, 600, 100);
    connect(cmdQuit, &QPushButton::clicked, this, &frmSetup::quit);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Tick runs once a second from construction; only quit() stops the timer.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, &m_model, &NodeSetupModel::Tick);
    Timer1->start();
}

void frmSetup::exportInventory()
{
    bool json = false;
    QString path;
    // A caller can supply the path and format without a dialog; the callback sets json through the
    // pointer.
    if (AskExportPath) {
        path = AskExportPath(&json);
    } else {
        QString filter;
        path = QFileDialog::getSaveFileName(this, tr("Export the node list"), QString(),
                                            tr("CSV (*.csv);;JSON (*.json)"), &filter);
        // JSON is chosen by the selected filter or by a .json ending typed in the name, so
        // "list.JSON" saved with the CSV filter still exports JSON.
        json = filter.startsWith(QLatin1String("JSON")) || path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
        // A name without a suffix gets the chosen one: "list" with the JSON filter becomes
        // "list.json".
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += json ? QStringLiteral(".json") : QStringLiteral(".csv");
    }
    // Cancelling the dialog gives an empty path, and nothing is exported.
    if (path.isEmpty()) return;
    m_model.ExportInventory(path, json);
}

QWidget* frmSetup::buildDiscoveryTab()
{
    auto* tab = new QWidget;
    Grid = MakeLayoutGrid(QStringLiteral("Grid"), tab);
    Grid->setGeometry(8, 8, 520, 250);
    ApplyLayoutString(Grid, QString::fromLatin1(kNodeGridLayout));
    connect(Grid, &QTableWidget::itemSelectionChanged, this, [this] {
        // Selections caused by syncNodes are ignored. With the "No Nodes" placeholder row the
        // model's list is empty, so selecting that row sends nothing.
        if (m_syncing) return;
        const auto rows = Grid->selectionModel()->selectedRows();
        if (!rows.isEmpty() && !m_model.nodes().isEmpty()) m_model.SelectNode(rows.first().row());
    });
    // A click on the row of a node that was let go connects to it again.
    connect(Grid, &QTableWidget::cellClicked, this, [this](int row, int) {
        // A click on a row that is already selected raises no selection change, so this handler
        // covers the reconnect. It acts only while the node is neither connected nor waiting on a
        // busy node.
        if (!m_syncing && row == m_model.selectedNode() && !m_model.isConnected() && !m_model.waitingForBusyNode())
            m_model.SelectNode(row);
    });

    auto* fraSelect = new QGroupBox(QStringLiteral("Select Network Type"), tab);
    fraSelect->setObjectName(QStringLiteral("fraSelect"));
    fraSelect->setGeometry(540, 4, 290, 52);
    optLANWAN0 = new QRadioButton(QStringLiteral("LAN"), fraSelect);
    optLANWAN0->setObjectName(QStringLiteral("optLANWAN0"));
    optLANWAN0->setGeometry(16, 22, 80, 22);
    optLANWAN0->setChecked(true);
    optLANWAN1 = new QRadioButton(QStringLiteral("WAN"), fraSelect);
    optLANWAN1->setObjectName(QStringLiteral("optLANWAN1"));
    optLANWAN1->setGeometry(120, 22, 80, 22);
    connect(optLANWAN0, &QRadioButton::clicked, this, [this] {
        // The help topic is set on every click, but the search runs only when leaving WAN, so
        // clicking LAN while already on LAN does not search again.
        m_model.SetHelpTopic(kHelpDiscovery);
        if (m_model.wan()) {
            // Back to LAN: the local network is searched at once.
            m_model.SetWan(false);
            m_model.RunDiscovery();
        }
    });
    connect(optLANWAN1, &QRadioButton::clicked, this, [this] {
        m_model.SetHelpTopic(kHelpPublicIp);
        m_model.SetWan(true);
        // WAN works from a public address, so the focus goes to its box, and sync shows the new
        // state at once.
        txtPublicIP->setFocus();
        sync();
    });

    cmdDiscover = Button(tab, "cmdDiscover", QStringLiteral("Repeat Node Discovery"), 540, 62, 290, 30);
    connect(cmdDiscover, &QPushButton::clicked, this, [this] {
        // The box text is handed over again before each search, so the search uses exactly what is
        // shown.
        m_model.SetPublicIp(txtPublicIP->text());
        m_model.RunDiscovery();
    });
    Label(tab, "lblPublicIP", QStringLiteral("Public IP Address"), 540, 100, 130);
    txtPublicIP = TextBox(tab, "txtPublicIP", QString(), 680, 98, 150);
    connect(txtPublicIP, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.SetPublicIp(t); });

    Label(tab, "lblDual", QStringLiteral("Dual Port Node Discovery - UDP Port 1"), 540, 134, 248);
    Label(tab, "lblUDPPort1", QStringLiteral("63179"), 790, 134, 44);
    Label(tab, "lblUDPPort2A", QStringLiteral("UDP Port 2"), 540, 156, 200);
    // Filled by sync from the selected node's second UDP port; it keeps its last text while no
    // node is selected.
    lblUDPPort2 = Label(tab, "lblUDPPort2", QStringLiteral("63179"), 790, 156, 44);

    auto* lblResolve = Label(tab, "lblResolve",
                             QStringLiteral("Enter a Node's MAC address to locate its Public IP Address"), 8, 268, 420);
    Q_UNUSED(lblResolve);
    txtMACAddr = TextBox(tab, "txtMACAddr", QString(), 8, 292, 160);
    // Focus on this box makes Locate the help topic.
    txtMACAddr->installEventFilter(this);
    cmdLocate = Button(tab, "cmdLocate", QStringLiteral("Locate"), 176, 290, 90);
    connect(cmdLocate, &QPushButton::clicked, this, [this] { m_model.Locate(txtMACAddr->text()); });

    lblProgress = Label(tab, "lblProgress", QStringLiteral("Discovery in process"), 8, 330, 300);
    // Shown by sync only while a node discovery runs.
    lblProgress->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold"));
    lblTest = Label(tab, "lblTest", QString(), 8, 356, 540);

    auto* lblGreenLed = Label(tab, "lblGreenLed",
                              QStringLiteral("Selected Node located by        Amber LED on steady         Green LED "
                                             "blinking           on Ethernet connector."),
                              540, 196, 160, 110);
    lblGreenLed->setWordWrap(true);

    // The Ethernet connector of the selected node with its two lamps.
    auto* fraConn = new QFrame(tab);
    fraConn->setObjectName(QStringLiteral("fraConn"));
    fraConn->setGeometry(720, 196, 104, 104);
    auto* Shape3 = new QFrame(fraConn);
    Shape3->setObjectName(QStringLiteral("Shape3"));
    Shape3->setGeometry(8, 8, 88, 88);
    Shape3->setStyleSheet(QStringLiteral("background: #c0c0c0; border: 2px solid #404040"));
    auto* Shape4 = new QFrame(fraConn);
    Shape4->setObjectName(QStringLiteral("Shape4"));
    Shape4->setGeometry(24, 40, 56, 44);
    Shape4->setStyleSheet(QStringLiteral("background: #303030"));
    auto* Shape5 = new QFrame(fraConn);
    Shape5->setObjectName(QStringLiteral("Shape5"));
    Shape5->setGeometry(40, 84, 24, 8);
    Shape5->setStyleSheet(QStringLiteral("background: #303030"));
    cirAmber = new QFrame(fraConn);
    cirAmber->setObjectName(QStringLiteral("cirAmber"));
    cirAmber->setGeometry(16, 16, 16, 16);
    cirGreen = new QFrame(fraConn);
    cirGreen->setObjectName(QStringLiteral("cirGreen"));
    cirGreen->setGeometry(72, 16, 16, 16);
    return tab;
}

QWidget* frmSetup::buildDeviceTab()
{
    auto* tab = new QWidget;
    Label(tab, "lblNodeSettings", QStringLiteral("Node's Settings"), 8, 6, 200);
    Label(tab, "lblNodeProto", QStringLiteral("Protocol"), 8, 30, 60);
    cboNodeProto = new QComboBox(tab);
    cboNodeProto->setObjectName(QStringLiteral("cboNodeProto"));
    // Item order follows the model's numbering: sync sets the current index straight from
    // serial().Protocol, BaudIndex and Parity.
    cboNodeProto->addItems(ProtocolComboTexts());
    cboNodeProto->setGeometry(70, 28, 130, 24);
    Label(tab, "lblNodeBaud", QStringLiteral("Baud"), 212, 30, 40);
    cboBaud = new QComboBox(tab);
    cboBaud->setObjectName(QStringLiteral("cboBaud"));
    cboBaud->addItems(BaudTexts());
    cboBaud->setGeometry(252, 28, 80, 24);
    Label(tab, "lblNodeParity", QStringLiteral("Parity"), 344, 30, 44);
    cboParity = new QComboBox(tab);
    cboParity->setObjectName(QStringLiteral("cboParity"));
    cboParity->addItems(ParityTexts());
    cboParity->setGeometry(390, 28, 80, 24);
    for (QComboBox* combo : {cboNodeProto, cboBaud, cboParity}) {
        QFont mono = combo->font();
        mono.setFamily(QStringLiteral("Courier New"));
        combo->setFont(mono);
        // The filter reports each combo's index to the model when the combo gets the focus.
        combo->installEventFilter(this);
    }
    // activated fires only on the operator's choice, never on sync's setCurrentIndex, so the model
    // sees only real picks. Protocol and parity picks run sync at once, while the baud pick relies
    // on the model's own signals.
    connect(cboNodeProto, &QComboBox::activated, this, [this](int i) {
        m_model.ProtoClicked(i);
        sync();
    });
    connect(cboBaud, &QComboBox::activated, this, [this](int i) { m_model.BaudClicked(i); });
    connect(cboParity, &QComboBox::activated, this, [this](int i) {
        m_model.ParityClicked(i);
        sync();
    });
    auto* cmdGetSP = Button(tab, "cmdGetSP", QStringLiteral("Get"), 484, 26, 60);
    connect(cmdGetSP, &QPushButton::clicked, this, [this] {
        // Get and Put both make the serial Get/Put section the help topic before acting.
        m_model.SetHelpTopic(kHelpSerialGetPut);
        m_model.GetSerial();
    });
    auto* cmdPutSP = Button(tab, "cmdPutSP", QStringLiteral("Put"), 550, 26, 60);
    connect(cmdPutSP, &QPushButton::clicked, this, [this] {
        m_model.SetHelpTopic(kHelpSerialGetPut);
        m_model.PutSerial();
    });

    auto* fraSearch = new QGroupBox(QStringLiteral("Device Address Search Range (1-247)"), tab);
    fraSearch->setObjectName(QStringLiteral("fraSearch"));
    fraSearch->setGeometry(8, 62, 270, 56);
    Label(fraSearch, "lblLoAddr", QStringLiteral("Low Address"), 10, 24, 80);
    txtLoAddr = TextBox(fraSearch, "txtLoAddr", QStringLiteral("1"), 90, 22, 40);
    Label(fraSearch, "lblHiAddr", QStringLiteral("High Address"), 140, 24, 84);
    txtHiAddr = TextBox(fraSearch, "txtHiAddr", QStringLiteral("10"), 224, 22, 40);
    // Unlike textEdited, textChanged also fires when sync writes the model's text back, which
    // hands the model the value it already has.
    connect(txtLoAddr, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.SetLowAddrText(t); });
    connect(txtHiAddr, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.SetHighAddrText(t); });
    txtLoAddr->installEventFilter(this);
    txtHiAddr->installEventFilter(this);

    // At 18 pixels wide only the box shows; the caption is the label beside it.
    chkDiscoverHi = new QCheckBox(QStringLiteral("Check1"), tab);
    chkDiscoverHi->setObjectName(QStringLiteral("chkDiscoverHi"));
    chkDiscoverHi->setGeometry(290, 68, 18, 20);
    Label(tab, "lblDiscoverHi", QStringLiteral("Discover Baud rate settings 4800 - 19200"), 310, 68, 280);
    chkForceMeters = new QCheckBox(QStringLiteral("Check1"), tab);
    chkForceMeters->setObjectName(QStringLiteral("chkForceMeters"));
    chkForceMeters->setGeometry(290, 94, 18, 20);
    Label(tab, "lblForceMeters", QStringLiteral("Force discovered devices to Node's Settings"), 310, 94, 280);
    connect(chkDiscoverHi, &QCheckBox::clicked, this, [this](bool on) {
        // The value is stored before CheckClicked, so the model reacts to the new state of the
        // box.
        m_model.SetDiscoverHigh(on);
        m_model.CheckClicked();
    });
    connect(chkForceMeters, &QCheckBox::clicked, this, [this](bool on) {
        m_model.SetForceMeters(on);
        m_model.CheckClicked();
    });

    Label(tab, "lblTrial", QStringLiteral("Discovery Trial"), 610, 6, 200);
    lblTrialProto = ValueLabel(tab, "lblTrialProto", 610, 28, 110);
    lblTrialBaud = ValueLabel(tab, "lblTrialBaud", 726, 28, 96);
    lblTrialParity = ValueLabel(tab, "lblTrialParity", 610, 56, 110);
    Label(tab, "lblTrialAddrA", QStringLiteral("Addr"), 726, 58, 34);
    lblTrialAddr = ValueLabel(tab, "lblTrialAddr", 762, 56, 60);

    GridM = MakeLayoutGrid(QStringLiteral("GridM"), tab);
    GridM->setGeometry(8, 126, 824, 220);
    // Starting layout; syncDevices replaces it with the model's DeviceLayout() whenever the two
    // differ.
    ApplyLayoutString(GridM, QString::fromLatin1(kDeviceGridLayout));
    connect(GridM, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_syncing) return;
        const auto rows = GridM->selectionModel()->selectedRows();
        // Selections raised by syncDevices refilling the grid are ignored by the guard above.
        if (!rows.isEmpty()) m_model.SelectDevice(rows.first().row());
    });

    Label(tab, "lblEdit", QStringLiteral("Select a Device or Node to edit name."), 8, 356, 300);
    Label(tab, "lblName", QStringLiteral("Name"), 8, 382, 40);
    txtName = TextBox(tab, "txtName", QString(), 52, 380, 300);
    txtName->installEventFilter(this);
    connect(txtName, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.SetNameText(t); });
    auto* cmdSaveName = Button(tab, "cmdSaveName", QStringLiteral("Save Name"), 362, 378, 100);
    // Saves the text shown in the box, whether or not the model has seen every edit.
    connect(cmdSaveName, &QPushButton::clicked, this, [this] { m_model.SaveName(txtName->text()); });

    Label(tab, "lblSelMM", QStringLiteral("Select a Device for Main Menu"), 560, 356, 260);
    auto* cmdMainMenu = Button(tab, "cmdMainMenu", QStringLiteral("Main Menu"), 620, 378, 140);
    connect(cmdMainMenu, &QPushButton::clicked, this, [this] { m_model.MainMenu(); });

    // lblStop keeps its design-time text hidden; while a device discovery
    // runs it offers the way to stop it.
    lblStop = Label(tab, "lblStop", QStringLiteral("StopDosL"), 8, 418, 330);
    lblStop->setVisible(false);
    lblStop->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold"));
    // The filter turns a mouse press on this label into CancelRunning, the same as Escape.
    lblStop->installEventFilter(this);
    // Shows the model's status line, set in sync.
    Label1 = Label(tab, "Label1", QString(), 360, 418, 460);
    return tab;
}

QWidget* frmSetup::buildAdvancedTab()
{
    auto* tab = new QWidget;
    Label(tab, "lblTCPPort", QStringLiteral("TCP Port"), 20, 20, 120);
    // Design-time values, replaced by the model's texts in sync unless the box has the focus.
    txtTCPPort = TextBox(tab, "txtTCPPort", QStringLiteral("502"), 150, 18, 80);
    Label(tab, "lblRmtUDPPort2", QStringLiteral("UDP Port 2"), 20, 52, 120);
    txtUDPPort2 = TextBox(tab, "txtUDPPort2", QStringLiteral("63179"), 150, 50, 80);
    Label(tab, "lblAssignIP", QStringLiteral("Static IP Address"), 20, 100, 120);
    txtAssignIP = TextBox(tab, "txtAssignIP", QStringLiteral("0.0.0.0"), 150, 98, 140);
    Label(tab, "lblAssignGateway", QStringLiteral("Gateway"), 20, 132, 120);
    txtAssignGateway = TextBox(tab, "txtAssignGateway", QStringLiteral("0.0.0.0"), 150, 130, 140);
    Label(tab, "lblAssignSubnet", QStringLiteral("Subnet Mask"), 20, 164, 120);
    txtAssignSubnet = TextBox(tab, "txtAssignSubnet", QStringLiteral("0.0.0.0"), 150, 162, 140);
    auto* lblAssign = Label(tab, "lblAssign",
                            QStringLiteral("0.0.0.0 indicates that a DHCP Server is supplying these parameters.  If "
                                           "no DHCP Server, these parameters must be supplied."),
                            20, 196, 420, 40);
    lblAssign->setWordWrap(true);
    // Only these two boxes set a help topic on focus; the address boxes do not.
    txtTCPPort->installEventFilter(this);
    txtUDPPort2->installEventFilter(this);

    auto* fraFunction = new QGroupBox(QStringLiteral("Function"), tab);
    fraFunction->setObjectName(QStringLiteral("fraFunction"));
    fraFunction->setGeometry(440, 14, 160, 80);
    optFunction0 = new QRadioButton(QStringLiteral("Server"), fraFunction);
    optFunction0->setObjectName(QStringLiteral("optFunction0"));
    optFunction0->setGeometry(16, 24, 120, 22);
    optFunction0->setChecked(true);
    optFunction1 = new QRadioButton(QStringLiteral("Client"), fraFunction);
    optFunction1->setObjectName(QStringLiteral("optFunction1"));
    optFunction1->setGeometry(16, 50, 120, 22);
    connect(optFunction0, &QRadioButton::clicked, this, [this] { m_model.SetFunction(0); });
    connect(optFunction1, &QRadioButton::clicked, this, [this] { m_model.SetFunction(1); });

    auto* fraTimeout = new QGroupBox(QStringLiteral("TCP Connection Timeout"), tab);
    fraTimeout->setObjectName(QStringLiteral("fraTimeout"));
    fraTimeout->setGeometry(440, 104, 260, 62);
    Text3 = TextBox(fraTimeout, "Text3", QStringLiteral("502"), 16, 26, 80);
    Combo1 = new QComboBox(fraTimeout);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->addItems(TimeoutUnitTexts());
    Combo1->setGeometry(110, 26, 100, 24);
    connect(Combo1, &QComboBox::activated, this, [this](int i) { m_model.SetTimeoutUnit(i); });
    QLabel* Label6 =
        Label(tab, "Label6", QStringLiteral("Minimum = 16 secs    Maximum = 99 hours    Disabledf = 0 Secs"), 440, 172,
              290, 40);
    Label6->setWordWrap(true);

    // An edit in any of the six boxes sends all six texts together, so the model always gets the
    // whole set.
    for (QLineEdit* box : {txtTCPPort, txtUDPPort2, txtAssignIP, txtAssignGateway, txtAssignSubnet, Text3}) {
        connect(box, &QLineEdit::textEdited, this, [this] {
            m_model.SetAdvancedTexts(txtTCPPort->text(), txtUDPPort2->text(), txtAssignIP->text(),
                                     txtAssignGateway->text(), txtAssignSubnet->text(), Text3->text());
        });
    }

    auto* cmdGetAS = Button(tab, "cmdGetAS", QStringLiteral("Get"), 440, 260, 90);
    connect(cmdGetAS, &QPushButton::clicked, this, [this] {
        m_model.SetHelpTopic(kHelpAdvanced);
        m_model.GetAdvanced();
    });
    auto* cmdPutAS = Button(tab, "cmdPutAS", QStringLiteral("Put"), 540, 260, 90);
    connect(cmdPutAS, &QPushButton::clicked, this, [this] {
        m_model.SetHelpTopic(kHelpAdvanced);
        m_model.PutAdvanced();
    });
    return tab;
}

bool frmSetup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // The model gets the combo and its index at the moment it takes the focus.
        if (watched == cboNodeProto)
            m_model.ComboFocus(Combo::Protocol, cboNodeProto->currentIndex());
        else if (watched == cboBaud)
            m_model.ComboFocus(Combo::Baud, cboBaud->currentIndex());
        else if (watched == cboParity)
            m_model.ComboFocus(Combo::Parity, cboParity->currentIndex());
        else if (watched == txtMACAddr)
            m_model.SetHelpTopic(kHelpLocate);
        else if (watched == txtLoAddr || watched == txtHiAddr)
            m_model.SetHelpTopic(kHelpRange);
        else if (watched == txtName)
            m_model.SetHelpTopic(kHelpNames);
        else if (watched == txtTCPPort || watched == txtUDPPort2)
            m_model.SetHelpTopic(kHelpAdvanced);
    } else if (event->type() == QEvent::MouseButtonPress && watched == lblStop) {
        m_model.CancelRunning();
        // Consumed, so the label does nothing else with the press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSetup::ShowScreen()
{
    show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
    activateWindow();
    // Only the first show starts a node discovery; later shows just bring the window forward.
    if (!m_shownOnce) {
        // The screen opens with a search of the local network; the button
        // then repeats it.
        m_shownOnce = true;
        m_model.SetHelpTopic(kHelpScreen);
        m_model.RunDiscovery();
    }
}

void frmSetup::tabChanged(int index)
{
    // Opening the device tab starts a device discovery unless one is already running, and it sets
    // no help topic; the other two tabs only set theirs.
    if (index == 1 && !m_model.DeviceDiscoveryRunning())
        m_model.RunDeviceDiscovery();
    else if (index == 2)
        m_model.SetHelpTopic(kHelpAdvanced);
    else if (index == 0)
        m_model.SetHelpTopic(kHelpDiscovery);
}

void frmSetup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape stops running work and goes no further, so the default key handling never sees
        // it.
        m_model.CancelRunning();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmSetup::quit()
{
    // Stays set, so a later closeEvent does not call OnClosed; the timer stops Tick once the node
    // has been let go.
    m_quitting = true;
    m_model.CancelRunning();
    m_model.Disconnect();
    Timer1->stop();
    hide();
    if (OnQuit) OnQuit();
}

void frmSetup::closeEvent(QCloseEvent* event)
{
    event->accept();
    m_model.CancelRunning();
    // Disconnects only when there is a connection, or a wait on a busy node, to drop.
    if (m_model.isConnected() || m_model.waitingForBusyNode()) m_model.Disconnect();
    // Closed with its window frame by the operator: back to the
    // communications setup screen. Closed by the program as it ends: nothing
    // more.
    if (m_quitting || !event->spontaneous()) return;
    if (OnClosed) OnClosed();
}

void frmSetup::nodesChanged()
{
    // A refresh already pending will show the latest list, so nothing more is done.
    if (m_nodesRefresh->isActive()) return;
    const qint64 since = m_nodesClock.elapsed() - m_nodesFilledAt;
    // A negative fill time counts as never filled. Example: with a limit of 500 ms and a fill 120
    // ms ago, the timer waits the remaining 380 ms.
    if (m_nodesFilledAt < 0 || since >= kNodeListRefreshMs)
        syncNodes();
    else
        m_nodesRefresh->start(int(kNodeListRefreshMs - since));
}

void frmSetup::syncNodes()
{
    // Stopping the timer here means a direct refill also cancels a refill that is still pending.
    m_nodesRefresh->stop();
    m_nodesFilledAt = m_nodesClock.elapsed();
    m_syncing = true;
    // Nodes on two or more interfaces: the list says which each answered on.
    const bool withInterface = NodeListShowsInterface(m_model.nodes());
    // The layout is reapplied only when the need for the interface column changes, not on every
    // refill.
    if (withInterface != m_gridInterface) {
        m_gridInterface = withInterface;
        ApplyLayoutString(Grid, QString::fromLatin1(kNodeGridLayout) +
                                    (withInterface ? QString::fromLatin1(kNodeGridInterfaceColumn) : QString()));
    }
    QList<QStringList> rows;
    for (const NodeRow& node : m_model.nodes()) {
        rows << NodeRowTexts(node);
        if (withInterface) rows.last() << VisibleText(node.Interface);
    }
    // The "No Nodes" row appears only when the model asks for it; otherwise an empty list leaves
    // the grid empty.
    if (rows.isEmpty() && m_model.nodeListEmptyShown()) rows << QStringList{QStringLiteral("No Nodes")};
    FillGrid(Grid, rows);
    // The row is reselected inside m_syncing, so the selection handler does not send it back to
    // the model.
    if (m_model.selectedNode() >= 0 && m_model.selectedNode() < m_model.nodes().size())
        Grid->selectRow(m_model.selectedNode());
    m_syncing = false;
}

void frmSetup::syncDevices()
{
    m_syncing = true;
    const QString layout = m_model.DeviceLayout();
    // Compared with the grid's layoutString property, so the layout is applied only when the
    // model's layout differs.
    if (GridM->property("layoutString").toString() != layout) ApplyLayoutString(GridM, layout);
    QList<QStringList> rows;
    for (const DeviceRow& device : m_model.devices()) rows << DeviceRowTexts(device);
    FillGrid(GridM, rows);
    if (m_model.selectedDevice() >= 0 && m_model.selectedDevice() < m_model.devices().size())
        GridM->selectRow(m_model.selectedDevice());
    m_syncing = false;
}

void frmSetup::sync()
{
    // A node refresh that is still pending runs first, so the grid agrees with the rest of what
    // sync shows.
    if (m_nodesRefresh->isActive()) syncNodes();
    m_syncing = true;
    NodeSetupModel& m = m_model;
    setWindowTitle(m.Caption());

    // Identity and connection state.
    lblIPB->setText(m.isConnected() ? m.identity().Ip : QString());
    lblMACB->setText(m.isConnected() ? m.identity().Mac : QString());
    lblNameB->setText(m.isConnected() ? m.identity().Name : QString());
    const int type = m.identity().Type;
    // Types 1 to 4 index NodeTypeTexts() one lower: type 3 shows the third text. Any other value
    // leaves the field blank.
    lblNodeTypeB->setText(m.isConnected() && type >= 1 && type <= 4 ? NodeTypeTexts()[type - 1] : QString());
    lblRevB->setText(m.isConnected() ? m.identity().Revision : QString());
    // value() gives an empty string for a protocol number outside the list.
    Label2->setText(m.isConnected() && m.nodeCombosEnabled() ? ProtocolComboTexts().value(m.serial().Protocol)
                                                             : QString());
    lblStatus->setText(m.StatusText());
    lblStatus->setStyleSheet(m.isConnected() ? QStringLiteral("background: %1").arg(CssColor(kColorConnected))
                                             : QStringLiteral("background: white"));
    for (QPushButton* b : cmdType) b->setEnabled(m.isConnected());

    // Node discovery.
    const bool discovering = m.DiscoveryRunning();
    lblProgress->setVisible(discovering);
    // Checked only when it differs; checking one button of the group clears the other.
    if (optLANWAN1->isChecked() != m.wan()) (m.wan() ? optLANWAN1 : optLANWAN0)->setChecked(true);
    SetTextIfIdle(txtPublicIP, m.publicIp());
    lblTest->setText(m.testText());
    // Every address held by two or more nodes, where the line shows the first.
    QStringList conflicts;
    for (const auto& c : m.ipConflicts()) conflicts << IpConflictText(c);
    lblTest->setToolTip(conflicts.join(QLatin1Char('\n')));
    if (m.selectedNode() >= 0 && m.selectedNode() < m.nodes().size())
        lblUDPPort2->setText(QString::number(m.nodes()[m.selectedNode()].UdpPort2));
    cirAmber->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px")
                                .arg(m.isConnected() ? QStringLiteral("#ffb000") : QStringLiteral("#604000")));
    cirGreen->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px")
                                .arg(m.greenLampOn() ? QStringLiteral("#00e000") : QStringLiteral("#004000")));

    // Serial settings.
    cboNodeProto->setCurrentIndex(m.serial().Protocol);
    cboBaud->setCurrentIndex(m.serial().BaudIndex);
    cboParity->setCurrentIndex(m.serial().Parity);
    cboParity->setEnabled(m.parityEnabled());
    cboBaud->setStyleSheet(QStringLiteral("QComboBox { background: %1 }").arg(CssColor(m.baudColor())));
    cboParity->setStyleSheet(QStringLiteral("QComboBox { background: %1 }").arg(CssColor(m.parityColor())));

    // Device discovery.
    const bool devicesRunning = m.DeviceDiscoveryRunning();
    lblTrialProto->setText(m.trialProto());
    lblTrialBaud->setText(m.trialBaud());
    lblTrialParity->setText(m.trialParity());
    lblTrialAddr->setText(m.trialAddr());
    lblStop->setText(QStringLiteral("Click here or press Esc to stop the discovery"));
    lblStop->setVisible(devicesRunning);
    Label1->setText(m.statusLine());
    SetTextIfIdle(txtLoAddr, m.lowAddrText());
    SetTextIfIdle(txtHiAddr, m.highAddrText());
    chkDiscoverHi->setChecked(m.discoverHigh());
    chkForceMeters->setChecked(m.forceMeters());
    SetTextIfIdle(txtName, m.nameText());
    // The busy cursor shows while either kind of discovery runs.
    setCursor(discovering || devicesRunning ? Qt::BusyCursor : Qt::ArrowCursor);

    // Advanced settings.
    SetTextIfIdle(txtTCPPort, m.tcpPortText());
    SetTextIfIdle(txtUDPPort2, m.udpPort2Text());
    SetTextIfIdle(txtAssignIP, m.staticIpText());
    SetTextIfIdle(txtAssignGateway, m.gatewayText());
    SetTextIfIdle(txtAssignSubnet, m.subnetText());
    SetTextIfIdle(Text3, m.timeoutText());
    Combo1->setCurrentIndex(m.timeoutUnit());
    (m.function() == 1 ? optFunction1 : optFunction0)->setChecked(true);
    m_syncing = false;
}

}  // namespace gs::ui
