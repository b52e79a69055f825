#include "propagateencrypteduploadbatch.h"

#include "account.h"
#include "capabilities.h"
#include "deletejob.h"
#include "encryptedfoldermetadatahandler.h"
#include "propagateitemjob.h"
#include "propagateuploadencrypted.h"
#include "propagatorcompositejob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcEncryptedUploadBatch, "brackwind.sync.propagator.upload.encrypted.batch", QtInfoMsg)

namespace {
int &filesPerCommitSetting()
{
    static int files = 0;
    return files;
}
} // namespace

void PropagateEncryptedUploadBatch::setFilesPerCommit(int files)
{
    filesPerCommitSetting() = files;
}

int PropagateEncryptedUploadBatch::filesPerCommit()
{
    return filesPerCommitSetting() > 0 ? filesPerCommitSetting() : defaultFilesPerCommit;
}

PropagateEncryptedUploadBatch::PropagateEncryptedUploadBatch(QuenmarkPropagator *propagator, const QString &folder)
    : PropagatorJob(propagator)
    , _folder(folder)
{ }

PropagateEncryptedUploadBatch::~PropagateEncryptedUploadBatch() = default;

void PropagateEncryptedUploadBatch::appendItem(const SyncFileItemPtr &item)
{
    _pendingItems.append(item);
}

EncryptedFolderMetadataHandler *PropagateEncryptedUploadBatch::metadataHandler() const
{
    return _phase == Phase::Sending ? _handler.get() : nullptr;
}

bool PropagateEncryptedUploadBatch::isMetadataOlderThanReadInRun() const
{
    return _handler && _handler->isOlderThanReadInRun();
}

bool PropagateEncryptedUploadBatch::scheduleSelfOrChild()
{
    if (_state == Finished || _aborted)
        return false;
    if (_state == NotYetStarted) {
        _state = Running;
        startFetch();
        return true;
    }
    // A full cycle takes no more until its commit is over; the next starts then.
    if (_phase == Phase::Fetching || _phase == Phase::Committing || _phase == Phase::Committed
        || _pendingItems.isEmpty() || cycleIsFull())
        return false;

    SyncFileItemPtr item;
    PropagateItemJob *job = nullptr;
    while (!job && !_pendingItems.isEmpty()) {
        item = _pendingItems.takeFirst();
        job = propagator()->createJob(item);
    }
    if (!job) {
        commitIfComplete();
        finishIfDone();
        return false;
    }
    job->setAssociatedComposite(associatedComposite());
    if (_joinable)
        job->setEncryptedUploadBatch(this);
    ++_cycleStarted;
    _members.insert(item.data(), MemberState::Running);
    _runningJobs.append(job);
    connect(job, &PropagatorJob::finished, this,
            [this, job](SyncFileItem::Status status) { memberFinished(job, status); });
    return job->scheduleSelfOrChild();
}

