/*
 * Prepares one file or folder for upload into an encrypted folder and closes the folder's lock
 * afterwards. start() locks the folder and reads its metadata, the entry for the item is made or
 * renewed, a first pass in another thread finds the authentication tag, the metadata is uploaded,
 * and finalized() hands over to the uploader. The lock stays held until unlockFolder() is called
 * with the outcome. With a batch, the lock and the metadata belong to the batch, and the item's
 * entry is handed to it only after the content was sent. Failures after the lock was requested go
 * through fail(), which rolls back an own lock before error() is emitted.
 */
#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "deletejob.h"
#include "encryptedcontentstream.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "propagateencrypteduploadbatch.h"
#include "quenmarkpropagator.h"
#include "requestetagjob.h"
#include "streamingchecksum.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brackwind.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {

// Pieces of the first pass: large enough that the checksum's thread digests while the next one
// is encrypted.
constexpr qint64 firstPassPieceSize = 1024 * 1024;

// Reads the whole encrypted form once, which makes its tag known, and gives the checksum of it;
// empty without a usable checksum type, nothing when the form could not be read or stop was set.
std::optional<QByteArray> readThrough(EncryptionHelper::EncryptedContentStream &content, const QByteArray &checksumType,
                                      const std::atomic<bool> &stop)
{
    std::optional<StreamingChecksum> checksum;
    if (!checksumType.isEmpty())
        checksum.emplace(checksumType);
    // An unusable type is no failure: the pass still has to run for the tag, just without a
    // digest.
    if (checksum && !checksum->isValid())
        checksum.reset();
    QByteArray piece;
    // A form of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; a short read only moves pos on by
    // what was read.
    for (qint64 pos = 0; pos < content.size();) {
        // Asked before every piece, so that the destructor waits for little more than the piece in
        // work.
        if (stop)
            return {};
        const qint64 length = qMin(firstPassPieceSize, content.size() - pos);
        // A piece the digest has finished with, so that it takes each one without a copy.
        if (checksum)
            piece = checksum->buffer(length);
        else
            piece.resize(length);
        const qint64 got = content.read(pos, piece.data(), length);
        if (got <= 0)
            return {};
        // Cut to what was read, or the digest would take in stale bytes after a short read.
        piece.resize(got);
        if (checksum && !checksum->add(piece))
            return {};
        pos += got;
    }
    if (!checksum)
        return QByteArray("");
    // A null result means the digest failed, and is reported like a failed read.
    const QByteArray result = checksum->result();
    return result.isNull() ? std::nullopt : std::optional(result);
}

} // namespace

PropagateUploadEncrypted::PropagateUploadEncrypted(QuenmarkPropagator *propagator, const QString &remoteParentPath,
                                                   SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
{
    // With the remote path "/Docs" and the parent "/a/b" this gives "Docs/a/b"; _remoteParentPath
    // stays relative to the sync root.
    _remoteParentFullPath = Utility::noTrailingSlashPath(
            Utility::trailingSlashPath(Utility::noLeadingSlashPath(_propagator->remotePath())) + _remoteParentPath);
}

// The first pass holds a plain pointer to _stopFirstPass, so its thread must have ended before the
// members go.
PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    _stopFirstPass = true;
    _firstPass.waitForFinished();
}

// Gives null when the journal cannot be read or knows no top-level encrypted folder above the
// path; the handler needs that folder's path beside the folder's own.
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

// Has to come before start(), which chooses there between a lock of its own and the batch's. With
// a batch, _metadataHandler stays unset.
void PropagateUploadEncrypted::setBatch(PropagateEncryptedUploadBatch *batch)
{
    _batch = batch;
}

// The way to the handler for code that serves both cases. It can be null, before start() as well
// as with a batch that has none.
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
        // The batch has the lock and the metadata already, so the item joins in as if its own
        // fetch had just succeeded.
        slotFetchMetadataJobFinished(200, {});
        return;
    }
    _metadataHandler = createMetadataHandler(_propagator, _remoteParentFullPath);
    if (!_metadataHandler) {
        Q_EMIT error();
        return;
    }
    // Connected before the request is made; a refused lock comes back through the same signal.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    // Locked before it is read, so that no other client's change between the read and the
    // upload is overwritten.
    _metadataHandler->lockAndFetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// The item's own text goes first; the batch's is given only where the item has none.
