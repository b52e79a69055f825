#pragma once

#include "encryptionstatusenums.h"
#include "foldermetadata.h"
#include "httperror.h"
#include "parvellsynclib.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <optional>

class QNetworkReply;

namespace HKV {

class GetMetadataApiJob;
class LsColJob;
class SyncJournalDb;

// Lists the server side of one directory for the discovery: one RemoteInfo per child, the
// directory's own etag, file id, permissions, quota and data fingerprint. For an end-to-end
// encrypted folder it opens the folder's metadata, so that the entries carry their plain names.
// Deletes itself after finished, which comes exactly once.
class PARVELLSYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // The error code of a directory that is left out of the run on purpose (an encrypted folder
    // whose metadata cannot be had or is refused): above 402, so a child directory is ignored,
    // never synchronised under its server names.
    static constexpr int leftOutErrorCode = 499;

    // path: below the remote root, "" for the root; remoteRootPath ends with "/".
    explicit DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootPath,
                                         const QSet<QString> &topLevelEncryptedFolderPaths,
                                         EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus,
                                         QObject *parent = nullptr);
    // Ends a listing still running: the request holds the account and, stalled, would never end.
    ~DiscoverySingleDirectoryJob() override;

    // The listing of the sync folder's root; before start().
    void setIsRootPath() { _listsSyncRoot = true; }
    // What the journal knows with version-2 metadata, the folder or its top-level encrypted
    // folder: a legacy document is refused, below such a top-level folder all but version 1.2.
    // Before start().
    void setVersion2Recorded(FolderMetadata::RecordedVersion2 recorded) { _version2Recorded = recorded; }
    // The journal that keeps what was seen of each encrypted folder's metadata: an older
    // document, or another folder's, is refused. Before start().
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    // The journal records the folder as a top-level encrypted folder, kept here: shown plain
    // by the server, it fails. Before start().
    void setEncryptionRecorded() { _encryptionRecorded = true; }
    void start();
    void abort();

    // Meaningful after finished.
    bool isFileDropDetected() const { return _fileDropDetected; }
    // Entries were dropped without an item of their own: the folder holds what is not synced.
    bool hasEntriesLeftOut() const { return _entriesLeftOut; }
    // The server names of the listed entries of an encrypted folder that its metadata does not
    // name: content the server still holds.
    const QSet<QString> &unnamedListedNames() const { return _unnamedListedNames; }
    bool encryptedMetadataNeedUpdate() const { return _metadataNeedsUpdate; }
    bool isEncryptedMetadataMissing() const { return _metadataMissing; }
    // The folder's metadata was refused (untrusted, older than recorded, another folder's): the
    // folder failed, with the reason as the error's message.
    bool isMetadataRefused() const { return _metadataRefused; }
    // The folder's metadata counts less than one this client read before: what it lacks of
    // what the client holds was not deleted by anyone the client knows of.
    bool isMetadataOlderThanRead() const { return _metadataOlderThanRead; }
    // The folder's metadata is the first of a folder encrypted anew elsewhere: what it lacks of
    // what the client holds under the old keys was not deleted by anyone the client knows of.
    bool isEncryptedAnew() const { return _encryptedAnew; }
    // The counter of the newer document read before, where isMetadataOlderThanRead(); else 0.
    quint64 metadataCounterReadBefore() const { return _metadataCounterReadBefore; }
    EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const { return _currentEncryptionStatus; }
    EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const { return _requiredEncryptionStatus; }
    bool isE2eEncrypted() const
    {
        return _currentEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }

    // Whether a name from the server can be joined to a local path without leaving its folder.
    static bool isSafeEntryName(const QString &name);

    // The server's "data-fingerprint"; "[empty]" when present but empty.
    QByteArray _dataFingerprint;

Q_SIGNALS:
    void firstDirectoryPermissions(HKV::RemotePermissions permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const HKV::HttpResult<QList<HKV::RemoteInfo>> &result);
    void setfolderQuota(const HKV::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId, const QByteArray &instanceId);
    // An entry refused before analysis (a name that would leave the folder), as an error item.
    void itemDiscovered(const HKV::SyncFileItemPtr &item);

private Q_SLOTS:
    void directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &properties);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QByteArray &reply, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    // metadataText: the fetch's reply, empty when the folder has no metadata.
    // knownVersion: the document's, when it was read already.
    void openMetadata(const QByteArray &metadataText, const QByteArray &signature,
                      std::optional<FolderMetadata::MetadataVersion> knownVersion = std::nullopt);
    void metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata);
    // Leaves the encrypted folder out of the run, as its entries cannot be named.
    void leaveOut();
    // Leaves it out as failed: its metadata is not to be trusted.
    void refuseMetadata(const QString &reason);
    // The full remote path of the top-level encrypted folder this folder lies in.
    QString topLevelEncryptedFolderPath() const;
    void finishWith(const HttpResult<QList<RemoteInfo>> &result);
    void refuseEntry(const QString &name, const QString &reason);

    QList<RemoteInfo> _results;
    QString _subPath;
    QString _fullRemotePath;
    QString _remoteRootPath;
    QByteArray _directoryEtag;
    QByteArray _directoryFileId;
    QByteArray _directoryNumericFileId;
    AccountPtr _account;
    bool _firstEntrySeen = false;
    RemotePermissions::MountedPermissionAlgorithm _permissionAlgorithm
            = RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty;
    bool _ownEntrySeen = false;
    bool _listsSyncRoot = false;
    EncryptionStatusEnums::ItemEncryptionStatus _currentEncryptionStatus;
    bool _fileDropDetected = false;
    bool _entriesLeftOut = false;
    QSet<QString> _unnamedListedNames;
    bool _metadataNeedsUpdate = false;
    bool _metadataMissing = false; // a nested folder, empty, without metadata
    bool _metadataRefused = false;
    bool _metadataOlderThanRead = false;
    bool _encryptedAnew = false;
    bool _serverFlagsEncrypted = false; // the folder's own entry
    bool _encryptionRecorded = false;
    quint64 _metadataCounterReadBefore = 0;
    FolderMetadata::RecordedVersion2 _version2Recorded = FolderMetadata::RecordedVersion2::None;
    SyncJournalDb *_journal = nullptr;
    EncryptionStatusEnums::ItemEncryptionStatus _requiredEncryptionStatus
            = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _listingJob;
    QPointer<GetMetadataApiJob> _metadataJob;
    // Kept until its set-up has ended.
    QSharedPointer<FolderMetadata> _metadata;
    QSet<QString> _topLevelEncryptedFolderPaths;
    FolderQuota _folderQuota;
    // The decoded path of the folder as finally requested: every other entry is its direct child.
    QString _directoryPath;
    bool _finished = false;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::HttpResult<QList<HKV::RemoteInfo>>)
