/*
 * Creates one folder on the server and, at the end, writes its journal row. start() clears the
 * path first if asked to, slotMkdir() brings the local name into line and chooses between a plain
 * and an encrypted MKCOL, and both kinds of MKCOL end in slotMkcolJobFinished(). From there the
 * parent's lock is released if one is held, finalizeMkColJob() reads the permissions, and a folder
 * that is to be encrypted is encrypted before success() writes the row. The steps hand their
 * results on through _item, while _job holds the latest request so that abort() can reach it. The
 * entry in the propagator's active job list has to be taken out before done() on each path that
 * put it in.
 */
#include "propagateremotemkdir.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "deletejob.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "mkcoljob.h"
#include "propagateuploadencrypted.h"
#include "propagationerrors.h"
#include "propfindjob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brackwind.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

QString PropagateRemoteMkdir::unlockFailedAfterCommitMessage()
{
    return tr("The folder is on the server, but unlocking the encrypted folder it is in failed; that folder may stay "
              "locked until the next sync.");
}

void PropagateRemoteMkdir::start()
{
    // With an abort under way the job ends silently here: it has not joined the active list, and
    // done() is not called.
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    // slotMkdir() and the MKCOL slots count on this entry. They take it out when they fail or when
    // the MKCOL has been answered, but do not add it themselves.
    propagator()->_activeJobList.append(this);

    // The MKCOL has to wait for the DELETE. On a path that is still taken, WebDAV answers MKCOL
    // with 405, which slotMkcolJobFinished() reads as "the folder is there", even if a file were
    // standing in its place.
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    auto job = deleteOfReplacedItem();
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteExistingFinished);
    job->start();
}

void PropagateRemoteMkdir::slotDeleteExistingFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    // The next run meets a changed file beside a changed folder: a conflict, which sets the
    // folder aside.
    if (replacedItemChanged(job ? job->reply() : nullptr,
                            tr("The file %1 was changed on the server; the folder is not created over it, and the "
                               "next sync keeps it as a conflict copy")
                                    .arg(_item->_file)))
        return;
    slotMkdir();
}

