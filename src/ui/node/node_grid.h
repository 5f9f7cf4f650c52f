#pragma once
// Grids with the system's column layout strings ("<" left, "^" centre,
// ">" right before each header), in Courier New.
#include <QString>
#include <QStringList>

class QTableWidget;
class QWidget;

namespace gs::ui {

// Creates a read-only, row-selecting grid.
QTableWidget* MakeLayoutGrid(const QString& objectName, QWidget* parent);
// Gives the grid the columns of the layout string (headers and alignment).
void ApplyLayoutString(QTableWidget* grid, const QString& layout);
// Replaces the rows; each cell takes its column's alignment.
void FillGrid(QTableWidget* grid, const QList<QStringList>& rows);

}  // namespace gs::ui
