#pragma once

#include "propagateitemjob.h"

namespace HKV {

// Ends an item that needs no work: ignored items, and errors discovery already found.
class PARVELLSYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateIgnoreJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    void start() override;
};

// Only refreshes a placeholder's metadata; a failed refresh ends the item with a soft error, so
// that the next run tries again.
class PARVELLSYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateVfsUpdateMetadataJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    void start() override;
};

} // namespace HKV
