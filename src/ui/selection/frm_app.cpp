/*
 * Builds the two instrument selection screens as fixed-size grey windows with absolutely placed
 * widgets, and mirrors each screen's option buttons from its selection model. A click is passed to
 * the model, then sync copies the model's selection (and on frmApp enablement, series captions and
 * prefix visibility) back onto the widgets; the model's changed signal runs the same sync. Each
 * screen wraps the context's Unload hook so that unloading hides, signals and deletes the screen
 * before the caller's hook runs. frmApp also reruns its activation whenever it becomes active
 * after another window of the program had focus, and defers it while an operation holds it.
 */
#include "frm_app.h"

#include "ui/common/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>

namespace gs::ui {
namespace {

// Sets object name and pixel geometry, and returns the widget with its own type so callers can
// keep using it.
template <typename W>
W* place(W* w, const char* name, int x, int y, int width, int height)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 22)
{
    return place(new QLabel(text, parent), name, x, y, w, h);
}

// A 3-pixel sunken horizontal rule, used under each "Model Prefix" heading.
QFrame* line(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* l = place(new QFrame(parent), name, x, y, w, 3);
    l->setFrameShape(QFrame::HLine);
    l->setFrameShadow(QFrame::Sunken);
    return l;
}

// Option buttons whose selection the model decides: a click asks the model,
// and the model may leave every option of a frame cleared.
QRadioButton* option(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* o = place(new QRadioButton(text, parent), name, x, y, w, 26);
    // Without auto-exclusion Qt neither clears the sibling options nor refuses to clear the
    // clicked one, so what stays checked after a click is whatever sync sets from the model.
    o->setAutoExclusive(false);
    return o;
}

void greyBackground(QWidget* w)
{
    QPalette p = w->palette();
    // Background grey (192,192,192); autofill below makes the widget paint it.
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    // On the grey screen the style's disabled text would vanish: a darker grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(112, 112, 112));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void bringToFront(QWidget* w)
{
    // raise is skipped on the offscreen platform; activation is always requested.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
    w->activateWindow();
}

// The screen's own step runs first, then the caller's hook when one was given; the context is
// taken by value, changed and returned.
SelectionContext withUnload(SelectionContext ctx, std::function<void()> own)
{
    auto theirs = ctx.Hooks.Unload;
    ctx.Hooks.Unload = [own, theirs] {
        own();
        if (theirs) theirs();
    };
    return ctx;
}

}  // namespace

frmApp::frmApp(SelectionContext context, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmApp"));
    // The model is a child of the screen, and its Unload hook calls back into this screen.
    m_model = new SelectionModel(withUnload(std::move(context), [this] { unload(); }), this);
    setWindowTitle(QStringLiteral("Non-Device Application"));
    setFont(ScreenFont(Face::Serif, 12, true));
    greyBackground(this);
    setFixedSize(580, 400);

    label(this, "lblSelect", QStringLiteral("Select Instrument and Series"), 20, 12, 400, 26);

    auto* fraMeter = place(new QGroupBox(QStringLiteral("Panel Meter"), this), "fraMeter", 20, 48, 260, 170);
    m_options[SelectionModel::optDPM] = option(fraMeter, "optDPM", QStringLiteral("DPM"), 14, 50, 120);
    m_options[SelectionModel::optWT] = option(fraMeter, "optWT", QStringLiteral("Weight Meter"), 14, 85, 130);
    m_options[SelectionModel::optCTR] = option(fraMeter, "optCTR", QStringLiteral("Counter/Timer"), 14, 120, 135);
    // The headings, prefix labels and rules of both frames, shown or hidden together by sync from
    // ModelPrefixVisible.
    m_prefixControls << label(fraMeter, "label4", QStringLiteral("Model Prefix"), 150, 24, 105)
                     << label(fraMeter, "Label5", QStringLiteral("  K1 - K4"), 150, 52, 100)
                     << label(fraMeter, "Label6", QStringLiteral(" KW1- KW2"), 150, 87, 100)
                     << label(fraMeter, "Label7", QStringLiteral("  K5 - K8"), 150, 122, 100)
                     << line(fraMeter, "Line1", 10, 46, 240);

    auto* fraTXMR = place(new QGroupBox(QStringLiteral("Transmitter"), this), "fraTXMR", 300, 48, 260, 170);
    m_options[SelectionModel::optDPMTxmr] = option(fraTXMR, "optDPMTxmr", QStringLiteral("Analog Input"), 14, 50, 125);
    m_options[SelectionModel::optCTRTxmr] =
        option(fraTXMR, "optCTRTxmr", QStringLiteral("Counter/Timer"), 14, 100, 135);
    m_prefixControls << label(fraTXMR, "Label8", QStringLiteral("Model Prefix"), 150, 24, 105)
                     << label(fraTXMR, "Label9", QStringLiteral("KT2, KT4"), 150, 52, 105)
                     << label(fraTXMR, "Label10", QStringLiteral("KT6, KT8"), 150, 102, 105)
                     << line(fraTXMR, "Line2", 10, 46, 240);
    // These three labels are not in m_prefixControls, so sync never hides them.
    label(fraTXMR, "lblAI", QStringLiteral("KTE2, KTE4"), 150, 72, 105);
    label(fraTXMR, "lblCT1", QStringLiteral("KTE6, KTE8"), 150, 122, 105);
    label(fraTXMR, "lblCT2", QStringLiteral("KTS6, KTSE6"), 150, 142, 105);

    auto* frame1 = place(new QGroupBox(QStringLiteral("Series"), this), "Frame1", 20, 228, 260, 100);
    m_options[SelectionModel::optQuintara] = option(frame1, "optQuintara", QStringLiteral("Quintara"), 14, 30, 230);
    m_options[SelectionModel::optQuintara2] =
        option(frame1, "optQuintara2", QStringLiteral("Quintara Series 2"), 14, 62, 230);

    auto* back = place(new QPushButton(QStringLiteral("Back"), this), "cmdBack", 300, 350, 80, 33);
    m_contin = place(new QPushButton(QStringLiteral("Continue"), this), "cmdContin", 388, 350, 95, 33);
    auto* quit = place(new QPushButton(QStringLiteral("Quit"), this), "cmdQuit", 491, 350, 69, 33);

    // m_options is indexed by the model's Option values, so array slots and enum order must agree;
    // sync runs right after the click so the button is corrected even if the model emits no
    // change.
    for (int i = 0; i < SelectionModel::OptionCount; ++i) {
        connect(m_options[i], &QRadioButton::clicked, this, [this, i] {
            m_model->Click(SelectionModel::Option(i));
            sync();
        });
    }
    connect(m_model, &SelectionModel::changed, this, &frmApp::sync);
    connect(back, &QPushButton::clicked, m_model, &SelectionModel::cmdBack_Click);
    connect(m_contin, &QPushButton::clicked, m_model, &SelectionModel::cmdContin_Click);
    connect(quit, &QPushButton::clicked, m_model, &SelectionModel::cmdQuit_Click);
    // Only a focus change to another window of this application counts (a non-null window other
    // than this one); moving to another program gives a null window and is ignored.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        if (w && w != windowHandle()) m_otherScreenWasActive = true;
    });
    sync();
}

