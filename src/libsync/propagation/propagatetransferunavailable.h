#pragma once

#include "propagateitemjob.h"

namespace HKV {

// Stands in for the download and upload jobs until the transfer layer is built: the item ends
// with a soft error, so that nothing pretends to have been transferred and the next run tries
// again.
class PARVELLSYNC_EXPORT PropagateTransferUnavailable : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace HKV
