#pragma once
// The Bus window: the inventory of one RS-485 line. The port, the format
// found, a table of the meters answering that fills as they answer, a
// progress bar with the time left, Cancel, the traffic of the selected
// meter's identification (the traffic view), Save as CSV or JSON, and "Use"
// on a meter: its address, protocol, parity, port and rate handed to the
// establish screen. What is not drawing lives in BusModel; the search runs in
// its own thread, so the window stays live during a sweep. Escape cancels a
// search, and with none running closes the window.
#include "bus_model.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace gs::ui {

class TrafficView;

class frmBus : public QWidget {
    Q_OBJECT
public:
    frmBus(qint16 port, findmeter::BusSpace bus, findmeter::PortFactory factory, QWidget* parent = nullptr,
           findmeter::BusTiming timing = {});
    ~frmBus() override;

    BusModel& Model() { return *m_model; }
    bool Running() const { return m_model->Running(); }
    qint16 Port() const { return m_model->Port(); }
    QTableWidget* Table() const { return m_table; }
    TrafficView* Traffic() const { return m_traffic; }

    // The file dialog's stand-in (tests, pictures): the path Save writes, or
    // empty to ask the operator.
    void SetSavePath(const QString& path) { m_savePath = path; }

public slots:
    void Start() { m_model->Start(); }
    void Cancel() { m_model->Cancel(); }
    void Save();
    void SetStartAllowed(bool allowed) { m_model->SetStartAllowed(allowed); }

signals:
    void useMeter(const gs::findmeter::FoundMeter& meter);
    // A search started or ended (the port is held while it runs).
    void busyChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void insertRow(int row);
    void showSelectedTraffic();

    BusModel* m_model = nullptr;
    QLabel* m_port = nullptr;
    QLabel* m_format = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_trafficTitle = nullptr;
    TrafficView* m_traffic = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_use = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
    QString m_savePath;
    bool m_placed = false;
};

}  // namespace gs::ui
