#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace HKV {

class PropagateEncryptedUploadBatch;
class QuenmarkPropagator;

// Prepares the upload of one file, or the creation of one folder, inside an end-to-end
// encrypted folder: finds or makes the item's entry in the parent folder's metadata, encrypts
// the file into a private temporary copy, and has the metadata stored under a folder lock that
// it keeps. finalized() hands over what to send and under which name; the creator sends it with
// folderToken() and then calls unlockFolder(), with Failure when anything went wrong, so that
// the server drops the metadata change that names content it never received.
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

    // Before start(): the folder's batch holds the lock and the metadata. The content is then
    // sent first and named by the batch's one metadata write, after unlockFolder(Success).
    void setBatch(PropagateEncryptedUploadBatch *batch);

    void start();

    // Empty while no lock is held.
    QByteArray folderToken() const;
    // After error(): the server's file is not the one last synced, so it was not replaced.
    bool remoteChanged() const { return _remoteChanged; }
    bool isFolderLocked() const;
    bool isUnlockRunning() const;

    // Releases the lock; Failure rolls the metadata change back on the server. folderUnlocked()
    // follows in every case.
    void unlockFolder(HKV::EncryptedFolderMetadataHandler::UnlockFolderWithResult result
                      = EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);

    // Removes the encrypted copy once nothing reads it any more; the destructor does it too.
    void removeEncryptedCopy();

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
    // The entry is the file's as last synced: its content goes under a new name.
    void replaceSyncedContent(const FolderMetadata::EncryptedFile &syncedFile);
    void encryptAndUploadMetadata(FolderMetadata::EncryptedFile encryptedFile);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    EncryptedFolderMetadataHandler *metadataHandler() const;

    QuenmarkPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    // The encrypted name of the item; for a file the copy to send is _encryptedCopy.
    QString _completeFileName;
    QString _remoteParentFullPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    QPointer<PropagateEncryptedUploadBatch> _batch;
    // With a batch: the entry that names the content once it was sent.
    FolderMetadata::EncryptedFile _sentFile;
    std::unique_ptr<QTemporaryFile> _encryptedCopy;
    // The name of the content this upload replaces; removed once the unlock committed.
    QString _replacedEncryptedName;
    bool _unlockCommits = false;
    bool _metadataRequested = false;
    bool _failed = false;
    bool _remoteChanged = false;
};

} // namespace HKV
