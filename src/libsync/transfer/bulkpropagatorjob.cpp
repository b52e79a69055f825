/*
 * Uploads many small files in one request. scheduleSelfOrChild() moves files from the queue into
 * preparation, where each gets its checksums, its checks against the disk and its headers. When
 * the last one leaves preparation, triggerUpload() sends all prepared files together,
 * slotPutFinished() hands out the results and finalize() records the successes.
 * checkPropagationIsDone() then forms the next batch or ends the job. Encrypted files leave the
 * batch for a queue of their own, which the job also waits for. The set of completed items keeps
 * done() from reporting an item twice.
 */
#include "bulkpropagatorjob.h"

#include "accessmanager.h"
#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystem.h"
#include "metadatafailure.h"
#include "propagateitemjob.h"
#include "propagateuploadfilecommon.h"
#include "propagationerrors.h"
#include "putmultifilejob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "uploadchecksum.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace HKV {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "brackwind.sync.propagator.bulkupload", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

namespace {

// The reply is read whole; one result per file of a bounded batch stays far below this.
constexpr qint64 maxReplySize = 16 * 1024 * 1024;

// A missing key gives an empty array, and so does a value that isn't a JSON string: toString()
// doesn't convert, so a numeric 42 comes back empty.
QByteArray getValueFromJsonReply(const QJsonObject &reply, const QByteArray &key)
{
    return reply.value(QString::fromLatin1(key)).toString().toLatin1();
}

// Takes the first non-empty value of QM-ETag, ETag and etag, in that order. A QM-ETag of "a" with
// an ETag of "b" and no etag returns a and logs the difference; if either of the others is "a"
// too, nothing is logged. An empty result tells the caller that the server named no version for
// the file.
QByteArray getEtagFromJsonReply(const QJsonObject &reply)
{
    const QByteArray qmEtag = parseEtag(getValueFromJsonReply(reply, "QM-ETag").constData());
    const QByteArray etag = parseEtag(getValueFromJsonReply(reply, "ETag").constData());
    const QByteArray lowerEtag = parseEtag(getValueFromJsonReply(reply, "etag").constData());
    QByteArray result = qmEtag;
    if (result.isEmpty())
        result = etag;
    if (result.isEmpty())
        result = lowerEtag;
    if (!qmEtag.isEmpty() && qmEtag != etag && qmEtag != lowerEtag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != QM-Etag [no problem!]" << lowerEtag << etag
                                     << qmEtag;
    }
    return result;
}

bool isSuccessStatus(SyncFileItem::Status status)
{
    return status == SyncFileItem::Success || status == SyncFileItem::Restoration;
}

} // namespace

