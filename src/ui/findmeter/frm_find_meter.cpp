/*
 * Builds the Find Meter window and shows in it what a FindMeterSearch reports. The constructor
 * lays out check boxes for ports, rates, protocols and parities, a table with a row per port, a
 * table of meters found and a traffic view. It also connects the search's progress, found,
 * portFinished, finished and probeTraffic signals to the matching on* slots. Start turns the
 * checked boxes into a SearchSpace through Chosen, rebuilds the port rows and starts the search;
 * reports find their row again by port through m_rowPorts. Use hands a meter over at once, or
 * during a search cancels it and keeps the row in m_pendingUse until onFinished emits useMeter.
 */
#include "frm_find_meter.h"

#include "protocol/port_doctor.h"
#include "ui/common/place_window.h"
#include "ui/traffic/traffic_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace gs::ui {
namespace {

// Column indices of the per-port table; RowColumns is their count and sets the table's column
// count.
enum RowColumn { ColPort, ColTrying, ColTried, ColProgress, ColElapsed, ColLeft, ColResult, RowColumns };
// Column indices of the found-meters table; RColUse holds each row's Use button and RColumns is
// the count.
enum ResultColumn {
    RColPort,
    RColRate,
    RColProtocol,
    RColParity,
    RColAddress,
    RColMeter,
    RColRevision,
    RColUse,
    RColumns
};

// Milliseconds as seconds with one decimal, e.g. 1500 gives "1.5 s".
QString seconds(qint64 ms) { return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1); }

// A read-only cell: enabled and selectable but without Qt::ItemIsEditable, so a double-click opens
// no editor.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

