#pragma once

#include "encryptionstatusenums.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace HKV {

class EncryptedFolderMetadataHandler;
class QuenmarkPropagator;
class SyncJournalDb;

// Turns one existing, empty remote folder into an end-to-end-encrypted folder: the server's
// flag, the journal record and the first metadata, uploaded under the folder lock. Outside a
// sync run propagator and item are null. The caller owns the job and deletes it after finished.
class PARVELLSYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    explicit EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
                              const QString &pathFromSyncRoot, const QString &remoteSyncRootPath,
                              const QByteArray &fileId, QuenmarkPropagator *propagator = nullptr,
                              const SyncFileItemPtr &item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const;
    // After finished(Error): the folder's first metadata reached the server, so the folder is
    // encrypted; only the unlock after it failed.
    [[nodiscard]] bool isMetadataStored() const { return _metadataStored; }
    static QString unlockFailedAfterCommitMessage();

Q_SIGNALS:
    // Once per start(). On failure nothing stays encrypted: the server flag is cleared again and
    // the journal record is as before, unless the metadata reached the server.
    void finished(int status, HKV::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private Q_SLOTS:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void uploadMetadata();
    [[nodiscard]] QString pathForJournal() const;
    [[nodiscard]] QString pathRelativeToSyncRoot() const;
    // Undoes what the job set before it reports the failure.
    void fail(const QString &errorString, bool metadataStored = false);
    void restoreJournalRecord();

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QString _pathFromSyncRoot;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    QuenmarkPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;

    bool _journalRecordMarked = false;
    bool _itemMarked = false;
    bool _finishedEmitted = false;
    bool _metadataStored = false;
};

} // namespace HKV
