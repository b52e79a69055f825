/*
 * Keeps the sync state of one local folder in a SQLite file: file records, transfer resume data,
 * blacklist, conflicts, encrypted-folder state and pin states. A typical operation takes _mutex,
 * calls checkConnect(), which opens and upgrades the file on demand or confirms that it is still
 * the one at its path, and then runs a statement from _queryManager. Locked methods call one
 * another, so the mutex has to be recursive. Writes gather in a transaction until commit(),
 * deferCommit() or endRun() puts them into the file. After a serious error sqlFail() closes the
 * connection, and a later operation opens it again.
 */
#include "syncjournaldb.h"

#include "asserts.h"
#include "checksums.h"
#include "filesystembase.h"
#include "parvellversion.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcDb, "brackwind.sync.database", QtInfoMsg)

namespace {

constexpr int versionMajor = PARVELL_VERSION_MAJOR;
constexpr int versionMinor = PARVELL_VERSION_MINOR;
constexpr int versionPatch = PARVELL_VERSION_PATCH;
constexpr int versionBuild = 0;

// fillFileRecordFromGetQuery() reads these columns by position, so inserting one shifts the
// indices there. Type and checksum come back as one header, "SHA1" and "ab12" as "SHA1:ab12". With
// type id 0 the LEFT JOIN still returns the row, but finds no name, and concatenating with NULL
// makes the whole header NULL.
#define GET_FILE_RECORD_QUERY                                                                                          \
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "                   \
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, "                             \
    "e2eCertificateFingerprint,   lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, "                \
    "lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, "          \
    "livePhotoFile, quotaBytesUsed, quotaBytesAvailable, birthtime, birthtimeInode FROM metadata  LEFT JOIN "          \
    "checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id"

// The 64-bit lookup hash of 1997 ("lookup8"): every stored phash depends on it bit for bit.
inline void mix64(quint64 &a, quint64 &b, quint64 &c)
{
    // The unsigned arithmetic wraps modulo 2^64, and the hash relies on that. Each step uses what
    // the step before left, so neither the order nor a shift may change without making the stored
    // rows unreachable by their key.
    a -= b;
    a -= c;
    a ^= (c >> 43);
    b -= c;
    b -= a;
    b ^= (a << 9);
    c -= a;
    c -= b;
    c ^= (b >> 8);
    a -= b;
    a -= c;
    a ^= (c >> 38);
    b -= c;
    b -= a;
    b ^= (a << 23);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 35);
    b -= c;
    b -= a;
    b ^= (a << 49);
    c -= a;
    c -= b;
    c ^= (b >> 11);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 18);
    c -= a;
    c -= b;
    c ^= (b >> 22);
}

// Assembles the value byte by byte, so the hash is the same on hosts of either byte order and k
// needs no alignment. The bytes 02 01 00 00 00 00 00 00 give 0x0102, that is 258.
inline quint64 readLe64(const unsigned char *k)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | k[i];
    return v;
}

// Hashes length bytes at k, starting from level. The callers here pass level 0, which is part of
// the stored key format. A length of 0 is valid: no byte is read, and the result is a fixed value
// that serves as the key of the root path.
quint64 hash64(const unsigned char *k, quint32 length, quint64 level)
{
    quint64 a = level;
    quint64 b = level;
    quint64 c = 0x9e3779b97f4a7c13ULL;
    quint32 len = length;
    // Takes whole blocks of 24 bytes, eight for each of the three words. A path of 30 bytes goes
    // through once and leaves len at 6; a path of 24 bytes leaves no tail at all.
    while (len >= 24) {
        a += readLe64(k);
        b += readLe64(k + 8);
        c += readLe64(k + 16);
        mix64(a, b, c);
        k += 24;
        len -= 24;
    }
    // Adds the full length, not the rest. With 47 bytes the tail is 23 bytes long: bytes 16 to 22
    // go into c shifted by 8 to 56 bits, bytes 8 to 15 into b, and bytes 0 to 7 into a.
    c += length;
    // The lowest byte of c holds the length, so the tail's bytes for c start one byte higher.
    for (quint32 i = 16; i < len; ++i)
        c += quint64(k[i]) << (8 * (i - 15));
    for (quint32 i = 8; i < len && i < 16; ++i)
        b += quint64(k[i]) << (8 * (i - 8));
    for (quint32 i = 0; i < len && i < 8; ++i)
        a += quint64(k[i]) << (8 * i);
    mix64(a, b, c);
    return c;
}

// The SQL function parent_hash(path): the hash of everything before the last slash. It equals
// getPHash() of the parent, so "a/b/c" yields the key of "a/b". A path without a slash yields the
// hash of zero bytes, the same as getPHash() of an empty path, which is how the root's children
// are found.
void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto *text = sqlite3_value_text(argv[0]);
    if (!text) {
        sqlite3_result_null(ctx);
        return;
    }
    // The length is asked for after the text, since sqlite3_value_text() may convert the value to
    // UTF-8 and the byte count has to describe the converted form.
    const int length = sqlite3_value_bytes(argv[0]);
    const void *slash = memrchr(text, '/', size_t(length));
    const auto parentLength = slash ? quint32(static_cast<const unsigned char *>(slash) - text) : 0u;
    sqlite3_result_int64(ctx, qint64(hash64(text, parentLength, 0)));
}

// Environment values go into PRAGMA statements, so only the keywords SQLite knows are taken.
QByteArray pragmaFromEnvironment(const char *name, const QByteArray &defaultValue,
                                 std::initializer_list<const char *> allowed)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        return defaultValue;
    // The keyword is matched without regard to case but returned as it was typed, so "wal" stays
    // "wal". Later comparisons of these modes therefore ignore case as well.
    for (const char *keyword : allowed) {
        if (value.compare(keyword, Qt::CaseInsensitive) == 0)
            return value;
    }
    qCWarning(lcDb) << "Ignoring" << name << "with the unknown value" << value;
    return defaultValue;
}

// Read from the environment once per process. Each journal starts with a copy in _journalMode, as
// connectLocked() may switch a single journal to DELETE without affecting the others.
const QByteArray &defaultJournalMode()
{
    static const QByteArray mode = pragmaFromEnvironment("QUENMARK_SQLITE_JOURNAL_MODE", QByteArrayLiteral("WAL"),
                                                         {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
    return mode;
}

const QByteArray &lockingMode()
{
    static const QByteArray mode = pragmaFromEnvironment("QUENMARK_SQLITE_LOCKING_MODE", QByteArrayLiteral("EXCLUSIVE"),
                                                         {"NORMAL", "EXCLUSIVE"});
    return mode;
}

const QByteArray &tempStore()
{
    static const QByteArray store = pragmaFromEnvironment("QUENMARK_SQLITE_TEMP_STORE", QByteArray(),
                                                          {"DEFAULT", "FILE", "MEMORY", "0", "1", "2"});
    return store;
}

// The record query's columns, in the order of GET_FILE_RECORD_QUERY.
void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
{
    // Columns are addressed by number only, so this list and the SELECT have to be changed
    // together. Integers that SQLite holds as signed 64 bits are cast back to unsigned for the
    // inode.
    rec._path = query.baValue(0);
    rec._inode = quint64(query.int64Value(1));
    rec._modtime = query.int64Value(2);
    rec._type = static_cast<VAzerEnums::ItemType>(query.intValue(3));
    rec._etag = query.baValue(4);
    rec._fileId = query.baValue(5);
    // Parsed where SQLite holds it: the letters are not kept.
    rec._remotePerm = RemotePermissions::fromDbValue(query.baView(6));
    rec._fileSize = query.int64Value(7);
    rec._serverHasIgnoredFiles = query.intValue(8) > 0;
    rec._checksumHeader = query.baValue(9);
    rec._e2eMangledName = query.baValue(10);
    rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
    // Column 12, the certificate fingerprint, is not read into the record, so the lock columns
    // begin at 13. They are also not in the order of the fields of the table: the display name
    // comes before the type.
    rec._lockstate._locked = query.intValue(13) > 0;
    rec._lockstate._lockOwnerDisplayName = query.stringValue(14);
    rec._lockstate._lockOwnerId = query.stringValue(15);
    rec._lockstate._lockOwnerType = query.int64Value(16);
    rec._lockstate._lockEditorApp = query.stringValue(17);
    rec._lockstate._lockTime = query.int64Value(18);
    rec._lockstate._lockTimeout = query.int64Value(19);
    rec._lockstate._lockToken = query.stringValue(20);
    rec._isShared = query.intValue(21) > 0;
    rec._lastShareStateFetchedTimestamp = query.int64Value(22);
    rec._sharedByMe = query.intValue(23) > 0;
    rec._isLivePhoto = query.intValue(24) > 0;
    rec._livePhotoFile = query.stringValue(25);
    rec._folderQuota.bytesUsed = query.int64Value(26);
    rec._folderQuota.bytesAvailable = query.int64Value(27);
    // Only with the inode it was read with: a release before birth times were kept rewrites the
    // inode of a row and leaves its birth time. None that a file system gives is negative.
    const qint64 birthtime = query.int64Value(28);
    // A birth time of 1000 stored with inode 7 is returned while the row's inode is 7. Once the
    // row holds inode 9, or no inode, the result is 0, meaning unknown.
    rec._birthtime = birthtime > 0 && rec._inode != 0 && quint64(query.int64Value(29)) == rec._inode ? birthtime : 0;
}

// Binds the values, from parameter 1 on, to a statement taken from the cache and runs it; a
// statement that is not prepared or fails to run is logged and gives false.
bool bindAndExec(const PreparedSqlQuery &query, std::initializer_list<QVariant> values = {})
{
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // Parameters follow the order of the list, so the first value becomes ?1. The caller's list
    // has to match the numbering in the SQL. For a SELECT the rows are then fetched with next().
    int position = 1;
    for (const QVariant &value : values)
        query->bindValue(position++, value);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Tells whether path lies exactly one level below parent. For parent "a", "a/b" qualifies, while
// "a/b/c" has a further slash and "ab" has no slash after the parent. For the root, an empty
// parent, any path without a slash qualifies.
bool isDirectChild(const QByteArray &parent, const QByteArray &path)
{
    if (parent.isEmpty())
        return !path.contains('/');
    // "ab" begins with "a" but is no child of it: the parent must be followed by the separator.
    return path.size() > parent.size() && path.startsWith(parent) && path.at(parent.size()) == '/'
            && path.indexOf('/', parent.size() + 1) == -1;
}

// The order of "ORDER BY path||'/'": byte order of the paths with a "/" appended, so that a
// directory comes right before its content.
bool treeOrderLess(const QByteArray &a, const QByteArray &b)
{
    // memcmp compares unsigned bytes, as SQLite does for text with its binary collation, so both
    // orders agree for names outside ASCII too.
    const qsizetype common = std::min(a.size(), b.size());
    if (const int c = std::memcmp(a.constData(), b.constData(), size_t(common)))
        return c < 0;
    // Past its end the shorter path stands for its appended slash. The paths "a-b", "a" and "a/b"
    // come in this order, as '-' sorts before '/'; a plain comparison would put "a-b" between the
    // directory "a" and its content.
    const auto at = [common](const QByteArray &path) { return uchar(common < path.size() ? path.at(common) : '/'); };
    if (a.size() == b.size())
        return false;
    // When the next bytes are equal too, the shorter path is a directory above the longer one, or
    // shares its beginning up to the slash, and goes first: "a" comes before "a/b".
    return at(a) < at(b) || (at(a) == at(b) && a.size() < b.size());
}

// The journals alive in this process, so that releaseCachedMemory() can reach them all. The mutex
// guards the set alone; what a journal holds is guarded by that journal's own mutex.
struct OpenJournals
{
    QMutex mutex;
    QSet<SyncJournalDb *> journals;
};
// A journal may outlive the list, held by an object that is destroyed at exit after it.
Q_GLOBAL_STATIC(OpenJournals, openJournals)

} // namespace

// Registers the journal but does not touch the file. The connection is made by open() or by the
// first operation that calls checkConnect(). The encoded file name is kept because fileStamp()
// needs it for each check.
SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
    , _dbFileEncoded(QFile::encodeName(dbFilePath))
    , _journalMode(defaultJournalMode())
{
    if (OpenJournals *all = openJournals()) {
        QMutexLocker locker(&all->mutex);
        all->journals.insert(this);
    }
}

// Leaves the list first. Taking the list's mutex waits for a releaseCachedMemory() that is in
// progress, so that one cannot use a journal which is being torn down. The list's mutex is free
// again before close() takes the journal's own.
SyncJournalDb::~SyncJournalDb()
{
    if (OpenJournals *all = openJournals()) {
        QMutexLocker locker(&all->mutex);
        all->journals.remove(this);
    }
    if (isOpen())
        close();
}

void SyncJournalDb::releaseCachedMemory()
{
    OpenJournals *all = openJournals();
    if (!all)
        return;
    // Lock order: the list first, then one journal at a time. Code that already holds a journal's
    // mutex must not take the list's mutex, or the two could wait for each other.
    QMutexLocker locker(&all->mutex);
    for (SyncJournalDb *journal : std::as_const(all->journals)) {
        // The connection is shared by the journal's users on every thread only under its lock.
        QMutexLocker journalLocker(&journal->_mutex);
        journal->_db.releaseCachedMemory();
    }
}

// Derives a file name from user, URL and remote path, so the same connection finds its journal
// again and a change in any of the three leads to another file. Six digest bytes become 12
// hexadecimal digits, which makes a name of 21 characters with ".sync_" and ".db". It is relative
// to localPath.
QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                                  const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath
            = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the folder can hold the journal.
    const QString probe = QDir(localPath).filePath(journalPath);
    // An existing file is left alone. Otherwise one is created and removed again; when that fails
    // a warning is logged, and the name is returned all the same.
    QFile file(probe);
    if (!file.exists()) {
        if (file.open(QIODevice::ReadWrite)) {
            file.close();
            file.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << file.fileName() << file.errorString();
        }
    }
    return journalPath;
}

// Moves a journal from its old fixed name to absoluteJournalPath. localPath is joined without a
// separator and so has to end with a slash. True also when there is no old journal; false when a
// file could not be removed or renamed. It has to run before the new journal is opened.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QStringLiteral(".vazer_journal.db");
    if (!FileSystem::fileExists(oldDbName))
        return true;

    const QString oldDbNameWal = oldDbName + QStringLiteral("-wal");
    const QString oldDbNameShm = oldDbName + QStringLiteral("-shm");
    const QString newDbName = absoluteJournalPath;
    const QString newDbNameWal = newDbName + QStringLiteral("-wal");
    const QString newDbNameShm = newDbName + QStringLiteral("-shm");

    // Whatever lies at the new names has to go before the old files take them. A WAL file left
    // there belongs to another database and must not be found next to the migrated one.
    const QPair<QString, const char *> targets[] = {
            {newDbName, "Database migration: Could not remove db file"},
            {newDbNameWal, "Database migration: Could not remove db WAL file"},
            {newDbNameShm, "Database migration: Could not remove db SHM file"},
    };
    for (const auto &[file, message] : targets) {
        QString error;
        if (FileSystem::fileExists(file) && !FileSystem::remove(file, &error)) {
            qCWarning(lcDb) << message << file << "due to" << error;
            return false;
        }
    }

    const QPair<QString, QString> renames[]
            = {{oldDbName, newDbName}, {oldDbNameWal, newDbNameWal}, {oldDbNameShm, newDbNameShm}};
    for (const auto &[from, to] : renames) {
        QString error;
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

// The primary key of a path in the metadata table: 64 bits stored as a signed integer, as SQLite
// has no unsigned type. It has to agree with parent_hash() bit for bit, since listings compare one
// with the other. Different paths may share a key, so the callers compare the path as well.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return qint64(hash64(reinterpret_cast<const unsigned char *>(path.constData()), quint32(path.size()), 0));
}

bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    if (list.size() == 1 && list.first() == QLatin1String("/"))
        return true;
    // Every listed ancestor counts, also when other entries sort between it and the path.
    const QString pathSlash = path + QLatin1Char('/');
    // Entries are expected to end with a slash. "Photos/" then matches the path "Photos" itself
    // and "Photos/2020", but not "Photos2", which becomes "Photos2/".
    for (const QString &entry : list) {
        if (pathSlash.startsWith(entry))
            return true;
    }
    return false;
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFile.isEmpty() && QFile::exists(_dbFile);
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    // Whatever was trusted before, opening for a run looks at the file again.
    _fileConfirmed = false;
    return checkConnect();
}

