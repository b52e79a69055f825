/*
 * Turns paths into one-byte placeholders and keeps their modification times. A link is refused
 * both in the check and in the write, so the write does not rely on mayReplace() having run. The
 * bulk creation goes back through the Vfs object, one item at a time.
 */
#include "placeholderfile.h"

#include "filesystem.h"
#include "syncfileitem.h"
#include "vfs.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace HKV::PlaceholderFile {

bool mayReplace(const QString &path, const SyncFileItem &item)
{
    const QFileInfo info(path);
    // Tested first because exists() follows the link and is false for a dangling one.
    if (info.isSymLink())
        return false;
    // A file of 0 or 1 bytes passes without a look at the item; one of 2 bytes must match its size
    // and time.
    if (!info.exists() || info.size() <= size)
        return true;
    return FileSystem::verifyFileUnchanged(path, item._size, item._modtime);
}

Result<void, QString> write(const QString &path, qint64 modtime, const QLoggingCategory &category, const Marker &marker)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    // Taken before the open, which creates a missing file; the cleanup below relies on it.
    const bool existed = info.exists();
    // A file of a read-only share takes the change all the same, and stays read-only.
    const bool madeWritable = existed && FileSystem::setFileReadOnlyWeak(path, false);
    // Runs on every return, after the later declared file has been closed.
    const auto restore = qScopeGuard([&] {
        if (madeWritable)
            FileSystem::setFileReadOnly(path, true);
    });

    QFile file(path);
    // ReadWrite does not truncate, so the old content survives until the marker is set.
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    if (marker) {
        if (const auto marked = marker(path); !marked) {
            file.close();
            if (!existed)
                file.remove();
            return marked;
        }
    }
    if (!file.resize(0) || file.write(" ", size) != size)
        return file.errorString();
    // Closing flushes the byte first; a later write would overwrite the time set below.
    file.close();

    qCDebug(category) << "setModTime" << path << modtime;
    FileSystem::setModTime(path, modtime);
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> updateModTime(const QString &path, const SyncFileItem &item,
                                                               const QLoggingCategory &category,
                                                               const QString &invalidTimeError)
{
    if (item._modtime <= 0)
        return invalidTimeError;
    qCDebug(category) << "setModTime" << path << item._modtime;
    FileSystem::setModTime(path, item._modtime);
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<void, QString> createAll(Vfs &vfs, const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        if (const auto created = vfs.createPlaceholder(*item); !created)
            return created;
    }
    return {};
}

} // namespace HKV::PlaceholderFile
