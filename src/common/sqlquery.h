#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace HKV {

class SqlDatabase;

// One prepared statement. Parameters are numbered from 1, result columns from 0.
class VAZER_EXPORT SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)

public:
    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };

    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    // Returns the SQLite result code; busy or locked databases are retried a bounded number of times.
    int prepare(const QByteArray &sql, bool allow_failure = false);

    bool isSelect() const;
    bool isPragma() const;
    // Runs a statement that yields no rows; SELECT and PRAGMA statements are read with next().
    bool exec();
    NextResult next();

    template<typename T>
    void bindValue(int pos, const T &value)
    {
        if constexpr (std::is_enum_v<T>)
            bindInt64(pos, static_cast<int>(value));
        else if constexpr (std::is_same_v<T, QVariant>)
            bindValueInternal(pos, value);
        else if constexpr (std::is_integral_v<T>)
            bindInt64(pos, static_cast<qint64>(value));
        else if constexpr (std::is_same_v<T, QByteArray> || std::is_same_v<T, QString>)
            bindText(pos, value);
        else
            bindValueInternal(pos, QVariant::fromValue(value));
    }

    bool nullValue(int index) const;
    QString stringValue(int index) const;
    int intValue(int index) const;
    qint64 int64Value(int index) const;
    QByteArray baValue(int index) const;
    // The column's bytes where SQLite holds them: valid until the next step or reset.
    QByteArrayView baView(int index) const;

    QString error() const { return _error; }
    int errorId() const { return _errId; }
    QByteArray lastQuery() const { return _sql; }
    int numRowsAffected() const;

    void finish();
    void reset_and_clear_bindings();

private:
    void bindValueInternal(int pos, const QVariant &value);
    // What every record write and lookup binds, without the detour through a QVariant: an
    // integer, bytes as UTF-8 text, a string as UTF-16 text (a null string as NULL).
    void bindInt64(int pos, qint64 value);
    void bindText(int pos, const QByteArray &value);
    void bindText(int pos, const QString &value);
    void checkBinding(int result, const QVariant &value);
    void keepDbError(int code);

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace HKV
