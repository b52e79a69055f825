/*
 * Runs the sync root in stages: the sub jobs, then uploads that were held back, then the folder
 * deletions gathered in _dirDeletionJobs. scheduleSelfOrChild() works out the stage anew on every
 * call, from _state, _subJobs._state and the propagator's delayed tasks. The two finished slots
 * carry the result along: an item error of the sub jobs waits in _errorStatus until the deletions
 * have ended, and only then does the root report it.
 */
#include "propagaterootdirectory.h"

#include "propagateitemjob.h"
#include "quenmarkpropagator.h"
#include "transferjobfactory.h"

#include <QLoggingCategory>

#include <memory>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_LOGGING_CATEGORY(lcRootDirectory, "brackwind.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(QuenmarkPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    // The end of the deletions is the end of the root: that slot sets _state to Finished and emits
    // finished().
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    if (auto *dir = qobject_cast<PropagateDirectory *>(job))
        qCDebug(lcRootDirectory) << "new folder deletion job" << dir->item()->_file;
    _dirDeletionJobs.appendJob(job);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }
    QuenmarkPropagator *p = propagator();
    // With uploads held back, a true from the base class is not enough to return here; the checks
    // below decide.
    if (PropagateDirectory::scheduleSelfOrChild() && p->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    // Deletions wait for the running jobs too: a move may still be taking something out of a
    // folder that is to go.
    if (_subJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    if (!p->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
        return scheduleDelayedJobs();
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    return _dirDeletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    // No upload is held back in this system (see QuenmarkPropagator::isDelayedUploadItem); this is
    // the entry for the bulk upload should one be.
    QuenmarkPropagator *p = propagator();
    p->setScheduleDelayedTasks(true);
    if (const TransferJobFactory *factory = p->transferJobFactory()) {
        _subJobs.appendJob(factory->createBulkUploadJob(p, p->delayedTasks()));
    } else {
        for (const SyncFileItemPtr &item : p->delayedTasks())
            _subJobs.appendTask(item);
    }
    // A list left filled would bring both callers back here and append the same uploads again.
    p->clearDelayedTasks();
    // The composite may have finished already; it has to count as running again for the new jobs
    // to be scheduled.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    QuenmarkPropagator *p = propagator();
    if (!p->delayedTasks().empty()) {
        scheduleDelayedJobs();
        return;
    }
    if (status == SyncFileItem::FatalError) {
        // The deferred deletions never run after a fatal error.
        if (_state != Finished)
            abortAndFinish(status, "PropagateRootDirectory::slotSubJobsFinished");
        return;
    }
    // The first item error wins: after NormalError, a later SoftError changes nothing.
    if (_errorStatus == SyncFileItem::NoStatus) {
        switch (status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            _errorStatus = status;
            break;
        default:
            break;
        }
    }
    // The root is not finished yet; the next scheduling round gets to the deletions.
    p->scheduleNextJob();
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // Deletions that succeed do not hide an earlier error: NormalError kept and Success here gives
    // finished(NormalError). An error of the deletions themselves is passed on as it is.
    if (_errorStatus != SyncFileItem::NoStatus && status == SyncFileItem::Success)
        status = _errorStatus;
    _state = Finished;
    Q_EMIT finished(status);
}

void PropagateRootDirectory::abort(AbortType abortType)
{
    // Aborted synchronously, so the count below waits for the two composites only.
    if (_firstJob)
        _firstJob->abort(Synchronous);

    if (abortType == Asynchronous) {
        struct AbortsFinished
        {
            bool subJobs = false;
            bool dirDeletionJobs = false;
        };
        // Shared by both lambdas, as it must outlive this call; whichever composite reports last
        // emits abortFinished().
        auto abortStatus = std::make_shared<AbortsFinished>();
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->subJobs = true;
            if (abortStatus->subJobs && abortStatus->dirDeletionJobs)
                Q_EMIT abortFinished();
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->dirDeletionJobs = true;
            if (abortStatus->subJobs && abortStatus->dirDeletionJobs)
                Q_EMIT abortFinished();
        });
    }
    // Called after connecting, so that an abortFinished() emitted during the call is not missed.
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

} // namespace HKV
