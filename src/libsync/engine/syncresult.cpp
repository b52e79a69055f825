/*
 * Condenses a sync run into a status, counters, the first item of several kinds and a few flags.
 * Completed items are fed in one at a time; flags are set first, then locked, failed and
 * conflicting items are counted and leave early, and the remaining downloads are sorted by
 * instruction.
 */
#include "syncresult.h"

#include "progressinfo.h"

#include <QCoreApplication>

namespace HKV {

namespace {
// The first item is kept only while the pointer is null; later ones raise the count alone. A count
// of 3 therefore includes the stored item and two others.
void countFirst(int &counter, SyncFileItemPtr &first, const SyncFileItemPtr &item)
{
    ++counter;
    if (!first)
        first = item;
}
} // namespace

void SyncResult::setStatus(Status status)
{
    // The time is renewed on each call, even when the status stays the same.
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // Reached only for a value outside the cases above; the result is then a null string.
    return {};
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _hasUnsyncedItems = true;

    // Tested before the early returns, so a folder that failed or was locked still sets the flag.
    // Changes to files alone do not.
    if (item->isDirectory()
        && (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
            || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE
            || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE
            || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME)) {
        _folderStructureChanged = true;
    }

    // A locked file was not changed: it counts as locked only, not as new, updated or removed.
    if (item->_status == SyncFileItem::FileLocked) {
        countFirst(_lockedItemCount, _firstLockedItem, item);
        return;
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
        // placeholder.
        _errorStrings.append(
                QCoreApplication::translate("HKV::SyncResult", "%1: %2").arg(item->_file, item->_errorString));
        countFirst(_errorItemCount, _firstErrorItem, item);
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // Only a conflict raised by this item's instruction is new and remembered; with any other
        // instruction the item just adds to the old conflicts.
        if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT)
            countFirst(_newConflictCount, _firstNewConflictItem, item);
        else
            ++_oldConflictCount;
        return;
    default:
        break;
    }

    // Only changes coming down from the server are counted, so an uploaded new file leaves these
    // counters alone.
    if (!item->hasErrorStatus() && item->_status != SyncFileItem::FileIgnored
        && item->_direction == SyncFileItem::Down) {
        switch (item->_instruction) {
        case VAzerEnums::VAZER_INSTRUCTION_NEW:
        case VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE:
            countFirst(_newItemCount, _firstNewItem, item);
            break;
        case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
            countFirst(_removedItemCount, _firstRemovedItem, item);
            break;
        case VAzerEnums::VAZER_INSTRUCTION_SYNC:
            countFirst(_updatedItemCount, _firstUpdatedItem, item);
            break;
        case VAzerEnums::VAZER_INSTRUCTION_RENAME:
            countFirst(_renameCount, _firstRenameItem, item);
            break;
        default:
            break;
        }
    } else if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE) {
        _hasUnsyncedItems = true;
    }
}

} // namespace HKV