// From here until endRun() one successful check of the file is trusted until the next commit, and
// deferCommit() may put commits off. Clearing _fileConfirmed makes the run's first operation look
// at the file.
void SyncJournalDb::beginRun()
{
    QMutexLocker locker(&_mutex);
    _inRun = true;
    _fileConfirmed = false;
}

void SyncJournalDb::endRun()
{
    QMutexLocker locker(&_mutex);
    // What the run's items left for a later commit must not wait for the next run.
    if (_commitDeferred && isOpenedFileAtPathForCommit())
        commitInternal(QStringLiteral("end of run"), true);
    // Between runs the journal is used now and then, maybe after a long idle time: each use
    // looks for the file again.
    _inRun = false;
    _fileConfirmed = false;
}

// Commits before it closes, since SQLite rolls back what an open transaction still holds when its
// connection ends. The flag for an empty table is dropped too: lookups must ask the table again,
// not answer from what an earlier connection saw.
void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;
    commitTransaction();
    closeConnection();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

// Drops the connection without committing and resets the state that depended on it. Callers that
// want to keep pending writes commit first, as close() does; for a file that was replaced the
// writes are given up on purpose. The cached selective sync lists go as well, as the next
// connection may see another file.
void SyncJournalDb::closeConnection()
{
    _db.close();
    // Whatever SQLite had open ended with the handle.
    _transaction = 0;
    _commitDeferred = false;
    _fileConfirmed = false;
    _selectiveSyncLists.clear();
}

void SyncJournalDb::walCheckpoint()
{
    QMutexLocker locker(&_mutex);
    if (!_db.isOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma(_db);
    pragma.prepare("PRAGMA wal_checkpoint(FULL);");
    if (pragma.next().ok)
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
}

// The gate in front of the journal's statements: opens the file when it is closed, and otherwise
// makes sure that it is still the file at the path. The mutex has to be held. When the file has
// been replaced this call closes the connection and returns false; the next call then opens the
// new file.
bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // In a run the file was found when the run opened the journal or at its last commit;
        // what the run writes until its next commit is kept only if that one finds it too.
        if (_fileConfirmed)
            return true;
        return isOpenedFileAtPath();
    }
    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }
    // A failed upgrade step may ask for a connection again; it must not nest another setup.
    if (_connecting) {
        qCWarning(lcDb) << "Database connection is being set up, not nesting another one";
        return false;
    }
    // A file whose structure was refused is not tried again on each operation, which would repeat
    // the whole set-up for the same result. As soon as its stamp differs, or the file is gone, the
    // refusal is forgotten and a connection is tried.
    if (_refusedFile) {
        const auto stamp = fileStamp(_dbFileEncoded);
        if (stamp && *stamp == *_refusedFile) {
            qCDebug(lcDb) << "The journal" << _dbFile << "is unchanged since its structure was refused";
            return false;
        }
        _refusedFile = {};
    }
    _connecting = true;
    // sqlFail() fills these during the set-up, and a value other than SQLITE_OK keeps the first
    // failure. They have to be reset here, or an old cause would be judged below.
    _connectFailureCode = SQLITE_OK;
    _connectFailure.clear();
    const bool ok = connectLocked();
    _connecting = false;
    // Only a statement that SQLite refuses for the file's structure fails the same way next
    // time; busy, locked, full or failing disks are worth trying again.
    const int failure = _connectFailureCode & 0xff;
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives
    // 19, which is SQLITE_CONSTRAINT. A set-up that returned false but left the connection open
    // does not lead to a refusal.
    if (!ok && !_db.isOpen()
        && (failure == SQLITE_ERROR || failure == SQLITE_CONSTRAINT || failure == SQLITE_MISMATCH)) {
        _refusedFile = fileStamp(_dbFileEncoded);
        qCCritical(lcDb) << "This client cannot bring the journal" << _dbFile
                         << "to its structure; the file is left as it is and not used:" << _connectFailure;
    }
    return ok;
}

// Tells whether the path still leads to the file that connectLocked() opened. Device and inode
// decide; size and modification time change with the journal's own writes and are not compared. On
// a mismatch the connection is closed, and with it the open transaction is lost.
bool SyncJournalDb::isOpenedFileAtPath()
{
    // One system call: it is made before every statement outside a run.
    const auto stamp = fileStamp(_dbFileEncoded);
    if (!stamp) {
        qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
    } else if (stamp->device != _openedFile.device || stamp->inode != _openedFile.inode) {
        // Writes would go on into the unlinked file and be lost with it.
        qCWarning(lcDb) << "Database open, but file" << _dbFile << "was replaced by another file";
    } else {
        // Remembered inside a run only. Outside of one it stays false, so the next operation makes
        // the check again.
        _fileConfirmed = _inRun;
        return true;
    }
    closeConnection();
    return false;
}

// The identity and state of a file, or nothing when stat fails. It follows symbolic links, as
// opening the file does. The modification time is joined into nanoseconds: 2 seconds and 5
// nanoseconds become 2000000005.
Optional<SyncJournalDb::FileStamp> SyncJournalDb::fileStamp(const QByteArray &encodedPath)
{
    struct stat st;
    if (::stat(encodedPath.constData(), &st) != 0)
        return {};
    FileStamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool SyncJournalDb::connectLocked()
{
    // A new connection has no transaction yet, and a replaced file has its own checksum-type ids.
    _transaction = 0;
    _checksymTypeCache.clear();

    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }
    const auto opened = fileStamp(_dbFileEncoded);
    if (!opened) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        return false;
    }
    // Taken right after opening, as the reference for all later checks of the path.
    _openedFile = *opened;

    SqlQuery pragma(_db);
    // A PRAGMA only runs when it is stepped.
    const auto runPragma = [&](const QByteArray &sql) {
        pragma.prepare(sql);
        return pragma.exec() && pragma.next().ok;
    };

    if (!runPragma("SELECT sqlite_version();"))
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma);
    qCInfo(lcDb) << "sqlite3 version" << pragma.stringValue(0);

    if (!runPragma("PRAGMA locking_mode=" + lockingMode() + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), pragma);
    qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma.stringValue(0);

    // The mode is a member and not the default, because the set-up may come back here with DELETE
    // after the shared memory file could not be mapped.
    if (!runPragma("PRAGMA journal_mode=" + _journalMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA journal_mode"), pragma);
    qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma.stringValue(0);

    if (!tempStore().isEmpty()) {
        if (!runPragma("PRAGMA temp_store = " + tempStore() + ";"))
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma);
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore();
    }

    // In WAL mode NORMAL syncs at checkpoints and not at each commit: a power cut may cost the
    // last commits, but the database stays consistent. The other modes get FULL. Case is ignored
    // since the mode may come from the environment as it was typed.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0
            ? QByteArrayLiteral("NORMAL")
            : QByteArrayLiteral("FULL");
    if (!runPragma("PRAGMA synchronous = " + synchronousMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma);
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    if (!runPragma("PRAGMA case_sensitive_like = ON;"))
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma);
    pragma.finish();

    // The index metadata_parent is built on this function, so it has to be registered before the
    // tables are written or upgraded; SQLite cannot maintain the index without it. An index
    // accepts a function only when it is declared deterministic, which holds here as the result
    // depends on the path alone.
    sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            &parentHashFunction, nullptr, nullptr);

    startTransaction();

    // createTables() asks for the retry only while the mode is something other than DELETE. The
    // nested connectLocked() runs with DELETE, so this cannot repeat without end. The connection
    // is closed first, as the new mode is set on a fresh one.
    bool retryWithDeleteMode = false;
    if (!createTables(&retryWithDeleteMode)) {
        if (retryWithDeleteMode) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _journalMode = QByteArrayLiteral("DELETE");
            commitTransaction();
            closeConnection();
            return connectLocked();
        }
        return false;
    }

    // Only noted here and carried out after the upgrade below, once the metadata table has its
    // final structure.
    bool forceRemoteDiscovery = false;
    if (!checkVersion(&forceRemoteDiscovery))
        return false;

    // Makes the tables and the version row permanent before the upgrade begins. When an upgrade
    // step fails, sqlFail() rolls back the current transaction, which then holds nothing of these
    // earlier steps.
    commitInternal(QStringLiteral("checkConnect"), true);

    const bool rc = updateDatabaseStructure();
    if (!rc)
        qCWarning(lcDb) << "Failed to update the database structure!";
    // A failed upgrade step has closed the connection; there is nothing left to set up.
    if (!_db.isOpen())
        return false;

    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    // Prepared after the upgrade because the blacklist query names columns such as requestId that
    // updateErrorBlacklistTableStructure() adds. Later callers fetch these statements by key
    // alone, without SQL, so they have to be in the cache before any operation runs.
    const struct
    {
        PreparedSqlQueryManager::Key key;
        QByteArray sql;
        const char *context;
    } cached[] = {
            {PreparedSqlQueryManager::DeleteDownloadInfoQuery,
             QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), "prepare _deleteDownloadInfoQuery"},
            {PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"),
             "prepare _deleteUploadInfoQuery"},
            {PreparedSqlQueryManager::GetErrorBlacklistQuery,
             QByteArrayLiteral(
                     "SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                     "renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1")
                     + (Utility::fsCasePreserving() ? QByteArrayLiteral(" COLLATE NOCASE") : QByteArray()),
             "prepare _getErrorBlacklistQuery"},
    };
    for (const auto &entry : cached) {
        const auto query = _queryManager.get(entry.key, entry.sql, _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return sqlFail(QString::fromLatin1(entry.context), *query);
        }
    }

    // Ends the transaction without starting another. The BEGIN IMMEDIATE below would fail inside
    // one. From here on, writes reach the file one by one until startTransaction() is called, for
    // example by the first commit that asks for a new transaction.
    commitInternal(QStringLiteral("checkConnect End"), false);

    if (lockingMode().compare("EXCLUSIVE", Qt::CaseInsensitive) == 0) {
        // Take the exclusive lock now: until the first write transaction SQLite would still lock
        // and unlock the shared WAL index around every single read. One attempt without waiting:
        // while someone else has the file open, the journal works as before.
        sqlite3_busy_timeout(_db.sqliteDb(), 0);
        sqlite3_exec(_db.sqliteDb(), "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr);
        // Autocommit is off only while a transaction is open: BEGIN succeeded, but COMMIT did not.
        // It has to be rolled back, since _transaction says 0 and nobody else would end it. When
        // BEGIN already failed there is nothing to undo.
        if (!sqlite3_get_autocommit(_db.sqliteDb()))
            sqlite3_exec(_db.sqliteDb(), "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(_db.sqliteDb(), _db.busyTimeoutMs());
    }

    // Lets lookups on a new journal return at once without a query. A count that failed is -1 and
    // does not pass for an empty table.
    _metadataTableIsEmpty = getFileRecordCount() == 0;

    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);

    return rc;
}

