/*
 * Deletes an encrypted item on the server while its folder is locked, and keeps the journal in
 * step. fetchMetadataForPath() locks the folder and reads its metadata, and the subclass gets the
 * answer in its slot. deleteRemoteItem() sends the DELETE, whose answer queues the journal record
 * and asks for the unlock. Only a committing unlock that succeeds removes the queued records.
 * Failures run through taskFailed(), which rolls the lock back if one is held. After an unlock
 * answer the subclass has to end the task with emitFinished(), as the base slot does not.
 */
#include "basepropagateremotedeleteencrypted.h"

#include "account.h"
#include "deletejob.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED, "brackwind.sync.propagator.remove.encrypted", QtDebugMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(QuenmarkPropagator *propagator,
                                                                       const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(item)
{ }

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

// The first error wins, since later ones are often mere consequences of it. NoError marks the
// field as still free.
void BasePropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

// An empty text leaves the field free, so a later and more telling message can still fill it.
void BasePropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder is encrypted, let's fetch its metadata.";

    SyncJournalDb *journal = _propagator->journal();
    SyncJournalFileRecord rootRecord;
    // The lookup leaves the last record it read when no encrypted top-level folder is above.
    if (!journal->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &rootRecord) || !rootRecord.isValid()
        || !rootRecord.isE2eEncrypted()) {
        // Nothing has been locked by this call yet, so without an earlier lock this ends the task
        // at once with finished(false).
        taskFailed();
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _propagator->account(), _propagator->fullRemotePath(path), _propagator->remotePath(), journal,
            rootRecord.path());
    // Both signals are connected before the exchange starts, so that no answer can be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    // Both deletions edit the metadata: it is read under the lock, which the item's DELETE needs
    // too, so that no other client's change in between is lost.
    _encryptedFolderMetadataHandler->lockAndFetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(mode);
}

bool BasePropagateRemoteDeleteEncrypted::isDeletablePath(const QString &filename)
{
    return FileSystem::isSafeRelativePath(filename);
}

QString BasePropagateRemoteDeleteEncrypted::wrongHttpStatusText(int httpStatus, const QString &reasonPhrase)
{
    return tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
            .arg(httpStatus)
            .arg(reasonPhrase);
}

