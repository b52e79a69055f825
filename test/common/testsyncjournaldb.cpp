/*
 * Drives SyncJournalDb through its public calls and compares the answers with what a separate raw
 * connection finds in the file. The fixture holds a scratch folder, a journal that connects on
 * first use, and a raw connection; raw() closes the journal first, and the next journal call
 * connects it again. Many tests take the file away, kill a run in a child process or make SQLite
 * refuse a write, then check what is kept. In such tests the first call after a loss fails and the
 * following one works on a new connection.
 */
#include "logcapture.h"
#include "ownprocess.h"
#include "rawsqlite.h"
#include "scratchdir.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace HKV;
using namespace ParvellTest;
using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {
// Needs 64 bits and has significant low digits, so a column or conversion that narrows it to 32
// bits or passes it through a double would be noticed.
constexpr qint64 born = 1700000004123456789;

SyncJournalFileRecord makeRecord(const QByteArray &path, VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile,
                                 const QByteArray &etag = "etag")
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = etag;
    rec._modtime = 1700000000;
    // The lowest bit is set so that the inode is never 0, which the journal treats as "no inode"
    // and does not find in lookups.
    rec._inode = quint64(qHash(path)) | 1;
    rec._fileId = "id-" + path;
    return rec;
}

QByteArrayList paths(const QList<SyncJournalFileRecord> &records)
{
    QByteArrayList result;
    for (const auto &rec : records)
        result.append(rec._path);
    return result;
}
} // namespace

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QScopedPointer<ScratchDir> _dir;
    // Members are destroyed in reverse order of declaration, so the journal closes before the
    // folder that holds its file is removed.
    QScopedPointer<SyncJournalDb> _db;

    QString dbPath() const { return _dir->filePath(QStringLiteral("journal.db")); }

    // A failed write marks the test as failed and leaves this helper, but the calling test runs
    // on. Nothing here commits explicitly, which the tests about lost files rely on.
    void write(const QList<QByteArray> &paths, VAzerEnums::ItemType type = VAzerEnums::ItemTypeFile)
    {
        for (const auto &path : paths)
            QVERIFY(_db->setFileRecord(makeRecord(path, type)));
    }

    QList<SyncJournalFileRecord> below(const QByteArray &path)
    {
        QList<SyncJournalFileRecord> result;
        // A failed read gives the same empty list as a folder without records. Tests that expect
        // an empty result check the journal's return value themselves.
        const bool ok = _db->getFilesBelowPath(path, [&](const SyncJournalFileRecord &rec) { result.append(rec); });
        return ok ? result : QList<SyncJournalFileRecord>{};
    }

    QList<SyncJournalFileRecord> children(const QByteArray &path)
    {
        QList<SyncJournalFileRecord> result;
        _db->listFilesInPath(path, [&](const SyncJournalFileRecord &rec) { result.append(rec); });
        return result;
    }

    // By path, as the taking read gives them in no particular order.
    static QList<SyncJournalFileRecord> byPath(QList<SyncJournalFileRecord> records)
    {
        // Byte order of the plain path, which differs from the order the journal lists in; both
        // sides of a comparison have to pass through here.
        std::sort(records.begin(), records.end(),
                  [](const SyncJournalFileRecord &a, const SyncJournalFileRecord &b) { return a._path < b._path; });
        return records;
    }

    QList<SyncJournalFileRecord> taken(const QByteArray &path)
    {
        QList<SyncJournalFileRecord> result;
        // The callback receives the record as an rvalue and may move it out, so no copy is made on
        // the way into the list.
        if (!_db->takeFilesInPath(path, [&](SyncJournalFileRecord &&rec) { result.append(std::move(rec)); }))
            return {};
        return byPath(result);
    }

    // A missing path and a failed lookup both end in an invalid record; the failure adds a
    // warning. Callers that have to tell them apart use getFileRecord() directly.
    SyncJournalFileRecord record(const QByteArray &path)
    {
        SyncJournalFileRecord rec;
        if (!_db->getFileRecord(path, &rec))
            qWarning() << "lookup failed for" << path;
        return rec;
    }

    // Raw reads need the journal's lock on the file released.
    RawSqlite *raw()
    {
        // Closing also commits what the journal had pending, so the raw connection sees the latest
        // writes. The returned pointer lives until the next raw() or _raw.reset(), and tests that
        // go on with the journal reset _raw first so that its lock is gone.
        _db->close();
        _raw.reset(new RawSqlite(dbPath()));
        return _raw.data();
    }
    QScopedPointer<RawSqlite> _raw;

    // The user deletes the open journal, or puts another journal (holding "x") in its place.
    void loseFile(bool replaced)
    {
        // The companions go first. A log or rollback journal left beside a new database of the
        // same name could be taken for its own.
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
        if (!replaced) {
            QVERIFY(QFile::remove(dbPath()));
            return;
        }
        const QString other = _dir->filePath(QStringLiteral("other.db"));
        {
            SyncJournalDb db(other);
            // The block closes the second journal before its file is moved, so the record "x" is
            // complete in that one file.
            QVERIFY(db.setFileRecord(makeRecord("x")));
        }
        // The system's rename puts the file over the existing one in a single step, whereas
        // QFile::rename() refuses when the target exists.
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(dbPath()).constData()), 0);
    }

    // The paths of the file at the journal's path, in order.
    QByteArray storedPaths()
    {
        // The inner query sorts before group_concat() joins, so the result is a predictable text
        // such as "b,x". Calling this closes the journal first, which ends its open transaction.
        return raw()->value("SELECT group_concat(path) FROM (SELECT path FROM metadata ORDER BY path)").toByteArray();
    }

