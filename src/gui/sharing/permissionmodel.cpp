/*
 * Presents permissions as list rows without keeping a copy: rows() asks the share, or failing that
 * the recipient, whenever it is called. With both set, the share supplies the rows and the
 * recipient supplies its own on/off states. Change signals from either object lead to a full model
 * reset.
 */
#include "permissionmodel.h"

namespace HKV::Gui::Sharing {

PermissionModel::PermissionModel(QObject *parent)
    : ShareDetailsListModel(parent)
{ }

QList<Permission *> PermissionModel::rows() const
{
    if (_share)
        return _share->permissions();
    if (_recipient)
        return _recipient->permissions();
    return {};
}

void PermissionModel::resetRows()
{
    beginResetModel();
    endResetModel();
}

int PermissionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows().size());
}

QVariant PermissionModel::data(const QModelIndex &index, int role) const
{
    if ((!_share && !_recipient) || !index.isValid() || index.parent().isValid())
        return {};
    const QList<Permission *> permissions = rows();
    // The list is fetched anew, so it may be shorter than when the index was made.
    if (index.row() >= permissions.size())
        return {};
    const Permission *permission = permissions.at(index.row());
    switch (role) {
    case LabelRole:
        return permission->displayName();
    case ClassNameRole:
        return permission->className();
    case HintRole:
        return permission->hint();
    case EnabledRole:
        // The recipient's own setting wins; if it has none for this class name, the share's
        // setting shows. A share's "on" with a recipient's "off" gives off.
        if (_share && _recipient)
            return _recipient->permissionEnabled(permission->className()).value_or(permission->enabled());
        return permission->enabled();
    case AvailableRole:
        // A permission the share as a whole does not grant cannot be switched on for one
        // recipient.
        return _share && _recipient ? permission->enabled() : true;
    default:
        return {};
    }
}

QHash<int, QByteArray> PermissionModel::roleNames() const
{
    return {{LabelRole, "label"},
            {ClassNameRole, "className"},
            {HintRole, "hint"},
            {EnabledRole, "enabled"},
            {AvailableRole, "available"}};
}

// The old share must be disconnected first, or its changes would go on resetting a model that
// shows another one.
void PermissionModel::setShare(Share *share)
{
    if (share == _share)
        return;
    disconnect(_sharePermissionsChanged);
    ShareDetailsListModel::setShare(share);
    if (share)
        _sharePermissionsChanged = connect(share, &Share::permissionsChanged, this, &PermissionModel::resetRows);
}

void PermissionModel::setRecipient(Recipient *recipient)
{
    if (recipient == _recipient)
        return;
    disconnect(_recipientPermissionsChanged);
    // Without this, the death of a former recipient would clear the pointer to the current one.
    disconnect(_recipientDestroyed);
    beginResetModel();
    _recipient = recipient;
    Q_EMIT recipientChanged();
    endResetModel();
    if (!recipient)
        return;
    _recipientPermissionsChanged
            = connect(recipient, &Recipient::permissionsChanged, this, &PermissionModel::resetRows);
    // By the time destroyed is emitted the Recipient part is gone, so the handler just clears the
    // pointer and does not read from it.
    _recipientDestroyed = connect(recipient, &QObject::destroyed, this, [this] {
        beginResetModel();
        _recipient = nullptr;
        Q_EMIT recipientChanged();
        endResetModel();
    });
}

} // namespace HKV::Gui::Sharing
