/*
 * Builds the Bus window around a BusModel it owns and keeps the widgets in step with it through
 * the model's signals. changed redraws every label and button through sync, meterInserted adds one
 * table row at the model's index, and started empties the table. finished and useMeter are passed
 * on to whoever opened the window. The table's selection drives both the traffic view and whether
 * Use is enabled. Closing while a search runs cancels it and blocks until the search has finished.
 */
#include "frm_bus.h"

#include "ui/common/place_window.h"
#include "ui/traffic/traffic_view.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace gs::ui {
namespace {

// Table cells are enabled and selectable but carry no editable flag, so the operator cannot change
// a meter's values in the table.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

frmBus::frmBus(qint16 port, findmeter::BusSpace bus, findmeter::PortFactory factory, QWidget* parent,
               findmeter::BusTiming timing)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmBus"));
    setWindowTitle(tr("Bus inventory of COM%1").arg(port));
    // Parented to the window, so the model and its search are deleted with it. It is created
    // before any widget because sync reads it at the end of the constructor.
    m_model = new BusModel(port, std::move(bus), std::move(factory), timing, this);

    m_port = new QLabel;
    m_port->setObjectName(QStringLiteral("lblPort"));
    m_format = new QLabel;
    m_format->setObjectName(QStringLiteral("lblFormat"));
    m_format->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow(tr("Port:"), m_port);
    form->addRow(tr("Format:"), m_format);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("barProgress"));
    m_progress->setTextVisible(true);
    m_progress->setMinimumWidth(360);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);

    m_table = new QTableWidget(0, BusModel::Columns);
    m_table->setObjectName(QStringLiteral("tblMeters"));
    m_table->setHorizontalHeaderLabels(BusModel::Headers());
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Selection also resyncs the buttons, because Use is enabled only while a row is selected.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        showSelectedTraffic();
        sync();
    });
    // A double-click uses that row. Whether the meter is handed over at once or after the running
    // search ends is decided inside BusModel::Use.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { m_model->Use(row); });

    m_trafficTitle = new QLabel;
    m_trafficTitle->setObjectName(QStringLiteral("lblTraffic"));
    m_traffic = new TrafficView;
    m_traffic->setObjectName(QStringLiteral("trafficView"));

    m_start = new QPushButton(tr("Start"));
    m_start->setObjectName(QStringLiteral("cmdStart"));
    m_start->setToolTip(tr("Take the inventory of the line again"));
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_use = new QPushButton(tr("Use"));
    m_use->setObjectName(QStringLiteral("cmdUse"));
    m_use->setToolTip(
        tr("RS-485 with this meter's address on the setup screen, its port and rate on the establish screen, "
           "then Establish"));
    m_save = new QPushButton(tr("Save…"));
    m_save->setObjectName(QStringLiteral("cmdSave"));
    m_save->setToolTip(tr("Save the meters as CSV or JSON"));
    m_close = new QPushButton(tr("Close"));
    m_close->setObjectName(QStringLiteral("cmdClose"));
    connect(m_start, &QPushButton::clicked, m_model, &BusModel::Start);
    connect(m_cancel, &QPushButton::clicked, m_model, &BusModel::Cancel);
    connect(m_use, &QPushButton::clicked, this, [this] {
        // The selection is single-row, so only the first range's top row matters. With nothing
        // selected the click does nothing.
        const QList<QTableWidgetSelectionRange> sel = m_table->selectedRanges();
        if (!sel.isEmpty()) m_model->Use(sel.first().topRow());
    });
    connect(m_save, &QPushButton::clicked, this, &frmBus::Save);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    auto* progress = new QHBoxLayout;
    progress->addWidget(m_progress, 1);
    progress->addWidget(m_start);
    progress->addWidget(m_cancel);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_use);
    buttons->addWidget(m_save);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(progress);
    layout->addWidget(new QLabel(tr("Meters answering")));
    layout->addWidget(m_table, 2);
    layout->addLayout(buttons);
    layout->addWidget(m_trafficTitle);
    layout->addWidget(m_traffic, 3);
    resize(860, 720);

    connect(m_model, &BusModel::changed, this, &frmBus::sync);
    connect(m_model, &BusModel::meterInserted, this, &frmBus::insertRow);
    // A new search clears the rows; meterInserted then refills them. With the selection gone,
    // showSelectedTraffic falls back to its prompt.
    connect(m_model, &BusModel::started, this, [this] {
        m_table->setRowCount(0);
        showSelectedTraffic();
        emit busyChanged();
    });
    connect(m_model, &BusModel::finished, this, &frmBus::busyChanged);
    connect(m_model, &BusModel::useMeter, this, &frmBus::useMeter);
    // The first draw happens before the model has emitted anything.
    sync();
    showSelectedTraffic();
}

