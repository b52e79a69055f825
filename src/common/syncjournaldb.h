#pragma once

#include "conflictrecord.h"
#include "encryptionstatusenums.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include "vazerlib.h"

#include <QByteArrayList>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDb)

// The per-folder journal: the last synchronised state of every item and the bookkeeping of
// the sync runs, in one SQLite file. Every operation connects lazily and is serialised by
// one recursive mutex; writes collect in one open transaction until the callers commit.
class VAZER_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    using RecordCallback = std::function<void(const SyncJournalFileRecord &)>;
    using RecordTaker = std::function<void(SyncJournalFileRecord &&)>;

    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // ".sync_" + 12 hex digits + ".db", derived from the user, the server and the remote path.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                              const QString &user);
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    static qint64 getPHash(const QByteArray &path);
    // Whether the path or one of its ancestors is listed; list entries end with "/".
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);
    // Frees what SQLite caches for every open journal: a run leaves its pages behind, up to the
    // cache's size per journal, which an idle program need not keep.
    static void releaseCachedMemory();

    QString databaseFilePath() const { return _dbFile; }
    bool exists();
    bool isOpen();
    bool open();
    void close();
    // A sync run: until its end the file is looked for when the run opens the journal and at
    // each commit, not before every statement; outside a run before every statement.
    void beginRun();
    void endRun();
    void walCheckpoint();

    void commit(const QString &context, bool startTrans = true);
    // For a write that only records an item's outcome, one a run that dies before the commit
    // leaves the next run to find again from both sides: in a run it is committed by the
    // journal's next commit, at the latest when the run ends, so that the items completed in
    // between share one transaction; outside a run at once. So that a run that dies loses a
    // bounded part of its work, every deferredWritesPerCommit-th such write commits at once.
    void deferCommit(const QString &context);
    static constexpr int deferredWritesPerCommit = 500;
    void commitIfNeededAndStartNewTransaction(const QString &context);
    // For writers that share one commit: a stamp of what was written so far, and whether a
    // commit since the stamp has put it in the file.
    qint64 commitStamp();
    bool hasCommittedSince(qint64 stamp);

    // File records. A lookup that finds nothing succeeds with an invalid record.
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    // Only whether the path has a record and the record's remote permissions: the file manager
    // asks this for every icon it draws. False on a database error.
    bool getFileRecordRemotePerm(const QByteArray &filename, bool *found, RemotePermissions *remotePerm);
    // Only whether the path has a record and the record's encryption state, for the checks of
    // every item that ask whether a folder above it is encrypted. False on a database error.
    bool getFileRecordEncryptionStatus(const QByteArray &filename, bool *found,
                                       EncryptionStatusEnums::JournalDbEncryptionStatus *status);
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback);
    bool getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback);
    bool listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback);
    // The same records in no particular order, each handed over as it is read, for a caller
    // that files them by name itself. The taker must not list a folder of its own.
    bool takeFilesInPath(const QByteArray &path, const RecordTaker &rowTaker);
    int getFileRecordCount();
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                  const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                             const SyncJournalFileLockInfo &lockInfo);
    // A birth time read for a row's path, with the inode it was read with.
    struct BirthTime
    {
        QByteArray path;
        quint64 inode = 0;
        qint64 birthtime = 0;
    };
    // Gives rows their birth times, each only while the row still holds the inode, all in one
    // transaction: a journal of a release that kept none gets them at the cost of one commit.
    bool setBirthTimes(const QList<BirthTime> &birthTimes);
    static QByteArray formatDavFileIdPrefix(qint64 fileId);
    bool hasFileIds(const QList<qint64> &fileIds, const QByteArray &instanceId);

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);
    void clearFileTable();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

    // End-to-end-encrypted trees.
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RecordCallback &rowCallback);

    // Transfer resume data.
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;
    };
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;

        bool isChunked() const { return _transferid != 0; }
    };
    struct PollInfo
    {
        QString _file;
        // Empty: no poll.
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    // An invalid record deletes the path's row.
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    // Returns the transfer ids of the deleted records.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    QList<PollInfo> getPollInfos();
    // One poll per path: a new poll replaces the old; an empty URL deletes it.
    void setPollInfo(const PollInfo &info);

    // Error blacklist.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    void deleteStaleFlagsEntries();
    int errorBlackListEntryCount();
    int wipeErrorBlacklist();
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);

    // Selective sync and discovery scheduling.
    enum SelectiveSyncListType {
        SelectiveSyncBlackList = 1,
        SelectiveSyncWhiteList = 2,
        SelectiveSyncUndecidedList = 3,
        SelectiveSyncE2eFoldersToRemoveFromBlacklist = 4,
    };
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // All or nothing: on failure the stored list is unchanged and false is returned.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void clearEtagStorageFilter();
    void forceRemoteDiscoveryNextSync();
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);

    // Conflict records.
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Lock tokens of end-to-end-encrypted folders, stored as the caller gives them; a stored
    // token is committed at once.
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);

    // What this client knows the server committed of an encrypted folder's metadata, by the
    // folder's numeric file id ("2" and "00000002" name one folder): the highest counter and
    // every key checksum. A document counting less,
    // or missing a checksum, is an older one or another folder's. The checksums of the keys of
    // the folder's earlier encryptions stay, each with the highest counter known under it: a
    // document under one of them is an older one. refusedCounter is the highest counter the
    // server refused for a lock of the folder.
    struct E2EeFolderState
    {
        quint64 counter = 0;
        QSet<QByteArray> keyChecksums;
        QHash<QByteArray, quint64> retiredKeyChecksums = {};
        quint64 refusedCounter = 0;
    };
    E2EeFolderState e2EeFolderState(const QByteArray &folderId);
    void setE2EeFolderState(const QByteArray &folderId, const E2EeFolderState &state);
    // Forgets what is recorded of the folder's documents below too, but not the read counter.
    void deleteE2EeFolderState(const QByteArray &folderId);
    // Forgets what the folder's newest document named, and its leftovers.
    void deleteE2EeFolderNamed(const QByteArray &folderId);
    // The same for the folder at path (relative to the sync folder) and every folder the journal
    // records below it, before their records go with them.
    void deleteE2EeFolderNamedAtAndBelow(const QString &path);
    // The items the newest document of the folder read or written here named, with those an
    // older one lacked while their content stayed listed: sealed to the account's own key, as
    // they hold the files' keys. counter is that document's; digest tells, without unsealing,
    // whether the entries changed (it covers no key).
    struct E2EeFolderNamed
    {
        quint64 counter = 0;
        QByteArray sealedEntries;
        QByteArray digest = {};
    };
    E2EeFolderNamed e2EeFolderNamed(const QByteArray &folderId);
    void setE2EeFolderNamed(const QByteArray &folderId, const E2EeFolderNamed &named);
    // Server names of content in the folder that no document is to name once the lock it was
    // written under has ended: what this client put there, and what a later document replaced.
    // Only these may go as named by no document; anything else listed may be what a newer
    // document named, that the server served no more.
    QSet<QString> e2EeFolderLeftovers(const QByteArray &folderId);
    void addE2EeFolderLeftover(const QByteArray &folderId, const QString &name);
    void deleteE2EeFolderLeftover(const QByteArray &folderId, const QString &name);
    // Server names of the folder's file drops that could not be merged: skipped from then on,
    // so that no drop holds back the folder's syncs, and the user is told of each once.
    QSet<QString> e2EeFolderSetAsideDrops(const QByteArray &folderId);
    void addE2EeFolderSetAsideDrop(const QByteArray &folderId, const QString &name);
    // The highest counter of any document of the folder this client has read, committed or not
    // (a discovery read included), 0 when none, by the same numeric file id: a document
    // counting less is older than one seen, though it may be what the server rolled back to.
    quint64 e2EeFolderReadCounter(const QByteArray &folderId);
    void setE2EeFolderReadCounter(const QByteArray &folderId, quint64 counter);
    // The highest counter of the folder's documents read in the sync run under way, kept in
    // memory only: a document counting less was served after a newer one in the same run.
    // The engine forgets them at the start and the end of each run.
    quint64 e2EeFolderCounterReadInRun(const QByteArray &folderId);
    void noteE2EeFolderReadInRun(const QByteArray &folderId, quint64 counter);
    void forgetE2EeFolderReadsInRun();

    // Key-value store and checksum types.
    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);
    QByteArray getChecksumType(int checksumTypeId);

    // Per-path pin states in the table flags. No value means the database failed.
    class VAZER_EXPORT PinStateInterface
    {
    public:
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        { }

        // Inherited when the path has no state of its own.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The nearest explicit state of the path or an ancestor; AlwaysLocal when none.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // Inherited when explicit states below the path differ from its effective state.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        void setForPath(const QByteArray &path, PinState state);
        void wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<QPair<QByteArray, PinState>>> rawList();

    private:
        SyncJournalDb *_db;
    };
    PinStateInterface internalPinStates() { return PinStateInterface(this); }

