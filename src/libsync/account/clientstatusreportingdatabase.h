#pragma once

#include "clientstatusreportingrecord.h"
#include "parvellsynclib.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace HKV {

class Account;

// The per-account client status store: a small SQLite file in the configuration folder with
// one row per status and a key-value table for the time of the last report and the digest of
// the status names. Counts never survive a change of those names.
class PARVELLSYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    Q_DISABLE_COPY_MOVE(ClientStatusReportingDatabase)

    QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    // Adds one occurrence: a new name starts at one, a known one counts up and takes the time.
    Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    Result<void, QString> deleteClientStatusReportingRecords() const;

    // Milliseconds since the epoch, UTC; 0 when no report was sent yet.
    quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;

    QByteArray getStatusNamesHash() const;
    Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    bool isInitialized() const { return _isInitialized; }

    // For later schema additions.
    QList<QByteArray> getTableColumns(const QString &table) const;
    bool addColumn(const QString &tableName, const QString &columnName, const QString &dataType,
                   bool withIndex = false) const;

    // The store file of an account: ".userdata_" and 12 hex digits of the digest of user and URL.
    static QString databasePath(const Account *account);

private:
    bool updateStatusNamesHash() const;
    QByteArray readValue(const QString &key) const;
    Result<void, QString> writeValue(const QString &key, const QVariant &value) const;

    QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace HKV
