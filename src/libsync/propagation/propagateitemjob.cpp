/*
 * Carries one sync item from scheduling to its final status. scheduleSelfOrChild() calls the
 * subclass's start() once, and the subclass later ends in done(), which settles status and error
 * text on the shared item, brings the error blacklist in line and only then tells the propagator
 * and the listeners. The remaining methods serve subclasses that replace a server item of another
 * type or restore one.
 */
#include "propagateitemjob.h"

#include "account.h"
#include "clientstatusreport.h"
#include "deletejob.h"
#include "errorblacklist.h"
#include "propagateencrypteduploadbatch.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagator, "brackwind.sync.propagator", QtInfoMsg)

PropagateItemJob::PropagateItemJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // No two jobs of one encrypted folder run at the same time.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

PropagateItemJob::~PropagateItemJob()
{
    // A job deleted while its transfer was in flight must not stay counted.
    if (QuenmarkPropagator *p = propagator())
        p->_activeJobList.removeAll(this);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by"
                         << this;
    // Set before start(), because start() may reach done() before it returns; set afterwards,
    // Running would overwrite Finished.
    _state = Running;
    start();
    return true;
}

// Also called from the constructor to choose the parallelism. A missing propagator or journal, a
// failed lookup and an invalid record all count as no encrypted ancestor.
bool PropagateItemJob::hasEncryptedAncestor() const
{
    QuenmarkPropagator *p = propagator();
    if (!p || !p->_journal)
        return false;
    SyncJournalFileRecord record;
    return p->_journal->findEncryptedAncestorForRecord(_item->_file, &record) && record.isValid()
            && record.isE2eEncrypted();
}

void PropagateItemJob::setEncryptedUploadBatch(PropagateEncryptedUploadBatch *batch)
{
    _encryptedUploadBatch = batch;
}

// Null again once the batch is destroyed, since the pointer is a QPointer.
PropagateEncryptedUploadBatch *PropagateItemJob::encryptedUploadBatch() const
{
    return _encryptedUploadBatch.data();
}

DeleteJob *PropagateItemJob::deleteOfReplacedItem()
{
    // HTTP wants entity tags in quotes: the etag abc goes out as "abc", quotes included.
    QMap<QByteArray, QByteArray> headers;
    if (!_item->_etag.isEmpty())
        headers.insert("If-Match", '"' + _item->_etag + '"');
    return new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), headers, this);
}

// A null reply counts as status 0 and gives false, as does a status other than 412; the caller
// then handles the result itself. After true, done() has already run and must not be called again.
bool PropagateItemJob::replacedItemChanged(QNetworkReply *reply, const QString &changedText)
{
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status != 412)
        return false;
    propagator()->_activeJobList.removeAll(this);
    _item->_httpErrorCode = status;
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, changedText, ErrorCategory::GenericError);
    return true;
}

QString PropagateItemJob::restoreJobMsg() const
{
    return _item->_isRestoration ? _item->_errorString : QString();
}

// Marks the item as a restoration even when msg is empty, and done() then takes its restoration
// branch.
void PropagateItemJob::setRestoreJobMsg(const QString &msg)
{
    _item->_isRestoration = true;
    _item->_errorString = msg;
}

void PropagateItemJob::reportClientStatuses()
{
    const auto report = clientStatusReportFor(*_item);
    if (!report)
        return;
    qCInfo(lcPropagator) << "client status" << clientStatusstatusStringFromNumber(*report) << "for" << _item->_file;
    if (const AccountPtr account = propagator()->account())
        account->reportClientStatus(*report);
}

void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    _state = Finished;
    _item->_status = statusArg;

    // Runs before the status is rewritten below, so the report is drawn from the status the caller
    // passed, not from Restoration or a softened error.
    reportClientStatuses();

    // A restoration's error text already holds the reason for restoring. Success keeps that text
    // and only changes the status; a failure appends to it, so "A" and "B" become "A. Restoration
    // failed: B".
    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            _item->_errorString = tr("%1. Restoration failed: %2",
                                     "%1 is the generic error string, the file restoration error (%2) will be "
                                     "appended here")
                                          .arg(_item->_errorString, errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        // The first text stays: errorString is dropped when the item already has one.
        _item->_errorString = errorString;
    }

    QuenmarkPropagator *p = propagator();
    // Must come before the blacklist update and the check for FatalError at the end: a fatal error
    // during an abort is entered as a soft one and does not call abort() again.
    if (p->_abortRequested
        && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError)) {
        // An abort causes errors; they are not the item's fault.
        _item->_status = SyncFileItem::SoftError;
    }

    // Statuses such as FileIgnored or Conflict leave the blacklist as it is.
    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journal, *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            // An item may have been discovered under another path than it has now, so entries
            // under both paths go.
            if (!_item->_discoveredPath.isEmpty() && _item->_discoveredPath != _item->_file)
                p->_journal->wipeErrorBlacklistEntry(_item->_discoveredPath);
        }
        break;
    default:
        break;
    }

    p->emitItemCompleted(_item, category);
    Q_EMIT finished(_item->_status);

    // Comes last, so this item is announced and finished before the abort reaches the other jobs.
    if (_item->_status == SyncFileItem::FatalError)
        p->abort();
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    QString msg;
    if (_restoreJob) {
        // Read before the next call, which empties the text.
        msg = _restoreJob->restoreJobMsg();
        _restoreJob->setRestoreJobMsg();
    }
    // A restore that worked still ends this item with a soft error, which carries the restore
    // job's message.
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        done(SyncFileItem::SoftError, msg, ErrorCategory::GenericError);
    } else {
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(msg),
             ErrorCategory::GenericError);
    }
}

} // namespace HKV
