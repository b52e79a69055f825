#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "deletejob.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "propagateencrypteduploadbatch.h"
#include "quenmarkpropagator.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QTemporaryFile>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brackwind.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(QuenmarkPropagator *propagator, const QString &remoteParentPath,
                                                   SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
{
    _remoteParentFullPath = Utility::noTrailingSlashPath(
            Utility::trailingSlashPath(Utility::noLeadingSlashPath(_propagator->remotePath())) + _remoteParentPath);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted() = default;

std::unique_ptr<EncryptedFolderMetadataHandler>
PropagateUploadEncrypted::createMetadataHandler(QuenmarkPropagator *propagator, const QString &folderFullRemotePath)
{
    const QString relativePath
            = Utility::fullRemotePathToRemoteSyncRootRelative(folderFullRemotePath, propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!propagator->_journal->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No top-level encrypted folder found for" << relativePath;
        return {};
    }
    return std::make_unique<EncryptedFolderMetadataHandler>(propagator->account(), folderFullRemotePath,
                                                            propagator->remotePath(), propagator->_journal,
                                                            rootRecord.path());
}

void PropagateUploadEncrypted::setBatch(PropagateEncryptedUploadBatch *batch)
{
    _batch = batch;
}

EncryptedFolderMetadataHandler *PropagateUploadEncrypted::metadataHandler() const
{
    return _batch ? _batch->metadataHandler() : _metadataHandler.get();
}

void PropagateUploadEncrypted::start()
{
    if (_batch) {
        // The batch's lock and metadata are for the folder this item goes to, or for none.
        if (!metadataHandler() || _batch->remoteFolderPath() != _remoteParentPath) {
            fail();
            return;
        }
        slotFetchMetadataJobFinished(200, {});
        return;
    }
    _metadataHandler = createMetadataHandler(_propagator, _remoteParentFullPath);
    if (!_metadataHandler) {
        Q_EMIT error();
        return;
    }
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    // Locked before it is read, so that no other client's change between the read and the
    // upload is overwritten.
    _metadataHandler->lockAndFetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    return metadataHandler() ? metadataHandler()->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return metadataHandler() && metadataHandler()->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return metadataHandler() && metadataHandler()->isUnlockRunning();
}

void PropagateUploadEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (_batch) {
        // The lock is the batch's: it names what was sent, or nothing, when all are done.
        removeEncryptedCopy();
        const QByteArray folderId = metadataHandler() ? metadataHandler()->folderId() : QByteArray();
        if (result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
            && !_sentFile.encryptedFilename.isEmpty()) {
            const auto connection = connect(
                    _batch, &PropagateEncryptedUploadBatch::committed, this,
                    [this, folderId](int httpStatus) { Q_EMIT folderUnlocked(folderId, httpStatus); },
                    Qt::SingleShotConnection);
            if (_batch->addSentFile(_item.data(), _sentFile, std::exchange(_replacedEncryptedName, {})))
                return;
            // Nothing will name it.
            disconnect(connection);
            QMetaObject::invokeMethod(
                    this, [this, folderId] { Q_EMIT folderUnlocked(folderId, -1); }, Qt::QueuedConnection);
            return;
        }
        _batch->dropFile(_item.data());
        QMetaObject::invokeMethod(
                this, [this, folderId] { Q_EMIT folderUnlocked(folderId, 200); }, Qt::QueuedConnection);
        return;
    }
    if (!_metadataHandler) {
        Q_EMIT folderUnlocked(QByteArray(), 204);
        return;
    }
    _unlockCommits = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success;
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &PropagateUploadEncrypted::slotFolderUnlocked, Qt::UniqueConnection);
    _metadataHandler->unlockFolder(result);
}

void PropagateUploadEncrypted::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    if (httpStatus != 200 || !_unlockCommits || _replacedEncryptedName.isEmpty()) {
        Q_EMIT folderUnlocked(folderId, httpStatus);
        return;
    }
    // The committed document names the new content only: the old one is of no use any more.
    const QString replaced = Utility::trailingSlashPath(_remoteParentPath) + std::exchange(_replacedEncryptedName, {});
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(replaced), {}, this);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, [this, job, folderId, httpStatus] {
        // Left behind, it is removed by the next edit of the folder.
        const QNetworkReply::NetworkError error = job->reply()->error();
        if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
            qCWarning(lcPropagateUploadEncrypted)
                    << "Could not remove the replaced content of" << _item->_file << job->errorString();
        Q_EMIT folderUnlocked(folderId, httpStatus);
    });
    job->start();
}

void PropagateUploadEncrypted::removeEncryptedCopy()
{
    _encryptedCopy.reset();
}

