#include "propagateuploadng.h"

#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "filesystem.h"
#include "httplogger.h"
#include "locktokenheader.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "movejob.h"
#include "propagationerrors.h"
#include "putfilejob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "uploadchecksum.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateUploadNG, "brackwind.sync.propagator.upload.ng", QtInfoMsg)

namespace {

// The name this client gives a chunk: chunk 1 is "00001".
QString chunkFileName(qint64 chunk)
{
    return QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0'));
}

int httpStatus(const AbstractNetworkJob *job)
{
    return job->reply() ? job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QNetworkReply::NetworkError replyError(const AbstractNetworkJob *job)
{
    return job->reply() ? job->reply()->error() : QNetworkReply::UnknownNetworkError;
}

// The server's exception of a failed request, for the item's error details.
void storeException(SyncFileItem &item, const AbstractNetworkJob *job)
{
    const auto exception = getExceptionFromReply(job->reply());
    item._errorExceptionName = QString::fromUtf8(exception.first);
    item._errorExceptionMessage = QString::fromUtf8(exception.second);
}

} // namespace

PropagateUploadFileNG::PropagateUploadFileNG(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{ }

qint64 PropagateUploadFileNG::adaptedChunkSize(qint64 currentChunkSize, qint64 chunkBytes,
                                               std::chrono::milliseconds uploadTime, std::chrono::milliseconds target,
                                               qint64 minSize, qint64 maxSize)
{
    const qint64 ms = qMax<qint64>(1, uploadTime.count());
    const qint64 predictedGoodSize = chunkBytes * target.count() / ms;
    // Halfway only, so that one slow or fast chunk does not swing the size.
    const qint64 targetSize = currentChunkSize / 2 + predictedGoodSize / 2;
    return qBound(minSize, targetSize, maxSize);
}

QUrl PropagateUploadFileNG::chunkUploadFolderUrl() const
{
    const AccountPtr account = propagator()->account();
    return Utility::concatUrlPath(account->url(),
                                  QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/')
                                          + QString::number(_transferId),
                                  QUrlQuery());
}

QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    return Utility::concatUrlPath(chunkUploadFolderUrl(), chunkFileName(chunk));
}

QByteArray PropagateUploadFileNG::destinationHeader() const
{
    // A URI, encoded whole as the request URLs are: the user id in the WebDAV URL may hold a
    // space or a letter outside ASCII, which a server reading the header by RFC 3986 refuses bare.
    return Utility::concatUrlPath(propagator()->account()->davUrl(), propagator()->fullRemotePath(_fileToUpload._file))
            .toEncoded();
}

void PropagateUploadFileNG::discardSentContent()
{
    if (_transferId != 0) {
        // The job ends now: the request outlives it.
        auto *job = new DeleteJob(propagator()->account(), chunkUploadFolderUrl(), {}, propagator());
        job->start();
    }
    PropagateUploadFileCommon::discardSentContent();
}

void PropagateUploadFileNG::deleteUploadFolder()
{
    auto *job = new DeleteJob(propagator()->account(), chunkUploadFolderUrl(), {}, this);
    job->start();
}

void PropagateUploadFileNG::doStartUpload()
{
    propagator()->_activeJobList.append(this);
    const SyncJournalDb::UploadInfo progressInfo = propagator()->_journal->getUploadInfo(_item->_file);
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;

    // The chunks there are of the content the record names: one that changed with its time and
    // size kept would be assembled from both.
    const bool sameFile = progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size
            && sameContent(progressInfo);
    if (progressInfo._valid && progressInfo.isChunked() && sameFile && !_uploadingEncrypted) {
        _transferId = progressInfo._transferid;
        auto *job = new LsColJob(propagator()->account(), chunkUploadFolderUrl());
        job->setParent(this);
        _jobs.append(job);
        job->setProperties({"resourcetype", "getcontentlength"});
        job->setLooseHrefs(true);
        connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
        connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
        connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
        job->start();
        return;
    }
    if (progressInfo._valid && progressInfo.isChunked()) {
        // A folder of an older version of the file, or of an encrypted upload: every encryption
        // of the file has its own key and IV, so chunks of two of them never make one file.
        if (_uploadingEncrypted && sameFile)
            qCInfo(lcPropagateUploadNG) << "Not resuming the encrypted upload of" << _item->_file;
        _transferId = progressInfo._transferid;
        deleteUploadFolder();
    }
    startNewUpload();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    // A server may name the user id in the folder's path as it stores it, in another letter case
    // or Unicode form: the folder compares loosely, the chunk names as they are.
    const QString folder = LsColXMLParser::looseForm(chunkUploadFolderUrl().path(QUrl::FullyDecoded));
    if (LsColXMLParser::looseForm(name) == folder)
        return; // the folder itself
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString chunkName = name.mid(slash + 1);
    bool numbered = false;
    const qint64 chunkId = chunkName.toLongLong(&numbered);
    bool sized = false;
    const qint64 size = properties.value(QStringLiteral("getcontentlength")).toLongLong(&sized);
    // Only a file under a name this client gives (from "00001" on), holding bytes, is one of its
    // chunks. A server may assemble whatever else is there too ("00000", or "+1" or "2" beside
    // "00002" by their numbers): its bytes would stand in for a chunk or come between two, and
    // a file that is not this one would be kept where the server does not check the checksum.
    const bool ownChunk = slash >= 0 && LsColXMLParser::looseForm(name.left(slash)) == folder && numbered
            && chunkId >= 1 && chunkName == chunkFileName(chunkId)
            && !properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection")) && sized
            && size > 0;
    if (!ownChunk) {
        _foreignEntries.append(chunkName);
        return;
    }
    _serverChunks.insert(chunkId, ServerChunkInfo{size, chunkName});
}

void PropagateUploadFileNG::restartInNewFolder()
{
    _serverChunks.clear();
    _foreignEntries.clear();
    deleteUploadFolder();
    propagator()->_activeJobList.append(this);
    startNewUpload();
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);

