/*
 * Serves the recipients of one share as list rows, reading them from the share on each call and
 * keeping no copy. Since nothing is cached, views stay current through resets: setShare() resets
 * through the base class when the share is swapped, and the share's recipientsChanged signal
 * resets the whole model when its list changes.
 */
#include "recipientmodel.h"

namespace HKV::Gui::Sharing {

RecipientModel::RecipientModel(QObject *parent)
    : ShareDetailsListModel(parent)
{ }

int RecipientModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() || !_share ? 0 : int(_share->recipients().size());
}

QVariant RecipientModel::data(const QModelIndex &index, int role) const
{
    if (!_share || !index.isValid() || index.parent().isValid())
        return {};
    const QList<Recipient *> recipients = _share->recipients();
    // The list is fetched anew here, so an index made before it shrank can point past its end.
    if (index.row() >= recipients.size())
        return {};
    Recipient *recipient = recipients.at(index.row());
    switch (role) {
    case LabelRole:
        return recipient->displayName();
    case ClassNameRole:
        return recipient->className();
    case ValueRole:
        return recipient->value();
    case InstanceRole:
        // A recipient without an instance gives an invalid variant, not an empty string.
        return recipient->instance() ? QVariant(*recipient->instance()) : QVariant();
    case IconSvgUrlRole:
        return svgDataUrl(recipient->svgIcon());
    case IconLightRole:
        return recipient->lightIcon();
    case IconDarkRole:
        return recipient->darkIcon();
    case SecretUpdatableRole:
        return recipient->secretUpdatable();
    case SecretValueRole:
        return recipient->secretValue();
    case SecretUrlRole:
        return recipient->secretUrl();
    case InitiatorDisplayNameRole:
        return recipient->initiatorDisplayName();
    case RecipientRole:
        return QVariant::fromValue(recipient);
    default:
        return {};
    }
}

QHash<int, QByteArray> RecipientModel::roleNames() const
{
    return {{LabelRole, "label"},
            {ClassNameRole, "className"},
            {ValueRole, "value"},
            {InstanceRole, "instance"},
            {IconSvgUrlRole, "iconSvgUrl"},
            {IconLightRole, "iconLight"},
            {IconDarkRole, "iconDark"},
            {SecretUpdatableRole, "secretUpdatable"},
            {SecretValueRole, "secretValue"},
            {SecretUrlRole, "secretUrl"},
            {InitiatorDisplayNameRole, "initiatorDisplayName"},
            {RecipientRole, "recipient"}};
}

void RecipientModel::setShare(Share *share)
{
    if (share == _share)
        return;
    // Cuts the old share's signal before the base class swaps the pointer, so changes in a share
    // no longer shown cannot reset this model.
    disconnect(_shareRecipientsChanged);
    ShareDetailsListModel::setShare(share);
    if (share) {
        _shareRecipientsChanged = connect(share, &Share::recipientsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }
}

} // namespace HKV::Gui::Sharing
