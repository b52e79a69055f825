/*
 * Encrypts a folder in a chain of steps: set the server's flag, mark the journal record, build
 * fresh metadata, then let the metadata handler upload it and give up the lock. Once the flag is
 * set, failures go through fail(), which asks the server to clear it and, when that is confirmed,
 * restores the journal record and the item. If the metadata is already stored, nothing is undone.
 * _finishedEmitted marks the outcome as decided, while _journalRecordMarked and _itemMarked
 * remember which local changes there are to undo.
 */
#include "encryptfolderjob.h"

#include "account.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "quenmarkpropagator.h"
#include "rootencryptedfolderinfo.h"
#include "setencryptionflagapijob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "brackwind.sync.propagator.encryptfolder", QtInfoMsg)

namespace {
EncryptionStatusEnums::ItemEncryptionStatus serverEncryptionStatus(const AccountPtr &account)
{
    return EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            account->capabilities().clientSideEncryptionVersion());
}
} // namespace

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                                   const QString &pathFromSyncRoot, const QString &remoteSyncRootPath,
                                   const QByteArray &fileId, QuenmarkPropagator *propagator,
                                   const SyncFileItemPtr &item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _pathFromSyncRoot(pathFromSyncRoot)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(item)
{
    // The slash joins the two parts: the sync root "/Docs/" and the relative path "Secret" give
    // "Docs/Secret".
    const QString folderFullRemotePath
            = Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + pathRelativeToSyncRoot();
    // Looks for an encrypted root the journal already knows for this path. Without a journal the
    // record stays default-constructed, and the handler gets the path of that.
    SyncJournalFileRecord rootRecord;
    if (_journal)
        _journal->getRootE2eFolderRecord(pathRelativeToSyncRoot(), &rootRecord);
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, folderFullRemotePath, _remoteSyncRootPath, _journal, rootRecord.path());
}

EncryptFolderJob::~EncryptFolderJob() = default;

void EncryptFolderJob::start()
{
    _finishedEmitted = false;
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

QString EncryptFolderJob::unlockFailedAfterCommitMessage()
{
    return tr("The folder is encrypted on the server, but unlocking it failed; it may stay locked until the next "
              "sync.");
}

// The key of the folder's own journal record. Marking and restoring must both use it, or the undo
// would miss the record that was marked.
QString EncryptFolderJob::pathForJournal() const
{
    return _pathFromSyncRoot.isEmpty() ? _path : _pathFromSyncRoot;
}

// The form without the sync root, used for the handler's path and for finding and naming the
// encrypted root.
QString EncryptFolderJob::pathRelativeToSyncRoot() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(pathForJournal(), _remoteSyncRootPath);
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode,
                                               const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    _errorString = errorMessage;
    // Nothing has been changed locally yet, so the error is reported directly; fail() would first
    // send a request to clear the flag.
    _finishedEmitted = true;
    Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    // A folder encrypted before under this id (its deletion refused by the server) recorded
    // documents that the new one, counting from the start, would never pass.
    if (_journal)
        FolderMetadata::retireKeys(*_journal, _fileId);
    // What the server's interface version writes, not always the newest format.
    const auto itemStatus = serverEncryptionStatus(_account);
    const auto journalStatus = EncryptionStatusEnums::toDbEncryptionStatus(itemStatus);
    const QString path = pathForJournal();

    SyncJournalFileRecord record;
    if (_journal && !_journal->getFileRecord(path, &record))
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << path;

    // With a propagator and an item, a missing record can be created here. The item gets its
    // encryption status before updateMetadata() so that the write can take it over, and the record
    // is read back for the check below. Without them the job goes on with no record marked.
    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob)
                    << "No valid record found in local DB for fileId" << folderId << "going to create it now...";
            _item->_e2eEncryptionStatus = itemStatus;
            // Set whether or not the write succeeds: the item itself has changed, and
            // restoreJournalRecord() has to reset it.
            _itemMarked = true;
            if (_propagator->updateMetadata(*_item) && _journal)
                _journal->getFileRecord(path, &record);
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    }

    // A record that was already encrypted before the job is left alone and not counted as marked,
    // so a later failure does not reset it to NotEncrypted.
    if (_journal && record.isValid()
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        record._e2eEncryptionStatus = journalStatus;
        // A failed write is only logged and the upload goes on; _journalRecordMarked then stays
        // false, as this step left nothing to undo.
        const auto result = _journal->setFileRecord(record);
        if (!result)
            qCWarning(lcEncryptFolderJob)
                    << "Error when setting the file record to the database" << record._path << result.error();
        else
            _journalRecordMarked = true;
    }

    uploadMetadata();
}

