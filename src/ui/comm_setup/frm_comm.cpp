/*
 * Builds the fixed-size Communications Setup screen in twip coordinates and passes every control's
 * action to a CommSetupModel it owns. The model redraws the screen through changed, which refresh
 * turns into captions, visibility, enabled state, checked radio buttons and focus. The hooks let
 * the model set the ASCII address through the codec, open the establish, node and selection
 * screens, and quit. Settings are re-read by Form_Activate whenever this screen becomes active
 * after another window of the program; that activation waits while an attempt or a node operation
 * runs. Two ways out are handled: quit after the model's Quit, and closing the window frame.
 */
#include "frm_comm.h"

#include "protocol/frame_codec.h"
#include "ui/common/place_form.h"
#include "ui/common/twips.h"
#include "ui/navigator/screens.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWindow>

namespace gs::ui {
namespace {
// The screen's client area in twips.
constexpr int kWidth = 10800;
constexpr int kHeight = 7500;

// Creates N radio buttons inside the frame, named name_0 to name_N-1 and stacked 375 twips apart
// from 330 twips down; button 2, for example, sits at 1080. The QButtonGroup, owned by the frame,
// makes them exclusive and gives each its index as id.
template <size_t N>
std::array<QRadioButton*, N> makeGroup(QGroupBox* frame, const QString& name, int width)
{
    std::array<QRadioButton*, N> group{};
    auto* buttons = new QButtonGroup(frame);
    for (size_t i = 0; i < N; ++i) {
        auto* b = new QRadioButton(frame);
        b->setObjectName(QStringLiteral("%1_%2").arg(name).arg(i));
        SetTwipGeometry(b, 150, 330 + int(i) * 375, width - 240, 330);
        buttons->addButton(b, int(i));
        group[i] = b;
    }
    return group;
}

QGroupBox* makeFrame(QWidget* parent, const QString& name, const QString& caption, int l, int t, int w, int h)
{
    auto* f = new QGroupBox(caption, parent);
    f->setObjectName(name);
    f->setFont(ScreenFont(Face::Sans, 9, true));
    SetTwipGeometry(f, l, t, w, h);
    return f;
}

// Buttons are not auto-default, so taking focus does not make a button the default one.
QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int l, int t, int w, int h)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setFont(ScreenFont(Face::Sans, 9, true));
    b->setAutoDefault(false);
    SetTwipGeometry(b, l, t, w, h);
    return b;
}

// Visibility and enabled state are copied from the model's control description.
void apply(QWidget* w, const CommSetupModel::Control& c)
{
    w->setVisible(c.visible);
    w->setEnabled(c.enabled);
}

// Buttons also take their caption from the model; labels get theirs set separately in refresh.
void apply(QAbstractButton* b, const CommSetupModel::Control& c)
{
    b->setText(c.caption);
    apply(static_cast<QWidget*>(b), c);
}
}  // namespace

