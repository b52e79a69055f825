#pragma once

#include "vazerlib.h"

#include <QFileInfo>
#include <QFlags>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringView>

#include <filesystem>

class QFile;

namespace HKV {

VAZER_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

// Local file-system operations shared by every layer. Several are no-operations on Linux;
// callers call them anyway so that the code reads the same on every platform.
namespace FileSystem {
Q_NAMESPACE_EXPORT(VAZER_EXPORT)

enum class LockMode {
    Shared = 0,
    Exclusive = 1,
    SharedRead = 2,
};
Q_ENUM_NS(LockMode)

enum class ChildResult {
    IsNoChild = 0,
    IsChild = 1,
    IsEqual = 2,
    IsParentEmpty = 4,
};
Q_ENUM_NS(ChildResult)
Q_DECLARE_FLAGS(ChildResults, ChildResult)

// The QFileInfo variants reuse the caller's stat only when the info names exactly this path.
VAZER_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
VAZER_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
VAZER_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
VAZER_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
VAZER_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

VAZER_EXPORT void setFileHidden(const QString &filename, bool hidden);
VAZER_EXPORT bool isFileHidden(const QString &filename);

// Read-only clears every write bit; writable adds back the write bits the umask allows.
VAZER_EXPORT void setFileReadOnly(const QString &filename, bool readonly);
// Like setFileReadOnly, but leaves an owner-writable file alone when asked to make it writable.
// Returns whether anything was done.
VAZER_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);
VAZER_EXPORT void setFolderMinimumPermissions(const QString &filename);

// Never replaces an existing destination.
VAZER_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName,
                         QString *errorString = nullptr);
VAZER_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

VAZER_EXPORT QString joinPath(const QString &path, const QString &file);
// The cleaned absolute path of relativePath inside basePath; empty for the base itself or for a
// path that leaves it ("..", an absolute path elsewhere).
VAZER_EXPORT QString pathInside(const QString &basePath, const QString &relativePath);

// The path of an item as the kernel resolves it, the item itself left unresolved: a symbolic
// link stands for itself, never for what it points to. Empty when its directory does not exist
// or the name is no entry of its own ("", ".", "..").
VAZER_EXPORT QString canonicalItemPath(const QString &path);

// Removes one file; a symbolic link is removed itself, never its target. A missing file
// counts as removed.
VAZER_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);
VAZER_EXPORT bool moveToTrash(const QString &fileName, QString *errorString = nullptr);

VAZER_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);
VAZER_EXPORT bool isLnkFile(const QString &filename);
VAZER_EXPORT bool isExcludeFile(const QString &filename);
VAZER_EXPORT bool isSymLink(const QString &filename);
// Whether a component of relativePath below basePath (the base itself excluded) is a symlink.
VAZER_EXPORT bool pathContainsSymlink(const QString &basePath, const QString &relativePath);

// Both paths are cleaned before any prefix test, so ".." cannot escape the parent.
VAZER_EXPORT ChildResults isChildPathOf2(QStringView child, QStringView parent);

VAZER_EXPORT std::filesystem::path toFilesystemPath(const QString &path);
VAZER_EXPORT QString fromFilesystemPath(const std::filesystem::path &path);
VAZER_EXPORT QString longWinPath(const QString &inpath);

} // namespace FileSystem
} // namespace HKV

Q_DECLARE_OPERATORS_FOR_FLAGS(HKV::FileSystem::ChildResults)
