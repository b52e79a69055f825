/*
 * Deletes an item of an encrypted folder in steps, each started by the slot that ends the one
 * before: fetch the folder's metadata, take out the entry, upload, delete the item, unlock. The
 * base class supplies the requests and the locking; the slots here decide what comes next. The
 * outcome is emitted after the unlock.
 */
#include "propagateremotedeleteencrypted.h"

#include "foldermetadata.h"
#include "quenmarkpropagator.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(PROPAGATE_REMOVE_ENCRYPTED, "brackwind.sync.propagator.remove.encrypted", QtDebugMsg)

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(QuenmarkPropagator *propagator,
                                                               const SyncFileItemPtr &item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, item, parent)
{ }

void PropagateRemoteDeleteEncrypted::start()
{
    Q_ASSERT(!_item->_e2eMangledName.isEmpty());
    // The encrypted name is a path, and its parent is the folder to fetch: "a/b/x" gives "a/b".
    fetchMetadataForPath(QFileInfo(_item->_e2eMangledName).path());
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // No metadata means no entry to take out, so the deletion follows directly.
    if (statusCode == 404) {
        qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_e2eMangledName);
        return;
    }

    const auto metadata = lockedMetadataOrFail(statusCode, message);
    if (!metadata)
        return;

    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata Received, preparing it for removal of the file";
    // Metadata entries are removed by their plain name, so the last part of the local path is
    // used, not the encrypted name.
    const QString plainName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    // Without such an entry the document is unchanged and needs no upload.
    if (!metadata->removeEncryptedFile(plainName)) {
        deleteRemoteItem(_item->_e2eMangledName);
        return;
    }
    qCDebug(PROPAGATE_REMOVE_ENCRYPTED) << "Metadata updated, sending to the server.";
    // The lock is kept because the deletion still has to run under it.
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    // Without the new metadata stored the item stays: the unlock of the failure rolls back.
    if (statusCode != 200) {
        failMetadataStep(statusCode, message);
        return;
    }
    deleteRemoteItem(_item->_e2eMangledName);
}

QString PropagateRemoteDeleteEncrypted::unlockFailedAfterCommitMessage()
{
    return tr("The item is deleted on the server, but unlocking its encrypted folder failed; the folder may stay "
              "locked until the next sync.");
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // Only a committing unlock follows the item's deletion on the server.
    if (statusCode != 200 && isUnlockCommitting()) {
        _errorString = unlockFailedAfterCommitMessage();
        // Set on the item directly, because done() does not replace a text that is already there.
        _item->_errorString = _errorString;
    }
    emitFinished(!_isTaskFailed);
}

} // namespace HKV
