#include "sqlquery.h"

#include "asserts.h"
#include "sqldatabase.h"
#include "utility.h"

#include <QDateTime>
#include <QTime>

#include <sqlite3.h>

namespace HKV {

namespace {
constexpr int maxRetries = 20;

bool isBusyOrLocked(int code)
{
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// SQLITE_ROW and SQLITE_DONE are the normal answers of a step, so they count as success beside
// SQLITE_OK.
bool isErrorCode(int code)
{
    return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE;
}

// SQLite has already waited its full busy time-out once; the retries that follow only sleep
// between attempts, which keeps a held lock from costing twenty busy time-outs.
class RetryWithoutBusyTimeout
{
public:
    // With the default settings a held lock costs up to 5 s in the first attempt plus 20 pauses of
    // 0.1 s, about 7 s; with the time-out left on, 21 attempts could take 105 s.
    explicit RetryWithoutBusyTimeout(sqlite3 *db, const SqlDatabase &settings)
        : _db(db)
        , _settings(settings)
    { }
    // The time-out belongs to the whole connection, so it is put back for the other queries, but
    // only if a retry had switched it off.
    ~RetryWithoutBusyTimeout()
    {
        if (_active)
            sqlite3_busy_timeout(_db, _settings.busyTimeoutMs());
    }
    void beforeRetry()
    {
        if (!_active) {
            sqlite3_busy_timeout(_db, 0);
            _active = true;
        }
        Utility::usleep(_settings.retryIntervalUs());
    }

private:
    sqlite3 *_db;
    const SqlDatabase &_settings;
    bool _active = false;
};
} // namespace

// The handle is taken once, here: a query built before the database is open keeps a null handle,
// and prepare then reports SQLITE_MISUSE.
SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{ }

// The result of prepare cannot be returned from here; a failure shows in _errId and in the missing
// statement.
SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
    prepare(sql);
}

// finish also takes the query out of the database's set, which would otherwise keep a pointer to a
// destroyed object.
SqlQuery::~SqlQuery()
{
    if (_stmt)
        finish();
}

// The code is stored even on success, but the text only on failure, so _error keeps describing the
// last failure. SQLite's message belongs to the latest call on the connection and must be read
// before another one.
void SqlQuery::keepDbError(int code)
{
    _errId = code;
    if (isErrorCode(code))
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(code));
}

// Replaces a statement prepared earlier. With allow_failure the critical log entry is left out;
// the warning, the stored error and the returned code are the same either way.
int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    // isSelect and isPragma look at the first six characters, so leading blanks must be gone.
    _sql = sql.trimmed();
    if (_stmt)
        finish();
    if (_sql.isEmpty())
        return _errId;

    if (!_db) {
        // A closed connection: report instead of handing SQLite a null handle.
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }

    RetryWithoutBusyTimeout retry(_db, *_sqldb);
    int attempts = 0;
    do {
        _errId = sqlite3_prepare_v2(_db, _sql.constData(), int(_sql.size()), &_stmt, nullptr);
        // The first attempt counts too: at most 20 attempts with 19 pauses between them, whereas
        // exec and next allow 20 retries after the first step.
        if (!isBusyOrLocked(_errId) || ++attempts >= maxRetries)
            break;
        retry.beforeRetry();
    } while (true);

    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        if (!allow_failure)
            qCCritical(lcSql) << "SQLITE Prepare error" << _errId << _error << "in" << _sql;
        _stmt = nullptr;
        return _errId;
    }
    HKV_ASSERT_X(_stmt, "a statement that holds only comments");
    // SQLite answers SQLITE_OK with a null statement for text that holds only comments; there is
    // then nothing to finish later.
    if (_stmt)
        _sqldb->_possiblyDirtyQueries.insert(this);
    return _errId;
}

bool SqlQuery::isSelect() const
{
    return _sql.startsWith("SELECT") || _sql.left(6).compare("SELECT", Qt::CaseInsensitive) == 0;
}

bool SqlQuery::isPragma() const
{
    return _sql.left(6).compare("PRAGMA", Qt::CaseInsensitive) == 0;
}

