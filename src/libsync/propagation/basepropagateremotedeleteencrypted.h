#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <memory>

namespace HKV {

class FolderMetadata;
class QuenmarkPropagator;

// The common part of removing items of end-to-end encrypted folders from the server: the
// folder's metadata, the DELETE of one item, the journal, the lock and the first error seen.
// The result comes once, through finished().
class PARVELLSYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(QuenmarkPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }
    // After finished(false): the folder's document was older than one read earlier in the run,
    // so nothing was deleted; the next run tries again.
    bool isMetadataOlderThanReadInRun() const;

    virtual void start() = 0;

Q_SIGNALS:
    void finished(bool success);

protected Q_SLOTS:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    void fetchMetadataForPath(const QString &path);
    void deleteRemoteItem(const QString &filename);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    QSharedPointer<FolderMetadata> folderMetadata() const;
    // The metadata of a successful fetch under the lock; else the task fails with the step's
    // status and message, and null comes back.
    QSharedPointer<FolderMetadata> lockedMetadataOrFail(int statusCode, const QString &message);
    // Ends the task after a failed step of the metadata exchange.
    void failMetadataStep(int statusCode, const QString &message);
    QByteArray folderToken() const;
    bool isFolderLocked() const;
    // The last unlock asked for commits what was done under the lock; false for a rollback.
    bool isUnlockCommitting() const { return _unlockCommits; }
    // Forgets the record of an item the server deleted; under the lock only once the unlock
    // commits the deletion, since a rollback brings the item back.
    void removeRecordOnceCommitted(const QString &path, bool isDirectory);
    // Emits finished() unless it was emitted already.
    void emitFinished(bool success);
    // A path the server would take for the sync root or something outside it.
    static bool isDeletablePath(const QString &filename);
    static QString wrongHttpStatusText(int httpStatus, const QString &reasonPhrase);

    QPointer<QuenmarkPropagator> _propagator;
    SyncFileItemPtr _item;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;

private:
    void removeRecord(const QString &path, bool isDirectory);

    bool _finishedEmitted = false;
    QList<QPair<QString, bool>> _recordsToRemove; // path, is a folder
    bool _unlockCommits = false; // the unlock under way is not a rollback
};

} // namespace HKV
