#include "propagateuploadfilecommon.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "conflictrecord.h"
#include "deletejob.h"
#include "encryptedcontentstream.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "polljob.h"
#include "propagateuploadencrypted.h"
#include "propagationerrors.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "uploadchecksum.h"
#include "uploaddevice.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <limits>
#include <memory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateUpload, "brackwind.sync.propagator.upload", QtInfoMsg)

namespace {

// A file modified more recently than this may still be written to: it waits for the next run.
constexpr qint64 minimumFileAgeForUploadMs = 2000;

PropagateUploadFileCommon::Clock &clockFunction()
{
    static PropagateUploadFileCommon::Clock clock;
    return clock;
}

} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
    , _pollDeadline(PollJob::defaultDeadline)
{ }

QString PropagateUploadFileCommon::quotaExceededMessage(qint64 size)
{
    return tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(size));
}

QString PropagateUploadFileCommon::parentFolderOf(const QString &relative)
{
    return QFileInfo(relative).path();
}

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < QuenmarkPropagator::smallFileSize();
}

void PropagateUploadFileCommon::setClock(Clock clock)
{
    clockFunction() = std::move(clock);
}

bool PropagateUploadFileCommon::fileIsStillChanging(const SyncFileItem &item)
{
    const QDateTime modtime = QDateTime::fromSecsSinceEpoch(item._modtime, Qt::UTC);
    const Clock &clock = clockFunction();
    const QDateTime now = clock ? QDateTime::fromMSecsSinceEpoch(clock(), Qt::UTC) : QDateTime::currentDateTimeUtc();
    const qint64 ageMs = modtime.msecsTo(now);
    // A time a little in the future is likely a clock skew while the file is written.
    return ageMs < minimumFileAgeForUploadMs && ageMs >= -9999;
}

void PropagateUploadFileCommon::start()
{
    QuenmarkPropagator *p = propagator();
    const QString originalFile = p->adjustRenamedPath(_item->_discoveredPath);
    for (const QString &path : {_item->_file, originalFile, _item->_renameTarget}) {
        if (!path.isEmpty() && p->localPathContainsSymlink(path)) {
            qCWarning(lcPropagateUpload) << "Do not upload through a symlink" << path;
            done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage());
            return;
        }
    }

    if (!_item->_discoveredPath.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_discoveredPath != _item->_renameTarget) {
        if (!FileSystem::isSafeRelativePath(_item->_discoveredPath)
            || !FileSystem::isSafeRelativePath(_item->_renameTarget)) {
            done(SyncFileItem::NormalError, tr("The path %1 lies outside the sync folder").arg(_item->_renameTarget));
            return;
        }
        const QString from = p->fullLocalPath(originalFile);
        const QString to = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            done(SyncFileItem::NormalError, renameError);
            return;
        }
        Q_EMIT p->touchedFile(from);
        Q_EMIT p->touchedFile(to);
    }

    const int slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash > 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRecord;
    if (!p->_journal->getFileRecord(parentPath, &parentRecord)) {
        done(SyncFileItem::NormalError, tr("Error while reading the database"));
        return;
    }

    const bool parentEncrypted = parentRecord.isValid() && parentRecord.isE2eEncrypted();
    if (parentEncrypted && p->account()->capabilities().clientSideEncryptionAvailable()) {
        const QString remoteParentPath
                = parentRecord._e2eMangledName.isEmpty() ? parentPath : parentRecord.e2eMangledName();
        _uploadEncryptedHelper = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
        _uploadEncryptedHelper->setContentChecksumType(p->account()->capabilities().preferredUploadChecksumType());
        _uploadEncryptedHelper->setBatch(encryptedUploadBatch());
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
                [this](const QString &, const QString &filename, quint64) {
                    setupEncryptedFile(_uploadEncryptedHelper->encryptedContent(), filename,
                                       _uploadEncryptedHelper->contentChecksumHeader());
                });
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
            qCWarning(lcPropagateUpload) << "Error setting up encryption.";
            // The helper has released whatever lock it took.
            _encryptedFolderReleased = true;
            if (_uploadEncryptedHelper->localChanged()) {
                propagator()->_anotherSyncNeeded = true;
                done(SyncFileItem::SoftError, fileChangedWhileSentMessage());
                return;
            }
            if (_uploadEncryptedHelper->remoteDeleted()) {
                // The next run finds it deleted on the server and removes it here.
                propagator()->_anotherSyncNeeded = true;
                propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
                done(SyncFileItem::SoftError,
                     tr("The file was deleted on the server since it was last synced; it is not uploaded again."));
                return;
            }
            if (_uploadEncryptedHelper->remoteChanged()) {
                // As for a refused If-Match: the next run looks at both sides again.
                propagator()->_anotherSyncNeeded = true;
                propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
                done(SyncFileItem::SoftError, tr("The file was changed on the server since it was last synced."));
                return;
            }
            const QString reason = _uploadEncryptedHelper->errorString();
            if (_uploadEncryptedHelper->isMetadataOlderThanReadInRun()) {
                done(SyncFileItem::SoftError, reason);
                return;
            }
            done(SyncFileItem::FatalError, reason.isEmpty() ? tr("Failed to upload encrypted file.") : reason);
        });
        _uploadEncryptedHelper->start();
        return;
    }
    // Whatever the server announces, an item that belongs to an encrypted folder never goes out
    // in clear.
    if (parentEncrypted || _item->isEncrypted() || hasEncryptedAncestor()) {
        qCWarning(lcPropagateUpload) << "Refusing to upload" << _item->_file << "into an encrypted folder";
        done(SyncFileItem::NormalError, encryptionUnavailableMessage(_item->_file));
        return;
    }
    setupUnencryptedFile();
}

