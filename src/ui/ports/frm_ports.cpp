/*
 * The Ports window fills a seven-column table from PortDoctor::Examine, shows the selected port's
 * warnings, fixes and last loop-back result as copyable text, and runs a loop-back test on the
 * selected port. Refresh is the only place m_findings is rebuilt; the constructor, the Refresh
 * button and the settle timer (restarted by directory changes) all call it. showSelected and
 * TestSelected look findings up by the table's current row, so table rows and m_findings must stay
 * in the same order. Test results are stored on the findings and carried across refreshes by
 * device name, and m_testing and m_testAllowed gate the Test button.
 */
#include "frm_ports.h"

#include "ui/common/place_window.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace gs::ui {
namespace {

// Text of the COM column: "-" when the finding has no number (zero or below), else the number and
// where it came from, e.g. Number 3 read from the file gives "Com 3 (ComPorts.txt)"; any source
// other than File or Wine reads "automatic".
QString numberCell(const PortFinding& f)
{
    if (f.Number <= 0) return QStringLiteral("-");
    const char* why = f.NumberSource == PortMap::Source::File   ? "ComPorts.txt"
                      : f.NumberSource == PortMap::Source::Wine ? "Wine"
                                                                : "automatic";
    return QStringLiteral("Com %1 (%2)").arg(f.Number).arg(QLatin1String(why));
}

}  // namespace

frmPorts::frmPorts(const QString& folder, DoctorEnvironment env, QWidget* parent)
    : QWidget(parent, Qt::Window), m_folder(folder), m_doctor(std::move(env))
{
    setObjectName(QStringLiteral("frmPorts"));
    setWindowTitle(tr("Ports"));
    resize(1100, 500);

    // Column order here must match the cells list built in Refresh; index 6 is Warnings, which
    // Refresh colours red.
    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("tblPorts"));
    m_table->setHorizontalHeaderLabels(
        {tr("COM"), tr("Device"), tr("By-id name"), tr("What it is"), tr("Access"), tr("Held by"), tr("Warnings")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    m_fix = new QPlainTextEdit(this);
    m_fix->setObjectName(QStringLiteral("txtFix"));
    m_fix->setReadOnly(true);  // read-only but selectable: the commands are for copying
    m_fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_fix->setMaximumHeight(190);

    m_summary = new QLabel(this);
    m_refresh = new QPushButton(tr("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("cmdRefresh"));
    m_test = new QPushButton(tr("Test"), this);
    m_test->setObjectName(QStringLiteral("cmdTest"));
    m_test->setToolTip(
        tr("Opens the selected port at 9600 baud, sends a line of plain text and tells whether it "
           "comes back (an echoing adapter or a loop-back plug)"));
    // Close needs no member: it only closes the window through its connection below.
    auto* close = new QPushButton(tr("Close"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_summary, 1);
    buttons->addWidget(m_test);
    buttons->addWidget(m_refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(new QLabel(tr("Trouble and fix of the selected port (select to copy):"), this));
    layout->addWidget(m_fix);
    layout->addLayout(buttons);

    connect(m_refresh, &QPushButton::clicked, this, &frmPorts::Refresh);
    connect(m_test, &QPushButton::clicked, this, &frmPorts::TestSelected);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Any change of selection rebuilds the fix text and decides again whether Test is enabled.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &frmPorts::showSelected);

    // Adapters come and go as device nodes in /dev and links in
    // /dev/serial/by-id. udev makes the links a moment after the node, so a
    // change is read once things have settled rather than at each event.
    m_settle = new QTimer(this);
    // Each directory event restarts this single-shot timer, so a burst of events less than 400 ms
    // apart ends in one Refresh 400 ms after the last of them.
    m_settle->setSingleShot(true);
    m_settle->setInterval(400);
    connect(m_settle, &QTimer::timeout, this, &frmPorts::Refresh);
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));

    // The first Refresh also calls watch, so the watcher has no paths until here.
    Refresh();
}

void frmPorts::showEvent(QShowEvent* event)
{
    // Over the screen that opens it, wholly on that screen.
    if (!m_placed && parentWidget()) PlaceOver(this, parentWidget());
    // Set even when there is no parent, so placement is tried on the first show only; later shows
    // keep wherever the window was moved.
    m_placed = true;
    QWidget::showEvent(event);
}

void frmPorts::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape closes; Escape with any modifier goes to the base handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Each of the three directories, mapped through the environment, is added when it exists and is
// not yet watched; because Refresh calls this every time, /dev/serial/by-id is picked up at the
// first refresh after it appears.
void frmPorts::watch()
{
    const DoctorEnvironment& env = m_doctor.Environment();
    QStringList dirs;
    for (const char* d : {"/dev", "/dev/serial", "/dev/serial/by-id"}) {
        const QString path = env.Under(QLatin1String(d));
        if (QFileInfo(path).isDir() && !m_watcher->directories().contains(path)) dirs << path;
    }
    if (!dirs.isEmpty()) m_watcher->addPaths(dirs);
}

void frmPorts::Refresh()
{
    // Keep the selected port selected across a refresh.
    const int row = m_table->currentRow();
    // The selection is remembered by MapDevice rather than by row, because the rebuilt list may
    // differ in order and length; test results are remembered by Device.
    const QString selected = row >= 0 && row < m_findings.size() ? m_findings[row].MapDevice : QString();
    QHash<QString, QString> tests;
    for (const PortFinding& f : m_findings)
        if (!f.TestResult.isEmpty()) tests.insert(f.Device, f.TestResult);

    // The whole list is replaced; saved test results go back onto findings with the same Device,
    // and those of ports that vanished are dropped.
    m_findings = m_doctor.Examine(m_folder);
    m_table->setRowCount(int(m_findings.size()));
    int troubles = 0;
    int reselect = -1;
    for (int r = 0; r < m_findings.size(); ++r) {
        PortFinding& f = m_findings[r];
        f.TestResult = tests.value(f.Device);
        QStringList warnings;
        for (const PortWarning& w : f.Warnings) warnings << w.Short;
        if (!warnings.isEmpty()) ++troubles;
        // A port that is not present shows its MapDevice in the Device column and no description.
        const QStringList cells{numberCell(f),
                                f.Present ? f.Device : f.MapDevice,
                                QFileInfo(f.ById).fileName(),
                                f.Present ? f.Description() : QString(),
                                f.AccessText(),
                                f.HolderText(),
                                warnings.join(QStringLiteral(", "))};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            if (c == 6 && !warnings.isEmpty()) item->setForeground(QColor(160, 0, 0));
            m_table->setItem(r, c, item);
        }
        if (!selected.isEmpty() && f.MapDevice == selected) reselect = r;
    }
    m_table->resizeColumnsToContents();
    // The long by-id names and descriptions are cut (their cells' tooltips
    // hold them whole), so access, holder and warnings stay in view.
    for (int c : {2, 3})
        if (m_table->columnWidth(c) > 230) m_table->setColumnWidth(c, 230);
    // troubles counts ports with at least one warning, not warnings: 4 ports of which 1 has two
    // warnings reads "4 port(s), 1 with trouble".
    m_summary->setText(troubles == 0 ? tr("%n port(s), no trouble found", nullptr, int(m_findings.size()))
                                     : tr("%n port(s), ", nullptr, int(m_findings.size())) +
                                           tr("%n with trouble", nullptr, troubles));
    // When the previously selected port is gone or nothing was selected, the first row is
    // selected; with no findings nothing is, and showSelected then clears the text and disables
    // Test.
    if (reselect < 0 && !m_findings.isEmpty()) reselect = 0;
    if (reselect >= 0) m_table->selectRow(reselect);
    // Called directly so the text follows the rebuilt findings even if the selection itself did
    // not change.
    showSelected();
    watch();
    // Emitted only after the table, summary, fix text and watched directories are all up to date.
    emit refreshed();
}

QString frmPorts::FixText() const { return m_fix->toPlainText(); }

// Builds one block per warning (text, fix, and the udev rule with its file when there is one),
// then the last test result, blocks separated by a blank line; with neither, a single "no trouble
// found" line.
void frmPorts::showSelected()
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_findings.size()) {
        m_fix->clear();
        m_test->setEnabled(false);
        return;
    }
    const PortFinding& f = m_findings[row];
    QStringList text;
    for (const PortWarning& w : f.Warnings) {
        QString t = w.Text + QLatin1Char('\n') + w.Fix;
        if (!w.UdevRule.isEmpty()) t += tr("\nudev rule (in %1):\n%2").arg(w.RuleFile, w.UdevRule);
        text << t;
    }
    if (!f.TestResult.isEmpty()) text << tr("Loop-back test: %1").arg(f.TestResult);
    if (text.isEmpty()) text << tr("%1: no trouble found.").arg(f.Label());
    m_fix->setPlainText(text.join(QStringLiteral("\n\n")));
    // The port counts as this program's own when any of its holders is flagged Self; Test stays
    // off for it.
    const bool ownPort = std::any_of(f.Holders.begin(), f.Holders.end(), [](const PortHolder& h) { return h.Self; });
    // Not on the kernel's console either: the line sent would land there.
    m_test->setEnabled(!m_testing && m_testAllowed && f.Present && !f.Placeholder && !f.Console && f.Readable &&
                       f.Writable && !ownPort);
}

