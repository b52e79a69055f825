#pragma once

#include "accountstate.h"
#include "folderdefinition.h"
#include "localdiscoveryenums.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "syncresult.h"
#include "vfs.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace HKV {

class FolderWatcher;
class LocalDiscoveryTracker;
class RequestEtagJob;
class SyncEngine;
class SyncRunFileLog;

// The interval between two full local discoveries: the settings' value, or the environment's
// "QUENMARK_FULL_LOCAL_DISCOVERY_INTERVAL" in milliseconds when set. Negative switches the
// periodic full discovery off.
std::chrono::milliseconds effectiveFullLocalDiscoveryInterval();

// One sync folder: a local directory kept in two-way sync with one remote directory of one
// account. It owns its journal, engine, watcher, local discovery tracker and run log, and shares
// its virtual-file strategy with the engine. The folder manager creates, schedules and deletes
// folders; a folder never starts its engine outside a run the folder manager started, so that
// only one sync runs at a time.
class Folder : public QObject
{
    Q_OBJECT
public:
    enum class ChangeReason { Other = 0, UnLock = 1 };
    Q_ENUM(ChangeReason)

    using Map = QMap<QString, Folder *>;

    // What the tray shows for a remote folder that grew over the size limit.
    struct ActivityLink
    {
        QString label;
        QString verb;
        bool primary = false;
    };
    struct Activity
    {
        QString subject;
        QString message;
        QString accountName;
        QString folder;
        QString file;
        qint64 id = 0;
        QDateTime dateTime;
        QList<ActivityLink> links;
    };

    // vfs must not be null: a folder without virtual files gets the Off strategy.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
           QObject *parent = nullptr);
    ~Folder() override;

    QString alias() const;
    // Canonical, with a trailing "/".
    QString path() const;
    // Without the trailing "/"; kept, as every file manager request looks for its folder.
    const QString &cleanPath() const;
    QString displayLocalPath() const;
    QString remotePath() const;
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString shortRemotePathOrAppName() const;
    QString displayNameForVfs() const;
    bool syncPaused() const;
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    QUuid navigationPaneClsid() const;
    SyncResult syncResult() const { return _syncResult; }
    AccountState *accountState() const { return _accountState.data(); }
    SyncJournalDb *journalDb() { return &_journal; }
    // Only while the folder holds a strategy (not after wipeForRemoval).
    Vfs &vfs() { return *_vfs; }
    bool hasVfs() const { return !_vfs.isNull(); }
    SyncEngine &syncEngine() { return *_engine; }
    RequestEtagJob *pendingEtagJob() const;
    qint64 timeSinceLastSync() const { return _timeSinceLastSyncDone.elapsed(); }
    qint64 lastSyncDuration() const { return _lastSyncDuration; }
    int failedSyncsInARow() const { return _consecutiveFailingSyncs; }
    bool isVfsOnOffSwitchPending() const { return _vfsOnOffSwitchPending; }
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffSwitchPending = pending; }
    void setSaveWithPlaceholders() { _saveWithPlaceholders = true; }
    bool isSyncRunning() const;
    // From the start of a run until its syncFinished, which a download on demand emits as well.
    bool isRunPending() const { return _runPending; }
    virtual bool isBusy() const;
    bool canSync() const;
    const FolderDefinition &definition() const { return _definition; }
    bool silenceErrorsUntilNextSync() const { return _silenceErrorsUntilNextSync; }

    bool checkLocalPath();
    void setSyncPaused(bool paused);
    // A pause the program takes for a while, beside the user's: never saved, so that no
    // restart finds the folder paused by it. Released, the folder is scheduled.
    void setSyncHeld(bool held);
    bool syncHeld() const { return _syncHeld; }
    void setSyncStatus(SyncResult::Status status);
    void resetSyncResult();
    void showSyncResultPopup();
    // The plug-in's preparation of the folder for the strategy; false with a set-up error.
    bool prepareVfs();
    void startVfs();

    // The run (started by the folder manager only).
    SyncOptions makeSyncOptions() const;
    void applyNetworkLimits();
    void correctPlaceholderFiles();

    // Local changes.
    void scheduleThisFolderSoon();
    bool pathIsIgnored(const QString &path) const;
    bool isAbsolutePathExcluded(const QString &path) const;
    bool isPathExcluded(const QString &relativePath) const;
    QString relativePathOf(const QString &absolutePath) const;
    QString filePath(const QString &relativePath) const;
    bool matchesFileIds(const QList<qint64> &fileIds) const;
    bool reloadExcludeLists();

    // Clean-up.
    void setupFolderWatcher();
    FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }
    virtual void wipeForRemoval();
    void acceptInvalidFileName(const QString &relativePath);
    void acceptCaseClashConflictFileName(const QString &relativePath);

    // Settings entry and virtual files.
    void saveToSettings() const;
    void eraseFromSettings();
    void setSaveInLegacyGroup(bool save) { _saveInLegacyGroup = save; }
    bool virtualFilesEnabled() const;
    bool supportsSelectiveSync() const;
    void setVirtualFilesEnabled(bool enabled);
    void convertToVirtualFiles();
    void saveSettingsAfterVfsSwitch();
    void setRootPinState(PinState state);
    void addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void moveToWhiteList(const QString &path);
    void moveToBlackList(const QString &path);
    void fixLegacyBlackListPath(const QString &path);

