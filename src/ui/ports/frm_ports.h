#pragma once
// The Ports window: the port doctor's findings as a table, the trouble and
// fix of the selected port as selectable text, Refresh, and a loop-back
// Test of the selected port. It refreshes by itself when adapters are
// plugged in or out.
#include "protocol/port_doctor.h"

#include <QWidget>

class QFileSystemWatcher;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace gs::ui {

class frmPorts : public QWidget {
    Q_OBJECT
public:
    explicit frmPorts(const QString& folder, DoctorEnvironment env = DoctorEnvironment::ThisMachine(),
                      QWidget* parent = nullptr);

    const QList<PortFinding>& Findings() const { return m_findings; }
    QTableWidget* Table() const { return m_table; }
    QString FixText() const;
    // The port and clock the Test runs on (a test's simulated port and
    // clock). Unset, the selected device through the real serial control
    // and the system clock.
    void SetTestLine(SerialControl* port, Clock* clock)
    {
        m_testPort = port;
        m_testClock = clock;
    }
    // A Test is running (the window stays live meanwhile).
    bool Testing() const { return m_testing; }

public slots:
    void Refresh();
    void TestSelected();
    // While an attempt runs on the establish screen, no test opens a port.
    void SetTestAllowed(bool allowed);

signals:
    void refreshed();

protected:
    // Opens over the screen that owns it; Escape closes it.
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showSelected();
    void watch();

    QString m_folder;
    PortDoctor m_doctor;
    QList<PortFinding> m_findings;
    QTableWidget* m_table = nullptr;
    QPlainTextEdit* m_fix = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_test = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_settle = nullptr;
    bool m_testAllowed = true;
    bool m_testing = false;
    SerialControl* m_testPort = nullptr;
    Clock* m_testClock = nullptr;
    bool m_placed = false;
};

}  // namespace gs::ui