// The guards are checked again here because the slot can be invoked directly, not only through an
// enabled button.
void frmPorts::TestSelected()
{
    const int row = m_table->currentRow();
    if (m_testing || row < 0 || row >= m_findings.size() || !m_test->isEnabled()) return;
    // Copied by value: a refresh during the test replaces m_findings.
    const QString device = m_findings[row].Device;
    // The test's wait yields to the event loop: the window stays live, and
    // no second test starts meanwhile.
    m_testing = true;
    m_test->setEnabled(false);
    // The window may be deleted while the test yields to the event loop; alive turns null then,
    // and nothing of the window is touched after.
    const QPointer<frmPorts> alive(this);
    // The injected port and clock are used only when both are set; otherwise the selected device
    // path, mapped through the environment, is opened.
    const QString result = m_testPort && m_testClock ? PortDoctor::LoopTest(*m_testPort, *m_testClock)
                                                     : PortDoctor::LoopTest(m_doctor.Environment().Under(device));
    if (!alive) return;
    m_testing = false;
    // A refresh during the test rebuilt the list: the answer goes to the
    // port that was tested.
    for (PortFinding& f : m_findings)
        if (f.Device == device) f.TestResult = result;
    // With m_testing cleared this can enable Test again, and shows the result if the tested port
    // is still selected.
    showSelected();
}

void frmPorts::SetTestAllowed(bool allowed)
{
    m_testAllowed = allowed;
    // Re-evaluates the Test button at once for the current selection.
    showSelected();
}

}  // namespace gs::ui
