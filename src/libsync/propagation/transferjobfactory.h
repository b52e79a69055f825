#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <deque>

namespace HKV {

class PropagateItemJob;
class PropagatorJob;
class QuenmarkPropagator;

// Creates the jobs that move file content. The transfer layer sits above propagation, so the
// propagator reaches its jobs only through this interface; the engine hands one in.
class PARVELLSYNC_EXPORT TransferJobFactory
{
public:
    virtual ~TransferJobFactory();

    virtual PropagateItemJob *createDownloadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                                bool deleteExistingFolder) const = 0;
    virtual PropagateItemJob *createUploadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                              bool deleteExisting) const = 0;
    // One job uploading the held-back small files together.
    virtual PropagatorJob *createBulkUploadJob(QuenmarkPropagator *propagator,
                                               std::deque<SyncFileItemPtr> items) const = 0;
    // One job creating the placeholders of a directory's new virtual files in one call.
    virtual PropagatorJob *createBulkDownloadJob(QuenmarkPropagator *propagator) const = 0;
    // Hands the item to job when it is a bulk download job; false otherwise.
    virtual bool addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const = 0;
};

} // namespace HKV
