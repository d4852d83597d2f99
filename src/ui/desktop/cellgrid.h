#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

// Cells of the same kind side by side in as many equal columns as the width takes, and in one
// column on a narrow screen: the window lays itself out for the screen it has instead of being
// cut off or scaled down.
class cellgrid : public QWidget
{
    Q_OBJECT
public:
    explicit cellgrid(QWidget *parent = nullptr);

    // Cells go in this order, row by row; the grid takes them over.
    void addCell(QWidget *cell);
    // A hidden cell leaves no gap: the others close up.
    void setCellVisible(QWidget *cell, bool visible);
    int columns() const { return shownColumns; }
    void setSpacing(int pixels);
    // The columns it asks for before it knows its width.
    void setPreferredColumns(int columns);

    // As narrow as the widest cell; as high as the cells are at the present width.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int columnsFor(int width) const;
    void arrange(int columns, bool force = false);
    QList<QWidget *> shownCells() const;

    QGridLayout *grid;
    QList<QWidget *> cells;
    int shownColumns = 0;
    int preferredColumns = 3;
};
