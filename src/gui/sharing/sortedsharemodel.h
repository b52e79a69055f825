#pragma once

#include <QSortFilterProxyModel>

namespace HKV {

// The share list in the order the sharing tab shows it: the create-link row, links by label,
// the other shares by type and recipient, the internal link last.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace HKV
