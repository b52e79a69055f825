#include "propagateuploadfilev1.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "locktokenheader.h"
#include "propagationerrors.h"
#include "putfilejob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "uploadchecksum.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QLoggingCategory>

#include <cmath>
#include <memory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "brackwind.sync.propagator.upload.v1", QtInfoMsg)

PropagateUploadFileV1::PropagateUploadFileV1(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{ }

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._initialChunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    _chunkCount = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    _startChunk = 0;
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    SyncJournalDb *journal = propagator()->_journal;
    const SyncJournalDb::UploadInfo progressInfo = journal->getUploadInfo(_item->_file);
    // Every encryption of a file has its own key and IV: chunks of two of them never make one
    // file, whether a checksum tells them apart or not.
    if (progressInfo._valid && progressInfo.isChunked() && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size && sameContent(progressInfo) && !_uploadingEncrypted) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
        // The server holds the chunks before; checked as sent from the file as it is.
        _sentChecksum->addSentBefore(qint64(_startChunk) * chunkSize());
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Lets a later discovery that sees the file changed on both sides recognise it by checksum.
        storeUploadInfo(0, 0);
    }

    _currentChunk = 0;
    propagator()->reportProgress(*_item, 0);
    startNextChunk();
}

void PropagateUploadFileV1::storeUploadInfo(int chunk, uint transferId)
{
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = chunk;
    info._transferid = transferId;
    info._modtime = _item->_modtime;
    info._size = _item->_size;
    info._contentChecksum = _item->_checksumHeader;
    propagator()->_journal->setUploadInfo(_item->_file, info);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    const AccountPtr account = propagator()->account();
    if (account->capabilities().chunkingParallelUploadDisabled())
        return false;
    if (qEnvironmentVariableIsSet("QUENMARK_PARALLEL_CHUNK")) {
        const QByteArray env = qgetenv("QUENMARK_PARALLEL_CHUNK");
        if (env == "false" || env == "0")
            return false;
    } else if (account->serverVersionInt() < Account::makeServerVersion(8, 0, 3)) {
        return false;
    }
    return _currentChunk + _startChunk < _chunkCount - 1;
}

