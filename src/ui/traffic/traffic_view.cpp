/*
 * Shows recorded traffic as a five-column, read-only table. TrafficModel holds the decoded lines
 * and maps each one to display text, colours and alignment. TrafficView feeds it from a
 * TrafficRecorder in two ways: a listener that queues entryRecorded after each recording,
 * throttled by kMinRefreshMs, and a kPollMs timer that calls Refresh. Refresh rebuilds the whole
 * model only when the recorder's last sequence or drop count has changed, and showEntries keeps
 * the table at the bottom when it was already there. SetEntries instead shows a fixed list with no
 * recorder attached.
 */
#include "traffic_view.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace gs::ui {

void TrafficModel::SetLines(QList<TrafficLine> lines)
{
    // The model is reset in full rather than by row inserts, because every refresh replaces the
    // whole list.
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

// The table is flat: any valid parent has no children.
int TrafficModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }
int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end of the list give an empty value rather than indexing out of range.
    if (!index.isValid() || index.row() >= m_lines.size()) return {};
    const TrafficLine& l = m_lines[index.row()];
    // Engine events carry no bytes to show, so their Hex and Text cells stay empty.
    const bool event = l.What == TrafficEntry::Kind::Event;
    switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the cell, so text cut off in a narrow column can be read in full.
        case Qt::ToolTipRole:
            switch (index.column()) {
                case Time:
                    return QStringLiteral("%1 ms").arg(l.Ms);
                case Direction:
                    return TrafficDirection(l);
                case Hex:
                    return event ? QString() : TrafficHex(l.Bytes);
                case Text:
                    return event ? QString() : TrafficText(l.Bytes);
                case Meaning:
                    return l.Meaning;
                default:
                    return {};
            }
        case Qt::ForegroundRole:
            // Sent in blue, received in green, the engine's events in grey;
            // errors in red.
            if (l.Error) return QBrush(QColor(0xB0, 0x00, 0x00));
            if (l.What == TrafficEntry::Kind::Sent) return QBrush(QColor(0x00, 0x3C, 0xB4));
            if (l.What == TrafficEntry::Kind::Received) return QBrush(QColor(0x00, 0x78, 0x28));
            return QBrush(QColor(0x60, 0x60, 0x60));
        case Qt::BackgroundRole:
            // Only error rows get a background; all other rows keep the view's default.
            if (l.Error) return QBrush(QColor(0xFF, 0xE4, 0xE4));
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == Time) return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display text is given; the vertical header is hidden by the view.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Time:
            return tr("Time");
        case Direction:
            return tr("Dir");
        case Hex:
            return tr("Hex");
        case Text:
            return tr("Text");
        case Meaning:
            return tr("Meaning");
        default:
            return {};
    }
}

TrafficView::TrafficView(QWidget* parent) : QWidget(parent)
{
    m_model = new TrafficModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tblTraffic"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Row height is the font height plus 4 pixels, fixed rather than measured row by row.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->setWordWrap(false);
    m_table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QHeaderView* h = m_table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    // Widths are counted in digits of the fixed font: 10 for time, 4 for direction, 30 for hex and
    // 14 for text; Meaning, the last column, stretches.
    const int digit = m_table->fontMetrics().horizontalAdvance(u'0');
    m_table->setColumnWidth(TrafficModel::Time, digit * 10);
    m_table->setColumnWidth(TrafficModel::Direction, digit * 4);
    m_table->setColumnWidth(TrafficModel::Hex, digit * 30);
    m_table->setColumnWidth(TrafficModel::Text, digit * 14);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &TrafficView::Refresh);
}