// Runs the activation directly rather than waiting for the WindowActivate event.
void frmApp::ShowScreen()
{
    show();
    bringToFront(this);
    Form_Activate();
}

// While held, only the deferral is recorded; otherwise both flags are cleared, so further
// WindowActivate events do nothing until another window takes focus, and the count rises before
// the model rebuilds.
void frmApp::Form_Activate()
{
    if (m_held && m_held()) {
        m_activationDeferred = true;
        return;
    }
    m_activationDeferred = false;
    m_otherScreenWasActive = false;
    ++m_activations;
    m_model->Form_Activate();
}

void frmApp::ActivationResumed()
{
    // Runs an activation that was deferred, or one missed because the screen became active while
    // held after another window.
    if (m_activationDeferred || (m_otherScreenWasActive && isActiveWindow())) Form_Activate();
}

// m_otherScreenWasActive starts true, so the first activation counts, and afterwards turns
// repeated activate events into one activation per return from another window.
bool frmApp::event(QEvent* e)
{
    // Every time the screen becomes active its selections are rebuilt from
    // Settings.SSS, which an establish may have rewritten meanwhile.
    if (e->type() == QEvent::WindowActivate && m_otherScreenWasActive && !m_unloading && !(m_held && m_held()))
        Form_Activate();
    return QWidget::event(e);
}

