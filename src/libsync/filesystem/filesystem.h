#pragma once

#include "filesystembase.h"
#include "parvellsynclib.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

class QFile;
class QIODevice;

namespace HKV {

// The sync library's file-system operations on top of the foundation's. None of them throws:
// failures are logged and turned into the result.
namespace FileSystem {

enum class FolderPermissions {
    ReadOnly = 0,
    ReadWrite = 1,
};

// A path relative to a sync folder that stays inside it: not empty, not absolute, no "." or
// ".." component. Item paths come from the server and the journal; one that climbs out would let
// a job write or remove outside the sync folder.
PARVELLSYNC_EXPORT bool isSafeRelativePath(const QString &relative);

// Writes all of size bytes to device. A disk that fills up takes part of a write without a
// word, and only the write after it fails with the system's reason ("No space left on device"):
// that text, never Qt's empty "Unknown error", lands in errorString.
PARVELLSYNC_EXPORT bool writeAll(QIODevice *device, const char *data, qint64 size, QString *errorString);

// Same size and same bytes.
PARVELLSYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

// Of the entry itself: a symbolic link gives its own time.
PARVELLSYNC_EXPORT time_t getModTime(const QString &filename);
// Both refuse to act through a symbolic link. The QString form sets access and modification
// time, the other one the modification time only.
PARVELLSYNC_EXPORT bool setModTime(const QString &filename, time_t modTime);
PARVELLSYNC_EXPORT bool setModTime(const std::filesystem::path &filename, time_t modTime);

PARVELLSYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime);
// A time of 0 or less carries no information and is not compared.
PARVELLSYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime);

// Whether the name of an open file still leads to the file it has open; false once the file, or a
// folder above it, was moved away or removed. A file not open gives true.
PARVELLSYNC_EXPORT bool namesOpenFile(const QFile &file);
// Removes the file that file has open, wherever a move of it or of a folder above it took it:
// the entry is found through the open descriptor and removed only while it is that very file.
// True when the file has no name left.
PARVELLSYNC_EXPORT bool removeOpenFile(const QFile &file);

// Follows symbolic links; 0 for a missing file.
PARVELLSYNC_EXPORT qint64 getSize(const QString &filename);
// The inode is written only on success.
PARVELLSYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

using EntryCallback = std::function<void(const QString &path, bool isDir)>;
using RemoveEntryFunction = std::function<bool(const QString &path, QString *errorString)>;

// Removes the tree at path, never following a symbolic link (a link is removed as an entry).
// Goes on after a failed entry, so that as much as possible goes; a folder is attempted only
// when everything below it went. errors gets one translated line per failure. An empty
// removeEntry means FileSystem::remove. True when the whole tree is gone.
PARVELLSYNC_EXPORT bool removeRecursively(const QString &path, const EntryCallback &onDeleted = {},
                                          QStringList *errors = nullptr, const EntryCallback &onError = {},
                                          const RemoveEntryFunction &removeEntry = {});

// ReadWrite adds owner write and takes away others' write; ReadOnly takes every write bit
// away. Refuses a symbolic link.
PARVELLSYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions,
                                             bool *permissionsChanged = nullptr);
// The owner may not write.
PARVELLSYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;

// Gives a folder the wanted permissions for the guard's lifetime and puts the old ones back.
class PARVELLSYNC_EXPORT FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
    ~FilePermissionsRestore();
    Q_DISABLE_COPY_MOVE(FilePermissionsRestore)

private:
    QString _path;
    FolderPermissions _initialPermissions = FolderPermissions::ReadWrite;
    bool _rollbackNeeded = false;
};

// Moves source over destination in one step (rename(2)): the old destination stays intact
// when the move fails. errorString must not be null.
PARVELLSYNC_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName,
                                               QString *errorString);

PARVELLSYNC_EXPORT time_t fileTimeToTime_t(std::filesystem::file_time_type fileTime);
PARVELLSYNC_EXPORT std::filesystem::file_time_type time_tToFileTime(time_t time);

// Lock files that office and design applications put beside an open document.
struct PARVELLSYNC_EXPORT FileLockingInfo
{
    enum class Type {
        Unset = -1,
        Locked = 0, // the lock file exists
        Unlocked = 1, // the lock file is gone
    };
    QString path; // absolute, '/' separators; empty when no document was found
    Type type = Type::Unset;
};

// The pattern the name matches (".~lock.", "~$", "~lock~", ".dwl", ".dwl2", ".idlk", ".prlock"),
// empty when the path is no lock file.
PARVELLSYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);
PARVELLSYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
PARVELLSYNC_EXPORT bool isMatchingAutoCADDocumentExtension(const QString &path);
PARVELLSYNC_EXPORT bool isMatchingAdobeDocumentExtension(const QString &path);
PARVELLSYNC_EXPORT bool isMatchingAffinityDocumentExtension(const QString &path);
// The document a lock file belongs to; lockFileNamePattern is what filePathLockFilePatternMatch
// gave for the same path. Nothing is found when more than one document could be meant.
PARVELLSYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath,
                                                          const QString &lockFileNamePattern);
PARVELLSYNC_EXPORT QStringList findAllLockFilesInDir(const QString &folderPath);

} // namespace FileSystem
} // namespace HKV
