#pragma once
// The traffic view: the decoded lines of a traffic recorder as a table (time,
// direction, hex, text, meaning), coloured by direction and by error, live
// while the engine records. Feed it a recorder (it follows it) or a fixed list
// of entries (a probe's, for instance). It has no buttons of its own; the
// traffic window adds Copy, Clear and Save.
#include "protocol/traffic_decoder.h"
#include "protocol/traffic_recorder.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QWidget>

class QTableView;
class QTimer;

namespace gs::ui {

class TrafficModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Direction, Hex, Text, Meaning, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void SetLines(QList<TrafficLine> lines);
    const QList<TrafficLine>& Lines() const { return m_lines; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<TrafficLine> m_lines;
};

class TrafficView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 150;
    static constexpr int kMinRefreshMs = 100;

    explicit TrafficView(QWidget* parent = nullptr);

    // Follows a recorder (null: none): it refreshes when the recorder records
    // (at most every kMinRefreshMs) and polls it every kPollMs. The recorder
    // must outlive the view, or be replaced with null first.
    void SetRecorder(TrafficRecorder* recorder);
    TrafficRecorder* Recorder() const { return m_recorder; }
    // Shows a fixed list of entries instead of a recorder's.
    void SetEntries(const QList<TrafficEntry>& entries);

    const QList<TrafficLine>& Lines() const { return m_model->Lines(); }
    QTableView* Table() const { return m_table; }
    // The lines as the saved text and the saved CSV; the selected rows' text.
    QString Text() const;
    QString Csv() const;
    QString SelectedText() const;

public slots:
    // Reads what is new in the recorder now.
    void Refresh();
    // Empties the view and the recorder.
    void Clear();

signals:
    void linesChanged(int count);

private:
    void showEntries(QList<TrafficEntry> entries, quint64 dropped);
    // A new entry was recorded: refresh now unless one ran very recently
    // (the poll then catches up), so a streaming line does not decode the
    // whole list on every event-loop pass.
    void entryRecorded();

    TrafficRecorder* m_recorder = nullptr;
    TrafficModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QTimer* m_poll = nullptr;
    quint64 m_seen = 0;
    quint64 m_dropped = 0;
    QElapsedTimer m_sinceRefresh;
    bool m_refreshQueued = false;
};

}  // namespace gs::ui
