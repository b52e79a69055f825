/*
 * Writes, compares, dates, replaces and deletes local files, switches folder write permissions,
 * and works out which document an application's lock file stands for. Deletion leans on the
 * permission part: a FilePermissionsRestore makes a parent folder writable and puts it back when
 * it leaves scope. Lock handling has two stages: a name is first matched to a pattern, and that
 * pattern with the path then leads to a document that must exist on disk. Apart from constant
 * tables, nothing is remembered between calls, so each answer reflects the disk at that moment.
 */
#include "filesystem.h"

#include "utility.h"
#include "vazer_vio_local.h"
#include "vazerenums.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace HKV::FileSystem {

// Loops because a device may take fewer bytes than offered: of 100 bytes, a write of 60 leaves
// done at 60 and the next call offers the remaining 40. A size of zero succeeds without a write.
// errorString must not be null, and it is set only on failure.
bool writeAll(QIODevice *device, const char *data, qint64 size, QString *errorString)
{
    qint64 done = 0;
    while (done < size) {
        // Cleared before each write, so that a value left by some earlier call is not reported as
        // the cause of this failure.
        errno = 0;
        const qint64 written = device->write(data + done, size - done);
        if (written > 0) {
            done += written;
            continue;
        }
        // A result of 0 ends up here like -1; retrying it could loop forever. errno is saved
        // before the Qt calls below can overwrite it.
        const int systemError = errno;
        const auto *file = qobject_cast<const QFileDevice *>(device);
        if (systemError != 0)
            *errorString = QString::fromLocal8Bit(std::strerror(systemError));
        else if (file && file->error() != QFileDevice::NoError)
            *errorString = file->errorString();
        else
            *errorString = QCoreApplication::translate("FileSystem", "Could not write to %1")
                                   .arg(file ? file->fileName() : QStringLiteral("the file"));
        return false;
    }
    return true;
}

namespace fs = std::filesystem;

namespace {

constexpr qint64 compareBlockSize = 16384;

// Both paths are printed even if the operation had one; the second is then empty.
QString pathsOf(const fs::filesystem_error &e)
{
    return QStringLiteral("- path1: %1 - path2: %2").arg(fromFilesystemPath(e.path1()), fromFilesystemPath(e.path2()));
}

// One warning in the three forms the permission helpers share: a file-system error with its
// two paths, another system error with the path, anything else with the path only.
void warnPermissionException(const char *what, const QString &path)
{
    // Rethrows the exception being handled to find its type, so this may only be called from
    // inside a catch block; elsewhere the bare throw ends the program. filesystem_error derives
    // from system_error and must therefore be caught first, or its two paths would be lost.
    try {
        throw;
    } catch (const fs::filesystem_error &e) {
        qCWarning(lcFileSystem) << what << e.what() << pathsOf(e);
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << what << e.what() << "- path:" << path;
    } catch (...) {
        qCWarning(lcFileSystem) << what << "-  path:" << path;
    }
}

// Keeps the permission bits with set-uid, set-gid and sticky, and puts a zero in front: owner rwx
// with r-x for the others prints as 0755.
QString octal(fs::perms perms)
{
    return QStringLiteral("0%1").arg(static_cast<unsigned>(perms) & 07777, 0, 8);
}

// A file or link, never a folder: the containing folder is writable only for the moment.
bool removeEntry(const QString &path, const EntryCallback &onDeleted, QStringList *errors, const EntryCallback &onError,
                 const RemoveEntryFunction &remover)
{
    // Lives until the function returns, so the callbacks below still run while the parent is
    // writable. On Unix, removing an entry needs write permission on its folder, not on the entry
    // itself.
    FilePermissionsRestore parentWritable(QFileInfo(path).absolutePath(), FolderPermissions::ReadWrite);
    QString error;
    const bool ok = remover ? remover(path, &error) : FileSystem::remove(path, &error);
    if (ok) {
        if (onDeleted)
            onDeleted(path, false);
        return true;
    }
    if (onError)
        onError(path, false);
    qCWarning(lcFileSystem) << "Error removing " << path << ':' << error;
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), error));
    }
    return false;
}

} // namespace

