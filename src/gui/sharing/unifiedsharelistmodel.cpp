/*
 * Turns the shares of a SharingController into flat rows for QML. Every change takes one path: a
 * new controller, its sharesChanged or destroyed signal, or a recipient or state change in a
 * listed share leads to rebuild(), which makes rows and connections anew within a model reset.
 * data() then answers from _rows, whose entries borrow the controller's Share pointers.
 */
#include "unifiedsharelistmodel.h"

namespace HKV::Gui::Sharing {

UnifiedShareListModel::UnifiedShareListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

UnifiedShareListModel::~UnifiedShareListModel() = default;

int UnifiedShareListModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list only the invisible root has children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant UnifiedShareListModel::data(const QModelIndex &index, int role) const
{
    // Turns away foreign, parented and out-of-range indexes, which keeps the at() below within
    // _rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Item &item = _rows.at(index.row());
    switch (role) {
    case ShareRole:
        return QVariant::fromValue(item.share);
    case RecipientNamesRole:
        // The fixed rows have no share. They answer with an empty string or false instead of
        // undefined, so bindings keep their type.
        return item.share ? recipientNames(item.share) : QString();
    case ItemTypeRole:
        return QVariant::fromValue(item.type);
    case PublicLinkRole:
        return item.share && item.share->publicLink();
    case PublicLinkUrlRole:
        return item.share ? item.share->publicLinkUrl() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedShareListModel::roleNames() const
{
    return {{ShareRole, "share"},
            {RecipientNamesRole, "recipientNames"},
            {ItemTypeRole, "itemType"},
            {PublicLinkRole, "publicLink"},
            {PublicLinkUrlRole, "publicLinkUrl"}};
}

void UnifiedShareListModel::setSharingController(SharingController *controller)
{
    if (controller == _sharingController)
        return;
    if (_sharingController)
        disconnect(_sharingController, nullptr, this, nullptr);
    _sharingController = controller;
    if (_sharingController) {
        connect(_sharingController, &SharingController::sharesChanged, this, &UnifiedShareListModel::rebuild);
        // By the time destroyed is emitted the SharingController part is gone. Clearing the
        // pointer first makes rebuild() stop at an empty list instead of calling shares() on it.
        connect(_sharingController, &QObject::destroyed, this, [this] {
            _sharingController = nullptr;
            rebuild();
        });
    }
    // Rows are renewed before the signal, so its listeners already see those of the new
    // controller.
    rebuild();
    Q_EMIT sharingControllerChanged();
}

QString UnifiedShareListModel::recipientNames(const HKV::Gui::Sharing::Share *share)
{
    QStringList names;
    for (const Recipient *recipient : share->recipients()) {
        if (!recipient)
            continue;
        const QString name = recipient->displayName().isEmpty() ? recipient->value() : recipient->displayName();
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

void UnifiedShareListModel::rebuild()
{
    beginResetModel();
    for (const auto &connection : std::as_const(_shareConnections))
        disconnect(connection);
    _shareConnections.clear();
    _rows.clear();
    if (!_sharingController) {
        endResetModel();
        return;
    }
    // The full name is needed in this class, where plain Share means the ItemType enumerator.
    QList<HKV::Gui::Sharing::Share *> shares;
    for (HKV::Gui::Sharing::Share *share : _sharingController->shares()) {
        if (share && share->state() != HKV::Gui::Sharing::Share::Unknown
            && share->state() != HKV::Gui::Sharing::Share::Deleted)
            shares.append(share);
    }
    bool hasPublicLink = false;
    for (HKV::Gui::Sharing::Share *share : std::as_const(shares)) {
        using S = HKV::Gui::Sharing::Share;
        _shareConnections.append(connect(share, &S::recipientsChanged, this, &UnifiedShareListModel::rebuild));
        _shareConnections.append(connect(share, &S::stateChanged, this, &UnifiedShareListModel::rebuild));
        hasPublicLink = hasPublicLink || share->publicLink();
    }
    _rows.append({InternalLink, nullptr});
    // Two listed shares without a public link give four rows: internal link, create action, share,
    // share. If either has a public link, there are three.
    if (!hasPublicLink)
        _rows.append({CreatePublicLink, nullptr});
    for (HKV::Gui::Sharing::Share *share : std::as_const(shares))
        _rows.append({Share, share});
    endResetModel();
}

} // namespace HKV::Gui::Sharing
