/*
 * Declares a read-only list model over a share's recipients, with role names for QML delegates;
 * the base class holds the share, and this class adds the connection that follows its recipient
 * list.
 */
#pragma once

#include "sharedetailslistmodel.h"

namespace HKV::Gui::Sharing {

// The recipients of a share as rows with icon, name and link.
class RecipientModel : public ShareDetailsListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum Roles {
        LabelRole = Qt::UserRole,
        ClassNameRole,
        ValueRole,
        InstanceRole,
        IconSvgUrlRole,
        IconLightRole,
        IconDarkRole,
        SecretUpdatableRole,
        SecretValueRole,
        SecretUrlRole,
        InitiatorDisplayNameRole,
        RecipientRole,
    };
    Q_ENUM(Roles)

    explicit RecipientModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setShare(Share *share) override;

private:
    // Kept so that setShare() can drop the previous share's signal before following the next one.
    QMetaObject::Connection _shareRecipientsChanged;
};

} // namespace HKV::Gui::Sharing