BulkPropagatorJob::BulkPropagatorJob(QuenmarkPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
    , _batchSize(int(items.size()))
{
    qRegisterMetaType<UploadFileInfo>();
    _filesInPreparation.reserve(qsizetype(items.size()));
    _preparedFiles.reserve(items.size());
}

PropagatorJob::JobParallelism BulkPropagatorJob::parallelism() const
{
    return FullParallelism;
}

void BulkPropagatorJob::setBatchLimits(qint64 bytes, int count)
{
    // The count is at least 1. With 0 the forming loop would take no file, and the job would
    // schedule itself again and again with the queue unchanged. A byte limit of 0 still lets one
    // file through, because the loop compares the total before adding to it.
    _batchByteLimit = bytes;
    _batchCountLimit = std::max(1, count);
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // A request in flight sends every prepared file: a second batch must wait for its results.
    if (_state == Finished || _items.empty() || !_filesInPreparation.isEmpty() || !_jobs.isEmpty())
        return false;

    _state = Running;
    const qint64 maxChunkSize = propagator()->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxChunkSize;
    const qint64 byteBound = std::min(maxChunkSize, _batchByteLimit);

    // Files of the batch may drop out at once; the batch is sent or given up after forming.
    _formingBatch = true;
    qint64 total = 0;
    int count = 0;
    // The total is tested before a file is added, so the last file may exceed the bound. With a
    // bound of 100 and files of 60, 50 and 10 bytes, the batch takes 60 and 50 and stops at 110. A
    // file larger than the bound can therefore still be sent.
    while (total <= byteBound && count < _batchCountLimit && !_items.empty()) {
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        // The file is registered under the name it has now. Preparation may rename it, so this
        // name travels along as takenAs and is the one to remove later.
        _filesInPreparation.insert(item->_file);
        total += item->_size;
        ++count;

        UploadFileInfo fileToUpload{item->_file, propagator()->fullLocalPath(item->_file), item->_size};
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                     << "with file:" << fileToUpload._file << "with size:" << fileToUpload._size
                                     << "with path:" << fileToUpload._path;
        startUploadFile(item, fileToUpload);
    }
    _formingBatch = false;
    // Every file has already left preparation, and the handlers held back while the batch was
    // forming, so nothing else would continue the job. The call is queued because batchPrepared()
    // may end the job and emit finished, which should not happen inside the caller's scheduling
    // call.
    if (_filesInPreparation.isEmpty())
        QMetaObject::invokeMethod(this, &BulkPropagatorJob::batchPrepared, Qt::QueuedConnection);
    return _items.empty() && _preparedFiles.empty();
}

void BulkPropagatorJob::batchPrepared()
{
    // Tested again because a queued call arrives later, when a new batch may be in preparation or
    // the job may have finished.
    if (!_filesInPreparation.isEmpty() || _state == Finished)
        return;
    if (!_preparedFiles.empty())
        triggerUpload();
    else
        checkPropagationIsDone();
}

void BulkPropagatorJob::preparationSucceeded(const QString &takenAs, BulkUploadItem &&prepared)
{
    // The file joins the prepared ones before its name is removed: if it was the last in
    // preparation, triggerUpload() runs at once and sends what the list holds then.
    _preparedFiles.push_back(std::move(prepared));
    _filesInPreparation.remove(takenAs);
    if (_filesInPreparation.isEmpty() && !_formingBatch)
        triggerUpload();
}

void BulkPropagatorJob::preparationFailed(const QString &takenAs, SyncFileItemPtr item, SyncFileItem::Status status,
                                          const QString &error)
{
    _filesInPreparation.remove(takenAs);
    slotOnErrorStartFolderUnlock(item, status, error, ErrorCategory::GenericError);
    // A failing file can be the last one the batch waits for. batchPrepared() then sends the files
    // that did succeed, or moves on if there are none.
    if (_filesInPreparation.isEmpty() && !_formingBatch)
        batchPrepared();
}

void BulkPropagatorJob::startNextEncryptedUpload()
{
    // One encrypted upload runs at a time, and the finished handler starts the next. A call made
    // meanwhile returns here, and its item waits in the queue.
    if (_encryptedUpload || _encryptedItems.empty())
        return;
    const SyncFileItemPtr item = _encryptedItems.front();
    _encryptedItems.pop_front();
    PropagateItemJob *job = propagator()->createUploadJob(item, false);
    _encryptedUpload = job;
    // The job completes the item itself.
    _completed.insert(item.data());
    connect(job, &PropagatorJob::finished, this, [this, job, item](SyncFileItem::Status) {
        job->deleteLater();
        // The pointer has to be cleared first, or startNextEncryptedUpload() would return at its
        // guard. The outcome goes straight to handleJobDoneErrors(), since done() ignores an item
        // already in the completed set. The check at the end has no effect while another encrypted
        // upload is running.
        _encryptedUpload = nullptr;
        handleJobDoneErrors(item, item->_status);
        startNextEncryptedUpload();
        checkPropagationIsDone();
    });
    job->scheduleSelfOrChild();
}

void BulkPropagatorJob::checkPropagationIsDone()
{
    // The job may end or form a new batch only when no file is being prepared, no request is in
    // flight and the encrypted queue has run dry. Each path that finishes one of these calls this
    // method, and the last of them gets past the guard.
    if (!_filesInPreparation.isEmpty() || !_jobs.isEmpty() || _state == Finished || _encryptedUpload
        || !_encryptedItems.empty())
        return;
    if (!_items.empty() && handleBatchSize()) {
        scheduleSelfOrChild();
        return;
    }
    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    // The state is set before the signal, so that a call coming back from a receiver stops at the
    // guards and finished isn't emitted again. A status still at NoStatus means that no item
    // failed, and it is reported as Success.
    _state = Finished;
    Q_EMIT finished(_finalStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _finalStatus);
    propagator()->scheduleNextJob();
}

bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::NoStatus || _finalStatus == SyncFileItem::Success) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    // Half of the files still queued is compared with the value kept from the last failing check.
    // With 7 files left and 10 stored, 3 is stored and the job goes on. If 6 are left at the next
    // check, half is 3 again and the method returns false, which ends the job with files still
    // queued. An error status stays for the rest of the job, so this comparison then runs before
    // each further batch.
    const int half = int(_items.size() / 2);
    if (half == _batchSize) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _batchSize = half;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

