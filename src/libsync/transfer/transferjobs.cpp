#include "transferjobs.h"

#include "propagatedownloadfile.h"
#include "propagatetransferunavailable.h"
#include "quenmarkpropagator.h"

namespace HKV {

PropagateItemJob *TransferJobs::createDownloadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                                  bool deleteExistingFolder) const
{
    auto *job = new PropagateDownloadFile(propagator, item);
    job->setDeleteExistingFolder(deleteExistingFolder);
    return job;
}

PropagateItemJob *TransferJobs::createUploadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                                bool deleteExisting) const
{
    Q_UNUSED(deleteExisting)
    return new PropagateTransferUnavailable(propagator, item);
}

PropagatorJob *TransferJobs::createBulkUploadJob(QuenmarkPropagator *propagator,
                                                 std::deque<SyncFileItemPtr> items) const
{
    Q_UNUSED(propagator)
    Q_UNUSED(items)
    return nullptr;
}

PropagatorJob *TransferJobs::createBulkDownloadJob(QuenmarkPropagator *propagator) const
{
    Q_UNUSED(propagator)
    return nullptr;
}

bool TransferJobs::addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const
{
    Q_UNUSED(job)
    Q_UNUSED(item)
    return false;
}

} // namespace HKV
