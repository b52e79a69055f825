/*
 * Deletes one item on the server and, for a plain deletion, its journal records once the server
 * has confirmed. start() either hands the item to a helper for encrypted content or sends the
 * request through createDeleteJob(); each way has its own finishing slot, which turns the outcome
 * into a status for done(). The job stays in the propagator's active list while a request or a
 * helper is running, and each slot takes it out first.
 */
#include "propagateremotedelete.h"

#include "deletejob.h"
#include "locktokenheader.h"
#include "logger.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "propagationerrors.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "brackwind.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryLogLine;
    if (propagator()->_abortRequested)
        return;

    // The order of the tests matters: an item with an encrypted name is an entry in its parent's
    // metadata, even when it is an encrypted folder itself. Only an encrypted folder without such
    // a name goes to the root folder helper.
    if (!_item->_e2eMangledName.isEmpty())
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    else if (_item->isEncrypted())
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    if (_deleteEncryptedHelper) {
        connect(_deleteEncryptedHelper.data(), &BasePropagateRemoteDeleteEncrypted::finished, this,
                &PropagateRemoteDelete::slotEncryptedDeleteFinished);
        // Added before the helper starts, as the helper may finish at once and the slot then has
        // to find the job in the list.
        propagator()->_activeJobList.append(this);
        _deleteEncryptedHelper->start();
        return;
    }
    createDeleteJob(_item->_file);
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    propagator()->_activeJobList.removeOne(this);
    if (success) {
        done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        return;
    }
    const QNetworkReply::NetworkError err = _deleteEncryptedHelper->networkError();
    SyncFileItem::Status status = SyncFileItem::NormalError;
    // Tested before the network error: metadata older than one read in this run ends softly,
    // whatever error came with it.
    if (_deleteEncryptedHelper->isMetadataOlderThanReadInRun())
        status = SyncFileItem::SoftError;
    else if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError)
        status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
    done(status, _deleteEncryptedHelper->errorString(), errorCategoryFromNetworkError(err));
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    QString remoteFile = filename;
    // The server knows a placeholder without its local suffix.
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // Only a virtual file in suffix mode is shortened. With a suffix of ".abc", "notes.txt.abc" is
    // requested as "notes.txt"; a regular file with that ending keeps its full name.
    if (_item->_type == VAzerEnums::ItemTypeVirtualFile && vfs->mode() == Vfs::WithSuffix
        && remoteFile.endsWith(vfs->fileSuffix()))
        remoteFile.chop(vfs->fileSuffix().size());

    const bool wantsPermanentDeletion = _item->_synchronizationOptions
            == SyncFileItem::SynchronizationOptions(SyncFileItem::WantsPermanentDeletion);
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFile
                                    << "wantsPermanentDeletion" << (wantsPermanentDeletion ? "true" : "false");

    const QString remotePath = propagator()->fullRemotePath(remoteFile);
    QMap<QByteArray, QByteArray> headers;
    // A locked item is deleted by presenting its lock token in the If header. When no header can
    // be made from the token, the item ends here, before a request is sent and before the job
    // enters the active list.
    if (_item->_locked == SyncFileItemEnums::LockedItem) {
        const auto ifHeader = lockTokenIfHeader(propagator()->account(), remotePath, _item->_lockToken);
        if (!ifHeader) {
            done(SyncFileItem::NormalError, tr("The lock token of %1 is not valid").arg(_item->_file),
                 ErrorCategory::GenericError);
            return;
        }
        headers.insert("If", *ifHeader);
    }

    _job = new DeleteJob(propagator()->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    Q_ASSERT(_job);
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Stored ahead of the checks, so that the item carries them on each path into done().
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    // A 404 is a network error to Qt, but the item is gone, which is what was wanted, so it passes
    // both checks.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        done(classifyError(err, httpStatus, &propagator()->_anotherSyncNeeded), _job->errorString(),
             errorCategoryFromNetworkError(err));
        return;
    }
    // No network error is not enough: a 200, for example, gets past the check above but ends as
    // NormalError here, and the journal keeps its record.
    if (httpStatus != 204 && httpStatus != 404) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                     .arg(httpStatus)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
             ErrorCategory::GenericError);
        return;
    }
    // The files' keys that an encrypted folder's newest document named are of no use any more.
    if (_item->isDirectory())
        propagator()->journal()->deleteE2EeFolderNamedAtAndBelow(_item->_discoveredPath);
    // Reached only after a 204 or 404, so a deletion the server turned down keeps its record. The
    // journal is addressed by the path found at discovery, while the request used _file. For a
    // directory the second argument is true.
    if (!propagator()->journal()->deleteFileRecord(_item->_discoveredPath, _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_discoveredPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_discoveredPath),
             ErrorCategory::GenericError);
        return;
    }
    // Commits the removal before success is announced.
    propagator()->journal()->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Only a plain deletion's request is aborted here. With none under way, an asynchronous abort is
// still answered with abortFinished, so its caller does not wait in vain.
void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

} // namespace HKV
