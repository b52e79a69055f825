#include "propertymodel.h"

#include "unifiedshare.h"

namespace HKV::Gui::Sharing {

PropertyModel::PropertyModel(QObject *parent)
    : ShareDetailsListModel(parent)
{ }

int PropertyModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant PropertyModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> PropertyModel::roleNames() const
{
    return {};
}

void PropertyModel::setShare(Share *share)
{
    ShareDetailsListModel::setShare(share);
}

} // namespace HKV::Gui::Sharing

namespace HKV::Gui::Sharing {
void PropertyModel::setAdvanced(bool) { }
PropertyModel::FieldTypes PropertyModel::fieldType(const QString &)
{
    return Unknown;
}
} // namespace HKV::Gui::Sharing
