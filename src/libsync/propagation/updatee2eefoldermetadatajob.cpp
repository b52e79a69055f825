#include "updatee2eefoldermetadatajob.h"

#include "account.h"
#include "clientstatusreportingcommon.h"
#include "foldermetadata.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "brackwind.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                                         const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(path)))
{ }

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    // While the job runs there is nothing to start: answering true would only make the
    // propagator come back every few milliseconds until the job ends.
    if (_state != NotYetStarted)
        return false;
    _state = Running;
    start();
    return true;
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    if (_state == Finished)
        return;
    _state = Finished;
    // The folder's own item was reported before this job ran, or never is: what the user is to
    // read of it goes as an item of its own. A run that set drops aside is no success, whatever
    // else it did.
    if (status != SyncFileItem::Success)
        propagator()->emitItemCompleted(reportOf(status, _item->_errorString), ErrorCategory::GenericError);
    if (_setAsideReport) {
        propagator()->emitItemCompleted(_setAsideReport, ErrorCategory::GenericError);
        if (status == SyncFileItem::Success)
            status = SyncFileItem::SoftError;
    }
    _item->_status = status;
    Q_EMIT finished(status);
}

SyncFileItemPtr UpdateE2eeFolderMetadataJob::reportOf(SyncFileItem::Status status, const QString &message) const
{
    auto report = SyncFileItemPtr::create();
    report->_file = _item->_file;
    report->_type = VAzerEnums::ItemTypeDirectory;
    report->_direction = SyncFileItem::Down;
    report->_instruction = VAzerEnums::VAZER_INSTRUCTION_ERROR;
    report->_status = status;
    report->_errorString = message;
    return report;
}

bool UpdateE2eeFolderMetadataJob::findRootRecord(SyncJournalFileRecord *record) const
{
    SyncJournalDb *journal = propagator()->_journal;
    const QString relativePath
            = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    return journal && journal->getRootE2eFolderRecord(relativePath, record) && record->isValid();
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";

    SyncJournalFileRecord rootRecord;
    if (!findRootRecord(&rootRecord)) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            propagator()->account(), _encryptedRemotePath, propagator()->remotePath(), propagator()->_journal,
            rootRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    // The drops are merged into the metadata as it is under the lock, so that nothing another
    // client wrote meanwhile is lost.
    _encryptedFolderMetadataHandler->lockAndFetchMetadata(
            EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    // The handler lets a lock it took go again before it reports a failure.
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_errorString = message;
        // Nothing was written; the next run tries again.
        finish(_encryptedFolderMetadataHandler->isOlderThanReadInRun() ? SyncFileItem::SoftError
                                                                       : SyncFileItem::FatalError);
        return;
    }

    SyncJournalFileRecord rootRecord;
    if (!findRootRecord(&rootRecord)) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    if (SyncJournalDb *journal = propagator()->_journal)
        metadata->leaveOutFileDrops(journal->e2EeFolderSetAsideDrops(_encryptedFolderMetadataHandler->folderId()));
    if (!metadata->isFileDropPresent()) {
        mergeAndUpload();
        return;
    }
    // Decrypted off the event loop, while the folder stays locked.
    connect(
            metadata.data(), &FolderMetadata::fileDropsDecrypted, this,
            [this](bool decrypted) {
                if (decrypted) {
                    mergeAndUpload();
                    return;
                }
                // Without the keys the merge cannot run: nothing is set aside, the drops still
                // hold the folder back, and the run says so.
                qCWarning(lcUpdateFileDropMetadataJob)
                        << "The files dropped into" << _item->_file << "could not be decrypted";
                unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
            },
            Qt::SingleShotConnection);
    metadata->decryptFileDrops();
}

QString UpdateE2eeFolderMetadataJob::setAsideMessage(const QString &folder, int count)
{
    return tr("%n file(s) dropped into the folder \"%1\" could not be taken in: they do not decrypt, or "
              "would replace a file of the folder. They are left out.",
              nullptr, count)
            .arg(folder);
}

