#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace HKV {

namespace EncryptionHelper {
class EncryptedContentStream;
}
class PropagateEncryptedUploadBatch;
class QuenmarkPropagator;

// Prepares the upload of one file, or the creation of one folder, inside an end-to-end
// encrypted folder: finds or makes the item's entry in the parent folder's metadata, reads the
// file's encrypted form once for its tag and checksum, and has the metadata stored under a
// folder lock that it keeps. Nothing encrypted is written to disk: the creator sends the same
// form, made again as it is sent (encryptedContent()), under the name and with the checksum
// handed over. It sends with folderToken() and then calls unlockFolder(), with Failure when
// anything went wrong, so that the server drops the metadata change that names content it
// never received.
//
// A rollback gives back the document only, never the content: so content goes under a new
// name each time, and the content it replaces is removed only once the unlock committed the
// document that names the new one. Whatever a rollback leaves unnamed, the next edit of the
// folder removes (EncryptedFolderMetadataHandler).
class PARVELLSYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(QuenmarkPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
                             QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    // The type of the checksum the upload announces for the encrypted bytes; none when empty or
    // unknown. Set before start().
    void setContentChecksumType(const QByteArray &type) { _checksumType = type; }

    // Before start(): the folder's batch holds the lock and the metadata. The content is then
    // sent first and named by the batch's one metadata write, after unlockFolder(Success).
    void setBatch(PropagateEncryptedUploadBatch *batch);

    void start();

    // Once finalized() came for a file: its encrypted form, whose tag the stored metadata names,
    // and its checksum ("type:hex", empty without one).
    std::shared_ptr<EncryptionHelper::EncryptedContentStream> encryptedContent() const { return _content; }
    QByteArray contentChecksumHeader() const { return _contentChecksumHeader; }

    // Empty while no lock is held.
    QByteArray folderToken() const;
    // After error(): the server's file is not the one last synced, so it was not replaced.
    bool remoteChanged() const { return _remoteChanged; }
    // It went up again only as an older document lacked it, and the one under the lock, counting
    // past the document read before, lacks it too: another device deleted it.
    bool remoteDeleted() const { return _remoteDeleted; }
    // After error(): the local file went or changed while its encrypted form was read.
    bool localChanged() const { return _localChanged; }
    // After error(): the folder's document was older than one the server served earlier in the
    // run, so nothing was written; the next run tries again.
    bool isMetadataOlderThanReadInRun() const;
    // After error(), or a folderUnlocked() other than 200: why, for the user, when this client
    // found the reason itself (a document refused, the metadata not written); empty otherwise.
    QString errorString() const;
    static QString metadataNotWrittenMessage();
    // The metadata naming the file was stored, but the unlock that follows failed.
    static QString unlockFailedAfterCommitMessage();
    bool isFolderLocked() const;
    bool isUnlockRunning() const;

    // Releases the lock; Failure rolls the metadata change back on the server. folderUnlocked()
    // follows in every case.
    void unlockFolder(HKV::EncryptedFolderMetadataHandler::UnlockFolderWithResult result
                      = EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);

    // The handler for the metadata of an encrypted folder (its path below the server's user
    // root); null when the journal knows no top-level encrypted folder above it.
    static std::unique_ptr<EncryptedFolderMetadataHandler> createMetadataHandler(QuenmarkPropagator *propagator,
                                                                                 const QString &folderFullRemotePath);

Q_SIGNALS:
    void finalized(const QString &path, const QString &filename, quint64 size);
    // The preparation failed; nothing follows. A lock it took is released with rollback first.
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    // Ends with error(), after releasing with rollback a lock the handler holds.
    void fail();
    // The content went out and waits for the batch's commit: what made and checked it is let
    // go, so that a batch of many files keeps no file open nor any cipher state per file.
    void releaseSentContent();
    // The entry is the file's as last synced: its content goes under a new name.
    void replaceSyncedContent(const FolderMetadata::EncryptedFile &syncedFile);
    void encryptAndUploadMetadata(FolderMetadata::EncryptedFile encryptedFile);
    // The first pass over the encrypted form, off the event loop, has ended.
    void firstPassFinished(FolderMetadata::EncryptedFile encryptedFile);
    void addAndUploadMetadata(const FolderMetadata::EncryptedFile &encryptedFile);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    EncryptedFolderMetadataHandler *metadataHandler() const;

    QuenmarkPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    // The encrypted name of the item.
    QString _completeFileName;
    QString _remoteParentFullPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    QByteArray _checksumType;
    std::shared_ptr<EncryptionHelper::EncryptedContentStream> _content;
    QByteArray _contentChecksumHeader;
    // The checksum of the encrypted form; empty without a type, nothing on a failure.
    QFutureWatcher<std::optional<QByteArray>> _firstPass;
    std::atomic<bool> _stopFirstPass = false;
    QPointer<PropagateEncryptedUploadBatch> _batch;
    // With a batch: the entry that names the content once it was sent.
    FolderMetadata::EncryptedFile _sentFile;
    // The name of the content this upload replaces; removed once the unlock committed.
    QString _replacedEncryptedName;
    QString _errorString;
    bool _unlockCommits = false;
    bool _metadataRequested = false;
    bool _failed = false;
    bool _remoteChanged = false;
    bool _remoteDeleted = false;
    bool _localChanged = false;
};

} // namespace HKV