QString PropagateUploadEncrypted::errorString() const
{
    if (_errorString.isEmpty() && _batch)
        return _batch->errorString();
    return _errorString;
}

bool PropagateUploadEncrypted::isMetadataOlderThanReadInRun() const
{
    if (_batch)
        return _batch->isMetadataOlderThanReadInRun();
    return _metadataHandler && _metadataHandler->isOlderThanReadInRun();
}

QString PropagateUploadEncrypted::metadataNotWrittenMessage()
{
    return tr("Failed to upload the metadata of the encrypted folder.");
}

QString PropagateUploadEncrypted::unlockFailedAfterCommitMessage()
{
    return tr("The file is on the server, but unlocking its encrypted folder failed; the folder may stay locked until "
              "the next sync.");
}

// Lets go of the content once the batch has taken over the entry. Without the disconnect,
// firstPassFinished() would run for the empty future, which has no result, and with _content
// already gone.
void PropagateUploadEncrypted::releaseSentContent()
{
    _content.reset();
    // The watcher reports even an empty future as finished.
    disconnect(&_firstPass, nullptr, this, nullptr);
    _firstPass.setFuture(QFuture<std::optional<QByteArray>>());
    _sentFile = {};
}

// Like the two queries below, this can be asked at any time: without a handler the token is empty
// and the answers are false.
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

// Closes the upload with its outcome; every path leads to folderUnlocked(). With a batch the
// status is that of the batch's commit, -1 when the batch refuses the entry, or 200 when there is
// nothing to commit. Without a batch it comes from the server, or is 204 if no handler was ever
// made.
void PropagateUploadEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (_batch) {
        // The lock is the batch's: it names what was sent, or nothing, when all are done.
        const QByteArray folderId = metadataHandler() ? metadataHandler()->folderId() : QByteArray();
        if (result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
            && !_sentFile.encryptedFilename.isEmpty()) {
            // Connected before the entry is handed over, so that a commit during that call is not
            // missed. If the batch refuses, the connection has to go, or a later commit would
            // report this item a second time.
            const auto connection = connect(
                    _batch, &PropagateEncryptedUploadBatch::committed, this,
                    [this, folderId](int httpStatus) { Q_EMIT folderUnlocked(folderId, httpStatus); },
                    Qt::SingleShotConnection);
            // The name of the replaced content goes to the batch with the entry and is cleared
            // here, as slotFolderUnlocked() has no part in a batch upload.
            if (_batch->addSentFile(_item.data(), _sentFile, std::exchange(_replacedEncryptedName, {}))) {
                releaseSentContent();
                return;
            }
            // Nothing will name it.
            disconnect(connection);
            // Queued, so that the caller gets the signal after unlockFolder() has returned, as it
            // would from a network reply.
            QMetaObject::invokeMethod(
                    this, [this, folderId] { Q_EMIT folderUnlocked(folderId, -1); }, Qt::QueuedConnection);
            return;
        }
        // Failed, or nothing was sent: the batch is told not to count on this item, and its lock
        // stays as it is.
        _batch->dropFile(_item.data());
        QMetaObject::invokeMethod(
                this, [this, folderId] { Q_EMIT folderUnlocked(folderId, 200); }, Qt::QueuedConnection);
        return;
    }
    if (!_metadataHandler) {
        Q_EMIT folderUnlocked(QByteArray(), 204);
        return;
    }
    // Kept for slotFolderUnlocked(), as the signal carries only the folder and the status, not
    // whether the unlock was a commit.
    _unlockCommits = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success;
    // Unique, so that a second call does not make the slot run twice for one unlock.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &PropagateUploadEncrypted::slotFolderUnlocked, Qt::UniqueConnection);
    _metadataHandler->unlockFolder(result);
}

