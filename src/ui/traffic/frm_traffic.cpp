/*
 * A top-level window that wraps a TrafficView with a line counter and Copy, Clear and Save
 * buttons. The constructor connects the view's linesChanged signal before handing the view the
 * recorder, so the counter reflects the first refresh. Copy puts the selected lines, or every
 * line, on the clipboard. Save asks for a path, writes text or CSV through WriteFileAtomically and
 * reports a failure in a warning box.
 */
#include "frm_traffic.h"

#include "app/atomic_file.h"
#include "ui/common/place_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace gs::ui {

frmTraffic::frmTraffic(TrafficRecorder* recorder, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmTraffic"));
    setWindowTitle(tr("Traffic"));
    m_view = new TrafficView(this);
    m_view->setObjectName(QStringLiteral("trafficView"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblTrafficCount"));

    auto* copy = new QPushButton(tr("Copy"), this);
    copy->setObjectName(QStringLiteral("cmdTrafficCopy"));
    copy->setToolTip(tr("Copy the selected lines (all when none is selected)"));
    auto* clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("cmdTrafficClear"));
    auto* save = new QPushButton(tr("Save…"), this);
    save->setObjectName(QStringLiteral("cmdTrafficSave"));
    save->setToolTip(tr("Save as text (.txt) or CSV (.csv)"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_count, 1);
    buttons->addWidget(copy);
    buttons->addWidget(clear);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    connect(copy, &QPushButton::clicked, this, &frmTraffic::Copy);
    connect(clear, &QPushButton::clicked, this, &frmTraffic::Clear);
    connect(save, &QPushButton::clicked, this, &frmTraffic::Save);
    // This is connected before SetRecorder at the end of the constructor, because SetRecorder may
    // emit linesChanged on its first refresh.
    connect(m_view, &TrafficView::linesChanged, this,
            [this](int n) { m_count->setText(tr("%n line(s)", nullptr, n)); });
    m_count->setText(tr("%n line(s)", nullptr, 0));
    resize(900, 420);
    m_view->SetRecorder(recorder);
}

void frmTraffic::showEvent(QShowEvent* event)
{
    // Beside the screen that opens it, wholly on that screen.
    if (!m_placed && parentWidget()) PlaceBeside(this, parentWidget());
    // The flag is set even without a parent, so placement happens at most on the first show and a
    // window the operator has moved is not pulled back later.
    m_placed = true;
    QWidget::showEvent(event);
}

void frmTraffic::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Escape closes the window; Escape with a modifier falls through to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmTraffic::Copy() { QApplication::clipboard()->setText(m_view->SelectedText()); }

void frmTraffic::Clear() { m_view->Clear(); }

bool frmTraffic::SaveTo(const QString& path, bool csv, QString* error) const
{
    const QString content = csv ? m_view->Csv() : m_view->Text();
    return WriteFileAtomically(path, content.toUtf8(), error);
}

void frmTraffic::Save()
{
    QString filter;
    const QString path = QFileDialog::getSaveFileName(this, tr("Save traffic"), QStringLiteral("traffic.txt"),
                                                      tr("Text (*.txt);;CSV (*.csv)"), &filter);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    // The file is written as CSV when the CSV filter was chosen or the name ends in .csv in any
    // case; for example, the Text filter with report.CSV still writes CSV.
    const bool csv =
        filter.contains(QStringLiteral("csv")) || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    QString error;
    if (!SaveTo(path, csv, &error)) QMessageBox::warning(this, tr("Traffic not saved"), error);
}

}  // namespace gs::ui
