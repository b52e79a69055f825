/*
 * Works through a queue of virtual files in a single pass: screening, one creation call for all
 * placeholders, then journal record and write protection file by file. scheduleSelfOrChild() runs
 * start(), which ends in done() or abortWithError() before it returns. Symlinked paths drop out
 * one by one, whereas a name clash, a failed creation or a failed metadata update ends the job for
 * the batch.
 */
#include "bulkpropagatordownloadjob.h"

#include "account.h"
#include "filesystembase.h"
#include "metadatafailure.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "brackwind.sync.propagator.bulkdownload", QtInfoMsg)

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(QuenmarkPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{ }

PropagatorJob::JobParallelism BulkPropagatorDownloadJob::parallelism() const
{
    return FullParallelism;
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    Q_ASSERT(item);
    if (item->isDirectory()
        || (item->_type != VAzerEnums::ItemTypeVirtualFile
            && item->_type != VAzerEnums::ItemTypeVirtualFileDehydration)) {
        qCWarning(lcBulkPropagatorDownloadJob)
                << "Failed to process bulk download for a non-virtual file" << item->_file;
        return;
    }
    _filesToDownload.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    // The return value is false on both paths: when start() comes back the work is over, so there
    // is nothing more to schedule. The Finished state keeps a later call from running the queue
    // again.
    if (_state == Finished || _filesToDownload.isEmpty())
        return false;
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested) {
        abortWithError({}, SyncFileItem::NormalError, QString());
        return;
    }

    // erase() returns the next position, so the iterator is advanced by hand only for items that
    // stay. A dropped item is reported here because the later loops no longer see it.
    for (auto it = _filesToDownload.begin(); it != _filesToDownload.end();) {
        const SyncFileItemPtr item = *it;
        if (!p->localPathContainsSymlink(item->_file)) {
            ++it;
            continue;
        }
        qCDebug(lcBulkPropagatorDownloadJob) << "Do not create a placeholder through a symlink" << item->_file;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = QuenmarkPropagator::symlinkNotSupportedMessage();
        p->emitItemCompleted(item, ErrorCategory::NoError);
        it = _filesToDownload.erase(it);
    }
    // With every item ignored the job still counts as a success, and the Vfs isn't called with an
    // empty list.
    if (_filesToDownload.isEmpty()) {
        done(SyncFileItem::Success);
        return;
    }

    // One clash refuses the whole batch: the placeholders are created in one call.
    for (const SyncFileItemPtr &item : std::as_const(_filesToDownload)) {
        if (!p->localFileNameClash(item->_file))
            continue;
        qCInfo(lcBulkPropagatorDownloadJob) << "File" << QDir::toNativeSeparators(item->_file)
                                            << "can not be downloaded because of a local file name clash!";
        abortWithError(item, SyncFileItem::FileNameClash,
                       tr("File %1 can not be downloaded because of a local file name clash!")
                               .arg(QDir::toNativeSeparators(item->_file)));
        return;
    }

    const auto created = p->syncOptions()._vfs->createPlaceholders(_filesToDownload);
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        // The items are reported one by one first. The call to abortWithError() then gets a null
        // item, so it ends the job without reporting a file a second time.
        for (const SyncFileItemPtr &item : std::as_const(_filesToDownload)) {
            item->_status = SyncFileItem::NormalError;
            finalizeOneFile(item);
        }
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const SyncFileItemPtr &item : std::as_const(_filesToDownload)) {
        // On failure updateMetadata() has already called abortWithError(), which emits finished.
        // Going on to done() would emit it twice.
        if (!updateMetadata(item))
            return;
        // Null permissions mean that the server's rights are unknown, and the file isn't made
        // read-only on that ground.
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::CanWrite))
            FileSystem::setFileReadOnly(p->fullLocalPath(item->_file), true);
        item->_status = SyncFileItem::Success;
        finalizeOneFile(item);
    }
    _filesToDownload.clear();
    done(SyncFileItem::Success);
}

bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    QuenmarkPropagator *p = propagator();
    if (const auto failure = metadataUpdateFailure(p->updateMetadata(*item, Vfs::AllMetadata), item->_file)) {
        abortWithError(item, failure->first, failure->second);
        return false;
    }
    p->_journal->deferCommit(QStringLiteral("download file start2"));

    const QString path = p->fullLocalPath(item->_file);
    // Only the account's own user or token lock leaves the file writable.
    const bool ownLock = (item->_lockOwnerType == SyncFileItemEnums::UserLock
                          || item->_lockOwnerType == SyncFileItemEnums::TokenLock)
            && item->_lockOwnerId == p->account()->davUser();
    // A UserLock whose owner id equals davUser() leads to the else branch, where the remote
    // permissions decide. The same owner id with another lock type makes the file read-only.
    if (item->_locked == SyncFileItemEnums::LockedItem && !ownLock) {
        qCDebug(lcBulkPropagatorDownloadJob) << "file is locked: making it read only" << item->_file;
        FileSystem::setFileReadOnly(path, true);
    } else {
        const bool readOnly
                = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::CanWrite);
        qCDebug(lcBulkPropagatorDownloadJob)
                << "file is not locked: making it" << (readOnly ? "read only" : "read write") << item->_file;
        FileSystem::setFileReadOnlyWeak(path, readOnly);
    }
    return true;
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    propagator()->emitItemCompleted(file, ErrorCategory::GenericError);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    Q_EMIT finished(status);
}

// The item may be null when the error belongs to the whole job. Otherwise its error text and
// status are set before emitItemCompleted(), since receivers read them from the item.
void BulkPropagatorDownloadJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(Synchronous);
    if (item) {
        item->_errorString = error;
        item->_status = status;
        propagator()->emitItemCompleted(item, ErrorCategory::GenericError);
    }
    done(status);
}

} // namespace HKV
