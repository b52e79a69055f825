#include "recipientmodel.h"

#include "unifiedshare.h"

namespace HKV::Gui::Sharing {

RecipientModel::RecipientModel(QObject *parent)
    : ShareDetailsListModel(parent)
{ }

int RecipientModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant RecipientModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> RecipientModel::roleNames() const
{
    return {};
}

void RecipientModel::setShare(Share *share)
{
    ShareDetailsListModel::setShare(share);
}

} // namespace HKV::Gui::Sharing
