#pragma once

#include "accountstate.h"
#include "folder.h"
#include "syncresult.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <set>

namespace HKV {

class ProgressInfo;

// One account's sync state condensed into what the activities window shows at its top: a status
// line, a detail line, an icon and the progress of the running sync with its number of files.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _progress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _isSyncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    qint64 totalFiles() const { return _totalFiles; }
    bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

    // Follows the account from now on and shows its state afresh; a null account is ignored.
    void loadForAccount(const AccountStatePtr &accountState);

public Q_SLOTS:
    // Follows the tray's current user.
    void load();

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

private:
    void setAccountState(const AccountStatePtr &accountState);
    void bindProgress(const Folder::Map &map);
    void onFolderSyncStateChanged(const Folder *folder);
    void applyFolderState(const Folder *folder);
    void showStatus(SyncResult::Status status);
    void showRecordedErrors();
    // No sync runs: no files counted.
    void showIdle(const QString &status, const QString &detail, const QUrl &icon);
    void showConnectionState();
    void showInitialState();
    void onFolderProgressInfo(const ProgressInfo &progress);
    bool isFollowed(const Folder *folder) const;
    bool isOffline() const;

    // Stores the value and emits the change signal when it differs.
    template<typename T>
    void update(T &field, const T &value, void (SyncStatusSummary::*changed)());
    void setSyncProgress(double progress);
    void setSyncIcon(const QUrl &icon);
    void setSyncing(bool syncing);
    void setTotalFiles(qint64 totalFiles);
    void setSyncStatusString(const QString &text);
    void setSyncStatusDetailString(const QString &text);
    void setNeedsSandboxReapproval(bool needed);

    AccountStatePtr _accountState;
    // Aliases of this account's folders whose last result was an error or a warning.
    std::set<QString> _foldersWithErrors;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    bool _needsSandboxReapproval = false;
};

} // namespace HKV