frmComm::frmComm(Screens& screens, QWidget* parent) : QWidget(parent, Qt::Window), m_screens(screens)
{
    setObjectName(QStringLiteral("frmComm"));
    setFixedSize(TwipSize(kWidth, kHeight));
    setFont(ScreenFont(Face::Sans, 9));

    lblComm = new QLabel(QStringLiteral("Communications"), this);
    lblComm->setObjectName(QStringLiteral("lblComm"));
    lblComm->setFont(ScreenFont(Face::Sans, 16, true));
    lblComm->setAlignment(Qt::AlignCenter);
    SetTwipGeometry(lblComm, 0, 120, kWidth, 480);

    // The settings of the line, left to right.
    fraProto = makeFrame(this, QStringLiteral("fraProto"), QStringLiteral("Protocol"), 300, 780, 2700, 1560);
    optProto = makeGroup<3>(fraProto, QStringLiteral("optProto"), 2700);
    fraParity = makeFrame(this, QStringLiteral("fraParity"), QStringLiteral("Parity"), 3180, 780, 1800, 1560);
    optParity = makeGroup<3>(fraParity, QStringLiteral("optParity"), 1800);
    fraStopBits = makeFrame(this, QStringLiteral("fraStopBits"), QStringLiteral("Stop Bits"), 5160, 780, 2280, 1560);
    optStopBits = makeGroup<3>(fraStopBits, QStringLiteral("optStopBits"), 2280);
    fraDataBits = makeFrame(this, QStringLiteral("fraDataBits"), QStringLiteral("Data Bits"), 7620, 780, 1500, 1560);
    // The placeholder "8" is replaced by the model's dataBits() on the first refresh.
    lblDataBits = new QLabel(QStringLiteral("8  "), fraDataBits);
    lblDataBits->setObjectName(QStringLiteral("lblDataBits"));
    lblDataBits->setFont(ScreenFont(Face::Sans, 12, true));
    lblDataBits->setAlignment(Qt::AlignCenter);
    SetTwipGeometry(lblDataBits, 150, 480, 1200, 600);

    fraType = makeFrame(this, QStringLiteral("fraType"), QStringLiteral("Device Type"), 300, 2520, 4680, 1950);
    optDevice = makeGroup<4>(fraType, QStringLiteral("optDevice"), 4680);

    // The communications type: one button a link.
    lblType = new QLabel(QStringLiteral("Communications Type ?"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    lblType->setFont(ScreenFont(Face::Sans, 10, true));
    SetTwipGeometry(lblType, 5400, 2520, 4500, 330);
    cmd232 = makeButton(this, QStringLiteral("cmd232"), QStringLiteral("RS-232   (USB)"), 5400, 2880, 3720, 405);
    cmd485FD = makeButton(this, QStringLiteral("cmd485FD"), QStringLiteral("RS-485 Full Duplex  (USB)"), 5400, 3360,
                          3720, 405);
    cmd485HD =
        makeButton(this, QStringLiteral("cmd485HD"), QStringLiteral("RS-485 Half Duplex  "), 5400, 3840, 3720, 405);
    cmdEthernet = makeButton(this, QStringLiteral("cmdEthernet"), QStringLiteral("Ethernet"), 5400, 4320, 3720, 405);
    cmdNone = makeButton(this, QStringLiteral("cmdNone"), QStringLiteral("None"), 5400, 4800, 3720, 405);

    // The one-meter question and the address entry.
    lblOne = new QLabel(this);
    lblOne->setObjectName(QStringLiteral("lblOne"));
    lblOne->setFont(ScreenFont(Face::Sans, 9, true));
    SetTwipGeometry(lblOne, 300, 5460, 7200, 330);
    cmdOneYes = makeButton(this, QStringLiteral("cmdOneYes"), QStringLiteral("YES"), 7680, 5400, 1080, 405);
    cmdOneNo = makeButton(this, QStringLiteral("cmdOneNo"), QStringLiteral("NO"), 8880, 5400, 1080, 405);
    lblInitial = new QLabel(this);
    lblInitial->setObjectName(QStringLiteral("lblInitial"));
    lblInitial->setWordWrap(true);
    SetTwipGeometry(lblInitial, 300, 5940, 7200, 540);
    txtInitial = new QLineEdit(this);
    txtInitial->setObjectName(QStringLiteral("txtInitial"));
    txtInitial->setFont(ScreenFont(Face::Sans, 10, true));
    SetTwipGeometry(txtInitial, 7680, 6000, 1080, 375);

    cmdHelp = makeButton(this, QStringLiteral("cmdHelp"), QStringLiteral("Help"), 7680, 6780, 1200, 450);
    cmdQuit = makeButton(this, QStringLiteral("cmdQuit"), QStringLiteral("Quit"), 9060, 6780, 1200, 450);

    CommSetupHooks hooks;
    // The codec reads the address from the engine's ReplyText, so the typed text is stored there
    // as Latin-1 before SetAsciiAddress runs.
    hooks.SetAsciiAddress = [this](const QString& typed) {
        // The typed address goes through ReplyText, as the codec reads it.
        m_screens.engine().ReplyText = typed.toLatin1();
        codec::SetAsciiAddress(m_screens.engine(), m_screens.setup());
    };
    hooks.ShowEstablish = [this] { m_screens.showEstablish(); };
    // The node screen is asked for first; this screen is hidden only when nodeSetup() returns one
    // afterwards.
    hooks.ShowNodeSetup = [this] {
        m_screens.showNodeSetup();
        // Only a real node screen takes this one's place.
        if (m_screens.nodeSetup()) hide();
    };
    // A pending file error is told before the selection screen opens.
    hooks.ShowSelection = [this] {
        reportFileError();
        m_screens.showSelection();
    };
    hooks.Quit = [this] { quit(); };
    // changed is connected before Form_Load runs at the end of the constructor, so the first
    // redraw already reaches refresh.
    m_model = std::make_unique<CommSetupModel>(m_screens.shell(), m_screens.setup(), std::move(hooks));
    connect(m_model.get(), &CommSetupModel::changed, this, &frmComm::refresh);

    // Each lambda captures its own index i by value, so every button reports its own position.
    for (int i = 0; i < 3; ++i) {
        connect(optProto[size_t(i)], &QRadioButton::clicked, this, [this, i] { m_model->ClickProtocol(i); });
        connect(optParity[size_t(i)], &QRadioButton::clicked, this, [this, i] { m_model->ClickParity(i); });
        connect(optStopBits[size_t(i)], &QRadioButton::clicked, this, [this, i] { m_model->ClickStopBits(i); });
    }
    for (int i = 0; i < 4; ++i)
        connect(optDevice[size_t(i)], &QRadioButton::clicked, this, [this, i] { m_model->ClickDevice(i); });
    CommSetupModel* model = m_model.get();
    connect(cmd232, &QPushButton::clicked, model, &CommSetupModel::cmd232_Click);
    connect(cmd485FD, &QPushButton::clicked, model, &CommSetupModel::cmd485FD_Click);
    connect(cmd485HD, &QPushButton::clicked, model, &CommSetupModel::cmd485HD_Click);
    connect(cmdEthernet, &QPushButton::clicked, model, &CommSetupModel::cmdEthernet_Click);
    connect(cmdNone, &QPushButton::clicked, model, &CommSetupModel::cmdNone_Click);
    connect(cmdOneYes, &QPushButton::clicked, model, &CommSetupModel::cmdOneYes_Click);
    connect(cmdOneNo, &QPushButton::clicked, model, &CommSetupModel::cmdOneNo_Click);
    // textEdited fires only for the operator's edits, not for setText, so the text refresh writes
    // back into the box does not loop into the model.
    connect(txtInitial, &QLineEdit::textEdited, model, &CommSetupModel::setInitialText);
    // Enter hands the box's current text to the model.
    connect(txtInitial, &QLineEdit::returnPressed, this, [this] { m_model->txtInitial_Enter(txtInitial->text()); });
    connect(cmdHelp, &QPushButton::clicked, this, [this] { m_screens.showHelp(); });
    connect(cmdQuit, &QPushButton::clicked, model, &CommSetupModel::cmdQuit_Click);

    // Activation runs again when this screen becomes the active one after
    // another screen of the program was (help closed, Back); switching to
    // another program and back does not count.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        // A null window means the whole program lost focus, which is not counted as another screen
        // becoming active.
        if (w && w != windowHandle()) m_otherScreenWasActive = true;
    });
    // An activation met while an attempt or a node operation runs waits for
    // its end: re-reading the file then would change the values under it.
    connect(&m_screens, &Screens::operationsEnded, this, [this] {
        // Two cases run here: an activation deferred because an operation was running, and a
        // WindowActivate that was skipped for the same reason while this screen is still the
        // active one.
        if (m_activationDeferred || (m_otherScreenWasActive && isActiveWindow())) Form_Activate();
    });

    // Form_Load
    PlaceForm(this, m_screens.shell());
    m_model->Form_Load();
}

