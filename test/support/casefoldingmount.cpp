/*
 * Serves a source folder through FUSE while ignoring letter case in the names looked up.
 * Operations that work by path first translate it, component by component, to an entry of the
 * source folder and then make the matching system call on that. Open files and folders carry a
 * descriptor or a DIR pointer in their handle, set on opening and freed on release, so that
 * reading, writing and listing need no path. Successful opens are reported to FuseMount, and
 * releases end there too.
 */
#include "casefoldingmount.h"

// Must stand before the include: the header chooses the interface it declares by this value.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ParvellTest {

namespace {

// FUSE expects errors as negated errno values, so this has to follow the failed call before
// anything else changes errno.
int failed()
{
    return -errno;
}

// Results of zero or more pass unchanged, as byte counts do: 512 stays 512, while -1 with ENOENT
// becomes -ENOENT.
int result(int returned)
{
    return returned < 0 ? -errno : returned;
}

// The entry of the folder that the name finds: the name itself, else one that differs from it
// only in case, else the name, for an entry to be made.
QByteArray entryIn(const QByteArray &folder, const QByteArray &name)
{
    struct stat st;
    const QByteArray exact = folder + '/' + name;
    // The exact name wins where the folder holds both "a" and "A", and saves reading the folder.
    // With lstat a link counts as found even if its target is gone.
    if (::lstat(exact.constData(), &st) == 0)
        return exact;
    DIR *dir = ::opendir(folder.constData());
    // For a folder that cannot be read, the name goes back as given and the caller's own system
    // call reports the error.
    if (!dir)
        return exact;
    const QString wanted = QFile::decodeName(name);
    QByteArray found = exact;
    while (const dirent *entry = ::readdir(dir)) {
        // Compared as decoded text, not as bytes, so that letters outside ASCII can match as well.
        // Of several matches the first in the folder's order is taken.
        if (QFile::decodeName(entry->d_name).compare(wanted, Qt::CaseInsensitive) == 0) {
            found = folder + '/' + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The path in the source folder that a path on the mount finds, component by component.
QByteArray source(const char *path)
{
    QByteArray found = FuseMount::state<CaseFoldingMount::Served>().source;
    // With "docs/a.txt" in a source folder "/src", the path "/Docs/A.TXT" leads to "/src/docs" and
    // then "/src/docs/a.txt". The empty names around slashes are skipped, so "/" gives the source
    // folder itself, as does a null path.
    const QList<QByteArray> names = QByteArray(path ? path : "").split('/');
    for (const QByteArray &name : names) {
        if (!name.isEmpty())
            found = entryIn(found, name);
    }
    return found;
}

QByteArray parentOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/'));
}

QByteArray nameOf(const char *path)
{
    const QByteArray whole(path);
    return whole.mid(whole.lastIndexOf('/') + 1);
}

void *init(fuse_conn_info *, fuse_config *config)
{
    // Every lookup asks again: the kernel would otherwise answer a name in another case from
    // its cache, as another file.
    config->entry_timeout = 0;
    // A name once reported missing is asked for again, as it may have been created since in
    // another case.
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    // Inode numbers are those of the source files, so a file keeps its identity across a rename.
    config->use_ino = 1;
    // An open file removed goes at once, not under a hidden name the sync would see.
    config->hard_remove = 1;
    // Operations on an open handle may now get a null path, which is why those below look at the
    // handle first.
    config->nullpath_ok = 1;
    // What init returns becomes the private data of later calls, so the state that source() reads
    // must be handed back.
    return fuse_get_context()->private_data;
}

// The handle also reaches a file that was removed while open, for which no path is left.
int getAttributes(const char *path, struct stat *st, fuse_file_info *file)
{
    return result(file ? ::fstat(int(file->fh), st) : ::lstat(source(path).constData(), st));
}

int checkAccess(const char *path, int mask)
{
    return result(::access(source(path).constData(), mask));
}

int makeDirectory(const char *path, mode_t mode)
{
    return result(::mkdir(source(path).constData(), mode));
}

int removeFile(const char *path)
{
    return result(::unlink(source(path).constData()));
}

int removeDirectory(const char *path)
{
    return result(::rmdir(source(path).constData()));
}

int renameEntry(const char *from, const char *to, unsigned int flags)
{
    const QByteArray oldPath = source(from);
    QByteArray newPath = source(to);
    // The same entry under another case: only its name changes.
    if (newPath == oldPath)
        newPath = parentOf(oldPath) + '/' + nameOf(to);
    return result(::renameat2(AT_FDCWD, oldPath.constData(), AT_FDCWD, newPath.constData(), flags));
}

int changeMode(const char *path, mode_t mode, fuse_file_info *file)
{
    return result(file ? ::fchmod(int(file->fh), mode) : ::chmod(source(path).constData(), mode));
}

int changeOwner(const char *path, uid_t uid, gid_t gid, fuse_file_info *file)
{
    return result(file ? ::fchown(int(file->fh), uid, gid) : ::lchown(source(path).constData(), uid, gid));
}

int truncateFile(const char *path, off_t size, fuse_file_info *file)
{
    return result(file ? ::ftruncate(int(file->fh), size) : ::truncate(source(path).constData(), size));
}

int setTimes(const char *path, const timespec times[2], fuse_file_info *file)
{
    // Without a handle, the times of a link itself are set, not those of its target.
    return result(file ? ::futimens(int(file->fh), times)
                       : ::utimensat(AT_FDCWD, source(path).constData(), times, AT_SYMLINK_NOFOLLOW));
}

int openFile(const char *path, fuse_file_info *file)
{
    const int fd = ::open(source(path).constData(), file->flags);
    if (fd < 0)
        return failed();
    file->fh = uint64_t(fd);
    // Reported only after success, since FUSE sends no release for an open that failed. The
    // mount's destructor waits on the count of open handles.
    FuseMount::opened();
    return 0;
}

// A name that exists in another case opens that file, as the disks that ignore case do.
int createFile(const char *path, mode_t mode, fuse_file_info *file)
{
    // Since the path is already that of an existing entry in another case, O_EXCL among the flags
    // makes this fail for such a name too.
    const int fd = ::open(source(path).constData(), file->flags | O_CREAT, mode);
    if (fd < 0)
        return failed();
    file->fh = uint64_t(fd);
    FuseMount::opened();
    return 0;
}

int readFile(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    // Reads at the given offset without moving the descriptor's position, so requests on one
    // handle do not disturb each other. Zero means the end of the file.
    return result(int(::pread(int(file->fh), buffer, size, offset)));
}

int writeFile(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    return result(int(::pwrite(int(file->fh), buffer, size, offset)));
}

int flushFile(const char *, fuse_file_info *file)
{
    // Flush comes with each close of a program's descriptor, possibly several times for one open.
    // Closing a duplicate brings up errors that a close would report, while the handle stays
    // usable until release.
    return result(::close(::dup(int(file->fh))));
}

int releaseFile(const char *path, fuse_file_info *file)
{
    ::close(int(file->fh));
    return FuseMount::released(path, file);
}

int syncFile(const char *, int dataOnly, fuse_file_info *file)
{
    return result(dataOnly ? ::fdatasync(int(file->fh)) : ::fsync(int(file->fh)));
}

int fileSystemStatus(const char *path, struct statvfs *status)
{
    return result(::statvfs(source(path).constData(), status));
}

int setAttribute(const char *path, const char *name, const char *value, size_t size, int flags)
{
    return result(::lsetxattr(source(path).constData(), name, value, size, flags));
}

int getAttribute(const char *path, const char *name, char *value, size_t size)
{
    // With a size of 0 the system call returns the length needed, which goes back as a positive
    // result; listing the attributes works the same way.
    return result(int(::lgetxattr(source(path).constData(), name, value, size)));
}

int listAttributes(const char *path, char *list, size_t size)
{
    return result(int(::llistxattr(source(path).constData(), list, size)));
}

int removeAttribute(const char *path, const char *name)
{
    return result(::lremovexattr(source(path).constData(), name));
}

// The listing comes with the handle alone (nullpath_ok): the folder is opened here and kept in it,
// where a listing by path would list the mount's root for every folder.
int openDirectory(const char *path, fuse_file_info *file)
{
    DIR *dir = ::opendir(source(path).constData());
    if (!dir)
        return failed();
    file->fh = uint64_t(reinterpret_cast<uintptr_t>(dir));
    FuseMount::opened();
    return 0;
}

int readDirectory(const char *, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *file, fuse_readdir_flags)
{
    DIR *dir = reinterpret_cast<DIR *>(uintptr_t(file->fh));
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int releaseDirectory(const char *path, fuse_file_info *file)
{
    ::closedir(reinterpret_cast<DIR *>(uintptr_t(file->fh)));
    return FuseMount::released(path, file);
}

fuse_operations operations()
{
    // Value-initialised, so that operations not set here are null pointers and libfuse deals with
    // them itself.
    fuse_operations served{};
    served.init = &init;
    served.getattr = &getAttributes;
    served.access = &checkAccess;
    served.mkdir = &makeDirectory;
    served.unlink = &removeFile;
    served.rmdir = &removeDirectory;
    served.rename = &renameEntry;
    served.chmod = &changeMode;
    served.chown = &changeOwner;
    served.truncate = &truncateFile;
    served.utimens = &setTimes;
    served.open = &openFile;
    served.create = &createFile;
    served.read = &readFile;
    served.write = &writeFile;
    served.flush = &flushFile;
    served.release = &releaseFile;
    served.fsync = &syncFile;
    served.statfs = &fileSystemStatus;
    served.setxattr = &setAttribute;
    served.getxattr = &getAttribute;
    served.listxattr = &listAttributes;
    served.removexattr = &removeAttribute;
    served.opendir = &openDirectory;
    served.readdir = &readDirectory;
    served.releasedir = &releaseDirectory;
    return served;
}

} // namespace

// The mount gets a pointer to the served state and may use it at once, so the state must be
// declared before the mount in the class. Destruction runs the other way round: the mount ends
// before the state it reads goes.
CaseFoldingMount::CaseFoldingMount(const QString &mountPoint, const QString &source)
    : _served(QFile::encodeName(source))
    , _mount(mountPoint, operations(), &_served, "casefoldingmount")
{ }

} // namespace ParvellTest
