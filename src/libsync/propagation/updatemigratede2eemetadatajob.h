#pragma once

#include "propagateitemjob.h"

#include <QHash>
#include <QString>

namespace HKV {

// Rewrites a top-level encrypted folder's metadata in the format that lists its users, with
// the account's own user, and encrypts every folder nested in it again with the new key. The
// items registered for nested folders receive their new encryption statuses.
class PARVELLSYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    UpdateMigratedE2eeMetadataJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                  const QString &fullRemotePath, const QString &remoteSyncRootPath);

    JobParallelism parallelism() const override { return WaitForFinished; }

    QString fullRemotePath() const { return _fullRemotePath; }
    // key: the nested folder's encrypted path relative to the sync folder. An item under the
    // same key is replaced.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &item);

public Q_SLOTS:
    void start() override;

private:
    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _remoteSyncRootPath;
};

} // namespace HKV
