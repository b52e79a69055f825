#pragma once

#include "propagatorjob.h"

#include <QList>

namespace HKV {

// Runs a list of sub-jobs under the parallelism rules. A child's failure never stops its
// siblings; the last error status of a child becomes the composite's result.
class PARVELLSYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(QuenmarkPropagator *propagator);

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    void appendJob(PropagatorJob *job);
    // The item's job is created only when its turn comes, so that a large tree does not hold one
    // job object per file.
    void appendTask(const SyncFileItemPtr &item);

    // The statuses a composite passes up as its result; the last one wins.
    static bool isErrorStatus(SyncFileItem::Status status);

    bool sawCaseClash() const { return _sawCaseClash; }
    bool sawInvalidChar() const { return _sawInvalidChar; }

    // Lists, in order: created jobs not yet started, items whose job is not created yet, started
    // jobs not finished.
    QList<PropagatorJob *> _pendingJobs;
    SyncFileItemVector _pendingTasks;
    QList<PropagatorJob *> _runningJobs;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    qint64 _pendingAbortCount = 0;

public Q_SLOTS:
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(HKV::PropagatorJob *next);
    void slotSubJobFinished(HKV::SyncFileItem::Status status);
    void finalize();

private:
    bool _sawCaseClash = false;
    bool _sawInvalidChar = false;

    friend class PropagateRootDirectory;
};

} // namespace HKV
