#include "cellgrid.h"

#include <QGridLayout>
#include <QResizeEvent>

cellgrid::cellgrid(QWidget *parent) : QWidget(parent), grid(new QGridLayout(this))
{
    grid->setContentsMargins(0, 0, 0, 0);
    // The cells' minimum is not the grid's: it may fall back to fewer columns.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void cellgrid::addCell(QWidget *cell)
{
    cell->setParent(this);
    // A new parent hides it; a cell is shown until it is hidden through the grid.
    cell->setVisible(true);
    cells.append(cell);
    arrange(testAttribute(Qt::WA_Resized) ? columnsFor(width()) : qMin(preferredColumns, int(cells.size())));
}

void cellgrid::setCellVisible(QWidget *cell, bool visible)
{
    if (!cells.contains(cell) || cell->isHidden() == !visible)
        return;
    cell->setVisible(visible);
    arrange(testAttribute(Qt::WA_Resized) ? columnsFor(width()) : qMin(preferredColumns, int(shownCells().size())),
            true);
}

QList<QWidget *> cellgrid::shownCells() const
{
    QList<QWidget *> shown;
    for (QWidget *c : cells)
        if (!c->isHidden())
            shown.append(c);
    return shown;
}

void cellgrid::setSpacing(int pixels)
{
    grid->setSpacing(pixels);
    updateGeometry();
}

void cellgrid::setPreferredColumns(int columns)
{
    preferredColumns = qMax(1, columns);
    if (!testAttribute(Qt::WA_Resized))
        arrange(qMin(preferredColumns, int(cells.size())));
    updateGeometry();
}

int cellgrid::columnsFor(int width) const
{
    const QList<QWidget *> shown = shownCells();
    // A cell as narrow as it may be: the columns share out what is left.
    int widest = 1;
    for (const QWidget *c : shown)
        widest = qMax(widest, qMax(c->minimumSizeHint().width(), c->minimumWidth()));
    const int spacing = qMax(0, grid->horizontalSpacing());
    const QMargins m = contentsMargins();
    const int fit = (width - m.left() - m.right() + spacing) / (widest + spacing);
    return qBound(1, fit, qMax(1, int(shown.size())));
}

void cellgrid::arrange(int columns, bool force)
{
    const QList<QWidget *> shown = shownCells();
    if (!force && columns == shownColumns && grid->count() == shown.size())
        return;
    for (QWidget *c : cells)
        grid->removeWidget(c);
    for (int i = 0; i < grid->columnCount(); ++i)
        grid->setColumnStretch(i, 0);
    for (int i = 0; i < shown.size(); ++i)
        grid->addWidget(shown.at(i), i / columns, i % columns);
    for (int i = 0; i < columns; ++i)
        grid->setColumnStretch(i, 1);
    shownColumns = columns;
    updateGeometry();
}

QSize cellgrid::minimumSizeHint() const
{
    int widest = 0;
    for (const QWidget *c : shownCells())
        widest = qMax(widest, c->minimumSizeHint().width());
    const QMargins m = contentsMargins();
    return QSize(widest + m.left() + m.right(), grid->minimumSize().height() + m.top() + m.bottom());
}

QSize cellgrid::sizeHint() const
{
    QSize cell;
    const QList<QWidget *> shown = shownCells();
    for (const QWidget *c : shown)
        cell = cell.expandedTo(c->minimumSizeHint());
    const int n = int(shown.size());
    const int columns = qMax(1, qMin(preferredColumns, n));
    const int rows = (n + columns - 1) / columns;
    const int spacing = qMax(0, grid->spacing());
    const QMargins m = contentsMargins();
    return QSize(columns * cell.width() + (columns - 1) * spacing + m.left() + m.right(),
                 rows * cell.height() + qMax(0, rows - 1) * spacing + m.top() + m.bottom());
}

void cellgrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(columnsFor(event->size().width()));
}