void PropagateUploadEncrypted::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // The old content may go only after a committing unlock that succeeded, and only if something
    // was replaced. After a rollback or a failed unlock the server's document may still name it.
    if (httpStatus != 200 || !_unlockCommits || _replacedEncryptedName.isEmpty()) {
        // The metadata did arrive and only the unlock failed, so the user gets a text that says
        // the file is there.
        if (httpStatus != 200 && _unlockCommits && metadataHandler() && metadataHandler()->isMetadataUploaded())
            _errorString = unlockFailedAfterCommitMessage();
        Q_EMIT folderUnlocked(folderId, httpStatus);
        return;
    }
    // The committed document names the new content only: the old one is of no use any more.
    const QString replaced = Utility::trailingSlashPath(_remoteParentPath) + std::exchange(_replacedEncryptedName, {});
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(replaced), {}, this);
    // The old encrypted content is of no use without a document naming it, so it is not kept in
    // the trash bin.
    job->setSkipTrashbin(true);
    // folderUnlocked() waits for the deletion but keeps the status of the unlock: a deletion that
    // fails does not make the upload fail.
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

// The common end for failures. _failed makes it act once, and the callbacks that may still arrive,
// such as the end of the first pass, check it before they go on. Flags and texts for the caller
// have to be set before the call, as error() can be emitted during it.
void PropagateUploadEncrypted::fail()
{
    if (_failed)
        return;
    _failed = true;
    // A batch's lock is released by the batch, once all its uploads are done.
    if (_batch || !isFolderLocked() || isUnlockRunning()) {
        Q_EMIT error();
        return;
    }
    // The metadata may already name a key, IV and tag that no content on the server has.
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            [this](const QByteArray &folderId, int httpStatus) {
                // A failed rollback is only logged; error() follows either way, so the caller is
                // not left waiting.
                if (httpStatus != 200)
                    qCWarning(lcPropagateUploadEncrypted)
                            << "Rollback of folder" << folderId << "failed with" << httpStatus;
                Q_EMIT error();
            });
    _metadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

// Decides what becomes of the item once the folder is locked and read: a new entry, new content
// for a known file, or a stop. Called by the handler's signal, or by start() itself for a batch.
void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;

    // A refused lock is reported here too.
    if (statusCode != 200) {
        if (_metadataRequested)
            qCWarning(lcPropagateUploadEncrypted) << "Locking the folder failed:" << statusCode << message;
        // A failure this client found, such as a refused document, has a text of its own.
        if (statusCode == -1)
            _errorString = message;
        fail();
        return;
    }
    // The metadata is already on its way; going on would draw new names and keys and start a
    // second upload.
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

    // Null when the document does not name the file, which makes it a new one as far as the server
    // is concerned.
    const FolderMetadata::EncryptedFile *synced = metadata->fileNamed(fileName);
    // A limit of 0 turns this check off. With a limit of 7, a document counting 6 lets the file be
    // sent again, while one counting 7 or more shows that the file is missing there on purpose,
    // and the item ends as deleted on the server.
    if (!synced && _item->_e2eUpAgainBelowCounter > 0
        && metadataHandler()->documentCounter() >= _item->_e2eUpAgainBelowCounter) {
        qCInfo(lcPropagateUploadEncrypted)
                << "Not sending" << _item->_file
                << "up again: a document counting as far as the newest read before lacks it too";
        _remoteDeleted = true;
        fail();
        return;
    }
    // A known entry is copied with its key and names; the metadata itself is not touched until
    // addAndUploadMetadata().
    FolderMetadata::EncryptedFile encryptedFile = synced ? *synced : FolderMetadata::EncryptedFile();
    if (!synced) {
        // 16 bytes make a 128-bit key; encryptAndUploadMetadata() refuses an entry with any other
        // length.
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        encryptedFile.encryptedFilename = EncryptionHelper::generateRandomFilename();
        encryptedFile.originalFilename = fileName;
        QString mimetype = QMimeDatabase().mimeTypeForFile(info).name();
        // Qt's type for a folder is replaced by the one WebDAV servers use.
        if (mimetype == QLatin1String("inode/directory"))
            mimetype = QStringLiteral("httpd/unix-directory");
        encryptedFile.mimetype = mimetype.toLocal8Bit();
    } else if (!info.isDir() && !encryptedFile.isDirectory()) {
        // A known file has to pass the check against the server first. New entries and folders
        // have no synced content to lose and go straight on.
        replaceSyncedContent(encryptedFile);
        return;
    }
    encryptAndUploadMetadata(encryptedFile);
}