// Tells whether the path stays below the folder it is joined to. Whole components are compared, so
// "a/../b" and "./a" are refused while "a/..b" passes. Empty and absolute paths are refused too.
bool isSafeRelativePath(const QString &relative)
{
    const QString path = QDir::fromNativeSeparators(relative);
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QString &part) { return part == QLatin1String("..") || part == QLatin1String("."); });
}

// Compares content block by block. False also stands for a file that could not be opened or read,
// so it does not prove that the contents differ. Two empty files skip the loop and are equal.
bool fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }
    // Must come before the loop, which watches only the end of the first file and would miss extra
    // bytes in a longer second one.
    if (getSize(fn1) != getSize(fn2))
        return false;

    // Equal sizes: the last short reads fill both buffers to the same length, and the rest of
    // each still holds the previous, equal block.
    QByteArray buffer1(compareBlockSize, 0);
    // For two files of 20000 bytes the second read fills 3616 bytes, and the 12768 behind them are
    // left from the first block, already found equal.
    QByteArray buffer2(compareBlockSize, 0);
    while (!f1.atEnd()) {
        if (f1.read(buffer1.data(), compareBlockSize) < 0 || f2.read(buffer2.data(), compareBlockSize) < 0)
            return false;
        if (buffer1 != buffer2)
            return false;
    }
    return true;
}

// A modification time of 0 is treated like a failed stat: both fall through to QFileInfo and leave
// a warning.
time_t getModTime(const QString &filename)
{
    vazer_file_stat_s stat;
    if (vazer_vio_local_stat(filename, &stat, true) == 0 && stat.modtime != 0)
        return stat.modtime;
    const time_t result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename
                            << "with vazer, using QFileInfo:" << result;
    return result;
}

