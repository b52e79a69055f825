/*
 * Keeps one SqlQuery per key in a fixed array and lends it out through a handle that points into
 * that array. The manager keeps ownership of the statement, and the end of the handle's life makes
 * it ready for the next use. A handle must therefore not outlive its manager, and the handle's
 * scope decides how long a statement stays active.
 */
#pragma once

#include "sqlquery.h"
#include "vazerlib.h"

namespace HKV {

class SqlDatabase;

// A statement taken from the cache; it is reset and unbound when the handle goes away.
class VAZER_EXPORT PreparedSqlQuery
{
    // A second handle from a copy would reset the statement while the first is still stepping
    // through it. The manager can still return handles by value, because they are built directly
    // in the caller's variable.
    Q_DISABLE_COPY_MOVE(PreparedSqlQuery)

public:
    ~PreparedSqlQuery();

    // False when preparing the statement failed; test it before binding or executing, since the
    // pointer is set in either case.
    explicit operator bool() const { return _ok; }
    // Two live handles for one key reach the same statement: bindings made through one show in the
    // other, and whichever is destroyed first resets both.
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok)
        : _query(query)
        , _ok(ok)
    { }

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

// The journal's long-lived statements, each compiled once per connection.
class VAZER_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

public:
    // The values index the statement array directly, so they must run from 0 without gaps; a new
    // key needs no other change here than its own line above the count.
    enum Key {
        GetFileRecordQuery,
        GetFileRecordRemotePermQuery,
        GetFileRecordEncryptionStatusQuery,
        GetFileRecordQueryByMangledName,
        GetFileRecordQueryByInode,
        GetFileRecordQueryByFileId,
        GetFilesBelowPathQuery,
        GetAllFilesQuery,
        ListFilesInPathQuery,
        SetFileRecordQuery,
        SetFileRecordChecksumQuery,
        SetFileRecordLocalMetadataQuery,
        GetDownloadInfoQuery,
        SetDownloadInfoQuery,
        DeleteDownloadInfoQuery,
        GetUploadInfoQuery,
        SetUploadInfoQuery,
        DeleteUploadInfoQuery,
        DeleteFileRecordPhash,
        DeleteFileRecordRecursively,
        GetErrorBlacklistQuery,
        SetErrorBlacklistQuery,
        GetSelectiveSyncListQuery,
        GetChecksumTypeIdQuery,
        GetChecksumTypeQuery,
        InsertChecksumTypeQuery,
        GetDataFingerprintQuery,
        SetDataFingerprintQuery1,
        SetDataFingerprintQuery2,
        SetKeyValueStoreQuery,
        GetKeyValueStoreQuery,
        DeleteKeyValueStoreQuery,
        GetConflictRecordQuery,
        SetConflictRecordQuery,
        GetCaseClashConflictRecordQuery,
        GetCaseClashConflictRecordByPathQuery,
        SetCaseClashConflictRecordQuery,
        DeleteCaseClashConflictRecordQuery,
        GetAllCaseClashConflictPathQuery,
        DeleteConflictRecordQuery,
        GetRawPinStateQuery,
        GetEffectivePinStateQuery,
        GetSubPinsQuery,
        CountDehydratedFilesQuery,
        SetPinStateQuery,
        WipePinStateQuery,
        SetE2EeLockedFolderQuery,
        GetE2EeLockedFolderQuery,
        GetE2EeLockedFoldersQuery,
        DeleteE2EeLockedFolderQuery,
        GetE2EeFolderStateQuery,
        SetE2EeFolderStateQuery,
        DeleteE2EeFolderStateQuery,
        GetE2EeFolderReadCounterQuery,
        SetE2EeFolderReadCounterQuery,
        GetE2EeFolderNamedQuery,
        SetE2EeFolderNamedQuery,
        DeleteE2EeFolderNamedQuery,
        GetE2EeFolderLeftoversQuery,
        AddE2EeFolderLeftoverQuery,
        DeleteE2EeFolderLeftoverQuery,
        DeleteE2EeFolderLeftoversQuery,
        GetE2EeFolderSetAsideDropsQuery,
        AddE2EeFolderSetAsideDropQuery,
        DeleteE2EeFolderSetAsideDropsQuery,
        ListAllTopLevelE2eeFoldersStatusLessThanQuery,
        FolderUpdateInvalidEncryptionStatus,
        HasFileIdQuery,

        // Not a key but the array's size, right only while it stays last: an entry placed after it
        // would index past the end.
        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    // Only for the statements prepared while the journal connects; anything else is a
    // programming error that ends the process.
    const PreparedSqlQuery get(Key key);
    // Prepares the statement on the current connection unless it already is.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);

private:
    // A slot without a compiled statement marks a key not yet prepared, which is what both get()
    // overloads test.
    SqlQuery _queries[PreparedQueryCount];
};

} // namespace HKV