// Turns the prepared files into the parts of one request. The list is changed here and kept until
// finalize(): it holds the checksum objects and remote paths by which slotPutFinished() matches
// the reply to the files.
void BulkPropagatorJob::triggerUpload()
{
    QuenmarkPropagator *p = propagator();
    std::vector<SingleUploadFileData> parts;
    parts.reserve(_preparedFiles.size());
    qint64 total = 0;
    for (BulkUploadItem &file : _preparedFiles) {
        auto device = std::make_unique<UploadDevice>(file._localPath, 0, file._fileSize, &p->_bandwidthManager);
        // A body that is not what its checksum names is left out of the request.
        file._sentChecksum
                = std::make_shared<UploadChecksum>(file._item->_checksumHeader, file._localPath, file._fileSize);
        device->setChecksum(file._sentChecksum);
        // A file that can't be opened ends the job, not just its own upload. The Finished state is
        // set before the signal, so checkPropagationIsDone() won't emit finished a second time.
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            if (FileSystem::isFileLocked(file._localPath, FileSystem::LockMode::SharedRead))
                Q_EMIT p->seenLockedFile(file._localPath);
            abortWithError(file._item, SyncFileItem::NormalError, device->errorString());
            // The rest of the batch and the queue wait for the next run.
            _state = Finished;
            Q_EMIT finished(SyncFileItem::NormalError);
            return;
        }
        // Encoded as every header path is: a line break in a name must not start a header.
        file._headers["X-File-Path"] = QUrl::toPercentEncoding(file._remotePath, "/");
        parts.emplace_back(std::move(device), file._headers);
        total += file._fileSize;
    }

    const QUrl url = Utility::concatUrlPath(p->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(p->account(), url, std::move(parts), this);
    job->setMaxReplySize(maxReplySize);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    // Covers a job that is deleted without having finished: its pointer must not stay in the list,
    // where it would dangle and block further batches.
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);
    for (const BulkUploadItem &file : _preparedFiles) {
        // The lambda holds its own shared pointer to the item, so progress that arrives after the
        // prepared list has been cleared still finds a valid item.
        connect(job, &PutMultiFileJob::uploadProgress, this, [this, item = file._item](qint64 sent, qint64 totalBytes) {
            slotUploadProgress(item, sent, totalBytes);
        });
    }
    adjustLastJobTimeout(job, total);
    // Listed before it starts, because the end of the request removes it again and a listed job is
    // what holds back the next batch. The list can be empty two lines below only if the request
    // ended within start().
    _jobs.append(job);
    job->start();
    if (parallelism() == FullParallelism && _jobs.isEmpty())
        scheduleSelfOrChild();
}

void BulkPropagatorJob::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize) const
{
    // Three minutes per 10^9 bytes for the server to store the batch, at most 30 minutes.
    constexpr double threeMinutes = 3.0 * 60 * 1000;
    // 5 * 10^9 bytes give 900000 ms, or 15 minutes; 20 * 10^9 would give 60 minutes and are capped
    // at 30. A batch of 10^6 bytes comes to 180 ms, so the larger value below keeps the timeout
    // the job already had.
    const qint64 forSize = std::min<qint64>(30 * 60 * 1000, std::llround(threeMinutes * double(fileSize) / 1e9));
    job->setTimeout(std::max(job->timeoutMsec(), forSize));
}