bool setModTime(const QString &filename, time_t modTime)
{
    if (isSymLink(filename)) {
        qCWarning(lcFileSystem) << "Do not set mtime through a symlink" << filename;
        return false;
    }
    const int rc = c_utimes(filename, modTime);
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

// Same rule for links as the overload above, but the time goes through the standard library, whose
// last_write_time would follow a link to its target. The error_code form reports failure without
// throwing.
bool setModTime(const fs::path &filename, time_t modTime)
{
    const QString name = fromFilesystemPath(filename);
    if (isSymLink(name)) {
        qCWarning(lcFileSystem) << "Do not set mtime through a symlink" << name;
        return false;
    }
    std::error_code ec;
    fs::last_write_time(filename, time_tToFileTime(modTime), ec);
    if (ec) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << name << "failed: rc" << ec.value()
                                << ", error message:" << QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

// The strict check: any difference counts, whatever the values. A missing file has size 0 for
// QFileInfo, so it counts as changed against a record of 10 bytes.
bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
{
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

// The lenient counterpart of fileChanged: a time of zero or below means unknown and is not held
// against the file. With a previous time of 0 only the size decides; with an actual time of 0
// nothing does, and the result is true.
bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
{
    const qint64 actualSize = getSize(fileName);
    const time_t actualMtime = getModTime(fileName);
    if ((actualSize != previousSize && actualMtime > 0)
        || (actualMtime != previousMtime && previousMtime > 0 && actualMtime > 0)) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime << "<->"
                             << actualMtime;
        return false;
    }
    return true;
}

qint64 getSize(const QString &filename)
{
    return QFileInfo(filename).size();
}

// Tells whether the file's name still leads to the file that is open, by device and inode
// together, since inode numbers are unique only within one file system. If the open side cannot be
// examined, the answer is true.
bool namesOpenFile(const QFile &file)
{
    struct stat opened;
    if (file.handle() < 0 || ::fstat(file.handle(), &opened) != 0)
        return true;
    struct stat named;
    // lstat does not follow links: a symbolic link put in place of the name has its own inode and
    // so does not count as the open file.
    if (::lstat(QFile::encodeName(file.fileName()).constData(), &named) != 0)
        return false;
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Deletes the open file wherever it has been moved to since it was opened. It needs an open handle
// and the /proc file system. True means that no name of the file is left.
bool removeOpenFile(const QFile &file)
{
    struct stat opened;
    if (file.handle() < 0 || ::fstat(file.handle(), &opened) != 0)
        return false;
    // No links remain, so the file has already been removed under its last name and there is
    // nothing to do.
    if (opened.st_nlink == 0)
        return true;
    // The kernel follows the file through every rename; its link in /proc names the present path.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(file.handle());
    QByteArray current(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), current.data(), size_t(current.size()));
    // readlink cuts a long path without telling, so a result that fills the whole buffer may be
    // incomplete and is refused.
    if (length <= 0 || length >= current.size()) {
        qCWarning(lcFileSystem) << "Cannot find the present path of" << file.fileName();
        return false;
    }
    current.truncate(length);
    struct stat found;
    // The path is only text and may have gone stale since it was read. Device and inode must match
    // the open file before anything is unlinked, or another file now at that path would be
    // deleted.
    if (::lstat(current.constData(), &found) != 0 || found.st_dev != opened.st_dev || found.st_ino != opened.st_ino) {
        qCWarning(lcFileSystem) << "The present path" << QFile::decodeName(current) << "of" << file.fileName()
                                << "no longer leads to it";
        return false;
    }
    if (::unlink(current.constData()) != 0) {
        qCWarning(lcFileSystem) << "Cannot remove" << file.fileName() << "at its present path"
                                << QFile::decodeName(current) << std::strerror(errno);
        return false;
    }
    qCInfo(lcFileSystem) << "Removed" << file.fileName() << "at its present path" << QFile::decodeName(current);
    // The link count is read again through the handle: a file with a second hard link still has a
    // count above zero here and gives false.
    return ::fstat(file.handle(), &opened) == 0 && opened.st_nlink == 0;
}

// The inode is written only on success; after false the caller's variable holds what it held
// before.
bool getInode(const QString &filename, quint64 *inode)
{
    vazer_file_stat_s stat;
    if (vazer_vio_local_stat(filename, &stat, true) != 0)
        return false;
    *inode = stat.inode;
    return true;
}

bool removeRecursively(const QString &path, const EntryCallback &onDeleted, QStringList *errors,
                       const EntryCallback &onError, const RemoveEntryFunction &removeEntryFn)
{
    // A link is removed itself; whatever it points to is none of ours.
    if (isSymLink(path))
        return removeEntry(path, onDeleted, errors, onError, removeEntryFn);

    // A failure is reported but does not stop the attempt; the entries below may still be
    // removable, and their own results decide.
    if (!setFolderPermissions(path, FolderPermissions::ReadWrite) && onError)
        onError(path, true);

    bool allRemoved = true;
    // Hidden and System entries have to be listed as well, System covering broken links and
    // sockets on Unix: one entry left behind would make the removal of the folder fail as not
    // empty.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString entry = joinPath(path, it.fileName());
        bool ok;
        // A link to a folder takes the other branch and is removed as an entry, so the recursion
        // does not leave the tree.
        if (isDir(entry) && !isSymLink(entry))
            ok = removeRecursively(entry, onDeleted, errors, onError, removeEntryFn);
        else
            ok = removeEntry(entry, onDeleted, errors, onError, removeEntryFn);
        // The loop goes on after a failure, so as much as possible is removed and each failed
        // entry is reported on its own.
        allRemoved = allRemoved && ok;
    }
    // The folder cannot be empty now, so its removal is not tried. The failed entries have been
    // reported already and the folder gets no error of its own.
    if (!allRemoved)
        return false;

    QString error;
    bool removed = false;
    {
        // The inner block ends the guard early: the parent has its old permissions back before the
        // callbacks below run.
        FilePermissionsRestore parentWritable(QFileInfo(path).absolutePath(), FolderPermissions::ReadWrite);
        setFolderPermissions(path, FolderPermissions::ReadWrite);
        try {
            // fs::remove returns false when nothing was there. The goal is reached all the same,
            // so it counts as removed and onDeleted is called.
            if (!fs::remove(toFilesystemPath(path)))
                qCWarning(lcFileSystem) << "File is already deleted" << path;
            removed = true;
        } catch (const fs::filesystem_error &e) {
            error = QString::fromLatin1(e.what());
            qCWarning(lcFileSystem) << error << path;
        } catch (...) {
            error = QCoreApplication::translate("FileSystem", "Error deleting the file");
            qCWarning(lcFileSystem) << "Error deleting the file" << path;
        }
    }
    if (removed) {
        if (onDeleted)
            onDeleted(path, true);
        return true;
    }
    qCWarning(lcFileSystem) << "Error removing folder" << path << error;
    if (onError)
        onError(path, true);
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
                               .arg(QDir::toNativeSeparators(path)));
    }
    return false;
}