// Goes on only if two things hold: the journal has the file under the encrypted name the document
// gives, and the server's etag for it is the one in the journal. The new content then gets a new
// name, so the old content stays whole until the document naming the new one is committed.
void PropagateUploadEncrypted::replaceSyncedContent(const FolderMetadata::EncryptedFile &syncedFile)
{
    // Nothing can change in the folder under the lock: what the server holds now is what the
    // new content replaces, and it must be what this client last synced, or another client's
    // content would go unseen.
    SyncJournalFileRecord record;
    const QString syncedPath = Utility::trailingSlashPath(_remoteParentPath) + syncedFile.encryptedFilename;
    // An unreadable journal, no record and another encrypted name are all taken as a change on the
    // server.
    if (!_propagator->_journal->getFileRecord(_item->_file, &record) || !record.isValid()
        || record.e2eMangledName() != syncedPath) {
        qCWarning(lcPropagateUploadEncrypted) << "The server's" << _item->_file << "is not the one last synced";
        _remoteChanged = true;
        fail();
        return;
    }
    auto *job = new RequestEtagJob(_propagator->account(), _propagator->fullRemotePath(syncedPath), this);
    // The entry and the etag are captured as copies, since the caller's entry and the record here
    // are gone when the reply comes.
    connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, syncedFile, syncedEtag = record._etag](const HttpResult<QByteArray> &etag) {
                if (!etag || *etag != syncedEtag) {
                    qCWarning(lcPropagateUploadEncrypted)
                            << "The server's" << _item->_file << "changed since it was last synced";
                    // Another etag, or 404 for content that is gone, is a change on the server.
                    // Any other error, such as a 503, says nothing about the content and is a
                    // plain failure.
                    _remoteChanged = bool(etag) || etag.error().code == 404;
                    fail();
                    return;
                }
                FolderMetadata::EncryptedFile replacement = syncedFile;
                replacement.encryptedFilename = EncryptionHelper::generateRandomFilename();
                // Noted only now that the check has passed; from here on the name leads to the
                // deletion after the commit.
                _replacedEncryptedName = syncedFile.encryptedFilename;
                encryptAndUploadMetadata(replacement);
            });
    job->start();
}

// Gives the entry its IV, notes the new name on the item and starts the first pass. A folder has
// no content and skips that pass.
void PropagateUploadEncrypted::encryptAndUploadMetadata(FolderMetadata::EncryptedFile encryptedFile)
{
    const QSharedPointer<FolderMetadata> metadata = metadataHandler()->folderMetadata();
    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    // Every upload has an IV of its own: GCM must never see a key and IV pair twice.
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);
    // An entry taken from the document can bring a key of another length or an empty name; it is
    // stopped before anything is sent.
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
    // slotUploadMetadataFinished() builds the remote path from this.
    _completeFileName = encryptedFile.encryptedFilename;
    if (info.isDir()) {
        addAndUploadMetadata(encryptedFile);
        return;
    }
    // Until a committed document names it, the content is this client's own leftover, and
    // what it replaces is one from then on: either may go when no document names it.
    _propagator->_journal->addE2EeFolderLeftover(metadataHandler()->folderId(), encryptedFile.encryptedFilename);
    if (!_replacedEncryptedName.isEmpty())
        _propagator->_journal->addE2EeFolderLeftover(metadataHandler()->folderId(), _replacedEncryptedName);
    // Shared with the first pass, so that the stream lives as long as its thread needs it.
    _content = std::make_shared<EncryptionHelper::EncryptedContentStream>(
            info.absoluteFilePath(), encryptedFile.encryptionKey, encryptedFile.initializationVector);
    if (!_content->open()) {
        qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload." << _content->errorString();
        // A file that has vanished is a local change; one that is there but cannot be opened is a
        // plain failure.
        _localChanged = !QFileInfo::exists(info.absoluteFilePath());
        fail();
        return;
    }
    // Connected before the future is set, so that a pass that ends at once is still reported. The
    // entry travels along as a copy.
    connect(&_firstPass, &QFutureWatcherBase::finished, this,
            [this, encryptedFile] { firstPassFinished(encryptedFile); });
    // Run in a pool thread, so that reading a large file does not hold up the event loop.
    _firstPass.setFuture(QtConcurrent::run([content = _content, type = _checksumType, stop = &_stopFirstPass] {
        return readThrough(*content, type, *stop);
    }));
}

