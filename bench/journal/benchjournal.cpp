// Journal operations beside the same rows written and read with plain sqlite3 statements. Every
// answer of both sides is checked before anything is timed.

#include "syncjournaldb.h"

#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace HKV;

namespace {

// Counts every record, directories included: 1 for root, 1 for root/big, 10,000 files in root/big,
// and the remaining 89,998 in numbered directories.
constexpr int treeSize = 100000;
constexpr int bigDirSize = 10000;
const QByteArray root("root");
const QByteArray bigDir("root/big");

// root, root/big with its files, then directories of 99 files each up to the tree size.
const QList<SyncJournalFileRecord> &tree()
{
    // Built once, on the first call. The list never changes afterwards, so references and pointers
    // into it stay valid until the program ends; checkedRows() relies on that.
    static const QList<SyncJournalFileRecord> records = [] {
        QList<SyncJournalFileRecord> list;
        list.reserve(treeSize);
        // Nearly every value derives from the list size before the append, so no two records are
        // alike and a mixed-up row fails the comparison. The first record gets inode 1, modtime
        // 1700000000 and size 4096. Sizes start above zero, directories included, which lets the
        // listing benchmarks count rows by testing _fileSize > 0.
        const auto add = [&](const QByteArray &path, VAzerEnums::ItemType type) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._type = type;
            rec._inode = quint64(list.size() + 1);
            rec._modtime = 1700000000 + list.size();
            rec._etag = "5f0c2a1b9e" + QByteArray::number(list.size());
            rec._fileId = QByteArray::number(list.size()).rightJustified(8, '0') + "ocinstance";
            rec._fileSize = 4096 + list.size();
            rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
            // The position in hex, padded to 40 digits: position 255 becomes 38 zeros followed by
            // ff.
            rec._checksumHeader = "SHA1:" + QByteArray::number(list.size(), 16).rightJustified(40, '0');
            list.append(rec);
        };
        add(root, VAzerEnums::ItemTypeDirectory);
        add(bigDir, VAzerEnums::ItemTypeDirectory);
        for (int i = 0; i < bigDirSize; ++i)
            add(bigDir + "/file" + QByteArray::number(i) + ".txt", VAzerEnums::ItemTypeFile);
        // Each full round adds 100 records, a directory and its 99 files. With 10,002 records
        // already present, dir0 to dir898 are full and dir899 gets 97 files before the size check
        // in the inner loop stops it at exactly treeSize.
        for (int d = 0; list.size() < treeSize; ++d) {
            const QByteArray dir = root + "/dir" + QByteArray::number(d);
            add(dir, VAzerEnums::ItemTypeDirectory);
            for (int i = 0; i < 99 && list.size() < treeSize; ++i)
                add(dir + "/document " + QByteArray::number(i) + ".odt", VAzerEnums::ItemTypeFile);
        }
        return list;
    }();
    return records;
}

void quietJournal()
{
    // The per-record info lines would measure the log output, not the journal.
    QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.database*.info=false"));
}

// ---- Plain sqlite3 on the journal's own file format ----

void parentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The text must be fetched before its length: sqlite3_value_text may convert the value to
    // UTF-8, and sqlite3_value_bytes then gives the size of that form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int length = sqlite3_value_bytes(argv[0]);
    const void *slash = text ? memrchr(text, '/', size_t(length)) : nullptr;
    // The parent ends before the last slash: in root/big/file0.txt that slash is at 12... see the
    // length passed on, which excludes the slash itself. A path without a slash, such as root, and
    // SQL NULL both give length 0, the hash of an empty path.
    const int parentLength = slash ? int(static_cast<const char *>(slash) - text) : 0;
    // fromRawData hashes the parent in place without copying it. The hash must come from the same
    // getPHash that children() binds, or the comparison in SQL would never match.
    sqlite3_result_int64(ctx, SyncJournalDb::getPHash(QByteArray::fromRawData(text ? text : "", parentLength)));
}

