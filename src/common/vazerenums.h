#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QObject>

// Item kinds, instructions and status codes of the low-level sync layer. Their values are stored
// in the journal, so they never change.
namespace VAzerEnums {
Q_NAMESPACE_EXPORT(VAZER_EXPORT)

enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
    ItemTypeSkipError = 8,
};
Q_ENUM_NS(ItemType)

// Every value but NONE is a bit of its own; EVAL_RENAME came late and took a free bit.
enum SyncInstructions {
    VAZER_INSTRUCTION_NONE = 0x0,
    VAZER_INSTRUCTION_EVAL = 0x1,
    VAZER_INSTRUCTION_REMOVE = 0x2,
    VAZER_INSTRUCTION_RENAME = 0x4,
    VAZER_INSTRUCTION_EVAL_RENAME = 0x800,
    VAZER_INSTRUCTION_NEW = 0x8,
    VAZER_INSTRUCTION_CONFLICT = 0x10,
    VAZER_INSTRUCTION_IGNORE = 0x20,
    VAZER_INSTRUCTION_SYNC = 0x40,
    VAZER_INSTRUCTION_STAT_ERROR = 0x80,
    VAZER_INSTRUCTION_ERROR = 0x100,
    VAZER_INSTRUCTION_TYPE_CHANGE = 0x200,
    VAZER_INSTRUCTION_UPDATE_METADATA = 0x400,
    VAZER_INSTRUCTION_CASE_CLASH_CONFLICT = 0x1000,
    VAZER_INSTRUCTION_UPDATE_VFS_METADATA = 0x2000,
    VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 0x4000,
};
Q_ENUM_NS(SyncInstructions)

enum vazer_status_codes_e {
    VAZER_STATUS_OK = 0,

    VAZER_STATUS_ERROR = 1024,
    VAZER_STATUS_UNSUCCESSFUL,
    VAZER_STATUS_STATEDB_LOAD_ERROR,
    VAZER_STATUS_UPDATE_ERROR,
    VAZER_STATUS_TIMEOUT,
    VAZER_STATUS_HTTP_ERROR,
    VAZER_STATUS_PERMISSION_DENIED,
    VAZER_STATUS_NOT_FOUND,
    VAZER_STATUS_FILE_EXISTS,
    VAZER_STATUS_OUT_OF_SPACE,
    VAZER_STATUS_SERVICE_UNAVAILABLE,
    VAZER_STATUS_STORAGE_UNAVAILABLE,
    VAZER_STATUS_FILE_SIZE_ERROR,
    VAZER_STATUS_OPENDIR_ERROR,
    VAZER_STATUS_READDIR_ERROR,
    VAZER_STATUS_OPEN_ERROR,
    VAZER_STATUS_ABORTED,
    VAZER_STATUS_INDIVIDUAL_IS_SYMLINK,
    VAZER_STATUS_INDIVIDUAL_IGNORE_LIST,
    VAZER_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    VAZER_STATUS_INDIVIDUAL_TRAILING_SPACE,
    VAZER_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    VAZER_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    VAZER_STATUS_INVALID_CHARACTERS,
    VAZER_STATUS_INDIVIDUAL_STAT_FAILED,
    VAZER_STATUS_FORBIDDEN,
    VAZER_STATUS_INDIVIDUAL_TOO_DEEP,
    VAZER_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    VAZER_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(vazer_status_codes_e)

} // namespace VAzerEnums

// One entry of a local directory listing, or the status of one local path.
struct vazer_file_stat_s
{
    qint64 modtime = 0; // seconds since the epoch, of the link itself
    qint64 size = 0;
    quint64 inode = 0;
    // Nanoseconds since the epoch at which the inode was made, kept across renames; 0 where the
    // file system does not tell. With the inode it tells one item from a new one given its number.
    // A listing reads it for folders only; the status of a single path always.
    qint64 birthtime = 0;

    VAzerEnums::ItemType type : 4 = VAzerEnums::ItemTypeSkip;
    bool hidden : 1 = false;
    bool metadataMissing : 1 = false;
    bool permissionsInvalid : 1 = false; // writable by others

    QByteArray path; // name within its directory, UTF-8; null when the name could not be converted
    QByteArray rawPath; // only when path is null: the full path in the file system's encoding
};
