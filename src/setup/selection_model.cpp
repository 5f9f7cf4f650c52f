#include "selection_model.h"

#include "app/numeric.h"
#include "setup/setup_store.h"

#include <QDir>

namespace gs {
namespace {

void reportSaveFailure(MessageSink& sink, const QString& folder, const QString& error)
{
    sink.ShowMessage(QStringLiteral("Settings.SSS could not be saved in the folder %1.|%2")
                         .arg(QDir::toNativeSeparators(folder), error),
                     QStringLiteral("Settings.SSS"));
}

// Starts the program and tells the operator when it could not be started;
// the screens and the program carry on either way.
QString startProgram(SelectionContext& ctx, const QString& fileName)
{
    if (fileName.isEmpty()) return {};
    QString message;
    if (!ctx.Launcher.StartProgram(ctx.Folder, fileName, &message)) {
        ctx.Messages.ShowMessage(message, ProgramStartFailedTitle());
        return {};
    }
    return fileName;
}

void call(const std::function<void()>& f)
{
    if (f) f();
}

}  // namespace

SelectionModel::SelectionModel(SelectionContext context, QObject* parent) : QObject(parent), m_ctx(std::move(context))
{
    m_prefixVisible = m_ctx.BrandCode == 1;
}

QString SelectionModel::SeriesCaption(int series) const
{
    if (m_ctx.BrandCode == 1) return series == 1 ? QStringLiteral("Quintara") : QStringLiteral("Quintara Series 2");
    return series == 1 ? QStringLiteral("Series 1") : QStringLiteral("Series 2");
}

void SelectionModel::Form_Activate()
{
    call(m_ctx.Hooks.UnloadSplash);
    m_prefixVisible = m_ctx.BrandCode == 1;
    for (Option o : {optDPM, optWT, optCTR, optDPMTxmr, optCTRTxmr}) m_selected[o] = false;

    QString error;
    if (!SetupStore(m_ctx.Folder).LoadForSelection(m_ctx.Setup, m_ctx.BrandCode, &error))
        reportSaveFailure(m_ctx.Messages, m_ctx.Folder, error);

    SetupState& s = m_ctx.Setup;
    m_instrumentType = static_cast<qint16>(s.Read(SetupField::Type));
    m_revision = static_cast<qint16>(s.Read(SetupField::Revision));
    m_series = 1;

    // The preselection: the option of the saved type, and the series by the
    // revision thresholds by which identification tells the newer series.
    struct Preselect {
        qint16 type;
        int option;         // -1: no option
        int revisionAbove;  // series 2 when the revision is above this; -1 always; 999 never
    };
    static constexpr Preselect kTable[] = {
        {1, optDPM, 31},     {2, optWT, 5}, {3, optCTR, 63},     {4, -1, -1},
        {5, optDPMTxmr, -1}, {6, -1, 999},  {7, optCTRTxmr, -1},
    };
    for (const Preselect& p : kTable) {
        if (p.type != m_instrumentType) continue;
        if (p.option >= 0) select(static_cast<Option>(p.option));
        if (m_revision > p.revisionAbove) m_series = 2;
    }
    select(m_series == 1 ? optQuintara : optQuintara2);

    if (s.CommEstablished == 1)
        s.WriteText(SetupField::LinkState, QStringLiteral("1"));
    else if (s.CommEstablished == 0)
        s.WriteText(SetupField::LinkState, QStringLiteral("0"));
    if (!SetupStore(m_ctx.Folder).Save(s, &error)) reportSaveFailure(m_ctx.Messages, m_ctx.Folder, error);
    emit changed();
}

void SelectionModel::select(Option o)
{
    // A selection made from code runs the click handler, as a click does; an
    // option that is already selected raises no click.
    if (m_selected[o]) return;
    Click(o);
}

void SelectionModel::instrumentChosen(Option o, qint16 type)
{
    // The three meters share one frame: choosing one clears the other two.
    m_selected[optDPM] = m_selected[optWT] = m_selected[optCTR] = false;
    m_selected[o] = true;
    m_instrumentType = type;
    m_ctx.Setup.WriteText(SetupField::Type, QString::number(type));
    m_selected[optDPMTxmr] = m_selected[optCTRTxmr] = false;
    m_seriesEnabled = true;
}

void SelectionModel::transmitterChosen(Option o, qint16 type)
{
    // Transmitters exist only in the newer series: the series is fixed at 2
    // and cannot be chosen.
    m_selected[optDPMTxmr] = m_selected[optCTRTxmr] = false;
    m_selected[o] = true;
    m_instrumentType = type;
    m_ctx.Setup.WriteText(SetupField::Type, QString::number(type));
    m_series = 2;
    m_selected[optDPM] = m_selected[optWT] = m_selected[optCTR] = false;
    m_selected[optQuintara] = m_selected[optQuintara2] = false;
    m_seriesEnabled = false;
}

void SelectionModel::Click(Option o)
{
    switch (o) {
        case optDPM:
            instrumentChosen(o, 1);
            break;
        case optWT:
            instrumentChosen(o, 2);
            break;
        case optCTR:
            instrumentChosen(o, 3);
            break;
        case optDPMTxmr:
            transmitterChosen(o, 5);
            break;
        case optCTRTxmr:
            transmitterChosen(o, 7);
            break;
        case optQuintara:
        case optQuintara2:
            m_selected[optQuintara] = o == optQuintara;
            m_selected[optQuintara2] = o == optQuintara2;
            m_series = o == optQuintara ? 1 : 2;
            break;
        case OptionCount:
            return;
    }
    m_focus = Focus::Continue;
    emit changed();
}

void SelectionModel::cmdContin_Click()
{
    m_lastStarted.clear();
    m_ctx.Setup.WriteText(SetupField::Type, QString::number(m_instrumentType));
    QString error;
    if (!SetupStore(m_ctx.Folder).Save(m_ctx.Setup, &error)) {
        // The device program reads its settings from the file: without the
        // save it would start on the previous ones, so it is not started.
        reportSaveFailure(m_ctx.Messages, m_ctx.Folder, error);
        return;
    }
    m_lastStarted = startProgram(m_ctx, SelectionProgramFor(m_instrumentType, m_series));
}

void SelectionModel::cmdBack_Click() { call(m_ctx.Hooks.ShowComm); }

void SelectionModel::cmdQuit_Click()
{
    if (m_ctx.QuitRequested) *m_ctx.QuitRequested = 1;
    call(m_ctx.Hooks.ShutdownComm);
    call(m_ctx.Hooks.Unload);
}

PrivateLabelSelectionModel::PrivateLabelSelectionModel(SelectionContext context, QObject* parent)
    : QObject(parent), m_ctx(std::move(context))
{
}

void PrivateLabelSelectionModel::Form_Load() { optDPM_Click(); }

void PrivateLabelSelectionModel::optDPM_Click()
{
    m_dpm = true;
    m_ctx.Setup.DeviceType = 1;
    emit changed();
}

void PrivateLabelSelectionModel::optDPMTxmr_Click()
{
    m_dpm = false;
    m_ctx.Setup.DeviceType = 5;
    emit changed();
}

void PrivateLabelSelectionModel::cmdContin_Click()
{
    m_lastStarted.clear();
    SetupState& s = m_ctx.Setup;
    s.SetupString = PrivateLabelSetupString(s.SetupString, s.DeviceType);
    s.SetupLine2 = QString(kNodeLineLength, u'0');
    QString error;
    if (!SetupStore(m_ctx.Folder).Save(s, &error)) {
        reportSaveFailure(m_ctx.Messages, m_ctx.Folder, error);
        return;
    }
    m_lastStarted = startProgram(m_ctx, QString::fromLatin1(kPrivateLabelProgram));
}

void PrivateLabelSelectionModel::cmdBack_Click() { call(m_ctx.Hooks.ShowComm); }

void PrivateLabelSelectionModel::cmdQuit_Click()
{
    if (m_ctx.QuitRequested) *m_ctx.QuitRequested = 1;
    call(m_ctx.Hooks.ShutdownComm);
    call(m_ctx.Hooks.Unload);
}

}  // namespace gs
