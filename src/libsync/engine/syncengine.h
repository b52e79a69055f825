#pragma once

#include "localdiscoveryenums.h"
#include "parvellsynclib.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "transferjobs.h"
#include "utility.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

class ExcludedFiles;

namespace HKV {

class DiscoveryPhase;
class QuenmarkPropagator;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

// What the sync folder does after a run has finished.
enum AnotherSyncNeeded {
    NoFollowUp = 0,
    FollowUpNow = 1, // the folder schedules itself again after minimumFileAgeForUpload
    FollowUpLater = 2, // the folder manager's timers pick the folder up again
};

// Runs the synchronisation of one sync folder, one run at a time.
//
// A run: startSync() checks the preconditions and starts the discovery; when discovery has
// finished the engine commits the journal, may ask about a mass deletion, and hands the items to
// a new propagator; when propagation has finished it maintains the journal and finalize() ends
// the run. Every run that got past the "already running" check ends with exactly one
// finished(bool), whether it succeeds, fails or is aborted.
//
// States: idle (no discovery, no propagator) -> discovery -> [waiting for the mass-deletion
// answer] -> propagation -> idle. Only one engine of the process runs at a time.
class PARVELLSYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    // The item of a single-item run and the folder it is discovered in.
    class PARVELLSYNC_EXPORT SingleItemDiscoveryOptions
    {
    public:
        QString directoryPath; // "/" for the sync root
        QString itemPath;
        SyncFileItemPtr directoryItem;

        bool isValid() const;
    };

    // A single-shot timer that starts a run when the server locks of its files expire.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        ScheduledSyncTimer() = default;
        ~ScheduledSyncTimer() override;

        QSet<QString> coveredFiles;
    };

    // The files one delayed-sync timer is to serve.
    struct ScheduledSyncBucket
    {
        qint64 delaySeconds = 0;
        QStringList filePaths;
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options, const QString &remotePath,
               SyncJournalDb *journal);
    ~SyncEngine() override;

    AccountPtr account() const { return _account; }
    const QString &localPath() const { return _localPath; }
    SyncJournalDb *journal() const { return _journal; }
    ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    // Also while the upload polls of earlier runs are finished before a run: no other folder
    // should start then.
    bool isRunActive() const { return _runActive || _leftoversRunning; }
    // The name the sync folder and the folder manager use.
    bool isSyncRunning() const { return isRunActive(); }
    AnotherSyncNeeded anotherSyncNeeded() const { return _anotherSyncNeeded; }
    LocalDiscoveryEnums::LocalDiscoveryStyle runLocalDiscoveryStyle() const { return _runLocalDiscoveryStyle; }
    LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _runLocalDiscoveryStyle; }
    const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    const SyncOptions &syncOptions() const { return _syncOptions; }
    SyncFileStatusTracker &syncFileStatusTracker() { return *_fileStatusTracker; }
    const ProgressInfo *progressInfo() const { return _progress.get(); }
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }

    // Whether discovery must list path on the local side.
    bool shouldDiscoverLocally(const QString &path) const;
    // Whether the engine itself changed fn within the last 3000 ms.
    bool wasFileTouched(const QString &fn) const;

    // Switching a folder's virtual-file mode; no run may be active.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // Items of the run are collected in discovery's order and put into propagation order once
    // discovery has finished: by path as operator< orders them, items that order the same in
    // the reverse of their arrival (the order inserting each at its lower bound would give).
    static void sortItems(SyncFileItemVector &items);

    // A local file changed more recently than this is not uploaded yet.
    static std::chrono::milliseconds minimumFileAgeForUpload;
    // How long after a run its touched files are kept.
    static constexpr int touchedFilesKeptMs = 30000;
    // Milliseconds of a monotonic clock, for the window in which touched files count; tests
    // move a clock of their own.
    static qint64 (*touchClockMs)();
    // Some engine of the process runs.
    static bool s_anySyncRunning;

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId, const QByteArray &instanceId);
    // Receivers may change the list before it goes to the propagator.
    void aboutToPropagate(HKV::SyncFileItemVector &items);
    void itemCompleted(const HKV::SyncFileItemPtr &item, HKV::ErrorCategory category);
    void transmissionProgress(const HKV::ProgressInfo &progress);
    void itemDiscovered(const HKV::SyncFileItemPtr &item);
    void syncError(const QString &message, HKV::ErrorCategory category = HKV::ErrorCategory::NoError);
    void addErrorToGui(HKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       HKV::ErrorCategory category);
    void finished(bool success);
    void started();
    // f(true) cancels the run, f(false) goes on.
    void aboutToRemoveAllFiles(HKV::SyncFileItem::Direction direction, const std::function<void(bool)> &f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);
    // The touched files are forgotten: from now on wasFileTouched() is false for every path.
    void touchedFilesCleared();

