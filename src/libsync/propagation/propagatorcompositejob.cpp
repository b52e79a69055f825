/*
 * Drives one inner node of the job tree: scheduling passes come in from above, and results come
 * back from the children through finished(). Work moves from _pendingTasks to _pendingJobs to
 * _runningJobs, and the composite ends once these three lists are empty. A child that ends leads
 * either to a new pass through the propagator or, when nothing is left, to finalize(). An abort
 * goes down to the running children only, and an asynchronous one is answered after the last of
 * them has reported back.
 */
#include "propagatorcompositejob.h"

#include "asserts.h"
#include "propagatedirectory.h"
#include "propagateignorejob.h"
#include "propagateitemjob.h"
#include "quenmarkpropagator.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcDirectory, "brackwind.sync.propagator.directory", QtInfoMsg)

bool PropagatorCompositeJob::isErrorStatus(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return true;
    // FileLocked, which classifyError() gives for a 423, lands here: a composite whose only
    // trouble was a locked file still ends with Success.
    default:
        return false;
    }
}

PropagatorCompositeJob::PropagatorCompositeJob(QuenmarkPropagator *propagator)
    : PropagatorJob(propagator)
{ }

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _pendingJobs.append(job);
}

void PropagatorCompositeJob::appendTask(const SyncFileItemPtr &item)
{
    _pendingTasks.append(item);
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // Iterates over a copy, because a child that finishes while it is being scheduled is taken out
    // of _runningJobs by slotSubJobFinished().
    const auto running = _runningJobs;
    for (PropagatorJob *runningJob : running) {
        HKV_ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob))
            return true;
        // Nothing after a running WaitForFinished job may start.
        if (runningJob->parallelism() == WaitForFinished)
            return false;
    }

    // Items are turned into jobs only while no created job waits, and one job is enough for this
    // pass. An item without a job is dropped and the next one tried, with a warning unless its
    // upload was delayed on purpose.
    while (_pendingJobs.isEmpty() && !_pendingTasks.isEmpty()) {
        const SyncFileItemPtr item = _pendingTasks.takeFirst();
        if (PropagateItemJob *job = propagator()->createJob(item)) {
            appendJob(job);
            break;
        }
        if (!propagator()->isDelayedUploadItem(item)) {
            qCWarning(lcDirectory) << "Useless task found for file" << item->destination() << "instruction"
                                   << item->_instruction;
        }
    }

    if (!_pendingJobs.isEmpty()) {
        PropagatorJob *next = _pendingJobs.takeFirst();
        // Listed as running before it starts, so that a job finishing at once is already there for
        // slotSubJobFinished() to remove.
        _runningJobs.append(next);
        return possiblyRunNextJob(next);
    }

    // Reached when the composite was empty or its last items gave no job. Several passes may queue
    // this call before it runs; finalize() ignores the later ones.
    if (_pendingJobs.isEmpty() && _pendingTasks.isEmpty() && _runningJobs.isEmpty()) {
        // Parents may be iterating over their running lists right now.
        QMetaObject::invokeMethod(this, "finalize", Qt::QueuedConnection);
    }
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // A running child is asked again on later passes, so the connection is made only before its
    // first start. A second one would handle its end twice.
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = static_cast<PropagatorJob *>(sender());
    Q_ASSERT(subJob);

    // Directories also hand up what was seen deeper down, through their item's child flags. Once
    // both flags are set there is nothing more to learn.
    if (!_sawCaseClash || !_sawInvalidChar) {
        SyncFileItemPtr item;
        if (auto *dir = qobject_cast<PropagateDirectory *>(subJob))
            item = dir->item();
        else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(subJob))
            item = ignore->item();
        if (item) {
            _sawCaseClash = _sawCaseClash || item->_status == SyncFileItem::FileNameClash || item->_hasCaseClashChild;
            _sawInvalidChar
                    = _sawInvalidChar || item->_status == SyncFileItem::FileNameInvalid || item->_hasInvalidNameChild;
        }
    }

    subJob->deleteLater();
    _runningJobs.removeAll(subJob);

    // A later success does not clear an earlier error: SoftError, Success, NormalError in this
    // order give NormalError, and SoftError followed by Success stays SoftError.
    if (isErrorStatus(status))
        _errorStatus = status;

    if (_pendingJobs.isEmpty() && _pendingTasks.isEmpty() && _runningJobs.isEmpty())
        finalize();
    else
        propagator()->scheduleNextJob();
}

void PropagatorCompositeJob::finalize()
{
    // The holder deletes the composite after the first emission.
    if (_state == Finished)
        return;
    _state = Finished;
    Q_EMIT finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // The first running child that is not fully parallel decides for the whole composite, so a
    // WaitForFinished job deep in the tree also holds back the siblings of its ancestors. Pending
    // jobs do not count.
    for (PropagatorJob *job : _runningJobs) {
        if (job->parallelism() != FullParallelism)
            return job->parallelism();
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (PropagatorJob *job : _runningJobs)
        needed += job->committedDiskSpace();
    return needed;
}

void PropagatorCompositeJob::abort(AbortType abortType)
{
    if (!_runningJobs.isEmpty()) {
        // The full count must stand before the first abort(), since a child may answer from within
        // the call. With three children, the first answer must bring 3 down to 2; counting up
        // inside the loop would reach 0 at once and report too early.
        _pendingAbortCount = _runningJobs.size();
        const auto running = _runningJobs;
        for (PropagatorJob *job : running) {
            if (abortType == Asynchronous) {
                connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
            }
            job->abort(abortType);
        }
    } else if (abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_pendingAbortCount == 0)
        Q_EMIT abortFinished();
}

} // namespace HKV
