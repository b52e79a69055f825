#pragma once

#include "parvellsynclib.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class ExcludedFiles;

namespace HKV {

class ProcessDirectoryJob;

// Original path to new path of renamed items: the rename of the deepest renamed ancestor
// applied to original (the path itself is never mapped).
PARVELLSYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &original);

// The state shared by all directory jobs of one discovery run of one sync folder. The engine
// fills the settings, connects the signals and hands the root job to startJob(); finished()
// comes once, after every directory and the deferred removed directories are walked.
class PARVELLSYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    // Both store the list sorted; entries are folder paths ending with "/".
    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);

    // The job must have this phase as parent.
    void startJob(ProcessDirectoryJob *job);

    // For the directory jobs.
    bool isInSelectiveSyncBlackList(const QString &path) const;
    // Whether path is listed or lies below a listed folder: every ancestor is tested, so nested
    // entries ("A/" and "A/B/") hide nothing.
    static bool isInSelectiveSyncList(const QStringList &sortedList, const QString &path);
    bool activeFolderSizeLimit() const;
    bool notifyExistingFolderOverLimit() const;
    // completionCallback(true): the folder is at or above the limit; a failed query is below.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);
    // callback(true): do not sync this new server folder now.
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
                                     const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    QString adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const;
    bool isRenamed(const QString &path) const;
    // (found, the etag of the server's version of the moved item). A removed directory walked
    // already is found too: what its walk decided is withdrawn, to be walked again at the
    // new place.
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    void enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job);
    bool recursiveCheckForDeletedParents(const QString &path) const;
    // Whether path lies below a directory with a blocked removal (keys of _removalBlockedSources,
    // ending with "/"); every ancestor is tested.
    bool isRemovalBlocked(const QString &path) const;

    // A folder is unchanged only when both ETags are known and equal: an empty or missing one
    // says nothing and must be listed.
    static bool isSameEtag(const QByteArray &storedEtag, const QByteArray &reportedEtag);

    QPointer<ProcessDirectoryJob> _activeTopJob;
    QMap<QString, SyncFileItemPtr> _removedItemsByPath;
    QStringList _restoredDirectoryPaths;
    QMap<QString, ProcessDirectoryJob *> _deferredDeletedDirectoryJobs;
    QMap<QString, QString> _serverRenames;
    QMap<QString, QString> _localRenames;
    QMap<QString, bool> _removalBlockedSources;
    int _activeJobCount = 0;
    QStringList _selectiveSyncBlackList;
    QStringList _selectiveSyncWhiteList;
    QSet<QString> _permanentDeletionPaths;

    // Set by the engine before the root job starts.
    QString _localRootPath; // ends with "/"
    QString _remoteRootPath; // ends with "/"
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludedFiles = nullptr;
    QRegularExpression _invalidNameRegex;
    QStringList _serverBlacklistedNames;
    QStringList _acceptedInvalidNames;
    bool _enforceWindowsNames = false;
    bool _ignoreHiddenFiles = false;
    std::function<bool(const QString &)> _shouldDiscoverLocally;

    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _delayedSyncPaths;
    QStringList _cancelDelayedSyncPaths;
    QStringList _listExclusiveFiles;
    QStringList _forbiddenFilenames;
    QStringList _forbiddenBasenames;
    QStringList _forbiddenExtensions;
    QStringList _forbiddenCharacters;
    bool _sawUploadError = false;
    bool _sawDownloadRemoval = false;
    bool _noCaseClashConflicts = false;
    bool _filesystemPermissionsReliable = false;
    QSet<QString> _topLevelEncryptedFolderPaths;

    // The removed directories are walked after the rest of the tree, one after another; a
    // rename found in a later walk can still take back the removal of one walked earlier, and
    // with it everything that walk decided.
    bool _walkingRemovedDirectories = false;
    // Walked removed directories by path, with their items.
    QMap<QString, SyncFileItemPtr> _walkedRemovedDirectories;
    // The items discovered while the removed directories are walked.
    QList<SyncFileItemPtr> _itemsOfRemovalWalks;
    // Journal rows those walks found stale, deleted when discovery ends: a rename that takes
    // the removal back needs them.
    QStringList _staleRecordPaths;
    // Folders whose journal rows lack the birth time read now, or hold another: set when
    // discovery ends.
    QList<SyncJournalDb::BirthTime> _birthTimesToSet;

    // Posted by the jobs on a zero-delay timer: starts listings up to the parallelism limit.
    void scheduleMoreJobs();
    // A call of scheduleMoreJobs is posted and has not run yet.
    bool _moreJobsQueued = false;

public Q_SLOTS:
    void slotItemDiscovered(const HKV::SyncFileItemPtr &item);

Q_SIGNALS:
    void fatalError(const QString &errorString, HKV::ErrorCategory errorCategory);
    void itemDiscovered(const HKV::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(HKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       HKV::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const HKV::SyncFileItemPtr &item);
    void seenLockedFile(const QString &fileName);

private:
    void topJobFinished(ProcessDirectoryJob *job);
    // Withdraws what the walk of the removed directory at path and the walks below it decided.
    void reopenWalkedRemoval(const QString &path);
    void deleteStaleRecords();
    void setBirthTimes();
    void markPermanentDeletionRequests();

    bool _itemDiscoveredConnected = false;
};

} // namespace HKV
