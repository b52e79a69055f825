#include "logcapture.h"
#include "ownprocess.h"
#include "rawsqlite.h"
#include "scratchdir.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {
// Compared as a list, so the order counts as well as the names. The first ten are the columns
// createLegacyJournal makes; the others follow in the order an upgrade appends them, which is why
// a fresh and an upgraded journal can be held against the same list. A new column belongs at the
// end.
const QList<QByteArray> metadataColumns = {"phash",
                                           "pathlen",
                                           "path",
                                           "inode",
                                           "uid",
                                           "gid",
                                           "mode",
                                           "modtime",
                                           "type",
                                           "md5",
                                           "fileid",
                                           "remotePerm",
                                           "filesize",
                                           "ignoredChildrenRemote",
                                           "contentChecksum",
                                           "contentChecksumTypeId",
                                           "e2eMangledName",
                                           "isE2eEncrypted",
                                           "e2eCertificateFingerprint",
                                           "isShared",
                                           "lastShareStateFetchedTimestmap",
                                           "sharedByMe",
                                           "lock",
                                           "lockType",
                                           "lockOwnerDisplayName",
                                           "lockOwnerId",
                                           "lockOwnerEditor",
                                           "lockTime",
                                           "lockTimeout",
                                           "lockToken",
                                           "isLivePhoto",
                                           "livePhotoFile",
                                           "quotaBytesUsed",
                                           "quotaBytesAvailable",
                                           "birthtime",
                                           "birthtimeInode"};

// The first five exist in the legacy table, the other five come with the upgrade, again in table
// order.
const QList<QByteArray> blacklistColumns
        = {"path",        "lastTryEtag",    "lastTryModtime", "retrycount",    "errorstring",
           "lastTryTime", "ignoreDuration", "renameTarget",   "errorCategory", "requestId"};

// Column names in table order. A table that does not exist gives no rows and so an empty list,
// which then fails the comparison instead of raising an SQL error.
QList<QByteArray> columnsOf(RawSqlite &raw, const QByteArray &table)
{
    // The name is pasted into the SQL text, so callers pass plain literals without quotes.
    return raw.column("SELECT name FROM pragma_table_info('" + table + "')");
}

// The tables a journal of an old client holds, before any upgrade.
void createLegacyJournal(const QString &path, const QByteArray &version)
{
    // The connection lasts until the function returns, so the file is free again when the caller
    // opens it with the journal.
    RawSqlite raw(path);
    // metadata_unique_inode is created on purpose: the upgrade has to drop it, and
    // upgradesLegacyJournal looks for its absence. The tables also lack the later columns, such as
    // contentChecksum in uploadinfo and basePath in conflicts.
    raw.exec("CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
             "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"
             "CREATE UNIQUE INDEX metadata_unique_inode ON metadata(inode);"
             "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
             "size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));"
             "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
             "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"
             "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
             "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));");
    // The version argument is three comma-separated numbers, for example "1, 8, 0", which fill
    // major, minor and patch in one go. With fewer or more numbers the INSERT would not match the
    // four columns.
    raw.exec("INSERT INTO version VALUES (" + version + ", '');");
    // The keys come from the journal's own hash, because getFileRecord later has to find these
    // rows by path. The pathlen values 3 and 8 below are the lengths of 'dir' and 'dir/file', and
    // the inodes 11 and 12 must differ to satisfy the unique index.
    const qint64 dirHash = SyncJournalDb::getPHash("dir");
    const qint64 fileHash = SyncJournalDb::getPHash("dir/file");
    raw.exec("INSERT INTO metadata VALUES (" + QByteArray::number(dirHash)
             + ", 3, 'dir', 11, 0, 0, 0, 1000, 2, 'e1');"
               "INSERT INTO metadata VALUES ("
             + QByteArray::number(fileHash)
             + ", 8, 'dir/file', 12, 0, 0, 0, 1000, 0, 'e2');"
               "INSERT INTO blacklist VALUES ('x', 'etag', 5, 1, 'failed');");
}