void PropagateUploadEncrypted::fail()
{
    if (_failed)
        return;
    _failed = true;
    removeEncryptedCopy();
    // A batch's lock is released by the batch, once all its uploads are done.
    if (_batch || !isFolderLocked() || isUnlockRunning()) {
        Q_EMIT error();
        return;
    }
    // The metadata may already name a key, IV and tag that no content on the server has.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            [this](const QByteArray &folderId, int httpStatus) {
                if (httpStatus != 200)
                    qCWarning(lcPropagateUploadEncrypted)
                            << "Rollback of folder" << folderId << "failed with" << httpStatus;
                Q_EMIT error();
            });
    _metadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;

    // A refused lock is reported here too.
    if (statusCode != 200) {
        if (_metadataRequested)
            qCWarning(lcPropagateUploadEncrypted) << "Locking the folder failed:" << statusCode << message;
        fail();
        return;
    }
    if (_metadataRequested)
        return;

    const QSharedPointer<FolderMetadata> metadata = metadataHandler()->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        fail();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const QString fileName = info.fileName();

    FolderMetadata::EncryptedFile encryptedFile;
    bool found = false;
    // The last entry of the name wins, as when the folder's documents were read.
    for (const FolderMetadata::EncryptedFile &file : metadata->files()) {
        if (file.originalFilename == fileName) {
            encryptedFile = file;
            found = true;
        }
    }
    if (!found) {
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        encryptedFile.encryptedFilename = EncryptionHelper::generateRandomFilename();
        encryptedFile.originalFilename = fileName;
        QString mimetype = QMimeDatabase().mimeTypeForFile(info).name();
        if (mimetype == QLatin1String("inode/directory"))
            mimetype = QStringLiteral("httpd/unix-directory");
        encryptedFile.mimetype = mimetype.toLocal8Bit();
    } else if (!info.isDir() && !encryptedFile.isDirectory()) {
        replaceSyncedContent(encryptedFile);
        return;
    }
    encryptAndUploadMetadata(encryptedFile);
}

void PropagateUploadEncrypted::replaceSyncedContent(const FolderMetadata::EncryptedFile &syncedFile)
{
    // Nothing can change in the folder under the lock: what the server holds now is what the
    // new content replaces, and it must be what this client last synced, or another client's
    // content would go unseen.
    SyncJournalFileRecord record;
    const QString syncedPath = Utility::trailingSlashPath(_remoteParentPath) + syncedFile.encryptedFilename;
    if (!_propagator->_journal->getFileRecord(_item->_file, &record) || !record.isValid()
        || record.e2eMangledName() != syncedPath) {
        qCWarning(lcPropagateUploadEncrypted) << "The server's" << _item->_file << "is not the one last synced";
        _remoteChanged = true;
        fail();
        return;
    }
    auto *job = new RequestEtagJob(_propagator->account(), _propagator->fullRemotePath(syncedPath), this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, syncedFile, syncedEtag = record._etag](const HttpResult<QByteArray> &etag) {
                if (!etag || *etag != syncedEtag) {
                    qCWarning(lcPropagateUploadEncrypted)
                            << "The server's" << _item->_file << "changed since it was last synced";
                    _remoteChanged = bool(etag) || etag.error().code == 404;
                    fail();
                    return;
                }
                FolderMetadata::EncryptedFile replacement = syncedFile;
                replacement.encryptedFilename = EncryptionHelper::generateRandomFilename();
                _replacedEncryptedName = syncedFile.encryptedFilename;
                encryptAndUploadMetadata(replacement);
            });
    job->start();
}

void PropagateUploadEncrypted::encryptAndUploadMetadata(FolderMetadata::EncryptedFile encryptedFile)
{
    const QSharedPointer<FolderMetadata> metadata = metadataHandler()->folderMetadata();
    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    // Every upload has an IV of its own: GCM must never see a key and IV pair twice.
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);
    if (encryptedFile.encryptionKey.size() != 16 || encryptedFile.initializationVector.size() != 16
        || encryptedFile.encryptedFilename.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        fail();
        return;
    }

    _item->_e2eMangledName = Utility::trailingSlashPath(_remoteParentPath) + encryptedFile.encryptedFilename;
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    if (info.isDir()) {
        _completeFileName = encryptedFile.encryptedFilename;
    } else {
        // A private file of a name nobody can guess, so no other user reads or replaces the
        // copy between its encryption and its upload.
        _encryptedCopy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/parvell-upload-XXXXXX"));
        if (!_encryptedCopy->open()) {
            qCWarning(lcPropagateUploadEncrypted)
                    << "There was an error encrypting the file, aborting upload." << _encryptedCopy->errorString();
            fail();
            return;
        }
        _encryptedCopy->close();
        QFile input(info.absoluteFilePath());
        QFile output(_encryptedCopy->fileName());
        QByteArray tag;
        if (!EncryptionHelper::fileEncryption(encryptedFile.encryptionKey, encryptedFile.initializationVector, &input,
                                              &output, tag)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            fail();
            return;
        }
        encryptedFile.authenticationTag = tag;
        _completeFileName = encryptedFile.encryptedFilename;
    }

    if (_batch) {
        // Named once the content is there.
        if (!FolderMetadata::isOriginalFilenameValid(encryptedFile.originalFilename)) {
            qCWarning(lcPropagateUploadEncrypted)
                    << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
            fail();
            return;
        }
        _sentFile = encryptedFile;
        slotUploadMetadataFinished(200, {});
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    if (!metadata->addEncryptedFile(encryptedFile)) {
        qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        fail();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    _metadataRequested = true;
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _metadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (_failed)
        return;
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << metadataHandler()->folderId()
                                              << "with error" << message << statusCode;
        fail();
        return;
    }

    const QString filename = Utility::trailingSlashPath(_remoteParentPath) + _completeFileName;
    QString path;
    quint64 size = 0;
    if (_encryptedCopy) {
        path = _encryptedCopy->fileName();
        size = quint64(FileSystem::getSize(path));
    } else {
        // A folder: nothing is sent but its name.
        path = QStringLiteral("./") + _completeFileName;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << path << filename << size;
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    Q_EMIT finalized(path, filename, size);
}

} // namespace HKV
