/*
 * Passes FUSE operations through to the folder underneath, reached by the descriptor opened before
 * the mount, and changes what placeholders show. For a placeholder without its content, getattr()
 * reports the size from the record and open() has the content hydrated before it hands out a
 * descriptor; dehydratedRecord() decides for both. The attribute calls add a computed real-size
 * attribute. operations() joins the free functions and the members into one table, and they find
 * the object through the FUSE context. Open files and directories are kept in fi->fh until they
 * are released.
 */
#include "placeholderfs.h"

#include "constants.h"
#include "helperlog.h"
#include "xattr.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace DrasnelHelper {

namespace {

// The pointer is the one serve() gave to fuse_new(). The context belongs to the request being
// handled on this thread, so call this only from within an operation.
PlaceholderFs &self()
{
    return *static_cast<PlaceholderFs *>(fuse_get_context()->private_data);
}

int fd()
{
    return self().rootFd();
}

// FUSE expects a negative errno instead of -1: a call that fails with ENOENT returns -ENOENT, and
// 0 stays 0. As errno is read here, nothing may run between the system call and this.
int result(int rc)
{
    return rc < 0 ? -errno : rc;
}

int resultOf(ssize_t rc)
{
    return rc < 0 ? -errno : static_cast<int>(rc);
}

// A path below the mount as the *at calls take it: "." for the root, else without the leading "/".
std::string rel(const char *path)
{
    // "/a/b" becomes "a/b". With the leading slash the *at calls would ignore the folder's
    // descriptor and start at the system's root.
    return path[0] == '/' && path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

void *init(fuse_conn_info *connection, fuse_config *config)
{
    // An open that truncates must arrive as one request: truncated first and opened after, a
    // placeholder would be hydrated only to be emptied.
    if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC)
        connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // The sync client recognises files by inode and reads records right after writing them:
    // pass the inodes through and cache nothing. Unlinked open files go at once instead of
    // becoming hidden files in the sync folder.
    config->use_ino = 1;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->hard_remove = 1;
    // The library replaces private_data with this return value, so it must be the same pointer or
    // self() breaks.
    return fuse_get_context()->private_data;
}

int readlink(const char *path, char *buffer, size_t size)
{
    if (size == 0)
        return -EINVAL;
    // readlinkat() writes no terminating NUL, hence the byte held back. With size 5 the target
    // "abcdef" comes out as "abcd", cut and not reported as an error.
    const ssize_t length = ::readlinkat(fd(), rel(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int mknod(const char *path, mode_t mode, dev_t device)
{
    return result(::mknodat(fd(), rel(path).c_str(), mode, device));
}

int mkdir(const char *path, mode_t mode)
{
    return result(::mkdirat(fd(), rel(path).c_str(), mode));
}

int unlink(const char *path)
{
    return result(::unlinkat(fd(), rel(path).c_str(), 0));
}

int rmdir(const char *path)
{
    return result(::unlinkat(fd(), rel(path).c_str(), AT_REMOVEDIR));
}

int symlink(const char *target, const char *path)
{
    // The target is stored as given and not passed through rel(): it is the link's text, not a
    // path to look up here.
    return result(::symlinkat(target, fd(), rel(path).c_str()));
}

int rename(const char *from, const char *to, unsigned int flags)
{
    // The flags go to the kernel unchanged, so RENAME_NOREPLACE and RENAME_EXCHANGE stay atomic.
    return result(::renameat2(fd(), rel(from).c_str(), fd(), rel(to).c_str(), flags));
}

int link(const char *from, const char *to)
{
    return result(::linkat(fd(), rel(from).c_str(), fd(), rel(to).c_str(), 0));
}

int chmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    // With an open file the descriptor is used, which still finds the file after its name was
    // changed or removed. chown, truncate and utimens do the same.
    if (fi)
        return result(::fchmod(fi->fh, mode));
    return result(::fchmodat(fd(), rel(path).c_str(), mode, 0));
}

int chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    if (fi)
        return result(::fchown(fi->fh, uid, gid));
    return result(::fchownat(fd(), rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int truncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (fi)
        return result(::ftruncate(fi->fh, size));
    const int file = ::openat(fd(), rel(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return -errno;
    // result() picks up errno before the close() below can overwrite it.
    const int rc = result(::ftruncate(file, size));
    ::close(file);
    return rc;
}

int utimens(const char *path, const timespec times[2], fuse_file_info *fi)
{
    if (fi)
        return result(::futimens(fi->fh, times));
    return result(::utimensat(fd(), rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int create(const char *path, mode_t mode, fuse_file_info *fi)
{
    // The caller's flags are kept, so O_EXCL still fails on an existing file. The mode is taken as
    // it arrives, because main() has cleared the umask.
    const int file = ::openat(fd(), rel(path).c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (file < 0)
        return -errno;
    fi->fh = file;
    return 0;
}

int read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    // pread() leaves the descriptor's file position alone, so parallel reads on one open file do
    // not disturb each other; pwrite() does the same for writes.
    return resultOf(::pread(fi->fh, buffer, size, offset));
}

int write(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    return resultOf(::pwrite(fi->fh, buffer, size, offset));
}

int statfs(const char *, struct statvfs *st)
{
    return result(::fstatvfs(fd(), st));
}

// FUSE calls this for each close() of a descriptor, which after dup() or fork() can be several
// times for one open. fi->fh must therefore stay usable until release().
int flush(const char *, fuse_file_info *fi)
{
    // close() of a duplicate reports delayed write errors without closing the file.
    return result(::close(::dup(fi->fh)));
}

int release(const char *, fuse_file_info *fi)
{
    ::close(fi->fh);
    return 0;
}

int fsync(const char *, int dataOnly, fuse_file_info *fi)
{
    return result(dataOnly ? ::fdatasync(fi->fh) : ::fsync(fi->fh));
}

int opendir(const char *path, fuse_file_info *fi)
{
    const int dirFd = ::openat(fd(), rel(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return -errno;
    DIR *dir = ::fdopendir(dirFd);
    // On success the stream owns dirFd and closedir() closes it. On failure it is still ours, and
    // errno is saved because close() may change it.
    if (!dir) {
        const int error = errno;
        ::close(dirFd);
        return -error;
    }
    // For directories fh holds a DIR pointer, for files a descriptor number, so the directory
    // operations must cast it back and never use it as a number.
    fi->fh = reinterpret_cast<uintptr_t>(dir);
    return 0;
}

int readdir(const char *, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *fi, fuse_readdir_flags)
{
    // Offsets of 0 let the library collect the whole listing in one pass.
    DIR *dir = reinterpret_cast<DIR *>(fi->fh);
    ::rewinddir(dir);
    // readdir() returns null both at the end and on an error, and errno alone tells the two apart,
    // so it has to start at 0.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        // The inode and the type are all that is known without a stat call per entry; the
        // remaining fields stay 0.
        st.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)) != 0)
            return -ENOMEM;
    }
    return -errno;
}

int releasedir(const char *, fuse_file_info *fi)
{
    ::closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int fsyncdir(const char *, int dataOnly, fuse_file_info *fi)
{
    const int dirFd = ::dirfd(reinterpret_cast<DIR *>(fi->fh));
    return result(dataOnly ? ::fdatasync(dirFd) : ::fsync(dirFd));
}

// An attribute value or name list the way the attribute calls hand it out.
int copyOut(const std::string &data, char *buffer, size_t size)
{
    // Size 0 asks for the length alone. For the value "1234", size 0 gives 4, size 3 gives
    // -ERANGE, and size 10 copies 4 bytes without a terminating NUL.
    if (size == 0)
        return static_cast<int>(data.size());
    if (size < data.size())
        return -ERANGE;
    std::memcpy(buffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

int access(const char *path, int mask)
{
    return result(::faccessat(fd(), rel(path).c_str(), mask, 0));
}

} // namespace

// Takes over rootFd, which the destructor closes. The link goes through /proc/self, which is
// resolved at each use, so the text stays right when the helper forks into the background.
PlaceholderFs::PlaceholderFs(int rootFd, std::unique_ptr<HydrationRequester> requester)
    : _rootFd(rootFd)
    , _rootLink("/proc/self/fd/" + std::to_string(rootFd))
    , _requester(std::move(requester))
{ }

PlaceholderFs::~PlaceholderFs()
{
    ::close(_rootFd);
}

// The attribute calls take a path and not a descriptor, so the path leads through the descriptor's
// link: with rootFd 7, "/a/b" becomes "/proc/self/fd/7/a/b". The folder's ordinary path would lead
// back into the mount and so to this helper.
std::string PlaceholderFs::underlyingPath(const char *path) const
{
    // "/." makes the root resolve through the magic link instead of naming the link itself.
    return _rootLink + (path[1] == '\0' ? std::string("/.") : std::string(path));
}

bool PlaceholderFs::isRealSize(const char *name)
{
    return std::strcmp(name, Drasnel::Constants::RealSizeAttribute) == 0;
}

// Gives the size of the file as it lies underneath, not the size in the record, and only for
// regular files that carry the data attribute.
std::optional<off_t> PlaceholderFs::recordedFileSize(const char *path) const
{
    // Size 0 merely asks whether the attribute is there. Its value is not examined, so bytes that
    // form no record count as well.
    if (Drasnel::Xattr::getxattr(underlyingPath(path), Drasnel::Constants::DataAttribute, nullptr, 0) < 0)
        return std::nullopt;
    struct stat st;
    if (::fstatat(_rootFd, rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_size;
}

// Returns the record only while the content is missing or incomplete. st must describe the file
// underneath, before getattr() puts the recorded size into it, since the decision rests on the
// real size.
std::optional<Drasnel::PlaceHolderAttributes> PlaceholderFs::dehydratedRecord(const char *path,
                                                                              const struct stat &st) const
{
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    const auto value = Drasnel::Xattr::CPP::getxattr(underlyingPath(path), Drasnel::Constants::DataAttribute);
    if (!value)
        return std::nullopt;
    // Any local process can write the attribute: bytes that are no record mean no placeholder.
    auto record = Drasnel::PlaceHolderAttributes::fromData(
            rel(path), std::vector<std::uint8_t>(value->begin(), value->end()), std::nothrow);
    if (!record)
        return std::nullopt;
    // Content written over a placeholder makes it a file of its own, whatever its record says;
    // while a hydration runs, or after one was cut short, what is there is not the file yet.
    const bool dehydrated = record.state == Drasnel::Constants::States::Dehydrated && st.st_size == 0;
    // A Dehydrated record on 0 bytes passes, and on 5 bytes it does not; a Hydrating record passes
    // with either size.
    if (!dehydrated && record.state != Drasnel::Constants::States::Hydrating)
        return std::nullopt;
    return record;
}

int PlaceholderFs::getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    const int rc = fi ? ::fstat(fi->fh, st) : ::fstatat(_rootFd, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
    if (rc < 0)
        return -errno;
    // An empty file whose record says 5000 shows 5000 bytes, so programs that look at the size
    // first do not take it for empty.
    if (const auto record = dehydratedRecord(path, *st))
        st->st_size = static_cast<off_t>(record->size);
    return 0;
}

int PlaceholderFs::open(const char *path, fuse_file_info *fi)
{
    const std::string relativePath = rel(path);
    // Truncating throws the content away, so only opens that keep it need it hydrated.
    if (!(fi->flags & O_TRUNC)) {
        struct stat st;
        // A failure here is not reported: the openat() below meets the same path and returns the
        // error.
        if (::fstatat(_rootFd, relativePath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A placeholder for an empty file has nothing to fetch and is opened directly.
            if (const auto record = dehydratedRecord(path, st); record && record->size > 0) {
                Log::debug("hydrating " + relativePath);
                // This holds up the opener until the result or the timeout, and whatever went
                // wrong reaches it as EIO.
                if (!_requester->hydrate(relativePath, *record))
                    return -EIO;
            }
        }
    }
    // Opened after the hydration, so the descriptor belongs to the file that has this name by
    // then. O_TRUNC is still among the flags, so emptying happens in this same call.
    const int file = ::openat(_rootFd, relativePath.c_str(), fi->flags | O_CLOEXEC);
    if (file < 0)
        return -errno;
    fi->fh = file;
    return 0;
}

int PlaceholderFs::getxattr(const char *path, const char *name, char *value, size_t size)
{
    // Worked out at each call and handed out as decimal text, such as "5000". Without the data
    // attribute the name goes through the ordinary lookup below.
    if (isRealSize(name)) {
        if (const auto contentSize = recordedFileSize(path))
            return copyOut(std::to_string(*contentSize), value, size);
    }
    return Drasnel::Xattr::getxattr(underlyingPath(path), name, value, size);
}

int PlaceholderFs::setxattr(const char *path, const char *name, const char *value, size_t size, int flags)
{
    // The value is derived from the file, so there is nothing to store; removexattr() refuses it
    // likewise.
    if (isRealSize(name))
        return -EPERM;
    return Drasnel::Xattr::setxattr(underlyingPath(path), name, value, size, flags);
}

int PlaceholderFs::listxattr(const char *path, char *list, size_t size)
{
    const std::string underlying = underlyingPath(path);
    std::string names;
    // The first call asks for the length, the second fetches the names. If the list shrank from 30
    // to 20 bytes in between, the second resize cuts off the unused end.
    for (;;) {
        const int length = Drasnel::Xattr::listxattr(underlying, nullptr, 0);
        if (length < 0)
            return length;
        names.resize(static_cast<size_t>(length));
        const int copied = Drasnel::Xattr::listxattr(underlying, names.data(), names.size());
        if (copied >= 0) {
            names.resize(static_cast<size_t>(copied));
            break;
        }
        if (copied != -ERANGE)
            return copied;
        // The list grew in between: ask again.
    }
    // Names follow one another, each ended by a NUL. The entry includes its own NUL and must stand
    // at the start or after another NUL, so a longer name that merely contains this one does not
    // match.
    const std::string realSizeEntry = std::string(Drasnel::Constants::RealSizeAttribute) + '\0';
    const bool listed = names.compare(0, realSizeEntry.size(), realSizeEntry) == 0
            || names.find('\0' + realSizeEntry) != std::string::npos;
    if (!listed && recordedFileSize(path))
        names += realSizeEntry;
    // The size check covers the added entry too, so a length query and the fetch after it count
    // the same names.
    return copyOut(names, list, size);
}

int PlaceholderFs::removexattr(const char *path, const char *name)
{
    if (isRealSize(name))
        return -EPERM;
    return Drasnel::Xattr::removexattr(underlyingPath(path), name);
}

const fuse_operations &PlaceholderFs::operations()
{
    // Built once, at the first call, and kept for the life of the process. The lambdas capture
    // nothing, which lets them serve as plain C function pointers; they reach the object through
    // self().
    static const fuse_operations table = [] {
        fuse_operations ops = {};
        ops.init = init;
        ops.getattr
                = [](const char *path, struct stat *st, fuse_file_info *fi) { return self().getattr(path, st, fi); };
        // These plain names mean the functions defined above, which hide the system calls of the
        // same name. That is why system calls are written with a leading "::".
        ops.readlink = readlink;
        ops.mknod = mknod;
        ops.mkdir = mkdir;
        ops.unlink = unlink;
        ops.rmdir = rmdir;
        ops.symlink = symlink;
        ops.rename = rename;
        ops.link = link;
        ops.chmod = chmod;
        ops.chown = chown;
        ops.truncate = truncate;
        ops.utimens = utimens;
        ops.open = [](const char *path, fuse_file_info *fi) { return self().open(path, fi); };
        ops.create = create;
        ops.read = read;
        ops.write = write;
        ops.statfs = statfs;
        ops.flush = flush;
        ops.release = release;
        ops.fsync = fsync;
        ops.opendir = opendir;
        ops.readdir = readdir;
        ops.releasedir = releasedir;
        ops.fsyncdir = fsyncdir;
        ops.access = access;
        ops.getxattr = [](const char *path, const char *name, char *value, size_t size) {
            return self().getxattr(path, name, value, size);
        };
        ops.setxattr = [](const char *path, const char *name, const char *value, size_t size, int flags) {
            return self().setxattr(path, name, value, size, flags);
        };
        ops.listxattr = [](const char *path, char *list, size_t size) { return self().listxattr(path, list, size); };
        ops.removexattr = [](const char *path, const char *name) { return self().removexattr(path, name); };
        return ops;
    }();
    return table;
}

} // namespace DrasnelHelper