frmBus::~frmBus() = default;

void frmBus::insertRow(int row)
{
    // The row is inserted at the model's index, so the table keeps the model's address order. The
    // model must already hold the meter at that row, since each cell is read back from it.
    m_table->insertRow(row);
    for (int c = 0; c < BusModel::Columns; ++c) m_table->setItem(row, c, cell(m_model->Cell(row, c)));
}

void frmBus::sync()
{
    const BusModel& m = *m_model;
    const bool running = m.Running();
    m_port->setText(m.PortText());
    m_format->setText(m.FormatText());
    m_status->setText(m.StatusText());
    // The range is at least 0..1, so a total of 0 never gives QProgressBar an equal minimum and
    // maximum, which it draws as a busy indicator.
    m_progress->setRange(0, std::max(1, m.Total()));
    // While running, done is clamped to the total, so done 250 of 247 shows 247. Once ended the
    // bar is full at the total, or 0 when there is none.
    m_progress->setValue(running ? std::min(m.Done(), std::max(1, m.Total())) : (m.Total() ? m.Total() : 0));
    // Before any search has found a total or a meter, the bar stays empty.
    if (!running && m.Meters().isEmpty() && m.Total() == 0) m_progress->setValue(0);
    m_progress->setFormat(m.ProgressText().isEmpty() ? QStringLiteral(" ") : m.ProgressText());
    // Start needs an idle search and the owner's permission. Cancel is only for a running search.
    // Save needs an ended search with at least one meter.
    m_start->setEnabled(!running && m.StartAllowed());
    m_cancel->setEnabled(running);
    m_use->setEnabled(m.UseAllowed() && !m_table->selectedRanges().isEmpty());
    m_save->setEnabled(!running && !m.Meters().isEmpty());
}

void frmBus::showSelectedTraffic()
{
    const QList<QTableWidgetSelectionRange> sel = m_table->selectedRanges();
    const int row = sel.isEmpty() ? -1 : sel.first().topRow();
    // The row is checked against the model's list as well as the selection, so a row the model
    // does not hold shows the prompt instead of indexing past the list.
    if (row < 0 || row >= m_model->Meters().size()) {
        m_trafficTitle->setText(tr("Traffic: select a meter to see its identification."));
        m_traffic->SetEntries({});
        return;
    }
    const findmeter::BusMeter& b = m_model->Meters()[row];
    m_trafficTitle->setText(tr("Traffic of the meter at address %1: its identification").arg(b.meter.addressText));
    m_traffic->SetEntries(b.traffic);
}

void frmBus::Save()
{
    QString path = m_savePath;
    // A preset path skips the dialog. Otherwise the dialog suggests a name such as bus-COM3.csv
    // for port 3.
    if (path.isEmpty())
        path = QFileDialog::getSaveFileName(this, tr("Save the bus inventory"),
                                            QStringLiteral("bus-COM%1.csv").arg(m_model->Port()),
                                            tr("CSV (*.csv);;JSON (*.json)"));
    // An empty path means the dialog was cancelled, so nothing is written.
    if (path.isEmpty()) return;
    QString error;
    // Whatever text the model put into error is shown as the warning.
    if (!m_model->Save(path, &error)) QMessageBox::warning(this, tr("Save"), error);
}

void frmBus::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape is taken here; Escape with a modifier goes on to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (Running())
            Cancel();
        else
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmBus::showEvent(QShowEvent* event)
{
    // Over the screen that opens it, wholly on that screen.
    if (!m_placed && parentWidget()) PlaceOver(this, parentWidget());
    m_placed = true;
    QWidget::showEvent(event);
}

void frmBus::closeEvent(QCloseEvent* event)
{
    // Closing stops the search; the window goes once the port is closed.
    if (Running()) {
        m_model->Cancel();
        // WaitFinished blocks until the search thread ends, so the port is closed before the
        // window closes.
        m_model->Search().WaitFinished();
    }
    QWidget::closeEvent(event);
}

}  // namespace gs::ui
