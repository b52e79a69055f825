/*
 * Carries a change of an encrypted folder's users through a chain of asynchronous steps, each
 * started by the signal of the one before. An Add first obtains a certificate; then the folder is
 * locked and its metadata fetched, changed in memory and uploaded with the lock kept. After that
 * the same class runs as re-encrypt sub-jobs for the nested folders, which borrow the parent's
 * lock token and metadata keys. Failures found under the lock go through an unlock with the
 * Failure result before they are reported. Keys, token and sync items must be set before start().
 */
#include "updatee2eefolderusersmetadatajob.h"

#include "account.h"
#include "brackwindsslcertificate.h"
#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace HKV {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "brackwind.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journal,
                                                                   const QString &syncFolderRemotePath,
                                                                   Operation operation, const QString &path,
                                                                   const QString &folderUserId,
                                                                   const QString &folderUserDisplayName,
                                                                   const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // Without a valid root record the handler stays null, and start() turns that into a -1 result.
    // A constructor has no listener yet to report to, so the failure waits until then.
    SyncJournalFileRecord rootRecord;
    if (!_journal || !_journal->getRootE2eFolderRecord(pathRelativeToSyncFolder(_path), &rootRecord)
        || !rootRecord.isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
            _account, _path, _syncFolderRemotePath, _journal.data(), rootRecord.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

// With the sync folder at "Documents", the path "Documents/Secret" becomes "Secret", the form used
// for journal lookups and for the keys of _subJobSyncItems.
QString UpdateE2eeFolderUsersMetadataJob::pathRelativeToSyncFolder(const QString &fullRemotePath) const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(fullRemotePath, _syncFolderRemotePath);
}

QString UpdateE2eeFolderUsersMetadataJob::errorUpdatingMetadataText() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

void UpdateE2eeFolderUsersMetadataJob::finish(int code, const QString &message)
{
    // Several paths can reach the end of the job, so the first result wins and later ones are only
    // logged. The flag is set before the signal is emitted, so a slot that leads back here finds
    // the job already finished.
    if (_finished) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Already finished, not reporting" << code << "again";
        return;
    }
    _finished = true;
    Q_EMIT finished(code, message);
}

void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "[DEBUG_LEAVE_SHARE]: UpdateE2eeFolderUsersMetadataJob::start";
    if (!_encryptedFolderMetadataHandler) {
        finish(-1, errorUpdatingMetadataText());
        return;
    }

    // Deletion hangs on the unlock in both cases. deleteLater waits for the event loop, so the
    // slots that handle the same unlock, and the finished() they emit, still run first. Sub-jobs
    // do not unlock, so slotSubJobFinished deletes them instead.
    if (keepLock) {
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &QObject::deleteLater);
    } else {
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    }
    _keepLock = keepLock;

    // Only Add needs a certificate. Remove works from the user id alone and ReEncrypt leaves the
    // users as they are, so both go straight to the lock and fetch.
    switch (_operation) {
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    case Add:
        break;
    default:
        finish(-1, errorUpdatingMetadataText());
        return;
    }

    // Connected before the branch below, because a certificate given to the constructor makes
    // certificateReady() fire at once and the next step then runs inside start().
    connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
            &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
    if (!_folderUserCertificate.isNull()) {
        Q_EMIT certificateReady();
        return;
    }
    // Another job of the account may be waiting for another user's certificate at the same time:
    // the connection takes only the answer for this job's user.
    _awaitedCertificate = CertificateWait::Keychain;
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
                                     &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate,
                                                                          const QString &userId)
{
    // The account's encryption object is shared, so an answer can belong to another user or arrive
    // when this job waits for something else. Both are ignored and the connection stays in place
    // for the right answer.
    if (_awaitedCertificate != CertificateWait::Keychain || userId != _folderUserId)
        return;
    // _certificateConnection holds one connection at a time. It is cut before the next step stores
    // its own there, otherwise the old one could no longer be disconnected.
    disconnect(_certificateConnection);
    if (certificate.isNull()) {
        askServerForCertificate();
        return;
    }
    // A keychain copy may come from a client that cached what the server sent unchecked: it is
    // used only when the server's key signed it for this user, like a certificate fresh from the
    // server.
    _awaitedCertificate = CertificateWait::KeychainCopyCheck;
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
                                     &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    // The answer comes through the same signal as a fetch from the server; _awaitedCertificate is
    // what tells the two apart in slotCertificatesFetchedFromServer.
    _account->e2e()->checkUserCertificatesWithServerKey({{_folderUserId, BrackwindSslCertificate(certificate)}},
                                                        {_folderUserId});
}