void EncryptFolderJob::uploadMetadata()
{
    SyncJournalFileRecord rootRecord;
    // The metadata cannot be built without the lookup of the encrypted root. The empty text makes
    // fail() keep _errorString as it is, but the server's flag is still cleared.
    if (!_journal || !_journal->getRootE2eFolderRecord(pathRelativeToSyncRoot(), &rootRecord)) {
        fail({});
        return;
    }
    const QString rootPath = RootEncryptedFolderInfo::createRootPath(pathRelativeToSyncRoot(), rootRecord.path());
    const RootEncryptedFolderInfo rootInfo(rootPath, {}, {}, {}, 0);
    // The path "/" makes this folder the root of its own encrypted tree; with any other path it is
    // created as a nested folder.
    const auto folderType
            = rootPath == QLatin1String("/") ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;
    const auto metadata = QSharedPointer<FolderMetadata>::create(_account, _remoteSyncRootPath, QByteArray(), rootInfo,
                                                                 QByteArray(), folderType, nullptr);
    // The lambda's copy of the pointer keeps the metadata alive after this function returns. The
    // connection is made after construction, so it relies on setupComplete() being emitted later
    // than that.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        const QByteArray encryptedMetadata = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
        if (encryptedMetadata.isEmpty()) {
            fail(tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                    "This can be an issue with your OpenSSL libraries."));
            return;
        }
        // The metadata and the connections must be in place before uploadMetadata() is called, or
        // the handler would lack the document and an early result would be lost.
        _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
                &EncryptFolderJob::slotUploadMetadataFinished);
        // A refused lock is reported as a fetch result.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
                &EncryptFolderJob::slotUploadMetadataFinished);
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
    });
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // The handler has two signals on this slot, and after a failure the job still waits for the
    // server to clear the flag. A further result in that time is dropped here; it would otherwise
    // start a second undo or emit finished() twice.
    if (_finishedEmitted)
        return;
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder"
                                      << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        // Stored, the metadata makes the folder encrypted: only the unlock after it failed.
        const bool stored = _encryptedFolderMetadataHandler->isMetadataUploaded();
        fail(stored ? unlockFailedAfterCommitMessage() : message, stored);
        return;
    }
    // The status reported comes from the metadata that was uploaded, not from the server's
    // capabilities as in the journal step.
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    _finishedEmitted = true;
    Q_EMIT finished(Success,
                    metadata ? metadata->encryptedMetadataEncryptionStatus()
                             : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::fail(const QString &errorString, bool metadataStored)
{
    if (!errorString.isEmpty())
        _errorString = errorString;
    // Set before the request to clear the flag goes out, not when finished() is emitted, so that
    // the guard holds while the answer is pending.
    _finishedEmitted = true;
    // With its metadata on the server the folder is encrypted, only its lock outlived the job;
    // the next sync run lifts it. Without, nobody could use an encrypted folder; unencrypted it
    // can be used, and the report waits until the server has answered.
    if (metadataStored) {
        // Set before the signal, so that a slot connected to finished() can already ask
        // isMetadataStored(). It has to ask: the status passed along is NotEncrypted in this case
        // too.
        _metadataStored = true;
        Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    // The journal follows the server: it is unmarked once the flag is gone.
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Clear, this);
    // The keys are retired again because the flag is gone, and finished() comes last so that its
    // receivers find the journal and the item already restored.
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] {
        if (_journal)
            FolderMetadata::retireKeys(*_journal, _fileId);
        restoreJournalRecord();
        Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    });
    // The flag may still be set on the server, so the journal record and the item stay marked as
    // encrypted. The failure is reported all the same, or the caller would wait for ever.
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &folderId, int httpReturnCode) {
        qCWarning(lcEncryptFolderJob) << "Could not clear the encryption flag of" << folderId
                                      << "HTTP code:" << httpReturnCode;
        Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    });
    job->start();
}

// Either mark is enough to go on: a record created through updateMetadata() may already have been
// written as encrypted, in which case only _itemMarked is set.
void EncryptFolderJob::restoreJournalRecord()
{
    if (_itemMarked && _item)
        _item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (!_journal || (!_journalRecordMarked && !_itemMarked))
        return;
    // Read again instead of kept from the marking step, so that only the encryption status is put
    // back and the other fields stay as the journal has them now. If the record is gone, there is
    // nothing to restore.
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(pathForJournal(), &record) || !record.isValid())
        return;
    record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    if (const auto result = _journal->setFileRecord(record); !result)
        qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record._path
                                      << result.error();
    _journalRecordMarked = false;
    _itemMarked = false;
}

} // namespace HKV
