#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "encryptionstatusenums.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QFlags>
#include <QHash>
#include <QMetaObject>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace HKV {

class BrackwindSslCertificate;
class Sharee;
class SyncJournalDb;
// The sharing interface's permission flags; this job only carries them back to it.
enum SharePermission : int;

// Changes who may read a top-level encrypted folder: adds or removes one user in its metadata
// under the folder lock, then encrypts the metadata of every folder nested in it again with
// the renewed metadata key (one re-encrypt sub-job per nested folder, one after the other),
// and unlocks. finished() comes exactly once; failures found before any request come from
// within start().
class PARVELLSYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT
public:
    enum Operation { Add = 0, Remove = 1, ReEncrypt = 2 };
    Q_ENUM(Operation)

    // What the sharing interface needs again once the job has ended.
    struct UserData
    {
        QSharedPointer<Sharee> sharee;
        QFlags<SharePermission> desiredPermissions;
        QString password;
    };

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journal,
                                     const QString &syncFolderRemotePath, Operation operation, const QString &path = {},
                                     const QString &folderUserId = {}, const QString &folderUserDisplayName = {},
                                     const QSslCertificate &certificate = QSslCertificate{}, QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    QString path() const { return _path; }
    UserData userData() const { return _userData; }
    QByteArray folderToken() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

public Q_SLOTS:
    void start(bool keepLock = false);

    void setUserData(const HKV::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    // Keyed by the nested folder's encrypted path relative to the sync folder; an item gets
    // the new encryption statuses when the sub-job of its folder has finished.
    void setSubJobSyncItems(const QHash<QString, HKV::SyncFileItemPtr> &subJobSyncItems);

    // The steps, one per signal.
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int code, const QString &message = {});
    void slotSubJobFinished(int code, const QString &message = {});
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotCertificatesFetchedFromServer(const QHash<QString, HKV::BrackwindSslCertificate> &results,
                                           const QStringList &userIds);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate, const QString &userId);

Q_SIGNALS:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private:
    // The answer the job waits for while it obtains the certificate of the user to add.
    enum class CertificateWait { None, Keychain, KeychainCopyCheck, Server };

    void startUpdate();
    void scheduleSubJobs();
    void unlockFolder(HKV::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void subJobsFinished(bool success);
    // Ends a failure found while the folder is locked: unlocked with rollback first.
    void failUnderLock(int code, const QString &message);
    void askServerForCertificate();
    // The one way finished() is emitted.
    void finish(int code, const QString &message);
    QString errorUpdatingMetadataText() const;
    // The folder relative to the sync folder's remote path.
    QString pathRelativeToSyncFolder(const QString &fullRemotePath) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _syncFolderRemotePath;
    Operation _operation = Add;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QSet<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;

    CertificateWait _awaitedCertificate = CertificateWait::None;
    QMetaObject::Connection _certificateConnection;
    EncryptedFolderMetadataHandler::UnlockFolderWithResult _unlockResult
            = EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure;
    int _failureCode = -1;
    QString _failureMessage;
    bool _finished = false;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::UpdateE2eeFolderUsersMetadataJob::UserData)
