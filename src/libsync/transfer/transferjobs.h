#pragma once

#include "transferjobfactory.h"

namespace HKV {

// The transfer layer's jobs, as the propagator asks for them. Stateless: the engine keeps one.
class PARVELLSYNC_EXPORT TransferJobs : public TransferJobFactory
{
public:
    PropagateItemJob *createDownloadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                        bool deleteExistingFolder) const override;
    PropagateItemJob *createUploadJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                      bool deleteExisting) const override;
    PropagatorJob *createBulkUploadJob(QuenmarkPropagator *propagator,
                                       std::deque<SyncFileItemPtr> items) const override;
    PropagatorJob *createBulkDownloadJob(QuenmarkPropagator *propagator) const override;
    bool addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const override;
};

} // namespace HKV
