/*
 * Creates the concrete upload and download jobs behind the factory interface, so that the
 * propagator need not know their classes. Single uploads choose between two protocols by file size
 * and server capability. A bulk upload gets its items at construction, while a bulk download
 * starts without items and is filled through addBulkDownloadItem().
 */
#include "transferjobs.h"

#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "capabilities.h"
#include "propagatedownloadfile.h"
#include "propagateuploadfilev1.h"
#include "propagateuploadng.h"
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
    // Files above one chunk go out by the newer chunking when the server offers it.
    const bool chunkingNg = item->_size > propagator->syncOptions()._initialChunkSize
            && propagator->account()->capabilities().chunkingNg();
    // Both conditions are needed, and the size has to be strictly greater. With an initial chunk
    // size of 10 MB, a file of exactly 10 MB takes the V1 job, and one byte more takes the NG job
    // if the server offers it.
    if (chunkingNg) {
        auto *job = new PropagateUploadFileNG(propagator, item);
        job->setDeleteExisting(deleteExisting);
        return job;
    }
    auto *job = new PropagateUploadFileV1(propagator, item);
    job->setDeleteExisting(deleteExisting);
    return job;
}

PropagatorJob *TransferJobs::createBulkUploadJob(QuenmarkPropagator *propagator,
                                                 std::deque<SyncFileItemPtr> items) const
{
    return new BulkPropagatorJob(propagator, items);
}

PropagatorJob *TransferJobs::createBulkDownloadJob(QuenmarkPropagator *propagator) const
{
    return new BulkPropagatorDownloadJob(propagator);
}

bool TransferJobs::addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const
{
    auto *bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job);
    // The cast gives null for a null job or one of another type; false then tells the caller that
    // the item was not added.
    if (!bulkJob)
        return false;
    bulkJob->addDownloadItem(item);
    return true;
}

} // namespace HKV
