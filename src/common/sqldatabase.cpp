#include "sqldatabase.h"

#include "sqlquery.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcSql, "brackwind.sync.database.sql", QtInfoMsg)

namespace {
bool isErrorCode(int code)
{
    return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE;
}

const char *const companionSuffixes[] = {"-wal", "-shm", "-journal"};
} // namespace

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen())
        return true;

    // SQLite keeps statistics of its memory use under a lock of the whole process, taken for
    // every allocation of every statement; nothing here reads them. Only a library not yet
    // initialised takes the setting, which is why it comes before the first connection.
    static const bool statisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(statisticsOff)

    sqliteFlags |= SQLITE_OPEN_NOMUTEX;
    _errId = sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags, nullptr);
    if (_errId != SQLITE_OK) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(_errId));
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // sqlite3_open_v2 may hand out a handle even on failure; it must be released.
        return closeKeepingError();
    }
    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }
    sqlite3_busy_timeout(_db, _busyTimeoutMs);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quickCheck(*this);
    if (quickCheck.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbResult::CantPrepare;
    }
    if (!quickCheck.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbResult::CantExec;
    }
    const auto step = quickCheck.next();
    if (!step.ok) {
        // Damage found while stepping shows as a failed step, not as a row.
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quickCheck.errorId();
        _error = quickCheck.error();
        return CheckDbResult::CantExec;
    }
    const QString result = quickCheck.stringValue(0);
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        _error = result;
        return CheckDbResult::NotOk;
    }
    return CheckDbResult::Ok;
}

bool SqlDatabase::moveAside(const QString &filename)
{
    const QString aside = filename + QStringLiteral(".broken-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    // Companions first: a -wal left beside a new database would be replayed into it.
    for (const char *suffix : companionSuffixes) {
        const QString companion = filename + QLatin1String(suffix);
        if (!QFileInfo::exists(companion))
            continue;
        if (!QFile::rename(companion, aside + QLatin1String(suffix)) && !QFile::remove(companion)) {
            qCCritical(lcSql) << "Could not move aside" << companion;
            return false;
        }
    }
    if (!QFile::rename(filename, aside)) {
        qCCritical(lcSql) << "Could not move aside" << filename;
        return false;
    }
    qCWarning(lcSql) << "Broken database kept as" << aside;
    return true;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;

    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!openHelper(filename, flags))
        return false;

    const CheckDbResult check = checkDb();
    if (check == CheckDbResult::Ok)
        return true;

    const int primaryCode = _errId & 0xff;
    const bool damaged = check == CheckDbResult::NotOk || primaryCode == SQLITE_CORRUPT || primaryCode == SQLITE_NOTADB;
    if (!damaged) {
        // Only proven damage justifies replacing the user's journal; anything else is reported.
        const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).dir().absolutePath());
        if (check == CheckDbResult::CantPrepare && freeSpace != -1 && freeSpace < 1000000) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
        } else if (primaryCode == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
        } else {
            qCWarning(lcSql) << "Consistency check could not run, keeping" << filename << "error:" << _error;
        }
        return closeKeepingError();
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    // Closing must not copy the write-ahead log into the damaged file and delete it: both are
    // kept aside as they were.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    closeKeepingError();
    if (!moveAside(filename))
        return false;
    return openHelper(filename, flags);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;
    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;
    if (checkDb() != CheckDbResult::Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        return closeKeepingError();
    }
    return true;
}

bool SqlDatabase::closeKeepingError()
{
    // The caller wants the reason of the failure, not the result of closing.
    const int code = _errId;
    const QString error = _error;
    close();
    _errId = code;
    _error = error;
    return false;
}

bool SqlDatabase::execSimple(const char *sql)
{
    if (!_db)
        return false;
    _errId = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    if (isErrorCode(_errId))
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    return _errId == SQLITE_OK;
}

bool SqlDatabase::transaction()
{
    return execSimple("BEGIN");
}

bool SqlDatabase::commit()
{
    return execSimple("COMMIT");
}

void SqlDatabase::setBusyWait(int busyTimeoutMs, int retryIntervalUs)
{
    _busyTimeoutMs = busyTimeoutMs;
    _retryIntervalUs = retryIntervalUs;
    if (_db)
        sqlite3_busy_timeout(_db, _busyTimeoutMs);
}

void SqlDatabase::releaseCachedMemory()
{
    if (_db)
        sqlite3_db_release_memory(_db);
}

void SqlDatabase::close()
{
    if (!_db)
        return;
    const auto queries = _possiblyDirtyQueries;
    for (SqlQuery *query : queries)
        query->finish();
    _errId = sqlite3_close(_db);
    if (isErrorCode(_errId))
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    if (_errId != SQLITE_OK)
        qCWarning(lcSql) << "Closing database failed" << _error;
    _db = nullptr;
}

} // namespace HKV