    if (!_foreignEntries.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Not resuming" << _item->_file
                                       << ": the upload folder holds entries that are not its chunks"
                                       << _foreignEntries;
        restartInNewFolder();
        return;
    }

    _currentChunk = 1;
    _sent = 0;
    bool consistent = true;
    while (_serverChunks.contains(_currentChunk)) {
        // The sizes are the server's word: a sum beyond the file (which could also overflow)
        // cannot be resumed from.
        const qint64 size = _serverChunks.value(_currentChunk).size;
        if (size > _fileToUpload._size - _sent) {
            consistent = false;
            break;
        }
        _sent += size;
        _serverChunks.remove(_currentChunk);
        ++_currentChunk;
    }

    if (!consistent) {
        qCCritical(lcPropagateUploadNG).nospace()
                << "Inconsistency while resuming " << _item->_file << ": the chunks on the server (" << _sent
                << " bytes before chunk " << _currentChunk << ") do not fit the size of the file ("
                << _fileToUpload._size << ")";
        restartInNewFolder();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _currentChunk
                                << "; sent =" << _sent;
    // The chunks there are checked as sent from the file as it is.
    _sentChecksum->addSentBefore(_sent);

    // Everything after the first gap: the upload goes on from the gap, and the server must not
    // assemble leftovers behind it.
    QStringList toDelete;
    for (const ServerChunkInfo &chunk : std::as_const(_serverChunks))
        toDelete.append(chunk.fileName);
    _serverChunks.clear();
    if (!toDelete.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << "To Delete" << toDelete;
        propagator()->_activeJobList.append(this);
        _removeJobError = false;
        for (const QString &chunkName : std::as_const(toDelete)) {
            auto *deleteJob = new DeleteJob(propagator()->account(),
                                            Utility::concatUrlPath(chunkUploadFolderUrl(), chunkName), {}, this);
            connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            connect(deleteJob, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
            _jobs.append(deleteJob);
            deleteJob->start();
        }
        return;
    }

    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const SyncFileItem::Status itemStatus = classifyError(error, status, &propagator()->_anotherSyncNeeded);
    if (itemStatus == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        propagator()->_activeJobList.removeOne(this);
        abortWithError(itemStatus, job->errorStringParsingBody());
        return;
    }
    // The folder is gone (or never was): start over.
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    HKV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);

    const QNetworkReply::NetworkError error = replyError(job);
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status = classifyError(error, httpStatus(job));
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            propagator()->_activeJobList.removeOne(this);
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString()
                                       << (job->reply() ? HttpLogger::loggedUrl(*job->reply()) : QString());
        _removeJobError = true;
    }