// Creates the tables that are missing and leaves existing ones as they are, so it can run at each
// connection. On failure the connection is closed by sqlFail(), except when a retry in DELETE mode
// is requested; then the caller closes it.
bool SyncJournalDb::createTables(bool *retryWithDeleteMode)
{
    // The base form of each table. A new journal is not finished by this: most metadata columns
    // are added by updateMetadataTableStructure(), for new and old files alike. A column added to
    // one of these statements does not reach journals that already have the table, so it needs an
    // upgrade step as well.
    static const struct
    {
        const char *sql;
        const char *context;
    } tables[] = {
            {"CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode "
             "INTEGER,uid "
             "INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));",
             "Create table metadata"},
            {"CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));",
             "Create table key_value_store"},
            {"CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag "
             "VARCHAR(32),errorcount "
             "INTEGER,PRIMARY KEY(path));",
             "Create table downloadinfo"},
            {"CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
             "INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));",
             "Create table uploadinfo"},
            {"CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime "
             "INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));",
             "Create table blacklist"},
            {"CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath "
             "VARCHAR(4096));",
             "Create table async_poll"},
            {"CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);",
             "Create table selectivesync"},
            {"CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);",
             "Create table checksumtype"},
            {"CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);", "Create table datafingerprint"},
            {"CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);", "Create table flags"},
            {"CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
             "INTEGER);",
             "Create table conflicts"},
            {"CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
             "INTEGER,basePath TEXT UNIQUE);",
             "Create table caseconflicts"},
            {"CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom "
             "VARCHAR(256));",
             "Create table version"},
            {"CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));",
             "Create table e2EeLockedFolders"},
            {"CREATE TABLE IF NOT EXISTS e2EeFolderStates(folderId VARCHAR(128) PRIMARY KEY,counter INTEGER,"
             "keyChecksums TEXT,retiredKeyChecksums TEXT,refusedCounter INTEGER);",
             "Create table e2EeFolderStates"},
            {"CREATE TABLE IF NOT EXISTS e2EeFolderReads(folderId VARCHAR(128) PRIMARY KEY,counter INTEGER);",
             "Create table e2EeFolderReads"},
            {"CREATE TABLE IF NOT EXISTS e2EeFolderNamed(folderId VARCHAR(128) PRIMARY KEY,counter INTEGER,"
             "entries BLOB,digest BLOB);",
             "Create table e2EeFolderNamed"},
            {"CREATE TABLE IF NOT EXISTS e2EeFolderLeftovers(folderId VARCHAR(128),name VARCHAR(256),"
             "PRIMARY KEY(folderId,name));",
             "Create table e2EeFolderLeftovers"},
            {"CREATE TABLE IF NOT EXISTS e2EeFolderSetAsideDrops(folderId VARCHAR(128),name VARCHAR(256),"
             "PRIMARY KEY(folderId,name));",
             "Create table e2EeFolderSetAsideDrops"},
    };

    bool first = true;
    for (const auto &table : tables) {
        SqlQuery createQuery(_db);
        createQuery.prepare(table.sql);
        if (!createQuery.exec()) {
            // The first table is the first statement that has to write, and so the place where
            // WAL's shared memory file shows that it cannot be mapped. The plain code says only
            // that there was an I/O error; the extended code tells this cause from a failing disk.
            if (first && _journalMode.compare("DELETE", Qt::CaseInsensitive) != 0
                && createQuery.errorId() == SQLITE_IOERR
                && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
                *retryWithDeleteMode = true;
                return false;
            }
            return sqlFail(QString::fromLatin1(table.context), createQuery);
        }
        first = false;
    }
    return true;
}

// Compares the version stored in the journal with that of this client and stores the client's own.
// The caller's flag is set when the folders' etags cannot be relied on, and is left untouched
// otherwise. It has to run after createTables(), which provides the table.
bool SyncJournalDb::checkVersion(bool *forceRemoteDiscovery)
{
    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
    // No row means that no client has recorded a version here, as in a journal that was just
    // created. One is inserted and a remote discovery is requested.
    if (!versionQuery.next().hasData) {
        *forceRemoteDiscovery = true;
        versionQuery.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        versionQuery.bindValue(1, versionMajor);
        versionQuery.bindValue(2, versionMinor);
        versionQuery.bindValue(3, versionPatch);
        versionQuery.bindValue(4, versionBuild);
        if (!versionQuery.exec())
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        return true;
    }

    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);

    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromTazzle_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }
    // 2.2.4 is caught by this test, 2.3.0 is not.
    if (major == 2 && minor <= 2) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }

    // Runs for a downgrade as well as an upgrade. The old numbers in the WHERE clause select the
    // row that was just read.
    if (major != versionMajor || minor != versionMinor || patch != versionPatch) {
        versionQuery.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                             "WHERE major=?5 AND minor=?6 AND patch=?7;");
        versionQuery.bindValue(1, versionMajor);
        versionQuery.bindValue(2, versionMinor);
        versionQuery.bindValue(3, versionPatch);
        versionQuery.bindValue(4, versionBuild);
        versionQuery.bindValue(5, major);
        versionQuery.bindValue(6, minor);
        versionQuery.bindValue(7, patch);
        if (!versionQuery.exec())
            return sqlFail(QStringLiteral("Update version"), versionQuery);
        // The stored numbers count here, not the client's: a journal last used with 3.16 gets the
        // repair, one from 3.17 does not. As the new version is written already, the repair is not
        // repeated at the next start; a failure is logged and does not stop the connection.
        if (major < 3 || (major == 3 && minor <= 16)) {
            if (!ensureCorrectEncryptionStatus())
                qCWarning(lcDb) << "Failed to update the encryption status";
        }
    }
    return true;
}

// Does nothing when a transaction is already open, so callers may ask for one without checking. A
// failure is only logged: _transaction stays 0, and later writes then go to the file one by one.
void SyncJournalDb::startTransaction()
{
    if (_transaction != 0) {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (!_db.transaction()) {
        qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
        return;
    }
    _transaction = 1;
}

// True when there was nothing to commit or the commit worked. After a failed commit _transaction
// stays 1 if SQLite still has the transaction open, so that the next commit tries again.
bool SyncJournalDb::commitTransaction()
{
    if (_transaction != 1) {
        qCDebug(lcDb) << "No database Transaction to commit";
        return true;
    }
    if (!_db.commit()) {
        qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
        // A transaction that SQLite rolled back on its own is not open any more.
        if (_db.sqliteDb() && sqlite3_get_autocommit(_db.sqliteDb()))
            _transaction = 0;
        // Checksum types added in the lost transaction are gone from the file.
        _checksymTypeCache.clear();
        return false;
    }
    // The counter rises only after SQLite has confirmed the commit; hasCommittedSince() depends on
    // this. The deferred writes are in the file now, so their count starts anew.
    _transaction = 0;
    _commitDeferred = false;
    _deferredWrites = 0;
    ++_committedTransactions;
    return true;
}

// Commits without looking at the file's path and without taking the mutex; the caller holds it.
// Operations from outside go through commit(), which checks the path first. A new transaction is
// asked for even if the commit failed, and startTransaction() then keeps the one still open.
void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans)
        startTransaction();
}

// Decides whether a commit may go ahead. The check is made afresh, whatever the run trusted
// before. Without a connection there are no pending writes to lose, so the answer is true; on a
// mismatch isOpenedFileAtPath() has closed the connection.
bool SyncJournalDb::isOpenedFileAtPathForCommit()
{
    // A commit into a file deleted or replaced meanwhile would be lost unnoticed; nothing is
    // kept of it, and the next operation opens the file now at the path.
    _fileConfirmed = false;
    return !_db.isOpen() || isOpenedFileAtPath();
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_mutex);
    if (!isOpenedFileAtPathForCommit())
        return;
    commitInternal(context, startTrans);
}

// For writes that can wait for the next commit, so that a run over many small items does not pay
// for one commit each. It commits at once outside a run, without an open transaction, or when the
// count reaches deferredWritesPerCommit. What is left over is written by the next commit or by
// endRun().
void SyncJournalDb::deferCommit(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_inRun && _transaction == 1 && _db.isOpen() && ++_deferredWrites < deferredWritesPerCommit) {
        qCDebug(lcDb) << "Transaction commit" << context << "left to the next commit";
        _commitDeferred = true;
        return;
    }
    if (!isOpenedFileAtPathForCommit())
        return;
    commitInternal(context, true);
}

// A stamp to take around a write and hand to hasCommittedSince() later. With 5 commits made and a
// transaction open it is 5, and the answer turns true with the sixth. Without a transaction it is
// 4, so the answer is true at once.
qint64 SyncJournalDb::commitStamp()
{
    QMutexLocker locker(&_mutex);
    // Outside a transaction a write is in the file as soon as it is made.
    return _transaction == 1 ? _committedTransactions : _committedTransactions - 1;
}

// The comparison is strict, as an equal count means that the transaction of the write is still
// open. Stamps are meaningful for the journal object that gave them, since the counter lives in
// memory.
bool SyncJournalDb::hasCommittedSince(qint64 stamp)
{
    QMutexLocker locker(&_mutex);
    return _committedTransactions > stamp;
}

// Commits when there is an open transaction and otherwise just begins one, so one is requested
// either way. After a file that was replaced it returns without doing so.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (!isOpenedFileAtPathForCommit())
        return;
    if (_transaction == 1)
        commitInternal(context, true);
    else
        startTransaction();
}

// The common end of a statement that failed badly: the connection is closed, so the next operation
// starts from a fresh one. It returns false so that callers can return its result. The statement
// must not be used any further, and methods that go on have to check _db.isOpen() first.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    if (_connecting) {
        // Only the first failure of a set-up is kept. Steps after it fail because the connection
        // is gone, and their codes would hide the cause from checkConnect().
        if (_connectFailureCode == SQLITE_OK) {
            _connectFailureCode = query.errorId();
            _connectFailure = log + QStringLiteral(": ") + query.error();
        }
        // The earlier steps of the set-up are committed already; the failed one leaves
        // nothing of itself in the file.
        if (_transaction == 1 && !sqlite3_get_autocommit(_db.sqliteDb()))
            sqlite3_exec(_db.sqliteDb(), "ROLLBACK;", nullptr, nullptr, nullptr);
        _transaction = 0;
    } else {
        // In normal operation the earlier writes of the transaction are complete in themselves and
        // are kept; closing without the commit would throw them away.
        commitTransaction();
    }
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    closeConnection();
    HKV_ASSERT(false);
    return false;
}

// Runs the statements so that either all of them take effect or none does. A savepoint nests
// inside an open transaction and leaves its earlier writes alone; without one it acts as a
// transaction of its own. The name goes into the SQL as it is and so has to be a plain identifier.
bool SyncJournalDb::runAtomically(const char *name, const std::function<bool()> &statements)
{
    const QByteArray savepoint(name);
    SqlQuery control("SAVEPOINT " + savepoint + ";", _db);
    if (!control.exec())
        return false;
    if (statements()) {
        control.prepare("RELEASE " + savepoint + ";");
        if (control.exec())
            return true;
    }
    // ROLLBACK TO undoes the statements but leaves the savepoint in place; the RELEASE after it
    // removes the savepoint. This path is also taken when the statements worked but could not be
    // released.
    control.prepare("ROLLBACK TO " + savepoint + ";");
    control.exec();
    control.prepare("RELEASE " + savepoint + ";");
    control.exec();
    return false;
}

// ---- Schema upgrades ----

QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    // Names the columns of a table in the order of its definition. An empty list means that the
    // table does not exist or could not be read, and the upgrade steps treat both as a failure.
    // The table name is put between quotes in the SQL without escaping, so it has to be a fixed
    // name.
    QList<QByteArray> columns;
    if (!checkConnect())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec())
        return columns;
    // Column 1 of a table_info row is the name; column 0 is just its position.
    while (query.next().hasData)
        columns.append(query.baValue(1));
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// Tells whether a metadata column was declared with a default. SQLite reports NULL in dflt_value
// when there is none. The answer is false as well when the column does not exist or the query
// fails.
bool SyncJournalDb::hasDefaultValue(const QString &column)
{
    SqlQuery query(_db);
    query.prepare("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '" + column.toUtf8() + "';");
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(column), query);
        return false;
    }
    const auto step = query.next();
    if (step.hasData)
        return !query.nullValue(0);
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

// Drops a metadata column with its values and commits the step at once. The values are not carried
// over, so this suits only data that the next sync can fill in again.
bool SyncJournalDb::removeColumn(const QString &column)
{
    SqlQuery query(_db);
    query.prepare("ALTER TABLE metadata DROP COLUMN " + column.toUtf8() + ";");
    if (!query.exec())
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(column), query);
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(column));
    return true;
}

// Adds a column unless the list already has it. The return value tells whether a step was
// attempted, not whether it worked: failures show in *result, which is set to false and never back
// to true, so that one flag can collect a series of calls.
bool SyncJournalDb::addMetadataColumn(const QList<QByteArray> &columns, const QByteArray &name, const QByteArray &type,
                                      bool index, const QByteArray &defaultClause, bool *result)
{
    // The list is a snapshot taken before the upgrade began; it is not updated by the columns
    // added here. A column must therefore not be requested twice from the same snapshot.
    if (columns.contains(name))
        return false;
    if (!_db.isOpen()) {
        *result = false;
        return false;
    }
    SqlQuery query(_db);
    query.prepare("ALTER TABLE metadata ADD COLUMN " + name + " " + type
                  + (defaultClause.isEmpty() ? QByteArray() : " " + defaultClause) + ";");
    if (!query.exec()) {
        sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromLatin1(name)), query);
        *result = false;
    }
    // When adding the column failed, sqlFail() has closed the connection, and an index on the
    // missing column would be pointless.
    if (index && _db.isOpen()) {
        query.prepare("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");");
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1").arg(QString::fromLatin1(name)),
                    query);
            *result = false;
        }
    }
    commitInternal(QStringLiteral("update database structure: add %1 column").arg(QString::fromLatin1(name)));
    return true;
}

