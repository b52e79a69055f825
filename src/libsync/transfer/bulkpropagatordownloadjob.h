#pragma once

#include "propagatorjob.h"

#include <QList>

namespace HKV {

class PropagateDirectory;

// Creates the placeholders of a directory's new virtual files in one call of the Vfs instead of
// one item job per file, then records each file and gives it its read-only state. All of its
// work happens synchronously inside the scheduling call that starts it.
class PARVELLSYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit BulkPropagatorDownloadJob(QuenmarkPropagator *propagator, PropagateDirectory *parentDirJob = nullptr);

    JobParallelism parallelism() const override;

    const QList<SyncFileItemPtr> &filesToDownload() const { return _filesToDownload; }

public Q_SLOTS:
    // Takes virtual files only; anything else is logged and dropped unreported.
    void addDownloadItem(const HKV::SyncFileItemPtr &item);
    void start();
    bool scheduleSelfOrChild() override;

private Q_SLOTS:
    void finalizeOneFile(const HKV::SyncFileItemPtr &file);
    void done(HKV::SyncFileItem::Status status);
    void abortWithError(HKV::SyncFileItemPtr item, HKV::SyncFileItem::Status status, const QString &error);

private:
    // False when it has ended the job with the item's error.
    bool updateMetadata(const SyncFileItemPtr &item);

    QList<SyncFileItemPtr> _filesToDownload;
    PropagateDirectory *_parentDirJob;
};

} // namespace HKV