QString PropagateUploadFileCommon::encryptionUnavailableMessage(const QString &file)
{
    return tr("File %1 lies in an end-to-end encrypted folder, but the server does not offer end-to-end encryption")
            .arg(QDir::toNativeSeparators(file));
}

QString PropagateUploadFileCommon::fileChangedWhileSentMessage()
{
    return tr("Local file changed during syncing. It will be resumed.");
}

void PropagateUploadFileCommon::setupEncryptedFile(std::shared_ptr<EncryptionHelper::EncryptedContentStream> content,
                                                   const QString &filename, const QByteArray &contentChecksumHeader)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << _item->_file << filename << content->size();
    _uploadingEncrypted = true;
    _item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
    _encryptedContent = std::move(content);
    _encryptedChecksumHeader = contentChecksumHeader;
    _fileToUpload._path = propagator()->fullLocalPath(_item->_file);
    _fileToUpload._file = filename;
    _fileToUpload._size = _encryptedContent->size();
    startUploadFile();
}

void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _uploadingEncrypted = false;
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

void PropagateUploadFileCommon::startUploadFile()
{
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested)
        return;

    if (p->hasCaseClashAccessibilityProblem(_fileToUpload._file)) {
        done(SyncFileItem::NormalError,
             tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                     .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    const qint64 quotaGuess
            = p->_folderQuota.value(parentFolderOf(_fileToUpload._file), std::numeric_limits<qint64>::max());
    if (quotaGuess < _fileToUpload._size) {
        _item->_httpErrorCode = 507;
        Q_EMIT p->insufficientRemoteStorage();
        done(SyncFileItem::DetailError, quotaExceededMessage(_fileToUpload._size));
        return;
    }

    p->_activeJobList.append(this);

    if (_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Deleting the current";
        auto *job = deleteOfReplacedItem();
        _jobs.append(job);
        connect(job, &DeleteJob::finishedSignal, this, [this, job] {
            // The job is deleted later; until then it would count as a running request of
            // this upload and hold back the request that completes the file.
            _jobs.removeAll(job);
            // The next run meets a changed folder beside a changed file: a conflict, which sets
            // the file aside.
            if (replacedItemChanged(job->reply(),
                                    tr("The folder %1 was changed on the server; the file is not uploaded over it, "
                                       "and the next sync keeps it as a conflict copy")
                                            .arg(_item->_file)))
                return;
            slotComputeContentChecksum();
        });
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
        job->start();
        return;
    }

    qCDebug(lcPropagateUpload) << "Running the compute checksum";
    slotComputeContentChecksum();
}

void PropagateUploadFileCommon::startChecksumComputation(const QByteArray &checksumType, const char *slot)
{
    auto *computation = new ComputeChecksum(this);
    computation->setChecksumType(checksumType);
    connect(computation, SIGNAL(done(QByteArray, QByteArray)), this, slot);
    connect(computation, &ComputeChecksum::done, computation, &QObject::deleteLater);
    computation->start(_fileToUpload._path);
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    qCDebug(lcPropagateUpload) << "Still trying to understand if this is the local file or the uploaded one";
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested)
        return;

    const QString filePath = p->fullLocalPath(_item->_file);
    _item->_modtime = FileSystem::getModTime(filePath);
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << _item->_file << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (!FileSystem::setModTime(filePath, static_cast<time_t>(now))) {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << _item->_file;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                                         tr("File %1 has invalid modification time. Do not upload to the server.")
                                                 .arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
        _item->_modtime = now;
    }

    QByteArray existingType;
    QByteArray existingChecksum;
    if (_uploadingEncrypted) {
        // The item's checksum is of the plain file; the one of the encrypted bytes came with
        // their first pass.
        parseChecksumHeader(_encryptedChecksumHeader, &existingType, &existingChecksum);
        _contentChecksumComputed = true;
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }
    const QByteArray checksumType = p->account()->capabilities().preferredUploadChecksumType();
    parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum);
    if (existingType == checksumType) {
        _contentChecksumComputed = false;
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }
    _contentChecksumComputed = true;
    startChecksumComputation(checksumType, SLOT(slotComputeTransmissionChecksum(QByteArray, QByteArray)));
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType,
                                                                const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const Capabilities &caps = propagator()->account()->capabilities();
    if (caps.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }
    const QByteArray type = uploadChecksumEnabled() ? caps.uploadChecksumType() : QByteArray();
    // The server does not list the content checksum's type, yet prefers uploads checksummed in
    // it: the file this job has just read for it would give the same checksum a second time. A
    // checksum from discovery is computed afresh, as the file may have changed since.
    if (_contentChecksumComputed && !contentChecksum.isEmpty() && type == contentChecksumType) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }
    if (_uploadingEncrypted) {
        // Another pass over the encrypted form for a checksum of another type: none goes out.
        slotStartUpload({}, {});
        return;
    }
    startChecksumComputation(type, SLOT(slotStartUpload(QByteArray, QByteArray)));
}