// Creates or upgrades the file and lets go of it: the journal object is destroyed on return, so
// the caller can open a raw connection to the same path straight away.
bool openJournal(const QString &path)
{
    SyncJournalDb journal(path);
    return journal.open();
}
} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the rows
// for the slot of the same name. A failing QVERIFY or QCOMPARE returns from the function it stands
// in, so later checks may rely on earlier ones. Tests that touch files each make their own
// ScratchDir and share no state. referenceHash sits outside the slots so that it is not run as a
// test.
class TestJournalSchema : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newJournalHasFullSchema()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_test.db"));
        QVERIFY(openJournal(path));

        RawSqlite raw(path);
        // The full list is compared, so a table added to the journal must be added here too, at
        // its place in SQLite's byte order, where capitals sort before small letters.
        const auto tables = raw.column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
        QCOMPARE(tables,
                 (QList<QByteArray>{"async_poll", "blacklist", "caseconflicts", "checksumtype", "conflicts",
                                    "datafingerprint", "downloadinfo", "e2EeFolderLeftovers", "e2EeFolderNamed",
                                    "e2EeFolderReads", "e2EeFolderSetAsideDrops", "e2EeFolderStates",
                                    "e2EeLockedFolders", "flags", "key_value_store", "metadata", "selectivesync",
                                    "uploadinfo", "version"}));
        QCOMPARE(columnsOf(raw, "metadata"), metadataColumns);
        QCOMPARE(columnsOf(raw, "blacklist"), blacklistColumns);
        QCOMPARE(
                columnsOf(raw, "uploadinfo"),
                (QList<QByteArray>{"path", "chunk", "transferid", "errorcount", "size", "modtime", "contentChecksum"}));
        QCOMPARE(columnsOf(raw, "conflicts"),
                 (QList<QByteArray>{"path", "baseFileId", "baseEtag", "baseModtime", "basePath"}));
        QCOMPARE(columnsOf(raw, "caseconflicts"),
                 (QList<QByteArray>{"path", "baseFileId", "baseEtag", "baseModtime", "basePath", "copySize",
                                    "copyModtime"}));
        QCOMPARE(columnsOf(raw, "e2EeLockedFolders"), (QList<QByteArray>{"folderId", "token"}));
        QCOMPARE(columnsOf(raw, "e2EeFolderStates"),
                 (QList<QByteArray>{"folderId", "counter", "keyChecksums", "retiredKeyChecksums", "refusedCounter"}));
        QCOMPARE(columnsOf(raw, "e2EeFolderNamed"), (QList<QByteArray>{"folderId", "counter", "entries", "digest"}));
        QCOMPARE(columnsOf(raw, "e2EeFolderReads"), (QList<QByteArray>{"folderId", "counter"}));
        // The declared type and the default are read as schema text, hence the default is compared
        // with the string "-1" and not with a number.
        QCOMPARE(raw.value("SELECT type FROM pragma_table_info('metadata') WHERE name='quotaBytesUsed'").toByteArray(),
                 QByteArray("BIGINT"));
        QCOMPARE(raw.value("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name='quotaBytesUsed'")
                         .toByteArray(),
                 QByteArray("-1"));

        // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have no SQL
        // text, so the condition leaves just those created by a CREATE INDEX statement.
        const auto indexes
                = raw.column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name");
        QCOMPARE(indexes,
                 (QList<QByteArray>{"blacklist_index", "caseconflicts_basePath", "metadata_e2e_id",
                                    "metadata_e2e_status", "metadata_fileid", "metadata_inode", "metadata_parent",
                                    "metadata_path"}));
        // Exactly one version row may exist. Integers arrive as qint64 and text as QByteArray, so
        // the expected variants use these types; custom holds the text "0", not a number.
        const auto version = raw.rows("SELECT major, minor, patch, custom FROM version");
        QCOMPARE(version.size(), 1);
        QCOMPARE(version.first(), (QVariantList{qint64(35), qint64(0), qint64(5), QByteArray("0")}));
    }

    // Rediscovery does not simply apply to everything below some version: 1.8.1 asks for it and
    // 1.8.2 does not, yet the later 2.2.5 does again and 2.3.0 does not. The rows stand on both
    // sides of each change.
    void upgradesLegacyJournal_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("rediscovery");
        QTest::newRow("1.8.0") << QByteArray("1, 8, 0") << true;
        QTest::newRow("1.8.1") << QByteArray("1, 8, 1") << true;
        QTest::newRow("1.8.2") << QByteArray("1, 8, 2") << false;
        QTest::newRow("2.2.5") << QByteArray("2, 2, 5") << true;
        QTest::newRow("2.3.0") << QByteArray("2, 3, 0") << false;
    }

    // Opens a legacy file once, checks the schema and rows through raw SQL, then reads a row
    // through the journal's own interface.
    void upgradesLegacyJournal()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, rediscovery);
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        createLegacyJournal(path, version);
        QVERIFY(openJournal(path));

        RawSqlite raw(path);
        QCOMPARE(columnsOf(raw, "metadata"), metadataColumns);
        QCOMPARE(columnsOf(raw, "blacklist"), blacklistColumns);
        // A mere presence check is enough for these two tables, as newJournalHasFullSchema already
        // pins their full column lists for a fresh file.
        QVERIFY(columnsOf(raw, "uploadinfo").contains("contentChecksum"));
        QVERIFY(columnsOf(raw, "conflicts").contains("basePath"));
        // A query without a result row gives an invalid QVariant, so isValid tells whether the
        // index exists.
        QVERIFY(!raw.value("SELECT 1 FROM sqlite_master WHERE name='metadata_unique_inode'").isValid());
        QVERIFY(raw.value("SELECT 1 FROM sqlite_master WHERE name='blacklist_index'").isValid());
        QCOMPARE(raw.rows("SELECT major, minor, patch FROM version"),
                 (QList<QVariantList>{{qint64(35), qint64(0), qint64(5)}}));

        // Old rows survive, read the new defaults, and only directories are marked for discovery.
        QCOMPARE(raw.rows("SELECT path, md5, quotaBytesUsed, quotaBytesAvailable FROM metadata ORDER BY path"),
                 (QList<QVariantList>{
                         {QByteArray("dir"), QByteArray(rediscovery ? "_invalid_" : "e1"), qint64(-1), qint64(-1)},
                         {QByteArray("dir/file"), QByteArray("e2"), qint64(-1), qint64(-1)}}));
        // The blacklist gained five columns in the upgrade; its old row must have kept its content
        // through that.
        QCOMPARE(raw.value("SELECT errorstring FROM blacklist WHERE path='x'").toByteArray(), QByteArray("failed"));

        // No call to open is made here: the journal opens itself on first use. A row that never
        // had a birth time reads 0, while an unknown quota reads -1, so the two "not known" values
        // must not be mixed up.
        SyncJournalDb journal(path);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QByteArrayLiteral("dir/file"), &record));
        QCOMPARE(record._inode, quint64(12));
        QCOMPARE(record._birthtime, qint64(0));
        QCOMPARE(record._folderQuota.bytesUsed, qint64(-1));
    }

    // An older journal keeps what is seen of encrypted folders' metadata from its first run on;
    // a counter past the signed range of SQLite's integers comes back as it was.
    void encryptedFolderStatesInOlderJournal()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        createLegacyJournal(path, "2, 3, 0");
        {
            SyncJournalDb journal(path);
            // A folder without a stored state reads as counter 0, not as an error.
            QCOMPARE(journal.e2EeFolderState("12").counter, quint64(0));
            // The shift binds tighter than the bitwise or, so the counter is 2^63 + 5 =
            // 9223372036854775813, six above the largest signed 64-bit integer. The checksums are
            // given out of order because they are a set, in which order must not matter.
            journal.setE2EeFolderState("12", {quint64(1) << 63 | 5, {"bb", "aa"}});
            journal.close();
        }
        // A second object on the same file proves that the state was stored and does not just live
        // in the first object's memory.
        SyncJournalDb reopened(path);
        const SyncJournalDb::E2EeFolderState state = reopened.e2EeFolderState("12");
        QCOMPARE(state.counter, quint64(1) << 63 | 5);
        QCOMPARE(state.keyChecksums, (QSet<QByteArray>{"aa", "bb"}));
        QVERIFY(reopened.e2EeFolderState("13").keyChecksums.isEmpty());
    }

    // An older journal gets the record of set-aside file drops on open; it is kept by folder,
    // whichever form of its id names it, and goes with the folder's other encrypted state.
    void setAsideFileDropsInOlderJournal()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        createLegacyJournal(path, "2, 3, 0");
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.e2EeFolderSetAsideDrops("12").isEmpty());
            // "00000012" and "12" are the same folder, so the first two calls store one entry, not
            // two. Folder 13 is the control that later has to outlive the deletion of folder 12.
            journal.addE2EeFolderSetAsideDrop("00000012", QStringLiteral("d1"));
            journal.addE2EeFolderSetAsideDrop("12", QStringLiteral("d1"));
            journal.addE2EeFolderSetAsideDrop("12", QStringLiteral("d2"));
            journal.addE2EeFolderSetAsideDrop("13", QStringLiteral("d3"));
            journal.close();
        }
        SyncJournalDb reopened(path);
        QCOMPARE(reopened.e2EeFolderSetAsideDrops("12"), (QSet<QString>{"d1", "d2"}));
        // Deletes by the padded form what was mostly added under the short one. Both d1 and d2
        // must go, and folder 13 must keep d3.
        reopened.deleteE2EeFolderState("00000012");
        QVERIFY(reopened.e2EeFolderSetAsideDrops("12").isEmpty());
        QCOMPARE(reopened.e2EeFolderSetAsideDrops("13"), QSet<QString>{"d3"});
    }

    // A journal whose records of encrypted folders know no retired key, refused counter or
    // digest keeps its rows, reads them with none, and stores them from then on.
    void encryptedFolderRecordsWithoutRetiredKeys()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        // Only the version number is newer here; the tables are still the legacy ones, and the two
        // encrypted-folder tables are added by hand below.
        createLegacyJournal(path, "3, 16, 0");
        {
            RawSqlite raw(path);
            // Both tables stop short of the later columns: no retiredKeyChecksums or
            // refusedCounter in the first, no digest in the second. Key checksums are one text
            // separated by spaces, so 'aa bb' has to read back as a set of two.
            raw.exec("CREATE TABLE e2EeFolderStates(folderId VARCHAR(128) PRIMARY KEY,counter INTEGER,"
                     "keyChecksums TEXT);"
                     "CREATE TABLE e2EeFolderNamed(folderId VARCHAR(128) PRIMARY KEY,counter INTEGER,entries BLOB);"
                     "INSERT INTO e2EeFolderStates VALUES ('12', 7, 'aa bb');"
                     "INSERT INTO e2EeFolderNamed VALUES ('12', 7, 'sealed');");
        }
        {
            SyncJournalDb journal(path);
            SyncJournalDb::E2EeFolderState state = journal.e2EeFolderState("12");
            QCOMPARE(state.counter, quint64(7));
            QCOMPARE(state.keyChecksums, (QSet<QByteArray>{"aa", "bb"}));
            QVERIFY(state.retiredKeyChecksums.isEmpty());
            QCOMPARE(state.refusedCounter, quint64(0));
            QCOMPARE(journal.e2EeFolderNamed("12").sealedEntries, QByteArray("sealed"));
            QVERIFY(journal.e2EeFolderNamed("12").digest.isEmpty());
            // One retired counter is small and one is 2^63 + 3, since these values too must
            // survive beyond the signed range.
            state.retiredKeyChecksums = {{"earlier", 41}, {"first", quint64(1) << 63 | 3}};
            state.refusedCounter = 9;
            // The state that was read is changed and written back whole, so the counter and key
            // checksums of the old row travel along with the new fields.
            journal.setE2EeFolderState("12", state);
            journal.setE2EeFolderNamed("12", {8, "sealed again", "digest"});
            journal.close();
        }
        SyncJournalDb reopened(path);
        const SyncJournalDb::E2EeFolderState state = reopened.e2EeFolderState("12");
        QCOMPARE(state.retiredKeyChecksums,
                 (QHash<QByteArray, quint64>{{"earlier", 41}, {"first", quint64(1) << 63 | 3}}));
        QCOMPARE(state.refusedCounter, quint64(9));
        QCOMPARE(reopened.e2EeFolderNamed("12").digest, QByteArray("digest"));
    }

    // A case-clash record of an older journal reads as before, with what the client wrote to the
    // copy unknown; a record written now keeps it.
    void caseClashRecordsOfAnOlderJournal()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        createLegacyJournal(path, "2, 3, 0");
        {
            RawSqlite raw(path);
            // The result is checked because a failed statement would leave no old-style table, and
            // the test would then run against the one the journal creates itself. The table has
            // five columns, without copySize and copyModtime.
            QCOMPARE(raw.exec("CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,"
                              "baseModtime INTEGER,basePath TEXT UNIQUE);"
                              "INSERT INTO caseconflicts VALUES ('a (case clash from x).txt', 'id', 'etag', 5, "
                              "'A.txt');"),
                     SQLITE_OK);
        }
        SyncJournalDb journal(path);
        const ConflictRecord old = journal.caseConflictRecordByPath(QStringLiteral("a (case clash from x).txt"));
        QCOMPARE(old.path, QByteArray("a (case clash from x).txt"));
        QCOMPARE(old.baseFileId, QByteArray("id"));
        QCOMPARE(old.baseEtag, QByteArray("etag"));
        QCOMPARE(old.baseModtime, qint64(5));
        QCOMPARE(old.initialBasePath, QByteArray("A.txt"));
        // -1 stands for "not known". It has to differ from 0, which is a real size for an empty
        // copy.
        QCOMPARE(old.copySize, qint64(-1));
        QCOMPARE(old.copyModtime, qint64(-1));

        ConflictRecord written;
        written.path = "b (case clash from x).txt";
        written.initialBasePath = "B.txt";
        // Zero is chosen on purpose: after reopening it must come back as 0 and not be taken for
        // the unknown value -1.
        written.copySize = 0;
        written.copyModtime = 1700000000;
        journal.setCaseConflictRecord(written);
        journal.close();
        SyncJournalDb reopened(path);
        // Reads by base path this time, so both ways of finding a record are used in this test.
        const ConflictRecord read = reopened.caseConflictRecordByBasePath(QStringLiteral("B.txt"));
        QCOMPARE(read.copySize, qint64(0));
        QCOMPARE(read.copyModtime, qint64(1700000000));
        // Storing a new record must not fill in the unknown values of the old one.
        QCOMPARE(reopened.caseConflictRecordByPath(QStringLiteral("a (case clash from x).txt")).copySize, qint64(-1));
    }

    // Quota columns that were added without a default are brought to the default -1 on open,
    // including rows that already hold other values: 5 and 6 both turn into -1.
    void quotaColumnsGetTheirDefault()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        QVERIFY(openJournal(path));
        {
            RawSqlite raw(path);
            // The parent index needs the journal's own SQL function; the journal creates it again.
            // Such a journal was written before birth times were kept.
            QCOMPARE(raw.exec("DROP INDEX metadata_parent; ALTER TABLE metadata DROP COLUMN birthtimeInode; ALTER "
                              "TABLE metadata DROP COLUMN birthtime; ALTER TABLE metadata DROP COLUMN quotaBytesUsed; "
                              "ALTER TABLE metadata DROP COLUMN quotaBytesAvailable;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"
                              "ALTER TABLE metadata ADD COLUMN quotaBytesAvailable BIGINT;"
                              "INSERT INTO metadata (phash, path, type, quotaBytesUsed, quotaBytesAvailable) VALUES "
                              "(1, 'q', 2, 5, 6);"),
                     SQLITE_OK);
        }
        // This open does the repair. The birth time columns were dropped above as well, so they
        // are added again behind the quota pair, which gives the order metadataColumns expects.
        QVERIFY(openJournal(path));
        RawSqlite raw(path);
        QCOMPARE(columnsOf(raw, "metadata"), metadataColumns);
        QCOMPARE(raw.rows("SELECT quotaBytesUsed, quotaBytesAvailable FROM metadata WHERE path='q'"),
                 (QList<QVariantList>{{qint64(-1), qint64(-1)}}));
    }

    // A journal that kept birth times without the inode they were read with: its rows read none
    // (an older release may have rewritten their inodes since) until written again.
    void birthTimesWithoutTheirInode()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        {
            // The current journal writes the row first, so it is complete and valid before one
            // column is taken away from it.
            SyncJournalDb journal(path);
            SyncJournalFileRecord rec;
            rec._path = "d";
            rec._type = VAzerEnums::ItemTypeDirectory;
            rec._inode = 12;
            rec._birthtime = 1700000004123456789;
            QVERIFY(journal.setFileRecord(rec));
            journal.close();
        }
        {
            RawSqlite raw(path);
            // The birth time itself stays in the row; just the inode that vouches for it is lost.
            // The parent index has to go first, as in quotaColumnsGetTheirDefault.
            QCOMPARE(raw.exec("DROP INDEX metadata_parent; ALTER TABLE metadata DROP COLUMN birthtimeInode;"),
                     SQLITE_OK);
        }
        SyncJournalDb journal(path);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QByteArrayLiteral("d"), &record));
        QCOMPARE(record._inode, quint64(12));
        QCOMPARE(record._birthtime, qint64(0));
        // The inode passed here is 12, the same as the row's, so the new time counts as belonging
        // to this file and is returned by the next read.
        QVERIFY(journal.setBirthTimes({{"d", 12, 1700000009000000000}}));
        QVERIFY(journal.getFileRecord(QByteArrayLiteral("d"), &record));
        QCOMPARE(record._birthtime, qint64(1700000009000000000));
        // Closed before the raw connection opens, because the journal would otherwise still hold
        // its lock on the file.
        journal.close();
        RawSqlite raw(path);
        QCOMPARE(columnsOf(raw, "metadata"), metadataColumns);
    }

    void encryptionStatusRepair_data()
    {
        // Each version is written as the SET part of an UPDATE statement, since it replaces the
        // numbers of a journal that already exists. Only the 3.16.0 row expects a repair, which
        // turns the state of the file in the encrypted folder from 0 into 4.
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<qint64>("expectedState");
        QTest::newRow("3.16.0") << QByteArray("major=3, minor=16, patch=0") << qint64(4);
        QTest::newRow("3.17.0") << QByteArray("major=3, minor=17, patch=0") << qint64(0);
        QTest::newRow("current") << QByteArray("major=35, minor=0, patch=5") << qint64(0);
    }

    // Builds a current journal, sets its version back and opens it again, so that the upgrade runs
    // over rows with known states.
    void encryptionStatusRepair()
    {
        QFETCH(QByteArray, version);
        QFETCH(qint64, expectedState);
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        {
            SyncJournalDb journal(path);
            // QVERIFY inside the lambda returns from the lambda alone: a failed write marks the
            // test as failed, but the remaining writes still run.
            const auto write = [&](const QByteArray &p, VAzerEnums::ItemType type, int state) {
                SyncJournalFileRecord rec;
                rec._path = p;
                rec._type = type;
                rec._modtime = 1;
                rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(state);
                QVERIFY(journal.setFileRecord(rec));
            };
            // E is an encrypted folder and P a plain one. Of the five rows just E/f may change: E
            // already has its state, E/v is a virtual file, and P/f lies in a folder that is not
            // encrypted.
            write("E", VAzerEnums::ItemTypeDirectory, 1);
            write("E/f", VAzerEnums::ItemTypeFile, 0);
            write("E/v", VAzerEnums::ItemTypeVirtualFile, 0);
            write("P", VAzerEnums::ItemTypeDirectory, 0);
            write("P/f", VAzerEnums::ItemTypeFile, 0);
            journal.close();
        }
        {
            RawSqlite raw(path);
            // Has to happen after the journal is closed and before openJournal, which reads this
            // version to decide about the repair.
            raw.exec("UPDATE version SET " + version + ";");
        }
        QVERIFY(openJournal(path));
        RawSqlite raw(path);
        QCOMPARE(raw.rows("SELECT path, isE2eEncrypted FROM metadata ORDER BY path"),
                 (QList<QVariantList>{{QByteArray("E"), qint64(1)},
                                      {QByteArray("E/f"), expectedState},
                                      {QByteArray("E/v"), qint64(0)},
                                      {QByteArray("P"), qint64(0)},
                                      {QByteArray("P/f"), qint64(0)}}));
    }

    void secondOpenChangesNoSchema()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        createLegacyJournal(path, "2, 3, 0");
        QVERIFY(openJournal(path));
        qint64 schemaVersion = 0;
        {
            // SQLite raises schema_version with each change to the schema, so an equal number
            // after the second open shows that no table, column or index was created, dropped or
            // altered.
            RawSqlite raw(path);
            schemaVersion = raw.value("PRAGMA schema_version").toLongLong();
        }
        QVERIFY(openJournal(path));
        RawSqlite raw(path);
        QCOMPARE(raw.value("PRAGMA schema_version").toLongLong(), schemaVersion);
    }

    void pragmasFollowEnvironment_data()
    {
        QTest::addColumn<QByteArray>("journalMode");
        QTest::addColumn<QByteArray>("lockingMode");
        QTest::addColumn<QByteArray>("tempStore");
        QTest::addColumn<QByteArray>("storedMode");
        QTest::addColumn<QByteArray>("synchronous");
        // Empty values stand for the defaults: WAL with synchronous NORMAL.
        QTest::newRow("defaults") << QByteArray() << QByteArray() << QByteArray() << QByteArray("wal")
                                  << QByteArray("NORMAL");
        // Leaving WAL also moves synchronous from NORMAL to FULL, so the two expected columns
        // change together.
        QTest::newRow("delete") << QByteArray("delete") << QByteArray() << QByteArray() << QByteArray("delete")
                                << QByteArray("FULL");
        // "Wal" in mixed case is accepted, and the stored mode still reads "wal".
        QTest::newRow("Wal, normal locking, memory")
                << QByteArray("Wal") << QByteArray("NORMAL") << QByteArray("MEMORY") << QByteArray("wal")
                << QByteArray("NORMAL");
        // Values that are not recognised have the same outcome as no value at all, so the expected
        // columns match the "defaults" row.
        QTest::newRow("unknown values are refused") << QByteArray("delete; DROP TABLE metadata") << QByteArray("x")
                                                    << QByteArray("1;") << QByteArray("wal") << QByteArray("NORMAL");
    }

    void pragmasFollowEnvironment()
    {
        QFETCH(QByteArray, journalMode);
        QFETCH(QByteArray, lockingMode);
        QFETCH(QByteArray, tempStore);
        QFETCH(QByteArray, storedMode);
        QFETCH(QByteArray, synchronous);
        // The settings are passed as environment variables and must be in place before the journal
        // below opens. QFETCH comes first because the values are taken from the current row.
        PARVELL_IN_OWN_PROCESS({{"QUENMARK_SQLITE_JOURNAL_MODE", journalMode},
                                {"QUENMARK_SQLITE_LOCKING_MODE", lockingMode},
                                {"QUENMARK_SQLITE_TEMP_STORE", tempStore}});

        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        // Capturing starts before the journal opens, since the messages checked below are logged
        // during open.
        LogCapture capture;
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        QVERIFY(capture.contains(QStringLiteral("sqlite3 synchronous= \"%1\"").arg(QString::fromLatin1(synchronous))));
        // The message about temp_store is expected for "MEMORY" and for nothing else; with "1;" or
        // an empty value it must be absent.
        QCOMPARE(capture.contains(QStringLiteral("sqlite3 with temp_store = \"MEMORY\"")), tempStore == "MEMORY");

        {
            // With the exclusive default no one else can read the journal while it is open.
            RawSqlite other(path);
            // Preparing alone already has to read the schema from the file, so it fails while
            // another connection holds the exclusive lock, and no step is needed. The plain C call
            // gives the result code to compare, and finalizing a null statement after a failure
            // does nothing.
            sqlite3_stmt *stmt = nullptr;
            const int rc = sqlite3_prepare_v2(other.handle(), "SELECT count(*) FROM metadata", -1, &stmt, nullptr);
            sqlite3_finalize(stmt);
            QCOMPARE(rc == SQLITE_OK, lockingMode == "NORMAL");
        }
        journal.close();
        RawSqlite raw(path);
        // WAL mode is recorded in the database file, so a fresh connection reports what the
        // journal left there.
        QCOMPARE(raw.value("PRAGMA journal_mode").toByteArray(), storedMode);
        // One row carries a DROP TABLE statement in its journal mode, so the table must still be
        // present afterwards.
        QVERIFY(raw.value("SELECT 1 FROM sqlite_master WHERE name='metadata'").isValid());
    }

    void pathHash_data()
    {
        // The lengths are picked around the 24-byte block of the hash: 24 bytes fill one block
        // with nothing left over, 25 leave a single byte. The last row is 28 bytes long and has
        // bytes above 0x7f, which would give another hash if they were read as signed.
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("abc") << QByteArray("abc");
        QTest::newRow("24 bytes") << QByteArray("abcdefghijklmnopqrstuvwx");
        QTest::newRow("25 bytes") << QByteArray("abcdefghijklmnopqrstuvwxy");
        QTest::newRow("high bytes") << QByteArray("\xff\xfe\x80/\xc3\xa4\xc3\xb6\xc3\xbc/0123456789abcdef\x01");
    }

    void pathHash()
    {
        QFETCH(QByteArray, path);
        QCOMPARE(SyncJournalDb::getPHash(path), referenceHash(path));
        // Comparing two implementations would not notice if both changed alike, so two results are
        // pinned as numbers. Stored rows are keyed by this hash, and a different value would make
        // the rows of existing journals unfindable.
        if (path.isEmpty())
            QCOMPARE(SyncJournalDb::getPHash(path), qint64(-8235331962034358849LL));
        if (path == "abc")
            QCOMPARE(SyncJournalDb::getPHash(path), qint64(-7155887566424083901LL));
    }

    // parent_hash(path) of the stored rows must equal getPHash of the directory, or listing fails.
    void parentHashMatchesPathHash()
    {
        ScratchDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        // The last path is stored without its directories from "deeper" to "four", and its parent
        // is 36 bytes long, so hashing that parent takes one full block and a rest of 12.
        for (const char *p : {"top", "top/mid", "top/mid/leaf", "top/mid/leaf/deeper/than/twenty/four/bytes"}) {
            SyncJournalFileRecord rec;
            rec._path = p;
            rec._modtime = 1;
            rec._type = VAzerEnums::ItemTypeDirectory;
            QVERIFY(journal.setFileRecord(rec));
        }
        // Collects paths through the callback, which runs during the listFilesInPath call, so the
        // captured local list is still alive.
        const auto children = [&](const QByteArray &parent) {
            QByteArrayList paths;
            journal.listFilesInPath(parent, [&](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
            return paths;
        };
        // The empty path is the root. Just "top" is listed, not the deeper entries, as a listing
        // covers direct children.
        QCOMPARE(children(""), QByteArrayList{"top"});
        QCOMPARE(children("top/mid"), QByteArrayList{"top/mid/leaf"});
        // This parent has no row of its own; the listing goes by the hash of its path and finds
        // the child all the same.
        QCOMPARE(children("top/mid/leaf/deeper/than/twenty/four"),
                 QByteArrayList{"top/mid/leaf/deeper/than/twenty/four/bytes"});
    }

    void journalName()
    {
        ScratchDir dir;
        const QUrl url(QStringLiteral("https://cloud.example.net/"));
        const QString name
                = SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/remote"), QStringLiteral("alice"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch(),
                 qPrintable(name));
        // The same input has to give the same name again, or an existing journal would not be
        // found on the next start. A different user or remote path must give another name, so that
        // two syncs do not share a file.
        QCOMPARE(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/remote"), QStringLiteral("alice")), name);
        QVERIFY(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/remote"), QStringLiteral("bob")) != name);
        QVERIFY(SyncJournalDb::makeDbName(dir.path(), url, QStringLiteral("/other"), QStringLiteral("alice")) != name);
        // The writability probe leaves nothing behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void migrationOfTheOldName_data()
    {
        QTest::addColumn<QStringList>("oldFiles");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("newFiles");
        // The lists hold suffixes, where the empty one is the database file itself. In the last
        // row the missing -wal makes the migration report failure although the main file has
        // already moved; what became of -shm is not checked.
        QTest::newRow("nothing to migrate") << QStringList() << true << QStringList();
        QTest::newRow("all three") << QStringList{"", "-wal", "-shm"} << true << QStringList{"", "-wal", "-shm"};
        QTest::newRow("wal missing") << QStringList{"", "-shm"} << false << QStringList{""};
    }

    void migrationOfTheOldName()
    {
        QFETCH(QStringList, oldFiles);
        QFETCH(bool, result);
        QFETCH(QStringList, newFiles);
        ScratchDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        const QString oldName = local + QStringLiteral(".vazer_journal.db");
        const QString newName = local + QStringLiteral(".sync_0123456789ab.db");
        // Each old file contains its own suffix, for example "old-wal", so the contents later show
        // which file ended up under which name.
        for (const QString &suffix : oldFiles)
            dir.writeFile(QStringLiteral(".vazer_journal.db") + suffix, "old" + suffix.toUtf8());
        // A leftover under the new name is in the way of the rename. With all three old files
        // present it must be replaced, which the content check "old-wal" against "stale" proves.
        dir.writeFile(QStringLiteral(".sync_0123456789ab.db-wal"), "stale");

        LogCapture capture;
        QCOMPARE(SyncJournalDb::maybeMigrateDb(local, newName), result);
        // With no old database there is nothing to move, and the file already under the new name
        // must stay.
        if (oldFiles.isEmpty()) {
            QVERIFY(QFile::exists(newName + QStringLiteral("-wal")));
            return;
        }
        for (const QString &suffix : newFiles) {
            QFile file(newName + suffix);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), "old" + suffix.toUtf8());
            // The old name must be gone as well, which tells a move from a copy.
            QVERIFY(!QFile::exists(oldName + suffix));
        }
        // The message is expected exactly when the migration returned false, so a failure never
        // goes unlogged and a success logs no warning.
        QCOMPARE(capture.contains(QStringLiteral("Database migration: could not rename")), !result);
    }

private:
    // The hash written out byte by byte, independent of the word reads of the journal's version.
    static qint64 referenceHash(const QByteArray &key)
    {
        // Three 64-bit words carry the state. All arithmetic on them is unsigned, so overflow
        // wraps around, which the hash depends on.
        quint64 a = 0, b = 0, c = 0x9e3779b97f4a7c13ULL;
        // The cast through quint8 keeps 0xff as 255. A signed char would turn into -1 and set all
        // upper bits of the word.
        const auto byte = [&](qsizetype i) { return quint64(quint8(key.at(i))); };
        const auto mix = [&] {
            const int shifts[12] = {43, 9, 8, 38, 23, 5, 35, 49, 11, 12, 18, 22};
            quint64 *words[3] = {&a, &b, &c};
            for (int step = 0; step < 12; ++step) {
                // The roles rotate with each step: step 0 changes a using b and c, step 1 changes
                // b using c and a, step 2 changes c using a and b. Twelve steps give each word
                // four turns, and neither the order nor the shifts can be altered without changing
                // the result.
                quint64 &x = *words[step % 3];
                quint64 &y = *words[(step + 1) % 3];
                quint64 &z = *words[(step + 2) % 3];
                x -= y;
                x -= z;
                // The shift goes left for b's steps, right otherwise.
                x ^= (step % 3 == 1) ? (z << shifts[step]) : (z >> shifts[step]);
            }
        };
        qsizetype pos = 0;
        // Takes full blocks only. A key of exactly 24 bytes goes through here once and leaves an
        // empty rest.
        for (; key.size() - pos >= 24; pos += 24) {
            for (int i = 0; i < 8; ++i) {
                // The first byte lands in the lowest eight bits, so the result does not depend on
                // the byte order of the machine.
                a += byte(pos + i) << (8 * i);
                b += byte(pos + 8 + i) << (8 * i);
                c += byte(pos + 16 + i) << (8 * i);
            }
            mix();
        }
        // The full key length goes in, not the length of the rest, and it is added before the last
        // mix.
        c += quint64(key.size());
        const qsizetype rest = key.size() - pos;
        // The rest is at most 23 bytes: eight go to a, eight to b, seven to c. In c the lowest
        // byte is left to the length, so byte 16 is shifted by 8 and byte 22 by 56. For "abc" this
        // gives a = 0x636261, b = 0 and c raised by 3.
        for (qsizetype i = 0; i < rest; ++i) {
            if (i < 8)
                a += byte(pos + i) << (8 * i);
            else if (i < 16)
                b += byte(pos + i) << (8 * (i - 8));
            else
                c += byte(pos + i) << (8 * (i - 15));
        }
        // Runs even when the rest is empty, so an empty key and a key of whole blocks get this
        // final round too.
        mix();
        // The same 64 bits are returned as a signed number, since SQLite integers are signed; the
        // pinned values in pathHash are negative for this reason.
        return qint64(c);
    }
};

// No GUI application is needed. The class with Q_OBJECT is defined in this source file and not in
// a header, so the moc output has to be included after it, or the meta-object code would be
// missing at link time.
QTEST_GUILESS_MAIN(TestJournalSchema)
#include "testjournalschema.moc"
