#pragma once

#include "propagatorjob.h"

#include <QPointer>

#include <memory>

class QNetworkReply;

namespace HKV {

class DeleteJob;
class PropagateEncryptedUploadBatch;

// The job of one sync item. Subclasses implement start() and end through done(), the single
// exit of an item job: it settles the final status, updates the error blacklist, announces the
// item and emits finished().
class PARVELLSYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr item() const { return _item; }

    // The item's error text when it is a restoration, else empty.
    QString restoreJobMsg() const;
    void setRestoreJobMsg(const QString &msg = QString());

    // Whether the journal knows an end-to-end encrypted ancestor folder of the item.
    bool hasEncryptedAncestor() const;

    // The uploads into one encrypted folder that share a lock and a metadata write; null for a
    // job of its own.
    void setEncryptedUploadBatch(PropagateEncryptedUploadBatch *batch);
    PropagateEncryptedUploadBatch *encryptedUploadBatch() const;

public Q_SLOTS:
    virtual void start() = 0;

protected:
    virtual void done(HKV::SyncFileItem::Status status, const QString &errorString = QString(),
                      HKV::ErrorCategory category = ErrorCategory::NoError);
    void reportClientStatuses();

    // Deletes the server item at the item's path before one of another type takes its place.
    // Only what discovery saw may go: the server refuses (412) when the item changed since, so
    // nothing written there meanwhile is lost. The job, a child of this one, is not started.
    DeleteJob *deleteOfReplacedItem();
    // True when the server refused that deletion: the item then has ended with a soft error
    // saying so (changedText) and the next run looks at the server's item again.
    bool replacedItemChanged(QNetworkReply *reply, const QString &changedText);

protected Q_SLOTS:
    void slotRestoreJobFinished(HKV::SyncFileItem::Status status);

protected:
    // No job of the system attaches one; a subclass may.
    std::unique_ptr<PropagateItemJob> _restoreJob;
    JobParallelism _parallelism = FullParallelism;
    SyncFileItemPtr _item;

private:
    QPointer<PropagateEncryptedUploadBatch> _encryptedUploadBatch;
};

} // namespace HKV
