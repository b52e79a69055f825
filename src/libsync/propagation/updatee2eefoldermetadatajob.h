#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "propagatorjob.h"

#include <memory>

namespace HKV {

class FolderMetadata;
class SyncJournalFileRecord;

// Rewrites one encrypted folder's metadata during a sync run: the entries others dropped into
// the folder join its file list, and a document in an older format is brought up to date.
// Nothing to change is a success without any request beyond the fetch.
class PARVELLSYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT
public:
    // path: relative to the sync folder, the folder's encrypted path when it has one.
    UpdateE2eeFolderMetadataJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item, const QString &path);
    ~UpdateE2eeFolderMetadataJob() override;

    JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr item() const { return _item; }
    // The folder's new metadata was stored, but the unlock that follows failed.
    static QString unlockFailedAfterCommitMessage();
    // What the user is told of count drops into folder that were set aside.
    static QString setAsideMessage(const QString &folder, int count);

public Q_SLOTS:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(HKV::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

Q_SIGNALS:
    void fileDropMetadataParsedAndAdjusted(const HKV::FolderMetadata *metadata);

private:
    void finish(SyncFileItem::Status status);
    // Once the drops, if any, are decrypted.
    void mergeAndUpload();
    // Records the drops that did not merge, to be skipped from now on, and makes the report.
    void setAside(const QStringList &serverNames);
    // An item of the folder's path that tells the user of this job's outcome.
    SyncFileItemPtr reportOf(SyncFileItem::Status status, const QString &message) const;
    // The record of the folder's top-level encrypted folder in the journal.
    bool findRootRecord(SyncJournalFileRecord *record) const;

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // Of drops set aside in this run, given when the job ends.
    SyncFileItemPtr _setAsideReport;
};

} // namespace HKV