void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType,
                                                const QByteArray &transmissionChecksum)
{
    QuenmarkPropagator *p = propagator();
    p->_activeJobList.removeOne(this);

    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // Computed just now, it is of the bytes to send; a content checksum of that type from
    // discovery that differs is of an older content, and neither goes out nor is recorded.
    if (_item->_checksumHeader.isEmpty()
        || (!_transmissionChecksumHeader.isEmpty()
            && parseChecksumHeaderType(_item->_checksumHeader) == transmissionChecksumType))
        _item->_checksumHeader = _transmissionChecksumHeader;

    if (!FileSystem::fileExists(_fileToUpload._path)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError,
                                     tr("File Removed (start upload) %1").arg(_fileToUpload._path));
        return;
    }

    const QString itemPath = p->fullLocalPath(_item->_file);
    const qint64 prevModtime = _item->_modtime;
    _item->_modtime = FileSystem::getModTime(itemPath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                                     tr("File %1 has invalid modification time. Do not upload to the server.")
                                             .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    if (prevModtime != _item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, fileChangedWhileSentMessage());
        return;
    }

    const qint64 prevFileToUploadSize = _fileToUpload._size;
    const qint64 prevItemSize = _item->_size;
    // The encrypted form keeps the size it was made with; a file that changed since fails it.
    if (!_encryptedContent)
        _fileToUpload._size = FileSystem::getSize(_fileToUpload._path);
    _item->_size = FileSystem::getSize(itemPath);

    const bool sizesChanged = _item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
            && (prevFileToUploadSize != 0 || prevItemSize != 0)
            && (prevFileToUploadSize != _fileToUpload._size || prevItemSize != _item->_size);
    if (sizesChanged) {
        qCWarning(lcPropagateUpload).nospace()
                << "File sizes changed between discovery and propagation phase"
                << " fileToUpload.path=" << _fileToUpload._path << " fileToUpload.size=" << _fileToUpload._size
                << " prevFileToUploadSize=" << prevFileToUploadSize << " item.file=" << _item->_file
                << " item.size=" << _item->_size << " prevItemSize=" << prevItemSize;
    }
    if (fileIsStillChanging(*_item) || sizesChanged) {
        p->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    startSentChecksum();
    doStartUpload();
}