    if (!_jobs.isEmpty())
        return; // the other deletions are still running

    if (_removeJobError) {
        // A stray chunk may still be there: start over in a new folder. The job stays counted
        // as active for its folder creation.
        startNewUpload();
        return;
    }
    propagator()->_activeJobList.removeOne(this);
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    HKV_ASSERT(propagator()->_activeJobList.count(this) == 1);
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;

    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16)
            ^ uint(qHash(_fileToUpload._file, 0));
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;
    _sent = 0;
    _currentChunk = 1;
    startSentChecksum();
    propagator()->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._transferid = _transferId;
    pi._modtime = _item->_modtime;
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    pi._chunk = 0;
    pi._errorCount = 0;
    propagator()->_journal->setUploadInfo(_item->_file, pi);
    propagator()->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers["QM-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["Destination"] = destinationHeader();
    auto *job = new MkColJob(propagator()->account(), chunkUploadFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MkColJob *>(sender());
    HKV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);
    _item->_httpErrorCode = quint16(httpStatus(job));
    const QNetworkReply::NetworkError error = replyError(job);
    if (error != QNetworkReply::NoError || _item->_httpErrorCode != 201) {
        _item->_requestId = job->requestId();
        const SyncFileItem::Status status
                = classifyError(error, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->_abortRequested)
        return;

    const qint64 fileSize = _fileToUpload._size;
    HKV_ENFORCE_X(_sent <= fileSize, "Sent data exceeds file size");

    _currentChunkSize = qMin(propagator()->_chunkSize, fileSize - _sent);
    if (_currentChunkSize == 0) {
        HKV_ASSERT(_jobs.isEmpty());
        finishUpload();
        return;
    }

    if (FileSystem::isFileLocked(_fileToUpload._path, FileSystem::LockMode::SharedRead)) {
        Q_EMIT propagator()->seenLockedFile(_fileToUpload._path);
        //: Generic warning message when a locked file cannot be synced
        abortWithError(SyncFileItem::FileLocked, tr("File is locked preventing syncing it"));
        return;
    }

    auto device = createUploadDevice(_sent, _currentChunkSize);
    // Unbuffered: the network layer asks for the chunk in pieces of its own, and a buffer in the
    // device would only copy every byte once more.
    if (!device->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers["QM-Chunk-Offset"] = QByteArray::number(_sent);
    headers["Destination"] = destinationHeader();
    headers["QM-Total-Length"] = QByteArray::number(fileSize);
    headers["Content-Type"] = "application/octet-stream";
    _sent += _currentChunkSize;

    auto *job = new PUTFileJob(propagator()->account(), chunkUrl(_currentChunk), std::move(device), headers,
                               _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
    propagator()->_activeJobList.append(this);
    ++_currentChunk;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    HKV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);
    if (_finished)
        return; // the job has ended already (an abort, or an error of another request)

    if (replyError(job) != QNetworkReply::NoError) {
        _item->_httpErrorCode = quint16(httpStatus(job));
        _item->_requestId = job->requestId();
        commonErrorHandling(job);
        storeException(*_item, job);
        return;
    }

    HKV_ENFORCE_X(_sent <= _fileToUpload._size, "can't send more than size");

    const SyncOptions &options = propagator()->syncOptions();
    const std::chrono::milliseconds target = options._targetChunkUploadDuration;
    if (target.count() > 0) {
        const std::chrono::milliseconds uploadTime = job->msSinceStart() + std::chrono::milliseconds(1);
        const qint64 predictedGoodSize = _currentChunkSize * target.count() / uploadTime.count();
        propagator()->_chunkSize = adaptedChunkSize(propagator()->_chunkSize, _currentChunkSize, uploadTime, target,
                                                    options.minChunkSize(), options.maxChunkSize());
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _currentChunkSize << "bytes took" << uploadTime.count()
                                    << "ms, desired is" << target.count() << "ms, expected good chunk size is"
                                    << predictedGoodSize << "bytes and nudged next chunk size to "
                                    << propagator()->_chunkSize << "bytes";
    }

    _finished = _sent == _fileToUpload._size;

    const QString fullFilePath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        propagator()->_anotherSyncNeeded = true;
    }

    if (_item->_modtime <= 0)
        qCWarning(lcPropagateUploadNG) << "invalid modified time" << _item->_file << _item->_modtime;
    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        propagator()->_anotherSyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    if (!_finished) {
        // A chunk got through: earlier errors no longer count towards a reset of the transfer.
        if (_item->_hasBlacklistEntry) {
            propagator()->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        SyncJournalDb::UploadInfo pi = propagator()->_journal->getUploadInfo(_item->_file);
        pi._errorCount = 0;
        propagator()->_journal->setUploadInfo(_item->_file, pi);
        propagator()->_journal->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::finishUpload()
{
    // Assembled, chunks that are not what was announced would be the file.
    if (!sentContentVerified())
        return;
    _finished = true;
    const AccountPtr account = propagator()->account();
    const QString destination = QDir::cleanPath(account->davUrl().path(QUrl::FullyDecoded)
                                                + propagator()->fullRemotePath(_fileToUpload._file));

    QMap<QByteArray, QByteArray> headers = PropagateUploadFileCommon::headers();
    // The MOVE's target is the Destination, so the precondition on it is an "If" tagged with it.
    const QByteArray ifMatch = headers.take("If-Match");
    if (!ifMatch.isEmpty())
        headers["If"] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << destination << _transmissionChecksumHeader;
        headers["QM-Checksum"] = _transmissionChecksumHeader;
    }
    headers["QM-Total-Length"] = QByteArray::number(_fileToUpload._size);

    if (_item->_lockOwnerType == SyncFileItemEnums::TokenLock && _item->_locked == SyncFileItemEnums::LockedItem
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
        && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        // Encoded and checked, so that neither the name nor the token can break out of the header.
        if (const auto ifHeader
            = lockTokenIfHeader(account, propagator()->fullRemotePath(_fileToUpload._file), _item->_lockToken))
            headers["If"] = *ifHeader;
    }

    auto *job = new MoveJob(account, Utility::concatUrlPath(chunkUploadFolderUrl(), QStringLiteral("/.file")),
                            destination, headers, this);
    _jobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    propagator()->_activeJobList.append(this);
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MoveJob *>(sender());
    HKV_ASSERT(job);
    if (!job)
        return;
    slotJobDestroyed(job);
    _item->_httpErrorCode = quint16(httpStatus(job));
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    if (replyError(job) != QNetworkReply::NoError) {
        commonErrorHandling(job);
        storeException(*_item, job);
        return;
    }

    if (_item->_httpErrorCode == 202) {
        const QString path = QString::fromUtf8(job->reply()->rawHeader("QM-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::NoError);
            return;
        }
        _finished = true;
        startPollJob(path);
        return;
    }

    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(SyncFileItem::NormalError,
                       tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fid = job->reply()->rawHeader("QM-FileID");
    if (fid.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a QM-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    if (!_item->_fileId.isEmpty() && _item->_fileId != fid)
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fid;
    _item->_fileId = fid;

    // The lock the server holds now is the one to keep, when the file changed there meanwhile.
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag)
        _item->updateLockStateFromDbRecord(record);

    _item->_etag = getEtagFromReply(job->reply());
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        if (_item->isDirectory()) {
            //: server error
            abortWithError(SyncFileItem::NormalError, tr("Folder is not accessible on the server."));
        } else {
            //: server error
            abortWithError(SyncFileItem::NormalError, tr("File is not accessible on the server."));
        }
        return;
    }
    finalize();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // The network layer reports (0, 0) once the request is complete.
    if (sent == 0 && total == 0)
        return;
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    // An assembly the server has begun would be lost halfway; only a hard abort stops it.
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        return abortType != PropagatorJob::AbortType::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace HKV