public Q_SLOTS:
    void setSingleItemDiscoveryOptions(const HKV::SyncEngine::SingleItemDiscoveryOptions &options);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const HKV::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(HKV::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths);
    void setLocalDiscoveryOptions(HKV::LocalDiscoveryEnums::LocalDiscoveryStyle style);
    void addAcceptedInvalidFileName(const QString &filePath);
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value);

private Q_SLOTS:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId, const QByteArray &instanceId);
    void slotItemDiscovered(const HKV::SyncFileItemPtr &item);
    void slotNewItem(const HKV::SyncFileItemPtr &item);
    void slotItemCompleted(const HKV::SyncFileItemPtr &item, HKV::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(HKV::SyncFileItem::Status status);
    void slotProgress(const HKV::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, HKV::ErrorCategory category);
    void detectFileLock(const HKV::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const HKV::SyncFileItemPtr &item);

private:
    friend class TestSyncEngine;

    // Start of a run.
    // True when unlocks were started; the start resumes once they have all ended.
    [[nodiscard]] bool releaseLeftOverFolderLocks();
    void resumeStartAfterLeftovers();
    void processCaseClashConflictsBeforeDiscovery();
    void failStart(const QString &message);

    // From discovery to propagation.
    bool shouldRestartSync() const;
    void cancelSyncOrContinue(bool cancel);
    void finishSync();
    void restoreOldFiles(SyncFileItemVector &items);

    // End of a run.
    void finalize(bool success);

    // Discovered items.
    bool checkErrorBlacklisting(SyncFileItem &item);
    void updateMetadataDown(const SyncFileItemPtr &item);
    void updateMetadataLocal(const SyncFileItemPtr &item);

    // Journal maintenance.
    void deleteStaleDownloadInfos(const SyncFileItemVector &items);
    void deleteStaleUploadInfos(const SyncFileItemVector &items);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();

    // Mass deletion and remnant read-only folders. True when the run does not go on now: it
    // waits for the user's answer, or a command-line run was refused.
    bool handleMassDeletion();
    void handleRemnantReadOnlyFolders();

    // Delayed follow-up syncs.
    QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 interval) const;
    QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 delaySeconds, qint64 intervalSeconds) const;

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _runActive = false;
    QString _localPath;
    QString _remotePath;
    QByteArray _knownRootEtag;
    bool _rootFileIdReported = false;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discovery;
    QSharedPointer<QuenmarkPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _conflictFilesSeen;
    std::unique_ptr<ProgressInfo> _progress;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _fileStatusTracker;
    Utility::StopWatch _stopWatch;
    bool _hasKeptItems = false;
    bool _hasRemovals = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUp;
    bool _restartedOnce = false;
    std::multimap<qint64, QString> _touchedFiles;
    // The newest entry of each path in _touchedFiles: the watcher asks about every file a run
    // writes, and a walk of the entries for each made the program's run slower by a tenth.
    QHash<QString, qint64> _newestTouches;
    QElapsedTimer _folderProgressThrottle;
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _reportedErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _runLocalDiscoveryStyle
            = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _requestedLocalDiscoveryStyle
            = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimerByFile;
    QList<QSharedPointer<ScheduledSyncTimer>> _scheduledSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    // The guard of the open mass-deletion question; only its own answer is taken.
    QPointer<QObject> _massDeletionQuestion;
    bool _filesystemPermissionsReliable = true;

    // Handed to every propagator of this engine.
    TransferJobs _transferJobs;
    // The polls or the folder locks of earlier runs are being finished; an abort meanwhile must
    // keep the run from starting when they are done.
    bool _leftoversRunning = false;
    bool _abortRequestedDuringLeftovers = false;
    // The locks were released for the start that resumes now.
    bool _leftOverLocksReleased = false;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::SyncEngine::SingleItemDiscoveryOptions)
