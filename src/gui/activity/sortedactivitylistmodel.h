#pragma once

#include <QSortFilterProxyModel>

namespace HKV {

// What an activity view shows of an ActivityListModel: the row being fetched first, rows that
// ask the user for something next, then security events and errors, the rest newest first.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace HKV
