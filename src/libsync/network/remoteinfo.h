/*
 * Holds plain data about one item on the server: identity, version, size, permissions, lock state
 * and, for folders, quota. The defaults describe an unlocked, unencrypted file of size 0.
 */
#pragma once

#include "parvellsynclib.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace HKV {

// Bytes used and available of a server folder; -1 when unknown.
struct FolderQuota
{
    // Zero is a real value here, such as a folder with no space left, hence -1 for unknown.
    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
    static constexpr char usedBytesC[] = "quota-used-bytes";
    static constexpr char availableBytesC[] = "quota-available-bytes";
};

// One entry of a server directory listing.
struct RemoteInfo
{
    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    qint64 modtime = 0;
    qint64 size = 0;
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool e2eEncrypted = false;
    QString e2eMangledName;
    bool hasShareTypes = false;
    QString downloadUrl;
    QString downloadCookies;
    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwner;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::UserLock;
    QString lockOwnerEditor;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;
    bool isLivePhoto = false;
    QString livePhotoFile;
    FolderQuota folderQuota;

    // Tests for null, not for empty: a default-constructed entry is invalid, while one whose name
    // was set to "" counts as valid.
    bool isValid() const { return !name.isNull(); }
    bool isE2eEncrypted() const { return e2eEncrypted; }
};

} // namespace HKV

// Lets the type be stored in a QVariant; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(HKV::FolderQuota)