// Brings tables of older journals to the present structure. It runs at each connection, and steps
// already done are skipped by looking at the columns or by IF NOT EXISTS. Further steps therefore
// need such a guard too.
bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    // The snapshot against which addColumn() below decides what is missing. It is read once, and
    // again only after columns were dropped.
    QList<QByteArray> columns = tableColumns("metadata");
    if (columns.isEmpty())
        return false;
    bool re = true;

    const auto addColumn = [&](const QByteArray &name, const QByteArray &type, bool index = false,
                               const QByteArray &defaultClause = QByteArray()) {
        addMetadataColumn(columns, name, type, index, defaultClause, &re);
    };
    // Runs one upgrade statement and clears re when it fails. The connection is tested first
    // because a failure in any earlier step, also one in addColumn(), leaves it closed.
    const auto run = [&](const QByteArray &sql, const char *failure) {
        // After a failed step the connection is closed; the rest of the upgrade waits for the next one.
        if (!_db.isOpen()) {
            re = false;
            return false;
        }
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(QString::fromLatin1(failure), query);
            re = false;
            return false;
        }
        return true;
    };

    addColumn("fileid", "VARCHAR(128)", true);
    addColumn("remotePerm", "VARCHAR(128)");
    addColumn("filesize", "BIGINT");

    // An inode index that forbids duplicates is replaced by a plain one. Inode numbers are reused
    // and rows without one hold 0, so several rows may carry the same number and a write must not
    // fail for it.
    if (!run("DROP INDEX IF EXISTS metadata_unique_inode;", "updateMetadataTableStructure: drop unique inode index"))
        return false;

    run("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        "updateMetadataTableStructure: create index inode");
    commitInternal(QStringLiteral("update database structure: update inode indexes"));

    run("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        "updateMetadataTableStructure: create index path");
    commitInternal(QStringLiteral("update database structure: add path index"));

    // Serves the listing of a single folder: takeFilesInPath() compares parent_hash(path) with the
    // folder's key, and with this index SQLite finds the children without reading the whole table.
    // The expression has to be written the same way in both places to be matched.
    run("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        "updateMetadataTableStructure: create index parent");
    commitInternal(QStringLiteral("update database structure: add parent index"));

    addColumn("ignoredChildrenRemote", "INT");
    addColumn("contentChecksum", "TEXT");
    addColumn("contentChecksumTypeId", "INTEGER");
    addColumn("e2eMangledName", "TEXT");
    addColumn("isE2eEncrypted", "INTEGER");
    addColumn("e2eCertificateFingerprint", "TEXT");
    addColumn("isShared", "INTEGER");
    addColumn("lastShareStateFetchedTimestmap", "INTEGER");
    addColumn("sharedByMe", "INTEGER");

    // The uploadinfo table has its own columns and needs its own list. Reading it calls
    // checkConnect(), which returns false once a failed step has closed the connection, so the
    // list is empty then and the upgrade ends here.
    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty())
        return false;
    if (!uploadInfoColumns.contains("contentChecksum")) {
        run("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
            "updateMetadataTableStructure: add contentChecksum column");
        commitInternal(QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty())
        return false;
    if (!conflictsColumns.contains("basePath"))
        run("ALTER TABLE conflicts ADD COLUMN basePath TEXT;", "updateMetadataTableStructure: add basePath column");

    // Rows of older journals read -1: what the client wrote there is unknown.
    const auto caseConflictsColumns = tableColumns("caseconflicts");
    if (caseConflictsColumns.isEmpty())
        return false;
    for (const char *copyColumn : {"copySize", "copyModtime"}) {
        // Each column is tested and committed by itself, so an upgrade interrupted between the two
        // continues with the second one. SQLite accepts NOT NULL on an added column only together
        // with a default other than NULL.
        if (!caseConflictsColumns.contains(copyColumn)
            && run("ALTER TABLE caseconflicts ADD COLUMN " + QByteArray(copyColumn) + " BIGINT DEFAULT -1 NOT NULL;",
                   "updateMetadataTableStructure: add a copy column to caseconflicts"))
            commitInternal(QStringLiteral("update database structure: add %1 col for caseconflicts")
                                   .arg(QString::fromLatin1(copyColumn)));
    }

    run("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        "updateMetadataTableStructure: create index e2eMangledName");
    run("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
        "updateMetadataTableStructure: create index metadata_e2e_status");
    // Commits after each group keep what was reached: a failure further down rolls back its own
    // step alone, and the next connection goes on from there.
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"));

    addColumn("lock", "INTEGER");
    addColumn("lockType", "INTEGER");
    addColumn("lockOwnerDisplayName", "TEXT");
    addColumn("lockOwnerId", "TEXT");
    addColumn("lockOwnerEditor", "TEXT");
    addColumn("lockTime", "INTEGER");
    addColumn("lockTimeout", "INTEGER");
    addColumn("lockToken", "TEXT");

    if (!run("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
             "caseconflictsTableStructure: create index basePath"))
        return false;
    commitInternal(QStringLiteral("update database structure: add basePath index"));

    addColumn("isLivePhoto", "INTEGER");
    addColumn("livePhotoFile", "TEXT");

    // Quota columns written without their default are replaced, so that old rows read -1.
    bool removed = false;
    for (const char *quotaColumn : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        const QString column = QString::fromLatin1(quotaColumn);
        // A quota column without a default comes from a form of the table that would read as
        // something other than -1 in old rows. It is dropped here and added with the default
        // below; the values it held are lost.
        if (_db.isOpen() && columns.contains(quotaColumn) && !hasDefaultValue(column)) {
            removed = removeColumn(column);
            re = re && removed;
        }
    }
    // The snapshot still names the dropped columns, and addColumn() would skip them. Reading it
    // again lets them be created.
    if (removed)
        columns = tableColumns("metadata");

    // These are NOT NULL, so an old row reads -1 from the start and needs no update of its own.
    addColumn("quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL");
    addColumn("quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL");
    // Rows of older journals read 0: the birth time is not known for them.
    addColumn("birthtime", "BIGINT", false, "DEFAULT 0 NOT NULL");
    // The inode the birth time was read with; rows that have none read as unknown.
    addColumn("birthtimeInode", "BIGINT", false, "DEFAULT 0 NOT NULL");

    // Rows of older journals know no retired key, no refused counter and no digest: the
    // digest's absence only costs one more write of what a folder names.
    for (const auto &[table, column, type] : {std::tuple{"e2EeFolderStates", "retiredKeyChecksums", "TEXT"},
                                              std::tuple{"e2EeFolderStates", "refusedCounter", "INTEGER"},
                                              std::tuple{"e2EeFolderNamed", "digest", "BLOB"}}) {
        // The columns are read for each entry, as two of them belong to the same table. New
        // journals have all three from createTables(), so nothing is done for them here.
        if (!_db.isOpen() || tableColumns(table).contains(column))
            continue;
        if (run("ALTER TABLE " + QByteArray(table) + " ADD COLUMN " + column + " " + type + ";",
                "updateMetadataTableStructure: add a column to an encrypted folder's record"))
            commitInternal(QStringLiteral("update database structure: add %1 col for %2")
                                   .arg(QString::fromLatin1(column), QString::fromLatin1(table)));
    }

    return re;
}

// Does for the blacklist what the metadata upgrade does for its table. The statement that reads
// blacklist entries is prepared right after this and fails if one of these columns is missing.
bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty())
        return false;
    bool re = true;
    const auto run = [&](const QByteArray &sql, const char *failure) {
        if (!_db.isOpen()) {
            re = false;
            return;
        }
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(QString::fromLatin1(failure), query);
            re = false;
        }
    };

    // lastTryTime stands for both columns: ignoreDuration is added along with it and is not tested
    // separately. The commit after the two keeps them together.
    if (!columns.contains("lastTryTime")) {
        run("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);",
            "updateBlacklistTableStructure: Add lastTryTime fileid");
        run("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
            "updateBlacklistTableStructure: Add ignoreDuration fileid");
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
    }
    if (!columns.contains("renameTarget")) {
        run("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);",
            "updateBlacklistTableStructure: Add renameTarget");
        commitInternal(QStringLiteral("update database structure: add renameTarget col"));
    }
    if (!columns.contains("errorCategory")) {
        run("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);",
            "updateBlacklistTableStructure: Add errorCategory");
        commitInternal(QStringLiteral("update database structure: add errorCategory col"));
    }
    if (!columns.contains("requestId")) {
        run("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", "updateBlacklistTableStructure: Add requestId");
        commitInternal(QStringLiteral("update database structure: add requestId col"));
    }
    // The index ignores case to match the lookup, which compares with COLLATE NOCASE on file
    // systems that preserve case without telling it apart.
    run("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        "updateErrorBlacklistTableStructure: create index blacklit");
    return re;
}

// ---- File records ----

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    // Inserts or updates the row of one item. The work is done on a copy, since the etag may have
    // to be replaced below. The result is empty on success and holds a message when the
    // connection, the statement or a key collision prevents the write.
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_mutex);

    // Only reported: the record is written with this time nevertheless.
    if (record._modtime <= 0)
        qCCritical(lcDb) << "invalid modification time" << record._path << record._modtime;

    // After schedulePathForRemoteDiscovery("a/b") the filter holds "a/b/". Writing "a" or "a/b"
    // then stores the invalid etag, as "a/" and "a/b/" begin that entry, while "a/b/c" and "ab"
    // keep theirs.
    if (!_etagStorageFilter.isEmpty()) {
        // Directories above a path scheduled for discovery keep their invalid etag until the run ends.
        const QByteArray prefix = record._path + "/";
        for (const QByteArray &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = "_invalid_";
                break;
            }
        }
    }

    if (lcDb().isInfoEnabled()) {
        qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode
                     << "birthtime:" << record._birthtime << "modtime:" << record._modtime << "type:" << record._type
                     << "etag:" << record._etag << "fileId:" << record._fileId
                     << "remotePerm:" << record._remotePerm.toString() << "fileSize:" << record._fileSize
                     << "checksum:" << record._checksumHeader << "e2eMangledName:" << record.e2eMangledName()
                     << "isE2eEncrypted:" << record.isE2eEncrypted()
                     << "lock:" << (record._lockstate._locked ? "true" : "false")
                     << "lock owner type:" << record._lockstate._lockOwnerType
                     << "lock owner:" << record._lockstate._lockOwnerDisplayName
                     << "lock owner id:" << record._lockstate._lockOwnerId
                     << "lock editor:" << record._lockstate._lockEditorApp << "sharedByMe:" << record._sharedByMe
                     << "isShared:" << record._isShared
                     << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto"
                     << record._isLivePhoto << "livePhotoFile" << record._livePhotoFile
                     << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                     << "bytesAvailable:" << record._folderQuota.bytesAvailable;
    }

    // The key is taken from the path as stored, in UTF-8 bytes without a trailing slash, since
    // lookups hash the path in just this form.
    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    // The length in bytes, not in characters: "ä" counts as 2.
    const int plen = int(record._path.length());
    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // A header without a colon stores no checksum.
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    // Runs before the row is written, because the row refers to the type by its id. An empty or
    // unknown type gives 0, for which the record query returns no checksum header.
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // An upsert that only updates the row of the same path: a path-hash collision must never
    // replace the record of another item.
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetFileRecordQuery,
            QByteArrayLiteral(
                    "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
                    "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, "
                    "e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, "
                    "lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
                    "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
                    "quotaBytesAvailable, birthtime, birthtimeInode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                    "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, "
                    "?30, ?31, ?32, ?33, ?34, ?35, ?36) "
                    "ON CONFLICT(phash) DO UPDATE SET pathlen=excluded.pathlen, inode=excluded.inode, "
                    "uid=excluded.uid, gid=excluded.gid, mode=excluded.mode, modtime=excluded.modtime, "
                    "type=excluded.type, md5=excluded.md5, fileid=excluded.fileid, remotePerm=excluded.remotePerm, "
                    "filesize=excluded.filesize, ignoredChildrenRemote=excluded.ignoredChildrenRemote, "
                    "contentChecksum=excluded.contentChecksum, contentChecksumTypeId=excluded.contentChecksumTypeId, "
                    "e2eMangledName=excluded.e2eMangledName, isE2eEncrypted=excluded.isE2eEncrypted, "
                    "e2eCertificateFingerprint=excluded.e2eCertificateFingerprint, lock=excluded.lock, "
                    "lockType=excluded.lockType, lockOwnerDisplayName=excluded.lockOwnerDisplayName, "
                    "lockOwnerId=excluded.lockOwnerId, lockOwnerEditor=excluded.lockOwnerEditor, "
                    "lockTime=excluded.lockTime, lockTimeout=excluded.lockTimeout, lockToken=excluded.lockToken, "
                    "isShared=excluded.isShared, "
                    "lastShareStateFetchedTimestmap=excluded.lastShareStateFetchedTimestmap, "
                    "sharedByMe=excluded.sharedByMe, isLivePhoto=excluded.isLivePhoto, "
                    "livePhotoFile=excluded.livePhotoFile, quotaBytesUsed=excluded.quotaBytesUsed, "
                    "quotaBytesAvailable=excluded.quotaBytesAvailable, birthtime=excluded.birthtime, "
                    "birthtimeInode=excluded.birthtimeInode "
                    "WHERE metadata.path = excluded.path;"),
            _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }

    // The numbers match the VALUES list of the statement above, and all 36 are bound on each call.
    // On an update the columns take these values through "excluded", which stands for the row that
    // could not be inserted.
    query->bindValue(1, phash);
    query->bindValue(2, plen);
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    query->bindValue(5, 0); // uid, not used
    query->bindValue(6, 0); // gid, not used
    query->bindValue(7, 0); // mode, not used
    query->bindValue(8, record._modtime);
    query->bindValue(9, record._type);
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._serverHasIgnoredFiles ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, record._e2eEncryptionStatus);
    query->bindValue(19, QByteArray());
    query->bindValue(20, record._lockstate._locked ? 1 : 0);
    query->bindValue(21, record._lockstate._lockOwnerType);
    query->bindValue(22, record._lockstate._lockOwnerDisplayName);
    query->bindValue(23, record._lockstate._lockOwnerId);
    query->bindValue(24, record._lockstate._lockEditorApp);
    query->bindValue(25, record._lockstate._lockTime);
    query->bindValue(26, record._lockstate._lockTimeout);
    query->bindValue(27, record._lockstate._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);
    // Birth time and inode are stored as a pair or both as 0. fillFileRecordFromGetQuery() accepts
    // the time only when the inode next to it equals the row's own, so one without the other would
    // be useless.
    const bool birthtimeKnown = record._birthtime > 0 && record._inode != 0;
    query->bindValue(35, birthtimeKnown ? record._birthtime : 0);
    query->bindValue(36, birthtimeKnown ? qint64(record._inode) : 0);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return query->error();
    }
    // When the key is taken by another path, the WHERE clause of the upsert turns the write into a
    // no-op that SQLite does not report as an error. The missing row change is the only sign of
    // it.
    if (query->numRowsAffected() == 0) {
        qCWarning(lcDb) << "hash collision: another item holds the record key of" << record.path();
        return tr("The journal holds another item under the key of %1.").arg(record.path());
    }

    // From now on lookups have to query the table. Setting this only after a successful write is
    // enough, because a failed one has added nothing.
    _metadataTableIsEmpty = false;
    return {};
}

