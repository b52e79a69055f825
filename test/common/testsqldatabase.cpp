/*
 * Exercises SqlDatabase, SqlQuery and PreparedSqlQueryManager against real SQLite files, with a
 * new scratch folder in each test. It covers the replacement of damaged files, waiting for locks,
 * the types values are stored as, and what happens to statements when their connection closes.
 * RawSqlite opens independent connections that prepare or inspect a file, and LogCapture shows
 * which path the code took. Setup connections live in their own blocks so that they are closed
 * before the connection under test opens.
 */
#include "logcapture.h"
#include "preparedsqlquerymanager.h"
#include "rawsqlite.h"
#include "scratchdir.h"
#include "sqldatabase.h"
#include "sqlquery.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {
// A file that cannot be opened reads as empty. Callers who need the file to exist therefore check
// for non-empty content as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files a crashed writer leaves: a database whose table pages are damaged and a write-ahead
// log with changes not yet copied into it.
void writeDamagedDatabaseWithWal(const ScratchDir &dir, const QString &path)
{
    const QString live = dir.filePath(QStringLiteral("live.sqlite"));
    RawSqlite raw(live);
    // The page size has to be set before the first table is made, as it fixes the byte offsets
    // damaged below. Automatic checkpoints are off so that later changes stay in the log.
    raw.exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    raw.exec("CREATE TABLE t(a TEXT); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<500) "
             "INSERT INTO t SELECT printf('row %d with some padding text', x) FROM n;");
    // Moves table t from the log into the database file, so that its pages exist there to be
    // damaged. Table u is created afterwards and is found in the log alone.
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    raw.exec("CREATE TABLE u(b TEXT); INSERT INTO u VALUES ('pending');");
    // The copies are taken while the raw connection is still open: closing the last connection
    // would copy the log into the database and remove it.
    for (const char *suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::copy(live + QLatin1String(suffix), path + QLatin1String(suffix)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Skips three pages of 1024 bytes and overwrites the next four, bytes 3072 to 7167. The header
    // stays intact, so the file still opens as a database and the damage shows up in the
    // consistency check.
    file.seek(1024 * 3);
    file.write(QByteArray(1024 * 4, '\x5a'));
}

QStringList asideFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.broken-*")}, QDir::Files | QDir::Hidden);
}
} // namespace

class TestSqlDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void brokenFileIsReplacedWhenWritable_data()
    {
        QTest::addColumn<bool>("pendingWal");
        QTest::newRow("not a database") << false;
        QTest::newRow("damaged pages with a pending wal") << true;
    }

    void brokenFileIsReplacedWhenWritable()
    {
        QFETCH(bool, pendingWal);
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        if (pendingWal) {
            writeDamagedDatabaseWithWal(dir, path);
            // A failing QVERIFY inside the helper returns from the helper alone, so the test has
            // to stop itself here.
            if (QTest::currentTestFailed())
                return;
        } else {
            dir.writeFile(QStringLiteral("db.sqlite"), QByteArray("this is no database, just text").repeated(200));
        }
        // Read before opening, because opening moves the broken files away.
        const QByteArray original = readAll(path);
        const QByteArray originalWal = readAll(path + QStringLiteral("-wal"));

        LogCapture capture;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        QVERIFY(db.isOpen());
        QCOMPARE(capture.count(QtCriticalMsg, QStringLiteral("Consistency check failed, removing broken db")), 1);
        QVERIFY(capture.contains(path));

        SqlQuery tables("SELECT count(*) FROM sqlite_master", db);
        QVERIFY(tables.next().hasData);
        // No tables at all: neither t nor the pending u may turn up in the new database.
        QCOMPARE(tables.intValue(0), 0);
        // Nothing of the broken file may be replayed into the new one.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));

        // The damaged file is kept aside with its log, never deleted.
        const QStringList aside = asideFiles(dir.path());
        QVERIFY(!aside.isEmpty());
        // Entries are sorted by name, so the database precedes its own "-wal" companion, whose
        // name merely extends it.
        const QString asideDb = dir.filePath(aside.first());
        QCOMPARE(readAll(asideDb), original);
        if (pendingWal) {
            QVERIFY(!originalWal.isEmpty());
            QCOMPARE(readAll(asideDb + QStringLiteral("-wal")), originalWal);
        }
    }

    void brokenFileIsKeptWhenReadOnly()
    {
        ScratchDir dir;
        const QByteArray content = QByteArray("garbage").repeated(300);
        const QString path = dir.writeFile(QStringLiteral("db.sqlite"), content);
        LogCapture capture;
        SqlDatabase db;
        // A read-only open must leave the folder as it found it: it fails, and the file is neither
        // moved aside nor changed.
        QVERIFY(!db.openReadOnly(path));
        QVERIFY(!db.isOpen());
        QVERIFY(capture.contains(QStringLiteral("Consistency check failed in readonly mode, giving up")));
        QCOMPARE(readAll(path), content);
        QVERIFY(asideFiles(dir.path()).isEmpty());
    }

    void openingTwiceKeepsTheConnection()
    {
        ScratchDir dir;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("db.sqlite"))));
        sqlite3 *handle = db.sqliteDb();
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("other.sqlite"))));
        // The second call succeeds without looking at its path: the connection stays on the first
        // file, and "other.sqlite" is not even created.
        QCOMPARE(db.sqliteDb(), handle);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other.sqlite"))));
    }

    // A lock held by someone else is waited for a bounded time and reported; the file stays.
    void lockedDatabaseIsRetriedAndKept()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        SqlDatabase early;
        // The same waits as in production, only shorter.
        early.setBusyWait(50, 1000);
        {
            RawSqlite setup(path);
            setup.exec("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (7);");
        }
        QVERIFY(early.openOrCreateReadWrite(path));

        {
            RawSqlite holder(path);
            // The exclusive transaction with a pending insert locks out the other connections
            // until the rollback below.
            QCOMPARE(holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES (8);"),
                     SQLITE_OK);

            SqlDatabase late;
            late.setBusyWait(50, 1000);
            QVERIFY(!late.openOrCreateReadWrite(path));
            QVERIFY(!late.isOpen());
            // The low byte holds SQLite's primary result code; the higher bits may carry an
            // extended code that tells more about the cause.
            QCOMPARE(late.errorId() & 0xff, SQLITE_BUSY);

            // A connection that was open before the lock was taken has to report it too, not just
            // one that is opening.
            SqlQuery insert("INSERT INTO t VALUES (9)", early);
            QVERIFY(!insert.exec());
            QCOMPARE(insert.errorId(), SQLITE_BUSY);
            holder.exec("ROLLBACK;");
        }

        QVERIFY(asideFiles(dir.path()).isEmpty());
        early.close();
        RawSqlite check(path);
        // Just the 7 from the setup is left: the 8 was rolled back and the 9 was refused.
        QCOMPARE(check.value("SELECT group_concat(a) FROM t").toByteArray(), QByteArray("7"));
    }

    void bindingsRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("storedType");

        // A null string becomes SQL NULL, while an empty one that is not null stays an empty text.
        // Mixing them up would turn "no value" into "empty value".
        QTest::newRow("null string") << QVariant(QString()) << QByteArray("null");
        QTest::newRow("empty string") << QVariant(QString(QLatin1String(""))) << QByteArray("text");
        QTest::newRow("unicode string") << QVariant(QStringLiteral("Grüße/日本")) << QByteArray("text");
        // Byte arrays are stored as text, with their length given explicitly, so the zero byte in
        // the middle does not cut the value short.
        QTest::newRow("bytes") << QVariant(QByteArray("a\0b\xc3\xa4", 5)) << QByteArray("text");
        QTest::newRow("empty bytes") << QVariant(QByteArray("")) << QByteArray("text");
        QTest::newRow("int") << QVariant(-42) << QByteArray("integer");
        QTest::newRow("bool") << QVariant(true) << QByteArray("integer");
        QTest::newRow("max int64") << QVariant(std::numeric_limits<qint64>::max()) << QByteArray("integer");
        QTest::newRow("min int64") << QVariant(std::numeric_limits<qint64>::min()) << QByteArray("integer");
        // 4294967295 does not fit a signed 32-bit integer and would come back as -1 if it were
        // bound as one.
        QTest::newRow("uint32 max") << QVariant(std::numeric_limits<uint>::max()) << QByteArray("integer");
        QTest::newRow("double") << QVariant(2.5) << QByteArray("real");
    }

    // The pages a read left in the cache are given back, and the connection reads on as before.
    void cachedPagesAreReleased()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        {
            RawSqlite raw(path);
            raw.exec("CREATE TABLE t(a TEXT); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE "
                     "x<2000) "
                     "INSERT INTO t SELECT printf('%0200d', x) FROM n;");
        }
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        const auto cacheUsed = [&db] {
            int current = 0;
            int highest = 0;
            sqlite3_db_status(db.sqliteDb(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
            return current;
        };
        // The leading wildcard forces a scan of the whole table, which fills the page cache. Of
        // the numbers 1 to 2000, 200 end in 1.
        const auto count = [&db] {
            SqlQuery select("SELECT count(*) FROM t WHERE a LIKE '%1'", db);
            return select.exec() && select.next().hasData ? select.int64Value(0) : -1;
        };
        QCOMPARE(count(), 200);
        const int filled = cacheUsed();
        // The rows hold 2000 times 200 bytes, about 400 KB, so more than 200 KiB must be cached
        // before the release means anything.
        QVERIFY2(filled > 200 * 1024, qPrintable(QString::number(filled)));
        db.releaseCachedMemory();
        QVERIFY2(cacheUsed() < filled / 4, qPrintable(QStringLiteral("%1 of %2").arg(cacheUsed()).arg(filled)));
        QCOMPARE(count(), 200);
    }

    void bindingsRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, storedType);
        ScratchDir dir;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("db.sqlite"))));
        QVERIFY(SqlQuery("CREATE TABLE t(v)", db).exec());

        SqlQuery insert("INSERT INTO t VALUES (?1)", db);
        // Parameters are numbered from 1, result columns from 0.
        insert.bindValue(1, value);
        QVERIFY(insert.exec());

        SqlQuery select("SELECT v, typeof(v) FROM t", db);
        QVERIFY(select.exec());
        QVERIFY(select.next().hasData);
        QCOMPARE(select.baValue(1), storedType);
        QCOMPARE(select.nullValue(0), storedType == "null");
        switch (value.typeId()) {
        case QMetaType::QString:
            QCOMPARE(select.stringValue(0).isNull(), value.toString().isNull());
            QCOMPARE(select.stringValue(0), value.toString());
            break;
        case QMetaType::QByteArray:
            QCOMPARE(select.baValue(0), value.toByteArray());
            break;
        case QMetaType::Double:
            QCOMPARE(select.stringValue(0), QStringLiteral("2.5"));
            break;
        default:
            QCOMPARE(select.int64Value(0), value.toLongLong());
        }
    }

    void typedBindings()
    {
        ScratchDir dir;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("db.sqlite"))));
        SqlQuery query("SELECT ?1, ?2, ?3", db);
        enum Small { Seven = 7 };
        query.bindValue(1, Seven);
        query.bindValue(2, quint64(1) << 40);
        query.bindValue(3, qint64(-1));
        // next() runs a statement that was not started with exec(). The value 1 << 40 shows that
        // no 32-bit step lies in between.
        QVERIFY(query.next().hasData);
        QCOMPARE(query.intValue(0), 7);
        QCOMPARE(query.int64Value(1), qint64(1) << 40);
        QCOMPARE(query.int64Value(2), qint64(-1));
    }

    void execAndNext()
    {
        ScratchDir dir;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("db.sqlite"))));
        QVERIFY(SqlQuery("CREATE TABLE t(v INTEGER)", db).exec());
        SqlQuery insert("INSERT INTO t VALUES (1), (2)", db);
        QVERIFY(insert.exec());
        QCOMPARE(insert.numRowsAffected(), 2);

        SqlQuery select("  select v FROM t ORDER BY v  ", db);
        // Surrounding blanks are trimmed, and a lower-case "select" is still recognised as a query
        // that returns rows.
        QCOMPARE(select.lastQuery(), QByteArray("select v FROM t ORDER BY v"));
        QVERIFY(select.isSelect());
        QVERIFY(select.exec());
        auto step = select.next();
        QVERIFY(step.ok && step.hasData);
        QCOMPARE(select.intValue(0), 1);
        QVERIFY(select.next().hasData);
        step = select.next();
        // The end of the rows is a success without data, so a caller tells it from a failure by
        // step.ok.
        QVERIFY(step.ok && !step.hasData);

        LogCapture capture;
        SqlQuery returning("INSERT INTO t VALUES (3) RETURNING v", db);
        // exec() expects a writing statement to finish in one step. A RETURNING clause yields a
        // row instead, which is passed on as SQLITE_ROW without a log message.
        QVERIFY(!returning.exec());
        QCOMPARE(returning.errorId(), SQLITE_ROW);
        QVERIFY(capture.entries().isEmpty());

        SqlQuery blank(db);
        // Blank text is no syntax error for SQLite, but no statement comes of it, so the later
        // exec() has to refuse.
        QCOMPARE(blank.prepare("   \n "), 0);
        QVERIFY(!blank.exec());
        QVERIFY(capture.contains(QStringLiteral("Can't exec query, statement unprepared.")));

        SqlQuery bad(db);
        QVERIFY(bad.prepare("SELEKT nothing", true) != SQLITE_OK);
        QVERIFY(!bad.error().isEmpty());
    }

    void closeFinalizesAndCacheReprepares()
    {
        ScratchDir dir;
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        SqlDatabase db;
        PreparedSqlQueryManager manager;
        QVERIFY(db.openOrCreateReadWrite(path));
        // Left alive across the close below: closing finalizes statements that still belong to the
        // connection, and using one afterwards fails instead of touching a dead handle.
        SqlQuery direct("SELECT 1", db);

        {
            const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT ?1", db);
            QVERIFY(query);
            query->bindValue(1, 5);
            QVERIFY(query->next().hasData);
            QCOMPARE(query->intValue(0), 5);
        }
        {
            // The previous user's binding is gone.
            const auto query = manager.get(PreparedSqlQueryManager::GetFileRecordQuery);
            QVERIFY(query);
            QVERIFY(query->next().hasData);
            QVERIFY(query->nullValue(0));
        }

        db.close();
        QVERIFY(!direct.exec());
        QVERIFY(db.openOrCreateReadWrite(path));
        // The key is the same but the connection is new, so the statement is prepared again from
        // the text given now: 1 + 1 gives 2, where the earlier text would give 1.
        const auto again = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT ?1 + 1", db);
        QVERIFY(again);
        again->bindValue(1, 1);
        QVERIFY(again->next().hasData);
        QCOMPARE(again->intValue(0), 2);
    }

    void transactions()
    {
        ScratchDir dir;
        SqlDatabase db;
        QVERIFY(!db.transaction());
        QVERIFY(db.openOrCreateReadWrite(dir.filePath(QStringLiteral("db.sqlite"))));
        QVERIFY(db.transaction());
        // Transactions do not nest. The second start fails and reports an error but leaves the
        // first one open, which is why the commit after it succeeds once.
        QVERIFY(!db.transaction());
        QVERIFY(!db.error().isEmpty());
        QVERIFY(db.commit());
        QVERIFY(!db.commit());
    }
};

QTEST_GUILESS_MAIN(TestSqlDatabase)
#include "testsqldatabase.moc"
