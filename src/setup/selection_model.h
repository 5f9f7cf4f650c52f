#pragma once
// The rules of the instrument selection screens (the standard frmApp and the
// private-label frmAppQBX) without any drawing: which options are shown,
// selected and enabled, what each click writes into the setup string, and the
// hand-off on Continue (write, save, start the device program). The screens
// only map their widgets to this model; tests drive it directly.
#include "app/message_sink.h"
#include "app/program_launcher.h"
#include "setup/setup_state.h"

#include <QObject>
#include <QString>
#include <functional>

namespace gs {

// What the selection screens ask of the rest of the program.
struct SelectionHooks {
    std::function<void()> ShutdownComm;  // drains and closes the serial port
    std::function<void()> ShowComm;      // shows the communications setup screen
    std::function<void()> UnloadSplash;  // unloads the standard splash if loaded
    std::function<void()> Unload;        // unloads the selection screen itself
};

// Everything both editions share: the program-wide state, the folder, how to
// start a program and how to tell the operator.
struct SelectionContext {
    SetupState& Setup;
    QString Folder;
    qint16 BrandCode = 0;
    ProgramLauncher& Launcher;
    MessageSink& Messages;
    SelectionHooks Hooks;
    // Set to 1 by Quit on either screen. No screen reads it; it is kept for
    // whatever part of the program comes to ask whether a quit was asked for.
    qint16* QuitRequested = nullptr;
};

// frmApp, the standard edition.
class SelectionModel : public QObject {
    Q_OBJECT
public:
    enum Option { optDPM, optWT, optCTR, optDPMTxmr, optCTRTxmr, optQuintara, optQuintara2, OptionCount };

    // Where the focus goes after a handler: every option handler ends on Continue.
    enum class Focus { Unchanged, Continue };

    explicit SelectionModel(SelectionContext context, QObject* parent = nullptr);

    // The screen's fields: the chosen type, the series and the saved revision.
    qint16 InstrumentType() const { return m_instrumentType; }
    qint16 Series() const { return m_series; }
    qint16 Revision() const { return m_revision; }

    bool IsSelected(Option o) const { return m_selected[o]; }
    // Only the two series options are ever disabled.
    bool IsEnabled(Option o) const { return (o == optQuintara || o == optQuintara2) ? m_seriesEnabled : true; }
    // The model-prefix headers, the panel-meter model labels, Label9, Label10
    // and the two lines: shown only for the maker's own brand (1).
    bool ModelPrefixVisible() const { return m_prefixVisible; }
    QString SeriesCaption(int series) const;

    // The program the last Continue started ("" when none); for the screen's
    // tests and the status of the demonstration.
    QString LastStarted() const { return m_lastStarted; }
    // Where the last handler put the focus; cleared by reading it, so the
    // screen moves the focus once per handler and not on every redraw.
    Focus takeFocus()
    {
        const Focus f = m_focus;
        m_focus = Focus::Unchanged;
        return f;
    }

    // Event handlers, named as the screen's.
    void Form_Activate();
    void Click(Option o);  // an operator's click (or a selection from code)
    void cmdContin_Click();
    void cmdBack_Click();
    void cmdQuit_Click();

signals:
    void changed();  // selections, enabling, captions or the focus changed

private:
    void select(Option o);  // selection from code: runs the handler like a click
    void instrumentChosen(Option o, qint16 type);
    void transmitterChosen(Option o, qint16 type);

    SelectionContext m_ctx;
    qint16 m_instrumentType = 0;
    qint16 m_series = 1;
    qint16 m_revision = 0;
    Focus m_focus = Focus::Unchanged;
    bool m_selected[OptionCount] = {};
    bool m_seriesEnabled = true;
    bool m_prefixVisible = true;
    QString m_lastStarted;
};

// frmAppQBX, the private-label edition: its panel meter or its transmitter,
// always handed to the same program. It keeps its choice in DeviceType and
// works on the setup string in memory (it never reads Settings.SSS).
class PrivateLabelSelectionModel : public QObject {
    Q_OBJECT
public:
    explicit PrivateLabelSelectionModel(SelectionContext context, QObject* parent = nullptr);

    bool DpmSelected() const { return m_dpm; }
    bool TransmitterSelected() const { return !m_dpm; }
    static QString Title() { return QStringLiteral("KPM-3/ZST-GS Non-Device Application"); }
    QString LastStarted() const { return m_lastStarted; }

    void Form_Load();
    void optDPM_Click();
    void optDPMTxmr_Click();
    void cmdContin_Click();
    void cmdBack_Click();
    void cmdQuit_Click();

signals:
    void changed();

private:
    SelectionContext m_ctx;
    bool m_dpm = true;
    QString m_lastStarted;
};

}  // namespace gs
