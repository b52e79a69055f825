#pragma once

#include "folder.h"
#include "foldermaninterface.h"
#include "lockwatcher.h"
#include "result.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;
class TestFolderMan;

namespace HKV {

class RequestEtagJob;
class SocketApi;

// The number of sync journal files in the directory (".sync_*.db" and "._sync_*.db").
int countSyncJournalFiles(const QString &path);

// The folder manager: owns the sync folders of every account, loads them from the settings,
// queues them and runs one sync at a time, polls the server's root ETags and reacts to account
// states and push notices.
class FolderMan : public FolderManInterface
{
    Q_OBJECT
public:
    enum PathValidityResult {
        Valid = 0,
        InvalidPath = 1,
        ContainsSyncFolder = 2,
        InsideSyncFolder = 3,
        SameFolderSameAccount = 4
    };
    Q_ENUM(PathValidityResult)

    // What the scheduler reads of time and how it waits. Tests replace it to run the scheduler on
    // virtual time.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual qint64 timeSinceLastSync(const Folder *folder) const { return folder->timeSinceLastSync(); }
        virtual qint64 lastSyncDuration(const Folder *folder) const { return folder->lastSyncDuration(); }
        virtual int failedSyncsInARow(const Folder *folder) const { return folder->failedSyncsInARow(); }
        // Runs call after delay, not at all once context is gone.
        virtual void callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> call);
        virtual void startTimer(QTimer &timer, std::chrono::milliseconds delay) { timer.start(delay); }
    };

    // The answer to an old journal that cannot be removed: true retries, false aborts.
    using JournalPrompt = std::function<bool(const QString &journalPath)>;

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    static FolderMan *instance();

    // The settings group name of a folder alias, and back. Aliases without "__" use the
    // historical token escaping; the others a lossless form the historical one never wrote.
    static QString aliasToSettingsKey(const QString &alias);
    static QString settingsKeyToAlias(const QString &key);
    // Every group name the alias may be stored under, written by this version or an older one;
    // removing a folder's entry removes them all.
    static QStringList settingsKeysOfAlias(const QString &alias);

    void setClock(std::unique_ptr<Clock> clock);
    static void setJournalPrompt(JournalPrompt prompt);

    // --- set-up and migration ---
    const Folder::Map &map() const { return _folderMap; }
    int folderCount() const override { return int(_folderMap.size()); }
    int setupFolders();
    int setupFoldersMigration();
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    int unloadAndDeleteAllFolders();
    void detachFolder(Folder *folder);
    // Registers the folder with the socket API when its local path exists and it can sync.
    void announceFolderToSocketApi(Folder *folder);
    SocketApi *socketApi() const { return _socketApi.get(); }
    static bool ensureJournalGone(const QString &journalDbFile);

    // --- list operations, path checks, status ---
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    QString createFolder(AccountState *accountState, const FolderDefinition &definition) override
    {
        const Folder *folder = addFolder(accountState, definition);
        return folder ? folder->alias() : QString();
    }
    Folder *folder(const QString &alias) const;
    Folder *folderForPath(const QString &path) const;
    // The same for a path that is already clean, or that QDir::cleanPath made: it is not looked
    // at again.
    Folder *folderForCleanPath(const QString &cleaned) const;
    void whitelistFolderPath(const QString &path);
    void blacklistFolderPath(const QString &path);
    QStringList localFilesForServerPath(const QString &serverPath, const AccountPtr &account = {}) const;
    void removeFolder(Folder *folder);
    void applyNetworkLimits(const AccountPtr &account);
    void leaveShare(const QString &localPath);
    bool ignoreHiddenFiles() const override;
    void setIgnoreHiddenFiles(bool ignore);
    // Convenience for the account set-up: by alias.
    void setRootPinState(const QString &alias, PinState state) override;
    SyncJournalDb *journalDb(const QString &alias) override;
    bool vfsSwitchNeeded(const FolderDefinition &) const { return false; }

    static void overallSyncStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
                                  const ProgressInfo **progress);
    static QString overallSyncStatusText(SyncResult::Status status, bool unresolvedConflicts, bool paused,
                                         const ProgressInfo *progress = nullptr);
    QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
                                                                     const QUrl &serverUrl = {}) const;
    static QString pathValidityMessage(const QString &path);
    static QString canonicalPathForCheck(const QString &path);
    QString findFreeLocalFolderPath(const QString &basePath, const QUrl &serverUrl,
                                    bool allowExistingPath) const override;
    static Result<void, QString> checkPathLinkedToOneAccount(const QString &path);
    static bool checkVfsAvailability(const QString &path, Vfs::Mode mode);

    // --- scheduling ---
    QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    Folder *currentSyncFolder() const { return _runningSyncFolder; }
    void scheduleFolder(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleAllFolders();
    void startScheduledSyncSoon();
    bool anySyncRunning() const;
    void setSyncEnabled(bool enabled) override;
    bool isSyncEnabled() const { return _syncEnabled; }
    void runEtagJobsIfPossible(const QList<Folder *> &folders);
    void runEtagJobIfPossible(Folder *folder);
    static bool filesPushNotificationsReady(const AccountPtr &account);
    bool isAppRestartRequested() const { return _appRestartRequested; }

    // The start delay of the next run, in milliseconds: the pause after a last run of
    // lastDuration ms that ended sinceLast ms ago (no last run: both null).
    static qint64 startDelay(std::optional<qint64> lastDuration, qint64 sinceLast, bool immediate);
    // The extra wait before a folder with that many failed runs in a row enters the queue.
    static std::chrono::seconds backoffDelay(int failedSyncsInARow);

    // Removes a wiped folder's local tree (replaced by tests to inject failures).
    using TreeRemover = std::function<bool(const QString &path)>;
    void setTreeRemover(TreeRemover remover) { _treeRemover = std::move(remover); }

    // The program restarts itself (replaced by tests).
    using Restarter = std::function<void()>;
    void setRestarter(Restarter restarter) { _restarter = std::move(restarter); }

public Q_SLOTS:
    void slotWipeFolderForAccount(HKV::AccountState *accountState) override;
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = {});
    void forceSyncForFolder(HKV::Folder *folder);
    void slotStartScheduledFolderSync();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const HKV::SyncResult &result);
    void slotEtagPollTimerTimeout();
    void slotScheduleETagJob(const QString &alias, HKV::RequestEtagJob *job);
    void slotEtagJobDestroyed(QObject *job);
    void slotRunOneEtagJob();
    void slotScheduleFolderByTime();
    void slotAccountStateChanged();
    void slotServerVersionChanged(const HKV::AccountPtr &account);
    void slotAccountRemoved(HKV::AccountState *accountState);
    void slotRemoveFoldersForAccount(HKV::AccountState *accountState);
    void slotFolderSyncPaused(HKV::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleAppRestart();
    void removeE2eFiles(const HKV::AccountPtr &account);
    // Push notices.
    void slotSetupPushNotifications(const HKV::Folder::Map &map);
    void slotConnectToPushNotifications(const HKV::AccountPtr &account);
    void slotProcessFilesPushNotification(HKV::Account *account);
    void slotProcessFileIdsPushNotification(HKV::Account *account, const QList<qint64> &fileIds);

Q_SIGNALS:
    void folderSyncStateChange(HKV::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const HKV::Folder::Map &map);

private:
    friend class ::TestFolderMan;

    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
                            bool backwardsCompatible, bool foldersWithPlaceholders);
    void importLegacyGroup(QSettings &settings, const QString &group, AccountState *accountState);
    void enqueue(Folder *folder);
    void resetResultUnlessRunning(Folder *folder);
    // A folder deleted by someone else leaves the queue and the running slot.
    void forgetWhenDestroyed(Folder *folder);
    Q_SLOT void slotFolderDestroyed(QObject *folder);
    bool dequeue(Folder *folder);
    // Takes a folder out of the manager. One that does not run is wiped and deleted at once; the
    // result says whether its local data went (with wipeLocal). A running one is the caller's to
    // complete once its terminated run has ended.
    bool unloadFolder(Folder *folder, bool wipeLocal);
    bool removeLocalData(Folder *folder);
    // The end of a removal that waited for the folder's terminated run.
    bool completeRemoval(Folder *folder, bool wipeLocal);
    // Runs the step once, when the folder's running sync has ended.
    void whenRunEnded(Folder *folder, std::function<void()> step);
    void restartApplication();
    QList<Folder *> foldersOf(const AccountState *accountState) const;

    QSet<Folder *> _pausedFolders;
    Folder::Map _folderMap;
    QString _legacyFolderConfigDir;
    Folder *_runningSyncFolder = nullptr;
    QPointer<Folder> _lastSyncedFolder;
    bool _syncEnabled = true;
    QSet<QString> _tooNewFolderAliases;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _runningEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    std::unique_ptr<SocketApi> _socketApi;
    QTimer _periodicScheduleTimer;
    QQueue<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncStartsImmediately = false;
    bool _appRestartRequested = false;
    std::unique_ptr<Clock> _clock;
    Restarter _restarter;
    TreeRemover _treeRemover;
};

} // namespace HKV
