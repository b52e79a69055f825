#pragma once

#include "vazerlib.h"

#include <QLoggingCategory>
#include <QSet>
#include <QString>

struct sqlite3;

namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

// One SQLite connection of the journal. Not thread-safe: the journal serialises every call.
class VAZER_EXPORT SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)

public:
    enum class CheckDbResult {
        Ok = 0,
        CantPrepare = 1,
        CantExec = 2,
        NotOk = 3,
    };

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const { return _db != nullptr; }
    // A damaged file is moved aside together with its -wal, -shm and -journal companions and
    // replaced by a new one; a busy, locked or unreadable file is kept and reported.
    bool openOrCreateReadWrite(const QString &filename);
    // Never changes the file.
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    // Frees the pages SQLite keeps cached for this connection; they are read again when needed.
    void releaseCachedMemory();

    QString error() const { return _error; }
    int errorId() const { return _errId; }
    sqlite3 *sqliteDb() const { return _db; }

    // SQLite's own wait; the layer's retries after it run without one, so a held lock costs
    // this plus the bounded retries, not the product of both.
    static constexpr int BusyTimeoutMs = 5000;
    // The pause before each of those retries.
    static constexpr int RetryIntervalUs = 100000;

    // For tests that hold a lock on purpose; everything else keeps the defaults above.
    void setBusyWait(int busyTimeoutMs, int retryIntervalUs);
    int busyTimeoutMs() const { return _busyTimeoutMs; }
    int retryIntervalUs() const { return _retryIntervalUs; }

private:
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    bool execSimple(const char *sql);
    bool closeKeepingError();
    static bool moveAside(const QString &filename);

    sqlite3 *_db = nullptr;
    QString _error;
    int _errId = 0;
    int _busyTimeoutMs = BusyTimeoutMs;
    int _retryIntervalUs = RetryIntervalUs;
    // Queries holding a statement on this connection; finalized before the connection closes.
    QSet<SqlQuery *> _possiblyDirtyQueries;

    friend class SqlQuery;
};

} // namespace HKV
