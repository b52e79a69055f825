#pragma once

#include "foldermetadata.h"
#include "propagatorjob.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace HKV {

class EncryptedFolderMetadataHandler;
class PropagateItemJob;

// The file uploads of one run into one encrypted folder, under one lock: the folder is locked
// and its metadata read once, the contents go up in parallel under that lock, each under a new
// random name, and one metadata write names those that arrived before the unlock commits it.
// Only then do the uploads record themselves and the contents they replaced go.
//
// Nothing the document names is ever missing: a crash or a failed write before the unlock
// leaves the lock behind, whose release with rollback at the next run gives back the old
// document; the contents nobody names then are removed by the next edit of the folder.
//
// An upload waits for the commit before it records itself, so a lock cycle takes a bounded
// number of files: the rest go up under the next lock, taken once the commit is over, so that
// a run holds no more uploads at a time than a small part of the folder's document.
class PARVELLSYNC_EXPORT PropagateEncryptedUploadBatch : public PropagatorJob
{
    Q_OBJECT
public:
    // folder: the encrypted folder's path relative to the sync root.
    PropagateEncryptedUploadBatch(QuenmarkPropagator *propagator, const QString &folder);
    ~PropagateEncryptedUploadBatch() override;

    const QString &folder() const { return _folder; }
    void appendItem(const SyncFileItemPtr &item);

    // Siblings wait: other jobs of the folder take its lock themselves.
    JobParallelism parallelism() const override { return WaitForFinished; }

    // For the uploads of the batch. Null unless the folder is locked and its metadata read.
    EncryptedFolderMetadataHandler *metadataHandler() const;
    // The folder's remote path relative to the remote sync root, as the lock was taken for.
    const QString &remoteFolderPath() const { return _remoteFolderPath; }

    // The content of item is on the server under file's name: the metadata write names it,
    // and committed() follows; false when the batch takes no more files. replacedName: the
    // content it replaces, removed after the commit.
    bool addSentFile(const SyncFileItem *item, const FolderMetadata::EncryptedFile &file, const QString &replacedName);
    // The item's upload ends without content to name.
    void dropFile(const SyncFileItem *item);

    // Why the uploads of the current lock cycle fail, when the batch knows: its document was
    // refused, or its metadata not written. Empty otherwise.
    const QString &errorString() const { return _errorString; }
    // The current cycle's document was older than one read earlier in the run.
    bool isMetadataOlderThanReadInRun() const;

    // The fewest files one lock cycle takes: a few hundred, unless tests set another number
    // (0 for the default). A large folder's cycles take more, up to this many times as many.
    static constexpr int defaultFilesPerCommit = 500;
    static constexpr int mostFilesPerCommitFactor = 4;
    static void setFilesPerCommit(int files);
    static int filesPerCommit();

public Q_SLOTS:
    bool scheduleSelfOrChild() override;
    void abort(HKV::PropagatorJob::AbortType abortType) override;

Q_SIGNALS:
    // The metadata write and the unlock are over: 200 when the document naming the sent
    // contents holds on the server.
    void committed(int httpStatus);

private:
    enum class MemberState { Running, Sent, Done };
    // Idle: not started, or nothing locked after all; Sending: locked and read, the uploads run.
    enum class Phase { Idle, Fetching, Sending, Committing, Committed };

    void startFetch();
    void slotFetchFinished(int statusCode, const QString &message);
    void memberFinished(PropagateItemJob *job, SyncFileItem::Status status);
    void commitIfComplete();
    // A failed write: the sent contents go, then the lock with rollback.
    void discardSent(int statusCode);
    void unlock(bool commit, int statusCode);
    void removeContents(const QStringList &names, const QByteArray &folderToken, const std::function<void()> &next);
    void finishCommit(int httpStatus);
    // The uploads left over go under a lock of their own.
    void startNextCycle();
    bool cycleIsFull() const;
    void finishIfDone();

    QString _folder;
    QString _remoteFolderPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _handler;
    Phase _phase = Phase::Idle;
    // The folder is encrypted: its uploads go through this batch.
    bool _joinable = false;
    bool _aborted = false;
    int _pendingAbortCount = 0;
    SyncFileItemVector _pendingItems;
    QList<PropagatorJob *> _runningJobs;
    QHash<const SyncFileItem *, MemberState> _members;
    QList<FolderMetadata::EncryptedFile> _sentFiles;
    QStringList _replacedNames;
    QString _errorString;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    // Uploads started under the current lock, and how many it takes.
    int _cycleStarted = 0;
    int _cycleLimit = defaultFilesPerCommit;
};

} // namespace HKV
