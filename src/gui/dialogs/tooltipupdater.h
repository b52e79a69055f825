#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>

class QTreeView;

namespace HKV {

// Keeps the tooltip that a view shows for a row in step with the row's data, so that a
// progress tooltip does not stay frozen while the sync goes on.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

} // namespace HKV