// Reached when the keychain has no certificate for the user or when its copy did not pass the
// check. The wait state is Server from here on, so a second empty answer ends the search instead
// of asking again.
void UpdateE2eeFolderUsersMetadataJob::askServerForCertificate()
{
    _awaitedCertificate = CertificateWait::Server;
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
                                     &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
        const QHash<QString, BrackwindSslCertificate> &results, const QStringList &userIds)
{
    if ((_awaitedCertificate != CertificateWait::KeychainCopyCheck && _awaitedCertificate != CertificateWait::Server)
        || !userIds.contains(_folderUserId))
        return;
    disconnect(_certificateConnection);
    // The wait is cleared before anything else is started, so a repeated answer is ignored. The
    // old value decides below whether an empty result still leaves the server to ask.
    const CertificateWait source = std::exchange(_awaitedCertificate, CertificateWait::None);
    // Only certificates the server's key signed for the user arrive here.
    const QSslCertificate certificate = results.value(_folderUserId).get();

    if (source == CertificateWait::KeychainCopyCheck) {
        if (certificate.isNull()) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                    << "The keychain's certificate of" << _folderUserId << "is refused, asking the server";
            askServerForCertificate();
            return;
        }
        // This certificate came from the keychain, so it is not written back and the job goes on
        // directly.
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }

    _folderUserCertificate = certificate;
    // The signal is emitted even without a certificate: slotStartE2eeMetadataJobs then ends the
    // Add with 404, which keeps that error in one place.
    if (certificate.isNull()) {
        Q_EMIT certificateReady();
        return;
    }
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
                                     [this](const QSslCertificate &written) {
                                         // Other jobs may be writing certificates through the same
                                         // object. Comparing with the job's own certificate keeps
                                         // it from going on at someone else's completed write.
                                         if (written != _folderUserCertificate)
                                             return;
                                         disconnect(_certificateConnection);
                                         Q_EMIT certificateReady();
                                     });
    _account->e2e()->writeCertificate(_folderUserId, certificate);
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == Add && _folderUserCertificate.isNull()) {
        finish(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }

    const QString relativePath = pathRelativeToSyncFolder(_path);
    SyncJournalFileRecord rootRecord;
    // The record is looked up again because time may have passed since the constructor ran, and
    // _journal, a QPointer, becomes null if the journal was destroyed meanwhile.
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        finish(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }

    // The keys and checksums are empty unless the setters were called, as scheduleSubJobs does for
    // a re-encrypt job. A nested folder thus works with the keys of its top-level folder.
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relativePath, rootRecord.path()),
                                           _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    // The users and keys are changed on the metadata as it is under the lock: read before it,
    // they could lose what another client wrote meanwhile. A re-encrypt job works under its
    // parent's lock, whose token it was given.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    _encryptedFolderMetadataHandler->lockAndFetchMetadata(
            rootInfo, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;

    // The handler lets a lock it took go again before it reports a failure.
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        finish(-1, errorUpdatingMetadataText());
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A 200 answer can still leave metadata that is not usable. By now the folder is locked, so
    // the error goes through failUnderLock rather than directly to finish().
    if (!metadata || !metadata->isValid()) {
        failUnderLock(403,
                      tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

// Add and Remove alter the metadata object held by the handler, and the upload sends that same
// object. ReEncrypt skips the change and only uploads, under the keys handed over in the root
// info.
void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    if (_operation == Add || _operation == Remove) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            failUnderLock(-1, errorUpdatingMetadataText());
            return;
        }
        bool changed = false;
        if (_operation == Remove) {
            changed = metadata->removeUser(_folderUserId);
        } else {
            // The type recorded with the user follows this account's own encryption mode, not
            // anything read from the certificate.
            const auto type = _account->e2e()->useTokenBasedEncryption()
                    ? FolderMetadata::CertificateType::HardwareCertificate
                    : FolderMetadata::CertificateType::SoftwareBrackwindCertificate;
            changed = metadata->addUser(_folderUserId, _folderUserCertificate, type);
        }
        // An unchanged user list counts as a failure: nothing is uploaded, and the folder is
        // unlocked with the Failure result.
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                    << "Could not perform operation" << _operation << "on metadata";
            failUnderLock(-1, errorUpdatingMetadataText());
            return;
        }
    }

    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // The lock must outlast this upload, since the sub-jobs run under its token. The unlock comes
    // later, from this job or, with keepLock and no nested folders, from the caller.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error"
                << code << message;
        // A sub-job reports at once and leaves the unlock to its parent. The top-level job unlocks
        // first, and its caller then gets the default code -1 with the general text, while the
        // server's code and message go to the log.
        if (_operation == ReEncrypt) {
            finish(code, errorUpdatingMetadataText() + QLatin1Char(':') + message);
        } else {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
            unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        }
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    if (_operation == ReEncrypt) {
        finish(200, {});
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    scheduleSubJobs();
    // Only one sub-job is started here; slotSubJobFinished starts the next. With none to run,
    // keepLock ends the job with the folder still locked, and the caller can read the token
    // through folderToken().
    if (!_subJobs.isEmpty()) {
        (*_subJobs.constBegin())->start();
    } else if (_keepLock) {
        finish(200, {});
    } else {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
    }
}