void BulkPropagatorJob::slotPutFinished()
{
    // sender() is valid only while the slot runs from a signal, so this method can't be called
    // directly.
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    Q_ASSERT(job);
    // Taken off the list before the results are handled. Otherwise checkPropagationIsDone(),
    // called at the end of finalize(), would still see a request in flight and return, and the job
    // would stop there.
    slotJobDestroyed(job);
    QuenmarkPropagator *p = propagator();

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError networkError = reply->error();
    // A body that isn't a JSON object yields an empty object. No file is then found in it, and
    // each one ends in an error branch below.
    const QJsonObject fullReply = QJsonDocument::fromJson(reply->readAll()).object();

    // The order of the tests matters. A part that wasn't sent is recognised first, as the server
    // can't have a result for it. A result for the file then counts even if the request as a whole
    // reported a network error, so files the server did store aren't marked as failed.
    for (const BulkUploadItem &file : _preparedFiles) {
        if (file._sentChecksum && file._sentChecksum->hasFailed()) {
            // Its part was not sent.
            p->_journal->setUploadInfo(file._item->_file, SyncJournalDb::UploadInfo());
            p->_journal->commit(QStringLiteral("Upload info"));
            done(file._item, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."),
                 ErrorCategory::GenericError);
        } else if (fullReply.contains(file._remotePath)) {
            slotPutFinishedOneFile(file, job, fullReply.value(file._remotePath).toObject());
        } else if (networkError != QNetworkReply::NoError) {
            abortWithError(file._item, SyncFileItem::NormalError, tr("Network error: %1").arg(int(networkError)));
        } else {
            // Sent again with a later batch it might never be reported: the next run retries it.
            abortWithError(file._item, SyncFileItem::NormalError, tr("The server sent no result for this file"));
        }
    }
    finalize(fullReply);
}

void BulkPropagatorJob::finalize(const QJsonObject &reply)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(reply).toJson(QJsonDocument::Indented);
    // Second pass, for the files whose result was good. Those that failed in slotPutFinished() are
    // already in the completed set, and those without a result were reported there.
    for (const BulkUploadItem &file : _preparedFiles) {
        if (!reply.contains(file._remotePath) || _completed.contains(file._item.data()))
            continue;
        // True means that the file failed here and has been reported, so only false leads to the
        // success report.
        if (!finalizeOneFile(file)) {
            file._item->_status = SyncFileItem::Success;
            done(file._item, SyncFileItem::Success, QString(), ErrorCategory::GenericError);
        }
    }
    // Every file of the batch has been reported by now.
    _preparedFiles.clear();
    checkPropagationIsDone();
}

// Single exit for the items this job uploads itself: sets status and error text, adapts them for
// restorations and aborts, updates the job's final status and tells the propagator. The first
// report of an item wins, and later ones return at the top. That lets finalize() run over a batch
// in which some files have already failed.
void BulkPropagatorJob::done(SyncFileItemPtr item, SyncFileItem::Status status, const QString &errorString,
                             ErrorCategory category)
{
    if (_completed.contains(item.data()))
        return;
    _completed.insert(item.data());

    // Saved because the next lines overwrite it. For a restoration this text says why the file had
    // to be restored, and it is put back before handleFileRestoration() adds the new error.
    const QString earlierError = item->_errorString;
    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->_errorString;

    if (item->_isRestoration)
        item->_errorString = earlierError;
    handleFileRestoration(item, errorString);

    QuenmarkPropagator *p = propagator();
    // Once an abort has been requested, a hard error is lowered to SoftError. The FatalError test
    // at the end then no longer matches, so the propagator isn't told to abort again.
    if (p->_abortRequested
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError)) {
        item->_status = SyncFileItem::SoftError;
    }

    // Whatever isn't a success, soft errors included, puts the file on the bulk upload blacklist
    // and asks for another sync. A later success in slotPutFinishedOneFile() takes the name off
    // again.
    if (!isSuccessStatus(item->_status)) {
        handleBulkUploadBlackList(item);
        p->_anotherSyncNeeded = true;
    }
    handleJobDoneErrors(item, status);
    p->emitItemCompleted(item, category);
    if (item->_status == SyncFileItem::FatalError)
        p->abort();
}

void BulkPropagatorJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    abort(Synchronous);
    done(item, status, error, ErrorCategory::GenericError);
}

void BulkPropagatorJob::handleFileRestoration(SyncFileItemPtr item, const QString &errorString) const
{
    if (!item->_isRestoration)
        return;
    // A restoration that worked keeps its earlier error text and becomes Restoration. One that
    // failed joins both texts: "Not allowed" and "Timeout" become "Not allowed. Restoration
    // failed: Timeout".
    if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict) {
        item->_status = SyncFileItem::Restoration;
    } else {
        item->_errorString = tr("%1. Restoration failed: %2",
                                "%1 is the generic error string, the file restoration error (%2) will be "
                                "appended here")
                                     .arg(item->_errorString, errorString);
    }
}