// The port list fixes which COM numbers are offered and in what order; base gives the rates
// offered and every field Chosen leaves as it is; the factory goes to the search.
frmFindMeter::frmFindMeter(QList<QPair<qint16, QString>> ports, findmeter::SearchSpace base,
                           findmeter::PortFactory factory, QWidget* parent)
    : QWidget(parent, Qt::Window), m_base(std::move(base)), m_ports(std::move(ports))
{
    setObjectName(QStringLiteral("frmFindMeter"));
    setWindowTitle(tr("Find Meter"));
    // Parented to the window, so Qt deletes the search with it.
    m_search = new findmeter::FindMeterSearch(std::move(factory), {}, this);
    connect(m_search, &findmeter::FindMeterSearch::progress, this, &frmFindMeter::onProgress);
    connect(m_search, &findmeter::FindMeterSearch::found, this, &frmFindMeter::onFound);
    connect(m_search, &findmeter::FindMeterSearch::portFinished, this, &frmFindMeter::onPortFinished);
    connect(m_search, &findmeter::FindMeterSearch::finished, this, &frmFindMeter::onFinished);
    connect(m_search, &findmeter::FindMeterSearch::probeTraffic, this, &frmFindMeter::onProbeTraffic);

    auto* top = new QHBoxLayout;
    auto* portsBox = new QGroupBox(tr("Ports"));
    auto* portsLayout = new QVBoxLayout(portsBox);
    // One box per offered port, keyed by COM number in m_portBoxes so Chosen and PortBox find it
    // again; a port with no device is still listed, marked as not mapped.
    for (const auto& [number, device] : m_ports) {
        auto* b =
            new QCheckBox(QStringLiteral("COM%1  %2").arg(number).arg(device.isEmpty() ? tr("(not mapped)") : device));
        b->setObjectName(QStringLiteral("chkPort%1").arg(number));
        b->setChecked(true);
        // The console's or a login's port is listed, never searched.
        if (const QString reserved = ReservedPortReason(device); !reserved.isEmpty()) {
            b->setText(b->text() + tr("  (skipped: %1)").arg(reserved));
            b->setChecked(false);
            b->setEnabled(false);
            // updateButtons reads this property, so a reserved box stays disabled after a search,
            // when the other boxes are enabled again.
            b->setProperty("reserved", true);
        }
        portsLayout->addWidget(b);
        m_portBoxes.insert(number, b);
    }
    portsLayout->addStretch();
    top->addWidget(portsBox, 2);

    auto* ratesBox = new QGroupBox(tr("Rates"));
    auto* ratesLayout = new QGridLayout(ratesBox);
    for (int i = 0; i < m_base.rates.size(); ++i) {
        auto* b = new QCheckBox(QString::number(m_base.rates[i]));
        b->setChecked(true);
        // Rates fill a grid five rows deep, column by column: the seventh rate (i = 6) lands in
        // row 1, column 1.
        ratesLayout->addWidget(b, i % 5, i / 5);
        m_rateBoxes.insert(m_base.rates[i], b);
    }
    top->addWidget(ratesBox, 1);

    auto* lineBox = new QGroupBox(tr("Protocols and parities"));
    auto* lineLayout = new QVBoxLayout(lineBox);
    // The index p is the protocol code Chosen puts in the space (0 Custom ASCII, 1 Modbus RTU, 2
    // Modbus ASCII), so the boxes must be appended in this order.
    for (qint16 p = 0; p <= 2; ++p) {
        auto* b = new QCheckBox(p == 0 ? tr("Custom ASCII") : p == 1 ? tr("Modbus RTU") : tr("Modbus ASCII"));
        b->setChecked(true);
        lineLayout->addWidget(b);
        m_protocolBoxes << b;
    }
    // Likewise p is the parity code: 0 none, 1 odd, 2 even, read back as m_parityBoxes[p].
    for (qint16 p = 0; p <= 2; ++p) {
        auto* b = new QCheckBox(p == 0 ? tr("No parity") : p == 1 ? tr("Odd parity") : tr("Even parity"));
        b->setChecked(true);
        lineLayout->addWidget(b);
        m_parityBoxes << b;
    }
    lineLayout->addStretch();
    top->addWidget(lineBox, 1);

    m_rows = new QTableWidget(0, RowColumns);
    m_rows->setObjectName(QStringLiteral("tblRows"));
    m_rows->setHorizontalHeaderLabels(
        {tr("Port"), tr("Trying"), tr("Tried"), tr("Progress"), tr("Elapsed"), tr("Left"), tr("Result")});
    m_rows->verticalHeader()->hide();
    m_rows->horizontalHeader()->setStretchLastSection(true);
    // The short columns as wide as their texts, so the combination tried and
    // the result keep the room; a text still cut has its whole in a tooltip.
    for (int c : {ColPort, ColTrying, ColTried, ColElapsed, ColLeft})
        m_rows->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The progress column keeps a fixed width, while Result, the last column, stretches.
    m_rows->setColumnWidth(ColProgress, 120);
    m_rows->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selecting a port row clears the found table's selection and shows that port's latest try.
    connect(m_rows, &QTableWidget::itemSelectionChanged, this, &frmFindMeter::rowSelected);

    m_results = new QTableWidget(0, RColumns);
    m_results->setObjectName(QStringLiteral("tblFound"));
    m_results->setHorizontalHeaderLabels(
        {tr("Port"), tr("Rate"), tr("Protocol"), tr("Parity"), tr("Address"), tr("Meter"), tr("Revision"), QString()});
    m_results->verticalHeader()->hide();
    m_results->horizontalHeader()->setStretchLastSection(true);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_results, &QTableWidget::itemSelectionChanged, this, &frmFindMeter::foundSelected);
    // Room for four meters found (a bus of several) without scrolling.
    m_results->setMinimumHeight(4 * m_results->verticalHeader()->defaultSectionSize() +
                                m_results->horizontalHeader()->sizeHint().height() + 2 * m_results->frameWidth() +
                                m_results->style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    m_traffic = new TrafficView;
    m_traffic->setObjectName(QStringLiteral("trafficView"));
    m_trafficTitle = new QLabel;
    m_trafficTitle->setObjectName(QStringLiteral("lblTraffic"));
    // Single-shot: onProbeTraffic starts it only when it is idle, so a burst of tries repaints the
    // view at most once per kTrafficRefreshMs.
    m_trafficRefresh = new QTimer(this);
    m_trafficRefresh->setSingleShot(true);
    m_trafficRefresh->setInterval(kTrafficRefreshMs);
    connect(m_trafficRefresh, &QTimer::timeout, this, &frmFindMeter::showSelectedTraffic);

    m_start = new QPushButton(tr("Start"));
    m_start->setObjectName(QStringLiteral("cmdStart"));
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_close = new QPushButton(tr("Close"));
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setToolTip(tr("Close the window (a search running stops first)"));
    m_bus = new QPushButton(tr("Bus…"));
    m_bus->setObjectName(QStringLiteral("cmdBus"));
    m_bus->setToolTip(tr("Every meter on the line of the selected port, with its address and settings"));
    // The inventory is asked for only with a port selected and no search running.
    connect(m_bus, &QPushButton::clicked, this, [this] {
        if (const qint16 port = selectedPort(); port > 0 && !Running()) emit busRequested(port);
    });
    m_summary = new QLabel(tr("Every combination checked is tried; each try only reads from the meter."));
    m_summary->setObjectName(QStringLiteral("lblSummary"));
    m_summary->setWordWrap(true);
    connect(m_start, &QPushButton::clicked, this, &frmFindMeter::Start);
    connect(m_cancel, &QPushButton::clicked, this, &frmFindMeter::Cancel);
    // Close goes through close(), so closeEvent stops a running search before the window goes.
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_summary, 1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_bus);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(tr("Search")));
    layout->addWidget(m_rows, 2);
    layout->addWidget(new QLabel(tr("Meters found")));
    layout->addWidget(m_results, 2);
    layout->addWidget(m_trafficTitle);
    layout->addWidget(m_traffic, 2);
    // Sets the first enabled states, and the traffic title asks for a selection, since m_shown
    // starts as None.
    resize(960, 840);
    updateButtons();
    showSelectedTraffic();
}