// The column order is a contract with fill(), which reads by index from 0 (path) to 26
// (quotaBytesAvailable); a column added or moved here must move there too. It is a macro so that
// the WHERE clauses can be joined on as string literals. The LEFT JOIN keeps rows that have no
// matching checksum type; their joined checksum is NULL.
#define RECORD_COLUMNS                                                                                                 \
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "                    \
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, lock, "                       \
    "lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "       \
    "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "     \
    "FROM metadata LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == "                \
    "contentchecksumtype.id"

// Owns one connection and its four prepared statements for its whole lifetime. The connection
// locks the file exclusively, so an instance has to be destroyed before anything else opens the
// same journal.
class RawJournal
{
public:
    explicit RawJournal(const QString &path)
    {
        // The schema comes from the journal itself; the connection is then set up like its own.
        {
            SyncJournalDb journal(path);
            journal.open();
            journal.close();
        }
        // There is no create flag, so this depends on the block above having left a file behind,
        // and on that journal being closed again. NOMUTEX drops sqlite's own locking, so the
        // connection must not be used by two threads at once.
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // The exclusive mode is set before WAL is first used, which lets sqlite keep the WAL index
        // in its own memory instead of a shared memory file. It also means that locks are held
        // until the connection closes, not just until a transaction ends.
        sqlite3_exec(_db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                     nullptr, nullptr);
        // Must come before the statements are prepared, as the one for _children names parent_hash
        // and would not compile without it. The deterministic flag tells sqlite that equal paths
        // give equal hashes, which it demands of functions used in index expressions.
        sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parentHash, nullptr,
                                nullptr);
        // The reading statements take the SHA1 prefix of a checksum from this table, while write()
        // stores only the type's id and the digits.
        sqlite3_exec(_db, "INSERT OR IGNORE INTO checksumtype (name) VALUES ('SHA1')", nullptr, nullptr, nullptr);
        // The numbers ?1 to ?34 follow the column list and are the positions that write() binds,
        // so all three change together.
        prepare(&_insert,
                "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, "
                "fileid, "
                "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
                "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
                "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, "
                "sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1, ?2, ?3, ?4, "
                "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, "
                "?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34)");
        prepare(&_byPath, RECORD_COLUMNS " WHERE phash=?1");
        prepare(&_children, RECORD_COLUMNS " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC");
        // '0' is the character right after '/', so the range from root/ to root0 holds exactly the
        // paths that begin with root/: root/big is in, root itself is not. Unlike LIKE, it needs
        // no escaping of wildcards. Sorting by path||'/' puts a directory directly before its
        // contents; by plain path, "a b" would come between "a" and "a/b", since a space sorts
        // before a slash.
        prepare(&_below,
                RECORD_COLUMNS " WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') "
                               "AND e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC");
    }
    ~RawJournal()
    {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones, and the file would stay locked.
        for (auto *stmt : {_insert, _byPath, _children, _below})
            sqlite3_finalize(stmt);
        sqlite3_close(_db);
    }

    void exec(const char *sql) { sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }

    // Binds all 34 parameters on every call, because sqlite3_reset keeps the old bindings and a
    // skipped one would carry over the previous record's value.
    void write(const SyncJournalFileRecord &rec)
    {
        const auto text = [&](int pos, const QByteArray &value) {
            // SQLITE_TRANSIENT makes sqlite copy the bytes at once. Some callers pass temporaries,
            // such as the result of mid(), which are gone before the statement is stepped.
            sqlite3_bind_text(_insert, pos, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        };
        // A null QString is stored as NULL and string() turns it back into a null one, so null and
        // empty stay distinct. The length is in bytes, two per UTF-16 unit: 5 units are passed as
        // 10.
        const auto text16 = [&](int pos, const QString &value) {
            if (value.isNull())
                sqlite3_bind_null(_insert, pos);
            else
                sqlite3_bind_text16(_insert, pos, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
        };
        // Splits type and digits: in "SHA1:00..." the colon is at 4, so mid(5) below gives the 40
        // digits. Without a colon the index is -1 and mid(0) takes the whole value.
        const auto colon = rec._checksumHeader.indexOf(':');
        sqlite3_bind_int64(_insert, 1, SyncJournalDb::getPHash(rec._path));
        sqlite3_bind_int(_insert, 2, int(rec._path.size()));
        text(3, rec._path);
        sqlite3_bind_int64(_insert, 4, qint64(rec._inode));
        // These three, uid, gid and mode, are not among the columns read back, so their zeros take
        // no part in the comparison of records.
        sqlite3_bind_int(_insert, 5, 0);
        sqlite3_bind_int(_insert, 6, 0);
        sqlite3_bind_int(_insert, 7, 0);
        sqlite3_bind_int64(_insert, 8, rec._modtime);
        sqlite3_bind_int(_insert, 9, rec._type);
        text(10, rec._etag);
        text(11, rec._fileId);
        text(12, rec._remotePerm.toDbValue());
        sqlite3_bind_int64(_insert, 13, rec._fileSize);
        sqlite3_bind_int(_insert, 14, rec._serverHasIgnoredFiles);
        text(15, rec._checksumHeader.mid(colon + 1));
        // The id of the checksum type, fixed because the tree has only SHA1 checksums. It has to
        // be the id of the SHA1 row in checksumtype: with any other, the join would give a
        // different header and answersRight() would report the record.
        sqlite3_bind_int(_insert, 16, 1);
        text(17, rec._e2eMangledName);
        sqlite3_bind_int(_insert, 18, int(rec._e2eEncryptionStatus));
        text(19, QByteArray());
        sqlite3_bind_int(_insert, 20, rec._lockstate._locked);
        sqlite3_bind_int64(_insert, 21, rec._lockstate._lockOwnerType);
        text16(22, rec._lockstate._lockOwnerDisplayName);
        text16(23, rec._lockstate._lockOwnerId);
        text16(24, rec._lockstate._lockEditorApp);
        sqlite3_bind_int64(_insert, 25, rec._lockstate._lockTime);
        sqlite3_bind_int64(_insert, 26, rec._lockstate._lockTimeout);
        text16(27, rec._lockstate._lockToken);
        sqlite3_bind_int(_insert, 28, rec._isShared);
        sqlite3_bind_int64(_insert, 29, rec._lastShareStateFetchedTimestamp);
        sqlite3_bind_int(_insert, 30, rec._sharedByMe);
        sqlite3_bind_int(_insert, 31, rec._isLivePhoto);
        text16(32, rec._livePhotoFile);
        sqlite3_bind_int64(_insert, 33, rec._folderQuota.bytesUsed);
        sqlite3_bind_int64(_insert, 34, rec._folderQuota.bytesAvailable);
        sqlite3_step(_insert);
        // Without the reset, the bindings of the next call would be refused, as a statement cannot
        // be bound while it is still stepped.
        sqlite3_reset(_insert);
    }

    // Looks up by the hash of the path alone. When no row is found, rec keeps its old contents, so
    // callers have to go by the return value.
    bool read(const QByteArray &path, SyncJournalFileRecord *rec)
    {
        sqlite3_bind_int64(_byPath, 1, SyncJournalDb::getPHash(path));
        const bool found = sqlite3_step(_byPath) == SQLITE_ROW;
        // The row has to be copied out before the reset, which invalidates the column memory.
        if (found)
            fill(_byPath, rec);
        sqlite3_reset(_byPath);
        return found;
    }

    // Finds direct children only: a file deeper down has another parent, and so another parent
    // hash.
    template<typename F>
    int children(const QByteArray &path, F &&callback)
    {
        sqlite3_bind_int64(_children, 1, SyncJournalDb::getPHash(path));
        return each(_children, callback);
    }

    template<typename F>
    int below(const QByteArray &path, F &&callback)
    {
        sqlite3_bind_text(_below, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        return each(_below, callback);
    }

private:
    void prepare(sqlite3_stmt **stmt, const char *sql) { sqlite3_prepare_v2(_db, sql, -1, stmt, nullptr); }

    // Gives the callback a fresh record per row and returns the number of rows. The callback must
    // not start the same statement again, as that would disturb the cursor being stepped here.
    template<typename F>
    int each(sqlite3_stmt *stmt, F &&callback)
    {
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            SyncJournalFileRecord rec;
            fill(stmt, &rec);
            callback(rec);
            ++rows;
        }
        sqlite3_reset(stmt);
        return rows;
    }

    static QByteArray bytes(sqlite3_stmt *stmt, int col)
    {
        // The bytes are copied, since sqlite's buffer lasts only until the next step or reset. A
        // NULL column gives an empty array.
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, col)), sqlite3_column_bytes(stmt, col));
    }
    static QString string(sqlite3_stmt *stmt, int col)
    {
        // The order matters here too: fetching the text converts it to UTF-16, and only then does
        // the byte count match. Halving it gives QChar units, so 10 bytes are 5.
        const auto *text = static_cast<const QChar *>(sqlite3_column_text16(stmt, col));
        return text ? QString(text, sqlite3_column_bytes16(stmt, col) / 2) : QString();
    }

    // The indexes are positions in RECORD_COLUMNS, not in the insert's column list. The flags are
    // tested with > 0, so a NULL, which sqlite reads as 0, becomes false.
    static void fill(sqlite3_stmt *s, SyncJournalFileRecord *rec)
    {
        rec->_path = bytes(s, 0);
        rec->_inode = quint64(sqlite3_column_int64(s, 1));
        rec->_modtime = sqlite3_column_int64(s, 2);
        rec->_type = static_cast<VAzerEnums::ItemType>(sqlite3_column_int(s, 3));
        rec->_etag = bytes(s, 4);
        rec->_fileId = bytes(s, 5);
        rec->_remotePerm = RemotePermissions::fromDbValue(bytes(s, 6));
        rec->_fileSize = sqlite3_column_int64(s, 7);
        rec->_serverHasIgnoredFiles = sqlite3_column_int(s, 8) > 0;
        rec->_checksumHeader = bytes(s, 9);
        rec->_e2eMangledName = bytes(s, 10);
        rec->_e2eEncryptionStatus
                = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(sqlite3_column_int(s, 11));
        rec->_lockstate._locked = sqlite3_column_int(s, 12) > 0;
        rec->_lockstate._lockOwnerDisplayName = string(s, 13);
        rec->_lockstate._lockOwnerId = string(s, 14);
        rec->_lockstate._lockOwnerType = sqlite3_column_int64(s, 15);
        rec->_lockstate._lockEditorApp = string(s, 16);
        rec->_lockstate._lockTime = sqlite3_column_int64(s, 17);
        rec->_lockstate._lockTimeout = sqlite3_column_int64(s, 18);
        rec->_lockstate._lockToken = string(s, 19);
        rec->_isShared = sqlite3_column_int(s, 20) > 0;
        rec->_lastShareStateFetchedTimestamp = sqlite3_column_int64(s, 21);
        rec->_sharedByMe = sqlite3_column_int(s, 22) > 0;
        rec->_isLivePhoto = sqlite3_column_int(s, 23) > 0;
        rec->_livePhotoFile = string(s, 24);
        rec->_folderQuota.bytesUsed = sqlite3_column_int64(s, 25);
        rec->_folderQuota.bytesAvailable = sqlite3_column_int64(s, 26);
    }

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_insert = nullptr;
    sqlite3_stmt *_byPath = nullptr;
    sqlite3_stmt *_children = nullptr;
    sqlite3_stmt *_below = nullptr;
};