void PropagateUploadFileCommon::startSentChecksum()
{
    // The journal records the content checksum as the server's: the bytes sent must be those it
    // was computed from. It is of the bytes sent, the encrypted form of an encrypted upload.
    const QByteArray announced
            = _item->_checksumHeader.isEmpty() ? _transmissionChecksumHeader : _item->_checksumHeader;
    _sentChecksum = std::make_shared<UploadChecksum>(
            announced, _fileToUpload._path, _fileToUpload._size, [self = QPointer(this)] {
                if (self)
                    QMetaObject::invokeMethod(self, &PropagateUploadFileCommon::slotSentContentChanged,
                                              Qt::QueuedConnection);
            });
    _sentChecksum->setEncryptedContent(_encryptedContent);
}

std::unique_ptr<UploadDevice> PropagateUploadFileCommon::createUploadDevice(qint64 start, qint64 size)
{
    auto device = std::make_unique<UploadDevice>(_fileToUpload._path, start, size, &propagator()->_bandwidthManager);
    device->setChecksum(_sentChecksum);
    device->setEncryptedContent(_encryptedContent);
    return device;
}

bool PropagateUploadFileCommon::sentContentVerified()
{
    if (_sentChecksum && _sentChecksum->isVerified())
        return true;
    slotSentContentChanged();
    return false;
}

void PropagateUploadFileCommon::slotSentContentChanged()
{
    if (_finished)
        return; // ended already, by an error of its own
    qCWarning(lcPropagateUpload) << "The bytes sent of" << _item->_file << "are not those announced";
    propagator()->_anotherSyncNeeded = true;
    discardSentContent();
    abortWithError(SyncFileItem::SoftError, fileChangedWhileSentMessage());
}

bool PropagateUploadFileCommon::sameContent(const SyncJournalDb::UploadInfo &record) const
{
    // Records without a checksum were made where there was none to compare.
    return record._contentChecksum == _item->_checksumHeader || record._contentChecksum.isEmpty()
            || _item->_checksumHeader.isEmpty();
}

void PropagateUploadFileCommon::discardSentContent()
{
    SyncJournalDb *journal = propagator()->_journal;
    journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    // done() releases the folder lock of an encrypted upload first.
    _uploadStatus = {status, errorString};
    done(status, errorString);
}

