#pragma once

#include "lscoljob.h"
#include "progressinfo.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QList>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

class QNetworkReply;

namespace HKV {

class AccountState;
class Folder;

// The folder tree of an account page: one row per sync folder of the account, the lazily listed
// remote sub-folders below each with a selective-sync check box, a label row while a listing is
// slow or failed, and a last row drawn as the add-folder button. Lives on the GUI thread only.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum ItemKind { SyncFolderItem = 0, SubFolderItem = 1, AddButtonItem = 2, FetchLabelItem = 3 };
    Q_ENUM(ItemKind)

    enum FolderRole {
        FileIdRole = Qt::UserRole + 1,
        AliasRole = Qt::UserRole + 100,
        HeaderTextRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        SyncPausedRole,
        StatusIconRole,
        AccountConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        AddButtonRole,
        SyncTextRole
    };
    Q_ENUM(FolderRole)

    // One sync folder (path "/") or one remote sub-folder of it.
    struct SubFolderInfo
    {
        Folder *_folder = nullptr;
        QString _name;
        // Relative to the sync folder's remote root, always ending in "/".
        QString _path;
        // An encrypted sub-folder's path as the server lists it; empty otherwise.
        QString _mangledName;
        QList<int> _rowPath;
        QList<SubFolderInfo> _subs;
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _hasError = false;
        QString _errorText;
        bool _fetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        bool _cannotDecrypt = false;

        struct ProgressState
        {
            QString _itemText;
            QString _overallText;
            int _warningCount = 0;
            int _overallPercent = 0;

            bool isNull() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0; }
        };
        ProgressState _progress;

        // While a listing is slow or failed, the one child row is its label.
        bool hasLabel() const { return _hasError || _fetchingLabel; }
        // Drops the children, the label and a running listing.
        void clearChildren(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    void setAccountState(AccountState *accountState);
    AccountState *accountState() const { return _accountState; }

    ItemKind itemKind(const QModelIndex &index) const;
    SubFolderInfo *subFolderInfo(const QModelIndex &index) const;
    bool hasEncryptedAncestor(const QModelIndex &index) const;
    QModelIndex indexOfPath(Folder *folder, const QString &path) const;
    bool isDirty() const { return _dirty; }
    // Lists an item's children again from the server.
    void refetch(const QModelIndex &index);

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void dirtyChanged();
    // A row the user should see opened (an undecided folder lies below it).
    void suggestExpand(const QModelIndex &index);

public Q_SLOTS:
    void slotUpdateFolderState(HKV::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const HKV::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(HKV::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    QStringList collectUncheckedPaths(const SubFolderInfo &root, const QStringList &oldBlackList) const;
    int folderRow(const Folder *folder) const;
    QVariant syncFolderData(const SubFolderInfo &info, int role) const;
    QVariant subFolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const;
    void computeProgress(const ProgressInfo &progress, SubFolderInfo::ProgressState *state);

    QList<SubFolderInfo> _folders;
    AccountState *_accountState = nullptr;
    bool _dirty = false;
    bool _etaShown = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _pendingFetches;
    QFileIconProvider _iconProvider;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::FolderStatusModel::SubFolderInfo *)