// The lookup by path behind several getters. True with fill not called means that there is no such
// record; false means that the question could not be answered. The SQL takes the key as ?1 and has
// to select the path as its first column. The mutex is held by the caller.
bool SyncJournalDb::getRowByPath(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QByteArray &filename,
                                 const std::function<void(const SqlQuery &)> &fill)
{
    // Answers without a connection check, as a table that was empty when connecting and has seen
    // no write since has no row to find.
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (filename.isEmpty())
        return true;

    const auto query = _queryManager.get(key, sql, _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    // The statement searches by the hash, which is the primary key; the path itself is compared
    // after the row was read.
    query->bindValue(1, getPHash(filename));
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        // An error while running or reading closes the journal, pending writes being committed
        // first. The next operation connects anew and does not continue on a connection in doubt.
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << query->error();
        close();
        return false;
    }
    if (next.hasData) {
        // The key is a hash: a row of another path is no record of this one. Compared where
        // SQLite holds the row, as a status request makes this lookup for every icon.
        if (query->baView(0) != filename) {
            qCWarning(lcDb) << "hash collision" << filename << query->baValue(0);
            return true;
        }
        fill(*query);
    }
    return true;
}

// Reads the record of a path in UTF-8. The caller's record is not reset except for its path, which
// is cleared first: after a true result an empty path says that nothing was found, and the other
// fields may still hold old values.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();
    HKV_ASSERT(rec->_path.isEmpty());

    return getRowByPath(PreparedSqlQueryManager::GetFileRecordQuery,
                        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE phash=?1"), filename,
                        [rec](const SqlQuery &query) { fillFileRecordFromGetQuery(*rec, query); });
}

// Reads just the permissions, without building a whole record. *found tells a missing record from
// an empty set of permissions; *remotePerm is left untouched when there is no record.
bool SyncJournalDb::getFileRecordRemotePerm(const QByteArray &filename, bool *found, RemotePermissions *remotePerm)
{
    QMutexLocker locker(&_mutex);
    *found = false;

    return getRowByPath(PreparedSqlQueryManager::GetFileRecordRemotePermQuery,
                        QByteArrayLiteral("SELECT path, remotePerm FROM metadata WHERE phash=?1"), filename,
                        [found, remotePerm](const SqlQuery &query) {
                            *found = true;
                            // Parsed in place: the text is not kept.
                            *remotePerm = RemotePermissions::fromDbValue(query.baView(1));
                        });
}

// The cheap question whether an item is encrypted, used by findEncryptedAncestorForRecord() for
// each folder on the way up. *status is written only together with *found, so the caller gives it
// a starting value.
bool SyncJournalDb::getFileRecordEncryptionStatus(const QByteArray &filename, bool *found,
                                                  EncryptionStatusEnums::JournalDbEncryptionStatus *status)
{
    QMutexLocker locker(&_mutex);
    *found = false;
    return getRowByPath(PreparedSqlQueryManager::GetFileRecordEncryptionStatusQuery,
                        QByteArrayLiteral("SELECT path, isE2eEncrypted FROM metadata WHERE phash=?1"), filename,
                        [found, status](const SqlQuery &query) {
                            *found = true;
                            *status = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(1));
                        });
}

// Finds a record by the name the item has on the server when that name is encrypted. An empty name
// is answered with no record, since unencrypted items have none and would all match. The column is
// not unique; the first row found is taken.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();

    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (mangledName.isEmpty())
        return true;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByMangledName,
                                         QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE e2eMangledName=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, mangledName);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << query->error();
        close();
        return false;
    }
    if (next.hasData)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Finds a record by inode, for instance to recognise an item under a new name. Inode 0 stands for
// unknown and is not searched for. Hard links or a reused number can give several rows the same
// inode, and one of them is returned, so the caller has to check that it fits.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);
    rec->_path.clear();

    if (!inode || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByInode,
                                         QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE inode=?1"), _db);
    if (!bindAndExec(query, {inode}))
        return false;
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasData)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Runs a record query and passes on each row. The callback is called with the mutex held and the
// statement still in progress, so a slow callback delays every other user of this journal. False
// may come after some rows were delivered, and these have then to be taken as incomplete.
bool SyncJournalDb::readRows(const PreparedSqlQuery &query, std::initializer_list<QVariant> values,
                             const RecordCallback &rowCallback)
{
    if (!bindAndExec(query, values))
        return false;
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!next.hasData)
            return true;
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        rowCallback(rec);
    }
}

// Several records can share a file id, so this takes a callback and not a single record. An empty
// id is answered without a search, because records whose id is unknown store an empty one and
// would all be reported.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByFileId,
                                         QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE fileid=?1"), _db);
    return readRows(query, {fileId}, rowCallback);
}

// Passes on all records below a folder at any depth, without the folder itself, each directory
// ahead of its content. An empty path means the whole journal. The path may also be a mangled one,
// as the query looks at both columns.
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    if (path.isEmpty()) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllFilesQuery,
                                             QByteArrayLiteral(GET_FILE_RECORD_QUERY " ORDER BY path||'/' ASC"), _db);
        return readRows(query, {}, rowCallback);
    }

    // The character after '/' is '0', so everything between "a/" and "a0" begins with "a/": "a/b"
    // lies inside, "a-b" before and "ab" behind. Unlike LIKE this needs no escaping of wildcards
    // in names, and an index on the column can serve it.
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::GetFilesBelowPathQuery,
            QByteArrayLiteral(GET_FILE_RECORD_QUERY
                              " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND "
                              "e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC"),
            _db);
    return readRows(query, {path}, rowCallback);
}

// Lists the direct children of a folder in tree order. The rows are collected first, so a failure
// while reading gives false before any row was passed on. The callbacks run after the query has
// ended, but still under the mutex.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    // Sorting in the statement copies every column of every row through SQLite's sorter; the
    // siblings are few and put in tree order here instead.
    std::vector<SyncJournalFileRecord> rows;
    if (!takeFilesInPath(path, [&rows](SyncJournalFileRecord &&rec) { rows.push_back(std::move(rec)); }))
        return false;
    // Pointers are sorted in place of the records, which have many fields and are costly to move.
    // The vector of records must not grow after this point, or the pointers would dangle.
    std::vector<const SyncJournalFileRecord *> order;
    order.reserve(rows.size());
    for (const SyncJournalFileRecord &rec : rows)
        order.push_back(&rec);
    std::sort(order.begin(), order.end(), [](const SyncJournalFileRecord *a, const SyncJournalFileRecord *b) {
        return treeOrderLess(a->_path, b->_path);
    });
    for (const SyncJournalFileRecord *rec : order)
        rowCallback(*rec);
    return true;
}

// Hands over the direct children as they are read, in no particular order, each record moved to
// the taker. An empty path lists the top level, as parent_hash() of a name without a slash equals
// the key of the empty path.
bool SyncJournalDb::takeFilesInPath(const QByteArray &path, const RecordTaker &rowTaker)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
                                         QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE parent_hash(path) = ?1"), _db);
    if (!bindAndExec(query, {getPHash(path)}))
        return false;
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!next.hasData)
            return true;
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        if (!isDirectChild(path, rec._path)) {
            qCWarning(lcDb) << "hash collision" << path << rec.path();
            continue;
        }
        rowTaker(std::move(rec));
    }
}

// Counts the records, or gives -1 on failure. It uses the connection as it is and does not make
// one: connectLocked() calls it as part of the set-up.
int SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);
    SqlQuery query(_db);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec())
        return -1;
    if (query.next().hasData)
        return query.intValue(0);
    return -1;
}

// Deletes the record of a path and, if asked, all records below it. Deleting what does not exist
// counts as success. The pin states in the flags table are not touched; deleteStaleFlagsEntries()
// clears those without a record.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const QByteArray path = filename.toUtf8();
    // The path check keeps a colliding hash from deleting another item's row.
    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordPhash,
                                         QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1 AND path=?2"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, getPHash(path));
    query->bindValue(2, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }

    // The first statement finds its row by key; this one needs the range of paths that begin with
    // the folder and a slash. For "a" it removes "a/b" and "a/b/c" and leaves "ab" alone.
    if (recursively) {
        const auto below = _queryManager.get(
                PreparedSqlQueryManager::DeleteFileRecordRecursively,
                QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
        if (!below) {
            qCWarning(lcDb) << "database error:" << below->error();
            return false;
        }
        below->bindValue(1, path);
        if (!below->exec()) {
            qCWarning(lcDb) << "database error:" << below->error();
            return false;
        }
    }
    return true;
}

// Replaces the checksum of an existing record and nothing else. True says that the statement ran,
// also when no record has this path.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                             const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    // The type has to be turned into its id first, as this may insert a row into checksumtype. An
    // empty type gives id 0, and the record then reads back without a checksum header.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetFileRecordChecksumQuery,
            QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 "
                              "WHERE phash == ?1 AND path == ?4;"),
            _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    query->bindValue(4, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Stores birth times for many records in one step. An entry applies only where the record still
// has the inode the time was read with; a record that changed meanwhile keeps its values. Either
// all entries are written or, after an error, none is.
bool SyncJournalDb::setBirthTimes(const QList<BirthTime> &birthTimes)
{
    if (birthTimes.isEmpty())
        return true;
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Setting the birth times of" << birthTimes.size() << "records";
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    // Begins a transaction if there is none, so that the savepoint nests in it and the commit at
    // the end covers the entries.
    startTransaction();
    SqlQuery query(_db);
    // The statement is declared outside the function it is used in, because sqlFail() below still
    // needs its error text and code.
    const bool ok = runAtomically("birthtimes", [&] {
        query.prepare("UPDATE metadata SET birthtime=?3, birthtimeInode=?2 WHERE phash == ?1 AND path == ?4 AND "
                      "inode == ?2;");
        for (const BirthTime &entry : birthTimes) {
            // An entry without a birth time or inode stores 0, the mark for unknown. Parameter ?2
            // serves twice: it selects the row by its inode and is stored beside the time.
            const bool known = entry.birthtime > 0 && entry.inode != 0;
            // The same prepared statement runs for each entry; it has to be reset before new
            // values can be bound.
            query.reset_and_clear_bindings();
            query.bindValue(1, getPHash(entry.path));
            query.bindValue(2, qint64(entry.inode));
            query.bindValue(3, known ? entry.birthtime : 0);
            query.bindValue(4, entry.path);
            if (!query.exec())
                return false;
        }
        return true;
    });
    if (!ok) {
        sqlFail(QStringLiteral("setBirthTimes"), query);
        return false;
    }
    commitInternal(QStringLiteral("setBirthTimes"), true);
    return true;
}

// Writes what is known after a change on the local side: inode, time, size and lock state. Etag,
// file id and checksum keep their values. When the inode changes, the stored birth time no longer
// fits it and reads as unknown from then on.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                                        const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }
    // The statement can only update. A path without a record stays without one, and the result is
    // true all the same.
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
            QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                              "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                              "lockTimeout=?11, lockToken=?12 WHERE phash == ?1 AND path == ?13;"),
            _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockEditorApp);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    query->bindValue(13, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    return true;
}

// Pads a numeric id with zeros to 8 digits, as in the stored file ids: 42 becomes "00000042". A
// longer number is kept whole, so 123456789 stays as it is.
QByteArray SyncJournalDb::formatDavFileIdPrefix(qint64 fileId)
{
    return QByteArray::number(fileId).rightJustified(8, '0');
}

// Tells whether at least one of the ids belongs to an item in this journal. The stored form is the
// padded number followed by the instance id: 42 and "abc" are looked up as "00000042abc". False
// can also mean that the journal could not be asked.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds, const QByteArray &instanceId)
{
    if (fileIds.isEmpty())
        return false;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    // All ids go into a single JSON array bound as one parameter. json_each() turns it into rows
    // to join with, so the same cached statement serves any number of ids and SQLite's limit on
    // parameters does not matter.
    QJsonArray ids;
    for (const qint64 id : fileIds)
        ids.append(QString::fromLatin1(formatDavFileIdPrefix(id) + instanceId));
    const QByteArray json = QJsonDocument(ids).toJson(QJsonDocument::Compact);

    const auto query = _queryManager.get(
            PreparedSqlQueryManager::HasFileIdQuery,
            QByteArrayLiteral(
                    "SELECT 1 FROM metadata, json_each(?1) file_ids WHERE metadata.fileid = file_ids.value LIMIT 1;"),
            _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    query->bindValue(1, json);
    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    return next.hasData && query->intValue(0) == 1;
}

// Tells for a path and all below it which kinds of files the journal knows. Both flags may be set,
// or neither when there are just folders or no records. Nothing is returned when the query failed,
// which is different from two false flags.
Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    // DISTINCT reduces the result to one row per item type, so the loop stays short however large
    // the folder is. An empty path takes in the whole journal.
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::CountDehydratedFilesQuery,
            QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < "
                              "(?1||'0'))) OR ?1 == '');"),
            _db);
    if (!bindAndExec(query, {filename}))
        return {};
    HasHydratedDehydrated result;
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasData)
            break;
        const auto type = static_cast<VAzerEnums::ItemType>(query->intValue(0));
        if (type == VAzerEnums::ItemTypeFile || type == VAzerEnums::ItemTypeVirtualFileDehydration)
            result.hasHydrated = true;
        if (type == VAzerEnums::ItemTypeVirtualFile || type == VAzerEnums::ItemTypeVirtualFileDownload)
            result.hasDehydrated = true;
    }
    return result;
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    // A journal that is not connected yet must still forget its records: stale ones would
    // later be taken for items deleted locally.
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

// Changes records of type 4 to type 5 below a folder and marks the folders involved for a new
// listing. An empty path stands for the whole journal.
void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    // The path itself is not included, only what lies below it. Rows of other types are left as
    // they are.
    query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1")
                        .arg(QString::fromUtf8(path)),
                query);
    }
    // When the first statement failed, sqlFail() has closed the connection, and the second one
    // must not be run on it.
    if (!_db.isOpen())
        return;

    // Directories below, at and above the path are listed again, so the marked files get fetched.
    SqlQuery etags(_db);
    // For the path "a/b" this covers "a/b/c" below it, "a/b" itself and "a" above it, in each case
    // directories alone. The folders above are needed because a folder with an unchanged etag is
    // not looked into, and those below would not be reached.
    etags.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR "
                  "(?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    etags.bindValue(1, path);
    if (!etags.exec()) {
        qCWarning(lcDb) << "database error:" << etags.error();
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1")
                        .arg(QString::fromUtf8(path)),
                etags);
    }
}