void TrafficView::SetRecorder(TrafficRecorder* recorder)
{
    // The old recorder is detached first so its listener no longer calls into this view.
    if (m_recorder) m_recorder->SetListener(nullptr);
    m_recorder = recorder;
    if (m_recorder) {
        // Same thread: a queued call, so the refresh runs in the event-loop
        // pass of the engine's next wait, never inside the recording.
        m_recorder->SetListener([view = QPointer<TrafficView>(this)] {
            // The flag coalesces a burst: while one entryRecorded call is queued, further entries
            // queue none. The QPointer drops the call if the view has been destroyed.
            if (!view || view->m_refreshQueued) return;
            view->m_refreshQueued = true;
            QMetaObject::invokeMethod(view.data(), &TrafficView::entryRecorded, Qt::QueuedConnection);
        });
    }
    // The counters are reset so that the next Refresh compares against the new recorder.
    m_seen = 0;
    m_dropped = 0;
    if (m_recorder) {
        m_poll->start();
        Refresh();
    } else {
        m_poll->stop();
        // Without a recorder the table empties and polling stops.
        showEntries({}, 0);
    }
}

void TrafficView::SetEntries(const QList<TrafficEntry>& entries)
{
    // Detaching first stops the poll and the listener, which would otherwise replace the fixed
    // list on the next refresh.
    SetRecorder(nullptr);
    showEntries(entries, 0);
}

void TrafficView::entryRecorded()
{
    // The flag is cleared first so the next recording can queue another call.
    m_refreshQueued = false;
    // Within kMinRefreshMs of the last refresh nothing is redrawn now; the poll timer's next tick
    // picks up the new entries.
    if (!m_sinceRefresh.isValid() || m_sinceRefresh.elapsed() >= kMinRefreshMs) Refresh();
}

void TrafficView::Refresh()
{
    if (!m_recorder) return;
    const quint64 last = m_recorder->LastSequence();
    const quint64 dropped = m_recorder->Dropped();
    // An unchanged sequence and drop count mean there is nothing new, so the model is not rebuilt.
    if (last == m_seen && dropped == m_dropped) return;
    m_seen = last;
    m_dropped = dropped;
    m_sinceRefresh.start();
    showEntries(m_recorder->Entries(), dropped);
}

void TrafficView::showEntries(QList<TrafficEntry> entries, quint64 dropped)
{
    // Follow the newest line unless the operator scrolled up to read.
    QScrollBar* bar = m_table->verticalScrollBar();
    // This is read before the model reset, which moves the scroll bar; a value within one step of
    // the maximum counts as being at the end.
    const bool atEnd = bar->value() >= bar->maximum() - 1;
    QList<TrafficLine> lines = DecodeTraffic(entries);
    if (dropped > 0) {
        TrafficLine note;
        note.Meaning = tr("(%1 older entries dropped)").arg(dropped);
        // The note becomes the first row, with only Meaning set, and it counts as a line: 200
        // entries with 5 dropped report 201 lines.
        lines.prepend(note);
    }
    m_model->SetLines(std::move(lines));
    if (atEnd) m_table->scrollToBottom();
    emit linesChanged(int(m_model->Lines().size()));
}

void TrafficView::Clear()
{
    if (m_recorder) m_recorder->Clear();
    // Taking the recorder's current sequence means Refresh sees nothing new until another entry
    // arrives.
    m_seen = m_recorder ? m_recorder->LastSequence() : 0;
    m_dropped = 0;
    m_model->SetLines({});
    emit linesChanged(0);
}

QString TrafficView::Text() const
{
    QString out;
    // Every line ends with a newline, the last one included.
    for (const TrafficLine& l : Lines()) out += TrafficLineText(l) + u'\n';
    return out;
}

QString TrafficView::Csv() const { return TrafficReportCsv(Lines()); }

QString TrafficView::SelectedText() const
{
    QList<int> rows;
    for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) rows << i.row();
    if (rows.isEmpty()) return Text();
    // Selected rows come in the order they were clicked; sorting puts them back in table order.
    std::sort(rows.begin(), rows.end());
    QString out;
    for (int r : rows) out += TrafficLineText(Lines()[r]) + u'\n';
    return out;
}

}  // namespace gs::ui
