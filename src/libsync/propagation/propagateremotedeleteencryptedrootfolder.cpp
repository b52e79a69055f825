#include "propagateremotedeleteencryptedrootfolder.h"

#include "account.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "quenmarkpropagator.h"
#include "setencryptionflagapijob.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER, "brackwind.sync.propagator.remove.encrypted.rootfolder",
                   QtDebugMsg)

namespace {
const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(QuenmarkPropagator *propagator,
                                                                                   const SyncFileItemPtr &item,
                                                                                   QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{ }

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    Q_ASSERT(_item->_e2eMangledName.isEmpty());
    // The flag is cleared by the number the file id begins with. Without one the folder could
    // not go at the end: nothing of it may go before.
    SyncJournalFileRecord record;
    record._fileId = _item->_fileId;
    bool isNumber = false;
    _folderFileId = QByteArray::number(record.numericFileId().toULongLong(&isNumber));
    if (!isNumber) {
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "No file id for" << _item->_file;
        storeFirstErrorString(tr("%1 cannot be deleted on the server: its file id is unknown").arg(_item->_file));
        taskFailed();
        return;
    }

    const bool listed = _propagator->journal()->listFilesInPath(
            _item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
                // Without an encrypted name a child has nothing of its own to delete by (the
                // empty path is the sync root); it goes with the folder.
                if (!isDeletablePath(record.e2eMangledName())) {
                    qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                            << "No encrypted name for" << record.path() << "; it goes with its folder";
                    return;
                }
                _nestedItems.insert(record.e2eMangledName(), record);
            });
    if (!listed || _nestedItems.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    fetchMetadataForPath(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }

    if (!lockedMetadataOrFail(statusCode, message))
        return;

    // The metadata changes only once the server has deleted the children: a child it keeps
    // must not lose its key.
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "It's a root encrypted folder. Let's remove nested items first.";
    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        failMetadataStep(statusCode, message);
        return;
    }
    // Kept also when some children stayed: their entries are in it, the others' are gone as
    // their items are.
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    const QStringList names = _nestedItems.keys();
    for (const QString &name : names)
        deleteNestedRemoteItem(name);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &filename)
{
    qCInfo(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Deleting nested encrypted remote item" << filename;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    if (isFolderLocked())
        job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, filename);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this,
            &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob)
        return;

    const QString name = deleteJob->property(encryptedFileNameProperty).toString();
    const SyncJournalFileRecord record = _nestedItems.take(name);

    _item->_responseTimeStamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstError(err);
        storeFirstErrorString(deleteJob->errorString());
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Delete nested item finished with error" << err << ".";
        ++_failedNestedItems;
    } else if (httpStatus != 204 && httpStatus != 404) {
        storeFirstErrorString(wrongHttpStatusText(
                httpStatus, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpErrorCode == 0)
            _item->_httpErrorCode = httpStatus;
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                << "Delete nested item finished with error" << httpStatus << ".";
        ++_failedNestedItems;
    } else {
        // Only a child the server no longer has leaves the journal: one it kept is still there
        // to be found by the next run.
        _deletedNestedItems.insert(name);
        if (record.isValid())
            removeRecordOnceCommitted(record.path(), record.isDirectory());
    }

    if (_nestedItems.isEmpty())
        nestedItemsDeleted();
}

void PropagateRemoteDeleteEncryptedRootFolder::nestedItemsDeleted()
{
    if (_failedNestedItems > 0)
        qCCritical(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                << "Delete of nested items finished with error"
                << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpErrorCode))
                << ". Failing the entire sequence.";

    const auto metadata = isFolderLocked() ? folderMetadata() : QSharedPointer<FolderMetadata>();
    if (metadata && metadata->isValid() && !_deletedNestedItems.isEmpty()) {
        // The entries of the deleted children go, and only theirs: an entry of a child the
        // server kept, or of one this client never saw, still holds that item's key.
        const auto files = metadata->files();
        for (const auto &file : files) {
            const bool deleted = std::any_of(
                    _deletedNestedItems.cbegin(), _deletedNestedItems.cend(),
                    [&file](const QString &name) { return QFileInfo(name).fileName() == file.encryptedFilename; });
            if (deleted)
                metadata->removeEncryptedFile(file.originalFilename);
        }
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER) << "Metadata updated, sending to the server.";
        uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
        return;
    }

    if (_failedNestedItems > 0) {
        taskFailed();
        return;
    }
    if (isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }
    // Without metadata there was no lock to release: the flag and the folder still go.
    decryptAndRemoteDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (_isTaskFailed || _failedNestedItems > 0) {
        // The folder and its flag stay with the children the server kept.
        _isTaskFailed = true;
        emitFinished(false);
        return;
    }
    decryptAndRemoteDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    auto *job = new SetEncryptionFlagApiJob(_propagator->account(), _folderFileId,
                                            SetEncryptionFlagApiJob::FlagAction::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this](const QByteArray &) {
        folderDecrypted();
        deleteRemoteItem(_item->_file);
    });
    connect(job, &SetEncryptionFlagApiJob::error, this,
            [this](const QByteArray &, int httpReturnCode, const QString &errorMessage) {
                qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                        << "The encryption flag of" << _item->_file << "was not cleared:" << httpReturnCode;
                _item->_httpErrorCode = httpReturnCode;
                Q_UNUSED(errorMessage)
                taskFailed();
            });
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::folderDecrypted()
{
    // The journal follows the server. Should the server keep the folder, it is a plain folder,
    // which may be encrypted again under the same id with documents counting from the start.
    SyncJournalDb *journal = _propagator->journal();
    FolderMetadata::retireKeys(*journal, _folderFileId);
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(_item->_file, &record) || !record.isValid())
        return;
    record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    if (const auto result = journal->setFileRecord(record); !result)
        qCWarning(PROPAGATE_REMOVE_ENCRYPTED_ROOTFOLDER)
                << "Could not unmark" << _item->_file << "as encrypted in the journal:" << result.error();
}

} // namespace HKV
