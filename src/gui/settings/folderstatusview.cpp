/*
 * Adds up the row heights of the expanded tree to size the widget, and narrows the add-folder row
 * to its button's rectangle, which hit testing then reuses.
 */
#include "folderstatusview.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QHeaderView>

namespace HKV {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int FolderStatusView::contentHeight(const QModelIndex &parent) const
{
    const QAbstractItemModel *itemModel = model();
    if (!itemModel)
        return 0;
    int height = 0;
    const int rows = itemModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = itemModel->index(row, 0, parent);
        height += rowHeight(child);
        // Rows under a collapsed item take no space, so they are not counted.
        if (isExpanded(child))
            height += contentHeight(child);
    }
    return height;
}

QSize FolderStatusView::sizeHint() const
{
    QSize size = QAbstractScrollArea::sizeHint();
    int height = contentHeight(QModelIndex());
    if (!header()->isHidden())
        height += header()->height();
    // The frame counts at top and bottom: 60 pixels of rows and a 1 pixel frame give 62.
    size.setHeight(height + 2 * frameWidth());
    return size;
}

QSize FolderStatusView::minimumSizeHint() const
{
    // Keeps a layout from squeezing the view below its content.
    return sizeHint();
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    QRect rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddButtonRole).toBool()) {
        // The base rectangle starts after the indentation; setWidth() keeps the left edge, so that
        // is moved first.
        rect.setLeft(viewport()->rect().left());
        rect.setWidth(viewport()->width());
        return FolderStatusDelegate::addButtonRect(rect, layoutDirection());
    }
    return rect;
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    // An invalid index yields a null variant, hence false, and is returned unchanged.
    if (index.data(FolderStatusModel::AddButtonRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

} // namespace HKV
