#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace HKV {

// The outcome of a folder's synchronisation as the rest of the program sees it: a status, the
// run's errors, and what the run changed in the local tree, counted and with the first item of
// each kind so that a notification can name one file and count the others. Uploads change
// nothing locally and are not counted.
class PARVELLSYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult() = default;

    Status status() const { return _status; }
    // Also stamps the sync time.
    void setStatus(Status status);
    // Fixed, untranslated text of the status; empty for a value outside the enumeration.
    QString statusString() const;
    QDateTime syncTime() const { return _syncTime; }

    void setFolder(const QString &alias) { _folderAlias = alias; }
    QString folder() const { return _folderAlias; }

    void appendErrorString(const QString &error) { _errorStrings.append(error); }
    QStringList errorStrings() const { return _errorStrings; }
    QString errorString() const { return _errorStrings.value(0); }
    void clearErrors() { _errorStrings.clear(); }

    // Back to a default result; the folder alias goes as well.
    void reset() { *this = SyncResult(); }

    void processCompletedItem(const SyncFileItemPtr &item);

    bool hasUnsyncedItems() const { return _hasUnsyncedItems; }
    bool folderStructureChanged() const { return _folderStructureChanged; }
    // A conflict of this run or one left from before still waits for the user.
    bool hasUnresolvedConflicts() const { return _newConflictCount + _oldConflictCount > 0; }

    int newItemCount() const { return _newItemCount; }
    int removedItemCount() const { return _removedItemCount; }
    int updatedItemCount() const { return _updatedItemCount; }
    int renameCount() const { return _renameCount; }
    int newConflictCount() const { return _newConflictCount; }
    int oldConflictCount() const { return _oldConflictCount; }
    void setOldConflictCount(int count) { _oldConflictCount = count; }
    int errorItemCount() const { return _errorItemCount; }
    int lockedItemCount() const { return _lockedItemCount; }

    SyncFileItemPtr firstNewItem() const { return _firstNewItem; }
    SyncFileItemPtr firstRemovedItem() const { return _firstRemovedItem; }
    SyncFileItemPtr firstUpdatedItem() const { return _firstUpdatedItem; }
    SyncFileItemPtr firstRenameItem() const { return _firstRenameItem; }
    SyncFileItemPtr firstNewConflictItem() const { return _firstNewConflictItem; }
    SyncFileItemPtr firstErrorItem() const { return _firstErrorItem; }
    SyncFileItemPtr firstLockedItem() const { return _firstLockedItem; }

private:
    Status _status = Undefined;
    // Room for the run's items; nothing here fills it.
    SyncFileItemVector _items;
    QDateTime _syncTime;
    QString _folderAlias;
    QStringList _errorStrings;
    bool _hasUnsyncedItems = false;
    bool _folderStructureChanged = false;
    int _newItemCount = 0;
    int _removedItemCount = 0;
    int _updatedItemCount = 0;
    int _renameCount = 0;
    int _newConflictCount = 0;
    int _oldConflictCount = 0;
    int _errorItemCount = 0;
    int _lockedItemCount = 0;
    SyncFileItemPtr _firstNewItem;
    SyncFileItemPtr _firstRemovedItem;
    SyncFileItemPtr _firstUpdatedItem;
    SyncFileItemPtr _firstRenameItem;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstErrorItem;
    SyncFileItemPtr _firstLockedItem;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::SyncResult)
