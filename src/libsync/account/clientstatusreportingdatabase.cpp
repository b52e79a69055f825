/*
 * Keeps one row per status name, with a count and a last time, in an SQLite file chosen by
 * account, and a key-value table for the last report time and a hash of the status names. The
 * constructor opens the connection, creates both tables and compares the hash, and _isInitialized
 * becomes true only if all of that succeeds. Methods that run a query lock _mutex themselves, so
 * they are called without holding it. Failures are logged and come back as an error, false or an
 * empty value.
 */
#include "clientstatusreportingdatabase.h"

#include "account.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "brackwind.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {
// These keys name rows in existing files. Under a new key the old timestamp would no longer be
// found and would read as 0.
const QString lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
const QString statusNamesHashKey = QStringLiteral("statusNamesHash");

// Hashes the names joined in numeric order, followed by Count as text, now "7", into 32 hex
// characters. Renaming, adding or swapping statuses therefore changes the result.
QByteArray statusNamesHash()
{
    QByteArray names;
    for (int status = 0; status < ClientStatusReportingStatus::Count; ++status) {
        names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
    }
    names += QByteArray::number(ClientStatusReportingStatus::Count);
    return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
}
} // namespace

QString ClientStatusReportingDatabase::databasePath(const Account *account)
{
    // Both values go in with one arg() call, so a "%2" inside the user name is not taken for a
    // placeholder.
    const QString key = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    // The first 6 of the 16 digest bytes become 12 hex characters, giving ".userdata_", 12
    // characters and ".db". Changing the key or the length points the account at another file and
    // leaves its counts behind.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).left(6).toHex();
    return ConfigFile().configPath() + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest));
}

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
{
    // A connection of this store's own: several accounts, or one account set up again, may
    // hold stores at the same time.
    const QString connectionName
            = QStringLiteral("clientstatusreporting_%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    // The object's address is unique among live stores. Adding a connection under a name already
    // in use would replace the other one.
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    _database.setDatabaseName(databasePath(account));
    // An early return leaves the connection registered; the destructor removes it whether or not
    // it was opened.
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    QSqlQuery query(_database);
    // The primary key on name is what the ON CONFLICT(name) clause of the later insert relies on.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting("
                                   "name VARCHAR(4096) PRIMARY KEY,"
                                   "status INTEGER(8),"
                                   "count INTEGER,"
                                   "lastOccurrence INTEGER(8))"))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not setup client clientstatusreporting table:" << query.lastError().text();
        return;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue("
                                   "key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))"))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }
    // Has to come last, as it reads and writes keyvalue and may delete from clientstatusreporting.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    // Read before the handle is reset, because an empty QSqlDatabase no longer knows the name.
    const QString connectionName = _database.connectionName();
    if (_database.isOpen()) {
        _database.close();
    }
    // The connection can only go once no handle refers to it any more.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const QByteArray hash = statusNamesHash();
    // A new file has no hash yet, so it takes the path below: the delete finds no rows and the
    // hash is stored for the first time.
    if (getStatusNamesHash() == hash) {
        return true;
    }
    // Stored counts belong to other names: drop them.
    if (!deleteClientStatusReportingRecords()) {
        return false;
    }
    // Written only after the delete has worked. In the opposite order, a failed delete would leave
    // old counts under the new hash, and the next start would keep them.
    return setStatusNamesHash(hash).isValid();
}

// An empty list can mean no rows or a failed query; only the log tells them apart.
QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    // Declared before the query, so the query is destroyed while the mutex is still held.
    QMutexLocker locker(&_mutex);
    QList<ClientStatusReportingRecord> records;
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("SELECT * FROM clientstatusreporting"))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return records;
    }
    const QSqlRecord columns = query.record();
    // Positions are looked up by name because SELECT * follows the table's own column order.
    const int name = columns.indexOf(QStringLiteral("name"));
    const int status = columns.indexOf(QStringLiteral("status"));
    const int count = columns.indexOf(QStringLiteral("count"));
    const int lastOccurrence = columns.indexOf(QStringLiteral("lastOccurrence"));
    while (query.next()) {
        ClientStatusReportingRecord record;
        record._name = query.value(name).toByteArray();
        record._status = query.value(status).toInt();
        record._count = query.value(count).toULongLong();
        record._lastOccurrence = query.value(lastOccurrence).toULongLong();
        records.append(record);
    }
    return records;
}