void BulkPropagatorJob::handleBulkUploadBlackList(SyncFileItemPtr item) const
{
    propagator()->addToBulkUploadBlackList(item->_file);
}

// Decides by the item's own status; the argument is merely logged. A success never resets an
// earlier error, and among errors the latest decides: NormalError followed by DetailError ends as
// DetailError. Statuses without a case of their own, such as SoftError, count as NormalError.
void BulkPropagatorJob::handleJobDoneErrors(SyncFileItemPtr item, SyncFileItem::Status status)
{
    // The completion report of the propagator logs the item's outcome.
    switch (item->_status) {
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        break;
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _finalStatus << status;
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _finalStatus << status;
        break;
    }
}

void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status,
                                                     const QString &errorString, ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(errorCategory);
    done(item, status, errorString, errorCategory);
}

void BulkPropagatorJob::slotUploadProgress(SyncFileItemPtr item, qint64 sent, qint64 total)
{
    // Reported once more with both 0 when the request ends.
    if (sent == 0 && total == 0)
        return;
    // The request's progress spread evenly: every file of the batch is as far as the whole.
    const qint64 bytes = total > 0 ? qint64(double(item->_size) * double(sent) / double(total)) : 0;
    propagator()->reportProgress(*item, std::min(bytes, item->_size));
}

// Runs twice for a job that finishes normally, once from slotPutFinished() and once on
// destruction. The second call finds nothing to remove.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    // Also called from QObject::destroyed, when the job is a mere QObject: it is compared as
    // one, never cast down.
    _jobs.removeIf([job](AbstractNetworkJob *j) { return static_cast<QObject *>(j) == job; });
}

void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested)
        return;

    SyncJournalFileRecord encryptedAncestor;
    // The item's own flag isn't enough: a file below an encrypted folder must be encrypted too, so
    // the journal is searched for an encrypted ancestor.
    if (item->isEncrypted()
        || (p->_journal->findEncryptedAncestorForRecord(item->_file, &encryptedAncestor) && encryptedAncestor.isValid()
            && encryptedAncestor.isE2eEncrypted())) {
        // A batch has no room for a folder lock and its metadata: the ordinary upload, which
        // encrypts, sends the file, one such file at a time.
        _filesInPreparation.remove(fileToUpload._file);
        _encryptedItems.push_back(item);
        startNextEncryptedUpload();
        // Leaving the batch can make this the last file it was waiting for. Outside the forming
        // loop nothing else would send the remaining files, so it is done here.
        if (_filesInPreparation.isEmpty() && !_formingBatch)
            batchPrepared();
        return;
    }
    if (p->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        preparationFailed(fileToUpload._file, item, SyncFileItem::NormalError,
                          tr("File %1 cannot be uploaded because another file with the same name, differing only "
                             "in case, exists")
                                  .arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    slotComputeTransmissionChecksum(item, fileToUpload);
}

void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    const AccountPtr account = propagator()->account();
    auto *compute = new ComputeChecksum(this);
    // With upload checksums switched off the type is empty, and whatever type and checksum the
    // computation then delivers are passed on in the same way.
    compute->setChecksumType(uploadChecksumEnabled() ? account->capabilities().preferredUploadChecksumType()
                                                     : QByteArray());
    const bool legacy = account->bulkUploadNeedsLegacyChecksumHeader();
    // The result arrives after this method has returned, so the lambda keeps copies of the item
    // and the file data. Servers that need the legacy header cause a second computation before the
    // upload is prepared; the others get an empty MD5 value.
    connect(compute, &ComputeChecksum::done, this,
            [this, compute, legacy, item, fileToUpload](const QByteArray &type, const QByteArray &checksum) {
                compute->deleteLater();
                if (legacy)
                    slotComputeMd5Checksum(item, fileToUpload, type, checksum);
                else
                    slotStartUpload(item, fileToUpload, type, checksum, QByteArray());
            });
    compute->start(fileToUpload._path);
}

void BulkPropagatorJob::slotComputeMd5Checksum(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                               const QByteArray &transmissionChecksumType,
                                               const QByteArray &transmissionChecksum)
{
    auto *compute = new ComputeChecksum(this);
    compute->setChecksumType("MD5");
    // The transmission checksum from the first computation is carried through unchanged. Only the
    // MD5 value is new, and the type reported with it is ignored.
    connect(compute, &ComputeChecksum::done, this, [=, this](const QByteArray &, const QByteArray &md5) {
        compute->deleteLater();
        slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5);
    });
    compute->start(fileToUpload._path);
}

