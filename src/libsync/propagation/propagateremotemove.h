#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace HKV {

class MoveJob;
class SyncJournalDb;

// Moves on the server what was moved locally, then re-keys the journal. When the server
// refuses, the local move is undone, so the next run starts again from the previous state.
class PARVELLSYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    JobParallelism parallelism() const override;
    void abort(HKV::PropagatorJob::AbortType abortType) override;
    void start() override;

    // Moves the selective-sync black list entries below from to below to; false only when the
    // list cannot be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    QPointer<MoveJob> _job;
};

} // namespace HKV