// ---- Writing ----

void BM_Journal_SetFileRecord(benchmark::State &state)
{
    quietJournal();
    const auto &records = tree();
    for (auto _ : state) {
        // Creating the file and its schema is kept out of the measured time; the inserts and the
        // commit are in it, on both sides.
        state.PauseTiming();
        QTemporaryDir dir;
        auto journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral("journal.db")));
        journal->open();
        journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        state.ResumeTiming();
        for (const auto &rec : records)
            journal->setFileRecord(rec);
        journal->commit(QStringLiteral("bench"), false);
        state.PauseTiming();
        // Closes the journal while the timer is stopped, and before dir goes out of scope and
        // removes the file.
        journal.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records.size());
}

void BM_Raw_SetFileRecord(benchmark::State &state)
{
    const auto &records = tree();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto raw = std::make_unique<RawJournal>(dir.filePath(QStringLiteral("journal.db")));
        state.ResumeTiming();
        // One transaction around all rows; otherwise sqlite would commit after every single
        // insert, and the time would be mostly that of the commits.
        raw->exec("BEGIN");
        for (const auto &rec : records)
            raw->write(rec);
        raw->exec("COMMIT");
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records.size());
}

// ---- Reading a filled journal ----

struct Filled
{
    // Lives as long as the static instance in filled(), so the journal file remains for all the
    // reading benchmarks.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("journal.db")); }
    Filled()
    {
        quietJournal();
        // Local to the constructor, so the journal is committed and closed when it returns and the
        // readers can open the file.
        SyncJournalDb journal(path());
        journal.open();
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("fill"));
        for (const auto &rec : tree())
            journal.setFileRecord(rec);
        journal.commit(QStringLiteral("fill"), false);
        journal.close();
    }
};