// The outcome arrives in slotDeleteRemoteItemFinished(). A refused path ends the task through
// taskFailed() instead, which also gives up a lock that is held.
void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Deleting nested encrypted item" << filename;
    // Without a name below the sync root the DELETE would address the sync root itself.
    if (!isDeletablePath(filename)) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Refusing to delete the remote path" << filename;
        // The message shows the local name, because the refused remote one may be empty.
        storeFirstErrorString(tr("%1 has no encrypted name on the server and cannot be deleted").arg(_item->_file));
        taskFailed();
        return;
    }

    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    job->setSkipTrashbin(true);
    // A released lock's token proves nothing any more.
    if (isFolderLocked())
        job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // sender() is set only while a signal is being delivered. Calling this slot directly yields
    // null and fails the task.
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        qCCritical(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Stored before the answer is judged, so that a failed item carries its status, time and
    // request id as well.
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // An item that is already gone counts as deleted. A 404 passes this check and the next one,
    // while a 200 passes here but fails below, where only 204 and 404 are accepted.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(deleteJob->errorString());
        storeFirstError(err);
        taskFailed();
        return;
    }
    if (httpStatus != 204 && httpStatus != 404) {
        storeFirstErrorString(wrongHttpStatusText(
                httpStatus, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    // The record has to be queued before the unlock is asked for: the unlock's answer empties the
    // queue, and an entry added later would miss it.
    removeRecordOnceCommitted(_item->_discoveredPath.isEmpty() ? _item->_file : _item->_discoveredPath,
                              _item->isDirectory());
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

// With a lock held the record waits in _recordsToRemove for slotFolderUnLockFinished(). Without
// one there is nothing left to commit, so it goes at once.
void BasePropagateRemoteDeleteEncrypted::removeRecordOnceCommitted(const QString &path, bool isDirectory)
{
    if (isFolderLocked())
        _recordsToRemove.append({path, isDirectory});
    else
        removeRecord(path, isDirectory);
}

void BasePropagateRemoteDeleteEncrypted::removeRecord(const QString &path, bool isDirectory)
{
    SyncJournalDb *journal = _propagator->journal();
    // A folder also has entries as an encrypted folder, for itself and for those below it, which
    // are dropped along with its file record.
    if (isDirectory)
        journal->deleteE2EeFolderNamedAtAndBelow(path);
    if (!journal->deleteFileRecord(path, isDirectory))
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Failed to delete file record from local DB" << path;
    // Committed even if the file record could not be deleted, which is logged but does not fail
    // the task.
    journal->commit(QStringLiteral("Remote Remove"));
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler)
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Null _encryptedFolderMetadataHandler";
    // With no lock there will be no unlock answer to wait for, so the task ends here. The result
    // passed in plays no part then; _isTaskFailed decides.
    if (!isFolderLocked()) {
        emitFinished(!_isTaskFailed);
        return;
    }

    qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
    // Set before the request goes out, because the answering slot reads it to tell a commit from a
    // rollback.
    _unlockCommits = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success;
    // A task may ask for an unlock more than once. The unique connection keeps the slot from
    // running several times for one answer.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

// The flag is set before the unlock, so that whoever ends the task later can see the failure.
// While a lock is held, finished() has to wait for the unlock's answer; otherwise it is emitted
// right here.
void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << sender();
    _isTaskFailed = true;
    if (isFolderLocked())
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
    else
        emitFinished(false);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // A rollback, or a failed unlock that a later rollback lifts, brings the items back: their
    // records stay.
    const auto records = std::exchange(_recordsToRemove, {});
    // The queue has been emptied by now whatever the status, so a second answer cannot remove the
    // same records again.
    if (statusCode == 200) {
        qCDebug(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Folder id" << folderId << "successfully unlocked";
        if (_unlockCommits) {
            for (const auto &[path, isDirectory] : records)
                removeRecord(path, isDirectory);
        }
        return;
    }
    _item->_httpErrorCode = statusCode;
    // Assigned directly, so unlike storeFirstErrorString() this replaces an earlier text.
    _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _errorString;
    // Not through taskFailed(): the folder still counts as locked, and another unlock from here
    // could answer this one again. The subclass ends the task.
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Task failed for job" << this;
    _isTaskFailed = true;
}

QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (!metadata)
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "Metadata is null!";
    return metadata;
}

// A null result means that the task has been failed already and finished(false) may have been
// emitted. Callers then just return, without reporting the failure again.
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::lockedMetadataOrFail(int statusCode,
                                                                                        const QString &message)
{
    // A refused lock ends here too: without the lock nothing may be deleted, or an item would
    // go while the metadata still names it.
    const auto metadata = statusCode == 200 ? folderMetadata() : QSharedPointer<FolderMetadata>();
    if (metadata && metadata->isValid())
        return metadata;
    failMetadataStep(statusCode, message);
    return {};
}

void BasePropagateRemoteDeleteEncrypted::failMetadataStep(int statusCode, const QString &message)
{
    qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED)
            << "The metadata of the encrypted folder of" << _item->_file << "failed:" << statusCode << message;
    // An earlier status is kept: after a 403 a later 500 changes nothing. Zero or negative values
    // are not HTTP statuses and are not stored.
    if (_item->_httpErrorCode == 0 && statusCode > 0)
        _item->_httpErrorCode = statusCode;
    storeFirstErrorString(message.isEmpty() ? tr("The metadata of the encrypted folder could not be stored") : message);
    taskFailed();
}

bool BasePropagateRemoteDeleteEncrypted::isMetadataOlderThanReadInRun() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isOlderThanReadInRun();
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// False as well before the handler exists, which lets the failure paths call this at any stage.
bool BasePropagateRemoteDeleteEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

void BasePropagateRemoteDeleteEncrypted::emitFinished(bool success)
{
    if (_finishedEmitted) {
        qCWarning(ABSTRACT_PROPAGATE_REMOVE_ENCRYPTED) << "The task of" << _item->_file << "had ended already";
        return;
    }
    // Set before the signal, so that a receiver that calls back into this object cannot cause a
    // second one.
    _finishedEmitted = true;
    Q_EMIT finished(success);
}

} // namespace HKV