void PropagateUploadFileV1::startNextChunk()
{
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested)
        return;

    // The request that may complete the file waits until no other request of it runs.
    if (!_jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount - 1)
        return;

    QMap<QByteArray, QByteArray> headers = this->headers();
    headers[QByteArrayLiteral("QM-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("QM-Chunk-Size")] = QByteArray::number(chunkSize());
    QString path = _fileToUpload._file;

    if (_item->_locked == SyncFileItemEnums::LockedItem && _item->_lockOwnerType == SyncFileItemEnums::TokenLock
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        const auto ifHeader
                = lockTokenIfHeader(p->account(), p->fullRemotePath(_fileToUpload._file), _item->_lockToken);
        if (!ifHeader) {
            abortWithError(SyncFileItem::NormalError, tr("The lock token of %1 is not valid").arg(_item->_file));
            return;
        }
        headers[QByteArrayLiteral("If")] = *ifHeader;
    }

    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    bool isFinalChunk = true;
    if (_chunkCount > 1) {
        const int chunkIndex = (_currentChunk + _startChunk) % _chunkCount;
        const uint remoteTransferId = _transferId ^ uint(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << chunkIndex << "of" << _chunkCount
                                    << "transferid(remote)=" << remoteTransferId;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(remoteTransferId).arg(_chunkCount).arg(chunkIndex);
        headers[QByteArrayLiteral("QM-Chunked")] = QByteArrayLiteral("1");
        chunkStart = qint64(chunkIndex) * chunkSize();
        currentChunkSize = chunkSize();
        isFinalChunk = chunkIndex == _chunkCount - 1;
        if (isFinalChunk) {
            currentChunkSize = _fileToUpload._size % chunkSize();
            if (currentChunkSize == 0)
                currentChunkSize = chunkSize();
        }
    }

    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << p->fullRemotePath(path) << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("QM-Checksum")] = _transmissionChecksumHeader;
    }

    if (FileSystem::isFileLocked(_fileToUpload._path, FileSystem::LockMode::SharedRead)) {
        Q_EMIT p->seenLockedFile(_fileToUpload._path);
        //: Generic warning message when a locked file cannot be synced
        abortWithError(SyncFileItem::FileLocked, tr("File is locked preventing syncing it"));
        return;
    }

    auto device = createUploadDevice(chunkStart, currentChunkSize);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    auto *job = new PUTFileJob(p->account(), p->fullRemotePath(path), std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    if (isFinalChunk)
        adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
    p->_activeJobList.append(this);
    _currentChunk++;

    const bool parallel = parallelChunksAllowed();
    if (parallel && p->_activeJobList.size() < p->maximumActiveTransferJob() && _currentChunk < _chunkCount) {
        startNextChunk();
    }
    if (!parallel || _chunkCount - _currentChunk <= 0)
        p->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    HKV_ASSERT(job);
    QuenmarkPropagator *p = propagator();

    slotJobDestroyed(job);
    p->_activeJobList.removeOne(this);
    if (_finished)
        return;

    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    if (reply->error() != QNetworkReply::NoError) {
        // Read before the error handling consumes the body and ends the item.
        const auto exception = getExceptionFromReply(reply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        commonErrorHandling(job);
        return;
    }

    // Accepted by the server, the file must be what was announced.
    if ((_item->_httpErrorCode == 202 || !getEtagFromReply(reply).isEmpty()) && !sentContentVerified())
        return;

    if (_item->_httpErrorCode == 202) {
        const QString pollPath = QString::fromUtf8(reply->rawHeader("QM-JobStatus-Location"));
        if (pollPath.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"));
            return;
        }
        _finished = true;
        startPollJob(pollPath);
        return;
    }

    const QByteArray etag = getEtagFromReply(reply);
    _finished = !etag.isEmpty();

    const QString fullFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        p->_anotherSyncNeeded = true;
    }

    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        p->_anotherSyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    if (!_finished) {
        if (_currentChunk < _chunkCount) {
            if (_item->_hasBlacklistEntry) {
                p->_journal->wipeErrorBlacklistEntry(_item->_file);
                _item->_hasBlacklistEntry = false;
            }
            // Resume at the lowest chunk still in flight, so that none is skipped.
            int lastCompleted = job->chunk();
            for (AbstractNetworkJob *other : std::as_const(_jobs)) {
                if (auto *put = qobject_cast<PUTFileJob *>(other))
                    lastCompleted = qMin(lastCompleted, put->chunk() - 1);
            }
            storeUploadInfo((lastCompleted + _startChunk + 1) % _chunkCount, _transferId);
            startNextChunk();
        } else if (_jobs.isEmpty()) {
            done(SyncFileItem::NormalError,
                 tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
        }
        return;
    }

    const QByteArray fileId = reply->rawHeader("QM-FileID");
    if (!fileId.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fileId)
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fileId;
        _item->_fileId = fileId;
    }

    SyncJournalFileRecord record;
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag)
        _item->updateLockStateFromDbRecord(record);
    _item->_etag = etag;

    if (reply->rawHeader("X-QM-MTime") != "accepted")
        qCWarning(lcPropagateUploadV1) << "Server does not support X-QM-MTime" << reply->rawHeader("X-QM-MTime");

    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;

    int baseChunk = _currentChunk + _startChunk - 1;
    if (baseChunk >= _chunkCount)
        baseChunk = _currentChunk - 1;
    qint64 amount = qint64(baseChunk) * chunkSize();

    sender()->setProperty("byteWritten", sent);
    if (_jobs.size() > 1) {
        amount -= qint64(_jobs.size() - 1) * chunkSize();
        for (AbstractNetworkJob *job : std::as_const(_jobs))
            amount += job->property("byteWritten").toLongLong();
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        if (auto *put = qobject_cast<PUTFileJob *>(job)) {
            // The request that may complete the file on the server is left to finish.
            if (abortType == Asynchronous && _chunkCount > 0 && (_currentChunk + _startChunk) % _chunkCount == 0
                && put->device()->atEnd()) {
                return false;
            }
        }
        return true;
    });
}

} // namespace HKV