frmFindMeter::~frmFindMeter() = default;

// The window keeps no running state of its own; both of these ask the search.
bool frmFindMeter::Running() const { return m_search->Running(); }

QList<qint16> frmFindMeter::BusyPorts() const { return m_search->BusyPorts(); }

// Starts from m_base so the other fields carry over, then keeps only the checked ports, rates,
// protocols and parities, in the order offered; the constructor gave each port and base rate a
// box.
findmeter::SearchSpace frmFindMeter::Chosen() const
{
    findmeter::SearchSpace s = m_base;
    s.ports.clear();
    for (const auto& port : m_ports)
        if (m_portBoxes.value(port.first)->isChecked()) s.ports << port.first;
    s.rates.clear();
    for (qint32 r : m_base.rates)
        if (m_rateBoxes.value(r)->isChecked()) s.rates << r;
    s.protocols.clear();
    s.parities.clear();
    for (qint16 p = 0; p <= 2; ++p) {
        if (m_protocolBoxes[p]->isChecked()) s.protocols << p;
        if (m_parityBoxes[p]->isChecked()) s.parities << p;
    }
    return s;
}

void frmFindMeter::Start()
{
    // A Start during a search, or while SetStartAllowed(false) holds, does nothing.
    if (Running() || !m_startAllowed) return;
    const findmeter::SearchSpace space = Chosen();
    // An empty plan means the checked boxes give nothing to try; the previous search's tables are
    // then left untouched.
    if (space.ports.isEmpty() || findmeter::OrderedPlan(space).isEmpty()) {
        m_summary->setText(tr("Check at least one port, one rate and one protocol."));
        return;
    }
    // Everything of the previous search goes: found meters, a pending Use, the kept traffic and
    // what was shown, so both tables and selectedPort start empty.
    m_found.clear();
    m_pendingUse = -1;
    m_latestProbe.clear();
    m_foundProbe.clear();
    m_shown = Shown::None;
    m_results->setRowCount(0);
    m_rows->setRowCount(0);
    showSelectedTraffic();
    // m_rowPorts[i] is the port of row i; rowOf depends on this order to route each report to its
    // row.
    m_rowPorts = space.ports;
    for (qint16 port : space.ports) {
        const int row = m_rows->rowCount();
        m_rows->insertRow(row);
        m_rows->setItem(row, ColPort, cell(QStringLiteral("COM%1").arg(port)));
        for (int c : {ColTried, ColElapsed, ColLeft, ColResult}) m_rows->setItem(row, c, cell(QString()));
        // A few dozen ports are searched at once; the others wait their turn
        // (their first progress replaces this).
        m_rows->setItem(row, ColTrying, cell(tr("waiting")));
        auto* bar = new QProgressBar;
        // A 0..1 range at 0 shows an empty bar until the first progress report sets the real
        // total.
        bar->setRange(0, 1);
        bar->setValue(0);
        bar->setTextVisible(false);
        m_rows->setCellWidget(row, ColProgress, bar);
    }
    m_summary->setText(tr("Searching %1 port(s)…").arg(space.ports.size()));
    m_search->Start(space);
    // Called after the search starts, so Running() is already true and the boxes and Start lock.
    updateButtons();
    emit busyChanged();
}

