#pragma once

#include "bandwidthmanager.h"
#include "parvellsynclib.h"
#include "propagationerrors.h"
#include "propagatorjob.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "vfs.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class ExcludedFiles;

namespace HKV {

class Account;
class FolderMetadataCache;
class PropagateDirectory;
class PropagateEncryptedUploadBatch;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagateUploadFileCommon;
class SyncJournalDb;
class SyncJournalFileRecord;
class TransferJobFactory;

// Bytes of free local space below which downloads are refused softly, and critically.
PARVELLSYNC_EXPORT qint64 freeSpaceLimit();
PARVELLSYNC_EXPORT qint64 criticalFreeSpaceLimit();

// Whether path lies strictly inside deletedDir (both relative, without trailing "/").
PARVELLSYNC_EXPORT bool isPathInsideDeletedDir(const QString &path, const QString &deletedDir);

// Carries out the decisions of one sync run.
//
// The engine creates one propagator per run, sets its options, connects its signals and calls
// start() with the reconciled items. start() builds the job tree (a root directory job, one
// directory job per directory item and one item job per file), then the propagator drives the
// tree on the event loop with bounded parallelism. The run ends with exactly one finished(),
// also when it is aborted.
class PARVELLSYNC_EXPORT QuenmarkPropagator : public QObject, public BandwidthManager::LimitSource
{
    Q_OBJECT
public:
    enum DiskSpaceState { SpaceOk = 0, SpaceLow = 1, SpaceCritical = 2 };
    Q_ENUM(DiskSpaceState)

    QuenmarkPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
                       QSet<QString> &bulkUploadBlackList);
    ~QuenmarkPropagator() override;

    void setSyncOptions(const SyncOptions &syncOptions);
    const SyncOptions &syncOptions() const { return _syncOptions; }

    // Builds the tree and asks for the first scheduling pass. Rewrites some items' instructions
    // and directions in place. The list must put every directory before its content.
    void start(SyncFileItemVector &&items);

    // The job of one item (owned by the caller), or null when the item needs none.
    PropagateItemJob *createJob(const SyncFileItemPtr &item);
    // Uploads and downloads come from the transfer factory. Without one the job ends the item
    // with a soft error, so that the next run tries again.
    PropagateItemJob *createTransferJob(const SyncFileItemPtr &item, bool deleteExisting);
    PropagateItemJob *createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    // Not owned; must outlive the run.
    void setTransferJobFactory(const TransferJobFactory *factory) { _transferJobFactory = factory; }
    const TransferJobFactory *transferJobFactory() const { return _transferJobFactory; }
    // The sync folder's exclude list as discovery read it, and whether hidden files are left out
    // too; not owned, must outlive the run.
    void setExcludedFiles(const ExcludedFiles *excludedFiles, bool ignoreHiddenFiles)
    {
        _excludedFiles = excludedFiles;
        _ignoreHiddenFiles = ignoreHiddenFiles;
    }
    // Whether the entry at the relative path is kept out of every upload, by a pattern or as a
    // hidden file.
    bool isExcluded(const QString &relative) const;

    bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    void pushDelayedUploadTask(const SyncFileItemPtr &item);
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }

    // A new local folder inside a folder the server deleted turns the deletion into a re-upload.
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

    // Asks for one scheduling pass; requests within one event-loop turn merge.
    void scheduleNextJob();
    // Slow operations that may run at once; 1 under a bandwidth limit.
    int maximumActiveTransferJob() const;
    // Operations that may run at once, quick ones included.
    int hardMaximumActiveJob() const;

    // Ends the run; a job that does not answer the abort within abortTimeoutMsec() is given up.
    void abort();
    // 5 s by default; tests make it shorter.
    void setAbortTimeout(int msec) { _abortTimeoutMsec = msec; }
    int abortTimeoutMsec() const { return _abortTimeoutMsec; }

    DiskSpaceState diskSpaceCheck() const;

    const QString &localPath() const { return _localPath; }
    const QString &remotePath() const { return _remotePath; }
    QString fullLocalPath(const QString &relative) const;
    QString fullRemotePath(const QString &relative) const;
    QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    QString adjustRenamedPath(const QString &path) const;
    bool localPathContainsSymlink(const QString &relative) const;
    static QString symlinkNotSupportedMessage();
    // Another entry of the same local folder differs only in case (case-insensitive file systems).
    bool localFileNameClash(const QString &relative);
    bool hasCaseClashAccessibilityProblem(const QString &relative);

    AccountPtr account() const { return _account; }
    SyncJournalDb *journal() const { return _journal; }
    // The encrypted folders' documents this run's downloads share.
    FolderMetadataCache *folderMetadataCache();
    PropagateRootDirectory *rootJob() const { return _rootJob.get(); }

    // Limits in bytes per second; 0 or below: no limit. Read by the bandwidth manager.
    qint64 uploadLimit() const override { return _uploadLimit; }
    qint64 downloadLimit() const override { return _downloadLimit; }

    static qint64 smallFileSize() { return 100 * 1024; }

    void reportProgress(const SyncFileItem &item, qint64 bytes);
    void emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category);

    void addToBulkUploadBlackList(const QString &path);
    void removeFromBulkUploadBlackList(const QString &path);
    bool isInBulkUploadBlackList(const QString &path) const;

    // Moves the local file of a download conflict aside; false with the reason in *error. When
    // placeholder is given, that file is moved instead of the item's own and the copy is named
    // after the file the placeholder stands for.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error,
                        const QString &placeholder = QString());
    // Whether the suffix placeholder at the relative path holds content of its own: anything but
    // one byte with the modification time of its journal record. Such a file is never removed.
    bool isWrittenPlaceholder(const QString &placeholder, qint64 recordedModtime) const;
    // Stores a file whose name clashes by case under a case-clash name: a download's temporary
    // file, or the local file a rename cannot give its name, with seen the record discovery found
    // that file to match. The error text on failure.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile,
                                              const SyncJournalFileRecord *seen = nullptr);

    // The one way an item's final state reaches the journal and the Vfs, journal row first.
    Result<Vfs::ConvertToPlaceholderResult, QString>
    updateMetadata(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
                                                                                 const QString &localDir, Vfs *vfs,
                                                                                 SyncJournalDb *journal,
                                                                                 Vfs::UpdateMetadataTypes updateType);

    SyncJournalDb *const _journal;
    bool _finishedEmitted = false;
    // Written by the engine; 0 or below: no limit. 64 bits, so that limits above 2 GiB/s hold.
    qint64 _downloadLimit = 0;
    qint64 _uploadLimit = 0;
    // Throttles this run's transfers; constructed after the limits, which it reads at once.
    BandwidthManager _bandwidthManager;
    bool _abortRequested = false;
    // Item jobs with a network operation in flight; the scheduler counts them.
    QList<PropagateItemJob *> _activeJobList;
    bool _anotherSyncNeeded = false;
    // Remote folder to available bytes, kept by the uploads.
    QHash<QString, qint64> _folderQuota;
    // Downloads whose temporary file another download named in the journal, with the journal's
    // commit stamp of that write; each takes its entry when it starts.
    QHash<QString, qint64> _namedDownloads;
    qint64 _chunkSize = 10 * 1000 * 1000;
    // Old path to new path of folders moved in this run.
    QMap<QString, QString> _movedDirectories;

Q_SIGNALS:
    void newItem(const HKV::SyncFileItemPtr &item);
    void itemCompleted(const HKV::SyncFileItemPtr &item, HKV::ErrorCategory category);
    void progress(const HKV::SyncFileItem &item, qint64 bytes);
    void finished(HKV::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(HKV::SyncFileItem::Status status);
    void scheduleNextJobImpl();

private:
    // One start within the limits of scheduleNextJobImpl; true when a job was started.
    bool startNextJob();
    using DirectoryStack = QList<QPair<QString, PropagateDirectory *>>;
    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                   QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory,
                                   const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                              QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory,
                              QString &maybeConflictDirectory);
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories);
    // Puts a file upload into an encrypted folder into that folder's batch; false for any other
    // item.
    bool addEncryptedUploadItem(const SyncFileItemPtr &item, PropagateDirectory *directory);
    // The metadata update of a folder whose document is in an older format: the folder's own
    // update below interface version 2.0, else the migration of its top-level folder.
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories);

    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    bool _jobScheduled = false;
    const QString _localPath;
    const QString _remotePath;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    // While the tree is built: the batch of each encrypted folder by its path, null for a folder
    // that is not encrypted.
    QHash<QString, PropagateEncryptedUploadBatch *> _encryptedUploadBatches;
    QSet<QString> &_bulkUploadBlackList;
    int _abortTimeoutMsec = 5000;
    const TransferJobFactory *_transferJobFactory = nullptr;
    const ExcludedFiles *_excludedFiles = nullptr;
    bool _ignoreHiddenFiles = false;
    // Last: it goes first, with the reads it runs for the account.
    std::unique_ptr<FolderMetadataCache> _folderMetadataCache;
};

} // namespace HKV
