#pragma once

#include "encryptionstatusenums.h"
#include "remotepermissions.h"
#include "vazerenums.h"
#include "vazerlib.h"

#include <QByteArray>
#include <QString>

namespace HKV {

// The server lock of a file as the journal stores it.
class VAZER_EXPORT SyncJournalFileLockInfo
{
public:
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// One row of the journal table metadata: the last synchronised state of one item.
class VAZER_EXPORT SyncJournalFileRecord
{
public:
    struct FolderQuota
    {
        qint64 bytesUsed = -1;
        qint64 bytesAvailable = -1;
    };

    bool isValid() const { return !_path.isEmpty(); }
    bool isDirectory() const
    {
        return _type == VAzerEnums::ItemTypeDirectory || _type == VAzerEnums::ItemTypeVirtualDirectory;
    }
    bool isFile() const
    {
        return _type == VAzerEnums::ItemTypeFile || _type == VAzerEnums::ItemTypeVirtualFileDehydration;
    }
    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    bool isE2eEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }
    // The leading decimal digits of the file id: the server's numeric id.
    QByteArray numericFileId() const;

    QByteArray _path;
    quint64 _inode = 0;
    // Of the inode, in nanoseconds since the epoch, when the item was last synced; 0 when unknown.
    qint64 _birthtime = 0;
    qint64 _modtime = 0;
    VAzerEnums::ItemType _type = VAzerEnums::ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _serverHasIgnoredFiles = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus
            = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Compares what discovery compares; encryption, lock, share, live-photo and quota fields are ignored.
VAZER_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

} // namespace HKV
