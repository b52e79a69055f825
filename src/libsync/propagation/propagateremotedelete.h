#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace HKV {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

// Deletes on the server what was removed locally. A 404 counts as deleted. Items of
// end-to-end encrypted folders go through the encrypted deletion, which keeps the folder's
// metadata in step.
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
    void slotEncryptedDeleteFinished(bool success);

private:
    QPointer<DeleteJob> _job;
    QPointer<BasePropagateRemoteDeleteEncrypted> _deleteEncryptedHelper;
};

} // namespace HKV