void PropagateEncryptedUploadBatch::startFetch()
{
    QuenmarkPropagator *p = propagator();
    SyncJournalFileRecord record;
    if (!p->_journal->getFileRecord(_folder, &record) || !record.isValid() || !record.isE2eEncrypted()
        || !p->account()->capabilities().clientSideEncryptionAvailable()) {
        // Each upload decides for itself, as one outside a batch does.
        qCInfo(lcEncryptedUploadBatch) << _folder << "is not an encrypted folder after all";
        p->scheduleNextJob();
        return;
    }
    _joinable = true;
    _remoteFolderPath
            = Utility::noLeadingSlashPath(record._e2eMangledName.isEmpty() ? _folder : record.e2eMangledName());
    const QString fullPath = Utility::noTrailingSlashPath(
            Utility::trailingSlashPath(Utility::noLeadingSlashPath(p->remotePath())) + _remoteFolderPath);
    // The last cycle's document, which this client committed, when there was one.
    QSharedPointer<FolderMetadata> committed;
    QByteArray folderId;
    if (_handler) {
        committed = _handler->folderMetadata();
        folderId = _handler->folderId();
        // It may be reporting the last cycle's unlock right now.
        _handler.release()->deleteLater();
    }
    _handler = PropagateUploadEncrypted::createMetadataHandler(p, fullPath);
    if (!_handler) {
        // The uploads find no metadata and fail, as they would without a batch.
        p->scheduleNextJob();
        return;
    }
    _phase = Phase::Fetching;
    connect(_handler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateEncryptedUploadBatch::slotFetchFinished);
    // Locked before it is read, so that no other client's change between the read and the
    // write is overwritten.
    if (committed && !folderId.isEmpty()) {
        // Counting past the committed document; another client's commit since makes the
        // server refuse that counter, and the handler then reads before it locks.
        committed->raiseCounterToLock(committed->newCounter() + 1);
        _handler->lockAgainAndFetchMetadata(committed, folderId);
        return;
    }
    _handler->lockAndFetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateEncryptedUploadBatch::slotFetchFinished(int statusCode, const QString &message)
{
    if (_phase != Phase::Fetching)
        return;
    if (statusCode != 200) {
        // Nothing is locked now; the uploads find no metadata and fail, with the reason when
        // this client found it (a refused document).
        qCWarning(lcEncryptedUploadBatch)
                << "Could not lock and read the metadata of" << _folder << statusCode << message;
        if (statusCode == -1)
            _errorString = message;
        _phase = Phase::Idle;
    } else {
        // A cycle takes a few hundred files, or half of what the folder holds: the work of
        // writing the document once a cycle stays a small part of the run's. But never more
        // than a few times the fewest, whatever the folder holds: its uploads wait for the
        // commit, and a folder of a hundred thousand would have tens of thousands waiting.
        const QSharedPointer<FolderMetadata> metadata = _handler->folderMetadata();
        const int half = metadata ? int(metadata->files().size() / 2) : 0;
        _cycleLimit = std::max(filesPerCommit(), std::min(half, mostFilesPerCommitFactor * filesPerCommit()));
        qCInfo(lcEncryptedUploadBatch) << "Uploading" << std::min(int(_pendingItems.size()), _cycleLimit) << "of"
                                       << _pendingItems.size() << "files into" << _folder << "under one lock";
        _phase = Phase::Sending;
    }
    propagator()->scheduleNextJob();
}

bool PropagateEncryptedUploadBatch::addSentFile(const SyncFileItem *item, const FolderMetadata::EncryptedFile &file,
                                                const QString &replacedName)
{
    const auto it = _members.find(item);
    if (it == _members.end() || *it != MemberState::Running || _phase != Phase::Sending) {
        qCWarning(lcEncryptedUploadBatch) << "An upload into" << _folder << "that the batch no longer takes";
        return false;
    }
    *it = MemberState::Sent;
    _sentFiles.append(file);
    if (!replacedName.isEmpty())
        _replacedNames.append(replacedName);
    commitIfComplete();
    // The upload waits for the commit without ending: its transfer slot is free for the next.
    propagator()->scheduleNextJob();
    return true;
}

void PropagateEncryptedUploadBatch::dropFile(const SyncFileItem *item)
{
    const auto it = _members.find(item);
    if (it == _members.end() || *it != MemberState::Running)
        return;
    *it = MemberState::Done;
    commitIfComplete();
}

void PropagateEncryptedUploadBatch::memberFinished(PropagateItemJob *job, SyncFileItem::Status status)
{
    if (PropagatorCompositeJob::isErrorStatus(status))
        _errorStatus = status;
    const auto it = _members.find(job->item().data());
    if (it != _members.end())
        *it = MemberState::Done;
    _runningJobs.removeAll(job);
    job->deleteLater();
    commitIfComplete();
    finishIfDone();
    if (_state != Finished)
        propagator()->scheduleNextJob();
}

bool PropagateEncryptedUploadBatch::cycleIsFull() const
{
    // Without a lock (the folder could not be locked and read) every upload goes on to fail.
    return _phase == Phase::Sending && _cycleStarted >= _cycleLimit;
}

void PropagateEncryptedUploadBatch::commitIfComplete()
{
    if (_phase != Phase::Sending || _aborted || (!_pendingItems.isEmpty() && !cycleIsFull()))
        return;
    for (const MemberState state : std::as_const(_members)) {
        if (state == MemberState::Running)
            return;
    }
    _phase = Phase::Committing;
    if (_sentFiles.isEmpty()) {
        // Nothing arrived: the lock goes without a write.
        unlock(false, -1);
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = _handler->folderMetadata();
    if (!metadata || !metadata->addEncryptedFiles(_sentFiles)) {
        qCWarning(lcEncryptedUploadBatch) << "Could not name the uploads in the metadata of" << _folder;
        _errorString = PropagateUploadEncrypted::metadataNotWrittenMessage();
        discardSent(-1);
        return;
    }
    qCInfo(lcEncryptedUploadBatch) << "Naming" << _sentFiles.size() << "uploads in the metadata of" << _folder;
    connect(
            _handler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            [this](int code) {
                if (code == 200) {
                    unlock(true, code);
                    return;
                }
                _errorString = PropagateUploadEncrypted::metadataNotWrittenMessage();
                discardSent(code);
            },
            Qt::SingleShotConnection);
    _handler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateEncryptedUploadBatch::discardSent(int statusCode)
{
    // The contents went up under new names that no document names: under the lock nobody else
    // writes here, so they go before the rollback, and the next run sends them again.
    QStringList names;
    for (const FolderMetadata::EncryptedFile &file : std::as_const(_sentFiles))
        names.append(file.encryptedFilename);
    removeContents(names, _handler->folderToken(), [this, statusCode] { unlock(false, statusCode); });
}

void PropagateEncryptedUploadBatch::unlock(bool commit, int statusCode)
{
    connect(
            _handler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            [this, commit, statusCode](const QByteArray &, int httpStatus) {
                if (!commit) {
                    // Rolled back, or left for the next run to roll back: nothing sent is named.
                    finishCommit(statusCode == 200 ? -1 : statusCode);
                } else if (httpStatus != 200) {
                    // The server took the document that names the new contents, but the
                    // unlock that commits it failed: the journal stays as it was, and the items
                    // say what happened to them.
                    qCWarning(lcEncryptedUploadBatch) << "Unlocking" << _folder << "failed with" << httpStatus;
                    _errorString = PropagateUploadEncrypted::unlockFailedAfterCommitMessage();
                    finishCommit(httpStatus);
                } else {
                    // The committed document names the new contents only: the old ones are of
                    // no use any more.
                    removeContents(_replacedNames, {}, [this] { finishCommit(200); });
                }
            },
            Qt::SingleShotConnection);
    _handler->unlockFolder(commit ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                  : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void PropagateEncryptedUploadBatch::removeContents(const QStringList &names, const QByteArray &folderToken,
                                                   const std::function<void()> &next)
{
    // One left behind is removed by the next edit of the folder.
    auto remaining = std::make_shared<qsizetype>(names.size());
    if (*remaining == 0) {
        next();
        return;
    }
    QuenmarkPropagator *p = propagator();
    for (const QString &name : names) {
        auto *job = new DeleteJob(p->account(), p->fullRemotePath(Utility::trailingSlashPath(_remoteFolderPath) + name),
                                  {}, this);
        job->setSkipTrashbin(true);
        if (!folderToken.isEmpty())
            job->setFolderToken(folderToken);
        connect(job, &DeleteJob::finishedSignal, this, [this, job, name, remaining, next] {
            const QNetworkReply::NetworkError error = job->reply()->error();
            if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
                qCWarning(lcEncryptedUploadBatch)
                        << "Could not remove the content" << name << "of" << _folder << job->errorString();
            if (--*remaining == 0)
                next();
        });
        job->start();
    }
}

void PropagateEncryptedUploadBatch::finishCommit(int httpStatus)
{
    _phase = Phase::Committed;
    _sentFiles.clear();
    _replacedNames.clear();
    Q_EMIT committed(httpStatus);
    if (!_aborted && !_pendingItems.isEmpty()) {
        // Out of the handler's report of the unlock, which may still be under way.
        QMetaObject::invokeMethod(this, &PropagateEncryptedUploadBatch::startNextCycle, Qt::QueuedConnection);
        return;
    }
    finishIfDone();
}

void PropagateEncryptedUploadBatch::startNextCycle()
{
    if (_aborted || _state == Finished) {
        finishIfDone();
        return;
    }
    qCInfo(lcEncryptedUploadBatch) << _pendingItems.size() << "files left to upload into" << _folder
                                   << "under a new lock";
    _members.clear();
    _cycleStarted = 0;
    _errorString.clear();
    _phase = Phase::Idle;
    startFetch();
}

void PropagateEncryptedUploadBatch::finishIfDone()
{
    if (_state == Finished || !_runningJobs.isEmpty() || !_pendingItems.isEmpty())
        return;
    if (_phase == Phase::Fetching || _phase == Phase::Committing)
        return;
    _state = Finished;
    Q_EMIT finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

void PropagateEncryptedUploadBatch::abort(AbortType abortType)
{
    // The lock stays; the next run releases it with rollback.
    _aborted = true;
    _pendingItems.clear();
    if (_runningJobs.isEmpty()) {
        if (abortType == Asynchronous)
            Q_EMIT abortFinished();
        return;
    }
    _pendingAbortCount = int(_runningJobs.size());
    const auto running = _runningJobs;
    for (PropagatorJob *job : running) {
        if (abortType == Asynchronous) {
            connect(job, &PropagatorJob::abortFinished, this, [this] {
                if (--_pendingAbortCount == 0)
                    Q_EMIT abortFinished();
            });
        }
        job->abort(abortType);
    }
}

} // namespace HKV