// Filled on the first call. answersRight() makes that call before the benchmarks run, so none of
// them measures the filling.
Filled &filled()
{
    static Filled instance;
    return instance;
}

void BM_Journal_GetFileRecord(benchmark::State &state)
{
    SyncJournalDb journal(filled().path());
    journal.open();
    // Reused for every lookup, so the loop does not time the construction of a record for each
    // one.
    SyncJournalFileRecord rec;
    for (auto _ : state) {
        for (const auto &wanted : tree()) {
            journal.getFileRecord(wanted._path, &rec);
            benchmark::DoNotOptimize(rec._inode);
        }
    }
    state.SetItemsProcessed(state.iterations() * tree().size());
}

void BM_Raw_GetFileRecord(benchmark::State &state)
{
    RawJournal raw(filled().path());
    SyncJournalFileRecord rec;
    for (auto _ : state) {
        for (const auto &wanted : tree()) {
            raw.read(wanted._path, &rec);
            benchmark::DoNotOptimize(rec._inode);
        }
    }
    state.SetItemsProcessed(state.iterations() * tree().size());
}

void BM_Journal_ListFilesInPath(benchmark::State &state)
{
    SyncJournalDb journal(filled().path());
    journal.open();
    // Adds up over all iterations, 10,000 for each pass over root/big, so the total is passed on
    // as it is and not multiplied by the iterations.
    qint64 rows = 0;
    for (auto _ : state)
        journal.listFilesInPath(bigDir, [&](const SyncJournalFileRecord &rec) { rows += rec._fileSize > 0; });
    state.SetItemsProcessed(rows);
}