void PropagateUploadFileCommon::releaseEncryptedFolder()
{
    const bool succeeded = _uploadStatus._status == SyncFileItem::Success;
    qCDebug(lcPropagateUpload) << "Unlocking the encrypted folder of" << _item->_file
                               << (succeeded ? "after the upload" : "with rollback");
    const auto result = succeeded ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                  : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure;
    _waitingForUnlock = true;
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            &PropagateUploadFileCommon::slotFolderUnlocked, Qt::UniqueConnection);
    _uploadEncryptedHelper->unlockFolder(result);
    if (_waitingForUnlock && succeeded && encryptedUploadBatch()) {
        // The bytes went out and were checked: while the batch's commit is awaited nothing of
        // them is needed, and a folder of many files would keep one open file each.
        _encryptedContent.reset();
        _sentChecksum.reset();
    }
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    qCDebug(lcPropagateUpload) << "Folder" << folderId << "unlocked with" << httpStatus;
    if (!_waitingForUnlock)
        return;
    _waitingForUnlock = false;
    _encryptedFolderReleased = true;
    if (_uploadStatus._status != SyncFileItem::Success) {
        done(_uploadStatus._status, _uploadStatus._message, _uploadErrorCategory);
        return;
    }
    if (httpStatus != 200) {
        // The server may not have taken the metadata that names the new content: the journal
        // is left as it was, so the next run looks at the file again.
        const QString reason = _uploadEncryptedHelper ? _uploadEncryptedHelper->errorString() : QString();
        done(SyncFileItem::NormalError, reason.isEmpty() ? tr("Failed to unlock encrypted folder.") : reason);
        return;
    }
    finalize();
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty())
        headers[QByteArrayLiteral("e2e-token")] = _uploadEncryptedHelper->folderToken();
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    headers[QByteArrayLiteral("X-QM-Mtime")] = QByteArray::number(qint64(_item->_modtime));
    if (qEnvironmentVariableIntValue("QUENMARK_LAZYOPS") != 0)
        headers[QByteArrayLiteral("QM-LazyOps")] = QByteArrayLiteral("true");

    // An encrypted upload goes under a new name; what it replaces was checked under the lock.
    if (!_uploadingEncrypted && !_item->_etag.isEmpty() && _item->_etag != "empty_etag"
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE && !_deleteExisting) {
        // Refuses the upload when the server's file changed since discovery.
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';
    }

    const ConflictRecord conflict = propagator()->_journal->conflictRecord(_item->_file.toUtf8());
    if (conflict.isValid()) {
        headers[QByteArrayLiteral("QM-Conflict")] = QByteArrayLiteral("1");
        if (!conflict.initialBasePath.isEmpty())
            headers[QByteArrayLiteral("QM-ConflictInitialBasePath")] = conflict.initialBasePath;
        if (!conflict.baseFileId.isEmpty())
            headers[QByteArrayLiteral("QM-ConflictBaseFileId")] = conflict.baseFileId;
        if (conflict.baseModtime != -1)
            headers[QByteArrayLiteral("QM-ConflictBaseMtime")] = QByteArray::number(conflict.baseModtime);
        if (!conflict.baseEtag.isEmpty())
            headers[QByteArrayLiteral("QM-ConflictBaseEtag")] = conflict.baseEtag;
    }
    return headers;
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    QuenmarkPropagator *p = propagator();
    auto *job = new PollJob(p->account(), path, _item, p->_journal, p->localPath(), this);
    job->setDeadline(_pollDeadline);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    p->_journal->setPollInfo(info);
    p->_journal->commit(QStringLiteral("add poll info"));

    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    HKV_ASSERT(job);
    propagator()->_activeJobList.removeOne(this);
    if (_item->_status == SyncFileItem::Success) {
        finalize();
        return;
    }
    done(_item->_status, _item->_errorString);
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _finished = true;
    if (_waitingForUnlock)
        return; // the result stored before the unlock is the item's
    if (_uploadEncryptedHelper && status != SyncFileItem::Success && !_encryptedFolderReleased
        && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()
        && !propagator()->_abortRequested) {
        // The stored metadata names the key, IV and tag of content that never arrived: without a
        // rollback the file on the server no longer decrypts.
        _uploadStatus = {status, errorString};
        _uploadErrorCategory = category;
        releaseEncryptedFolder();
        return;
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateUploadFileCommon::checkResettingErrors()
{
    const int code = _item->_httpErrorCode;
    if (code != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalDb::UploadInfo info = journal->getUploadInfo(_item->_file);
    info._errorCount += 1;
    if (info._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << code;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << _item->_file << "is"
                                  << info._errorCount;
    }
    journal->setUploadInfo(_item->_file, info);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    QuenmarkPropagator *p = propagator();
    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        // The server refused a lock this client no longer holds.
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(_item->_file, &record) && record.isValid()
            && !record._lockstate._lockToken.isEmpty()) {
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            const auto result = p->_journal->setFileRecord(record);
            if (!result)
                qCWarning(lcPropagateUpload)
                        << "Failed to clear stale lock token for" << _item->_file << result.error();
        }
        _item->_lockToken.clear();
        _item->_locked = SyncFileItemEnums::UnlockedItem;
        p->_anotherSyncNeeded = true;
        if (_item->_httpErrorCode == 412)
            p->_journal->schedulePathForRemoteDiscovery(_item->_file);
    }

    checkResettingErrors();

    QNetworkReply *reply = job->reply();
    SyncFileItem::Status status = classifyError(reply ? reply->error() : QNetworkReply::UnknownNetworkError,
                                                _item->_httpErrorCode, &p->_anotherSyncNeeded, replyContent);

    if (_item->_httpErrorCode == 507) {
        const QString folder = parentFolderOf(_item->_file);
        const qint64 guess = _fileToUpload._size - 1;
        const auto it = p->_folderQuota.find(folder);
        if (it == p->_folderQuota.end())
            p->_folderQuota.insert(folder, guess);
        else
            *it = qMin(*it, guess);
        status = SyncFileItem::DetailError;
        errorString = quotaExceededMessage(_fileToUpload._size);
        Q_EMIT p->insufficientRemoteStorage();
    } else if (_item->_httpErrorCode == 400) {
        const QString exception = job->errorStringParsingBodyException(replyContent);
        if (exception.endsWith(QLatin1String("\\InvalidPath"))) {
            errorString = tr("Unable to upload an item with invalid characters");
            status = SyncFileItem::FileNameInvalidOnServer;
        }
    }

    abortWithError(status, errorString);
}

