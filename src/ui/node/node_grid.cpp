/*
 * Builds read-only, single-row-selecting grids in a 9-point typewriter font and gives them columns
 * from a layout string. ApplyLayoutString keeps each column's alignment character in its header
 * item, and FillGrid reads it back for every cell. Call ApplyLayoutString first: a column without
 * a header item gets left-aligned cells.
 */
#include "node_grid.h"

#include "ethernet/node_screen_texts.h"

#include <QFont>
#include <QHeaderView>
#include <QTableWidget>

namespace gs::ui {

namespace {

// Any character other than '^' or '>' gives left alignment; every choice is also centred
// vertically.
Qt::Alignment AlignmentOf(char align)
{
    switch (align) {
        case '^':
            return Qt::AlignHCenter | Qt::AlignVCenter;
        case '>':
            return Qt::AlignRight | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

QTableWidget* MakeLayoutGrid(const QString& objectName, QWidget* parent)
{
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(objectName);
    QFont font(QStringLiteral("Courier New"), 9);
    font.setStyleHint(QFont::TypeWriter);
    grid->setFont(font);
    grid->horizontalHeader()->setFont(font);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setWordWrap(false);
    return grid;
}

void ApplyLayoutString(QTableWidget* grid, const QString& layout)
{
    const auto columns = nodescreen::ParseLayoutString(layout);
    grid->setColumnCount(int(columns.size()));
    QStringList headers;
    for (int c = 0; c < columns.size(); ++c) {
        auto* item = new QTableWidgetItem(columns[c].Header);
        item->setTextAlignment(AlignmentOf(columns[c].Align));
        // Kept under Qt::UserRole so that FillGrid can align cells without parsing the layout
        // string again.
        item->setData(Qt::UserRole, QChar::fromLatin1(columns[c].Align));
        grid->setHorizontalHeaderItem(c, item);
    }
    grid->setProperty("layoutString", layout);
}

void FillGrid(QTableWidget* grid, const QList<QStringList>& rows)
{
    grid->clearContents();
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        // A row shorter than the column count leaves its last cells empty, and extra values in a
        // row are dropped.
        for (int c = 0; c < grid->columnCount() && c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            const QTableWidgetItem* header = grid->horizontalHeaderItem(c);
            const char align = header ? header->data(Qt::UserRole).toChar().toLatin1() : '<';
            item->setTextAlignment(AlignmentOf(align));
            grid->setItem(r, c, item);
        }
    }
    grid->resizeColumnsToContents();
    // Header texts carry their own blanks: keep each column at least as wide
    // as its header (plus a margin) so the layout string shows as designed.
    const QFontMetrics fm(grid->horizontalHeader()->font());
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* header = grid->horizontalHeaderItem(c);
        // The minimum width is the header's text width plus 16, so an 80-pixel header keeps its
        // column at least 96 pixels wide.
        const int want = fm.horizontalAdvance(header ? header->text() : QString()) + 16;
        if (grid->columnWidth(c) < want) grid->setColumnWidth(c, want);
    }
    // What is left of the grid's width goes to the first (name) column.
    int used = 0;
    for (int c = 0; c < grid->columnCount(); ++c) used += grid->columnWidth(c);
    // If the grid is 600 wide with a 1-pixel frame and its columns use 500, room is 600 - 2 - 500
    // - 2 = 96. Those 96 pixels go to column 0. When room is zero or less, the widths stay as they
    // are.
    const int room = grid->width() - 2 * grid->frameWidth() - used - 2;
    if (room > 0 && grid->columnCount() > 0) grid->setColumnWidth(0, grid->columnWidth(0) + room);
}

}  // namespace gs::ui
