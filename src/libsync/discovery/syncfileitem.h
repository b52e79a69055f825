#pragma once

#include "encryptionstatusenums.h"
#include "parvellsynclib.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"
#include "syncfwd.h"
#include "syncjournalfilerecord.h"
#include "vazerenums.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace HKV {

// How the GUI groups the error of a failed item or run.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

class SyncFileItem;
using SyncFileItemVector = QList<SyncFileItemPtr>;

// One file or folder of one sync run: where it is, what discovery decided for it and what came
// of it. Shared through SyncFileItemPtr; copying copies every field.
class PARVELLSYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum Direction { None = 0, Up = 1, Down = 2 };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    enum SynchronizationOption {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1,
        MoveToClientTrashBin = 2,
    };
    Q_DECLARE_FLAGS(SynchronizationOptions, SynchronizationOption)
    Q_FLAG(SynchronizationOptions)

    // The quota of a folder as its listing reports it.
    using FolderQuota = HKV::FolderQuota;

    // Where the entry will be after the run.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    QString localName() const { return _file; }
    bool isDirectory() const
    {
        return _type == VAzerEnums::ItemTypeDirectory || _type == VAzerEnums::ItemTypeVirtualDirectory;
    }
    bool isEmpty() const { return _file.isEmpty(); }
    bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError || !_errorString.isEmpty();
    }
    bool isEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }

    // The journal row of the item, with the inode read from localFileName (the item's own inode
    // when that fails).
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    // A shorter row that reads nothing from the disk.
    static SyncJournalFileRecord fromSyncFileItem(const SyncFileItem &item);
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);
    // An item from one entry of a WebDAV listing; path is relative to the sync root.
    static SyncFileItemPtr fromProperties(const QString &path, const QMap<QString, QString> &properties,
                                          RemotePermissions::MountedPermissionAlgorithm algorithm);

    QString _file;
    QString _renameTarget;
    QString _discoveredPath;
    QString _e2eMangledName;

    // The small fields side by side, so that an item, held once per entry of a run, carries no
    // padding between them and the strings.
    VAzerEnums::ItemType _type : 4 = VAzerEnums::ItemTypeSkip;
    Direction _direction : 3 = None;
    bool _serverHasIgnoredFiles : 1 = false;
    bool _hasBlacklistEntry : 1 = false;
    bool _errorMayBeBlacklisted : 1 = false;
    Status _status : 4 = NoStatus;
    bool _isRestoration : 1 = false;
    bool _isSelectiveSync : 1 = false;
    bool _isIgnoreVisibleToUser : 1 = false;
    // Four values each: packed with the bits above, they take the item and its shared-pointer
    // header one 16-byte allocation step lower (an allocation of 624 bytes instead of 640).
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus : 4
            = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability : 4
            = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote : 4
            = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    bool _isShared = false;
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    quint32 _affectedItems = 1;
    VAzerEnums::SyncInstructions _instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::UserLock;
    SynchronizationOptions _synchronizationOptions = NormalSynchronization;

    bool _sharedByMe = false;
    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;
    // Held here and unchanged, it goes up again only because its folder's document counts less
    // than this one read before: a document counting past that which still lacks it was
    // written by a device that deleted it. 0: not such an item.
    quint64 _e2eUpAgainBelowCounter = 0;
    // A nested encrypted folder the server holds without its first metadata document: the
    // run that made it stopped in between.
    bool _isEncryptedMetadataMissing = false;
    bool _hasInvalidNameChild = false;
    bool _hasCaseClashChild = false;
    bool _isLivePhoto = false;
    bool _isPermissionsInvalid = false;

    QString _errorString;
    QString _errorExceptionName;
    QString _errorExceptionMessage;
    QByteArray _responseTimeStamp;
    QByteArray _requestId;

    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader;
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;
    QString _directDownloadUrl;
    QString _directDownloadCookies;

    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    qint64 _lastShareStateFetchedTimestamp = 0;
    QString _livePhotoFile;
    QString _discoveryLogLine;
    FolderQuota _folderQuota;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SyncFileItem::SynchronizationOptions)

// "/" sorts before every other character, so a folder is followed at once by its content.
PARVELLSYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);
PARVELLSYNC_EXPORT bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2);
// Items are the same entry when discovery met them under the same path.
PARVELLSYNC_EXPORT bool operator==(const SyncFileItem &item1, const SyncFileItem &item2);

PARVELLSYNC_EXPORT QDebug operator<<(QDebug debug, const SyncFileItem *item);

} // namespace HKV

Q_DECLARE_METATYPE(HKV::ErrorCategory)
Q_DECLARE_METATYPE(HKV::SyncFileItemPtr)
Q_DECLARE_METATYPE(HKV::SyncFileItemVector)