void frmFindMeter::Cancel()
{
    // Cancel only asks; the ports report as they stop, through onPortFinished and then onFinished.
    if (!Running()) return;
    m_search->Cancel();
    m_summary->setText(tr("Cancelling: every port stops within one try…"));
}

void frmFindMeter::SetStartAllowed(bool allowed)
{
    // updateButtons also disables every Use button while starting is not allowed.
    m_startAllowed = allowed;
    updateButtons();
}

// Boxes and Start are locked during a search; a Use button is enabled only when starting is
// allowed and no Use is pending, so one stop hands over at most one meter.
void frmFindMeter::updateButtons()
{
    const bool running = Running();
    m_start->setEnabled(!running && m_startAllowed);
    m_cancel->setEnabled(running);
    m_bus->setEnabled(!running && selectedPort() > 0);
    for (QCheckBox* b : m_portBoxes) b->setEnabled(!running && !b->property("reserved").toBool());
    for (QCheckBox* b : m_rateBoxes) b->setEnabled(!running);
    for (QCheckBox* b : m_protocolBoxes) b->setEnabled(!running);
    for (QCheckBox* b : m_parityBoxes) b->setEnabled(!running);
    for (int r = 0; r < m_results->rowCount(); ++r)
        if (QWidget* w = m_results->cellWidget(r, RColUse)) w->setEnabled(m_startAllowed && m_pendingUse < 0);
}

qint16 frmFindMeter::selectedPort() const
{
    // A port-table selection wins over a found-table one; the selection handlers clear the other
    // table, so usually only one is set.
    if (const QList<QTableWidgetSelectionRange> r = m_rows->selectedRanges(); !r.isEmpty())
        return m_rowPorts.value(r.first().topRow());
    if (const QList<QTableWidgetSelectionRange> f = m_results->selectedRanges(); !f.isEmpty())
        return f.first().topRow() < m_found.size() ? m_found[f.first().topRow()].port : qint16(0);
    return 0;
}

// -1 for a port outside this search, which the report handlers then ignore.
int frmFindMeter::rowOf(qint16 port) const { return int(m_rowPorts.indexOf(port)); }

void frmFindMeter::onProgress(const findmeter::Progress& p)
{
    const int row = rowOf(p.port);
    if (row < 0) return;
    // The rate, protocol word and parity word; pass 2 is marked as the full wait, as the traffic
    // title marks it.
    const QString trying =
        QStringLiteral("%1 %2 %3")
            .arg(p.current.baud)
            .arg(findmeter::ProtocolWord(p.current.protocol), findmeter::ParityWord(p.current.parity)) +
        (p.pass == 2 ? tr(" (full wait)") : QString());
    m_rows->item(row, ColTrying)->setText(trying);
    m_rows->item(row, ColTrying)->setToolTip(trying);
    m_rows->item(row, ColTried)->setText(QStringLiteral("%1/%2").arg(p.tried).arg(p.total));
    if (auto* bar = qobject_cast<QProgressBar*>(m_rows->cellWidget(row, ColProgress))) {
        // max(1, total) keeps the range non-empty for a port with nothing to try; tried 3 of 12
        // fills a quarter.
        bar->setRange(0, std::max(1, p.total));
        bar->setValue(p.tried);
    }
    m_rows->item(row, ColElapsed)->setText(seconds(p.elapsedMs));
    m_rows->item(row, ColLeft)->setText(seconds(p.leftMs));
}