// ---- End-to-end-encrypted trees ----

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    // Repairs records marked as unencrypted although their parent folder is encrypted, by setting
    // status 4. The parent is found through its key: parent_hash() of the item equals the phash of
    // the folder. checkVersion() calls this once after a change from an older client, with the
    // mutex held.
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
            QByteArrayLiteral(
                    "UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
                    "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata "
                    "parentFolder WHERE parent_hash(invalidItem.path) = parentFolder.phash AND "
                    "parentFolder.isE2eEncrypted <> 0)"),
            _db);
    return bindAndExec(query);
}

// Finds the folder at the top of an encrypted tree, going upwards from the given one. It is
// recognised by being encrypted itself while its own name is not, so its mangled name is empty.
bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Empty parts are dropped, so slashes at the start, at the end or doubled do not matter.
    // "/a/b/c/" is looked up as "a/b/c", then "a/b", then "a".
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')), rec))
            return false;
        // A missing record keeps the caller's old fields; only a found one can be the root.
        if (rec->isValid() && rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
    }
    // True means just that no lookup failed. If no root was met, rec holds what the last lookup,
    // that of the top-level folder, left in it.
    return true;
}

// Looks for the closest encrypted folder above an item. For "a/b/c.txt" it asks for "a/b" and then
// for "a". The item itself is not examined. When there is none the result is true and rec has an
// empty path; false means that the journal could not be read.
bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    // The parent first, then each folder above it, up to the top-level one; only the encrypted
    // one is read whole.
    QByteArray path = filename.toUtf8();
    for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/')) {
        path.truncate(slash);
        // These are set anew for each folder, since the lookup writes the status only when it
        // finds a record.
        bool found = false;
        auto status = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
        const bool read = getFileRecordEncryptionStatus(path, &found, &status)
                && (!found || status == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted
                    || getFileRecord(path, rec));
        if (!read) {
            qCWarning(lcDb) << "could not get file from local DB" << path;
            return false;
        }
        // rec was cleared at the start and is filled for an encrypted folder alone, so a valid
        // record here is the one sought.
        if (rec->isValid())
            return true;
    }
    return true;
}

// Reports encrypted folders whose status is lower than the given one, such as those still to be
// migrated to a newer format. The range starts at Encrypted, so unencrypted folders are left out,
// and status itself is excluded.
bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery,
            QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 "
                                                    "ORDER BY path||'/' ASC"),
            _db);
    return readRows(query, {static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted), status},
                    rowCallback);
}

// ---- Transfer resume data ----

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    // The state of an interrupted download. _valid is set only when a row was read; a missing
    // entry and a failed query both come back as an invalid one, and the caller begins from the
    // start in either case.
    QMutexLocker locker(&_mutex);
    DownloadInfo res;
    if (!checkConnect())
        return res;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::GetDownloadInfoQuery,
            QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), _db);
    if (!bindAndExec(query, {file}))
        return res;
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return res;
    }
    if (next.hasData) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

// Stores the resume data of a download, or removes it when i is not valid. There is one entry per
// path, and a new one replaces the old.
void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i._valid) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::SetDownloadInfoQuery,
                                             QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, "
                                                               "etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )"),
                                             _db);
        bindAndExec(query, {file, i._tmpfile, i._etag, i._errorCount});
    } else {
        // Fetched by key without SQL, which works because connectLocked() has prepared it.
        bindAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery), {file});
    }
}

// Removes the resume data of downloads that are not in keep and returns the removed entries, so
// that the caller can delete their temporary files. If reading or deleting fails, the list is
// empty.
QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<DownloadInfo> empty;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return empty;

    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return empty;
    }
    // The paths are gathered first and deleted afterwards, so that the table is not changed while
    // the SELECT is still reading it.
    QStringList superfluousPaths;
    QList<DownloadInfo> deletedEntries;
    while (query.next().hasData) {
        const QString file = query.stringValue(3);
        if (keep.contains(file))
            continue;
        superfluousPaths.append(file);
        DownloadInfo info;
        info._tmpfile = query.stringValue(0);
        info._etag = query.baValue(1);
        info._errorCount = query.intValue(2);
        info._valid = true;
        deletedEntries.append(info);
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    for (const QString &file : std::as_const(superfluousPaths)) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, file);
        if (!deleteQuery->exec()) {
            qCWarning(lcDb) << "database error:" << deleteQuery->error();
            return empty;
        }
    }
    return deletedEntries;
}

int SyncJournalDb::downloadInfoCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return 0;
    SqlQuery query("SELECT count(*) FROM downloadinfo", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return 0;
    }
    if (query.next().hasData)
        return query.intValue(0);
    return 0;
}

// The state of an interrupted upload, with the same meaning of _valid as for downloads.
SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);
    UploadInfo res;
    if (!checkConnect())
        return res;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetUploadInfoQuery,
                                         QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, "
                                                           "contentChecksum FROM uploadinfo WHERE path=?1"),
                                         _db);
    if (!bindAndExec(query, {file}))
        return res;
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return res;
    }
    if (next.hasData) {
        res._chunk = query->intValue(0);
        // The transfer id is an unsigned 32-bit number: 3000000000 does not fit an int, so it is
        // read as 64 bits and then narrowed.
        res._transferid = uint(query->int64Value(1));
        res._errorCount = query->intValue(2);
        res._size = query->int64Value(3);
        res._modtime = query->int64Value(4);
        res._contentChecksum = query->baValue(5);
        res._valid = true;
    }
    return res;
}

// Stores or, with an invalid i, removes the state of an upload. Size, time and checksum are kept
// so that a later run can tell whether the file is still the one whose chunks were sent.
void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (i._valid) {
        const auto query = _queryManager.get(
                PreparedSqlQueryManager::SetUploadInfoQuery,
                QByteArrayLiteral(
                        "INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
                        "contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
                _db);
        bindAndExec(query, {file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum});
    } else {
        bindAndExec(_queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery), {file});
    }
}

// Forgets the uploads that are not in keep and returns their transfer ids, with which the caller
// can discard the chunks on the server. As with downloads, the SELECT is read to its end before
// the first row is deleted.
QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QList<uint> ids;
    if (!checkConnect())
        return ids;

    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");
    if (!query.exec())
        return ids;
    QStringList superfluousPaths;
    while (query.next().hasData) {
        const QString file = query.stringValue(0);
        if (keep.contains(file))
            continue;
        superfluousPaths.append(file);
        ids.append(uint(query.intValue(1)));
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    for (const QString &file : std::as_const(superfluousPaths)) {
        deleteQuery->reset_and_clear_bindings();
        deleteQuery->bindValue(1, file);
        if (!deleteQuery->exec()) {
            qCWarning(lcDb) << "database error:" << deleteQuery->error();
            break;
        }
    }
    return ids;
}

// Lists the jobs the server was still working on, for a later run to ask about. Failures give an
// empty or shorter list.
QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_mutex);
    QList<PollInfo> res;
    if (!checkConnect())
        return res;
    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);
    if (!query.exec())
        return res;
    while (query.next().hasData) {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = query.int64Value(1);
        info._fileSize = query.int64Value(2);
        info._url = query.stringValue(3);
        res.append(info);
    }
    return res;
}

// Remembers the address under which the server reports on a pending job, or forgets the job when
// the address is empty. The path is the key by convention only: the table has no primary key, so
// the code itself keeps the entries unique.
void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    if (info._url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _db);
        query.bindValue(1, info._file);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        return;
    }

    // A newer poll of the path replaces the old one, so a stale poll can never finish it.
    SqlQuery query(_db);
    // Delete and insert belong together: if the insert fails the old entry is restored. INSERT OR
    // REPLACE would not help here, as it needs a unique column to find the row to replace. The
    // unnumbered parameters count from 1 in order of appearance.
    const bool ok = runAtomically("setpollinfo", [&] {
        query.prepare("DELETE FROM async_poll WHERE path=?");
        query.bindValue(1, info._file);
        if (!query.exec())
            return false;
        query.prepare("INSERT INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )");
        query.bindValue(1, info._file);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._url);
        return query.exec();
    });
    if (!ok)
        sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
}

bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._etag == rhs._etag && lhs._tmpfile == rhs._tmpfile
            && lhs._valid == rhs._valid;
}

bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._chunk == rhs._chunk && lhs._modtime == rhs._modtime
            && lhs._valid == rhs._valid && lhs._size == rhs._size && lhs._transferid == rhs._transferid
            && lhs._contentChecksum == rhs._contentChecksum;
}

// Prints the number, as the scoped enum has no implicit conversion to one.
QDebug &operator<<(QDebug &debug, EncryptionStatusEnums::JournalDbEncryptionStatus status)
{
    debug << static_cast<int>(status);
    return debug;
}

// ---- Error blacklist ----

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    // Reads the blacklist entry of a path. _file is filled only when a row was found, so an empty
    // one says that the path is not listed or could not be looked up.
    QMutexLocker locker(&_mutex);
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty())
        return entry;
    if (!checkConnect())
        return entry;

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
    if (!bindAndExec(query, {file}))
        return entry;
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return entry;
    }
    if (next.hasData) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = query->int64Value(1);
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = query->int64Value(4);
        entry._ignoreDuration = query->int64Value(5);
        entry._renameTarget = query->stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry._requestId = query->baValue(8);
        // Takes the spelling that was asked for. Where the lookup ignores case, the stored path
        // may be written differently.
        entry._file = file;
    }
    return entry;
}

// Writes an entry as a whole: one that exists for the path is replaced, including its retry count,
// so the caller has to pass on the values it wants to keep.
void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Setting blacklist entry for" << item._file << item._retryCount << item._errorString
                 << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                 << item._renameTarget << int(item._errorCategory);
    if (!checkConnect())
        return;

    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetErrorBlacklistQuery,
            QByteArrayLiteral(
                    "INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, "
                    "lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( ?1, ?2, ?3, "
                    "?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
            _db);
    bindAndExec(query,
                {item._file, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString,
                 item._lastTryTime, item._ignoreDuration, item._renameTarget, static_cast<int>(item._errorCategory),
                 item._requestId});
}

// Removes the entries of paths that are not in keep. It stops at the first deletion that fails and
// returns false; the entries deleted before that stay deleted in the current transaction.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec())
        return false;
    QStringList superfluousPaths;
    while (query.next().hasData) {
        const QString file = query.stringValue(0);
        if (!keep.contains(file))
            superfluousPaths.append(file);
    }

    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    for (const QString &file : std::as_const(superfluousPaths)) {
        delQuery.reset_and_clear_bindings();
        delQuery.bindValue(1, file);
        if (!delQuery.exec())
            return false;
    }
    return true;
}

// Removes pin states of paths that have no file record any more. The empty path stands for the
// root, which effectiveForPath() uses as the last resort; it has no record of its own and has to
// be spared explicitly.
void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    SqlQuery query("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!query.exec())
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), query);
}

int SyncJournalDb::errorBlackListEntryCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return 0;
    SqlQuery query("SELECT count(*) FROM blacklist", _db);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return 0;
    }
    if (query.next().hasData)
        return query.intValue(0);
    return 0;
}

// Empties the blacklist, so that all failed items are tried again. Returns the number of removed
// entries, or -1 when it could not be done, which differs from 0 for a list that was empty.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return -1;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

// Lets a single item be tried again. An empty path is ignored before the journal is opened.
void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist WHERE path=?1");
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

// Removes the entries of one category. It is bound as its number, the form in which
// setErrorBlacklistEntry() stores it.
void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist WHERE errorCategory=?1");
    query.bindValue(1, category);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

// ---- Selective sync, discovery scheduling and data fingerprint ----

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // Returns the stored paths of one list, each ending with a slash as
    // findPathInSelectiveSyncList() needs it. *ok has to be looked at: an empty list can be a real
    // one or a failed query, and treating a failure as empty would drop the user's choice.
    QStringList result;
    HKV_ASSERT(ok);
    bool dummy = false;
    if (!ok)
        ok = &dummy;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        *ok = false;
        return result;
    }
    // The folder asks for the black list at every new file the watcher reports.
    if (const auto cached = _selectiveSyncLists.constFind(int(type)); cached != _selectiveSyncLists.cend()) {
        *ok = true;
        return *cached;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
                                         QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _db);
    if (!bindAndExec(query, {int(type)})) {
        *ok = false;
        return result;
    }
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            *ok = false;
            // Returns what was read so far, with *ok false. This partial list is not put into the
            // cache.
            return result;
        }
        if (!next.hasData)
            break;
        result.append(Utility::trailingSlashPath(query->stringValue(0)));
    }
    *ok = true;
    // Cached only after the last row was read without error. setSelectiveSyncList() removes the
    // entry, and closeConnection() clears them all.
    _selectiveSyncLists.insert(int(type), result);
    return result;
}

// Replaces one list with the given paths, and an empty list clears it. Lists of other types are
// not affected. False means that the stored list is still the old one.
bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    // Dropped before the write, so that whatever its outcome the next reader takes the list from
    // the file.
    _selectiveSyncLists.remove(int(type));
    startTransaction();
    // The list is replaced as a whole or not at all: a partial black list would sync folders
    // the user excluded.
    const bool ok = runAtomically("selectivesync", [&] {
        SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
        delQuery.bindValue(1, int(type));
        if (!delQuery.exec()) {
            qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();
            return false;
        }
        SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
        for (const QString &path : list) {
            insQuery.reset_and_clear_bindings();
            insQuery.bindValue(1, path);
            insQuery.bindValue(2, int(type));
            if (!insQuery.exec()) {
                qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
                return false;
            }
        }
        return true;
    });
    // Also reached after a failure: the savepoint has then undone the change to the list, and the
    // commit covers just the earlier writes of the transaction.
    commitInternal(QStringLiteral("setSelectiveSyncList"), true);
    return ok;
}