void BM_Raw_ListFilesInPath(benchmark::State &state)
{
    RawJournal raw(filled().path());
    qint64 rows = 0;
    for (auto _ : state)
        raw.children(bigDir, [&](const SyncJournalFileRecord &rec) { rows += rec._fileSize > 0; });
    state.SetItemsProcessed(rows);
}

void BM_Journal_GetFilesBelowPath(benchmark::State &state)
{
    SyncJournalDb journal(filled().path());
    journal.open();
    // One pass gives 99,999 rows, every record but root itself.
    qint64 rows = 0;
    for (auto _ : state)
        journal.getFilesBelowPath(root, [&](const SyncJournalFileRecord &rec) { rows += rec._fileSize > 0; });
    state.SetItemsProcessed(rows);
}

void BM_Raw_GetFilesBelowPath(benchmark::State &state)
{
    RawJournal raw(filled().path());
    qint64 rows = 0;
    for (auto _ : state)
        raw.below(root, [&](const SyncJournalFileRecord &rec) { rows += rec._fileSize > 0; });
    state.SetItemsProcessed(rows);
}

// ---- Answers ----

// The rows of a listing must be the records below the path, each whole; count of them, or -1.
template<typename List>
qint64 checkedRows(const char *name, const QByteArray &path, bool directChildren, List &&list)
{
    // The trailing slash keeps out the directory itself and any sibling whose name merely starts
    // the same.
    const QByteArray prefix = path + '/';
    QHash<QByteArray, const SyncJournalFileRecord *> wanted;
    for (const auto &rec : tree()) {
        if (!rec._path.startsWith(prefix))
            continue;
        // Drops the path and its slash, then looks for another one: below root/big, "file0.txt"
        // has none and is a direct child.
        if (!directChildren || !rec._path.mid(path.size() + 1).contains('/'))
            wanted.insert(rec._path, &rec);
    }
    qint64 rows = 0;
    qint64 wrong = 0;
    list([&](const SyncJournalFileRecord &rec) {
        ++rows;
        // take() removes the entry as it finds it. A path that is unknown or comes a second time
        // therefore gives null and counts as wrong, and what is left at the end was never listed.
        const auto *expected = wanted.take(rec._path);
        if (!expected || !(*expected == rec))
            ++wrong;
    });
    if (wrong || !wanted.isEmpty()) {
        std::fprintf(stderr, "%s %s: %lld rows, %lld wrong, %lld missing\n", name, path.constData(), rows, wrong,
                     qlonglong(wanted.size()));
        // Fails the caller's test for a count above zero, as does an empty listing with its 0.
        return -1;
    }
    return rows;
}