void frmFindMeter::onFound(const findmeter::FoundMeter& m)
{
    // Row i of m_results and m_found[i] stay aligned: both only grow here and are cleared together
    // in Start, so Use and selectedPort index one by the other.
    m_found << m;
    const int row = m_results->rowCount();
    m_results->insertRow(row);
    m_results->setItem(row, RColPort, cell(QStringLiteral("COM%1").arg(m.port)));
    m_results->setItem(row, RColRate, cell(QString::number(m.line.baud)));
    m_results->setItem(row, RColProtocol, cell(findmeter::ProtocolWord(m.line.protocol)));
    m_results->setItem(row, RColParity, cell(findmeter::ParityWord(m.line.parity)));
    m_results->setItem(row, RColAddress, cell(m.addressText));
    m_results->setItem(row, RColMeter,
                       cell(m.exception ? tr("exception %1").arg(m.exception)
                                        : (m.meterName.isEmpty() ? tr("type %1").arg(m.type) : m.meterName)));
    m_results->setItem(row, RColRevision, cell(QString::number(m.revision)));
    auto* use = new QPushButton(tr("Use"));
    use->setObjectName(QStringLiteral("cmdUse%1").arg(row));
    use->setToolTip(tr("Choose this protocol, parity, port and rate and run Establish"));
    // The row is captured by value, which stays right because found rows are only appended.
    connect(use, &QPushButton::clicked, this, [this, row] { Use(row); });
    m_results->setCellWidget(row, RColUse, use);
    // Enables or disables the new Use button like the others.
    updateButtons();
}

void frmFindMeter::onPortFinished(const findmeter::PortOutcome& o)
{
    const int row = rowOf(o.port);
    if (row >= 0) {
        // Not found gives the reason alone; found gives "found", or "found; reason" when a reason
        // came too.
        QString text = o.found ? tr("found") : o.reason;
        if (o.found && !o.reason.isEmpty()) text += QStringLiteral("; ") + o.reason;
        m_rows->item(row, ColResult)->setText(text);
        m_rows->item(row, ColResult)->setToolTip(text);
        m_rows->item(row, ColLeft)->setText(seconds(0));
        // Full only when the port's search came to its end: a cancelled port
        // keeps what it got through, a failed port leaves out the try that
        // met the fault (a port that never opened shows nothing done).
        if (auto* bar = qobject_cast<QProgressBar*>(m_rows->cellWidget(row, ColProgress))) {
            // E.g. 12 combinations: a fault at try 5 shows 4, a cancel after 5 tries shows 5, a
            // port that found its meter or reached its end shows 12.
            const int done = o.portFault ? std::max(0, o.tried - 1) : o.tried;
            bar->setValue(o.found || (!o.cancelled && !o.portFault) ? bar->maximum() : std::min(done, bar->maximum()));
        }
    }
    // Each port that ends frees its hold, so busyChanged goes out per port as well as at the end.
    emit busyChanged();
}

void frmFindMeter::onFinished()
{
    // The whole search counts as cancelled when any port's outcome was.
    const bool cancelled = std::any_of(m_search->Outcomes().begin(), m_search->Outcomes().end(),
                                       [](const findmeter::PortOutcome& o) { return o.cancelled; });
    m_summary->setText(cancelled ? tr("Cancelled. %1 meter(s) found.").arg(m_found.size())
                                 : tr("Done. %1 meter(s) found.").arg(m_found.size()));
    // The pending Use is taken and cleared before updateButtons, so the Use buttons come back
    // enabled.
    const int use = std::exchange(m_pendingUse, -1);
    updateButtons();
    emit busyChanged();
    // Emitted last, after busyChanged, so listeners learn the search has ended before the
    // hand-over starts.
    if (use >= 0 && use < m_found.size() && m_startAllowed) emit useMeter(m_found[use]);
}

void frmFindMeter::onProbeTraffic(const findmeter::ProbeTraffic& t)
{
    // Traffic of a port with no row is dropped.
    if (rowOf(t.port) < 0) return;
    m_latestProbe.insert(t.port, t);
    // insert replaces the port's older try, so each port keeps at most its latest try and the one
    // that found its meter.
    if (t.found) m_foundProbe.insert(t.port, t);
    // Only the port row shown is refreshed, and a pending refresh is not restarted, so the view
    // lags a report by at most kTrafficRefreshMs.
    if (m_shown == Shown::PortRow && m_shownPort == t.port && !m_trafficRefresh->isActive()) m_trafficRefresh->start();
}

