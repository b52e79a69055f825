#include "vazer_vio_local.h"

#include "vazerenums.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

Q_LOGGING_CATEGORY(lcVioLocal, "brackwind.sync.vazer.vio_local", QtInfoMsg)

namespace {

// Set by tests only.
std::atomic<bool> birthTimesHidden{false};

void hideBirthTime(vazer_file_stat_s *buf)
{
    if (birthTimesHidden.load(std::memory_order_relaxed))
        buf->birthtime = 0;
}

} // namespace

struct vazer_vio_handle_t
{
    DIR *dh = nullptr;
    // As given to opendir, in the file system's encoding.
    QByteArray path;
    // Reused for every entry, so that the status and the name check cost no allocation each.
    QByteArray entryPath;
    QByteArray encodedName;
};

namespace {

VAzerEnums::ItemType itemTypeOfMode(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return VAzerEnums::ItemTypeDirectory;
    case S_IFREG:
        return VAzerEnums::ItemTypeFile;
    case S_IFLNK:
    case S_IFSOCK:
        return VAzerEnums::ItemTypeSoftLink;
    default:
        return VAzerEnums::ItemTypeSkip;
    }
}

} // namespace

qint64 vazer_birthtime_nsecs(qint64 seconds, quint32 nanoseconds)
{
    // Before the epoch or past what 64 bits of nanoseconds hold (the year 2262) is no time a
    // file system gives an inode it makes now: unknown.
    qint64 nsecs = 0;
    if (seconds < 0 || nanoseconds >= 1000000000 || __builtin_mul_overflow(seconds, qint64(1000000000), &nsecs)
        || __builtin_add_overflow(nsecs, qint64(nanoseconds), &nsecs))
        return 0;
    return nsecs;
}

namespace {

// The birth time only where asked: statx costs more than lstat, and only a folder's identity
// depends on it.
int statPath(const QByteArray &path, vazer_file_stat_s *buf, bool checkPermissionsValidity, bool withBirthTime)
{
    unsigned mode = 0;
    if (withBirthTime) {
        struct statx sb;
        if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sb) < 0)
            return -1;
        mode = sb.stx_mode;
        buf->inode = sb.stx_ino;
        buf->modtime = sb.stx_mtime.tv_sec;
        buf->size = qint64(sb.stx_size);
        buf->birthtime
                = (sb.stx_mask & STATX_BTIME) ? vazer_birthtime_nsecs(sb.stx_btime.tv_sec, sb.stx_btime.tv_nsec) : 0;
    } else {
        struct stat sb;
        if (lstat(path.constData(), &sb) < 0)
            return -1;
        mode = sb.st_mode;
        buf->inode = sb.st_ino;
        buf->modtime = sb.st_mtim.tv_sec;
        buf->size = sb.st_size;
        buf->birthtime = 0;
    }
    buf->type = itemTypeOfMode(mode);
    if (checkPermissionsValidity)
        buf->permissionsInvalid = (mode & S_IWOTH) == S_IWOTH;
    return 0;
}

bool survivesDecoding(QByteArrayView rawName, QByteArray &buffer)
{
    const QString decoded = QFile::decodeName(QByteArray::fromRawData(rawName.data(), rawName.size()));
    QStringEncoder encoder(QStringEncoder::System, QStringEncoder::Flag::Stateless);
    buffer.resize(encoder.requiredSpace(decoded.size()));
    const char *end = encoder.appendToBuffer(buffer.data(), decoded);
    return QByteArrayView(buffer.constData(), end - buffer.constData()) == rawName;
}

} // namespace

vazer_vio_handle_t *vazer_vio_local_opendir(const QString &name)
{
    auto handle = std::make_unique<vazer_vio_handle_t>();
    handle->path = QFile::encodeName(name);
    handle->dh = opendir(handle->path.constData());
    if (!handle->dh)
        return nullptr;
    handle->entryPath = handle->path + '/';
    return handle.release();
}

int vazer_vio_local_closedir(vazer_vio_handle_t *handle)
{
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    const std::unique_ptr<vazer_vio_handle_t> owned(handle);
    return closedir(owned->dh);
}

std::unique_ptr<vazer_file_stat_s> vazer_vio_local_readdir(vazer_vio_handle_t *handle, HKV::Vfs *vfs,
                                                           bool checkPermissionsValidity)
{
    const struct dirent *dirent = nullptr;
    QByteArrayView rawName;
    do {
        dirent = readdir(handle->dh);
        if (!dirent)
            return {};
        // Up to its NUL, which may lie past the declared array: NTFS and SMB shares hold names
        // longer than 255 bytes, and a view of the array alone would cut them there.
        rawName = QByteArrayView(dirent->d_name, qsizetype(std::strlen(dirent->d_name)));
    } while (rawName == "." || rawName == "..");

    auto file = std::make_unique<vazer_file_stat_s>();
    // Qt never fails to decode a name, it substitutes: a name that does not survive the round
    // trip cannot be synced under its real bytes. Where it holds, the UTF-8 name is the raw name
    // itself; plain ASCII always holds, and the round trip of any other name is encoded into the
    // handle's buffer.
    const bool ascii = std::all_of(rawName.begin(), rawName.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii || survivesDecoding(rawName, handle->encodedName))
        file->path = rawName.toByteArray();

    QByteArray &fullPath = handle->entryPath;
    fullPath.truncate(handle->path.size() + 1);
    fullPath.append(rawName);
    if (file->path.isNull()) {
        file->rawPath = fullPath;
        qCWarning(lcVioLocal) << "Invalid characters in file/directory name, please rename:" << rawName.toByteArray()
                              << handle->path;
    }

    switch (dirent->d_type) {
    case DT_DIR:
        file->type = VAzerEnums::ItemTypeDirectory;
        break;
    case DT_REG:
        file->type = VAzerEnums::ItemTypeFile;
        break;
    default:
        break;
    }

    if (file->path.isNull())
        return file;

    // Where the listing does not tell the type, the status does: a folder's birth time with it.
    const bool mayBeFolder = dirent->d_type == DT_DIR || dirent->d_type == DT_UNKNOWN;
    if (statPath(fullPath, file.get(), checkPermissionsValidity, mayBeFolder) < 0) {
        // Gone or unreadable since the listing: report it rather than losing it silently.
        file->type = VAzerEnums::ItemTypeSkipError;
        return file;
    }

    hideBirthTime(file.get());
    if (vfs)
        vfs->statTypeVirtualFile(file.get(), &handle->path);
    return file;
}

int vazer_vio_local_stat(const QString &uri, vazer_file_stat_s *buf, bool checkPermissionsValidity)
{
    const int result = statPath(QFile::encodeName(uri), buf, checkPermissionsValidity, true);
    hideBirthTime(buf);
    return result;
}

int c_utimes(const QString &uri, time_t modtime)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = modtime;
    times[0].tv_usec = times[1].tv_usec = 0;
    return utimes(QFile::encodeName(uri).constData(), times);
}

void vazer_vio_local_hide_birth_times(bool hidden)
{
    birthTimesHidden.store(hidden, std::memory_order_relaxed);
}