void frmApp::sync()
{
    for (int i = 0; i < SelectionModel::OptionCount; ++i) {
        const auto o = SelectionModel::Option(i);
        m_options[i]->setChecked(m_model->IsSelected(o));
        m_options[i]->setEnabled(m_model->IsEnabled(o));
    }
    m_options[SelectionModel::optQuintara]->setText(m_model->SeriesCaption(1));
    m_options[SelectionModel::optQuintara2]->setText(m_model->SeriesCaption(2));
    for (QWidget* w : m_prefixControls) w->setVisible(m_model->ModelPrefixVisible());
    // Focus goes to Continue only when the model's takeFocus answers Continue.
    if (m_model->takeFocus() == SelectionModel::Focus::Continue) m_contin->setFocus();
}

// m_unloading is set first so that closeEvent and event ignore this screen; deleteLater lets the
// model call that led here return before the screen is deleted.
void frmApp::unload()
{
    m_unloading = true;
    hide();
    emit unloaded();
    deleteLater();
}

void frmApp::closeEvent(QCloseEvent* event)
{
    // Closing the window is Quit: the screen unloads, the program goes on.
    // Not while an attempt runs: Quit shuts the port down.
    if (!m_unloading && m_held && m_held()) {
        event->ignore();
        return;
    }
    event->accept();
    // An accepted close goes through the model's Quit, as the Quit button does, except when
    // already unloading.
    if (!m_unloading) m_model->cmdQuit_Click();
}

// The private-label screen has two options, no activation tracking and no hold.
frmAppQBX::frmAppQBX(SelectionContext context, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmAppQBX"));
    m_model = new PrivateLabelSelectionModel(withUnload(std::move(context), [this] { unload(); }), this);
    setWindowTitle(QStringLiteral("Non-Device Application"));
    setFont(ScreenFont(Face::Serif, 12, true));
    greyBackground(this);
    setFixedSize(500, 260);

    label(this, "lblSelect", QStringLiteral("Select Instrument "), 20, 12, 300, 26);
    auto* fraMeter = place(new QGroupBox(QStringLiteral("Panel Meter"), this), "fraMeter", 20, 50, 210, 90);
    m_dpm = option(fraMeter, "optDPM", QStringLiteral("KPM-3"), 20, 40, 160);
    auto* fraTXMR = place(new QGroupBox(QStringLiteral("Transmitter"), this), "fraTXMR", 260, 50, 210, 90);
    m_txmr = option(fraTXMR, "optDPMTxmr", QStringLiteral("ZST"), 20, 40, 160);
    auto* back = place(new QPushButton(QStringLiteral("Back"), this), "cmdBack", 200, 200, 80, 33);
    auto* contin = place(new QPushButton(QStringLiteral("Continue"), this), "cmdContin", 288, 200, 95, 33);
    auto* quit = place(new QPushButton(QStringLiteral("Quit"), this), "cmdQuit", 391, 200, 79, 33);

    connect(m_dpm, &QRadioButton::clicked, this, [this] {
        m_model->optDPM_Click();
        sync();
    });
    connect(m_txmr, &QRadioButton::clicked, this, [this] {
        m_model->optDPMTxmr_Click();
        sync();
    });
    connect(m_model, &PrivateLabelSelectionModel::changed, this, &frmAppQBX::sync);
    connect(back, &QPushButton::clicked, m_model, &PrivateLabelSelectionModel::cmdBack_Click);
    connect(contin, &QPushButton::clicked, m_model, &PrivateLabelSelectionModel::cmdContin_Click);
    connect(quit, &QPushButton::clicked, m_model, &PrivateLabelSelectionModel::cmdQuit_Click);

    // Form_Load.
    setWindowTitle(PrivateLabelSelectionModel::Title());
    // Form_Load is run before the first sync so the buttons start from the model's loaded
    // selection.
    m_model->Form_Load();
    sync();
}

void frmAppQBX::ShowScreen()
{
    show();
    bringToFront(this);
}

// Only the checked state is copied; the model's enablement is not applied here.
void frmAppQBX::sync()
{
    m_dpm->setChecked(m_model->DpmSelected());
    m_txmr->setChecked(m_model->TransmitterSelected());
}

void frmAppQBX::unload()
{
    m_unloading = true;
    hide();
    emit unloaded();
    deleteLater();
}

// Unlike frmApp, closing is never refused, even while an operation runs.
void frmAppQBX::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!m_unloading) m_model->cmdQuit_Click();
}

}  // namespace gs::ui
