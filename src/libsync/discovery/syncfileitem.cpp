/*
 * Converts items of a sync run to and from journal rows, builds them from the properties of a
 * WebDAV listing, and orders, compares and prints them. A row is read into an item under its
 * stored path, but an item is written back under its destination(), so a rename reaches the
 * journal through the row written afterwards. Both functions that write rows pass the type through
 * the same mapping, while the lock fields have one helper for each direction. Apart from logging,
 * only the inode lookup and the clock reading for the share state reach beyond the arguments.
 */
#include "syncfileitem.h"

#include "accessmanager.h"
#include "checksums.h"
#include "servernumbers.h"
#include "vazer_vio_local.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>

namespace HKV {

// With this threshold, debug messages of the category stay off unless a logging rule enables them.
Q_LOGGING_CATEGORY(lcFileItem, "brackwind.sync.fileitem", QtInfoMsg)

namespace {

// The journal never stores the transient virtual-file states.
VAzerEnums::ItemType journalType(VAzerEnums::ItemType type)
{
    // A placeholder being downloaded is recorded as the plain file it turns into, one being
    // dehydrated as the placeholder it turns into. Every other type passes through unchanged.
    switch (type) {
    case VAzerEnums::ItemTypeVirtualFileDownload:
        return VAzerEnums::ItemTypeFile;
    case VAzerEnums::ItemTypeVirtualFileDehydration:
        return VAzerEnums::ItemTypeVirtualFile;
    default:
        return type;
    }
}

// The counterpart of updateLockStateFromDbRecord(): a lock field added to one must be added to the
// other, or it is lost between runs. The owner type is widened to a plain number here and checked
// against the enum only when it is read back.
SyncJournalFileLockInfo lockInfo(const SyncFileItem &item)
{
    SyncJournalFileLockInfo info;
    info._locked = item._locked == SyncFileItemEnums::LockedItem;
    info._lockOwnerDisplayName = item._lockOwnerDisplayName;
    info._lockOwnerId = item._lockOwnerId;
    info._lockOwnerType = static_cast<qint64>(item._lockOwnerType);
    info._lockEditorApp = item._lockEditorApp;
    info._lockTime = item._lockTime;
    info._lockTimeout = item._lockTimeout;
    info._lockToken = item._lockToken;
    return info;
}

} // namespace

// The row is filed under the destination: an item with _file "a/x" and _renameTarget "b/x" gives a
// row for "b/x". localFileName is used only for the disk lookup and never enters the row.
SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    if (_type == VAzerEnums::ItemTypeVirtualFileDownload) {
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong "
                              "record type in database"
                           << rec._path;
    }
    rec._type = journalType(_type);
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._serverHasIgnoredFiles = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _e2eMangledName.toUtf8();
    rec._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_e2eEncryptionStatus);
    rec._lockstate = lockInfo(*this);
    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota.bytesUsed = _folderQuota.bytesUsed;
    rec._folderQuota.bytesAvailable = _folderQuota.bytesAvailable;

    // Set before the lookup so that a failed one still leaves the item's inode in the row. The
    // birth time has no such fallback and keeps the record's default.
    rec._inode = _inode;
    vazer_file_stat_s stat;
    if (vazer_vio_local_stat(localFileName, &stat, false) == 0) {
        rec._inode = stat.inode;
        rec._birthtime = stat.birthtime;
    } else {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

// Encryption, lock, share, live photo and quota fields keep the record's defaults here, so this
// row cannot replace a full one where those matter.
SyncJournalFileRecord SyncFileItem::fromSyncFileItem(const SyncFileItem &item)
{
    SyncJournalFileRecord rec;
    rec._path = item.destination().toUtf8();
    rec._type = journalType(item._type);
    rec._modtime = item._modtime;
    rec._etag = item._etag;
    rec._fileId = item._fileId;
    rec._fileSize = item._size;
    rec._inode = item._inode;
    rec._remotePerm = item._remotePerm;
    rec._serverHasIgnoredFiles = item._serverHasIgnoredFiles;
    rec._checksumHeader = item._checksumHeader;
    return rec;
}

// Only _file takes the row's path. _renameTarget stays empty, so destination() is that same path,
// and _discoveredPath, the field operator== compares, stays empty too.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = rec.path();
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._serverHasIgnoredFiles;
    item->_checksumHeader = rec._checksumHeader;
    item->_e2eMangledName = rec.e2eMangledName();
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._e2eEncryptionStatus);
    // The row supplies a single encryption status, so both fields start out equal.
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(rec);
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota.bytesUsed = rec._folderQuota.bytesUsed;
    item->_folderQuota.bytesAvailable = rec._folderQuota.bytesAvailable;
    return item;
}

// Overwrites every lock field, also for an unlocked row, so nothing of an earlier lock survives on
// the item.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    const SyncJournalFileLockInfo &lock = dbRecord._lockstate;
    _locked = lock._locked ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem;
    _lockOwnerId = lock._lockOwnerId;
    _lockOwnerDisplayName = lock._lockOwnerDisplayName;
    // A row written before owner types were checked may hold any number.
    _lockOwnerType = Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType)
                             .value_or(SyncFileItemEnums::UserLock);
    _lockEditorApp = lock._lockEditorApp;
    _lockTime = lock._lockTime;
    _lockTimeout = lock._lockTimeout;
    _lockToken = lock._lockToken;
}

