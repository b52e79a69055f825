/*
 * Keeps two sets of paths: those collected for the next run and those the current run is reading.
 * A partial run moves the first set into the second, completed items are struck off it, and a
 * failed run puts what is left back. The start methods must therefore come before the items'
 * completions, and slotSyncFinished() after them.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "brackwind.sync.localdiscoverytracker", QtInfoMsg)

namespace {
bool isSynced(const SyncFileItem &item)
{
    switch (item._status) {
    case SyncFileItem::Success:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::Restoration:
    case SyncFileItem::Conflict:
        return true;
    case SyncFileItem::NoStatus:
        // Without a status, an item counts as synced when there was no content to move for it.
        return item._instruction == VAzerEnums::VAZER_INSTRUCTION_NONE
                || item._instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
    default:
        return false;
    }
}
} // namespace

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _localDiscoveryPaths.clear();
    _inProgressLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        const QStringList paths(_localDiscoveryPaths.begin(), _localDiscoveryPaths.end());
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _inProgressLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    // A moved-from set is left in an unspecified state, so it is emptied explicitly.
    _localDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!isSynced(*item)) {
        // It goes into the set for the next run, which slotSyncFinished() does not clear. The path
        // is therefore read again even when the run as a whole succeeds.
        _localDiscoveryPaths.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
        return;
    }
    if (_inProgressLocalDiscoveryPaths.erase(item->_file) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_file;
    // A rename settles two paths, the old name and the new one.
    if (!item->_renameTarget.isEmpty() && _inProgressLocalDiscoveryPaths.erase(item->_renameTarget) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_renameTarget;
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // Merged rather than assigned, since paths touched during the run are already in the set.
        _localDiscoveryPaths.insert(_inProgressLocalDiscoveryPaths.begin(), _inProgressLocalDiscoveryPaths.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _inProgressLocalDiscoveryPaths.clear();
}

} // namespace HKV
