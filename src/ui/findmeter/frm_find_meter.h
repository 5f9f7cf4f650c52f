#pragma once
// The Find Meter window: what to search (ports with their devices, rates,
// protocols, parities, all checked), Start, a row per port with the
// combination being tried, tried/total, a progress bar, time elapsed and time
// left, the meters found as they are found, and "Use" on a found meter.
// Below them, the traffic of the try selected: a port row shows its latest
// try, a found meter the try that found it, decoded as the traffic window
// decodes.
// Cancel or Escape stops every worker within one probe's wait; with no search
// running, Escape or Close closes the window. "Use" is offered as soon as a
// meter is found: it stops the search and hands the meter over. The search
// runs in worker threads (protocol/find_meter.h); this window only shows
// what they report.
#include "protocol/find_meter.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace gs::ui {

class TrafficView;

class frmFindMeter : public QWidget {
    Q_OBJECT
public:
    // The ports offered (COM number and the device it maps to); the search
    // space's rates, link, address and recorded combination; the factory
    // that makes each worker's port (the system's, or a test's).
    frmFindMeter(QList<QPair<qint16, QString>> ports, findmeter::SearchSpace base, findmeter::PortFactory factory,
                 QWidget* parent = nullptr);
    ~frmFindMeter() override;

    bool Running() const;
    QList<qint16> BusyPorts() const;
    const QList<findmeter::FoundMeter>& Found() const { return m_found; }
    findmeter::FindMeterSearch& Search() { return *m_search; }
    // The space the checked boxes give.
    findmeter::SearchSpace Chosen() const;
    QCheckBox* PortBox(qint16 port) const { return m_portBoxes.value(port); }
    QTableWidget* Rows() const { return m_rows; }
    QTableWidget* Results() const { return m_results; }
    TrafficView* Traffic() const { return m_traffic; }
    QLabel* TrafficTitle() const { return m_trafficTitle; }

public slots:
    void Start();
    void Cancel();
    // Hands the found meter of row `row` over to the establish screen.
    void Use(int row);
    // While an establish attempt runs, no search starts.
    void SetStartAllowed(bool allowed);

signals:
    void useMeter(const gs::findmeter::FoundMeter& meter);
    // The ports a search holds changed (empty when it ended).
    void busyChanged();
    // "Bus…": the inventory of the selected port's line.
    void busRequested(qint16 port);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onProgress(const findmeter::Progress& p);
    void onFound(const findmeter::FoundMeter& m);
    void onPortFinished(const findmeter::PortOutcome& o);
    void onFinished();
    void onProbeTraffic(const findmeter::ProbeTraffic& t);
    // A row of one table was selected: the other's selection goes.
    void rowSelected();
    void foundSelected();
    void showSelectedTraffic();
    void updateButtons();
    int rowOf(qint16 port) const;

    findmeter::SearchSpace m_base;
    findmeter::FindMeterSearch* m_search = nullptr;
    QList<QPair<qint16, QString>> m_ports;
    QHash<qint16, QCheckBox*> m_portBoxes;
    QHash<qint32, QCheckBox*> m_rateBoxes;
    QList<QCheckBox*> m_protocolBoxes, m_parityBoxes;
    QTableWidget* m_rows = nullptr;
    QTableWidget* m_results = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_bus = nullptr;
    // The port of the selected row (a port's or a meter's), 0 when none.
    qint16 selectedPort() const;
    // The found meter whose Use stopped the search: handed over once it has.
    int m_pendingUse = -1;
    bool m_placed = false;
    QLabel* m_summary = nullptr;
    QList<findmeter::FoundMeter> m_found;
    QList<qint16> m_rowPorts;
    bool m_startAllowed = true;

    // The traffic kept, per port: its latest try (what a port row shows, live
    // during the search, and after it what the port last saw) and the try
    // that found its meter (what the meter's row shows: the request and the
    // reply that matter). Older tries are dropped as the next one arrives,
    // so a search of any length on any line keeps at most two tries a port,
    // each bounded by the worker's recorder.
    QHash<qint16, findmeter::ProbeTraffic> m_latestProbe, m_foundProbe;
    enum class Shown { None, PortRow, FoundRow };
    Shown m_shown = Shown::None;
    qint16 m_shownPort = 0;
    TrafficView* m_traffic = nullptr;
    QLabel* m_trafficTitle = nullptr;
    // A port's tries can come faster than anyone reads: the view follows at
    // most every kTrafficRefreshMs.
    static constexpr int kTrafficRefreshMs = 100;
    QTimer* m_trafficRefresh = nullptr;
};

}  // namespace gs::ui