namespace {
// Returns the list with one path added and one removed, where an empty string means none. The set
// drops duplicates, but has no stable order, so the result is sorted: "b/" and "a/" plus "b/" give
// "a/", "b/".
QStringList sortedUnique(const QStringList &list, const QString &add, const QString &remove)
{
    QSet<QString> set(list.cbegin(), list.cend());
    if (!add.isEmpty())
        set.insert(add);
    if (!remove.isEmpty())
        set.remove(remove);
    QStringList result(set.cbegin(), set.cend());
    result.sort(Qt::CaseSensitive);
    return result;
}
} // namespace

// Adds a folder to a stored list. The slash is appended before the comparison, because the entries
// that were read have one too; otherwise the folder could be listed twice. Adding a folder that is
// already there writes the same content again.
QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    const QString folder = Utility::trailingSlashPath(path);
    bool ok = false;
    const QStringList current = getSelectiveSyncList(type, &ok);
    // A list that could not be read whole must not replace the stored one.
    if (!ok)
        return current;
    const QStringList result = sortedUnique(current, folder, QString());
    // The caller is told what is stored: a list that could not be written is not.
    if (!setSelectiveSyncList(type, result))
        return current;
    qCInfo(lcSql) << "add" << path << "into" << type << result;
    return result;
}

// Removes a folder from a stored list, the counterpart of addSelectiveSyncLists(). Only the exact
// folder is removed; entries for folders below it stay. A path that is not listed leaves the
// content as it was.
QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    const QString folder = Utility::trailingSlashPath(path);
    bool ok = false;
    const QStringList current = getSelectiveSyncList(type, &ok);
    if (!ok)
        return current;
    const QStringList result = sortedUnique(current, QString(), folder);
    // The caller is told what is stored: a list that could not be written is not.
    if (!setSelectiveSyncList(type, result))
        return current;
    qCInfo(lcSql) << "remove" << path << "into" << type << result;
    return result;
}

// Makes the next sync treat a path and everything below it as unrelated to earlier items. Moves
// are recognised by file id and inode, so both are blanked: an empty id and inode 0 are values for
// which the lookups do not search.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < "
                  "(?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);

    // Moved items then show as removed and new, so they must also be listed again.
    schedulePathForRemoteDiscovery(path);
}

// Makes the next discovery look into a path by invalidating the etags of the folders that lead to
// it. A folder whose etag matches the server's is taken as unchanged, so each one from the top
// down has to be marked.
void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;

    QByteArray argument = fileName;
    if (argument.endsWith('/'))
        argument.chop(1);

    SqlQuery query(_db);
    // For "a/b/c" the rows "a", "a/b" and, if it is a directory, "a/b/c" are marked. The range
    // test is turned around compared with the queries for content: here the argument has to lie
    // below the row's path.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                  "AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec())
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);

    // The sync that is running may write fresh etags for these directories; the filter keeps them invalid.
    _etagStorageFilter.append(argument + "/");
}

// Ends the protection: from here on setFileRecord() stores the etags it is given. Meant for the
// time between two syncs, when the marks have done their work or are to be set anew.
void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    forceRemoteDiscoveryNextSyncLocked();
}

// Invalidates the etags of all directories, so the next discovery lists the whole tree. The caller
// holds the mutex and has a connection; connectLocked() uses it in the set-up. Nothing is added to
// the etag filter, so records written afterwards carry their real etags.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_db);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec())
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
}

// The fingerprint of the server's data as last stored. It is empty when none was stored or it
// could not be read.
QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return QByteArray();
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDataFingerprintQuery,
                                         QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _db);
    if (!bindAndExec(query))
        return QByteArray();
    if (!query->next().hasData)
        return QByteArray();
    return query->baValue(0);
}

// Replaces the stored fingerprint. The table is meant to hold one row, and dataFingerprint() reads
// the first it finds, so the old one is deleted before the new one is inserted. Both statements
// are prepared up front, so nothing is deleted when the insert cannot be prepared.
void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto setDataFingerprintQuery1 = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery1,
                                                            QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    const auto setDataFingerprintQuery2
            = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery2,
                                QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    if (!setDataFingerprintQuery1 || !setDataFingerprintQuery2) {
        qCWarning(lcDb) << "database error:"
                        << (!setDataFingerprintQuery1 ? setDataFingerprintQuery1->error()
                                                      : setDataFingerprintQuery2->error());
        return;
    }
    if (!setDataFingerprintQuery1->exec())
        qCWarning(lcDb) << "database error:" << setDataFingerprintQuery1->error();
    setDataFingerprintQuery2->bindValue(1, dataFingerprint);
    if (!setDataFingerprintQuery2->exec())
        qCWarning(lcDb) << "database error:" << setDataFingerprintQuery2->error();
}

// ---- Conflict records ----

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    // Only the general fields are stored: the conflicts table has no columns for the size and time
    // of the copy, which setCaseConflictRecord() keeps.
    writeConflictRecord(PreparedSqlQueryManager::SetConflictRecordQuery,
                        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, "
                                          "basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
                        record);
}

// Binds five fields in a fixed order: path, file id, time, etag and base path. The statement
// passed in has to number its parameters accordingly, with the time ahead of the etag.
void SyncJournalDb::writeConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                        const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    bindAndExec(_queryManager.get(key, sql, _db),
                {record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.initialBasePath});
}

// For statements with a single parameter ?1 that return no rows. The key must always come with the
// same SQL, as the statement is cached under it.
bool SyncJournalDb::execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariant &value)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;
    return bindAndExec(_queryManager.get(key, sql, _db), {value});
}

// Reads the record of a conflict file. Its path is set only when a row was found, and it is empty
// otherwise, also after an error.
ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::GetConflictRecordQuery,
            QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), _db);
    if (!bindAndExec(query, {path}))
        return entry;
    if (!query->next().hasData)
        return entry;
    entry.path = path;
    entry.baseFileId = query->baValue(0);
    entry.baseModtime = query->int64Value(1);
    entry.baseEtag = query->baValue(2);
    entry.initialBasePath = query->baValue(3);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    execCached(PreparedSqlQueryManager::DeleteConflictRecordQuery,
               QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), path);
}

// Runs a prepared SELECT and collects its first column. The caller holds the mutex. A statement
// that fails to run gives an empty list; an error while stepping ends the list early.
QByteArrayList SyncJournalDb::readPaths(SqlQuery &query)
{
    QByteArrayList paths;
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return paths;
    }
    while (query.next().hasData)
        paths.append(query.baValue(0));
    return paths;
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    return readPaths(query);
}

// Finds the file a conflict copy belongs to. The record names it by file id, so the answer follows
// the file when it was renamed since. Without a record, or when no item has the id any more, the
// name is worked out from the pattern of the conflict name.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const ConflictRecord conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        // If several records have the id, the last one passed to the callback counts.
        const bool ok = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!ok)
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

// Stores a conflict between names that differ only in case, with the size and time of the copy.
// Besides the path, basePath is unique in this table: REPLACE also removes an older row for the
// same base path under another copy name, so there is one copy per base file.
void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    bindAndExec(_queryManager.get(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
                                  QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, "
                                                    "baseModtime, baseEtag, basePath, copySize, copyModtime) VALUES "
                                                    "(?1, ?2, ?3, ?4, ?5, ?6, ?7);"),
                                  _db),
                {record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.initialBasePath,
                 record.copySize, record.copyModtime});
}

// The common part of the two lookups below. They differ in the column they search, but have to
// select the same seven columns in the same order. The path is taken from the row, since the
// search value may be the base path.
ConflictRecord SyncJournalDb::readCaseConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                                     const QString &value)
{
    ConflictRecord entry;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return entry;
    const auto query = _queryManager.get(key, sql, _db);
    if (!bindAndExec(query, {value}))
        return entry;
    if (!query->next().hasData)
        return entry;
    entry.path = query->baValue(0);
    entry.baseFileId = query->baValue(1);
    entry.baseModtime = query->int64Value(2);
    entry.baseEtag = query->baValue(3);
    entry.initialBasePath = query->baValue(4);
    entry.copySize = query->int64Value(5);
    entry.copyModtime = query->int64Value(6);
    return entry;
}

// Finds the copy made for a given original. basePath is unique, so there is at most one.
ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return readCaseConflictRecord(
            PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
            QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath, copySize, "
                              "copyModtime FROM caseconflicts WHERE basePath=?1;"),
            baseNamePath);
}

// Finds the record of a given copy, from which the caller learns the original path.
ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return readCaseConflictRecord(
            PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
            QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath, copySize, "
                              "copyModtime FROM caseconflicts WHERE path=?1;"),
            path);
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    execCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
               QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), path);
}

// The paths of the copies, not of the originals. The cached statement is handed to readPaths(),
// which runs it.
QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
                                         QByteArrayLiteral("SELECT path FROM caseconflicts;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return {};
    }
    return readPaths(*query);
}

// ---- Lock tokens of end-to-end-encrypted folders ----

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    // Stores the token of a lock that the client holds on a server folder, replacing an earlier
    // one. The id is used as the caller gives it, without the normalising done for the folder
    // states, so reading and deleting need the same form.
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), _db);
    if (!bindAndExec(query, {folderId, folderToken}))
        return;
    // In the file before any request goes out under the lock: a lock a crash made the journal
    // forget would keep the folder locked until the server times it out.
    if (isOpenedFileAtPathForCommit())
        commitInternal(QStringLiteral("e2ee lock token"), true);
}

// The stored token, with which the lock can be used again or released. Empty when none is known or
// the journal could not be read.
QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    const auto query
            = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
                                QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), _db);
    if (!bindAndExec(query, {folderId}))
        return {};
    if (!query->next().hasData)
        return {};
    return query->baValue(0);
}

// All folder ids with their tokens, so that locks left behind by an earlier run can be released.
// The query selects every column, so the order in the table definition, folderId and then token,
// matters here.
QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QList<QPair<QByteArray, QByteArray>> res;
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return res;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
                                         QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _db);
    if (!bindAndExec(query))
        return res;
    while (query->next().hasData)
        res.append({query->baValue(0), query->baValue(1)});
    return res;
}

// To be called once the server has released the lock. Unlike storing a token, this is not
// committed at once: after a crash the token may still be there.
void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    execCached(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
               QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), folderId);
}

namespace {
// Listings name a folder "2" where the leading digits of its file id read "00000002": one row
// for both, whichever form the caller holds.
QByteArray e2EeFolderKey(const QByteArray &folderId)
{
    // An id with anything but digits is returned unchanged, and so is an empty one. A full file id
    // such as "00000002abc" is therefore a different key.
    if (folderId.isEmpty()
        || !std::all_of(folderId.cbegin(), folderId.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return folderId;
    qsizetype zeros = 0;
    // Stops before the last digit, so that "000" becomes "0" and not an empty key. "00000002"
    // skips seven zeros and becomes "2".
    while (zeros + 1 < folderId.size() && folderId.at(zeros) == '0')
        ++zeros;
    return folderId.mid(zeros);
}
} // namespace

// What the client knows about an encrypted folder's metadata: its counter, the checksums of
// accepted keys, those of retired keys and the last refused counter. A default state is returned
// both when nothing is stored and when it cannot be read.
SyncJournalDb::E2EeFolderState SyncJournalDb::e2EeFolderState(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::GetE2EeFolderStateQuery,
            QByteArrayLiteral("SELECT counter, keyChecksums, retiredKeyChecksums, refusedCounter FROM e2EeFolderStates "
                              "WHERE folderId=?1;"),
            _db);
    if (!bindAndExec(query, {e2EeFolderKey(folderId)}) || !query->next().hasData)
        return {};
    E2EeFolderState state;
    // Stored as its 64 bits, as SQLite's integers are signed.
    state.counter = quint64(query->int64Value(0));
    // Splitting an empty text gives one empty piece, which the test keeps out of the set.
    for (const QByteArray &checksum : query->baValue(1).split(' ')) {
        if (!checksum.isEmpty())
            state.keyChecksums.insert(checksum);
    }
    // "checksum:counter", as the counters of an earlier key outlive it.
    for (const QByteArray &retired : query->baValue(2).split(' ')) {
        // "ab:12" gives the checksum "ab" and the counter 12. The last colon separates the two, so
        // the checksum may contain one itself. A piece without a colon, or with nothing before it,
        // is skipped.
        const qsizetype colon = retired.lastIndexOf(':');
        if (colon > 0)
            state.retiredKeyChecksums.insert(retired.left(colon), retired.mid(colon + 1).toULongLong());
    }
    state.refusedCounter = quint64(query->int64Value(3));
    return state;
}

// Stores the state as a whole. The two groups of checksums are written as text separated by
// spaces, in the form e2EeFolderState() splits again, so a checksum must not contain a space. A
// counter above the signed range is stored as a negative number with the same bits.
void SyncJournalDb::setE2EeFolderState(const QByteArray &folderId, const E2EeFolderState &state)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    QByteArrayList checksums(state.keyChecksums.cbegin(), state.keyChecksums.cend());
    // Sorted because the set has no fixed order; the same state then always gives the same text in
    // the file.
    std::sort(checksums.begin(), checksums.end());
    QByteArrayList retired;
    for (auto it = state.retiredKeyChecksums.cbegin(); it != state.retiredKeyChecksums.cend(); ++it)
        retired.append(it.key() + ':' + QByteArray::number(it.value()));
    std::sort(retired.begin(), retired.end());
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetE2EeFolderStateQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO e2EeFolderStates (folderId, counter, keyChecksums, "
                              "retiredKeyChecksums, refusedCounter) VALUES (?1, ?2, ?3, ?4, ?5);"),
            _db);
    bindAndExec(query,
                {e2EeFolderKey(folderId), qint64(state.counter), checksums.join(' '), retired.join(' '),
                 qint64(state.refusedCounter)});
}

// Forgets a folder's state together with the names recorded for it. The read counter in
// e2EeFolderReads is not removed.
void SyncJournalDb::deleteE2EeFolderState(const QByteArray &folderId)
{
    execCached(PreparedSqlQueryManager::DeleteE2EeFolderStateQuery,
               QByteArrayLiteral("DELETE FROM e2EeFolderStates WHERE folderId=?1;"), e2EeFolderKey(folderId));
    deleteE2EeFolderNamed(folderId);
}

