/*
 * Lends out cached statements by key, compiling each on first use.
 */
#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

#include <sqlite3.h>

namespace HKV {

PreparedSqlQuery::~PreparedSqlQuery()
{
    // Resetting ends a half-read result, which would otherwise keep its read lock, and the next
    // user starts without old bindings.
    _query->reset_and_clear_bindings();
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    SqlQuery &query = _queries[key];
    HKV_ENFORCE_X(query._stmt, "a cached statement was taken before it was prepared");
    return {&query, true};
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    SqlQuery &query = _queries[key];
    HKV_ENFORCE_X(!query._sqldb || query._sqldb == &db, "one statement cache used with two databases");
    // Once the slot holds a statement, the sql argument is ignored, so a key must always come with
    // the same text.
    if (!query._stmt) {
        query._sqldb = &db;
        query._db = db.sqliteDb();
        return {&query, query.prepare(sql) == SQLITE_OK};
    }
    return {&query, true};
}

} // namespace HKV
