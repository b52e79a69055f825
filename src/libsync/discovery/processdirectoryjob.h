#pragma once

#include "discoveryphase.h"
#include "httperror.h"
#include "localinfo.h"
#include "parvellsynclib.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace HKV {

class DiscoverySingleDirectoryJob;

// Reconciles one directory of a sync folder: merges the server listing, the local listing and
// the journal rows of its children by name, decides one item per name and queues a child job
// for every sub-directory to visit. A directory's item leaves through the phase only after
// everything below it; finished() comes once, when the listings, the children and the
// asynchronous checks (new-folder size queries, rename confirmations) are all done.
class PARVELLSYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // The four paths of one entry, relative to their roots, without leading or trailing "/".
    struct PathTuple
    {
        QString _original; // as the journal knows it
        QString _target; // after the run; differs from _original only after a rename
        QString _server; // below the remote root
        QString _local; // below the local root; carries the suffix of suffix virtual files

        static QString pathAppend(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }
        PathTuple addName(const QString &name) const
        {
            PathTuple result;
            result._original = pathAppend(_original, name);
            auto buildString = [&](const QString &other) {
                // Whatever equals the original follows it, so renames stay confined to one side.
                return other == _original ? result._original : pathAppend(other, name);
            };
            result._target = buildString(_target);
            result._server = buildString(_server);
            result._local = buildString(_local);
            return result;
        }
    };

    enum QueryMode {
        NormalQuery = 0,
        ParentDontExist = 1,
        ParentNotChanged = 2,
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    struct MovePermissionResult
    {
        bool sourceOk = false;
        bool destinationOk = false;
        bool destinationNewOk = false;
    };

    // The job of the sync root; its parent is the phase.
    explicit ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp,
                                 QObject *parent);
    // The job of one chosen directory (single-item runs).
    explicit ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
                                 const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem,
                                 QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent);
    // A child job; parent is the job of the directory above.
    explicit ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
                                 QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    ~ProcessDirectoryJob() override;

    void start();
    // Starts at most nbJobs more listings in this subtree; returns how many it started.
    int processSubJobs(int nbJobs);

    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _isInsideEncryptedTree = isInsideEncryptedTree; }
    bool isInsideEncryptedTree() const { return _isInsideEncryptedTree; }

    // The item of this directory as its parent decided it; null for the root job.
    SyncFileItemPtr _dirItem;

Q_SIGNALS:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(qint64 bytesUsed, qint64 bytesAvailable);
    void rootFileIdReceived(qint64 fileId, const QByteArray &instanceId);

private Q_SLOTS:
    void setFolderQuota(const HKV::FolderQuota &folderQuota);

