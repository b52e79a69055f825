/*
 * Declares a list model for QML that takes a share, a recipient or both, and keeps connection
 * handles so that replacing one object leaves the other's signals connected.
 */
#pragma once

#include "sharedetailslistmodel.h"

namespace HKV::Gui::Sharing {

// The permissions of a share, or of one recipient of it, as switches.
class PermissionModel : public ShareDetailsListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HKV::Gui::Sharing::Recipient *recipient READ recipient WRITE setRecipient NOTIFY recipientChanged)
public:
    // A new role also needs a name in roleNames() and a case in data(), or QML cannot read it.
    enum Roles { LabelRole = Qt::UserRole, ClassNameRole, HintRole, EnabledRole, AvailableRole };
    Q_ENUM(Roles)

    explicit PermissionModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setShare(Share *share) override;

    Recipient *recipient() const { return _recipient; }
    void setRecipient(Recipient *recipient);

Q_SIGNALS:
    void recipientChanged();

private:
    QList<Permission *> rows() const;
    void resetRows();

    QMetaObject::Connection _sharePermissionsChanged;
    QMetaObject::Connection _recipientPermissionsChanged;
    QMetaObject::Connection _recipientDestroyed;
    // Not owned; it is reset to null when the recipient is destroyed.
    Recipient *_recipient = nullptr;
};

} // namespace HKV::Gui::Sharing