void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr qint64 maxTimeout = 30 * 60 * 1000;
    const qint64 lowerBound = qMin<qint64>(maxTimeout - 1, qRound64(180000.0 * double(fileSize) / 1e9));
    const qint64 timeout = qMax(qMin(job->timeoutMsec(), maxTimeout), lowerBound);
    job->setTimeout(timeout);
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    if (_aborting)
        return;
    abort(Synchronous);
    done(status, error);
}

void PropagateUploadFileCommon::abortNetworkJobs(PropagatorJob::AbortType abortType,
                                                 const std::function<bool(AbstractNetworkJob *)> &mayAbort)
{
    if (_aborting)
        return;
    _aborting = true;

    // Only the requests that are aborted are waited for. A spared request is left to finish on
    // its own and would keep the count above zero until the propagator's abort time-out.
    QList<QNetworkReply *> replies;
    for (AbstractNetworkJob *job : std::as_const(_jobs)) {
        QNetworkReply *reply = job->reply();
        if (reply && reply->isRunning() && mayAbort(job))
            replies.append(reply);
    }

    auto runningCount = std::make_shared<int>(int(replies.size()));
    for (QNetworkReply *reply : std::as_const(replies)) {
        if (abortType == Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0)
                    Q_EMIT abortFinished();
            });
        }
        reply->abort();
    }

    if (abortType == Asynchronous && replies.isEmpty())
        Q_EMIT abortFinished();
}

void PropagateUploadFileCommon::finalize()
{
    if (_uploadEncryptedHelper && !_encryptedFolderReleased && _uploadEncryptedHelper->isFolderLocked()) {
        // The metadata naming the new content holds only once the unlock commits it; the
        // journal records the upload after that.
        _uploadStatus = {SyncFileItem::Success, QString()};
        releaseEncryptedFolder();
        return;
    }
    QuenmarkPropagator *p = propagator();
    const auto quota = p->_folderQuota.find(parentFolderOf(_item->_file));
    if (quota != p->_folderQuota.end())
        *quota -= _fileToUpload._size;

    if (_deleteExisting) {
        // The folder this file replaced is gone on the server, and so are the rows of its
        // content; its permissions do not describe the file, the next listing brings those.
        _item->_remotePerm = RemotePermissions();
        if (!p->_journal->deleteFileRecord(_item->_file, true)) {
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_file),
                 ErrorCategory::GenericError);
            return;
        }
    }
    const auto result = p->updateMetadata(*_item, Vfs::DatabaseMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file));
        return;
    }

    if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
        || _item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = p->syncOptions()._vfs.data();
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    p->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    p->_journal->deferCommit(QStringLiteral("upload file start"));
    done(SyncFileItem::Success);
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    // Also called from QObject::destroyed, when the job is a mere QObject: it is compared as
    // one, never cast down.
    _jobs.removeIf([job](AbstractNetworkJob *j) { return static_cast<QObject *>(j) == job; });
}

} // namespace HKV