private:
    struct Entries
    {
        QString nameOverride;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };
    // By name, in name order. A standard map finds or makes an entry in one walk, in place.
    using EntryMap = std::map<QString, Entries>;

    void process();
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void serverListingFinished(DiscoverySingleDirectoryJob *serverJob,
                               const HttpResult<QList<RemoteInfo>> &serverResult);
    void localListingDone();
    // A listing failure that leaves only this directory out: finished() without a merge.
    void finishEarly();

    bool handleExcluded(const QString &path, const Entries &entries, const EntryMap &allEntries, bool isHidden,
                        bool isBlacklisted);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const EntryMap &allEntries);
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, int reason);
    // An entry the server gave a name that would leave its folder, or an encrypted one that
    // cannot be opened: reported as an error item, nothing else happens to it on either side.
    void reportLeftOut(const PathTuple &path, const SyncJournalFileRecord &dbEntry, const RemoteInfo &serverEntry,
                       const QString &message);
    // Puts an encrypted folder that cannot be opened yet on the black list and on the list of
    // folders to take off it once the keys are there; false (the run is stopped) when a list
    // cannot be read or written.
    bool checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path);
    // A listed entry's server path (from the server's root) as a path below the remote root.
    QString mangledPathBelowRemoteRoot(const QString &mangledName) const;

    // The one discovery trace line of a name: the journal's, local and server values side by side.
    QString traceLine(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                      const SyncJournalFileRecord &dbEntry) const;
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
                     const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                                      const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                              const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // Rename on the server by file id; returns false on a journal error. async: an etag request
    // finishes the item later.
    bool detectServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                            const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool *async);
    void recordServerRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
                            const QString &oldPath);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
                                     const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
                                     QueryMode recurseQueryServer);
    // A new local placeholder that is no rename: removed when dehydrated, else kept and ignored.
    void handleLocalNewWithoutRename(const SyncFileItemPtr &item, const QString &localPath, bool isVirtualFile);
    // Whether a server listing of folder (a journal path) holds an entry without a journal row
    // there; a failed listing holds anything. Null on a journal error.
    std::optional<bool> holdsWhatJournalNeverHad(const QString &folder,
                                                 const HttpResult<QList<RemoteInfo>> &entries) const;
    void processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                             const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
                             QueryMode recurseQueryServer);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    qint64 folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const;

    bool checkPermissions(const SyncFileItemPtr &item);
    MovePermissionResult checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath, bool isDirectory);
    RemotePermissions directoryPermissions() const;
    bool isAnyParentBeingRestored(const QString &file) const;
    bool isRename(const QString &originalPath) const;
    QStringList queryEditorsKeepingFileBusy(const SyncFileItemPtr &item, const PathTuple &path) const;

    // The child is captured by the connection: sender() would walk every connection of this
    // job, which the root has one of per child.
    void subJobFinished(ProcessDirectoryJob *job);
    // Content below that must stay keeps this folder and the removed folders above it, with their
    // exclude lists: in place for ignored content, made again on the side that removed them for
    // changed content.
    enum class KeepAs { InPlace, MadeAgain };
    void keepRemovedFolders(KeepAs how);
    void dbError();
    void addVirtualFileSuffix(QString &str) const;
    bool hasVirtualFileSuffix(const QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    bool isVfsWithSuffix() const;
    void computePinState(PinState parentState);
    void setupDbPinStateActions(SyncJournalFileRecord &record);
    // Whether localRootPath + relativePath stays below the local root.
    bool isInsideLocalRoot(const QString &relativePath) const;
    void scheduleMoreJobsLater();

    qint64 _lastSyncTimestamp = 0;
    QueryMode _queryServer = NormalQuery;
    QueryMode _queryLocal = NormalQuery;
    QList<RemoteInfo> _serverNormalQueryEntries;
    QList<LocalInfo> _localNormalQueryEntries;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    RemotePermissions _rootPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverJob;
    // Listings started and not yet answered; each holds one slot of the phase's parallelism.
    bool _serverListingRunning = false;
    bool _localListingRunning = false;
    bool _finishedEarly = false;
    int _pendingAsyncJobs = 0;
    // Not a std::deque: that allocates 576 bytes up front, and every folder of a run has a job.
    QList<ProcessDirectoryJob *> _queuedJobs;
    QList<ProcessDirectoryJob *> _runningJobs;
    DiscoveryPhase *_discoveryData;
    PathTuple _currentFolder;
    bool _childModified = false;
    bool _childIgnored = false;
    PinState _pinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    // The server's metadata of this folder, or of the one this new one is made again in, is
    // older than one read before: what is held here and missing there goes up again.
    bool _heldItemsGoUp = false;
    // Server names of content listed in the encrypted folder that its metadata does not name.
    QSet<QString> _unnamedListedNames;
    // The server's metadata of this folder is the first of a folder encrypted anew elsewhere:
    // placeholders held here that it lacks stay as they are.
    bool _heldPlaceholdersWait = false;
    // Of those, the unchanged ones by path, and the counter of the newer document read before.
    QSet<QString> _heldUnchanged;
    quint64 _heldReadCounter = 0;
    FolderQuota _folderQuota;
    SyncFileItemPtr _dirParentItem;
};

} // namespace HKV
