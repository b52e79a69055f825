#include "unifiedsharelistmodel.h"

#include "sharingcontroller.h"

namespace HKV::Gui::Sharing {

UnifiedShareListModel::UnifiedShareListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

UnifiedShareListModel::~UnifiedShareListModel() = default;

int UnifiedShareListModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant UnifiedShareListModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> UnifiedShareListModel::roleNames() const
{
    return {};
}

void UnifiedShareListModel::setSharingController(SharingController *) { }

QString UnifiedShareListModel::recipientNames(const HKV::Gui::Sharing::Share *)
{
    return {};
}

void UnifiedShareListModel::rebuild() { }

} // namespace HKV::Gui::Sharing