frmComm::~frmComm() = default;

void frmComm::Form_Activate()
{
    // The activation is remembered, and the values stay as they are until operationsEnded.
    if (m_screens.operationRunning()) {
        m_activationDeferred = true;
        return;
    }
    m_activationDeferred = false;
    ++m_activations;
    // Clearing the flag means the next activation needs another screen of the program to have been
    // active first.
    m_otherScreenWasActive = false;
    m_model->Form_Activate();
    reportFileError();
}

bool frmComm::event(QEvent* e)
{
    // The focus shows from the moment the screen opens (Qt otherwise draws
    // it only once a key has moved it): Return presses the button shown.
    if (e->type() == QEvent::Show) setAttribute(Qt::WA_KeyboardFocusChange);
    // During an operation nothing is deferred here; the flag stays set, and the operationsEnded
    // handler runs the activation if this screen is still active.
    if (e->type() == QEvent::WindowActivate && m_otherScreenWasActive && !m_screens.operationRunning()) Form_Activate();
    return QWidget::event(e);
}

void frmComm::refresh()
{
    const CommSetupModel& m = *m_model;
    setWindowTitle(m.windowCaption());
    for (int i = 0; i < 3; ++i) {
        apply(optProto[size_t(i)], m.protocol(i));
        apply(optParity[size_t(i)], m.parity(i));
        apply(optStopBits[size_t(i)], m.stopBits(i));
    }
    for (int i = 0; i < 4; ++i) apply(optDevice[size_t(i)], m.device(i));
    // A selection out of range, such as -1, leaves the group's check as it was.
    const auto check = [](auto& group, int selected) {
        if (selected >= 0 && selected < int(group.size())) group[size_t(selected)]->setChecked(true);
    };
    check(optProto, m.selectedProtocol());
    check(optParity, m.selectedParity());
    check(optStopBits, m.selectedStopBits());
    check(optDevice, m.selectedDevice());
    lblDataBits->setText(m.dataBits());
    apply(cmd232, m.button(CommSetupModel::Cmd232));
    apply(cmd485FD, m.button(CommSetupModel::Cmd485FD));
    apply(cmd485HD, m.button(CommSetupModel::Cmd485HD));
    apply(cmdEthernet, m.button(CommSetupModel::CmdEthernet));
    apply(cmdNone, m.button(CommSetupModel::CmdNone));
    lblOne->setText(m.oneMeterLabel().caption);
    apply(lblOne, m.oneMeterLabel());
    apply(cmdOneYes, m.oneYes());
    apply(cmdOneNo, m.oneNo());
    lblInitial->setText(m.addressLabel().caption);
    apply(lblInitial, m.addressLabel());
    apply(txtInitial, m.addressBox());
    // The text is written only when it differs, so a box that already matches is not reset under
    // the operator's typing.
    if (txtInitial->text() != m.initialText()) txtInitial->setText(m.initialText());

    QWidget* target = nullptr;
    // Focus moves only when the model asks for a target, and a disabled target is passed over.
    switch (m_model->takeFocus()) {
        case CommSetupModel::Focus::Unchanged:
            break;
        case CommSetupModel::Focus::Cmd232:
            target = cmd232;
            break;
        case CommSetupModel::Focus::Cmd485HD:
            target = cmd485HD;
            break;
        case CommSetupModel::Focus::CmdEthernet:
            target = cmdEthernet;
            break;
        case CommSetupModel::Focus::CmdOneYes:
            target = cmdOneYes;
            break;
        case CommSetupModel::Focus::CmdOneNo:
            target = cmdOneNo;
            break;
        case CommSetupModel::Focus::TxtInitial:
            target = txtInitial;
            break;
    }
    if (target && target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
}

void frmComm::reportFileError()
{
    // Each failure is told once: closing the box re-activates this screen,
    // which would otherwise meet the same failure and tell it again.
    const QString error = m_model->lastError();
    // An error equal to the last one told is skipped. An empty error resets the memory, so error
    // A, then no error, then A again tells A twice.
    if (error == m_reportedError) return;
    m_reportedError = error;
    if (!error.isEmpty())
        m_screens.showMessage(QStringLiteral("Settings.SSS in the program's folder could not be changed.|") + error,
                              QStringLiteral("Communications Setup"), false);
}

void frmComm::quit()
{
    // A failed save is told before the link is shut down.
    if (!m_model->lastError().isEmpty())
        m_screens.showMessage(
            QStringLiteral("Settings.SSS could not be saved; the last choices are lost.|") + m_model->lastError(),
            QStringLiteral("Quit"), true);
    m_screens.shutdownComm();
    // Setting m_quitting before close lets closeEvent accept during an operation and keeps it from
    // shutting down and ending the program a second time.
    m_quitting = true;
    close();
    m_screens.endProgram();
}

void frmComm::closeEvent(QCloseEvent* e)
{
    // Not while an attempt or a node operation runs: the end shuts the port
    // down under it.
    if (!m_quitting && m_screens.operationRunning()) {
        // Ignoring the event keeps the screen open while an operation runs.
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
    // Closed with the window frame: the program ends, without the save.
    if (!m_quitting) {
        // The flag is set first so that nothing running from here can repeat the shutdown.
        m_quitting = true;
        m_screens.shutdownComm();
        m_screens.endProgram();
    }
}

}  // namespace gs::ui
