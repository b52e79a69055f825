#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace HKV {

class DeleteJob;

// Deletes on the server what was removed locally. A 404 counts as deleted. Items of
// end-to-end encrypted folders fail: their deletion must rewrite the folder's encrypted
// metadata, which only the encrypted-folder jobs can do.
class PARVELLSYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    void start() override;

    void createDeleteJob(const QString &filename);

private Q_SLOTS:
    void slotDeleteJobFinished();

private:
    QPointer<DeleteJob> _job;
};

} // namespace HKV
