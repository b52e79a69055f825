#pragma once

#include "propagatedirectory.h"

namespace HKV {

// The sync root: runs every other job first, then the deferred directory deletions, and holds the
// hook for delayed bulk uploads.
class PARVELLSYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(QuenmarkPropagator *propagator);

    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;

    PropagatorCompositeJob &dirDeletionJobs() { return _dirDeletionJobs; }

public Q_SLOTS:
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    void appendDirDeletionJob(HKV::PropagatorJob *job);

private Q_SLOTS:
    void slotSubJobsFinished(HKV::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(HKV::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();

    PropagatorCompositeJob _dirDeletionJobs;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
};

} // namespace HKV
