/*
 * Lists one local directory on a pool thread and hands its rows back by signal. The constructor
 * stores its arguments and registers the types that queued signals carry. run() opens the
 * directory, turns its entries into LocalInfo rows and ends with one of three signals: the whole
 * list, a fatal error or a non-fatal one. Names that cannot be decoded are reported on the way,
 * before that closing signal. A read error throws away the rows gathered so far, because a partial
 * list would look like deletions.
 */
#include "discoverysinglelocaldirectoryjob.h"

#include "filesystembase.h"
#include "vazer_vio_local.h"
#include "vazerenums.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>

namespace HKV {

Q_LOGGING_CATEGORY(lcDiscoveryLocal, "brackwind.sync.discovery.local", QtInfoMsg)

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account,
                                                                   const QString &localRootPath,
                                                                   const QString &relativePath,
                                                                   const QSharedPointer<Vfs> &vfs,
                                                                   bool permissionsReliable, QObject *parent)
    : QObject(parent)
    , _localPath(localRootPath + relativePath)
    , _relativePath(relativePath)
    , _account(account)
    , _vfs(vfs)
    , _permissionsReliable(permissionsReliable)
{
    // Once: registering by name normalises the name each time, and there is a job per folder.
    static const bool registered = [] {
        // A queued signal needs its argument types known by name; the list is also entered under
        // its QVector spelling for lookups that use it.
        qRegisterMetaType<QList<LocalInfo>>("QVector<HKV::LocalInfo>");
        qRegisterMetaType<SyncFileItemPtr>();
        return true;
    }();
    Q_UNUSED(registered);
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString path = _localPath;
    // The root with an empty relative path ends in a slash; it goes here, so that the separator
    // appended further down is the single one.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    vazer_vio_handle_t *dh = vazer_vio_local_opendir(path);
    if (!dh) {
        // Saved first, since the logging below may change errno.
        const int error = errno;
        qCInfo(lcDiscoveryLocal) << "Error while opening directory" << path << error;
        if (error == EACCES) {
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT) {
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(path));
        } else if (error == ENOTDIR) {
            // It was a directory when the parent was read: an empty listing here would delete
            // its synchronised content on the server.
            Q_EMIT finishedNonFatalError(tr("Directory %1 is no longer a directory").arg(path));
        } else {
            Q_EMIT finishedFatalError(tr("Error while opening directory %1").arg(path));
        }
        return;
    }

    QList<LocalInfo> results;
    // One buffer for every file's full path: its room is kept from one entry to the next.
    QString fullPath = path + QLatin1Char('/');
    // Cutting back to this length leaves the folder and its slash: for "/a/b" the buffer is
    // "/a/b/", length 5, and the next name is appended from there.
    const qsizetype folderLength = fullPath.size();
    while (true) {
        // A null entry means the end or a failure, and errno alone tells which. Without the reset,
        // a value left over from the work on the previous entry would pass for a read error.
        errno = 0;
        const std::unique_ptr<vazer_file_stat_s> dirent
                = vazer_vio_local_readdir(dh, _vfs.data(), _permissionsReliable);
        if (!dirent)
            break;
        if (dirent->path.isNull()) {
            // The name does not survive the round trip through the file-name decoding.
            Q_EMIT childIgnored(true);
            // The undecoded bytes after the last slash. Bytes that are not valid UTF-8 become
            // replacement characters, so this name serves for display and does not open the file.
            const QByteArray rawName = dirent->rawPath.mid(dirent->rawPath.lastIndexOf('/') + 1);
            const QString shownName = QString::fromUtf8(rawName);
            auto item = SyncFileItemPtr::create();
            item->_file = _relativePath.isEmpty() ? shownName : _relativePath + QLatin1Char('/') + shownName;
            item->_discoveredPath = item->_file;
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            Q_EMIT itemDiscovered(item);
            continue;
        }

        if (dirent->type == VAzerEnums::ItemTypeSkip) {
            qCDebug(lcDiscoveryLocal) << "Skipping item" << dirent->path;
            continue;
        }

        LocalInfo i;
        i.name = QString::fromUtf8(dirent->path);
        i.modtime = dirent->modtime;
        i.size = dirent->size;
        i.inode = dirent->inode;
        i.birthtime = dirent->birthtime;
        i.type = dirent->type;
        i.isDirectory
                = dirent->type == VAzerEnums::ItemTypeDirectory || dirent->type == VAzerEnums::ItemTypeVirtualDirectory;
        i.isHidden = dirent->hidden;
        i.isVirtualFile = dirent->type == VAzerEnums::ItemTypeVirtualFile
                || dirent->type == VAzerEnums::ItemTypeVirtualFileDownload;
        i.isSymLink = dirent->type == VAzerEnums::ItemTypeSoftLink;
        i.isMetadataMissing = dirent->metadataMissing;
        i.isPermissionsInvalid = dirent->permissionsInvalid;
        // Links, placeholders, directories and unreadable entries are not probed and keep isLocked
        // at false.
        if (!i.isSymLink && !i.isVirtualFile && !i.isDirectory && dirent->type != VAzerEnums::ItemTypeSkipError) {
            fullPath.truncate(folderLength);
            fullPath.append(i.name);
            i.isLocked = FileSystem::isFileLocked(fullPath, FileSystem::LockMode::SharedRead);
            qCDebug(lcDiscoveryLocal) << "File" << fullPath << "isLocked" << i.isLocked;
        }
        results.append(std::move(i));
    }

    if (errno != 0) {
        // Kept before closedir, which may set errno itself.
        const int error = errno;
        vazer_vio_local_closedir(dh);
        qCWarning(lcDiscoveryLocal) << "readdir failed for file in " + path + " - errno: " + QString::number(error);
        Q_EMIT finishedFatalError(tr("Error while reading directory %1").arg(path));
        return;
    }

    // A failed close is logged and no more, as the rows are complete by now.
    errno = 0;
    if (vazer_vio_local_closedir(dh) != 0)
        qCWarning(lcDiscoveryLocal) << "closedir failed for file in " + path + " - errno: " + QString::number(errno);
    Q_EMIT finished(results);
}

} // namespace HKV
