#include "tooltipupdater.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace HKV {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject * /*watched*/, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;

    // Only the row the tooltip belongs to: the one under the place it was asked for.
    const QModelIndex index = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(_toolTipPos));
    if (!index.isValid() || index.parent() != topLeft.parent() || index.row() < topLeft.row()
        || index.row() > bottomRight.row())
        return;

    QHelpEvent event(QEvent::ToolTip, _treeView->viewport()->mapFromGlobal(_toolTipPos), _toolTipPos);
    qApp->sendEvent(_treeView->viewport(), &event);
}

} // namespace HKV
