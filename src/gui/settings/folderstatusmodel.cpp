#include "folderstatusmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "lscoljob.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcFolderStatus, "brackwind.gui.folder.model", QtInfoMsg)

void FolderStatusModel::SubFolderInfo::clearChildren(FolderStatusModel *, const QModelIndex &) { }

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{ }
FolderStatusModel::~FolderStatusModel() = default;

void FolderStatusModel::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
}
FolderStatusModel::ItemKind FolderStatusModel::itemKind(const QModelIndex &) const
{
    return AddButtonItem;
}
FolderStatusModel::SubFolderInfo *FolderStatusModel::subFolderInfo(const QModelIndex &) const
{
    return nullptr;
}
bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &) const
{
    return false;
}
QModelIndex FolderStatusModel::indexOfPath(Folder *, const QString &) const
{
    return {};
}
void FolderStatusModel::refetch(const QModelIndex &) { }
QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &) const
{
    return createIndex(row, column);
}
QModelIndex FolderStatusModel::parent(const QModelIndex &) const
{
    return {};
}
int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}
int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}
bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid();
}
QVariant FolderStatusModel::data(const QModelIndex &, int) const
{
    return {};
}
bool FolderStatusModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}
void FolderStatusModel::fetchMore(const QModelIndex &) { }
bool FolderStatusModel::canFetchMore(const QModelIndex &) const
{
    return false;
}
Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &) const
{
    return {};
}
void FolderStatusModel::slotUpdateFolderState(Folder *) { }
void FolderStatusModel::slotApplySelectiveSync() { }
void FolderStatusModel::resetFolders() { }
void FolderStatusModel::slotSyncAllPendingBigFolders() { }
void FolderStatusModel::slotSyncNoPendingBigFolders() { }
void FolderStatusModel::slotSetProgress(const ProgressInfo &) { }
void FolderStatusModel::e2eInitializationFinished(bool) { }
void FolderStatusModel::slotUpdateDirectories(const QStringList &) { }
void FolderStatusModel::slotGatherPermissions(const QString &, const QMap<QString, QString> &) { }
void FolderStatusModel::slotGatherEncryptionStatus(const QString &, const QMap<QString, QString> &) { }
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *) { }
void FolderStatusModel::slotFolderSyncStateChange(Folder *) { }
void FolderStatusModel::slotFolderScheduleQueueChanged() { }
void FolderStatusModel::slotNewBigFolder() { }
void FolderStatusModel::slotShowFetchProgress() { }
QStringList FolderStatusModel::collectUncheckedPaths(const SubFolderInfo &, const QStringList &) const
{
    return {};
}
int FolderStatusModel::folderRow(const Folder *) const
{
    return -1;
}
QVariant FolderStatusModel::syncFolderData(const SubFolderInfo &, int) const
{
    return {};
}
QVariant FolderStatusModel::subFolderData(const QModelIndex &, const SubFolderInfo &, int) const
{
    return {};
}
void FolderStatusModel::computeProgress(const ProgressInfo &, SubFolderInfo::ProgressState *) { }

} // namespace HKV
