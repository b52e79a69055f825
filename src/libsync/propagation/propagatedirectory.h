#pragma once

#include "propagatorcompositejob.h"

#include <memory>

namespace HKV {

class PropagateItemJob;

// The job of one directory item: first the action on the directory itself, then everything
// below it, then the directory's own journal and file-system bookkeeping, written only when the
// whole subtree succeeded.
class PARVELLSYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }

    // The removal of this directory moves that child to the client trash bin.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);
    // Counts one more item removed with this directory.
    void increaseAffectedCount();

    SyncFileItemPtr item() const { return _item; }
    PropagateItemJob *firstJob() const { return _firstJob.get(); }
    PropagatorCompositeJob &subJobs() { return _subJobs; }

public Q_SLOTS:
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

private Q_SLOTS:
    virtual void slotSubJobsFinished(HKV::SyncFileItem::Status status);
    void slotFirstJobFinished(HKV::SyncFileItem::Status status);

protected:
    // Ends the directory at once: what has not started never will.
    void abortAndFinish(SyncFileItem::Status status, const char *where);

    SyncFileItemPtr _item;
    std::unique_ptr<PropagateItemJob> _firstJob;
    PropagatorCompositeJob _subJobs;

private:
    // The first job's and the children's ends reach this job from its first scheduling on.
    void connectParts();
    // A top-level folder recorded as plain that the server now flags encrypted is recorded
    // encrypted before its children run, which look the folder up in the journal.
    void recordEncryptedElsewhere();
    // False when a folder could not be given the server's permissions.
    bool applyFolderPermissions();
};

} // namespace HKV