private Q_SLOTS:
    void init()
    {
        // The folder has to come first because dbPath() asks it for the path. Constructing the
        // journal does not connect it yet.
        _dir.reset(new ScratchDir);
        _db.reset(new SyncJournalDb(dbPath()));
    }

    void cleanup()
    {
        // Both connections are closed before the folder under them is removed.
        _raw.reset();
        _db.reset();
        _dir.reset();
    }

    void fileRecordRoundTrip()
    {
        SyncJournalFileRecord rec;
        rec._path = "dir/Grüße.txt";
        // The inode 2^60 and the size 5 * 2^40 exceed 32 bits, so a narrowed column would change
        // them.
        rec._inode = quint64(1) << 60;
        rec._modtime = 1700000001;
        rec._type = VAzerEnums::ItemTypeVirtualFileDehydration;
        rec._etag = "etag-1";
        rec._fileId = "00000042ocabc";
        rec._fileSize = qint64(5) << 40;
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVCKR");
        rec._serverHasIgnoredFiles = true;
        rec._checksumHeader = "SHA1:0123abcd";
        rec._e2eMangledName = "mangled/name";
        rec._e2eEncryptionStatus = Status::EncryptedMigratedV1_2;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Alice Ä");
        rec._lockstate._lockOwnerId = QStringLiteral("alice");
        rec._lockstate._lockOwnerType = 2;
        rec._lockstate._lockEditorApp = QStringLiteral("editor");
        rec._lockstate._lockTime = 1700000002;
        rec._lockstate._lockTimeout = 1800;
        rec._lockstate._lockToken = QStringLiteral("token");
        rec._isShared = true;
        rec._lastShareStateFetchedTimestamp = 1700000003;
        rec._sharedByMe = true;
        rec._isLivePhoto = true;
        rec._livePhotoFile = QStringLiteral("dir/Grüße.mov");
        rec._folderQuota = {123, 456};
        rec._birthtime = 1700000004123456789;
        QVERIFY(_db->setFileRecord(rec));
        // A second journal object reads the record back, so the values come from the file and not
        // from anything the first object still held.
        _db->close();

        SyncJournalDb reopened(dbPath());
        SyncJournalFileRecord back;
        QVERIFY(reopened.getFileRecord(QStringLiteral("dir/Grüße.txt"), &back));
        QVERIFY(back.isValid());
        // Comparing records ignores lock, share and quota fields, so the equality alone would not
        // notice them missing. That is why the fields are also compared one by one.
        QVERIFY(back == rec);
        QCOMPARE(back._inode, rec._inode);
        QCOMPARE(back._fileSize, rec._fileSize);
        QCOMPARE(back._remotePerm, rec._remotePerm);
        QCOMPARE(back._checksumHeader, rec._checksumHeader);
        QCOMPARE(back._e2eMangledName, rec._e2eMangledName);
        QCOMPARE(back._e2eEncryptionStatus, rec._e2eEncryptionStatus);
        QCOMPARE(back._lockstate._locked, true);
        QCOMPARE(back._lockstate._lockOwnerDisplayName, rec._lockstate._lockOwnerDisplayName);
        QCOMPARE(back._lockstate._lockOwnerId, rec._lockstate._lockOwnerId);
        QCOMPARE(back._lockstate._lockOwnerType, rec._lockstate._lockOwnerType);
        QCOMPARE(back._lockstate._lockEditorApp, rec._lockstate._lockEditorApp);
        QCOMPARE(back._lockstate._lockTime, rec._lockstate._lockTime);
        QCOMPARE(back._lockstate._lockTimeout, rec._lockstate._lockTimeout);
        QCOMPARE(back._lockstate._lockToken, rec._lockstate._lockToken);
        QCOMPARE(back._isShared, true);
        QCOMPARE(back._lastShareStateFetchedTimestamp, rec._lastShareStateFetchedTimestamp);
        QCOMPARE(back._sharedByMe, true);
        QCOMPARE(back._isLivePhoto, true);
        QCOMPARE(back._livePhotoFile, rec._livePhotoFile);
        QCOMPARE(back._folderQuota.bytesUsed, qint64(123));
        QCOMPARE(back._folderQuota.bytesAvailable, qint64(456));
        QCOMPARE(back._birthtime, rec._birthtime);
        // The numeric id is the run of leading digits, with the zeros kept and the instance part
        // "ocabc" cut off.
        QCOMPARE(back.numericFileId(), QByteArray("00000042"));

        // A second write of the path replaces the row as a whole.
        rec._etag = "etag-2";
        // Clearing the lock before the second write shows that old lock columns do not survive in
        // the replaced row.
        rec._lockstate = {};
        QVERIFY(reopened.setFileRecord(rec));
        QVERIFY(reopened.getFileRecord(QStringLiteral("dir/Grüße.txt"), &back));
        QCOMPARE(back._etag, QByteArray("etag-2"));
        QCOMPARE(back._lockstate._locked, false);
        QCOMPARE(reopened.getFileRecordCount(), 1);
    }

    void storedForms_data()
    {
        QTest::addColumn<QByteArray>("checksumHeader");
        QTest::addColumn<QByteArray>("readBack");
        // The header is a type, a colon and a checksum. Further colons belong to the checksum and
        // survive, while text without a colon has no type and reads back empty.
        QTest::newRow("type and checksum") << QByteArray("Adler32:abc:def") << QByteArray("Adler32:abc:def");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("no colon") << QByteArray("nocolon") << QByteArray();
    }

    void storedForms()
    {
        QFETCH(QByteArray, checksumHeader);
        QFETCH(QByteArray, readBack);
        // Both the etag and the file id are null here. They must be stored as empty text rather
        // than SQL NULL, as the raw typeof() query confirms.
        auto rec = makeRecord("f", VAzerEnums::ItemTypeFile, QByteArray());
        rec._fileId.clear();
        rec._checksumHeader = checksumHeader;
        QVERIFY(_db->setFileRecord(rec));
        QCOMPARE(record("f")._checksumHeader, readBack);
        QCOMPARE(raw()->rows("SELECT typeof(md5), md5, typeof(fileid), fileid FROM metadata"),
                 (QList<QVariantList>{{QByteArray("text"), QByteArray(""), QByteArray("text"), QByteArray("")}}));
    }

    void invalidModtimeIsStillWritten()
    {
        LogCapture capture;
        auto rec = makeRecord("f");
        // A modification time of 0 is logged as critical, yet the record is kept: refusing it
        // would leave the item unknown to the journal.
        rec._modtime = 0;
        QVERIFY(_db->setFileRecord(rec));
        QVERIFY(capture.count(QtCriticalMsg, QStringLiteral("invalid modification time")) == 1);
        QVERIFY(record("f").isValid());
    }

    void freshJournalKnowsNothing()
    {
        // Starting from a valid record proves that an unsuccessful search clears the output
        // instead of leaving the old content. The return value says whether the lookup could run,
        // isValid() whether something was found.
        SyncJournalFileRecord rec = makeRecord("stale");
        QVERIFY(_db->getFileRecord(QByteArrayLiteral("a"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(_db->getFileRecordByInode(5, &rec));
        QVERIFY(_db->getFileRecordByE2eMangledName(QStringLiteral("m"), &rec));
        QVERIFY(!rec.isValid());
        int calls = 0;
        const auto count = [&](const SyncJournalFileRecord &) { ++calls; };
        // Listing nothing is a success: the calls return true and the callback is not invoked.
        QVERIFY(_db->getFilesBelowPath("", count));
        QVERIFY(_db->listFilesInPath("", count));
        QVERIFY(_db->getFileRecordsByFileId("id", count));
        QCOMPARE(calls, 0);
        QCOMPARE(_db->getFileRecordCount(), 0);
        QVERIFY(!_db->hasFileIds({}, "oc"));
    }

    void emptyPathJournalFails()
    {
        // Without a path there is nothing to create. Opening fails with a message, and a write
        // passes that failure on.
        SyncJournalDb journal(QString{});
        LogCapture capture;
        QVERIFY(!journal.exists());
        QVERIFY(!journal.open());
        QVERIFY(capture.contains(QStringLiteral("Database filename")));
        QVERIFY(!journal.setFileRecord(makeRecord("x")));
    }

    void subtreeSelectionAndOrder()
    {
        // Written out of order on purpose. The names "a-b", "a0" and "ab" share the first letter
        // with "a" but lie beside it, so they test that a subtree ends at the slash and not at a
        // text prefix.
        write({"ab", "a/b/c", "a0", "a", "a-b", "a/b"});
        QCOMPARE(paths(below("a")), (QByteArrayList{"a/b", "a/b/c"}));
        // The order is that of the path with a slash added: "a-b/" sorts before "a/", and "a/b/"
        // before "a0/". A folder is thus followed directly by its contents; in plain order "a-b"
        // would stand between "a" and "a/b".
        QCOMPARE(paths(below("")), (QByteArrayList{"a-b", "a", "a/b", "a/b/c", "a0", "ab"}));
        QCOMPARE(paths(children("a")), QByteArrayList{"a/b"});
        QCOMPARE(paths(children("")), (QByteArrayList{"a-b", "a", "a0", "ab"}));
        QCOMPARE(paths(children("a/b")), QByteArrayList{"a/b/c"});
        // Handed over one by one, the same whole records.
        for (const QByteArray &folder : {QByteArray("a"), QByteArray(), QByteArray("a/b"), QByteArray("a/b/c")}) {
            QCOMPARE(paths(taken(folder)), paths(byPath(children(folder))));
            // Asked a second time, the folder gives the same records again: taking moves them to
            // the caller and leaves the rows in the table.
            QVERIFY(taken(folder) == byPath(children(folder)));
        }
    }

    void deleteFileRecord_data()
    {
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QByteArrayList>("remaining");
        // Recursive deletion stops at the slash as well, so "a-b" and "ab" stay. The single form
        // removes the row "a" and leaves the records below it without their parent.
        QTest::newRow("recursive") << true << QByteArrayList{"a-b", "ab"};
        QTest::newRow("single") << false << QByteArrayList{"a-b", "a/x", "a/x/y", "ab"};
    }

    void deleteFileRecord()
    {
        QFETCH(bool, recursive);
        QFETCH(QByteArrayList, remaining);
        write({"a", "a/x", "a/x/y", "ab", "a-b"});
        QVERIFY(_db->deleteFileRecord(QStringLiteral("a"), recursive));
        // Deleting a path without a record is a success, in both forms.
        QVERIFY(_db->deleteFileRecord(QStringLiteral("never/there"), recursive));
        QCOMPARE(paths(below("")), remaining);
    }

    void partialUpdates()
    {
        auto rec = makeRecord("f");
        rec._checksumHeader = "MD5:aaa";
        rec._lockstate._locked = true;
        rec._lockstate._lockToken = QStringLiteral("old");
        QVERIFY(_db->setFileRecord(rec));

        // The arguments are the path, the checksum and then its type; together they read back as
        // "SHA256:bbb". The other columns, here the etag, stay as they were.
        QVERIFY(_db->updateFileRecordChecksum(QStringLiteral("f"), "bbb", "SHA256"));
        auto back = record("f");
        QCOMPARE(back._checksumHeader, QByteArray("SHA256:bbb"));
        QCOMPARE(back._etag, rec._etag);

        SyncJournalFileLockInfo lock;
        lock._lockOwnerId = QStringLiteral("bob");
        // After the path come the modification time, the size, the inode and the lock. The lock is
        // replaced as a whole, so the old token goes although the new lock does not mention one,
        // while checksum and file id are left alone.
        QVERIFY(_db->updateLocalMetadata(QStringLiteral("f"), 1800000000, 77, 99, lock));
        back = record("f");
        QCOMPARE(back._modtime, qint64(1800000000));
        QCOMPARE(back._fileSize, qint64(77));
        QCOMPARE(back._inode, quint64(99));
        QCOMPARE(back._lockstate._locked, false);
        QCOMPARE(back._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(back._lockstate._lockToken, QString());
        QCOMPARE(back._checksumHeader, QByteArray("SHA256:bbb"));
        QCOMPARE(back._fileId, rec._fileId);
        // Updating a missing path succeeds but must not create a row, which the count afterwards
        // confirms.
        QVERIFY(_db->updateLocalMetadata(QStringLiteral("missing"), 1, 1, 1, lock));
        QCOMPARE(_db->getFileRecordCount(), 1);
    }

    // A birth time tells a folder from a new one given its inode only with that inode: a release
    // that kept none rewrites a row's inode and leaves its birth time.
    void birthTimeHoldsOnlyWithItsInode_data()
    {
        QTest::addColumn<QByteArray>("rewrite");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("as written") << QByteArray() << born;
        QTest::newRow("inode rewritten by an older release")
                << QByteArray("UPDATE metadata SET inode=78;") << qint64(0);
        QTest::newRow("inode cleared to avoid renames") << QByteArray("UPDATE metadata SET inode=0;") << qint64(0);
        QTest::newRow("negative") << QByteArray("UPDATE metadata SET birthtime=-5;") << qint64(0);
        // birthtimeInode holds the inode that the stored birth time belongs to. A value that
        // differs from the row's inode makes the birth time read as 0.
        QTest::newRow("an older row, no inode beside it")
                << QByteArray("UPDATE metadata SET birthtimeInode=0;") << qint64(0);
    }
    void birthTimeHoldsOnlyWithItsInode()
    {
        QFETCH(QByteArray, rewrite);
        QFETCH(qint64, expected);
        auto rec = makeRecord("d", VAzerEnums::ItemTypeDirectory);
        // The birth time is recorded together with inode 77. Once a rewrite sets the row's inode
        // to 78 or 0, the two no longer agree and the reader gets 0 instead of a time that may
        // belong to another folder.
        rec._inode = 77;
        rec._birthtime = born;
        QVERIFY(_db->setFileRecord(rec));
        if (!rewrite.isEmpty()) {
            // The rewrite goes around the journal, so its own code has no chance to adjust the
            // birth time. Resetting _raw afterwards releases the file for the lookup.
            QCOMPARE(raw()->exec(rewrite), SQLITE_OK);
            _raw.reset();
        }
        QCOMPARE(record("d")._birthtime, expected);
    }

    void birthTimeOfAnInodeChangedHere()
    {
        auto rec = makeRecord("d", VAzerEnums::ItemTypeDirectory);
        rec._inode = 77;
        rec._birthtime = born;
        QVERIFY(_db->setFileRecord(rec));
        // The journal's own partial update moves the inode from 77 to 78 as well, and the birth
        // time it cannot vouch for reads as 0.
        QVERIFY(_db->updateLocalMetadata(QStringLiteral("d"), 1800000000, 0, 78, {}));
        QCOMPARE(record("d")._birthtime, qint64(0));
        // Written again with the new inode, the record is whole again.
        rec._inode = 78;
        QVERIFY(_db->setFileRecord(rec));
        QCOMPARE(record("d")._birthtime, born);
    }

    // Set for many rows at once, each only while the row holds the inode it was read with.
    void birthTimesSetTogether()
    {
        for (const QByteArray &path : {QByteArray("a"), QByteArray("b"), QByteArray("a/c")}) {
            auto rec = makeRecord(path, VAzerEnums::ItemTypeDirectory);
            // Gives fixed, distinct inodes: 107 for "a" (1 * 10 + 97), 108 for "b" and 129 for
            // "a/c" (3 * 10 + 99). The 5 passed for "b" below therefore cannot match.
            rec._inode = path.size() * 10 + path.back();
            QVERIFY(_db->setFileRecord(rec));
        }
        const quint64 inodeOfA = record("a")._inode;
        const quint64 inodeOfC = record("a/c")._inode;
        // Taken before the call, so that the check after it shows the batch has committed by
        // itself.
        const qint64 commits = _db->commitStamp();
        // Two of the four entries apply. The one for "b" names a wrong inode and "missing" has no
        // row; both are skipped without failing the batch or adding a record.
        QVERIFY(_db->setBirthTimes(
                {{"a", inodeOfA, born}, {"b", 5, born + 1}, {"a/c", inodeOfC, born + 2}, {"missing", 6, born + 3}}));
        QVERIFY(_db->hasCommittedSince(commits));
        QCOMPARE(record("a")._birthtime, born);
        // Its inode is another one now: no birth time of the inode read.
        QCOMPARE(record("b")._birthtime, qint64(0));
        QCOMPARE(record("a/c")._birthtime, born + 2);
        QCOMPARE(record("a")._etag, QByteArray("etag"));
        QCOMPARE(_db->getFileRecordCount(), 3);
        QCOMPARE(raw()->value("SELECT count(*) FROM metadata WHERE birthtime != 0").toLongLong(), qint64(2));
    }

    void lookups()
    {
        auto a = makeRecord("E/a");
        a._e2eMangledName = "M/x";
        a._inode = 4242;
        // Two records share one file id, so a search by id has to report both and not stop at the
        // first.
        a._fileId = "shared-id";
        auto b = makeRecord("b");
        b._fileId = "shared-id";
        QVERIFY(_db->setFileRecord(a));
        QVERIFY(_db->setFileRecord(b));
        write({"E"}, VAzerEnums::ItemTypeDirectory);

        SyncJournalFileRecord rec;
        QVERIFY(_db->getFileRecordByInode(4242, &rec));
        QCOMPARE(rec._path, QByteArray("E/a"));
        // An inode of 0 stands for "not known", so it finds nothing, even though rows whose inode
        // was cleared may hold that value.
        QVERIFY(_db->getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(_db->getFileRecordByE2eMangledName(QStringLiteral("M/x"), &rec));
        QCOMPARE(rec._path, QByteArray("E/a"));
        QVERIFY(_db->getFileRecordByE2eMangledName(QStringLiteral("unknown"), &rec));
        QVERIFY(!rec.isValid());
        QByteArrayList byId;
        QVERIFY(_db->getFileRecordsByFileId("shared-id",
                                            [&](const SyncJournalFileRecord &r) { byId.append(r._path); }));
        // Sorted because the callback order is not part of what is tested; "E" precedes "b" in
        // byte order.
        std::sort(byId.begin(), byId.end());
        QCOMPARE(byId, (QByteArrayList{"E/a", "b"}));
        // A subtree given in its mangled form finds the records below it.
        QCOMPARE(paths(below("M")), QByteArrayList{"E/a"});
        QVERIFY(_db->getFileRecord(QByteArray(), &rec));
        QVERIFY(!rec.isValid());
    }

    void fileIds()
    {
        // Ids are padded with zeros to eight digits, and longer ones are kept whole rather than
        // cut.
        QCOMPARE(SyncJournalDb::formatDavFileIdPrefix(42), QByteArray("00000042"));
        QCOMPARE(SyncJournalDb::formatDavFileIdPrefix(123456789), QByteArray("123456789"));
        auto rec = makeRecord("f");
        rec._fileId = "00000042ocabc";
        QVERIFY(_db->setFileRecord(rec));
        // The numeric id is formatted and joined with the instance id, so 42 and "ocabc" look for
        // "00000042ocabc". One hit in the set is enough: 7 is unknown and the answer is still yes.
        QVERIFY(_db->hasFileIds({7, 42}, "ocabc"));
        QVERIFY(!_db->hasFileIds({42}, "ocxyz"));
        QVERIFY(!_db->hasFileIds({}, "ocabc"));
        SyncJournalFileRecord letters;
        // Digits that do not start the id do not count, so "oc42" has no numeric part.
        letters._fileId = "oc42";
        QCOMPARE(letters.numericFileId(), QByteArray());
        letters._fileId = "12345";
        QCOMPARE(letters.numericFileId(), QByteArray("12345"));
    }

    void recordComparisonIgnoresLockAndShareState()
    {
        auto a = makeRecord("f");
        auto b = a;
        // These fields may change without the item itself having changed, so two records that
        // differ in them alone still compare as equal. The checksum below does make a difference.
        b._lockstate._locked = true;
        b._isShared = true;
        b._folderQuota.bytesUsed = 3;
        b._e2eEncryptionStatus = Status::Encrypted;
        QVERIFY(a == b);
        b._checksumHeader = "MD5:1";
        QVERIFY(!(a == b));
    }

    void hydrationQueries()
    {
        // Folders are neither hydrated nor dehydrated, so a tree that holds nothing else answers
        // no to both questions. The result itself is optional, which keeps a failed query apart
        // from that answer.
        write({"d", "d/sub"}, VAzerEnums::ItemTypeDirectory);
        QVERIFY(_db->setFileRecord(makeRecord("v/virtual", VAzerEnums::ItemTypeVirtualFile)));
        QVERIFY(_db->setFileRecord(makeRecord("v/plain", VAzerEnums::ItemTypeFile)));
        auto result = _db->hasHydratedOrDehydratedFiles("d");
        QVERIFY(result);
        QVERIFY(!result->hasHydrated && !result->hasDehydrated);
        result = _db->hasHydratedOrDehydratedFiles("v");
        QVERIFY(result && result->hasHydrated && result->hasDehydrated);
        // The path may also name a file, which is then judged itself. The empty path further down
        // covers the whole journal.
        result = _db->hasHydratedOrDehydratedFiles("v/virtual");
        QVERIFY(result && !result->hasHydrated && result->hasDehydrated);
        result = _db->hasHydratedOrDehydratedFiles("");
        QVERIFY(result && result->hasHydrated && result->hasDehydrated);
    }

    void markVirtualFilesForDownload()
    {
        write({"top", "top/a", "top/a/d", "other"}, VAzerEnums::ItemTypeDirectory);
        QVERIFY(_db->setFileRecord(makeRecord("top/a/x", VAzerEnums::ItemTypeVirtualFile)));
        QVERIFY(_db->setFileRecord(makeRecord("top/a/d/y", VAzerEnums::ItemTypeVirtualFile)));
        QVERIFY(_db->setFileRecord(makeRecord("top/b", VAzerEnums::ItemTypeVirtualFile)));
        // Marks the virtual files at every depth below "top/a". The sibling "top/b" lies outside
        // and keeps its type.
        _db->markVirtualFileForDownloadRecursively("top/a");
        QCOMPARE(record("top/a/x")._type, VAzerEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(record("top/a/d/y")._type, VAzerEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(record("top/b")._type, VAzerEnums::ItemTypeVirtualFile);
        // The folders above and inside the marked tree lose their etag, so that a later comparison
        // with the server's etag finds them changed. The files keep theirs.
        for (const char *dir : {"top", "top/a", "top/a/d"})
            QCOMPARE(record(dir)._etag, QByteArray("_invalid_"));
        QCOMPARE(record("other")._etag, QByteArray("etag"));
        QCOMPARE(record("top/a/x")._etag, QByteArray("etag"));
    }

    // A path-hash collision must neither read nor overwrite another item's record.
    void pathHashCollisionIsNoRecord_data()
    {
        QTest::addColumn<QByteArray>("asked");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("other path") << QByteArray("a") << QByteArray("zzz");
        // A comparison over the shorter length alone would take these for the path asked.
        QTest::newRow("longer path") << QByteArray("a") << QByteArray("ab");
        QTest::newRow("shorter path") << QByteArray("ab") << QByteArray("a");
        QTest::newRow("same length") << QByteArray("ab") << QByteArray("ac");
    }

    void pathHashCollisionIsNoRecord()
    {
        QFETCH(QByteArray, asked);
        QFETCH(QByteArray, stored);
        auto storedRecord = makeRecord(stored);
        storedRecord._remotePerm = RemotePermissions::fromDbValue("SRGDNVW");
        QVERIFY(_db->setFileRecord(storedRecord));
        {
            // A genuine collision is hard to construct, so the row's key is overwritten by hand
            // while the connection of the journal is closed.
            RawSqlite *db = raw();
            // The row of another path stored under the key of the path asked, as a colliding hash would.
            QCOMPARE(db->exec("UPDATE metadata SET phash=" + QByteArray::number(SyncJournalDb::getPHash(asked))
                              + " WHERE path='" + stored + "';"),
                     SQLITE_OK);
        }
        _raw.reset();
        SyncJournalFileRecord rec;
        // Nothing is wrong with the lookup itself: it returns true and reports no record, because
        // the row's path is compared and not just its hash.
        QVERIFY(_db->getFileRecord(asked, &rec));
        QVERIFY(!rec.isValid());
        // Starts as true so that the call has to write the answer and cannot pass by leaving it
        // alone.
        bool found = true;
        RemotePermissions remotePerm;
        QVERIFY(_db->getFileRecordRemotePerm(asked, &found, &remotePerm));
        QVERIFY(!found);
        QVERIFY(remotePerm.isNull());

        const QString askedName = QString::fromUtf8(asked);
        // The key is taken by another path, so the write is refused; replacing the row would
        // destroy the other item's record.
        const auto result = _db->setFileRecord(makeRecord(asked, VAzerEnums::ItemTypeFile, "new"));
        QVERIFY(!result);
        // Deletion and both updates also meet the foreign row. They report success, as for a path
        // without a record, and the row must come out of them unchanged.
        QVERIFY(_db->deleteFileRecord(askedName));
        QVERIFY(_db->updateLocalMetadata(askedName, 5, 5, 5, {}));
        QVERIFY(_db->updateFileRecordChecksum(askedName, "abc", "SHA1"));
        QCOMPARE(raw()->rows("SELECT path, md5, modtime, contentChecksum FROM metadata"),
                 (QList<QVariantList>{{stored, QByteArray("etag"), qint64(1700000000), QByteArray("")}}));
    }

    // Rows that a colliding parent hash files under "a" in the index are no children of it.
    void parentHashCollisionIsNoChild_data()
    {
        QTest::addColumn<QByteArray>("intruder");
        QTest::newRow("longer name") << QByteArray("ab");
        QTest::newRow("grandchild") << QByteArray("a/x/y");
    }

    void parentHashCollisionIsNoChild()
    {
        QFETCH(QByteArray, intruder);
        write({"a", "a/x"});
        {
            RawSqlite *db = raw();
            // The index of parent_hash(path) takes what the function says, as with a real collision.
            sqlite3_create_function(
                    db->handle(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                    [](sqlite3_context *ctx, int, sqlite3_value **) {
                        sqlite3_result_int64(ctx, SyncJournalDb::getPHash("a"));
                    },
                    nullptr, nullptr);
            // The row's own key is correct, only its place in the parent index is false. The last
            // line of the test relies on that to find the intruder under its real path.
            QCOMPARE(db->exec("INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5) VALUES ("
                              + QByteArray::number(SyncJournalDb::getPHash(intruder)) + ", "
                              + QByteArray::number(intruder.size()) + ", '" + intruder + "', 9, 1700000000, 0, 'e');"),
                     SQLITE_OK);
        }
        _raw.reset();
        LogCapture capture;
        QCOMPARE(paths(children("a")), QByteArrayList{"a/x"});
        // The rows did come back from the index: the check, not the query, kept them out.
        QCOMPARE(capture.count(QStringLiteral("hash collision")), 1);
        QCOMPARE(record(intruder)._path, intruder);
    }

    void vanishedFileIsRecreated()
    {
        // Leaves a connection open on the file that is removed next. On Linux the open file lives
        // on without a name, so SQLite itself would not complain.
        write({"a"});
        QVERIFY(QFile::remove(dbPath()));
        LogCapture capture;
        SyncJournalFileRecord rec;
        // The first use after the loss fails and gives up the old connection. The second one
        // creates a new, empty file and answers from it.
        QVERIFY(!_db->getFileRecord(QByteArrayLiteral("a"), &rec));
        QVERIFY(capture.contains(QStringLiteral("Database open, but file")));
        QVERIFY(_db->getFileRecord(QByteArrayLiteral("a"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(QFile::exists(dbPath()));
        QVERIFY(_db->open());
    }

    // Within a run only the opening and the commits look for the file: what the run wrote
    // since its last commit is dropped with a file deleted or replaced meanwhile, and the next
    // operation writes into the file now at the path.
    void runNoticesItsFileGoneAtCommit_data()
    {
        QTest::addColumn<bool>("replaced");
        // The step selects the call that has to notice the loss: 0 a commit that starts another
        // transaction, 1 a commit that does not, 2 the commit after discovery, 3 an opening.
        QTest::addColumn<int>("step");
        for (const bool replaced : {false, true}) {
            const char *how = replaced ? "replaced" : "deleted";
            QTest::addRow("%s, commit in the run", how) << replaced << 0;
            QTest::addRow("%s, commit ending the run", how) << replaced << 1;
            QTest::addRow("%s, commit after discovery", how) << replaced << 2;
            QTest::addRow("%s, opening in the run", how) << replaced << 3;
        }
    }

    void runNoticesItsFileGoneAtCommit()
    {
        QFETCH(bool, replaced);
        QFETCH(int, step);
        _db->beginRun();
        QVERIFY(_db->open());
        // Starts the run's transaction, so that "a" and "lost" are both still uncommitted when the
        // loss is noticed.
        _db->commitIfNeededAndStartNewTransaction(QStringLiteral("start"));
        write({"a"});
        loseFile(replaced);
        // Still succeeds although the file is gone, since single writes within a run do not look
        // for it. The record goes down with the old connection.
        write({"lost"});

        LogCapture capture;
        if (step == 3)
            QVERIFY(!_db->open());
        else if (step == 2)
            _db->commitIfNeededAndStartNewTransaction(QStringLiteral("next"));
        else
            _db->commit(QStringLiteral("item done"), step == 0);
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), 1);

        write({"b"});
        _db->commit(QStringLiteral("end"), false);
        _db->endRun();
        // Still one message: the connection made for "b" belongs to the file now at the path and
        // has nothing to complain about.
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), 1);
        QCOMPARE(storedPaths(), replaced ? QByteArray("b,x") : QByteArray("b"));
    }

    // A write recording a completed item waits in the run's transaction for the next commit: a
    // run that dies before it loses only that write; the next commit, the end of the run, or a
    // use outside a run keep it.
    void deferredCommitLastsUntilTheNextCommit_data()
    {
        QTest::addColumn<bool>("inRun");
        // Says what the child does after the deferred write: 0 it dies at once, 1 it writes and
        // commits another record, 2 it ends the run.
        QTest::addColumn<int>("then");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("in a run, dies before the next commit") << true << 0 << QByteArray("before");
        QTest::newRow("in a run, the next commit") << true << 1 << QByteArray("before,done,next");
        QTest::newRow("in a run, the run ends") << true << 2 << QByteArray("before,done");
        QTest::newRow("outside a run") << false << 0 << QByteArray("before,done");
    }

    void deferredCommitLastsUntilTheNextCommit()
    {
        QFETCH(bool, inRun);
        QFETCH(int, then);
        QFETCH(QByteArray, kept);
        // The test function runs in two processes. The parent skips this block, starts itself
        // again for this one row and passes the journal's path in the environment; the child does
        // the writing and dies within the block.
        if (ParvellTest::inOwnProcess()) {
            SyncJournalDb db(qEnvironmentVariable("PARVELL_TEST_JOURNAL"));
            if (inRun)
                db.beginRun();
            QVERIFY(db.open());
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
            QVERIFY(db.setFileRecord(makeRecord("before")));
            // Settles "before" and leaves the run in a transaction again. What follows is the part
            // that a killed run may lose.
            db.commit(QStringLiteral("download file start"));
            QVERIFY(db.setFileRecord(makeRecord("done")));
            // Outside a run the deferral commits at once, which is why the last row keeps "done"
            // although the child dies right after it.
            db.deferCommit(QStringLiteral("download file start2"));
            if (then == 1) {
                QVERIFY(db.setFileRecord(makeRecord("next")));
                db.commit(QStringLiteral("download file start"));
            } else if (then == 2) {
                db.endRun();
            }
            // Dies as a killed run would: nothing is closed, nothing more committed.
            ::_exit(0);
        }
        const auto child = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(),
                                                        {{"PARVELL_TEST_JOURNAL", QFile::encodeName(dbPath())}});
        // A QVERIFY that failed in the child would otherwise show up as a puzzling difference in
        // the stored paths.
        QVERIFY2(child.passed(), child.output.constData());
        QCOMPARE(storedPaths(), kept);
    }

    // However many items a run completes, a killed run loses fewer than a batch of their writes:
    // every batch's last write commits the batch.
    void deferredWritesCommitInBatches()
    {
        const int batch = SyncJournalDb::deferredWritesPerCommit;
        if (ParvellTest::inOwnProcess()) {
            SyncJournalDb db(qEnvironmentVariable("PARVELL_TEST_JOURNAL"));
            db.beginRun();
            QVERIFY(db.open());
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
            // One write short of two batches. Were the batch 10, there would be 19 writes: f0 to
            // f9 are committed with the tenth, and f10 to f18 are lost with the process.
            for (int i = 0; i < 2 * batch - 1; ++i) {
                QVERIFY(db.setFileRecord(makeRecord("f" + QByteArray::number(i))));
                db.deferCommit(QStringLiteral("download file start2"));
            }
            ::_exit(0);
        }
        const auto child = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(),
                                                        {{"PARVELL_TEST_JOURNAL", QFile::encodeName(dbPath())}});
        QVERIFY2(child.passed(), child.output.constData());
        QCOMPARE(raw()->value("SELECT COUNT(*) FROM metadata").toInt(), batch);
        // Looks for the last write of the first batch, since the right number of rows alone would
        // not show that the batch includes the write that completed it.
        QCOMPARE(raw()->value("SELECT COUNT(*) FROM metadata WHERE path = 'f" + QByteArray::number(batch - 1) + "'")
                         .toInt(),
                 1);
    }

    // Outside a run the journal may idle for hours with a transaction open (left by a run, or
    // begun by a commit between runs); each use must find the file it opened, or writes would
    // go into the unlinked one and be lost with it.
    void idleJournalNoticesItsFileGoneAtEveryUse_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("afterRun");
        QTest::newRow("deleted after a run") << false << true;
        QTest::newRow("replaced after a run") << true << true;
        QTest::newRow("deleted after a commit between runs") << false << false;
        QTest::newRow("replaced after a commit between runs") << true << false;
    }

    void idleJournalNoticesItsFileGoneAtEveryUse()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, afterRun);
        if (afterRun) {
            _db->beginRun();
            QVERIFY(_db->open());
            _db->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        }
        write({"a"});
        // Commits "a" and starts another transaction that stays open, which is the idle state the
        // test is about.
        _db->commit(QStringLiteral("item done"), true);
        if (afterRun)
            _db->endRun();
        loseFile(replaced);

        LogCapture capture;
        // The first write after the loss must fail rather than go into the unlinked file. The
        // caller learns of it and can repeat the write, as the next line but one does, now on the
        // file at the path.
        QVERIFY(!_db->setFileRecord(makeRecord("b")));
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), 1);
        write({"b"});
        _db->commit(QStringLiteral("end"), false);
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), 1);
        // The earlier "a" was committed into the lost file and does not return; "x" comes from the
        // journal that was put in its place.
        QCOMPARE(storedPaths(), replaced ? QByteArray("b,x") : QByteArray("b"));
    }

    // Between runs the path is looked at before each use: a file or folder moved away is noticed
    // like a deleted file, and a change of the file's permissions alone keeps the connection.
    void idleJournalNoticesMovesOfItsPath_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("noticed");
        QTest::newRow("file moved away") << QStringLiteral("file") << true;
        QTest::newRow("folder moved away and made again") << QStringLiteral("folder") << true;
        QTest::newRow("permissions changed") << QStringLiteral("chmod") << false;
    }

    void idleJournalNoticesMovesOfItsPath()
    {
        QFETCH(QString, change);
        QFETCH(bool, noticed);
        // The journal gets a folder of its own, because one of the rows moves that folder away.
        const QString folder = _dir->mkpath(QStringLiteral("sync"));
        const QString path = folder + QStringLiteral("/journal.db");
        const QString moved = _dir->filePath(QStringLiteral("moved"));
        _db.reset(new SyncJournalDb(path));
        write({"a"});
        _db->commit(QStringLiteral("item done"), true);

        if (change == QLatin1String("file")) {
            QVERIFY(QFile::rename(path, moved));
        } else if (change == QLatin1String("folder")) {
            QVERIFY(QDir().rename(folder, moved));
            // The folder is made again empty, so that a new journal can be created at the same
            // path.
            QVERIFY(QDir().mkpath(folder));
        } else {
            // This changes the file's status information while it remains the same file at the
            // same path. Taking it for a loss would give up a good connection.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        LogCapture capture;
        // The write succeeds exactly when the change is not to be noticed, hence the negation.
        QCOMPARE(bool(_db->setFileRecord(makeRecord("b"))), !noticed);
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), noticed ? 1 : 0);
        if (noticed)
            write({"b"});
        // Closes the journal and commits "b", so that the raw reads below find it.
        _db.reset();

        const auto paths = [](const QString &file) {
            return RawSqlite(file).value("SELECT group_concat(path) FROM (SELECT path FROM metadata ORDER BY path)");
        };
        QCOMPARE(paths(path).toByteArray(), noticed ? QByteArray("b") : QByteArray("a,b"));
        // The moved folder took the file's log with it (a file moved alone leaves its log behind).
        if (change == QLatin1String("folder"))
            QCOMPARE(paths(moved + QStringLiteral("/journal.db")).toByteArray(), QByteArray("a"));
    }

    // The permissions alone say what the whole record says.
    void remotePermLookup()
    {
        auto shared = makeRecord("d/shared");
        shared._remotePerm = RemotePermissions::fromDbValue("SRGDNVW");
        auto plain = makeRecord("d/plain");
        plain._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
        QVERIFY(_db->setFileRecord(shared));
        QVERIFY(_db->setFileRecord(plain));
        // Has a row but no permissions set: found is true while the permissions stay null, which
        // differs from the missing paths, where found is false.
        QVERIFY(_db->setFileRecord(makeRecord("d/none")));

        for (const QByteArray &path : {QByteArray("d/shared"), QByteArray("d/plain"), QByteArray("d/none"),
                                       QByteArray("d/missing"), QByteArray("d"), QByteArray()}) {
            // Starts as the opposite of the expected answer, so a call that leaves the output
            // untouched cannot pass.
            bool found = !record(path).isValid();
            RemotePermissions remotePerm;
            QVERIFY2(_db->getFileRecordRemotePerm(path, &found, &remotePerm), path.constData());
            QCOMPARE(found, record(path).isValid());
            // Compared in the stored form, which keeps null apart from known but empty.
            QCOMPARE(remotePerm.toDbValue(), record(path)._remotePerm.toDbValue());
        }

        // Without its file the journal answers nothing, as the full lookup does.
        QVERIFY(QFile::remove(dbPath()));
        LogCapture capture;
        bool found = true;
        RemotePermissions remotePerm;
        QVERIFY(!_db->getFileRecordRemotePerm(QByteArrayLiteral("d/shared"), &found, &remotePerm));
        QVERIFY(!found);
        QVERIFY(capture.contains(QStringLiteral("Database open, but file")));
    }

    // A sound file of a structure the upgrade cannot mend is neither used nor replaced, and the
    // operations that follow do not set the connection up again one by one.
    void foreignStructureIsRefusedOnce_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("blacklist column renamed")
                << QByteArray("ALTER TABLE blacklist RENAME COLUMN errorstring TO errortext;");
        // The indexes have to go first, because SQLite refuses to drop a column that an index
        // still uses.
        QTest::newRow("metadata column dropped")
                << QByteArray("DROP INDEX metadata_path; DROP INDEX metadata_parent; DROP INDEX metadata_e2e_status;"
                              "ALTER TABLE metadata DROP COLUMN path;");
        // The column returns with a different declared type and an index on it. The index blocks
        // dropping it, so an upgrade that wants to replace the column gets stuck.
        QTest::newRow("quota column that cannot be dropped")
                << QByteArray("ALTER TABLE metadata DROP COLUMN quotaBytesUsed;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"
                              "CREATE INDEX quota ON metadata(quotaBytesUsed);");
    }

    void foreignStructureIsRefusedOnce()
    {
        QFETCH(QByteArray, change);
        write({"a"});
        QCOMPARE(raw()->exec(change), SQLITE_OK);
        _raw.reset();
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes before the attempts, to prove afterwards that a refused upgrade has left
        // nothing half done in the file.
        const QByteArray before = file.readAll();
        file.close();

        LogCapture capture;
        SyncJournalFileRecord rec;
        // Five lookups, one write and one opening all fail, yet the counts below allow a single
        // connection attempt and a single critical message for the seven calls.
        for (int i = 0; i < 5; ++i)
            QVERIFY(!_db->getFileRecord(QByteArrayLiteral("a"), &rec));
        QVERIFY(!_db->setFileRecord(makeRecord("b")));
        QVERIFY(!_db->open());
        QCOMPARE(capture.count(QStringLiteral("sqlite3 version")), 1);
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("cannot bring the journal")), 1);
        QVERIFY(capture.contains(dbPath()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        // Neither a log nor a copy set aside may be left: the file is sound, merely unknown in
        // structure, so the handling of broken files does not apply.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("journal.db")});

        // A file put in its place is tried again.
        QVERIFY(QFile::remove(dbPath()));
        // The refusal was tied to the file that was there. With a different one at the path the
        // journal connects and accepts writes.
        QVERIFY(_db->open());
        QVERIFY(_db->setFileRecord(makeRecord("b")));
    }

    // After the file was replaced, checksum types must be mapped in the new file.
    void checksumTypesAfterReconnect()
    {
        auto rec = makeRecord("f");
        rec._checksumHeader = "SHA1:abc";
        QVERIFY(_db->setFileRecord(rec));
        QVERIFY(QFile::remove(dbPath()));
        SyncJournalFileRecord probe;
        // Made for its side effect: it notices the missing file and drops the connection. Its
        // result does not matter here.
        _db->getFileRecord(QByteArrayLiteral("f"), &probe);

        rec._path = "g";
        rec._checksumHeader = "SHA1:def";
        // The new file's type table is empty. An id remembered from the old file would be stored
        // without a mapping, and the checksum header could not be put together again on reading.
        QVERIFY(_db->setFileRecord(rec));
        QCOMPARE(record("g")._checksumHeader, QByteArray("SHA1:def"));
    }

    void keyValueStoreAndChecksumTypes()
    {
        // The second argument is returned when the key has no value, so a caller picks what "not
        // set" looks like.
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), -5), qint64(-5));
        _db->keyValueStoreSet(QStringLiteral("last_sync"), qint64(1700000000));
        // The second value replaces the first under the same key.
        _db->keyValueStoreSet(QStringLiteral("last_sync"), qint64(1700000001));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), 0), qint64(1700000001));
        _db->keyValueStoreDelete(QStringLiteral("unknown"));
        _db->keyValueStoreDelete(QStringLiteral("last_sync"));
        QCOMPARE(_db->keyValueStoreGetInt(QStringLiteral("last_sync"), 3), qint64(3));

        auto rec = makeRecord("f");
        rec._checksumHeader = "MD5:1";
        QVERIFY(_db->setFileRecord(rec));
        rec._path = "g";
        rec._checksumHeader = "SHA1:2";
        QVERIFY(_db->setFileRecord(rec));
        rec._path = "h";
        rec._checksumHeader = "MD5:3";
        QVERIFY(_db->setFileRecord(rec));
        // Ids are given out from 1 in order of first use: MD5 gets 1 and SHA1 gets 2. The third
        // record uses MD5 again and takes the existing id, which leaves two rows in the table.
        QCOMPARE(_db->getChecksumType(1), QByteArray("MD5"));
        QCOMPARE(_db->getChecksumType(2), QByteArray("SHA1"));
        LogCapture capture;
        // Neither 0 nor an unassigned id has a type; both give an empty name, and the missing
        // mapping is logged.
        QCOMPARE(_db->getChecksumType(0), QByteArray());
        QCOMPARE(_db->getChecksumType(99), QByteArray());
        QVERIFY(capture.contains(QStringLiteral("No checksum type mapping found for")));
        QCOMPARE(raw()->value("SELECT count(*) FROM checksumtype").toLongLong(), qint64(2));
    }

    // SQLite rolls the whole transaction back on some failures; a checksum type added in it is
    // gone, and its old id must not be handed out again.
    void checksumTypesAfterRolledBackTransaction()
    {
        write({"a"});
        // RAISE(ROLLBACK) ends the whole transaction and not just the failing insert, so rows
        // written earlier in it disappear too.
        QCOMPARE(raw()->exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.path = 'bad' "
                             "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;"),
                 SQLITE_OK);
        _raw.reset();
        QVERIFY(_db->open());
        // Puts the new checksum type and the refused record into one transaction. Otherwise the
        // type could already be committed when the trigger fires.
        _db->commitIfNeededAndStartNewTransaction(QStringLiteral("test"));

        auto rec = makeRecord("bad");
        rec._checksumHeader = "SHA1:1";
        // Registers SHA1 first and then fails on the record, so the rollback takes the type's row
        // with it.
        QVERIFY(!_db->setFileRecord(rec));
        rec._path = "good";
        rec._checksumHeader = "SHA1:2";
        // SHA1 has to be registered afresh. With the old id still remembered, "good" would point
        // at a missing row, and MD5 might then be given that very id, so "good" would read as MD5.
        QVERIFY(_db->setFileRecord(rec));
        rec._path = "other";
        rec._checksumHeader = "MD5:3";
        QVERIFY(_db->setFileRecord(rec));
        _db->commit(QStringLiteral("test"), false);

        QCOMPARE(record("good")._checksumHeader, QByteArray("SHA1:2"));
        QCOMPARE(record("other")._checksumHeader, QByteArray("MD5:3"));
    }

    // A journal object that has not connected yet still clears what the file holds.
    void clearingBeforeFirstConnection()
    {
        write({"a", "b"});
        _db->keyValueStoreSet(QStringLiteral("k"), 7);
        // A new object in place of the one that wrote the data: clearFileTable() is its first call
        // and has to connect by itself instead of doing nothing.
        _db.reset(new SyncJournalDb(dbPath()));
        _db->clearFileTable();
        _db.reset(new SyncJournalDb(dbPath()));
        _db->keyValueStoreDelete(QStringLiteral("k"));
        QCOMPARE(raw()->value("SELECT count(*) FROM metadata").toLongLong(), qint64(0));
        // Uses the raw connection that is already open; calling raw() again would just replace it.
        QCOMPARE(_raw->value("SELECT count(*) FROM key_value_store").toLongLong(), qint64(0));
    }

    void transactionsAndCommit()
    {
        write({"a"});
        _db->commit(QStringLiteral("test"), false);
        QVERIFY(_db->isOpen());
        // Committed data is in the file even while the journal holds it open.
        _db->commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        write({"b"});
        // Closing commits the open transaction, so "b" is in the file although no commit was
        // called for it.
        _db->close();
        QVERIFY(!_db->isOpen());
        QCOMPARE(RawSqlite(dbPath()).value("SELECT count(*) FROM metadata").toLongLong(), qint64(2));
    }

    // After a COMMIT failed and the connection went away, the next connection starts its own transaction.
    void transactionStateEndsWithTheConnection()
    {
        // The environment settings have to be in place before the journal reads them, hence a
        // process of its own. With a rollback journal and normal locking another connection can
        // read alongside, and its shared lock blocks a commit; in write-ahead mode a reader would
        // not.
        PARVELL_IN_OWN_PROCESS(
                {{"QUENMARK_SQLITE_JOURNAL_MODE", "DELETE"}, {"QUENMARK_SQLITE_LOCKING_MODE", "NORMAL"}});
        QVERIFY(_db->open());
        write({"a"});
        _db->commit(QStringLiteral("first"), true);
        write({"b"});
        {
            // A reader holding its shared lock makes the COMMIT fail after the busy time-out.
            RawSqlite reader(dbPath());
            QCOMPARE(reader.exec("BEGIN; SELECT count(*) FROM metadata;"), SQLITE_OK);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(reader.handle(), "SELECT path FROM metadata", -1, &stmt, nullptr);
            // The statement is left halfway through its rows, which keeps the reader's shared lock
            // until it is finalized and the transaction ends.
            QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
            LogCapture capture;
            _db->commit(QStringLiteral("blocked"), false);
            QVERIFY(capture.contains(QStringLiteral("ERROR committing to the database:")));
            sqlite3_finalize(stmt);
            reader.exec("COMMIT;");
        }
        QVERIFY(QFile::remove(dbPath()));
        // A rollback journal left behind by the blocked transaction could be applied to the new
        // database of the same name.
        QFile::remove(dbPath() + QStringLiteral("-journal"));
        SyncJournalFileRecord rec;
        // Notices the missing file and drops the connection whose transaction is still unfinished.
        QVERIFY(!_db->getFileRecord(QByteArrayLiteral("a"), &rec));

        LogCapture capture;
        QVERIFY(_db->open());
        // If the journal still believed itself in the old transaction, it would skip starting one
        // here, and a later commit would fail for lack of it.
        QVERIFY(!capture.contains(QStringLiteral("ERROR committing")));
        write({"c"});
        _db->commit(QStringLiteral("second"), false);
        QVERIFY(!capture.contains(QStringLiteral("ERROR committing")));
        // "a" went with the deleted file and "b" was not committed, so the new file holds "c"
        // alone.
        QCOMPARE(RawSqlite(dbPath()).value("SELECT group_concat(path) FROM metadata").toByteArray(), QByteArray("c"));
    }

    void pinStates()
    {
        auto pins = _db->internalPinStates();
        // Without an entry the raw state is Inherited, while the effective one falls back to
        // AlwaysLocal, the default at the top.
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPath("a"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::AlwaysLocal);
        QVERIFY(pins.rawList());
        QVERIFY(pins.rawList()->isEmpty());

        pins.setForPath("", PinState::OnlineOnly);
        pins.setForPath("a/b", PinState::Excluded);
        // The second state for "a/b" replaces Excluded. Setting "a" to Inherited stores a row too,
        // so three entries are counted below.
        pins.setForPath("a/b", PinState::AlwaysLocal);
        pins.setForPath("a", PinState::Inherited);
        // The nearest entry above decides: "a/b/c" takes the state of "a/b", whereas "a" is set to
        // Inherited and passes on to the root's OnlineOnly.
        QCOMPARE(*pins.effectiveForPath("a/b/c"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath("a/b"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath("a"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        // "a/bc" merely starts with the same text as "a/b" and is not below it, so the root
        // decides.
        QCOMPARE(*pins.effectiveForPath("a/bc"), PinState::OnlineOnly);
        // The recursive form answers with a state just when the whole subtree agrees. Here "a" is
        // OnlineOnly and "a/b" below it AlwaysLocal, which is reported as Inherited.
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPathRecursive("a/b"), PinState::AlwaysLocal);
        QCOMPARE(pins.rawList()->size(), 3);

        pins.setForPath("a/b/c", PinState::AlwaysLocal);
        pins.setForPath("ab", PinState::Excluded);
        // Removes "a", "a/b" and "a/b/c" in one go; "ab" and the root entry stay.
        pins.wipeForPathAndBelow("a");
        const auto rows = *pins.rawList();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(*pins.rawForPath("ab"), PinState::Excluded);
        QCOMPARE(*pins.rawForPath(""), PinState::OnlineOnly);
        QCOMPARE(*pins.effectiveForPathRecursive(""), PinState::Inherited);
        pins.wipeForPathAndBelow("ab");
        // With the deviating "ab" gone, the tree is uniform again and the recursive question has a
        // plain answer.
        QCOMPARE(*pins.effectiveForPathRecursive(""), PinState::OnlineOnly);
        pins.wipeForPathAndBelow("");
        QVERIFY(pins.rawList()->isEmpty());
    }

    void staleFlagsEntries()
    {
        write({"kept"});
        auto pins = _db->internalPinStates();
        pins.setForPath("", PinState::OnlineOnly);
        pins.setForPath("kept", PinState::AlwaysLocal);
        pins.setForPath("gone", PinState::AlwaysLocal);
        // A pin state is stale when its path has no file record. The root entry has no record
        // either and must survive, so two of the three are left.
        _db->deleteStaleFlagsEntries();
        QCOMPARE(pins.rawList()->size(), 2);
        QCOMPARE(*pins.rawForPath("gone"), PinState::Inherited);
    }

    void selectiveSyncLists()
    {
        bool ok = false;
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                          {QStringLiteral("a/"), QStringLiteral("b")}));
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("u/")});
        // Entries are stored with a closing slash, so the "b" passed without one comes back as
        // "b/".
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 (QStringList{QStringLiteral("a/"), QStringLiteral("b/")}));
        QVERIFY(ok);
        ok = false;
        // ok tells an empty list from a failed read, which would also return an empty list.
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok).isEmpty());
        QVERIFY(ok);

        // Unsorted and with a duplicate on purpose: the result of adding "x" is sorted, free of
        // the duplicate, and has the slash added.
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                  {QStringLiteral("b/"), QStringLiteral("a/"), QStringLiteral("a/")});
        QCOMPARE(_db->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("x")),
                 (QStringList{QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("x/")}));
        // The path to remove is given without its slash and still matches "b/".
        QCOMPARE(_db->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("b")),
                 (QStringList{QStringLiteral("a/"), QStringLiteral("x/")}));
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 (QStringList{QStringLiteral("a/"), QStringLiteral("x/")}));

        // An empty list clears one type; the undecided list next to it is untouched.
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
                 QStringList{QStringLiteral("u/")});
        QCOMPARE(raw()->value("SELECT path FROM selectivesync WHERE type=3").toByteArray(), QByteArray("u/"));
    }

    // The lists read once are kept, but never past the file they came from: a journal put in
    // its place has its own.
    void selectiveSyncListOfAReplacedFile()
    {
        bool ok = false;
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("mine/")}));
        // Reads the list once so that it is cached when the file is exchanged underneath.
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("mine/")});
        const QString other = _dir->filePath(QStringLiteral("other.db"));
        {
            SyncJournalDb db(other);
            QVERIFY(db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("theirs/")}));
        }
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(dbPath()).constData()), 0);

        LogCapture capture;
        // Has to fail and not answer from the cache, because "mine/" belongs to a file that is no
        // longer at the path. The next call reads the list of the new file.
        _db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);
        QCOMPARE(capture.count(QStringLiteral("Database open, but file")), 1);
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                 QStringList{QStringLiteral("theirs/")});
        QVERIFY(ok);
    }

    // A list that cannot be written whole leaves the stored one as it was.
    void selectiveSyncListIsWrittenWholeOrNotAtAll()
    {
        const QStringList old{QStringLiteral("keep/"), QStringLiteral("old/")};
        QVERIFY(_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, old));
        // RAISE(ABORT) undoes the failing insert and leaves earlier statements of the transaction
        // in force, so the journal itself has to take back the removal of the old list and the
        // insert of "new/".
        QCOMPARE(raw()->exec("CREATE TRIGGER refuse BEFORE INSERT ON selectivesync WHEN NEW.path = 'bad/' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                 SQLITE_OK);
        _raw.reset();

        // The refused entry stands in the middle, with one insert before it that has to be undone
        // and one after it that must not slip through.
        QVERIFY(!_db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                           {QStringLiteral("new/"), QStringLiteral("bad/"), QStringLiteral("other/")}));
        bool ok = false;
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), old);
        QVERIFY(ok);
        // Adding reports the list that is stored, not the one that was refused.
        QCOMPARE(_db->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("bad")), old);
        // The journal goes on working and committing.
        write({"after"});
        // The close has to commit "after", which would fail if the refused list had left the
        // transaction in disorder.
        _db->close();
        QCOMPARE(RawSqlite(dbPath()).column("SELECT path FROM selectivesync ORDER BY path"),
                 (QByteArrayList{"keep/", "old/"}));
        QVERIFY(record("after").isValid());
    }

    void findPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        // Lists are given in the form getSelectiveSyncList() returns: sorted and with closing
        // slashes.
        const QStringList ac{QStringLiteral("a/"), QStringLiteral("c/")};
        const QStringList nested{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/c/")};
        QTest::newRow("root") << QStringList{QStringLiteral("/")} << QStringLiteral("any/path") << true;
        QTest::newRow("listed") << ac << QStringLiteral("a") << true;
        QTest::newRow("below") << ac << QStringLiteral("a/b") << true;
        QTest::newRow("unlisted") << ac << QStringLiteral("b") << false;
        // The slash in "a/" keeps "ab" from counting as part of it.
        QTest::newRow("name prefix only") << ac << QStringLiteral("ab") << false;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("a") << false;
        // In sorted order "a/bb/x" falls right behind "a/b/", which is not its ancestor; "a/"
        // further up is. Looking at the nearest entry alone would miss it.
        QTest::newRow("nested entries, sibling below ancestor") << nested << QStringLiteral("a/bb/x") << true;
        QTest::newRow("nested entries, deep") << nested << QStringLiteral("a/b/x/y") << true;
        QTest::newRow("nested entries, outside") << nested << QStringLiteral("b/x") << false;
    }

    void findPathInSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void remoteDiscoveryScheduling()
    {
        write({"A", "A/B", "A/C", "AB"}, VAzerEnums::ItemTypeDirectory);
        write({"A/B/f"});
        // Invalidates the folders above the path, "A" and "A/B". The path's own etag, its sibling
        // folder and the similarly named "AB" are left alone.
        _db->schedulePathForRemoteDiscovery(QByteArrayLiteral("A/B/f"));
        for (const char *p : {"A", "A/B"})
            QCOMPARE(record(p)._etag, QByteArray("_invalid_"));
        for (const char *p : {"A/C", "AB", "A/B/f"})
            QCOMPARE(record(p)._etag, QByteArray("etag"));

        // While the filter holds the path, fresh etags of the directories above stay invalid.
        LogCapture capture;
        // "A" is filtered because it lies above the scheduled path. "A/Bc" shares just the text of
        // "A/B", and "x" is unrelated, so their etags are stored as given.
        write({"A", "A/Bc", "x"}, VAzerEnums::ItemTypeDirectory);
        write({"A/B/f"});
        QCOMPARE(record("A")._etag, QByteArray("_invalid_"));
        QVERIFY(capture.contains(QStringLiteral("Filtered writing the etag of")));
        for (const char *p : {"A/Bc", "x"})
            QCOMPARE(record(p)._etag, QByteArray("etag"));
        // The filter covers the scheduled path itself too, although scheduling alone had not
        // touched its etag.
        QCOMPARE(record("A/B/f")._etag, QByteArray("_invalid_"));
        // Without the filter the same write is stored unchanged. The invalid etags are not
        // repaired by clearing it; they go with the next write of the record.
        _db->clearEtagStorageFilter();
        write({"A"}, VAzerEnums::ItemTypeDirectory);
        write({"A/B/f"});
        QCOMPARE(record("A")._etag, QByteArray("etag"));

        // Affects the folders of the whole journal, while the file "A/B/f" keeps the etag just
        // written.
        _db->forceRemoteDiscoveryNextSync();
        for (const char *p : {"A", "A/B", "A/C", "AB", "x"})
            QCOMPARE(record(p)._etag, QByteArray("_invalid_"));
        QCOMPARE(record("A/B/f")._etag, QByteArray("etag"));
    }

    void avoidRenames()
    {
        write({"A"}, VAzerEnums::ItemTypeDirectory);
        write({"A/x", "AB"});
        _db->avoidRenamesOnNextSync(QByteArrayLiteral("A"));
        // File id and inode are the two marks by which an item could be recognised under another
        // path. With both cleared, the record can no longer be matched as the source of a rename.
        for (const char *p : {"A", "A/x"}) {
            const auto rec = record(p);
            QCOMPARE(rec._fileId, QByteArray());
            QCOMPARE(rec._inode, quint64(0));
        }
        QCOMPARE(record("A")._etag, QByteArray("_invalid_"));
        QCOMPARE(record("AB")._fileId, QByteArray("id-AB"));
    }

    void dataFingerprint()
    {
        // Null as long as none was set. A later value replaces the earlier one, so the table keeps
        // a single row.
        QCOMPARE(_db->dataFingerprint(), QByteArray());
        _db->setDataFingerprint("abc");
        QCOMPARE(_db->dataFingerprint(), QByteArray("abc"));
        _db->setDataFingerprint("def");
        QCOMPARE(_db->dataFingerprint(), QByteArray("def"));
        QCOMPARE(raw()->value("SELECT count(*) FROM datafingerprint").toLongLong(), qint64(1));
    }

    void downloadResumeData()
    {
        QVERIFY(!_db->getDownloadInfo(QStringLiteral("a"))._valid);
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral(".a.~tmp");
        info._etag = "e";
        info._errorCount = 3;
        info._valid = true;
        for (const char *p : {"a", "b", "c"})
            _db->setDownloadInfo(QString::fromLatin1(p), info);
        QVERIFY(_db->getDownloadInfo(QStringLiteral("a")) == info);
        // Storing an info that is not valid deletes the entry, so there is no separate call for
        // it.
        _db->setDownloadInfo(QStringLiteral("b"), SyncJournalDb::DownloadInfo());
        QVERIFY(!_db->getDownloadInfo(QStringLiteral("b"))._valid);
        QCOMPARE(_db->downloadInfoCount(), 2);

        // The argument names the paths to keep. Both remaining entries are in it, so nothing is
        // stale.
        QVERIFY(_db->getAndDeleteStaleDownloadInfos({QStringLiteral("a"), QStringLiteral("c")}).isEmpty());
        // Just "a" is returned: "b" was deleted before and "c" is kept. An empty set then keeps
        // nothing and removes the last entry.
        const auto stale = _db->getAndDeleteStaleDownloadInfos({QStringLiteral("c")});
        QCOMPARE(stale.size(), 1);
        QVERIFY(stale.first() == info);
        QCOMPARE(_db->getAndDeleteStaleDownloadInfos({}).size(), 1);
        QCOMPARE(_db->downloadInfoCount(), 0);
    }

    void uploadResumeData()
    {
        // Two default objects must compare as equal, which would not hold reliably if a compared
        // field were left uninitialised.
        QVERIFY(SyncJournalDb::UploadInfo() == SyncJournalDb::UploadInfo());
        SyncJournalDb::UploadInfo info;
        info._chunk = 4;
        // The largest unsigned 32-bit value would turn negative in a signed column read; the size
        // 3 * 2^33 needs more than 32 bits as well.
        info._transferid = std::numeric_limits<uint>::max();
        info._size = qint64(3) << 33;
        info._modtime = 1700000000;
        info._errorCount = 2;
        info._valid = true;
        info._contentChecksum = "SHA1:ff";
        QVERIFY(info.isChunked());
        _db->setUploadInfo(QStringLiteral("a"), info);
        QVERIFY(_db->getUploadInfo(QStringLiteral("a")) == info);
        auto other = info;
        // A different content checksum makes the info another one even if the sizes and times
        // agree, so an upload is not taken up with changed content.
        other._contentChecksum = "SHA1:00";
        QVERIFY(!(other == info));

        auto plain = info;
        // A transfer id of 0 marks an upload that is not chunked.
        plain._transferid = 0;
        QVERIFY(!plain.isChunked());
        _db->setUploadInfo(QStringLiteral("b"), plain);
        _db->setUploadInfo(QStringLiteral("c"), info);
        _db->setUploadInfo(QStringLiteral("c"), SyncJournalDb::UploadInfo());
        QVERIFY(!_db->getUploadInfo(QStringLiteral("c"))._valid);

        auto ids = _db->deleteStaleUploadInfos({QStringLiteral("a")});
        // The ids of removed uploads are returned, here the 0 of the unchunked "b"; "c" is gone
        // already and "a" was to be kept. With nothing to keep, the large id of "a" follows
        // undamaged.
        QCOMPARE(ids, QList<uint>{0});
        ids = _db->deleteStaleUploadInfos({});
        QCOMPARE(ids, QList<uint>{std::numeric_limits<uint>::max()});
        QVERIFY(!_db->getUploadInfo(QStringLiteral("a"))._valid);
    }

    // A newer poll of one path replaces the older one.
    void pollInfos()
    {
        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("f");
        poll._url = QStringLiteral("/poll/1");
        poll._modtime = 5;
        poll._fileSize = 6;
        _db->setPollInfo(poll);
        poll._url = QStringLiteral("/poll/2");
        poll._modtime = 7;
        // Same file, new address and time: the entry is replaced, so together with "g" there are
        // two polls and not three.
        _db->setPollInfo(poll);
        auto other = poll;
        other._file = QStringLiteral("g");
        _db->setPollInfo(other);

        auto polls = _db->getPollInfos();
        QCOMPARE(polls.size(), 2);
        // Searched for by name, as the order of the list is not relied on.
        const auto f = std::find_if(polls.cbegin(), polls.cend(),
                                    [](const auto &p) { return p._file == QLatin1String("f"); });
        QVERIFY(f != polls.cend());
        QCOMPARE(f->_url, QStringLiteral("/poll/2"));
        QCOMPARE(f->_modtime, qint64(7));
        QCOMPARE(f->_fileSize, qint64(6));

        // A poll without an address deletes the entry of its file and leaves the others.
        poll._url.clear();
        _db->setPollInfo(poll);
        polls = _db->getPollInfos();
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first()._file, QStringLiteral("g"));
    }

    void errorBlacklist()
    {
        // An empty name is answered without touching the database, which the next line confirms:
        // the journal is still not connected.
        QVERIFY(!_db->errorBlacklistEntry(QString())._file.size());
        QVERIFY(!_db->isOpen());
        const auto none = _db->errorBlacklistEntry(QStringLiteral("missing"));
        QVERIFY(none._file.isEmpty() && none._retryCount == 0
                && none._errorCategory == SyncJournalErrorBlacklistRecord::Normal);

        // A distinct value for each field, so that two columns swapped in the query would show up
        // in the comparison.
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("a");
        entry._retryCount = 3;
        entry._errorString = QStringLiteral("failed ä");
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        entry._lastTryModtime = 11;
        entry._lastTryEtag = "etag";
        entry._lastTryTime = 12;
        entry._ignoreDuration = 13;
        entry._renameTarget = QStringLiteral("b");
        entry._requestId = "req";
        QVERIFY(entry.isValid());
        _db->setErrorBlacklistEntry(entry);
        const auto back = _db->errorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(back._file, entry._file);
        QCOMPARE(back._retryCount, 3);
        QCOMPARE(back._errorString, entry._errorString);
        QCOMPARE(back._errorCategory, entry._errorCategory);
        QCOMPARE(back._lastTryModtime, qint64(11));
        QCOMPARE(back._lastTryEtag, QByteArray("etag"));
        QCOMPARE(back._lastTryTime, qint64(12));
        QCOMPARE(back._ignoreDuration, qint64(13));
        QCOMPARE(back._renameTarget, entry._renameTarget);
        QCOMPARE(back._requestId, QByteArray("req"));

        // Setting an entry again replaces it, so the count below is four: "a" and the three files
        // added next.
        entry._retryCount = 4;
        _db->setErrorBlacklistEntry(entry);
        QCOMPARE(_db->errorBlacklistEntry(QStringLiteral("a"))._retryCount, 4);
        entry._errorCategory = SyncJournalErrorBlacklistRecord::Normal;
        for (const char *p : {"b", "c", "d"}) {
            entry._file = QString::fromLatin1(p);
            _db->setErrorBlacklistEntry(entry);
        }
        QCOMPARE(_db->errorBlackListEntryCount(), 4);
        // Of the four entries just "a" has this category, so the three with the category Normal
        // remain.
        _db->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(_db->errorBlackListEntryCount(), 3);
        // An empty name removes nothing; "b" then goes and leaves two.
        _db->wipeErrorBlacklistEntry(QString());
        _db->wipeErrorBlacklistEntry(QStringLiteral("b"));
        QCOMPARE(_db->errorBlackListEntryCount(), 2);
        // The set names what to keep. The first call removes nothing and still succeeds, the
        // second removes "d".
        QVERIFY(_db->deleteStaleErrorBlacklistEntries({QStringLiteral("c"), QStringLiteral("d")}));
        QVERIFY(_db->deleteStaleErrorBlacklistEntries({QStringLiteral("c")}));
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        // Returns the number of entries removed: one at first, then zero on the empty table.
        QCOMPARE(_db->wipeErrorBlacklist(), 1);
        QCOMPARE(_db->wipeErrorBlacklist(), 0);
    }

    void blacklistRecordValidity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTry");
        QTest::addColumn<bool>("valid");
        // A valid record needs a path, a time of the last try, and either an etag or a
        // modification time. Each failing row lacks one of these requirements.
        QTest::newRow("etag") << QStringLiteral("a") << QByteArray("e") << qint64(0) << qint64(1) << true;
        QTest::newRow("modtime") << QStringLiteral("a") << QByteArray() << qint64(5) << qint64(1) << true;
        QTest::newRow("no path") << QString() << QByteArray("e") << qint64(5) << qint64(1) << false;
        QTest::newRow("neither") << QStringLiteral("a") << QByteArray() << qint64(0) << qint64(1) << false;
        QTest::newRow("never tried") << QStringLiteral("a") << QByteArray("e") << qint64(5) << qint64(0) << false;
    }

    void blacklistRecordValidity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTry);
        QFETCH(bool, valid);
        SyncJournalErrorBlacklistRecord rec;
        rec._file = file;
        rec._lastTryEtag = etag;
        rec._lastTryModtime = modtime;
        rec._lastTryTime = lastTry;
        QCOMPARE(rec.isValid(), valid);
    }

    void conflictRecords()
    {
        const auto none = _db->conflictRecord("missing");
        QVERIFY(!none.isValid());
        // -1 stands for "not known", since 0 could be a real time. It survives the round trip
        // below when no time is set.
        QCOMPARE(none.baseModtime, qint64(-1));
        QVERIFY(_db->conflictRecordPaths().isEmpty());
        QVERIFY(_db->caseClashConflictRecordPaths().isEmpty());

        ConflictRecord rec;
        rec.path = "dir/file (conflicted copy 2020-01-01 120000).txt";
        rec.baseFileId = "base-id";
        rec.baseEtag = "base-etag";
        rec.initialBasePath = "dir/file.txt";
        _db->setConflictRecord(rec);
        const auto back = _db->conflictRecord(rec.path);
        QCOMPARE(back.path, rec.path);
        QCOMPARE(back.baseFileId, rec.baseFileId);
        QCOMPARE(back.baseModtime, qint64(-1));
        QCOMPARE(back.baseEtag, rec.baseEtag);
        QCOMPARE(back.initialBasePath, rec.initialBasePath);
        QCOMPARE(_db->conflictRecordPaths(), QByteArrayList{rec.path});

        // The base is found by file id even when it has moved, and by the name pattern otherwise.
        auto base = makeRecord("moved/file.txt");
        base._fileId = "base-id";
        QVERIFY(_db->setFileRecord(base));
        // The id leads to where the file is now, "moved/file.txt", although the record still names
        // "dir/file.txt" as the original path.
        QCOMPARE(_db->conflictFileBaseName(rec.path), QByteArray("moved/file.txt"));
        rec.baseFileId.clear();
        rec.path = "odd name";
        _db->setConflictRecord(rec);
        // Without a file id and without the pattern in its name there is no answer, even though
        // the record holds an initialBasePath.
        QCOMPARE(_db->conflictFileBaseName("odd name"), QByteArray());
        // No record exists for this one: the base is derived by cutting the marked part out of the
        // name.
        QCOMPARE(_db->conflictFileBaseName("x/a (conflicted copy 2020-01-01 120000).txt"), QByteArray("x/a.txt"));
        QCOMPARE(_db->conflictFileBaseName("notes.txt"), QByteArray());
        _db->deleteConflictRecord("odd name");
        QCOMPARE(_db->conflictRecordPaths().size(), 1);
    }

    void caseClashRecords()
    {
        ConflictRecord first;
        first.path = "File (case clash 1).txt";
        first.baseFileId = "1";
        first.baseModtime = 5;
        first.initialBasePath = "file.txt";
        _db->setCaseConflictRecord(first);
        auto second = first;
        second.path = "File (case clash 2).txt";
        // There is one case clash record per base path, so the second one for "file.txt" replaces
        // the first.
        _db->setCaseConflictRecord(second);
        ConflictRecord plain;
        plain.path = "File (case clash 2).txt";
        // An ordinary conflict under the very same path. The two kinds are kept apart, so deleting
        // the case clash below must leave this one.
        _db->setConflictRecord(plain);

        QCOMPARE(_db->caseClashConflictRecordPaths(), QByteArrayList{second.path});
        const auto byBase = _db->caseConflictRecordByBasePath(QStringLiteral("file.txt"));
        QCOMPARE(byBase.path, second.path);
        QCOMPARE(byBase.baseModtime, qint64(5));
        QVERIFY(!_db->caseConflictRecordByPath(QString::fromUtf8(first.path)).isValid());
        QCOMPARE(_db->caseConflictRecordByPath(QString::fromUtf8(second.path)).initialBasePath, QByteArray("file.txt"));

        _db->deleteCaseClashConflictByPathRecord(QString::fromUtf8(second.path));
        QVERIFY(_db->caseClashConflictRecordPaths().isEmpty());
        QCOMPARE(_db->conflictRecordPaths(), QByteArrayList{plain.path});
    }

    void e2eLockTokens()
    {
        QCOMPARE(_db->e2EeLockedFolder("f1"), QByteArray());
        QVERIFY(_db->e2EeLockedFolders().isEmpty());
        const QByteArray encrypted("\x01\x02 binary-ish token \xff", 20);
        _db->setE2EeLockedFolder("f1", "first");
        // The second token replaces the first, and it is compared byte for byte, as tokens may
        // contain control bytes that a text conversion could change.
        _db->setE2EeLockedFolder("f1", encrypted);
        _db->setE2EeLockedFolder("f2", "other");
        QCOMPARE(_db->e2EeLockedFolder("f1"), encrypted);
        auto all = _db->e2EeLockedFolders();
        std::sort(all.begin(), all.end());
        QCOMPARE(all, (QList<QPair<QByteArray, QByteArray>>{{"f1", encrypted}, {"f2", "other"}}));
        _db->deleteE2EeLockedFolder("f1");
        _db->deleteE2EeLockedFolder("never");
        QCOMPARE(_db->e2EeLockedFolder("f1"), QByteArray());
        QCOMPARE(_db->e2EeLockedFolders().size(), 1);
    }

    // Listings name a folder by its numeric id, records by the leading digits of their file id:
    // a state or a read counter recorded under one form is read and forgotten under the other.
    void e2eFolderStateIdForms_data()
    {
        QTest::addColumn<QByteArray>("recordedAs");
        QTest::addColumn<QByteArray>("askedAs");
        QTest::newRow("listed, then padded") << QByteArray("2") << QByteArray("00000002");
        QTest::newRow("padded, then listed") << QByteArray("00000002") << QByteArray("2");
        // Dropping the leading zeros must leave one digit here, so that eight zeros and "0" name
        // the same folder.
        QTest::newRow("id zero") << QByteArray("00000000") << QByteArray("0");
    }

    void e2eFolderStateIdForms()
    {
        QFETCH(QByteArray, recordedAs);
        QFETCH(QByteArray, askedAs);
        // The id "20" is there to catch a comparison by text prefix: "2" must not touch it.
        _db->setE2EeFolderState("20", {7, {"other"}});
        _db->setE2EeFolderState(recordedAs, {5, {"checksum"}});
        QCOMPARE(_db->e2EeFolderState(askedAs).counter, quint64(5));
        QCOMPARE(_db->e2EeFolderState(askedAs).keyChecksums, QSet<QByteArray>{"checksum"});
        // Deleted under the other form than the one it was recorded with. The state of "20" stays
        // and keeps its counter of 7.
        _db->deleteE2EeFolderState(askedAs);
        QCOMPARE(_db->e2EeFolderState(recordedAs).counter, quint64(0));
        QCOMPARE(_db->e2EeFolderState("20").counter, quint64(7));
        _db->deleteE2EeFolderState("20");

        _db->setE2EeFolderReadCounter(recordedAs, 9);
        QCOMPARE(_db->e2EeFolderReadCounter(askedAs), quint64(9));
        // A read counter of 0 is the same as none recorded.
        _db->setE2EeFolderReadCounter(askedAs, 0);
        QCOMPARE(_db->e2EeFolderReadCounter(recordedAs), quint64(0));

        // What the documents named and the leftovers go with the folder's state, and only its.
        for (const QByteArray &folder : {recordedAs, QByteArray("20")}) {
            _db->setE2EeFolderNamed(folder, {4, "sealed " + folder});
            _db->addE2EeFolderLeftover(folder, QStringLiteral("left"));
        }
        QCOMPARE(_db->e2EeFolderNamed(askedAs).sealedEntries, "sealed " + recordedAs);
        QCOMPARE(_db->e2EeFolderLeftovers(askedAs), QSet<QString>{QStringLiteral("left")});
        // Removes the folder's named entries and leftovers as well. The checks on "20" show that
        // its data stays until its own entries are deleted.
        _db->deleteE2EeFolderState(askedAs);
        QCOMPARE(_db->e2EeFolderNamed(recordedAs).counter, quint64(0));
        QVERIFY(_db->e2EeFolderNamed(recordedAs).sealedEntries.isEmpty());
        QVERIFY(_db->e2EeFolderLeftovers(recordedAs).isEmpty());
        QCOMPARE(_db->e2EeFolderNamed("20").counter, quint64(4));
        _db->deleteE2EeFolderLeftover("20", QStringLiteral("left"));
        QVERIFY(_db->e2EeFolderLeftovers("20").isEmpty());
        _db->deleteE2EeFolderState("20");
    }

    // A lock token is the only way to lift a folder lock the run still holds: a run killed
    // right after storing it, in the middle of its own transaction, must not lose it.
    void e2eLockTokenOutlivesAKilledRun()
    {
        if (ParvellTest::inOwnProcess()) {
            SyncJournalDb db(qEnvironmentVariable("PARVELL_TEST_JOURNAL"));
            db.beginRun();
            QVERIFY(db.open());
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
            QVERIFY(db.setFileRecord(makeRecord("done")));
            // Leaves a write waiting in the transaction, so that storing the token happens in the
            // middle of unfinished work.
            db.deferCommit(QStringLiteral("upload file start"));
            // The last call before the process dies: the token has to be committed by this call
            // itself, since no later commit follows.
            db.setE2EeLockedFolder("f1", "token");
            ::_exit(0);
        }
        const auto child = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(),
                                                        {{"PARVELL_TEST_JOURNAL", QFile::encodeName(dbPath())}});
        QVERIFY2(child.passed(), child.output.constData());
        QCOMPARE(_db->e2EeLockedFolder("f1"), QByteArray("token"));
    }

    void encryptedTrees()
    {
        const auto dirRecord = [&](const QByteArray &path, Status status, const QByteArray &mangled) {
            auto rec = makeRecord(path, VAzerEnums::ItemTypeDirectory);
            rec._e2eEncryptionStatus = status;
            rec._e2eMangledName = mangled;
            QVERIFY(_db->setFileRecord(rec));
        };
        // Builds an encrypted tree under "E" with a different status on each level, and a plain
        // folder "P" beside it.
        dirRecord("E", Status::Encrypted, "");
        dirRecord("E/s", Status::EncryptedMigratedV1_2Invalid, "m1");
        dirRecord("E/s/t", Status::EncryptedMigratedV1_2, "m2");
        dirRecord("E/s/u", Status::EncryptedMigratedV2_0, "m3");
        dirRecord("P", Status::NotEncrypted, "");
        auto file = makeRecord("E/s/f");
        file._e2eEncryptionStatus = Status::Encrypted;
        QVERIFY(_db->setFileRecord(file));

        LogCapture capture;
        SyncJournalFileRecord rec;
        QVERIFY(!_db->getRootE2eFolderRecord(QString(), &rec));
        QVERIFY(!_db->getRootE2eFolderRecord(QStringLiteral("/"), &rec));
        QVERIFY(!_db->getRootE2eFolderRecord(QStringLiteral("///"), &rec));
        // The empty path and paths made of slashes name no folder; each is refused with a message.
        QCOMPARE(capture.count(QStringLiteral("Invalid folder path!")), 3);
        // Slashes at both ends are ignored. The root is the record of the first path component,
        // "E", not the nearest encrypted folder.
        QVERIFY(_db->getRootE2eFolderRecord(QStringLiteral("/E/s/t/"), &rec));
        QCOMPARE(rec._path, QByteArray("E"));
        QVERIFY(_db->getRootE2eFolderRecord(QStringLiteral("P/x"), &rec));
        QCOMPARE(rec._path, QByteArray("P"));
        // The lookup returns the top folder whether or not it is encrypted, so the caller has to
        // ask the record.
        QVERIFY(!rec.isE2eEncrypted());

        // The nearest encrypted folder above the path. The file itself is encrypted too and must
        // not be returned as its own ancestor.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("E/s/f"), &rec));
        QCOMPARE(rec._path, QByteArray("E/s"));
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("E/f"), &rec));
        QCOMPARE(rec._path, QByteArray("E"));
        // Levels without a record, here "E/none" and "E/none/deeper", are passed over on the way
        // up.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("E/none/deeper/f"), &rec));
        QCOMPARE(rec._path, QByteArray("E"));
        // A path without a parent folder has no such ancestor. The call succeeds and clears the
        // record left from the previous search.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("top"), &rec));
        QVERIFY(!rec.isValid());
        for (const auto &[path, found, status] : {std::tuple{QByteArray("E/s/t"), true, Status::EncryptedMigratedV1_2},
                                                  std::tuple{QByteArray("P"), true, Status::NotEncrypted},
                                                  std::tuple{QByteArray("E/none"), false, Status::NotEncrypted}}) {
            // Starts wrong on purpose, so the call has to set it; the status is compared just when
            // a record is expected.
            bool isFound = !found;
            auto isStatus = Status::NotEncrypted;
            QVERIFY(_db->getFileRecordEncryptionStatus(path, &isFound, &isStatus));
            QCOMPARE(isFound, found);
            if (found)
                QCOMPARE(isStatus, status);
        }

        QByteArrayList listed;
        const auto collect = [&](const SyncJournalFileRecord &r) { listed.append(r._path); };
        QVERIFY(_db->listAllE2eeFoldersWithEncryptionStatusLessThan(4, collect));
        // "E/s/u" has the status 4 and is excluded by "less than". The encrypted file "E/s/f" does
        // not appear because the listing is of folders, and "P" because it is not encrypted.
        QCOMPARE(listed, (QByteArrayList{"E", "E/s", "E/s/t"}));
        listed.clear();
        // "P" would satisfy the comparison by its number, so the empty result shows that folders
        // without encryption are left out explicitly.
        QVERIFY(_db->listAllE2eeFoldersWithEncryptionStatusLessThan(1, collect));
        QVERIFY(listed.isEmpty());
    }

    void encryptionStatusDebugForm()
    {
        QString text;
        QDebug debug(&text);
        debug << Status::EncryptedMigratedV2_0;
        // The status prints as its number, the same 4 that bounds the folder listing. QDebug puts
        // a space after the value, hence the trimming.
        QCOMPARE(text.trimmed(), QStringLiteral("4"));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "testsyncjournaldb.moc"