// Creates the sub-jobs without starting them. It has to run after the user change, because the
// keys and checksums copied into each sub-job are those the metadata holds at this moment.
void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !_journal)
        return;
    // The record paths are relative to the sync folder while a job takes a full remote path:
    // "Documents/" plus "a1/b2" gives "Documents/a1/b2". slotSubJobFinished reverses this to find
    // the sync item.
    const QString folderPrefix = Utility::trailingSlashPath(_syncFolderRemotePath);
    _journal->getFilesBelowPath(pathRelativeToSyncFolder(_path).toUtf8(), [&](const SyncJournalFileRecord &record) {
        if (!record.isDirectory())
            return;
        // A folder inside an encrypted one has an encrypted name on the server; one without
        // would still be found under its plain path.
        const QString serverPath = record._e2eMangledName.isEmpty() ? record.path() : record.e2eMangledName();
        auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journal.data(), _syncFolderRemotePath, ReEncrypt,
                                                            folderPrefix + serverPath);
        subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
        subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
        subJob->setKeyChecksums(metadata->keyChecksums());
        subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        // As a child, a sub-job that never gets to run, because an earlier one failed, is still
        // deleted together with this job.
        subJob->setParent(this);
        _subJobs.insert(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    });
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    // sender() is null when the slot is called directly. Without a known sub-job the progress
    // cannot be tracked, so the whole operation is ended as failed.
    if (!subJob || !_subJobs.contains(subJob)) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "slotSubJobFinished must be invoked by signal";
        _failureMessage = errorUpdatingMetadataText() + QLatin1Char(':') + message;
        subJobsFinished(false);
        return;
    }
    // The first failure stops the chain: no further sub-job is started and the folder is unlocked
    // with the Failure result.
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        subJobsFinished(false);
        return;
    }

    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // The items are keyed by the folder's encrypted path relative to the sync folder, the
        // sub-job knows its folder by its full remote path: one is turned into the other.
        const QString key = pathRelativeToSyncFolder(subJob->path());
        // take() removes the entry, so an item is updated once. A nested folder without an entry
        // is no error; its metadata was encrypted again all the same.
        if (const SyncFileItemPtr item = _subJobSyncItems.take(key)) {
            item->_e2eEncryptionStatus = subJob->encryptionStatus();
            item->_e2eEncryptionStatusRemote = subJob->encryptionStatus();
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    _account->capabilities().clientSideEncryptionVersion());
        }
    }
    // It leaves the set before the next one is picked, or begin() could return it again. Deletion
    // is deferred because this slot still runs inside the sub-job's own finished() signal.
    _subJobs.remove(subJob);
    subJob->deleteLater();

    if (_subJobs.isEmpty())
        subJobsFinished(true);
    else
        (*_subJobs.constBegin())->start();
}

void UpdateE2eeFolderUsersMetadataJob::failUnderLock(int code, const QString &message)
{
    // A re-encrypt job holds no lock of its own: its parent unlocks.
    if (_operation == ReEncrypt || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        finish(code, message);
        return;
    }
    // The error is kept here while the unlock is under way, and slotFolderUnlocked reports it
    // afterwards.
    _failureCode = code;
    _failureMessage = message;
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool success)
{
    unlockFolder(success ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                         : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        finish(-1, _failureMessage.isEmpty() ? errorUpdatingMetadataText() : _failureMessage);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // UniqueConnection keeps a second call from connecting the slot twice. The result is stored
    // before the request goes out, as slotFolderUnlocked needs it to tell a completed change from
    // one that was given up.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _unlockResult = result;
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    Q_EMIT folderUnlocked();
    // Also with keepLock: the folder is unlocked after nested folders were encrypted again, and
    // the caller waits for the end.
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
        finish(httpStatus, tr("Failed to unlock a folder."));
    } else if (_unlockResult == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure) {
        finish(_failureCode, _failureMessage.isEmpty() ? errorUpdatingMetadataText() : _failureMessage);
    } else {
        finish(200, {});
    }
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// Read by the parent job and by the migration job once this job has finished. It depends on the
// metadata the handler still holds, so it must be called before the job is deleted; without valid
// metadata the answer is NotEncrypted.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// Replaces any earlier set. The keys lose their outer slashes, "/a1/b2/" becoming "a1/b2", to
// match the paths slotSubJobFinished looks up; keys that differ only in those slashes fall
// together and one item remains.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    QMutexLocker locker(&_subJobSyncItemsMutex);
    _subJobSyncItems.clear();
    for (auto it = subJobSyncItems.cbegin(); it != subJobSyncItems.cend(); ++it)
        _subJobSyncItems.insert(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(it.key())), it.value());
}

} // namespace HKV
