/*
 * Derives the numeric id from a record's file id and defines record equality.
 */
#include "syncjournalfilerecord.h"

namespace HKV {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    qsizetype digits = 0;
    // Leading zeros stay: "0042ocx" gives "0042", while "ocx" gives an empty result.
    while (digits < _fileId.size() && _fileId.at(digits) >= '0' && _fileId.at(digits) <= '9')
        ++digits;
    return _fileId.left(digits);
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    // _birthtime is not compared either, so records differing only there are equal.
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime && lhs._type == rhs._type
            && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId && lhs._fileSize == rhs._fileSize
            && lhs._remotePerm == rhs._remotePerm && lhs._serverHasIgnoredFiles == rhs._serverHasIgnoredFiles
            && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace HKV