void frmFindMeter::rowSelected()
{
    const QList<QTableWidgetSelectionRange> sel = m_rows->selectedRanges();
    if (sel.isEmpty()) {
        // Deselection resets m_shown only when this table was the one shown.
        if (m_shown == Shown::PortRow) m_shown = Shown::None;
    } else {
        m_shown = Shown::PortRow;
        m_shownPort = m_rowPorts.value(sel.first().topRow());
        // The blocker keeps clearSelection from calling foundSelected and redrawing the traffic a
        // second time.
        const QSignalBlocker block(m_results);
        m_results->clearSelection();
    }
    showSelectedTraffic();
}

void frmFindMeter::foundSelected()
{
    const QList<QTableWidgetSelectionRange> sel = m_results->selectedRanges();
    if (sel.isEmpty()) {
        if (m_shown == Shown::FoundRow) m_shown = Shown::None;
    } else if (sel.first().topRow() < m_found.size()) {
        m_shown = Shown::FoundRow;
        m_shownPort = m_found[sel.first().topRow()].port;
        const QSignalBlocker block(m_rows);
        m_rows->clearSelection();
    }
    showSelectedTraffic();
}

void frmFindMeter::showSelectedTraffic()
{
    // Bus… depends on the selection, so each selection change sets it again here.
    if (m_bus) m_bus->setEnabled(!Running() && selectedPort() > 0);
    m_trafficRefresh->stop();
    // A found row shows the try that found its meter; a port row shows the port's latest try.
    const QHash<qint16, findmeter::ProbeTraffic>& kept = m_shown == Shown::FoundRow ? m_foundProbe : m_latestProbe;
    const auto it = kept.constFind(m_shownPort);
    if (m_shown == Shown::None || it == kept.cend()) {
        m_trafficTitle->setText(m_shown == Shown::None ? tr("Traffic: select a port or a meter found to see its try.")
                                                       : tr("Traffic of COM%1: no try yet.").arg(m_shownPort));
        m_traffic->SetEntries({});
        return;
    }
    const findmeter::ProbeTraffic& t = *it;
    // E.g. "Traffic of COM3, try 7: " then rate, protocol, parity and the wait, with a note when
    // this try found the meter.
    m_trafficTitle->setText(tr("Traffic of COM%1, try %2: %3 %4 %5, %6")
                                .arg(t.port)
                                .arg(t.index)
                                .arg(t.line.baud)
                                .arg(findmeter::ProtocolWord(t.line.protocol), findmeter::ParityWord(t.line.parity),
                                     t.pass == 1 ? tr("short wait") : tr("full wait")) +
                            (t.found ? tr(" (the try that found the meter)") : QString()));
    m_traffic->SetEntries(t.entries);
}

void frmFindMeter::Use(int row)
{
    // Ignored while starting is not allowed, while a Use already waits, or for a row outside
    // m_found.
    if (!m_startAllowed || m_pendingUse >= 0 || row < 0 || row >= m_found.size()) return;
    if (!Running()) {
        emit useMeter(m_found[row]);
        return;
    }
    // The meter is used at once: the search stops (every port within one
    // try, so no worker holds a port the attempt may need), then the
    // hand-over follows.
    m_pendingUse = row;
    m_search->Cancel();
    m_summary->setText(tr("Stopping the search to use the meter on COM%1…").arg(m_found[row].port));
    // With m_pendingUse set, every Use button is now disabled; onFinished emits useMeter once
    // every port has stopped.
    updateButtons();
}

void frmFindMeter::keyPressEvent(QKeyEvent* event)
{
    // Escape stops a search; with none running it closes the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (Running())
            Cancel();
        else
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmFindMeter::showEvent(QShowEvent* event)
{
    // Over the screen that opens it, wholly on that screen.
    if (!m_placed && parentWidget()) PlaceOver(this, parentWidget());
    // Placed on the first show only, so a window moved by the user keeps its place when shown
    // again.
    m_placed = true;
    QWidget::showEvent(event);
}

void frmFindMeter::closeEvent(QCloseEvent* event)
{
    // Closing stops the search; the window goes once every port is closed.
    if (Running()) {
        Cancel();
        // Waits for the search to end, so no worker still runs when the window closes.
        m_search->WaitFinished();
    }
    QWidget::closeEvent(event);
}

}  // namespace gs::ui
