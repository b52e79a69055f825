#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace HKV {

// Deletes one item inside an end-to-end encrypted folder and takes its entry out of the
// folder's metadata, under the folder's lock; a failure unlocks with rollback.
class PARVELLSYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(QuenmarkPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    void start() override;
    // The item was deleted under the lock, but the unlock that commits it failed.
    static QString unlockFailedAfterCommitMessage();

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace HKV
