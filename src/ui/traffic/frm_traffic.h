#pragma once
// The traffic window: the traffic view of the establish screen's engine, live
// during an attempt, with Copy, Clear and Save (text or CSV). After a failed
// attempt the diagnosis is its last line (the establish screen shows the same
// sentence under its status line).
#include "traffic_view.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace gs::ui {

class frmTraffic : public QWidget {
    Q_OBJECT
public:
    explicit frmTraffic(TrafficRecorder* recorder, QWidget* parent = nullptr);

    TrafficView* View() const { return m_view; }

    // Writes the lines to a file: CSV when csv, else text. False with the
    // reason in *error.
    bool SaveTo(const QString& path, bool csv, QString* error) const;

public slots:
    void Copy();
    void Clear();
    void Save();

protected:
    // Opens beside the screen that owns it; Escape closes it.
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_placed = false;
    TrafficView* m_view = nullptr;
    QLabel* m_count = nullptr;
};

}  // namespace gs::ui
