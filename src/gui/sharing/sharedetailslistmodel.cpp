/*
 * Keeps the share pointer for the list models derived from it and resets the model whenever that
 * pointer changes, through setShare() or through the share's destruction.
 */
#include "sharedetailslistmodel.h"

#include "unifiedshare.h"

namespace HKV::Gui::Sharing {

ShareDetailsListModel::ShareDetailsListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void ShareDetailsListModel::setShare(Share *share)
{
    if (share == _share)
        return;
    // Without this, the destruction of an earlier share would clear the current one.
    disconnect(_shareDestroyed);
    beginResetModel();
    _share = share;
    if (_share) {
        _shareDestroyed = connect(_share, &QObject::destroyed, this, [this] {
            beginResetModel();
            _share = nullptr;
            forgetShare();
            endResetModel();
            Q_EMIT shareChanged();
        });
    }
    endResetModel();
    Q_EMIT shareChanged();
}

} // namespace HKV::Gui::Sharing
