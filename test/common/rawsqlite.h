/*
 * Opens an SQLite file through the C API and turns query results into Qt values, so that a test
 * can look into a database on its own connection. Reading goes through one method that steps a
 * statement and collects its rows; the single value and single column reads only pick from that
 * list. SQL that SQLite rejects is logged with its text and gives an error code or an empty list.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtDebug>

#include <sqlite3.h>

namespace ParvellTest {

// A plain SQLite connection, for building fixtures and reading back what the journal wrote.
class RawSqlite
{
public:
    explicit RawSqlite(const QString &path) { sqlite3_open(path.toUtf8().constData(), &_db); }
    ~RawSqlite() { sqlite3_close(_db); }
    Q_DISABLE_COPY_MOVE(RawSqlite)

    sqlite3 *handle() const { return _db; }

    int exec(const QByteArray &sql)
    {
        char *error = nullptr;
        const int rc = sqlite3_exec(_db, sql.constData(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            qWarning() << "raw sqlite:" << error << "in" << sql;
            sqlite3_free(error);
        }
        return rc;
    }

    // Every row, each column as an integer, a real, text or a null QVariant.
    QList<QVariantList> rows(const QByteArray &sql)
    {
        QList<QVariantList> result;
        sqlite3_stmt *stmt = nullptr;
        // Only the first statement of sql is run: no tail pointer is asked for, so whatever
        // follows it is dropped.
        if (sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            qWarning() << "raw sqlite:" << sqlite3_errmsg(_db) << "in" << sql;
            return result;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    row.append(qint64(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    row.append(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_NULL:
                    row.append(QVariant());
                    break;
                default:
                    // Text and blobs alike. The bytes are copied, as SQLite's pointer is valid
                    // only until the next step or finalize.
                    row.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                          sqlite3_column_bytes(stmt, i)));
                }
            }
            result.append(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

    // An invalid QVariant stands for no row, a rejected query and an SQL NULL alike.
    QVariant value(const QByteArray &sql)
    {
        const auto all = rows(sql);
        return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
    }

    // Values come as bytes whatever their type: the integer 42 as "42", NULL as an empty array.
    QList<QByteArray> column(const QByteArray &sql)
    {
        QList<QByteArray> result;
        for (const auto &row : rows(sql))
            result.append(row.value(0).toByteArray());
        return result;
    }

private:
    sqlite3 *_db = nullptr;
};

} // namespace ParvellTest