// Brings a folder to the wanted state and touches only bits that differ. ReadOnly takes write from
// owner, group and others, so 0775 becomes 0555. ReadWrite gives write to the owner, takes it from
// others and leaves the group as it is.
bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged)
{
    // Set first, so that the early returns leave a defined value behind.
    if (permissionsChanged)
        *permissionsChanged = false;
    if (isSymLink(path)) {
        qCWarning(lcFileSystem) << "Do not change permissions through a symlink" << path;
        return false;
    }

    const fs::path fsPath = toFilesystemPath(path);
    bool changed = false;
    try {
        const fs::perms current = fs::status(fsPath).permissions();
        qCDebug(lcFileSystem) << "current permissions path=" << path << " perms=" << octal(current);
        constexpr auto othersWrite = fs::perms::others_write;
        constexpr auto allWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if (permissions == FolderPermissions::ReadOnly) {
            qCDebug(lcFileSystem) << "ensuring folder is read only path=" << path;
            if ((current & allWrite) != fs::perms::none) {
                qCDebug(lcFileSystem) << "removing owner/group/others write permissions path=" << path;
                fs::permissions(fsPath, allWrite, fs::perm_options::remove);
                changed = true;
            }
        } else {
            qCDebug(lcFileSystem) << "ensuring folder is read/writable path=" << path;
            // Both tests use the permissions read at the start, which works because each change
            // adds or removes a single bit rather than writing a whole mode: 0557 becomes 0555
            // here and 0755 below.
            if ((current & othersWrite) != fs::perms::none) {
                qCDebug(lcFileSystem) << "removing others write permissions path=" << path;
                fs::permissions(fsPath, othersWrite, fs::perm_options::remove);
                changed = true;
            }
            if ((current & fs::perms::owner_write) == fs::perms::none) {
                qCDebug(lcFileSystem) << "adding owner write permissions path=" << path;
                fs::permissions(fsPath, fs::perms::owner_write, fs::perm_options::add);
                changed = true;
            }
        }
    } catch (...) {
        warnPermissionException("exception when modifying folder permissions", path);
        return false;
    }

    if (changed) {
        try {
            qCDebug(lcFileSystem) << "updated permissions path=" << path
                                  << " perms=" << octal(fs::status(fsPath).permissions());
        } catch (...) {
            warnPermissionException("exception when querying folder permissions", path);
            return false;
        }
    }
    if (permissionsChanged)
        *permissionsChanged = changed;
    return true;
}

// Looks at the owner's write bit alone, so 0575 is read-only although the group may write. The
// function is noexcept, hence the catch-all; a folder that cannot be queried counts as not
// read-only.
bool isFolderReadOnly(const fs::path &path) noexcept
{
    try {
        return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
    } catch (...) {
        warnPermissionException("exception when checking folder permissions", fromFilesystemPath(path));
        return false;
    }
}

// Changes the folder only if it is not yet in the wanted state. With two nested guards on one
// folder the inner one finds it writable, does nothing, and leaves the restoring to the outer one.
FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    try {
        _initialPermissions
                = isFolderReadOnly(toFilesystemPath(path)) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
        if (_initialPermissions != temporaryPermissions) {
            setFolderPermissions(path, temporaryPermissions);
            _rollbackNeeded = true;
        }
    } catch (...) {
        warnPermissionException("exception when modifying folder permissions", path);
    }
}