// Runs either straight from start() or after the DELETE. It renames the local folder if needed,
// then sorts the item into one of three cases: a plain folder, a top-level encrypted folder, or a
// folder inside an encrypted one.
void PropagateRemoteMkdir::slotMkdir()
{
    // The item was found under one name and is to be synced under another, for example found as
    // "docs/a" with the target "docs/b". The local folder is renamed before the MKCOL, so a rename
    // that fails leaves no folder under the new name on the server. If either path is empty or
    // both are equal, there is nothing to rename.
    if (!_item->_discoveredPath.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_discoveredPath != _item->_renameTarget) {
        // Both paths are checked before they are joined to the local root, because the rename
        // below acts on whatever they point to.
        if (!FileSystem::isSafeRelativePath(_item->_discoveredPath)
            || !FileSystem::isSafeRelativePath(_item->_renameTarget)) {
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, tr("The path %1 lies outside the sync folder").arg(_item->_renameTarget),
                 ErrorCategory::GenericError);
            return;
        }
        // The discovered path dates from before this run's own renames. If the run has since
        // renamed "x" to "y", a folder discovered as "x/a" now stands at "y/a", and the rename has
        // to start from there.
        const QString existing = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_discoveredPath));
        const QString target = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existing, target, &renameError)) {
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(existing);
        Q_EMIT propagator()->touchedFile(target);
    }

    // "a/b/c" gives the parent "a/b"; a top-level "c" has no slash and gives the empty path.
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    // The parent's row is needed further down for its encrypted path. A failed read ends the item
    // here, so that no folder is created from incomplete knowledge of its parent.
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, tr("Error while reading the database"), ErrorCategory::GenericError);
        return;
    }

    // An encrypted ancestor alone is enough to need encryption, whatever the item's own state
    // says. Only when both tests are negative does the folder go up by plain MKCOL with nothing to
    // follow.
    const bool insideEncryptedFolder = hasEncryptedAncestor();
    if (!insideEncryptedFolder && !_item->isEncrypted()) {
        slotStartMkcolJob();
        return;
    }
    if (!propagator()->account()->capabilities().clientSideEncryptionAvailable()) {
        // Never under its clear name inside an encrypted folder, nor as an encrypted folder
        // left in clear.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError,
             tr("Folder %1 is to be end-to-end encrypted, but the server does not offer end-to-end encryption")
                     .arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    if (!insideEncryptedFolder) {
        // A top-level encrypted folder keeps its name; it is encrypted once it exists.
        slotStartMkcolJob();
        return;
    }
    // The parent is addressed by the path it has on the server. A top-level encrypted folder has
    // no encrypted path and is reached by its clear one, such as "Vault"; a folder deeper down has
    // a stored encrypted path, which is used instead.
    const QString remoteParentPath
            = parentRecord._e2eMangledName.isEmpty() ? parentPath : parentRecord.e2eMangledName();
    // The helper locks the parent and stores the new entry in its metadata before it emits
    // finalized, so the MKCOL comes second. That order is why a failed MKCOL has to roll the
    // metadata back in slotMkcolJobFinished().
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
            &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    // After this signal no MKCOL is sent, so the item has to be finished here. Metadata older than
    // what this run has already read is a soft error; other setup failures are fatal.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        propagator()->_activeJobList.removeOne(this);
        const QString reason = _uploadEncryptedHelper->errorString();
        // Nothing was written; the next run tries again.
        const auto status = _uploadEncryptedHelper->isMetadataOlderThanReadInRun() ? SyncFileItem::SoftError
                                                                                   : SyncFileItem::FatalError;
        done(status, reason.isEmpty() ? tr("Failed to create encrypted folder.") : reason, ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

// Creates the folder under its clear name. It serves plain folders and top-level encrypted ones;
// the latter are told apart again after the PROPFIND.
void PropagateRemoteMkdir::slotStartMkcolJob()
{
    // Checked again because a DELETE may have run since start(), and the abort may have come in
    // the meantime.
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << "MKCOL" << _item->_file;
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    // Success and failure share one slot, which works out the outcome from the reply itself.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// Continues once the helper has prepared the parent. The filename is the encrypted path on the
// server, so the clear name does not appear in the request.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << "MKCOL" << filename;
    QMap<QByteArray, QByteArray> headers;
    // The token ties the MKCOL to the lock that the helper holds on the parent. Without a token
    // the header is left out rather than sent empty.
    if (const QByteArray token = _uploadEncryptedHelper->folderToken(); !token.isEmpty())
        headers.insert("e2e-token", token);
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename), headers, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// Common end of both MKCOL kinds. It copies what it needs from the reply, then finishes at once
// or, if the parent is locked, after the unlock.
void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto job = qobject_cast<MkColJob *>(sender());
    Q_ASSERT(job);
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    // Stays 0 when no HTTP answer arrived, for example after a lost connection; such a case counts
    // as not created.
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    _item->_fileId = reply->rawHeader("QM-FileId");

    // 405 is WebDAV's answer to MKCOL on an existing path and is taken as success. Qt still
    // reports a network error for it, so the decision rests on the status code and not on err.
    const bool created = _item->_httpErrorCode == 201 || _item->_httpErrorCode == 405;
    // The folder's own etag, which the directory job records once everything below it is done.
    // Whatever etag the item carried before belonged to what stood at the path.
    if (created)
        _item->_etag = getEtagFromReply(reply);
    qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString
                                   << (created ? QString() : job->errorString());
    // The job has a text for every answer, the generic one for a success too: only a failure
    // may put it on the item.
    if (!created && err != QNetworkReply::NoError)
        _item->_errorString = job->errorString();

    // The reason, path and body are copied now because the unlock below is a further request, and
    // the reply may be gone by the time its handler runs.
    const QString reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = job->path();
    const QByteArray errorBody = err != QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // Only a lock that is held and not already being released is unlocked here. Plain folders have
    // no helper and go straight on.
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked()
        && !_uploadEncryptedHelper->isUnlockRunning()) {
        // Without the folder the stored metadata names an entry nothing stands for: it is
        // rolled back.
        const auto result = created ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                    : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure;
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
                [this, created, err, reasonPhrase, jobPath, errorBody](const QByteArray &, int httpStatus) {
                    // A failed unlock is reported only if the folder was made. If the MKCOL itself
                    // failed, its own error is passed on below, whatever the unlock returned.
                    if (created && httpStatus != 200) {
                        // The journal stays as it was: the next run finds the folder on both
                        // sides.
                        done(SyncFileItem::NormalError, unlockFailedAfterCommitMessage(), ErrorCategory::GenericError);
                        return;
                    }
                    finalizeMkColJob(err, reasonPhrase, jobPath, errorBody);
                });
        // Called after the connection is made, so that the unlock's answer cannot be missed; the
        // item is finished only from that handler.
        _uploadEncryptedHelper->unlockFolder(result);
        return;
    }
    finalizeMkColJob(err, reasonPhrase, jobPath, errorBody);
}