// Returns true for a write that ran to its end. A statement that stops at a row gives false
// without logging an error.
bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    // Nothing has run yet when this returns true; errors of such a statement only show in next.
    if (isSelect() || isPragma())
        return true;

    RetryWithoutBusyTimeout retry(_db, *_sqldb);
    int retries = 0;
    _errId = sqlite3_step(_stmt);
    while (isBusyOrLocked(_errId) && retries < maxRetries) {
        // The code from the reset only lasts until the next step overwrites it.
        if (_errId == SQLITE_LOCKED)
            _errId = sqlite3_reset(_stmt);
        ++retries;
        retry.beforeRetry();
        _errId = sqlite3_step(_stmt);
    }

    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return result;
    }
    // SQLite calls a statement busy between its first row and its end or reset. Restarting it then
    // would deliver the earlier rows again.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    RetryWithoutBusyTimeout retry(_db, *_sqldb);
    int retries = 0;
    _errId = sqlite3_step(_stmt);
    // Only a statement that has not produced rows yet can be restarted safely.
    while (firstStep && isBusyOrLocked(_errId) && retries < maxRetries) {
        sqlite3_reset(_stmt);
        ++retries;
        retry.beforeRetry();
        _errId = sqlite3_step(_stmt);
    }
    // The end of the rows is ok without data, so a loop can tell it from a failed step.
    result.ok = _errId == SQLITE_ROW || _errId == SQLITE_DONE;
    result.hasData = _errId == SQLITE_ROW;
    if (!result.ok) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        HKV_ASSERT_X(false, "binding a value to an unprepared statement");
        return;
    }
    int res = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    // Unsigned values take the 64-bit call because 3000000000, for example, does not fit the int
    // that sqlite3_bind_int accepts.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::QDateTime: {
        const QString str = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        // The length is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
        // text, which is needed because str ends with this block.
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QTime: {
        const QString str = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QString:
        // The type is known from the switch, so the string is read in place instead of being
        // converted; bindText checks its own result.
        bindText(pos, *static_cast<const QString *>(value.constData()));
        return;
    case QMetaType::QByteArray:
        bindText(pos, *static_cast<const QByteArray *>(value.constData()));
        return;
    default: {
        const QString str = value.toString();
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), int(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    }
    checkBinding(res, value);
}

// Reports a refused binding but leaves _errId and _error as they were.
void SqlQuery::checkBinding(int result, const QVariant &value)
{
    if (result != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << result;
        HKV_ASSERT_X(false, "SQLite refused a binding");
    }
}

void SqlQuery::bindInt64(int pos, qint64 value)
{
    if (!_stmt) {
        HKV_ASSERT_X(false, "binding a value to an unprepared statement");
        return;
    }
    // The QVariant is only built for the report, which spares its cost on the normal path.
    if (const int res = sqlite3_bind_int64(_stmt, pos, value); res != SQLITE_OK)
        checkBinding(res, QVariant(value));
}

// Binds the bytes as text, not as a blob, so SQLite sees a text value.
void SqlQuery::bindText(int pos, const QByteArray &value)
{
    if (!_stmt) {
        HKV_ASSERT_X(false, "binding a value to an unprepared statement");
        return;
    }
    if (const int res = sqlite3_bind_text(_stmt, pos, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        res != SQLITE_OK) {
        checkBinding(res, QVariant(value));
    }
}

void SqlQuery::bindText(int pos, const QString &value)
{
    if (!_stmt) {
        HKV_ASSERT_X(false, "binding a value to an unprepared statement");
        return;
    }
    // A null QString becomes SQL NULL, while an empty one that is not null becomes empty text.
    const int res = value.isNull()
            ? sqlite3_bind_null(_stmt, pos)
            : sqlite3_bind_text16(_stmt, pos, value.utf16(), int(value.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    if (res != SQLITE_OK)
        checkBinding(res, QVariant(value));
}

// Ask this before reading the column in another form: SQLite leaves the type undefined after a
// conversion.
bool SqlQuery::nullValue(int index) const
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

QString SqlQuery::stringValue(int index) const
{
    const auto *text = static_cast<const QChar *>(sqlite3_column_text16(_stmt, index));
    if (!text)
        return {};
    // The byte count is asked after the text, once the value is in UTF-16: 10 bytes give 5
    // characters.
    return QString(text, sqlite3_column_bytes16(_stmt, index) / int(sizeof(QChar)));
}

// NULL reads as 0 here and in int64Value; nullValue tells the two apart.
int SqlQuery::intValue(int index) const
{
    return sqlite3_column_int(_stmt, index);
}

qint64 SqlQuery::int64Value(int index) const
{
    return sqlite3_column_int64(_stmt, index);
}

// Copies the bytes, so the result outlives the row.
QByteArray SqlQuery::baValue(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

// Points into SQLite's own memory without copying: the view ends with the next step, reset or
// finish, or when the same column is converted to another type.
QByteArrayView SqlQuery::baView(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, index));
}

// SQLite counts per connection, not per statement, so read this before another write runs.
int SqlQuery::numRowsAffected() const
{
    return _db ? sqlite3_changes(_db) : 0;
}

// Finalizing repeats the error of a failed last step, so that code is kept; after a good run
// _errId becomes SQLITE_OK. SqlDatabase::close loops over a copy of its set because this call
// removes the entry.
void SqlQuery::finish()
{
    if (!_stmt)
        return;
    keepDbError(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_possiblyDirtyQueries.remove(this);
}

// Makes the compiled statement ready for another run without preparing it again. A reset alone
// keeps the old parameters, so they are cleared separately and read as NULL until bound again.
void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    int code = sqlite3_reset(_stmt);
    if (isErrorCode(code))
        keepDbError(code);
    code = sqlite3_clear_bindings(_stmt);
    if (isErrorCode(code))
        keepDbError(code);
}

} // namespace HKV