// Each record written by either side reads back whole through both, and the listings give
// exactly the records below their path.
bool answersRight()
{
    bool right = true;
    // One side at a time: each holds the file in exclusive locking mode.
    const auto readBack = [&](const char *written, const QString &path) {
        qint64 journalWrong = 0;
        qint64 rawWrong = 0;
        qint64 rows[4] = {};
        {
            SyncJournalDb journal(path);
            if (!journal.open()) {
                std::fprintf(stderr, "%s: the journal does not open\n", written);
                right = false;
                return;
            }
            for (const auto &rec : tree()) {
                // A new record for each lookup, so that a failed one cannot pass on the values of
                // the one before.
                SyncJournalFileRecord read;
                journalWrong += !journal.getFileRecord(rec._path, &read) || !(read == rec);
            }
            rows[0] = checkedRows("journal listFilesInPath", bigDir, true,
                                  [&](auto &&cb) { journal.listFilesInPath(bigDir, cb); });
            rows[1] = checkedRows("journal getFilesBelowPath", root, false,
                                  [&](auto &&cb) { journal.getFilesBelowPath(root, cb); });
            // Releases the file, which the raw connection below opens next.
            journal.close();
        }
        {
            RawJournal raw(path);
            for (const auto &rec : tree()) {
                SyncJournalFileRecord read;
                rawWrong += !raw.read(rec._path, &read) || !(read == rec);
            }
            rows[2] = checkedRows("sqlite3 children", bigDir, true, [&](auto &&cb) { raw.children(bigDir, cb); });
            rows[3] = checkedRows("sqlite3 below", root, false, [&](auto &&cb) { raw.below(root, cb); });
        }
        if (journalWrong || rawWrong) {
            std::fprintf(stderr, "%s: %lld records read wrong by the journal, %lld by sqlite3\n", written, journalWrong,
                         rawWrong);
            right = false;
        }
        // Checking for more than zero is enough, as checkedRows() has already compared the rows
        // one by one.
        for (const qint64 count : rows)
            right = right && count > 0;
    };
    readBack("written by the journal", filled().path());

    QTemporaryDir dir;
    const QString rawPath = dir.filePath(QStringLiteral("journal.db"));
    {
        // The inner scope ends the connection, and with it the exclusive lock, before readBack()
        // opens the same file.
        RawJournal raw(rawPath);
        raw.exec("BEGIN");
        for (const auto &rec : tree())
            raw.write(rec);
        raw.exec("COMMIT");
    }
    readBack("written by sqlite3", rawPath);
    return right;
}

} // namespace

// Writing gets a fixed three iterations, as each one fills a new file with 100,000 records. The
// reading benchmarks below choose their own count to run for at least a second.
BENCHMARK(BM_Journal_SetFileRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Raw_SetFileRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Journal_GetFileRecord)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raw_GetFileRecord)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Journal_ListFilesInPath)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raw_ListFilesInPath)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Journal_GetFilesBelowPath)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raw_GetFilesBelowPath)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The check comes before any benchmark, so a wrong answer ends the program with exit code 1
    // and no timings are printed.
    if (!answersRight()) {
        std::fprintf(stderr, "The run does not count: a journal answer is wrong.\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