void UpdateE2eeFolderMetadataJob::setAside(const QStringList &serverNames)
{
    if (serverNames.isEmpty())
        return;
    qCWarning(lcUpdateFileDropMetadataJob) << "Setting aside" << serverNames.size() << "file drops of" << _item->_file
                                           << "that could not be merged:" << serverNames;
    if (SyncJournalDb *journal = propagator()->_journal) {
        for (const QString &name : serverNames)
            journal->addE2EeFolderSetAsideDrop(_encryptedFolderMetadataHandler->folderId(), name);
    }
    // Told once: from now on the drops are skipped without a word.
    _setAsideReport = reportOf(SyncFileItem::SoftError, setAsideMessage(_item->_file, int(serverNames.size())));
}

void UpdateE2eeFolderMetadataJob::mergeAndUpload()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A folder without its first document gets one, even an empty one.
    const bool firstDocument = !metadata->wasFetched();
    QStringList setAsideNames;
    const bool merged = metadata->moveFromFileDropToFiles(&setAsideNames);
    setAside(setAsideNames);
    if (!merged && !metadata->encryptedMetadataNeedUpdate() && !firstDocument) {
        // Another client merged the drops first, or the format is current already: the folder
        // is as it should be.
        qCInfo(lcUpdateFileDropMetadataJob) << "Nothing to update in the metadata of" << _item->_file;
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }

    Q_EMIT fileDropMetadataParsedAndAdjusted(metadata.data());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

QString UpdateE2eeFolderMetadataJob::unlockFailedAfterCommitMessage()
{
    return tr("The folder's metadata is on the server, but unlocking the folder failed; it may stay locked until the "
              "next sync.");
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode != 200 && _encryptedFolderMetadataHandler->isMetadataUploaded()) {
        // Only the unlock after the stored document failed: the item says so, and the run goes
        // on.
        qCWarning(lcUpdateFileDropMetadataJob) << "The metadata of" << _encryptedFolderMetadataHandler->folderId()
                                               << "was stored, but the unlock failed with" << httpReturnCode;
        _item->_errorString = unlockFailedAfterCommitMessage();
        finish(SyncFileItem::NormalError);
        return;
    }
    if (httpReturnCode != 200) {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob)
                << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error"
                << httpReturnCode << message;
        // Another run would meet the same refusal; the item's error brings the folder back
        // in a later run. The handler has unlocked the folder.
        finish(SyncFileItem::FatalError);
        return;
    }

    qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    // The merged entries are files of the folder now: the next run lists them.
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_anotherSyncNeeded = true;
    finish(SyncFileItem::Success);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    const QString failureText = tr("Failed to update folder metadata.");
    if (!_encryptedFolderMetadataHandler) {
        _item->_errorString = failureText;
        finish(SyncFileItem::FatalError);
        return;
    }
    if (_encryptedFolderMetadataHandler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }

    const bool success = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success;
    if (!success)
        _item->_errorString = failureText;
    const SyncFileItem::Status status = success ? SyncFileItem::Success : SyncFileItem::FatalError;

    if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (success && metadata && _encryptedFolderMetadataHandler->isMetadataUploaded()) {
            _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            if (_item->isEncrypted()) {
                _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                        propagator()->account()->capabilities().clientSideEncryptionVersion());
            }
        }
        finish(status);
        return;
    }

    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked,
            _encryptedFolderMetadataHandler.get(), [this, status](const QByteArray &folderId, int httpStatus) {
                if (httpStatus != 200) {
                    qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
                    propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
                    _item->_errorString = tr("Failed to unlock encrypted folder.");
                    finish(SyncFileItem::FatalError);
                    return;
                }
                qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
                const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
                if (!metadata || !metadata->isValid()) {
                    qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
                    _item->_errorString = tr("Failed to finalize item.");
                    finish(SyncFileItem::FatalError);
                    return;
                }
                // Without an upload the statuses stay those discovery read.
                if (_encryptedFolderMetadataHandler->isMetadataUploaded()) {
                    _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
                    _item->_e2eEncryptionStatusRemote = metadata->encryptedMetadataEncryptionStatus();
                }
                finish(status);
            });
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

} // namespace HKV