// A time of 0 or below is invalid. It is replaced by the current time on disk and in the item
// alike, because later checks compare the two. The path comes from the item's current name, so
// after a rename the item must be updated before this call. On false the failure has already been
// reported through preparationFailed(), and the caller just returns.
bool BulkPropagatorJob::repairInvalidModtime(const QString &takenAs, const SyncFileItemPtr &item,
                                             const QString &failureText)
{
    if (item->_modtime > 0)
        return true;
    const QString path = propagator()->fullLocalPath(item->_file);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qCInfo(lcPropagateUpload) << "File" << item->_file << "has invalid modification time of" << item->_modtime
                              << "-- trying to update it to" << now;
    if (!FileSystem::setModTime(path, time_t(now))) {
        qCWarning(lcPropagateUpload) << "Could not update modification time for" << item->_file;
        preparationFailed(takenAs, item, SyncFileItem::NormalError,
                          failureText.arg(QDir::toNativeSeparators(item->_file)));
        return false;
    }
    item->_modtime = time_t(now);
    return true;
}

void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                        const QByteArray &transmissionChecksumType,
                                        const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    QuenmarkPropagator *p = propagator();
    const QString takenAs = fileToUpload._file;
    item->_checksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);

    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = p->fullLocalPath(item->_file);
    // Computing the checksum took time, so the file is looked at again before anything about it is
    // trusted: first that it exists, then its modification time, then its size.
    if (!FileSystem::fileExists(fullFilePath)) {
        preparationFailed(takenAs, item, SyncFileItem::SoftError,
                          tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    const time_t prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(originalFilePath);
    qCDebug(lcBulkPropagatorJob) << "fullFilePath" << fullFilePath << "originalFilePath" << originalFilePath
                                 << "prevModtime" << prevModtime << "item->_modtime" << item->_modtime;
    if (!repairInvalidModtime(takenAs, item, tr("File %1 has invalid modification time. Do not upload to the server.")))
        return;
    // A time that was valid before and differs now means the content may no longer match the
    // checksum: 1700000000 before and 1700000005 now gives a soft error and another sync. An
    // earlier time of 0 is not compared, since the repair above may just have changed it.
    if (prevModtime > 0 && item->_modtime != prevModtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file
                                     << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        preparationFailed(takenAs, item, SyncFileItem::SoftError,
                          tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // Read after the time check, so that the size belongs to the state of the file that will be
    // sent. It goes into the request and into the later test for local changes.
    fileToUpload._size = FileSystem::getSize(fullFilePath);
    item->_size = FileSystem::getSize(originalFilePath);
    if (PropagateUploadFileCommon::fileIsStillChanging(*item)) {
        p->_anotherSyncNeeded = true;
        preparationFailed(takenAs, item, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    doStartUpload(item, fileToUpload, item->_checksumHeader, md5Checksum);
}

void BulkPropagatorJob::doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                      QByteArray transmissionChecksumHeader, QByteArray md5Checksum)
{
    QuenmarkPropagator *p = propagator();
    if (p->_abortRequested)
        return;
    // Remembers the registered name before a rename can change it. If " a.txt" becomes "a.txt",
    // removing the new name would leave the old one in the preparation set, and the batch would
    // wait for it forever.
    const QString takenAs = fileToUpload._file;

    SyncJournalDb::UploadInfo uploadInfo;
    uploadInfo._valid = true;
    uploadInfo._size = item->_size;
    uploadInfo._modtime = item->_modtime;
    uploadInfo._contentChecksum = item->_checksumHeader;
    // The journal gets the size, time and checksum of what is about to be sent, and the commit is
    // immediate, so the entry is stored before the request exists.
    p->_journal->setUploadInfo(item->_file, uploadInfo);
    p->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> partHeaders = headers(item);
    partHeaders["Content-Length"] = QByteArray::number(fileToUpload._size);

    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        const QString from = p->fullLocalPath(item->_file);
        const QString to = p->fullLocalPath(item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            preparationFailed(takenAs, item, SyncFileItem::NormalError,
                              tr("File contains leading or trailing spaces and couldn't be renamed"));
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_file << "renamed to" << item->_renameTarget;
        // From here on the item and the upload data must both carry the new name: the remote path,
        // the time repair and the later checks on disk are derived from them. The time is read
        // again because checkFileChanged() compares the file with it after the upload.
        item->_file = item->_renameTarget;
        fileToUpload._file = item->_renameTarget;
        fileToUpload._path = to;
        item->_modtime = FileSystem::getModTime(to);
        if (!repairInvalidModtime(takenAs, item, tr("File %1 has invalid modified time. Do not upload to the server.")))
            return;
    }

    // Formed after a possible rename. It names the target on the server and is also the key under
    // which the file's result is looked up in the reply.
    const QString remotePath = p->fullRemotePath(fileToUpload._file);
    if (!md5Checksum.isEmpty())
        partHeaders["X-File-MD5"] = md5Checksum;
    partHeaders["QM-Checksum"] = transmissionChecksumHeader;

    // The last member, the checksum object, stays null until triggerUpload() creates it together
    // with the upload device.
    BulkUploadItem prepared{p->account(),       item,        fileToUpload, remotePath, fileToUpload._path,
                            fileToUpload._size, partHeaders, nullptr};
    preparationSucceeded(takenAs, std::move(prepared));
}

QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(SyncFileItemPtr item) const
{
    QuenmarkPropagator *p = propagator();
    QMap<QByteArray, QByteArray> result;
    result["Content-Type"] = "application/octet-stream";
    result["X-File-Mtime"] = QByteArray::number(qint64(item->_modtime));
    if (qEnvironmentVariableIntValue("QUENMARK_LAZYOPS"))
        result["QM-LazyOps"] = "true";
    // Makes the server refuse the upload if its copy is no longer the version known here. The
    // stored etag has no quotes, so abc is sent as "abc". A new file or one whose type changed has
    // no earlier version to match, and gets no such header.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
        && item->_instruction != VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        result["If-Match"] = '"' + item->_etag + '"';
    }

    const ConflictRecord conflict = p->_journal->conflictRecord(item->_file.toUtf8());
    // For a conflict file the server is told which version it stems from. Each detail is sent only
    // if it is known; for the base time, -1 stands for unknown.
    if (conflict.isValid()) {
        result["QM-Conflict"] = "1";
        if (!conflict.baseEtag.isEmpty())
            result["QM-ConflictBaseEtag"] = conflict.baseEtag;
        if (!conflict.baseFileId.isEmpty())
            result["QM-ConflictBaseFileId"] = conflict.baseFileId;
        if (conflict.baseModtime != -1)
            result["QM-ConflictBaseMtime"] = QByteArray::number(conflict.baseModtime);
        if (!conflict.initialBasePath.isEmpty())
            result["QM-ConflictInitialBasePath"] = conflict.initialBasePath;
    }
    return result;
}

void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
                                               const QJsonObject &fileReply)
{
    const SyncFileItemPtr item = singleFile._item;
    QuenmarkPropagator *p = propagator();
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;

    const QJsonValue error = fileReply.value(QStringLiteral("error"));
    // The file's status is derived from the reply and isn't a real HTTP code. Only "error": false
    // counts as 200. If the key is absent or holds a string, the result is 412, which
    // checkResettingErrors() counts as an error.
    item->_httpErrorCode = error.isBool() && !error.toBool() ? 200 : 412;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (item->_httpErrorCode != 200) {
        commonErrorHandling(item, fileReply.value(QStringLiteral("message")).toString());
        const auto exception = getExceptionFromReply(job->reply());
        item->_errorExceptionName = QString::fromUtf8(exception.first);
        item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    item->_status = SyncFileItem::Success;
    p->removeFromBulkUploadBlackList(item->_file);
    const QByteArray etag = getEtagFromJsonReply(fileReply);
    // An etag shows that the server has stored the file. The two checks below use this: with an
    // etag, a local file that has vanished or changed only calls for another sync; without one, it
    // makes the upload fail.
    const bool finished = !etag.isEmpty();
    const QString fullFilePath = p->fullLocalPath(item->_file);
    if (!checkFileStillExists(item, finished, fullFilePath) || !checkFileChanged(item, finished, fullFilePath))
        return;

    computeFileId(item, fileReply);
    SyncJournalFileRecord record;
    // Has to come before the new etag is assigned, because the journal record is compared with the
    // etag the item had before this upload. If they differ, the record's lock state is the one to
    // take over.
    if (p->_journal->getFileRecord(item->destination(), &record) && record.isValid() && record._etag != item->_etag)
        item->updateLockStateFromDbRecord(record);
    item->_etag = etag;
    item->_fileId = getValueFromJsonReply(fileReply, "fileid");
    // Parsed from the reply, so the item carries the server's current rights when
    // finalizeOneFile() writes it to the journal.
    item->_remotePerm = RemotePermissions::fromServerString(
            QString::fromLatin1(getValueFromJsonReply(fileReply, "permissions")),
            RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty);
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    if (const QByteArray mtime = getValueFromJsonReply(fileReply, "X-QM-MTime"); mtime != "accepted")
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-QM-MTime" << mtime;
}

bool BulkPropagatorJob::checkFileStillExists(SyncFileItemPtr item, bool finished, const QString &fullFilePath)
{
    if (FileSystem::fileExists(fullFilePath))
        return true;
    // Without an etag the upload isn't confirmed and there is no file left to compare, so the item
    // ends with a soft error. With one, the next sync deals with the local removal.
    if (!finished) {
        abortWithError(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
        return false;
    }
    propagator()->_anotherSyncNeeded = true;
    return true;
}

bool BulkPropagatorJob::checkFileChanged(SyncFileItemPtr item, bool finished, const QString &fullFilePath)
{
    // Compares the file with the size and time taken during preparation. An edit made while the
    // request was running shows up here and calls for another sync, even where the upload itself
    // counts as done.
    if (FileSystem::verifyFileUnchanged(fullFilePath, item->_size, item->_modtime))
        return true;
    propagator()->_anotherSyncNeeded = true;
    if (!finished) {
        abortWithError(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return false;
    }
    return true;
}

void BulkPropagatorJob::computeFileId(SyncFileItemPtr item, const QJsonObject &fileReply) const
{
    const QByteArray fid = getValueFromJsonReply(fileReply, "QM-FileID");
    // A reply without an id leaves the known one in place. A different id is logged and then
    // accepted, since the server assigns them.
    if (fid.isEmpty())
        return;
    if (!item->_fileId.isEmpty() && item->_fileId != fid)
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
    item->_fileId = fid;
}

void BulkPropagatorJob::commonErrorHandling(SyncFileItemPtr item, const QString &errorMessage)
{
    checkResettingErrors(item);
    abortWithError(item, SyncFileItem::NormalError, errorMessage);
}

void BulkPropagatorJob::checkResettingErrors(SyncFileItemPtr item) const
{
    QuenmarkPropagator *p = propagator();
    if (item->_httpErrorCode != 412
        && !p->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(item->_httpErrorCode))
        return;
    SyncJournalDb::UploadInfo uploadInfo = p->_journal->getUploadInfo(item->_file);
    ++uploadInfo._errorCount;
    // The count is raised before the test. A stored 2 becomes 3 and is kept, while a stored 3
    // becomes 4 and the whole entry is replaced by an empty one, which forgets the transfer.
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error"
                                    << item->_httpErrorCode;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << item->_httpErrorCode << "on file"
                                    << item->_file << "is" << uploadInfo._errorCount;
    }
    p->_journal->setUploadInfo(item->_file, uploadInfo);
    p->_journal->commit(QStringLiteral("Upload info"));
}

// Writes a successful upload to the journal. The return value is true if that failed and the item
// has already been reported, and false if the caller still has to report the success.
bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &singleFile)
{
    const SyncFileItemPtr item = singleFile._item;
    QuenmarkPropagator *p = propagator();
    if (const auto failure = metadataUpdateFailure(p->updateMetadata(*item, Vfs::DatabaseMetadata), item->_file)) {
        abortWithError(item, failure->first, failure->second);
        return true;
    }
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
        || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = p->syncOptions()._vfs.data();
        // The content of a new file has just come from this disk, so an OnlineOnly state is
        // changed to Unspecified. If that fails it is only logged, because the upload itself is
        // complete.
        if (const auto pin = vfs->pinState(item->_file);
            pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified)) {
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
        }
    }
    // The empty entry replaces the one written in preparation, as there is no transfer left to
    // track. The commit is deferred, so a large batch doesn't force one for each file.
    p->_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    p->_journal->deferCommit(QStringLiteral("upload file start"));
    return false;
}

} // namespace HKV