Result<void, QString>
ClientStatusReportingDatabase::setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // The first report of a name inserts a row with count 1. The next one meets the existing key
    // and raises the count to 2, moving lastOccurrence forward and leaving the stored status
    // number alone.
    query.prepare(
            QStringLiteral("INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
                           "VALUES(:name, :status, :count, :lastOccurrence) "
                           "ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;"));
    query.bindValue(QStringLiteral(":name"), record._name);
    query.bindValue(QStringLiteral(":status"), record._status);
    // Used only when the row is new; the count in the record passed in is not read.
    query.bindValue(QStringLiteral(":count"), 1);
    query.bindValue(QStringLiteral(":lastOccurrence"), record._lastOccurrence);
    if (!query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << error;
        return error;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("DELETE FROM clientstatusreporting"))) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    return {};
}

// Gives empty bytes both for a missing key and for a failed query, so callers treat the two alike.
QByteArray ClientStatusReportingDatabase::readValue(const QString &key) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = :key"));
    query.bindValue(QStringLiteral(":key"), key);
    if (!query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not read" << key << query.lastError().text();
        return {};
    }
    if (!query.next()) {
        qCDebug(lcClientStatusReportingDatabase) << "No value stored for" << key;
        return {};
    }
    return query.value(0).toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::writeValue(const QString &key, const QVariant &value) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // The key is the primary key, so a second write replaces the earlier value instead of adding a
    // row.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value)"));
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":value"), value);
    if (!query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not write" << key << error;
        return error;
    }
    return {};
}

quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    bool ok = false;
    // Empty bytes do not parse as a number, so ok is false and a store with no report time yet
    // gives 0.
    const quint64 timestamp = readValue(lastSentReportTimestampKey).toULongLong(&ok);
    return ok ? timestamp : 0;
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    // If the write fails, writeValue logs it and the former timestamp stays in place.
    writeValue(lastSentReportTimestampKey, timestamp);
}

QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    return readValue(statusNamesHashKey);
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    return writeValue(statusNamesHashKey, hash);
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QMutexLocker locker(&_mutex);
    QList<QByteArray> columns;
    QSqlQuery query(_database);
    // The table name is put into the text as it stands, so it must be a plain identifier. For an
    // unknown table SQLite returns no rows, which gives an empty list and no error.
    if (!query.exec(QStringLiteral("PRAGMA table_info('%1');").arg(table))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not read the columns of" << table << query.lastError().text();
        return columns;
    }
    while (query.next()) {
        // In each table_info row, field 0 is the column's position and field 1 its name.
        columns.append(query.value(1).toByteArray());
    }
    return columns;
}

bool ClientStatusReportingDatabase::addColumn(const QString &tableName, const QString &columnName,
                                              const QString &dataType, bool withIndex) const
{
    // Runs before the lock below because getTableColumns locks the same mutex. A column that
    // already exists counts as success, which makes repeated calls harmless.
    if (getTableColumns(tableName).contains(columnName.toUtf8())) {
        return true;
    }
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(tableName, columnName, dataType))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not add column" << columnName << "to" << tableName << query.lastError().text();
        return false;
    }
    // For table "t" and column "c" this creates index "t_c" on t(c), after the column itself
    // exists.
    if (withIndex && !query.exec(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(tableName, columnName))) {
        qCWarning(lcClientStatusReportingDatabase)
                << "Could not index column" << columnName << "of" << tableName << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace HKV
