#include "frm_ec.h"

#include "protocol/frame_codec.h"
#include "protocol/port_map.h"
#include "protocol/port_trouble.h"
#include "protocol/setup_search.h"
#include "ui/bus/frm_bus.h"
#include "ui/common/option_group.h"
#include "ui/common/twips.h"
#include "ui/findmeter/frm_find_meter.h"
#include "ui/ports/frm_ports.h"
#include "ui/traffic/frm_traffic.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

Q_LOGGING_CATEGORY(lcEstablishScreen, "gaugeset.establish.screen")

namespace gs::ui {
namespace {

QColor toColor(double bgr)
{
    const Rgb c = ColorToRgb(bgr);
    return QColor(c.r, c.g, c.b);
}

void setBackground(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    // On the grey screen the style's disabled text would vanish: a darker grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(112, 112, 112));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

template <typename W>
W* named(W* w, const QString& name, const QRect& geometry)
{
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

void apply(QWidget* w, const EstablishModel::Control& c)
{
    w->setVisible(c.visible);
    w->setEnabled(c.enabled);
}

// The hourglass for exactly the length of the attempt, whatever way it ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

frmEC::frmEC(EstablishContext context, QWidget* parent) : QWidget(parent, Qt::Window), m_ctx(std::move(context))
{
    setObjectName(QStringLiteral("frmEC"));
    m_model = new EstablishModel(m_ctx.Setup, m_ctx.Shell.Tables, m_ctx.Shell.BrandCode, m_ctx.Shell.ServiceMode, this);
    m_attempt = new EstablishAttempt(m_ctx.Engine, m_ctx.Shell.Folder, this);
    if (!m_ctx.Engine.Recorder()) {
        m_ownRecorder = std::make_unique<TrafficRecorder>(m_ctx.Shell.Settings.TrafficEntries);
        m_ctx.Engine.SetRecorder(m_ownRecorder.get());
    }
    build();

    connect(m_model, &EstablishModel::changed, this, &frmEC::sync);
    // The attempt reports while it runs; the engine's waits yield to the
    // event loop, so the status line repaints during the exchange.
    connect(m_attempt, &EstablishAttempt::statusLineChanged, m_model, &EstablishModel::SetStatus);
    connect(m_attempt, &EstablishAttempt::meterTypeChanged, m_model, &EstablishModel::SetMeterType);
    connect(m_attempt, &EstablishAttempt::diagnosisChanged, this, [this](const QString& sentence) {
        m_lblDiagnosis->setText(sentence);
        m_lblDiagnosis->setVisible(!sentence.isEmpty());
        m_diagnosisFor = m_model->statusText();
    });

    // Form_Load.
    m_model->Form_Load();
    sync();
}

frmEC::~frmEC()
{
    // The traffic window follows the recorder: it goes first.
    delete m_frmTraffic.data();
    if (m_ctx.Engine.Recorder()) m_ctx.Engine.Recorder()->SetListener(nullptr);
    if (m_ownRecorder && m_ctx.Engine.Recorder() == m_ownRecorder.get()) m_ctx.Engine.SetRecorder(nullptr);
}

QString frmEC::DiagnosisText() const { return m_lblDiagnosis->isVisible() ? m_lblDiagnosis->text() : QString(); }

void frmEC::build()
{
    setFont(ScreenFont(Face::Serif, 12, true));
    setFixedSize(TwipSize(11880, 8190));
    setBackground(this, QColor(192, 192, 192));

    m_chkDGSpecial =
        named(new QCheckBox(QStringLiteral("DGSpecial"), this), "chkDGSpecial", TwipRect(240, 120, 1455, 375));

    // The Com frame is wider than the option captions need: beside each
    // option it names the device the COM number stands for on this machine.
    auto* fraECC = named(new QGroupBox(QStringLiteral("Com Ports"), this), "fraECC", TwipRect(2040, 480, 2940, 3975));
    const QFont small = DesktopFont(8);
    for (int n = 1; n <= 9; ++n) {
        auto* o = named(new QRadioButton(QStringLiteral("Com %1").arg(n), fraECC), QStringLiteral("optECC%1").arg(n),
                        TwipRect(240, 360 * n, 1095, 375));
        o->setAutoExclusive(false);
        m_optECC[size_t(n - 1)] = o;
        auto* d =
            named(new QLabel(fraECC), QStringLiteral("lblPortDevice%1").arg(n), TwipRect(1380, 360 * n, 1500, 375));
        d->setFont(small);
        m_portDevice[size_t(n - 1)] = d;
        connect(o, &QRadioButton::clicked, this, [this, n] {
            m_model->optECC_Click(n);
            sync();
        });
    }

    auto* fraVCP =
        named(new QGroupBox(QStringLiteral("Other Com Port"), this), "fraVCP", TwipRect(2040, 4560, 2130, 720));
    fraVCP->setFont(ScreenFont(Face::Tahoma, 9.75, true));
    m_txtVP = named(new QLineEdit(QStringLiteral("0"), fraVCP), "txtVP", TwipRect(600, 240, 465, 360));
    m_txtVP->setFont(ScreenFont(Face::Tahoma, 9.75, true));
    m_txtVP->installEventFilter(this);
    connect(m_txtVP, &QLineEdit::textEdited, m_model, &EstablishModel::txtVP_Change);

    auto* fraECB = named(new QGroupBox(QStringLiteral("Baud Rate"), this), "fraECB", TwipRect(5040, 480, 2175, 3975));
    for (int i = 0; i < 10; ++i) {
        auto* o =
            named(new QRadioButton(fraECB), QStringLiteral("optECB%1").arg(i), TwipRect(240, 360 * (i + 1), 1215, 330));
        o->setAutoExclusive(false);
        m_optECB[size_t(i)] = o;
        connect(o, &QRadioButton::clicked, this, [this, i] {
            m_model->optECB_Click(i);
            sync();
        });
    }

    m_cmdEstablish =
        named(new QPushButton(QStringLiteral("Establish"), this), "cmdEstablish", TwipRect(8040, 600, 2085, 495));
    m_cmdMMenuSC =
        named(new QPushButton(QStringLiteral("Main Menu"), this), "cmdMMenuSC", TwipRect(8040, 1320, 2085, 495));
    m_cmdDisplayTest = named(new QPushButton(this), "cmdDisplayTest", TwipRect(8040, 2040, 2085, 495));
    m_cmdChangeAddr = named(new QPushButton(QStringLiteral("Change Address"), this), "cmdChangeAddr",
                            TwipRect(8040, 2760, 2085, 495));
    // Beside the specified buttons, in the free space of the right column.
    m_cmdPorts = named(new QPushButton(tr("Ports…"), this), "cmdPorts", TwipRect(8040, 4680, 2085, 480));
    m_cmdPorts->setToolTip(
        tr("Every serial port of this machine: who may open it, who holds it, what gets in its "
           "way"));
    m_cmdFindMeter = named(new QPushButton(tr("Find Meter…"), this), "cmdFindMeter", TwipRect(8040, 3480, 2085, 480));
    m_cmdFindMeter->setToolTip(tr("Search the ports for a meter over rates, protocols and parities"));
    m_cmdTraffic = named(new QPushButton(tr("Traffic"), this), "cmdTraffic", TwipRect(8040, 4080, 2085, 480));
    m_cmdTraffic->setToolTip(tr("Every byte on the line, decoded, live during an attempt"));
    // Under the Baud Rate frame, in free space beside Ports…
    m_cmdBus = named(new QPushButton(tr("Bus…"), this), "cmdBus", TwipRect(5040, 4680, 2175, 480));
    m_cmdBus->setToolTip(tr("Every meter on the RS-485 line of the selected port, with its address and settings"));
    m_cmdBack = named(new QPushButton(QStringLiteral("Back"), this), "cmdBack", TwipRect(8640, 7440, 1245, 495));
    m_cmdQuit = named(new QPushButton(QStringLiteral("Quit"), this), "cmdQuit", TwipRect(10320, 7440, 1245, 495));
    m_cmdEstablish->installEventFilter(this);

    m_label1 = named(new QLabel(this), "Label1", TwipRect(600, 5520, 10335, 375));
    m_label1->setFrameShape(QFrame::Box);
    auto* meterT = named(new QLabel(QStringLiteral("Meter Type "), this), "lblMeterT", TwipRect(720, 6120, 1215, 255));
    meterT->adjustSize();
    m_lblMType = named(new QLabel(this), "lblMType", TwipRect(2040, 6120, 5055, 375));
    m_lblMType->setFrameShape(QFrame::Box);
    // Under the status line and the meter type, beside the specified layout:
    // what the line showed in a failed attempt and what to do.
    m_lblDiagnosis = named(new QLabel(this), "lblDiagnosis", TwipRect(600, 6600, 10350, 720));
    m_lblDiagnosis->setWordWrap(true);
    m_lblDiagnosis->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblDiagnosis->setFont(ScreenFont(Face::Sans, 9, true));
    m_lblDiagnosis->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lblDiagnosis->hide();

    connect(m_chkDGSpecial, &QCheckBox::clicked, m_model, &EstablishModel::chkDGSpecial_Click);
    connect(m_cmdEstablish, &QPushButton::clicked, this, &frmEC::cmdEstablish_Click);
    connect(m_cmdDisplayTest, &QPushButton::clicked, this, &frmEC::cmdDisplayTest_Click);
    connect(m_cmdMMenuSC, &QPushButton::clicked, this, &frmEC::cmdMMenuSC_Click);
    connect(m_cmdChangeAddr, &QPushButton::clicked, this, &frmEC::cmdChangeAddr_Click);
    connect(m_cmdBack, &QPushButton::clicked, this, &frmEC::cmdBack_Click);
    connect(m_cmdQuit, &QPushButton::clicked, this, &frmEC::cmdQuit_Click);
    connect(m_cmdPorts, &QPushButton::clicked, this, &frmEC::cmdPorts_Click);
    connect(m_cmdFindMeter, &QPushButton::clicked, this, &frmEC::cmdFindMeter_Click);
    connect(m_cmdTraffic, &QPushButton::clicked, this, &frmEC::cmdTraffic_Click);
    connect(m_cmdBus, &QPushButton::clicked, this, &frmEC::cmdBus_Click);

    // Each option group is one Tab stop, the arrow keys move inside it; the
    // right column's buttons in Tab order from the top down.
    OptionGroupKeys::Install({m_optECC.begin(), m_optECC.end()});
    OptionGroupKeys::Install({m_optECB.begin(), m_optECB.end()});
    setTabOrder(m_cmdChangeAddr, m_cmdFindMeter);
    setTabOrder(m_cmdFindMeter, m_cmdTraffic);
    setTabOrder(m_cmdTraffic, m_cmdPorts);
    setTabOrder(m_cmdPorts, m_cmdBus);
}

void frmEC::sync()
{
    const EstablishModel& m = *m_model;
    setWindowTitle(m.windowCaption());
    apply(m_chkDGSpecial, m.dgSpecial());
    m_chkDGSpecial->setChecked(m.dgSpecialChecked());
    for (int n = 1; n <= 9; ++n) {
        m_optECC[size_t(n - 1)]->setChecked(m.isPortSelected(n));
        m_optECC[size_t(n - 1)]->setEnabled(m.portOptionsEnabled());
    }
    if (m_txtVP->text() != m.otherPortBox().caption) m_txtVP->setText(m.otherPortBox().caption);
    m_txtVP->setEnabled(m.otherPortBox().enabled);
    for (int i = 0; i < 10; ++i) {
        QRadioButton* o = m_optECB[size_t(i)];
        o->setText(m.rate(i).caption);
        o->setVisible(m.rate(i).visible);
        o->setEnabled(m.rateOptionsEnabled());
        o->setChecked(m.selectedRate() == i);
    }
    apply(m_cmdEstablish, m.establish());
    // No attempt on a port a running search holds.
    if (searchHoldsPort()) m_cmdEstablish->setEnabled(false);
    apply(m_cmdMMenuSC, m.mainMenu());
    apply(m_cmdDisplayTest, m.displayTest());
    m_cmdDisplayTest->setText(m.displayTest().caption);
    apply(m_cmdChangeAddr, m.changeAddress());
    apply(m_cmdBack, m.back());
    apply(m_cmdQuit, m.quit());
    m_label1->setText(m.statusText());
    // The diagnosis goes with the failure it explains (a new port or rate
    // clears the status line).
    if (m.statusText() != m_diagnosisFor) m_lblDiagnosis->hide();
    setBackground(m_label1, toColor(m.statusColor()));
    m_lblMType->setText(m.meterTypeText());
    setBackground(m_lblMType, toColor(m.meterTypeColor()));

    switch (m_model->takeFocus()) {
        case EstablishModel::Focus::Establish:
            m_cmdEstablish->setFocus();
            break;
        case EstablishModel::Focus::MainMenu:
            m_cmdMMenuSC->setFocus();
            break;
        case EstablishModel::Focus::ChangeAddress:
            m_cmdChangeAddr->setFocus();
            break;
        case EstablishModel::Focus::Unchanged:
            break;
    }
}

void frmEC::refreshPortMap()
{
    // The map is read afresh, so an edited ComPorts.txt or an adapter
    // plugged in since shows at the next visit.
    const QList<ComPortNote> notes = ComPortNotes(m_ctx.Shell.Folder, m_ctx.DevRoot, 9);
    const QFontMetrics metrics(m_portDevice[0]->font());
    for (int n = 1; n <= 9; ++n) {
        const QString& device = notes[n - 1].Device;
        QString& text = m_portDeviceText[size_t(n - 1)];
        text = device.isEmpty() ? QStringLiteral("not mapped") : device;
        QString& problem = m_portProblem[size_t(n - 1)];
        problem = notes[n - 1].Problem;
        QLabel* label = m_portDevice[size_t(n - 1)];
        // The mark goes in front of the device within the same label, so
        // nothing on the screen moves.
        const QString mark = problem.isEmpty() ? QString() : QStringLiteral("\u26A0 ");
        label->setText(mark +
                       metrics.elidedText(text, Qt::ElideMiddle, label->width() - metrics.horizontalAdvance(mark)));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, problem.isEmpty() ? palette().color(QPalette::WindowText) : QColor(160, 0, 0));
        label->setPalette(p);
        QString tip = device.isEmpty() ? QStringLiteral("No device stands for Com %1 (see ComPorts.txt)").arg(n)
                                       : QStringLiteral("Com %1 is %2").arg(n).arg(device);
        if (!problem.isEmpty()) tip += QStringLiteral("\n") + problem + tr(" (see Ports…)");
        label->setToolTip(tip);
    }
}

QString frmEC::PortDeviceText(int port) const
{
    return port >= 1 && port <= 9 ? m_portDeviceText[size_t(port - 1)] : QString();
}

QString frmEC::PortProblem(int port) const
{
    return port >= 1 && port <= 9 ? m_portProblem[size_t(port - 1)] : QString();
}

void frmEC::cmdPorts_Click()
{
    if (!m_frmPorts) {
        DoctorEnvironment env;
        DoctorEnvironmentFor(m_ctx.DevRoot, &env);
        auto* w = new frmPorts(m_ctx.Shell.Folder, env, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->SetTestAllowed(!m_attempt->Running());
        connect(this, &frmEC::attemptRunning, w, [w](bool running) { w->SetTestAllowed(!running); });
        // A port mended in the window shows without its mark here.
        connect(w, &frmPorts::refreshed, this, [this] {
            if (!m_attempt->Running()) refreshPortMap();
        });
        m_frmPorts = w;
    }
    m_frmPorts->show();
    m_frmPorts->raise();
    m_frmPorts->activateWindow();
}

QWidget* frmEC::PortsWindow() const { return m_frmPorts; }
QWidget* frmEC::FindMeterWindow() const { return m_frmFindMeter; }
QWidget* frmEC::TrafficWindow() const { return m_frmTraffic; }
QWidget* frmEC::BusWindow() const { return m_frmBus; }

bool frmEC::searchHoldsPort() const
{
    if (m_frmBus && m_frmBus->Running() && m_frmBus->Port() == m_ctx.Setup.CommPort) return true;
    return m_frmFindMeter && m_frmFindMeter->BusyPorts().contains(m_ctx.Setup.CommPort);
}

void frmEC::cmdFindMeter_Click()
{
    if (!m_frmFindMeter) {
        // The ports of the screen's options and any other the map knows,
        // with the device each stands for.
        const PortMap map = PortMap::Load(m_ctx.Shell.Folder, m_ctx.DevRoot);
        QList<QPair<qint16, QString>> ports;
        for (const PortMap::Entry& e : map.Entries()) ports.append({e.number, e.device});
        const findmeter::SearchSpace base = findmeter::SearchSpaceFromSetup(m_ctx.Setup);
        auto* w = new frmFindMeter(
            ports, base, m_findMeterPorts ? m_findMeterPorts : findmeter::SystemPortFactory(m_ctx.Shell.Folder), this);
        // Two COM numbers that reach one device are searched once, as scan does;
        // simulated ports in tests have no device files to compare.
        if (!m_findMeterPorts) w->Search().SetIdentity(findmeter::SystemPortIdentity(m_ctx.Shell.Folder));
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->SetStartAllowed(!m_attempt->Running());
        connect(this, &frmEC::attemptRunning, w, [w](bool running) { w->SetStartAllowed(!running); });
        connect(w, &frmFindMeter::busyChanged, this, &frmEC::sync);
        connect(w, &frmFindMeter::useMeter, this, &frmEC::UseFoundMeter);
        connect(w, &frmFindMeter::busRequested, this, &frmEC::OpenBus);
        m_frmFindMeter = w;
    }
    m_frmFindMeter->show();
    m_frmFindMeter->raise();
    m_frmFindMeter->activateWindow();
}

void frmEC::UseFoundMeter(const findmeter::FoundMeter& meter)
{
    if (m_model->AttemptRunning() || m_attempt->Running()) return;
    // Protocol and parity as the communications setup screen's clicks set
    // them (Custom ASCII runs without parity).
    const int parity = meter.line.protocol == 0 ? 0 : meter.line.parity;
    bool chosen = false;
    if (m_ctx.Hooks.ChooseProtocol) chosen = m_ctx.Hooks.ChooseProtocol(meter.line.protocol, parity);
    if (!chosen) m_model->UseFoundSettings(meter.line.protocol, parity);
    selectAndEstablish(meter.port, meter.line.baud);
}

void frmEC::selectAndEstablish(qint16 port, qint32 baud)
{
    // The port and the rate as the operator's clicks on this screen.
    if (port >= 1 && port <= 9) {
        m_model->optECC_Click(port);
    } else {
        m_model->txtVP_Change(QString::number(port));
        m_model->CommitPendingOtherPort();
    }
    for (int i = 0; i < 10; ++i)
        if (m_model->rate(i).visible && m_model->rate(i).caption == QString::number(baud)) {
            m_model->optECB_Click(i);
            break;
        }
    sync();
    raise();
    activateWindow();
    cmdEstablish_Click();
}

void frmEC::cmdBus_Click()
{
    m_model->CommitPendingOtherPort();
    OpenBus(m_ctx.Setup.CommPort);
}

void frmEC::OpenBus(qint16 port)
{
    if (port < 1) return;
    // One window; a finished inventory of another port gives way.
    if (m_frmBus && m_frmBus->Port() != port && !m_frmBus->Running()) {
        m_frmBus->close();
        delete m_frmBus.data();
    }
    const bool fresh = !m_frmBus;
    if (fresh) {
        findmeter::BusSpace bus;
        bus.space = findmeter::SearchSpaceFromSetup(m_ctx.Setup);
        // A line of several meters is RS-485 (two wires unless the setup
        // says four).
        bus.space.link = busHalfDuplex() ? findmeter::Link::Rs485Half : findmeter::Link::Rs485Full;
        bus.space.address = -1;
        auto* w = new frmBus(
            port, bus, m_findMeterPorts ? m_findMeterPorts : findmeter::SystemPortFactory(m_ctx.Shell.Folder), this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->SetStartAllowed(!m_attempt->Running());
        connect(this, &frmEC::attemptRunning, w, [w](bool running) { w->SetStartAllowed(!running); });
        connect(w, &frmBus::busyChanged, this, &frmEC::sync);
        connect(w, &frmBus::useMeter, this, &frmEC::UseBusMeter);
        m_frmBus = w;
    }
    m_frmBus->show();
    m_frmBus->raise();
    m_frmBus->activateWindow();
    if (fresh) m_frmBus->Start();
}

bool frmEC::busHalfDuplex() const
{
    // A line of several meters is RS-485: two wires, unless the setup
    // already says four.
    return !(m_ctx.Setup.HalfDuplex == 0 && m_ctx.Setup.MultiMeterBus == 1);
}

void frmEC::UseBusMeter(const findmeter::FoundMeter& meter)
{
    if (m_model->AttemptRunning() || m_attempt->Running() || meter.address < 1) return;
    const int parity = meter.line.protocol == 0 ? 0 : meter.line.parity;
    const bool halfDuplex = busHalfDuplex();
    bool chosen = false;
    if (m_ctx.Hooks.ChooseBusMeter)
        chosen = m_ctx.Hooks.ChooseBusMeter(meter.line.protocol, parity, halfDuplex, meter.address);
    if (!chosen) {
        // Without the setup screen: what its clicks write.
        m_model->UseFoundSettings(meter.line.protocol, parity);
        SetupState& s = m_ctx.Setup;
        s.HalfDuplex = halfDuplex ? 1 : 0;
        s.MultiMeterBus = 1;
        if (meter.line.protocol == 0) {
            m_ctx.Engine.Engine().ReplyText = QByteArray::number(meter.address);
            codec::SetAsciiAddress(m_ctx.Engine.Engine(), s);
        } else {
            s.MeterAddress = qint16(meter.address);
            s.ModbusAddressHex = (QStringLiteral("0") + QString::number(meter.address, 16).toUpper()).right(2);
        }
        m_model->SetChangeAddress(true);
    }
    selectAndEstablish(meter.port, meter.line.baud);
}

void frmEC::cmdTraffic_Click()
{
    if (!m_frmTraffic) {
        auto* w = new frmTraffic(m_ctx.Engine.Recorder(), this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        m_frmTraffic = w;
    }
    m_frmTraffic->show();
    m_frmTraffic->raise();
    m_frmTraffic->activateWindow();
}

void frmEC::ShowScreen()
{
    show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
    activateWindow();
    Form_Activate();
}

void frmEC::Form_Activate()
{
    refreshPortMap();
    m_model->Form_Activate();
}

void frmEC::SetChangeAddress(bool shown) { m_model->SetChangeAddress(shown); }

bool frmEC::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_cmdEstablish && event->type() == QEvent::MouseButtonPress && m_cmdEstablish->isEnabled()) {
        // The right button makes one attempt that leaves out the final
        // configuration write to the meter; any other button clears that,
        // and its click makes the attempt. The keyboard leaves it as it is.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            m_attempt->SetSkipMeterWrite(true);
            cmdEstablish_Click();
            return true;
        }
        m_attempt->SetSkipMeterWrite(false);
    }
    if (watched == m_txtVP && event->type() == QEvent::FocusOut) m_model->txtVP_LostFocus();
    return QWidget::eventFilter(watched, event);
}

void frmEC::cmdEstablish_Click()
{
    if (m_model->AttemptRunning() || m_attempt->Running() || searchHoldsPort()) return;
    QPointer<frmEC> self(this);
    m_model->CommitPendingOtherPort();
    m_model->AttemptStarted();
    emit busyChanged(true);
    emit attemptRunning(true);
    EstablishReport report;
    {
        WaitCursor hourglass;
        report = m_attempt->Run();
    }
    if (!self) return;
    m_model->AttemptFinished(report.Success, report.OfferDisplayTest, report.OfferChangeAddress);
    QString why = AttemptPortNotes(report, m_ctx.Setup.CommPort, m_ctx.Shell.Folder, m_ctx.DevRoot).join(u'\n');
    if (!report.SaveError.isEmpty()) why = QStringLiteral("Settings.SSS could not be saved: %1").arg(report.SaveError);
    m_label1->setToolTip(why);
    refreshPortMap();
    emit attemptRunning(false);
    emit busyChanged(false);
    if (report.ShowInstrumentSelection && m_ctx.Hooks.ShowSelection) m_ctx.Hooks.ShowSelection();
}

void frmEC::blocked(const std::function<void()>& work)
{
    setEnabled(false);
    emit busyChanged(true);
    QPointer<frmEC> self(this);
    work();
    if (!self) return;
    setEnabled(true);
    emit busyChanged(false);
}

void frmEC::cmdDisplayTest_Click()
{
    const bool start = m_model->cmdDisplayTest_Click();
    blocked([&] { m_ctx.Engine.SendDisplayTest(start); });
}

bool frmEC::save()
{
    QString error;
    if (m_model->SaveSettings(m_ctx.Shell.Folder, &error)) return true;
    m_ctx.Messages.ShowMessage(QStringLiteral("Settings.SSS could not be saved in the folder %1.|%2")
                                   .arg(QDir::toNativeSeparators(m_ctx.Shell.Folder), error),
                               QStringLiteral("Settings.SSS"));
    return false;
}

void frmEC::cmdMMenuSC_Click()
{
    m_model->MainMenuReset();
    // The port is freed for the device program.
    blocked([&] { m_ctx.Engine.ShutdownComm(); });
    QString message;
    if (!m_model->StartDeviceProgram(m_ctx.Launcher, m_ctx.Shell.Folder, m_ctx.Engine.Engine().SeriesTwo, &message)) {
        // Both screens stay and the program goes on.
        m_ctx.Messages.ShowMessage(message, ProgramStartFailedTitle());
        return;
    }
    if (m_ctx.Hooks.UnloadComm) m_ctx.Hooks.UnloadComm();
    unload();
    if (m_ctx.Hooks.HandedOver) m_ctx.Hooks.HandedOver();
}

void frmEC::cmdChangeAddr_Click()
{
    unload();
    if (m_ctx.Hooks.ShowComm) m_ctx.Hooks.ShowComm();
}

void frmEC::cmdBack_Click()
{
    // A failed save is reported; going back does not depend on it.
    save();
    unload();
    if (m_ctx.Hooks.ShowComm) m_ctx.Hooks.ShowComm();
}

void frmEC::cmdQuit_Click()
{
    blocked([&] {
        // The end of a display test goes out whether or not one is running.
        if (m_ctx.Engine.Port().PortOpen()) m_ctx.Engine.SendDisplayTest(false);
    });
    save();
    blocked([&] { m_ctx.Engine.ShutdownComm(); });
    if (m_ctx.Hooks.UnloadComm) m_ctx.Hooks.UnloadComm();
    unload();
    if (m_ctx.Hooks.EndProgram) m_ctx.Hooks.EndProgram();
}

void frmEC::unload()
{
    m_unloading = true;
    hide();
    emit unloaded();
    deleteLater();
}

void frmEC::closeEvent(QCloseEvent* event)
{
    if (m_unloading) {
        event->accept();
        return;
    }
    // Not while an exchange is on the line. Otherwise closing the window
    // leaves like Change Address: the link is shut down (the port belongs to
    // this screen) and the communications setup screen comes back; nothing
    // is saved, as a closed window saves nothing elsewhere.
    if (m_model->AttemptRunning() || !isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    m_ctx.Engine.ShutdownComm();
    cmdChangeAddr_Click();
}

}  // namespace gs::ui