// Clears the three tables that record names for a folder: its named entries, its leftovers and the
// drops set aside. The id is normalised once for all of them, in the way the rows were written.
void SyncJournalDb::deleteE2EeFolderNamed(const QByteArray &folderId)
{
    const QByteArray key = e2EeFolderKey(folderId);
    execCached(PreparedSqlQueryManager::DeleteE2EeFolderNamedQuery,
               QByteArrayLiteral("DELETE FROM e2EeFolderNamed WHERE folderId=?1;"), key);
    execCached(PreparedSqlQueryManager::DeleteE2EeFolderLeftoversQuery,
               QByteArrayLiteral("DELETE FROM e2EeFolderLeftovers WHERE folderId=?1;"), key);
    execCached(PreparedSqlQueryManager::DeleteE2EeFolderSetAsideDropsQuery,
               QByteArrayLiteral("DELETE FROM e2EeFolderSetAsideDrops WHERE folderId=?1;"), key);
}

// Does the same for a folder and all folders below it. The ids are taken from the file records, so
// this has to be called before these are deleted. Records of files are left out, since names are
// stored for folders alone.
void SyncJournalDb::deleteE2EeFolderNamedAtAndBelow(const QString &path)
{
    QByteArrayList folderIds;
    {
        QMutexLocker locker(&_mutex);
        if (!checkConnect())
            return;
        // Rare enough not to be cached.
        SqlQuery query(_db);
        query.prepare("SELECT fileid FROM metadata WHERE type IN (?1, ?2) AND (path=?3 OR (path > (?3||'/') AND "
                      "path < (?3||'0')));");
        query.bindValue(1, int(VAzerEnums::ItemTypeDirectory));
        query.bindValue(2, int(VAzerEnums::ItemTypeVirtualDirectory));
        query.bindValue(3, path.toUtf8());
        if (!query.exec())
            return;
        // The ids are collected first and the statement and the lock end with this block; the
        // deletions that follow take the lock themselves and do not run while the SELECT is open.
        while (query.next().hasData) {
            SyncJournalFileRecord record;
            record._fileId = query.baValue(0);
            if (const QByteArray id = record.numericFileId(); !id.isEmpty())
                folderIds.append(id);
        }
    }
    for (const QByteArray &folderId : std::as_const(folderIds))
        deleteE2EeFolderNamed(folderId);
}

// The stored list of names of a folder with the counter it belongs to and its digest. The entries
// are opaque bytes to the journal, which neither opens nor checks them. An empty result means
// nothing stored or a failure.
SyncJournalDb::E2EeFolderNamed SyncJournalDb::e2EeFolderNamed(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::GetE2EeFolderNamedQuery,
            QByteArrayLiteral("SELECT counter, entries, digest FROM e2EeFolderNamed WHERE folderId=?1;"), _db);
    if (!bindAndExec(query, {e2EeFolderKey(folderId)}) || !query->next().hasData)
        return {};
    return {quint64(query->int64Value(0)), query->baValue(1), query->baValue(2)};
}

// Replaces the list of a folder. Counter, entries and digest are written in one row, so they
// cannot come from different writes.
void SyncJournalDb::setE2EeFolderNamed(const QByteArray &folderId, const E2EeFolderNamed &named)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetE2EeFolderNamedQuery,
            QByteArrayLiteral(
                    "INSERT OR REPLACE INTO e2EeFolderNamed (folderId, counter, entries, digest) VALUES (?1, ?2, ?3, "
                    "?4);"),
            _db);
    bindAndExec(query, {e2EeFolderKey(folderId), qint64(named.counter), named.sealedEntries, named.digest});
}

// Reads a set of names for a folder. The leftovers and the set-aside drops have tables of the same
// form and share this; the statement selects the name and takes the folder's key as ?1.
QSet<QString> SyncJournalDb::e2EeFolderNames(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                             const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};
    const auto query = _queryManager.get(key, sql, _db);
    if (!bindAndExec(query, {e2EeFolderKey(folderId)}))
        return {};
    QSet<QString> names;
    while (query->next().hasData)
        names.insert(query->stringValue(0));
    return names;
}

// The writing side, with the folder's key as ?1 and the name as ?2.
void SyncJournalDb::addE2EeFolderName(PreparedSqlQueryManager::Key key, const QByteArray &sql,
                                      const QByteArray &folderId, const QString &name)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(key, sql, _db);
    bindAndExec(query, {e2EeFolderKey(folderId), name});
}

QSet<QString> SyncJournalDb::e2EeFolderLeftovers(const QByteArray &folderId)
{
    return e2EeFolderNames(PreparedSqlQueryManager::GetE2EeFolderLeftoversQuery,
                           QByteArrayLiteral("SELECT name FROM e2EeFolderLeftovers WHERE folderId=?1;"), folderId);
}

// Folder and name together are the primary key, so IGNORE makes it harmless to add a name that is
// already there.
void SyncJournalDb::addE2EeFolderLeftover(const QByteArray &folderId, const QString &name)
{
    addE2EeFolderName(PreparedSqlQueryManager::AddE2EeFolderLeftoverQuery,
                      QByteArrayLiteral("INSERT OR IGNORE INTO e2EeFolderLeftovers (folderId, name) VALUES (?1, ?2);"),
                      folderId, name);
}

QSet<QString> SyncJournalDb::e2EeFolderSetAsideDrops(const QByteArray &folderId)
{
    return e2EeFolderNames(PreparedSqlQueryManager::GetE2EeFolderSetAsideDropsQuery,
                           QByteArrayLiteral("SELECT name FROM e2EeFolderSetAsideDrops WHERE folderId=?1;"), folderId);
}

void SyncJournalDb::addE2EeFolderSetAsideDrop(const QByteArray &folderId, const QString &name)
{
    addE2EeFolderName(
            PreparedSqlQueryManager::AddE2EeFolderSetAsideDropQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO e2EeFolderSetAsideDrops (folderId, name) VALUES (?1, ?2);"),
            folderId, name);
}

// Removes one name once it is dealt with; the folder's other leftovers stay. It has two parameters
// and so cannot use execCached().
void SyncJournalDb::deleteE2EeFolderLeftover(const QByteArray &folderId, const QString &name)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::DeleteE2EeFolderLeftoverQuery,
            QByteArrayLiteral("DELETE FROM e2EeFolderLeftovers WHERE folderId=?1 AND name=?2;"), _db);
    bindAndExec(query, {e2EeFolderKey(folderId), name});
}

// The counter of the folder's metadata as last read, kept over restarts. 0 when none is stored or
// the journal could not be read.
quint64 SyncJournalDb::e2EeFolderReadCounter(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return 0;
    const auto query
            = _queryManager.get(PreparedSqlQueryManager::GetE2EeFolderReadCounterQuery,
                                QByteArrayLiteral("SELECT counter FROM e2EeFolderReads WHERE folderId=?1;"), _db);
    if (!bindAndExec(query, {e2EeFolderKey(folderId)}) || !query->next().hasData)
        return 0;
    return quint64(query->int64Value(0));
}

// Stores the value given, also when it is lower than the stored one; the caller decides whether it
// may go back.
void SyncJournalDb::setE2EeFolderReadCounter(const QByteArray &folderId, quint64 counter)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetE2EeFolderReadCounterQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO e2EeFolderReads (folderId, counter) VALUES (?1, ?2);"), _db);
    bindAndExec(query, {e2EeFolderKey(folderId), qint64(counter)});
}

// The highest counter noted since the last forgetE2EeFolderReadsInRun(), or 0. This is held in
// memory alone and needs no connection.
quint64 SyncJournalDb::e2EeFolderCounterReadInRun(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    return _e2EeFolderReadsInRun.value(e2EeFolderKey(folderId));
}

// Counters only rise here: after 7, a late note of 5 leaves 7. A folder not yet known starts at 0,
// as operator[] inserts a zero.
void SyncJournalDb::noteE2EeFolderReadInRun(const QByteArray &folderId, quint64 counter)
{
    QMutexLocker locker(&_mutex);
    quint64 &read = _e2EeFolderReadsInRun[e2EeFolderKey(folderId)];
    read = std::max(read, counter);
}

// Neither beginRun() nor endRun() does this, so the caller has to do it where a new run begins;
// otherwise counters of an earlier run would be taken for those of this one.
void SyncJournalDb::forgetE2EeFolderReadsInRun()
{
    QMutexLocker locker(&_mutex);
    _e2EeFolderReadsInRun.clear();
}

// ---- Key-value store and checksum types ----

void SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    // Stores a value under a key, replacing an earlier one. A failure is logged but not reported
    // to the caller.
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(
            PreparedSqlQueryManager::SetKeyValueStoreQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), _db);
    bindAndExec(query, {key, value});
}

// Reads a value as an integer. The default is returned when the key is missing and also when the
// journal cannot be opened or read.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return defaultValue;
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetKeyValueStoreQuery,
                                         QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    query->bindValue(1, key);
    query->exec();
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    if (!next.hasData)
        return defaultValue;
    return query->int64Value(0);
}

void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_mutex);
    // Like every other operation it connects first; otherwise the key would survive.
    if (!checkConnect())
        return;
    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
                                         QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

// Gives the id of a checksum type and registers a type seen for the first time. The caller holds
// the mutex and has a connection. 0 means no type or a failure; SQLite numbers the rows from 1, so
// it cannot be taken for a real one.
int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;
    // SQLite rolls a whole transaction back on some failures (disk full, I/O errors); ids
    // cached since it began may then name no type, or later another one.
    if (_transaction == 1 && _db.sqliteDb() && sqlite3_get_autocommit(_db.sqliteDb()))
        _checksymTypeCache.clear();
    // Saves two statements for each record written, as a sync normally uses the same type
    // throughout.
    const auto it = _checksymTypeCache.constFind(checksumType);
    if (it != _checksymTypeCache.cend())
        return *it;

    {
        const auto query
                = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
                                    QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _db);
        if (!bindAndExec(query, {checksumType}))
            return 0;
    }

    // Asked for separately, since an INSERT that was ignored does not tell the id of the row
    // already there.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
                                         QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
    if (!bindAndExec(query, {checksumType}))
        return 0;
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    // Cached only after the id was read from the table, so a failure is tried again next time.
    _checksymTypeCache[checksumType] = id;
    return id;
}

// The reverse of mapChecksumType(): the name for an id. It is empty for an unknown id, such as 0,
// and after a failure.
QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return QByteArray();
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
                                         QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!bindAndExec(query, {checksumTypeId}))
        return QByteArray();
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

// ---- Pin states ----

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    // The state set for exactly this path. A missing row is reported as Inherited, as is natural
    // for a path without a setting of its own, while an empty result means that the journal could
    // not be asked. The two must not be mixed up.
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};
    const auto query
            = _db->_queryManager.get(PreparedSqlQueryManager::GetRawPinStateQuery,
                                     QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_db);
    if (!bindAndExec(query, {path}))
        return {};
    const auto next = query->next();
    if (!next.ok)
        return {};
    if (!next.hasData)
        return PinState::Inherited;
    return static_cast<PinState>(query->intValue(0));
}

// The state that applies to a path: its own or that of the nearest folder above it that has one.
// Without any setting, not even one for the root, it is AlwaysLocal.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};
    // Rows without a state or with 0 are passed over, so the search goes on above them. With
    // settings for the root, "a" and "a/b", the path "a/b/c" gets that of "a/b", the longest path;
    // "ab" matches the root alone. The root needs its own condition, as the range test does not
    // cover an empty path.
    const auto query = _db->_queryManager.get(
            PreparedSqlQueryManager::GetEffectivePinStateQuery,
            QByteArrayLiteral(
                    "SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                    "OR path == '') AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC "
                    "LIMIT 1;"),
            _db->_db);
    if (!bindAndExec(query, {path}))
        return {};
    const auto next = query->next();
    if (!next.ok)
        return {};
    if (!next.hasData)
        return PinState::AlwaysLocal;
    return static_cast<PinState>(query->intValue(0));
}

// Like effectiveForPath(), but answers for the whole tree below as well: the state is returned
// only if no item below has a different one. Inherited stands for a mixed tree here.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};
    // Finds the explicit states below the path without the path itself, each value once. A setting
    // below that repeats the folder's own state does not make the tree mixed.
    const auto query = _db->_queryManager.get(
            PreparedSqlQueryManager::GetSubPinsQuery,
            QByteArrayLiteral(
                    "SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 "
                    "== '') AND pinState is not null and pinState != 0;"),
            _db->_db);
    if (!bindAndExec(query, {path}))
        return {};
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!next.hasData)
            break;
        if (static_cast<PinState>(query->intValue(0)) != *basePin)
            return PinState::Inherited;
    }
    return *basePin;
}

// Sets the state of one path; those of items below stay. Inherited is stored as a row too and not
// taken as a deletion. To remove settings there is wipeForPathAndBelow().
void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return;
    const auto query = _db->_queryManager.get(
            PreparedSqlQueryManager::SetPinStateQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), _db->_db);
    bindAndExec(query, {path, static_cast<int>(state)});
}

// Removes the settings of a path and all below it, so that they follow the folder above again. An
// empty path removes all settings, including that of the root.
void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    _db->execCached(
            PreparedSqlQueryManager::WipePinStateQuery,
            QByteArrayLiteral(
                    "DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
            path);
}

// All settings as stored, including rows that say Inherited, in no particular order. An error
// gives no list at all rather than a part of one.
Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect())
        return {};
    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        // A statement that cannot be run closes the journal, with pending writes committed, and
        // the next operation connects anew.
        qCWarning(lcDb) << "SQL Error"
                        << "PinStateInterface::rawList" << query.error();
        _db->close();
        HKV_ASSERT(false);
        return {};
    }
    QList<QPair<QByteArray, PinState>> result;
    forever {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return {};
        }
        if (!next.hasData)
            break;
        result.append({query.baValue(0), static_cast<PinState>(query.intValue(1))});
    }
    return result;
}

} // namespace HKV
