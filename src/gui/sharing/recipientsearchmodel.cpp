#include "recipientsearchmodel.h"

#include "account.h"

namespace HKV::Gui::Sharing {

RecipientSearchModel::RecipientSearchModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

RecipientSearchModel::~RecipientSearchModel() = default;

int RecipientSearchModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant RecipientSearchModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> RecipientSearchModel::roleNames() const
{
    return {};
}

void RecipientSearchModel::setAccount(const AccountPtr &) { }
void RecipientSearchModel::setQuery(const QString &) { }
void RecipientSearchModel::setShareId(const QString &) { }
void RecipientSearchModel::search() { }
void RecipientSearchModel::setFetchOngoing(bool) { }
void RecipientSearchModel::clearResults() { }

} // namespace HKV::Gui::Sharing