public Q_SLOTS:
    void setCaseConflictRecord(const HKV::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    bool checkConnect();
    // Whether the file at the path is still the one the connection opened; if not, the
    // connection is closed.
    bool isOpenedFileAtPath();
    bool isOpenedFileAtPathForCommit();
    // Runs a lookup by the path's hash; fill gets the row only when it is the path's own.
    // The names a table of (folderId, name) rows holds for the folder, and one more.
    QSet<QString> e2EeFolderNames(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &folderId);
    void addE2EeFolderName(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &folderId,
                           const QString &name);
    bool getRowByPath(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &filename,
                      const std::function<void(const SqlQuery &)> &fill);
    bool connectLocked();
    bool createTables(bool *retryWithDeleteMode);
    bool checkVersion(bool *forceRemoteDiscovery);
    void closeConnection();
    void startTransaction();
    bool commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);
    // Runs the statements as one unit inside the journal's transaction; undone on failure.
    bool runAtomically(const char *name, const std::function<bool()> &statements);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &column);
    bool removeColumn(const QString &column);
    bool addMetadataColumn(const QList<QByteArray> &columns, const QByteArray &name, const QByteArray &type, bool index,
                           const QByteArray &defaultClause, bool *result);

    void forceRemoteDiscoveryNextSyncLocked();
    bool ensureCorrectEncryptionStatus();
    int mapChecksumType(const QByteArray &checksumType);
    bool readRows(const PreparedSqlQuery &query, std::initializer_list<QVariant> values,
                  const RecordCallback &rowCallback);
    ConflictRecord readCaseConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                          const QString &value);
    QByteArrayList readPaths(SqlQuery &query);
    void writeConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const ConflictRecord &record);
    // Runs a cached statement with one parameter under the lock; failures are logged.
    bool execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariant &value);

    SqlDatabase _db;
    QString _dbFile;
    QByteArray _dbFileEncoded;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksymTypeCache;
    int _transaction = 0;
    qint64 _committedTransactions = 0;
    bool _inRun = false;
    // In a run: writes of completed items wait in the open transaction for the next commit.
    bool _commitDeferred = false;
    int _deferredWrites = 0;
    // In a run: the file was found at the path since the run opened the journal or last committed.
    bool _fileConfirmed = false;
    bool _metadataTableIsEmpty = false;
    bool _connecting = false;
    // The first failure of a statement while connecting: its SQLite code and text.
    int _connectFailureCode = 0;
    QString _connectFailure;
    // A sound file whose structure the upgrade cannot mend, as it was when that was found: it
    // is left alone, and not set up again, until something changes it.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static Optional<FileStamp> fileStamp(const QByteArray &encodedPath);
    Optional<FileStamp> _refusedFile;
    // The file the connection opened.
    FileStamp _openedFile;
    // The selective-sync lists read through this connection, by type, until one is written.
    QHash<int, QStringList> _selectiveSyncLists;
    QHash<QByteArray, quint64> _e2EeFolderReadsInRun;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

VAZER_EXPORT bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs);
VAZER_EXPORT bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs);
VAZER_EXPORT QDebug &operator<<(QDebug &debug, EncryptionStatusEnums::JournalDbEncryptionStatus status);

} // namespace HKV
