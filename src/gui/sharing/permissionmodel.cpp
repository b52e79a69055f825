#include "permissionmodel.h"

#include "unifiedshare.h"

namespace HKV::Gui::Sharing {

PermissionModel::PermissionModel(QObject *parent)
    : ShareDetailsListModel(parent)
{ }

int PermissionModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant PermissionModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> PermissionModel::roleNames() const
{
    return {};
}

void PermissionModel::setShare(Share *share)
{
    ShareDetailsListModel::setShare(share);
}

} // namespace HKV::Gui::Sharing

namespace HKV::Gui::Sharing {
void PermissionModel::setRecipient(Recipient *) { }
} // namespace HKV::Gui::Sharing