FilePermissionsRestore::~FilePermissionsRestore()
{
    if (_rollbackNeeded)
        setFolderPermissions(_path, _initialPermissions);
}

// errorString is required, not optional. Both names must be on the same file system, since
// rename(2) does not move data between two.
bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    Q_ASSERT(errorString);
    // rename(2) replaces the destination atomically: either the old or the new file is there,
    // never neither, and a failed rename leaves the old destination as it was.
    if (::rename(QFile::encodeName(originFileName).constData(), QFile::encodeName(destinationFileName).constData())
        != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
        return false;
    }
    return true;
}

// The file clock may count from another epoch than time_t, so the value goes through the system
// clock first. The cast drops fractions: 10.9 seconds become 10.
time_t fileTimeToTime_t(fs::file_time_type fileTime)
{
    const auto systemTime = std::chrono::file_clock::to_sys(fileTime);
    return std::chrono::duration_cast<std::chrono::seconds>(systemTime.time_since_epoch()).count();
}

// The reverse of fileTimeToTime_t; whole seconds survive the way there and back unchanged.
fs::file_time_type time_tToFileTime(time_t time)
{
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(time));
}

// Lock files

namespace {

const QStringList &lockFilePrefixes()
{
    static const QStringList prefixes{QStringLiteral(".~lock."), QStringLiteral("~$")};
    return prefixes;
}

const QString affinityLockSuffix = QStringLiteral("~lock~");
const QStringList autoCadLockExtensions{QStringLiteral("dwl"), QStringLiteral("dwl2")};
const QString autoCadDocumentExtension = QStringLiteral("dwg");

struct AdobeLock
{
    QString lockExtension;
    QStringList documentExtensions;
};
const QList<AdobeLock> &adobeLocks()
{
    static const QList<AdobeLock> locks{
            {QStringLiteral("idlk"), {QStringLiteral("indd"), QStringLiteral("icml")}},
            {QStringLiteral("prlock"), {QStringLiteral("prproj")}},
    };
    return locks;
}

// The InDesign form takes what stands between the leading tilde and the last one:
// "~flyer~k3x(.idlk" gives "flyer", and "~a~b~k3x(.idlk" gives "a~b". Each extension other than
// idlk gets the prlock pattern, so a new entry in adobeLocks needs its own case here.
const QRegularExpression &adobeBasePattern(const QString &lockExtension)
{
    static const QRegularExpression idlk(QStringLiteral("^~(?<base>.+)~[^~]*\\(\\.idlk$"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression prlock(QStringLiteral("^(?<base>.+)\\.prlock$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return lockExtension == QLatin1String("idlk") ? idlk : prlock;
}

const QStringList officeExtensions{QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xls"),
                                   QStringLiteral("xlsx"), QStringLiteral("ppt"),  QStringLiteral("pptx"),
                                   QStringLiteral("odt"),  QStringLiteral("odp")};
const QStringList affinityExtensions{QStringLiteral("afphoto"), QStringLiteral("afdesign"), QStringLiteral("afpub"),
                                     QStringLiteral("af")};

// Empty parts are skipped, so a trailing slash does no harm: "/a/b/" gives "b".
QString lastPathPart(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// Returns an empty string both for "/b", whose folder is the root, and for a bare "b"; callers
// must tell the two apart by the leading slash.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString absoluteIn(const QString &folder, const QString &name)
{
    return QFileInfo(folder + QLatin1Char('/') + name).absoluteFilePath();
}

// Returns an empty string for a text without a dot, which the callers below take as no extension.
QString lastDotPart(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    return parts.size() < 2 ? QString() : parts.last();
}

// The document named by a prefixed lock file (".~lock.Report.odt#", "~$port.docx"). LibreOffice
// keeps the whole name; Office drops up to two leading characters of long names. Anything but
// one single document that fits is no match: a name merely containing the rest would let one
// lock file mark an unrelated document locked.
QString prefixedLockDocument(const QString &lockFilePath, const QString &prefix)
{
    QString name = lastPathPart(lockFilePath);
    if (name.startsWith(prefix))
        name = name.mid(prefix.size());
    else
        name.remove(prefix);

    QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    QString extension = parts.takeLast();
    // Drops what LibreOffice puts behind the name, so "odt#" becomes "odt". Only ASCII letters and
    // digits stay.
    extension.removeIf([](QChar c) { return !(c.isDigit() || c.isLetter()) || c.unicode() > 127; });
    parts.append(extension);
    const QString assumedName = parts.join(QLatin1Char('.'));
    const QString folder = folderOf(lockFilePath);
    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << folder + QLatin1Char('/') + assumedName
                          << "Going to try to find matching file";
    // An empty folder without a leading slash is a bare name: there is no folder to search. With
    // the slash it is the root, which is listed below.
    if (folder.isEmpty() && !lockFilePath.startsWith(QLatin1Char('/')))
        return {};

    const bool officeTrims = prefix == QLatin1String("~$");
    QStringList trimmedMatches;
    const QStringList files = QDir(folder.isEmpty() ? QStringLiteral("/") : folder)
                                      .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &candidate : files) {
        // Other lock files in the folder are no documents and must not be taken as matches.
        if (std::any_of(lockFilePrefixes().cbegin(), lockFilePrefixes().cend(),
                        [&](const QString &p) { return candidate.contains(p); }))
            continue;
        // An exact name ends the search at once and so wins over trimmed matches found earlier.
        if (candidate == assumedName)
            return absoluteIn(folder, candidate);
        // For "~$port.docx" the assumed name is "port.docx"; "Report.docx" is two characters
        // longer and ends with it, so it fits. "My Report.docx" is five longer and does not.
        const qsizetype extra = candidate.size() - assumedName.size();
        if (officeTrims && (extra == 1 || extra == 2) && candidate.endsWith(assumedName))
            trimmedMatches.append(candidate);
    }
    if (trimmedMatches.size() == 1)
        return absoluteIn(folder, trimmedMatches.first());
    if (trimmedMatches.size() > 1)
        qCDebug(lcFileSystem) << "Lock file" << lockFilePath << "may belong to any of" << trimmedMatches;
    return {};
}

} // namespace

// Returns the prefix, the suffix or the lower-case extension with its dot, and an empty string for
// a name that is no lock file. Only the name is examined, so it also works for a lock file that
// has just disappeared. lockFileTargetFilePath uses the pattern for the prefixed kinds and
// recognises the others from the path itself.
QString filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    const QString name = lastPathPart(path);
    if (name.isEmpty())
        return {};
    for (const QString &prefix : lockFilePrefixes()) {
        if (name.startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }
    if (name.endsWith(affinityLockSuffix)) {
        qCDebug(lcFileSystem) << "Found an Affinity lock file with suffix ~lock~ in path:" << path;
        return affinityLockSuffix;
    }
    const QString extension = QFileInfo(name).suffix().toLower();
    if (autoCadLockExtensions.contains(extension)) {
        qCDebug(lcFileSystem) << "Found an AutoCAD lock file with extension:" << extension;
        return QLatin1Char('.') + extension;
    }
    for (const AdobeLock &lock : adobeLocks()) {
        if (lock.lockExtension == extension) {
            qCDebug(lcFileSystem) << "Found an Adobe lock file with extension:" << QLatin1Char('.') + extension;
            return QLatin1Char('.') + extension;
        }
    }
    return {};
}

bool isMatchingOfficeFileExtension(const QString &path)
{
    const QString extension = lastDotPart(path);
    return !extension.isEmpty() && officeExtensions.contains(extension);
}

bool isMatchingAutoCADDocumentExtension(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == autoCadDocumentExtension;
}

bool isMatchingAdobeDocumentExtension(const QString &path)
{
    const QString extension = lastDotPart(path).toLower();
    if (extension.isEmpty())
        return false;
    return std::any_of(adobeLocks().cbegin(), adobeLocks().cend(),
                       [&](const AdobeLock &lock) { return lock.documentExtensions.contains(extension); });
}

bool isMatchingAffinityDocumentExtension(const QString &path)
{
    return affinityExtensions.contains(QFileInfo(path).suffix().toLower());
}

// Finds the document for a lock file that may have appeared or gone. Each kind is tried in turn,
// and a path is set only for a document that exists; otherwise the default result comes back.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    const QFileInfo lockInfo(lockFilePath);
    const QString folder = lockInfo.absolutePath();
    const QString lockName = lockInfo.fileName();
    const QString extension = lockInfo.suffix().toLower();
    const auto lockState = [&] {
        // The lock file itself decides the state: present means locked, gone means unlocked.
        return QFileInfo::exists(lockFilePath) ? FileLockingInfo::Type::Locked : FileLockingInfo::Type::Unlocked;
    };
    const auto found = [&](const QString &document) {
        result.path = document;
        result.type = lockState();
        return result;
    };

    if (lockFilePath.endsWith(affinityLockSuffix)) {
        // "photo.afphoto~lock~" loses its last six characters and leaves "photo.afphoto". A file
        // named just "~lock~" leaves nothing and has no document.
        const QString documentName = lockName.chopped(std::min<qsizetype>(affinityLockSuffix.size(), lockName.size()));
        if (documentName.isEmpty())
            return result;
        const QString candidate = absoluteIn(folder, documentName);
        return QFileInfo::exists(candidate) ? found(candidate) : result;
    }

    if (autoCadLockExtensions.contains(extension)) {
        // Only the last extension is cut, so "plan.v2.dwl" leads to "plan.v2.dwg".
        const QString base = lockInfo.completeBaseName();
        const QString candidate = absoluteIn(folder, base + QLatin1Char('.') + autoCadDocumentExtension);
        if (base.isEmpty() || !QFileInfo::exists(candidate))
            return result;
        result.path = candidate;
        if (QFileInfo::exists(lockFilePath)) {
            result.type = FileLockingInfo::Type::Locked;
        } else {
            // The application keeps one of the two lock files; the other one still there
            // means the document may well still be open.
            const QString other = extension == QLatin1String("dwl") ? QStringLiteral("dwl2") : QStringLiteral("dwl");
            const bool otherExists = QFileInfo::exists(absoluteIn(folder, base + QLatin1Char('.') + other));
            // With "plan.dwl" gone but "plan.dwl2" present the type is Unset, so the document is
            // not reported as unlocked too early.
            result.type = otherExists ? FileLockingInfo::Type::Unset : FileLockingInfo::Type::Unlocked;
        }
        return result;
    }

    for (const AdobeLock &lock : adobeLocks()) {
        if (lock.lockExtension != extension)
            continue;
        const QString base = adobeBasePattern(extension).match(lockName).captured(QStringLiteral("base"));
        if (base.isEmpty())
            return result;
        // The order in the table decides: if both "flyer.indd" and "flyer.icml" exist, the first
        // is taken.
        for (const QString &documentExtension : lock.documentExtensions) {
            const QString candidate = absoluteIn(folder, base + QLatin1Char('.') + documentExtension);
            if (QFileInfo::exists(candidate))
                return found(candidate);
        }
        return result;
    }

    // Reached only by names that none of the kinds above claimed; without a pattern there is
    // nothing to strip, and the default result is returned.
    if (!lockFileNamePattern.isEmpty()) {
        const QString document = prefixedLockDocument(lockFilePath, lockFileNamePattern);
        if (!document.isEmpty() && QFileInfo::exists(document))
            return found(document);
    }
    return result;
}

// Hidden files must be listed, because LibreOffice lock files start with a dot. Subfolders are not
// searched, and a missing folder gives an empty list.
QStringList findAllLockFilesInDir(const QString &folderPath)
{
    QStringList result;
    const QStringList names
            = QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = folderPath + QLatin1Char('/') + name;
        if (!filePathLockFilePatternMatch(path).isEmpty())
            result.append(path);
    }
    return result;
}

} // namespace HKV::FileSystem