// A property the server did not send reads as an empty string through text(), which leaves the
// entry a plain file, unlocked and of size 0. Where absent must differ from empty, the code asks
// contains() first.
SyncFileItemPtr SyncFileItem::fromProperties(const QString &path, const QMap<QString, QString> &properties,
                                             RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_discoveredPath = path;

    const auto text = [&properties](const char *key) { return properties.value(QLatin1String(key)); };
    const bool isDirectory = text("resourcetype").contains(QLatin1String("collection"));
    item->_type = isDirectory ? VAzerEnums::ItemTypeDirectory : VAzerEnums::ItemTypeFile;

    // 64-bit: files of 2 GiB and more are common.
    if (!isDirectory)
        item->_size = text("size").toLongLong();
    item->_fileId = text("id").toUtf8();

    // This assigns the whole permission set, so it has to come before the shared bit is added; the
    // other way round the bit would be overwritten. _isShared is read after both steps and so
    // reflects either source.
    if (properties.contains(QStringLiteral("permissions")))
        item->_remotePerm = RemotePermissions::fromServerString(text("permissions"), algorithm, properties);
    if (!text("share-types").isEmpty())
        item->_remotePerm.setPermission(RemotePermissions::IsShared);
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared);
    // The share state came with these properties, so its age counts from now, in milliseconds.
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The flag only says yes or no, so every entry marked "1" gets the same status, whatever the
    // version of its metadata.
    if (text("is-encrypted") == QLatin1String("1")) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    }

    item->_locked
            = text("lock") == QLatin1String("1") ? SyncFileItemEnums::LockedItem : SyncFileItemEnums::UnlockedItem;
    item->_lockOwnerDisplayName = text("lock-owner-displayname");
    item->_lockOwnerId = text("lock-owner");
    item->_lockEditorApp = text("lock-owner-editor");
    item->_lockOwnerType = Utility::serverEnumValue<SyncFileItemEnums::LockOwnerType>(text("lock-owner-type"))
                                   .value_or(SyncFileItemEnums::UserLock);
    item->_lockTime = Utility::serverSeconds(text("lock-time"));
    item->_lockTimeout = Utility::serverSeconds(text("lock-timeout"));
    item->_lockToken = text("lock-token");

    // Qt reads the zone of an RFC 2822 date only as a number.
    QString lastModified = text("getlastmodified");
    // For example, "10:00:00 GMT" becomes "10:00:00 +0000".
    lastModified.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime modified = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    // A date that cannot be parsed, or one at or before the epoch, leaves _modtime at 0.
    if (modified.isValid() && modified.toSecsSinceEpoch() > 0)
        item->_modtime = modified.toSecsSinceEpoch();

    if (properties.contains(QStringLiteral("getetag")))
        item->_etag = parseEtag(text("getetag").toUtf8().constData());
    if (properties.contains(QStringLiteral("checksums")))
        item->_checksumHeader = findBestChecksum(text("checksums").toUtf8());
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = text("metadata-files-live-photo");
    }

    const QString usedKey = QLatin1String(FolderQuota::usedBytesC);
    const QString availableKey = QLatin1String(FolderQuota::availableBytesC);
    // The two numbers are taken only as a pair, so a folder never shows a used size from the
    // server beside a default available size.
    if (isDirectory && properties.contains(usedKey) && properties.contains(availableKey)) {
        item->_folderQuota.bytesUsed = properties.value(usedKey).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(availableKey).toLongLong();
    }

    item->_direction = None;
    item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
    return item;
}

// Compares destinations at their first differing character. "a", "a/b" and "a-b" sort in that
// order, although "-" comes before "/" in a plain string comparison, which would put "a-b" between
// the folder and its content.
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString a = item1.destination();
    const QString b = item2.destination();
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < shorter && a.at(i) == b.at(i))
        ++i;
    // Reached when b equals a or is a prefix of it. It must be tested before the end of a: for
    // equal paths both tests hold, and an item sorting before itself would break the strict
    // ordering that sorting relies on. Together the two tests also keep the at(i) calls below in
    // range.
    if (i == b.size())
        return false;
    if (i == a.size())
        return true;
    // The characters differ here, so at most one of them is "/" and these two tests cannot both
    // hold.
    if (a.at(i) == QLatin1Char('/'))
        return true;
    if (b.at(i) == QLatin1Char('/'))
        return false;
    return a.at(i) < b.at(i);
}

// Orders by the items, not by their addresses. Both pointers are dereferenced, so neither may be
// null.
bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

// Equality looks at the discovered path, the ordering at the destination. Two items with one
// destination but different discovered paths are therefore unequal although neither sorts before
// the other.
bool operator==(const SyncFileItem &item1, const SyncFileItem &item2)
{
    return item1._discoveredPath == item2._discoveredPath;
}

QDebug operator<<(QDebug debug, const SyncFileItem *item)
{
    // Restores the caller's stream settings on return, so it has to exist before nospace() changes
    // them.
    const QDebugStateSaver saver(debug);
    debug.nospace();
    if (!item)
        return debug << "SyncFileItem(null)";
    return debug << "SyncFileItem(file=" << item->_file << ", target=" << item->_renameTarget
                 << ", instruction=" << item->_instruction << ", direction=" << item->_direction
                 << ", status=" << item->_status << ')';
}

} // namespace HKV