// Back in this object's thread. The metadata must hold the tag before the content is sent, but the
// tag is known only after all of it was encrypted: this is why the form is read once here and made
// again while sending.
void PropagateUploadEncrypted::firstPassFinished(FolderMetadata::EncryptedFile encryptedFile)
{
    const std::optional<QByteArray> checksum = _firstPass.result();
    // The item may have failed while the pass was running; its error is already reported.
    if (_failed)
        return;
    if (!checksum || _content->tag().isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload." << _content->errorString();
        // A file changed during the pass is told apart from a read error, so that the caller can
        // treat it as a local change.
        _localChanged = _content->changedWhileRead();
        fail();
        return;
    }
    encryptedFile.authenticationTag = _content->tag();
    // From now on the form ends only as the metadata names it.
    _content->setExpectedTag(encryptedFile.authenticationTag);
    // The checksum is that of the encrypted form, which is what the server receives, not that of
    // the local file. Without one the header stays unset.
    if (!checksum->isEmpty())
        _contentChecksumHeader = makeChecksumHeader(_checksumType, *checksum);
    addAndUploadMetadata(encryptedFile);
}

void PropagateUploadEncrypted::addAndUploadMetadata(const FolderMetadata::EncryptedFile &encryptedFile)
{
    // For a batch nothing is written yet: the name is checked now, while failing is still cheap,
    // and the entry waits in _sentFile until unlockFolder() hands it over.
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
    const QSharedPointer<FolderMetadata> metadata = metadataHandler()->folderMetadata();
    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    // Changes only the document in memory; the server sees it with the upload below.
    if (!metadata->addEncryptedFile(encryptedFile)) {
        qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        fail();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    // From here on a further fetchFinished() with 200 is ignored by
    // slotFetchMetadataJobFinished().
    _metadataRequested = true;
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &PropagateUploadEncrypted::slotUploadMetadataFinished);
    // The content is still to be sent, so the lock is kept until unlockFolder().
    _metadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// The last step before the content is sent. For a batch it is called directly, with no metadata
// written.
void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (_failed)
        return;
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << metadataHandler()->folderId()
                                              << "with error" << message << statusCode;
        _errorString = metadataNotWrittenMessage();
        fail();
        return;
    }

    // The remote name is the encrypted one: parent "a/b" and name "x1" give "a/b/x1".
    const QString filename = Utility::trailingSlashPath(_remoteParentPath) + _completeFileName;
    QString path;
    quint64 size = 0;
    if (_content) {
        // The file itself: its encrypted form is made as it is sent.
        path = QFileInfo(_propagator->fullLocalPath(_item->_file)).absoluteFilePath();
        // The size of the encrypted form, which is what will be sent, not that of the local file.
        size = quint64(_content->size());
    } else {
        // A folder: nothing is sent but its name.
        path = QStringLiteral("./") + _completeFileName;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << path << filename << size;
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    // The folder is still locked here; whoever takes over has to end with unlockFolder().
    Q_EMIT finalized(path, filename, size);
}

} // namespace HKV
