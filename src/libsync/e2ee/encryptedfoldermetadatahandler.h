#pragma once

#include "parvellsynclib.h"
#include "rootencryptedfolderinfo.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace HKV {

PARVELLSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob)

class FolderMetadata;
class SyncJournalDb;

// Carries one encrypted folder's metadata through its exchange with the server: file id,
// fetch, lock, store or update, unlock. One handler per folder and operation.
//
// A caller that edits the metadata calls lockAndFetchMetadata(), edits folderMetadata() once
// fetchFinished(200) came (the folder is then locked and the metadata fresh), and calls
// uploadMetadata(); with KeepLock it calls unlockFolder() itself afterwards. Readers call
// fetchMetadata(), which never locks.
class PARVELLSYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

public:
    enum FetchMode {
        NonEmptyMetadata = 0,
        // A folder without metadata yields new, empty metadata, but only when it is new: the
        // journal has its record and nothing below it, and the server lists nothing in it.
        // Otherwise a 404 fails, as an empty document would drop the keys of what it holds.
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    // Failure unlocks with rollback: the server drops what was written under the lock.
    enum UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    // topLevelFolderPath: the top-level encrypted folder's path relative to the sync root.
    explicit EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
                                            const QString &remoteFolderRoot, SyncJournalDb *journal = nullptr,
                                            const QString &topLevelFolderPath = {}, QObject *parent = nullptr);
    ~EncryptedFolderMetadataHandler() override;

    // Read only: nothing is locked.
    void fetchMetadata(FetchMode fetchMode = NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode = NonEmptyMetadata);
    // Read only, for a folder whose id the caller has from a listing of its own: the folder is
    // not listed again, and a folder without metadata fails as with NonEmptyMetadata.
    void fetchMetadataOfListedFolder(const QByteArray &folderId);

    // For an edit: locks the folder (unless a token was set with setFolderToken), then fetches
    // the metadata under the lock. fetchFinished(200) comes with the lock held; a failure
    // after the lock unlocks first and reports then. Items of the folder that the document
    // does not name, left by writes a rollback disowned, are removed before fetchFinished(200).
    // A document older than one read earlier in the sync run fails, as isOlderThanReadInRun().
    void lockAndFetchMetadata(FetchMode fetchMode = NonEmptyMetadata);
    void lockAndFetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
                              FetchMode fetchMode = NonEmptyMetadata);

    // For the next edit right after one this handler's predecessor committed (committed is the
    // metadata it wrote): locks the folder again and reads it under the lock, without listing
    // the folder first. Reports as lockAndFetchMetadata().
    void lockAgainAndFetchMetadata(const QSharedPointer<FolderMetadata> &committed, const QByteArray &folderId);

    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId);

    void uploadMetadata(UploadMode uploadMode = DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = Success);

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] const QByteArray &folderId() const;
    [[nodiscard]] const QByteArray &folderToken() const;
    void setFolderToken(const QByteArray &token);
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;
    // The server accepted the metadata this handler sent, whatever the unlock did afterwards.
    [[nodiscard]] bool isMetadataUploaded() const;
    // The edit's fetch failed as the server had served a newer document of the folder earlier
    // in the sync run: a failure for this run only.
    [[nodiscard]] bool isOlderThanReadInRun() const;
    // The counter of the document read for the edit, as the server served it; 0 before.
    [[nodiscard]] quint64 documentCounter() const { return _documentCounter; }

Q_SIGNALS:
    // code: 200 success, -1 a failure found here, else the failed request's HTTP status
    // (0 without a reply).
    void fetchFinished(int code, const QString &message = {});
    // With DoNotKeepLock a failed unlock fails the upload with the unlock's status.
    void uploadFinished(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QByteArray &reply, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess(const QByteArray &folderId, int httpStatus);
    void slotEmitUploadError(const QByteArray &folderId, int httpStatus);

private:
    struct ListedItem
    {
        QString name; // the href while the listing runs
        bool isDirectory = false;
        qint64 size = 0;
        QByteArray fileId;
    };

    enum class FetchStep {
        Idle,
        // A plain fetch, or the one under the lock.
        Final,
        // Version 2: the counter the lock must carry comes from the metadata as it is now.
        BeforeLock,
        Locking,
    };

    [[nodiscard]] bool takeRootEncryptedFolderInfo(const RootEncryptedFolderInfo &rootEncryptedFolderInfo);
    void startFetch(FetchMode fetchMode, bool forEdit);
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    void lockFolder();
    [[nodiscard]] bool validateBeforeLock();
    void startUploadMetadata();
    [[nodiscard]] bool journalShowsFolderAsNew() const;
    // This client read or recorded a document of the folder: it is no new folder.
    [[nodiscard]] bool documentKnown() const;
    // The server names of the folder's listing, once _listingKnown.
    [[nodiscard]] QSet<QString> listedNames() const;
    // Without a document the folder starts empty, only when it is new.
    [[nodiscard]] bool mayStartEmpty() const;
    void buildMetadata(const QByteArray &rawMetadata, const QByteArray &signature);
    void takeMetadata(const QSharedPointer<FolderMetadata> &metadata);
    void finishFetch(int code, const QString &message);
    void removeUnnamedItems();
    // Synced here in clear before its folder was encrypted: content the user has, no leftover.
    [[nodiscard]] bool isHeldAsPlain(const QString &name) const;
    void removeNextUnnamedItem();
    void removeUnnamedItem(const QString &name);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = NonEmptyMetadata;
    bool _isFolderLocked = false;
    quint64 _lockCounter = 0; // sent with the lock; 0: none
    quint64 _documentCounter = 0;
    quint64 _refusedLockCounter = 0; // the counter of a lock refused as too low; 0: none
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    bool _isMetadataUploaded = false;
    bool _olderThanReadInRun = false;
    UploadMode _uploadMode = DoNotKeepLock;
    // What the document being sent, and the one stored under this lock, count and hold: the
    // journal takes it once the unlock commits it.
    struct StoredState
    {
        bool version2 = false;
        quint64 counter = 0;
        QSet<QByteArray> keyChecksums;
    };
    StoredState _sentState;
    StoredState _storedState;

    FetchStep _fetchStep = FetchStep::Idle;
    bool _fetchForEdit = false;
    bool _listingHasChildren = false;
    bool _listingKnown = false; // _listedItems holds the folder's listing
    QList<ListedItem> _listedItems; // the folder's children
    QList<ListedItem> _unnamedItems; // left to remove under the lock
    // The document read before the lock, until the one read under it is taken.
    QSharedPointer<FolderMetadata> _beforeLockMetadata;
    // Keeps the metadata under construction alive until it announces its set-up.
    QSharedPointer<FolderMetadata> _pendingMetadata;
};

} // namespace HKV