Q_SIGNALS:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const HKV::SyncResult &result);
    void progressInfo(const HKV::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(HKV::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);
    // For the tray: an activity for the account's user.
    void activityForUser(HKV::Folder *folder, const HKV::Folder::Activity &activity);
    // For the tray: a download on demand failed; the dialog names the file.
    void downloadErrorToShow(const QString &fileName, const QString &message);

public Q_SLOTS:
    void slotTerminateSync();
    void slotAboutToRemoveAllFiles(HKV::SyncFileItem::Direction direction, const std::function<void(bool)> &callback);
    void startSync(const QStringList &pathList);
    void startSync();
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(QStringView path, HKV::Folder::ChangeReason reason);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void implicitlyHydrateFile(const QString &relativePath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void setSilenceErrorsUntilNextSync(bool silenceErrors);
    void removeLocalE2eFiles();
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void disconnectFolderWatcher();
    void slotSyncError(const QString &message, HKV::ErrorCategory category);
    void slotAddErrorToGui(HKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                           HKV::ErrorCategory category);
    void slotTransmissionProgress(const HKV::ProgressInfo &progress);
    void slotItemCompleted(const HKV::SyncFileItemPtr &item, HKV::ErrorCategory category);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &tp);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId, const QByteArray &instanceId);
    void slotEmitFinishedDelayed();
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &path);
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void warnOnNewExcludedItem(const HKV::SyncJournalFileRecord &record, QStringView relativePath);
    void slotSettleReportsOfSyncWrites();
    void slotWatcherUnreliable(const QString &message);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void slotCapabilitiesChanged();

protected:
    // The plug-in look-ups of the virtual-file switch; tests replace them.
    virtual Vfs::Mode bestAvailableVfsMode() const;
    virtual std::unique_ptr<Vfs> createVfs(Vfs::Mode mode) const;

private:
    void applyPause(bool paused, bool forTerms);
    void postResultSummary(const QString &file, bool conflict, int count);
    void postFolderOverLimitMessage(const QString &path, bool stopSyncing);
    void addFolderOverLimitActivity(const QString &path, bool stopSyncing);
    void connectVfs();
    void disconnectVfs();
    // Nothing that the sync needs changed at the path since the journal's record of it.
    bool isSpuriousChange(const QString &relativePath, const QString &absolutePath,
                          const SyncJournalFileRecord &record) const;
    // For a file as its record has it: its pin state and placeholder ask for nothing either.
    bool placeholderNeedsNoSync(const QString &relativePath, const QString &absolutePath,
                                const SyncJournalFileRecord &record) const;
    void keepReportsOfSyncWrites();
    // One lock or unlock request of an office document; its result is the one for its path.
    void requestLockChange(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
                           SyncFileItemEnums::LockOwnerType ownerType);

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    QString _cleanPath;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    QElapsedTimer _timeSinceLastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    qint64 _lastSyncDuration = 0;
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _saveInLegacyGroup = false;
    bool _saveWithPlaceholders = false;
    bool _vfsOnOffSwitchPending = false;
    bool _vfsSwitchSavePending = false;
    bool _silenceErrorsUntilNextSync = false;
    bool _runPending = false;
    // A full reading asked for while a run goes on: that run's own full reading came before it.
    bool _fullLocalDiscoveryAskedDuringRun = false;
    bool _pausedForTerms = false;
    bool _syncHeld = false;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    // Reported paths that the engine had just written: a change by someone else may hide among
    // its own, so they are read by the next run, unless they are still as the journal has them
    // once the engine no longer takes reports for its own writes.
    std::set<QString> _reportsOfSyncWrites;
    QSharedPointer<Vfs> _vfs;
    // The handles of the latest unlock and lock requests; each request also keeps its own.
    QMetaObject::Connection _unlockSuccessConnection;
    QMetaObject::Connection _unlockFailureConnection;
    QMetaObject::Connection _lockSuccessConnection;
    QMetaObject::Connection _lockFailureConnection;
    qint64 _rootFileId = 0;
    QByteArray _rootInstanceId;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::Folder *)