// Judges the MKCOL's outcome and, if the folder exists, asks for its permissions and shares.
void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
                                            const QString &jobPath, const QByteArray &errorBody)
{
    // 405 has to be tested first because it also carries a network error and would otherwise end
    // in the next branch. So 405 goes on to the PROPFIND, 503 is classified as an error, and 200,
    // which is no network error, falls through to the wrong-code message.
    if (_item->_httpErrorCode == 405) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (err != QNetworkReply::NoError) {
        const SyncFileItem::Status status
                = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded, errorBody);
        done(status, _item->_errorString, errorCategoryFromNetworkError(err));
        return;
    } else if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                     .arg(_item->_httpErrorCode)
                     .arg(jobHttpReasonPhraseString),
             ErrorCategory::GenericError);
        return;
    }

    // slotMkcolJobFinished() took the job off the list, so it is entered again for the time of the
    // PROPFIND.
    propagator()->_activeJobList.append(this);
    auto propfind = new PropfindJob(propagator()->account(), jobPath, this);
    _job = propfind;
    using namespace DavNamespaces;
    propfind->setProperties({QByteArray(server) + ":share-types", QByteArray(server) + ":permissions",
                             QByteArray(maker) + ":is-mount-root"});
    connect(propfind, &PropfindJob::result, this, [this, jobPath](const QVariantMap &result) {
        propagator()->_activeJobList.removeOne(this);
        // The mount-root property is used only if the server is known to have it; otherwise its
        // absence from the answer must not be given a meaning.
        const auto algorithm = propagator()->account()->serverHasMountRootProperty()
                ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty;
        _item->_remotePerm = RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString(),
                                                                 algorithm, result);
        _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
        // Either sign is enough: the flag in the permissions or share types of the user's own.
        _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
        _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
            success();
            return;
        }
        // A folder inside an encrypted folder is encrypted itself, with metadata of its own.
        propagator()->_activeJobList.append(this);
        // The interface names a folder by its numeric id, without the instance's suffix.
        SyncJournalFileRecord ids;
        ids._fileId = _item->_fileId;
        auto *encryptJob = new EncryptFolderJob(
                propagator()->account(), propagator()->_journal, Utility::noLeadingSlashPath(jobPath), _item->_file,
                propagator()->remotePath(), ids.numericFileId(), propagator(), _item, this);
        connect(encryptJob, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
        encryptJob->start();
    });
    // success() is not reached on this path, so no journal row is written for the folder.
    connect(propfind, &PropfindJob::finishedWithError, this, [this, propfind](QNetworkReply *reply) {
        propagator()->_activeJobList.removeOne(this);
        // The folder is made, but the run cannot tell what it may do in it: the user reads why.
        done(SyncFileItem::NormalError, propfind->errorStringParsingBody(),
             errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
    });
    propfind->start();
}

// Last step for encrypted folders. How bad a failure is depends on whether the folder's metadata
// already reached the server: if so, it is an error of this item, otherwise a fatal one.
void PropagateRemoteMkdir::slotEncryptFolderFinished(int status,
                                                     EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    propagator()->_activeJobList.removeOne(this);
    const auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (status != EncryptFolderJob::Success && job && job->isMetadataStored()) {
        // Made and encrypted, the folder is recorded by the next run, which finds it on both
        // sides.
        done(SyncFileItem::NormalError, job->errorString(), ErrorCategory::GenericError);
        return;
    }
    if (status != EncryptFolderJob::Success) {
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    // Local and remote state are set together, since the server has just taken on the same state.
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eEncryptionStatusRemote = encryptionStatus;
    if (_item->isEncrypted()) {
        _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::success()
{
    // No etag yet: the directory job records it once the folder's content is propagated.
    SyncFileItem itemCopy(*_item);
    // Cleared on a copy only: _item keeps the etag from the MKCOL, which the directory job needs
    // later.
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    // Locked arrives as a valid result and not as an error, so the test above does not catch it.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Cancels the request at hand, if there is one. An asynchronous caller gets abortFinished in
// either case, so it does not wait in vain when nothing is running.
void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

} // namespace HKV
