/*
 * Combines the exclusion rules, the touched paths, a sync count per path, a sorted map of problems
 * and the journal's permissions into one status per path. When propagation is about to start, the
 * problems are rebuilt and the counts raised; each completed item updates its problem and lowers
 * its counts; the end of the run drops the counts that are left. Counts are pushed up to the root
 * as items start and end, whereas a folder's warning is searched for downwards in the problem map
 * on demand. State is changed before a signal is emitted, because the emitted status is computed
 * from that state.
 */
#include "syncfilestatustracker.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace HKV {

// With QtInfoMsg as the threshold, the debug line in slotItemCompleted() stays silent unless
// logging rules enable it, while the "Investigating" lines are printed.
Q_LOGGING_CATEGORY(lcStatusTracker, "brackwind.sync.statustracker", QtInfoMsg)

namespace {
// A blacklist entry counts as an error whatever the instruction and status say. Callers test this
// before hasExcludedStatus(), so an ignored item with a blacklist entry is recorded as an error.
bool hasErrorStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == VAzerEnums::VAZER_INSTRUCTION_ERROR || status == SyncFileItem::FatalError
            || status == SyncFileItem::NormalError || status == SyncFileItem::DetailError
            || status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
}

// Conflicts, locked files and restorations share the excluded tag with ignored files. Unlike an
// error, this tag gives the parent folders no warning.
bool hasExcludedStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE || status == SyncFileItem::Conflict
            || status == SyncFileItem::FileIgnored || status == SyncFileItem::FileLocked
            || status == SyncFileItem::Restoration;
}

// Decides whether an item takes part in the sync counts. An instruction not listed here counts as
// propagated, so a new kind that moves no data has to be added to the list.
bool showsInPropagation(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_NONE:
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA:
    case VAzerEnums::VAZER_INSTRUCTION_IGNORE:
    case VAzerEnums::VAZER_INSTRUCTION_ERROR:
        return false;
    default:
        return true;
    }
}

// The parent folder of a path, the root's parent being none.
std::optional<QString> parentPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    // A top-level name such as "a" yields the empty string, which is the root and still a valid
    // parent; "a/b" yields "a". Only the root itself yields nullopt, and that ends the recursion
    // of the count methods.
    return slash < 0 ? QString() : path.left(slash);
}
} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    // The two slots on finished run in the order they are connected, so the counts are already
    // cleared when slotSyncEngineRunningChanged() computes the root's status.
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch,
                                                                       const ProblemsMap &problemMap)
{
    // An exact match sorts first, so a path's own problem wins over those below it. The scan then
    // covers the keys sharing the prefix: for "a" it passes "a b", since a space sorts before the
    // slash, finds an error at "a/x" and returns a warning. The first key without the prefix ends
    // it.
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        const auto severity = it->second;

        if (problemPath == pathToMatch)
            return severity;
        if (!problemPath.startsWith(pathToMatch))
            break;
        // The slash test keeps a sibling such as "ab" from marking "a". The root has no slash
        // after its empty prefix, so any error marks it.
        if (severity == SyncFileStatus::StatusError
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/'))) {
            return SyncFileStatus::StatusWarning;
        }
    }
    return SyncFileStatus::StatusNone;
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    HKV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    // The root skips the exclusion and journal lookups and always counts as known.
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);

    // An excluded path shows so even while an item of it is propagated.
    const QString &localPath = _syncEngine->localPath();
    if (_syncEngine->excludedFiles().isExcluded(localPath + relativePath, localPath,
                                                _syncEngine->ignoreHiddenFiles())) {
        return SyncFileStatus(SyncFileStatus::StatusExcluded);
    }

    if (_touchedPaths.contains(relativePath))
        return SyncFileStatus(SyncFileStatus::StatusSync);

    // Of the record only the permissions count here.
    bool found = false;
    RemotePermissions remotePerm;
    // Both the lookup and the record's existence are required. Without a record the path is
    // unknown and starts from StatusNone instead of up to date, though a count or a problem still
    // overrides that.
    if (_syncEngine->journal()->getFileRecordRemotePerm(relativePath.toUtf8(), &found, &remotePerm) && found) {
        return resolveSyncAndErrorStatus(
                relativePath, remotePerm.hasPermission(RemotePermissions::IsShared) ? Shared : NotShared, PathKnown);
    }
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    // Plain concatenation, so the local path has to end with a slash. For the root the result is
    // that path with the slash removed: "/data/sync/" becomes "/data/sync".
    QString systemPath = _syncEngine->localPath() + relativePath;
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

void SyncFileStatusTracker::emitSyncCountChange(const QString &relativePath, SharedFlag sharedFlag)
{
    // Parent folders arrive here with UnknownShared because no item carries their permissions;
    // fileStatus() reads them from the journal.
    const SyncFileStatus status = sharedFlag == UnknownShared
            ? fileStatus(relativePath)
            : resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown);
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // A folder's status changes only when its first descendant starts.
    if (_syncCount[relativePath]++ != 0)
        return;
    emitSyncCountChange(relativePath, sharedFlag);
    HKV_ASSERT(!relativePath.endsWith('/'));
    if (const auto parent = parentPath(relativePath))
        incSyncCountAndEmitStatusChanged(*parent, UnknownShared);
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const auto it = _syncCount.find(relativePath);
    // A path that was never counted is ignored, so a completion without a start cannot drive a
    // count negative. With "a" at 2, the end of "a/b" leaves 1 and stops; the end of "a/c" removes
    // "a" and goes on to the root.
    if (it == _syncCount.end() || --it.value() > 0)
        return;
    // The entry goes before the signal, so the emitted status falls through to a recorded problem
    // or to up to date.
    _syncCount.erase(it);
    emitSyncCountChange(relativePath, sharedFlag);
    HKV_ASSERT(!relativePath.endsWith('/'));
    if (const auto parent = parentPath(relativePath))
        decSyncCountAndEmitStatusChanged(*parent, UnknownShared);
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    // Counts left from an earlier run would keep folders "syncing" for good; slotSyncFinished()
    // has to have emptied them.
    HKV_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    std::swap(_problemPaths, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type << item->_file << item->_discoveredPath
                                    << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type;
        }
        // fileStatus() reports a touched path as syncing before it looks at anything else, so from
        // here on the item's own state has to decide.
        _touchedPaths.remove(destination);

        if (hasErrorStatus(*item)) {
            // The error is stored before the parents are told, since their warning is found by
            // searching this map.
            _problemPaths[destination] = SyncFileStatus::StatusError;
            _silentlyExcluded.erase(destination);
            invalidateParentPaths(destination);
        } else if (hasExcludedStatus(*item)) {
            _problemPaths[destination] = SyncFileStatus::StatusExcluded;
            _silentlyExcluded.erase(destination);
        }

        // Removal jobs print the discovery's line; nobody else needs it any more.
        if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_REMOVE)
            item->_discoveryLogLine.clear();

        emitItemStatus(*item, true);
    }

    // Touched paths that no item covers go back to their real state.
    QSet<QString> oldTouchedPaths;
    // The set is emptied before the loop; otherwise fileStatus() would find each path in it and
    // answer "syncing" again.
    std::swap(_touchedPaths, oldTouchedPaths);
    for (const QString &path : std::as_const(oldTouchedPaths))
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));

    // Problems that went away are reported even when no item covers them any more.
    for (const auto &[path, tag] : _problemPaths)
        oldProblems.erase(path);
    for (const auto &[path, tag] : oldProblems) {
        // Only errors put a warning on the parents, so only their disappearance can change a
        // parent's status.
        if (tag == SyncFileStatus::StatusError)
            invalidateParentPaths(path);
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    // The problem is updated before emitItemStatus() lowers the count, so a failed file goes
    // straight from syncing to error.
    if (hasErrorStatus(*item)) {
        _problemPaths[destination] = SyncFileStatus::StatusError;
        invalidateParentPaths(destination);
    } else if (hasExcludedStatus(*item)) {
        _problemPaths[destination] = SyncFileStatus::StatusExcluded;
    } else {
        _problemPaths.erase(destination);
    }
    _silentlyExcluded.erase(destination);

    emitItemStatus(*item, false);
}

void SyncFileStatusTracker::emitItemStatus(const SyncFileItem &item, bool starting)
{
    const QString destination = item.destination();
    const SharedFlag sharedFlag = item._remotePerm.hasPermission(RemotePermissions::IsShared) ? Shared : NotShared;
    // Items that were not counted at the start must not lower a count at the end, so both calls
    // rely on the same test.
    if (!showsInPropagation(item)) {
        Q_EMIT fileStatusChanged(getSystemDestination(destination),
                                 resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
    } else if (starting) {
        incSyncCountAndEmitStatusChanged(destination, sharedFlag);
    } else {
        decSyncCountAndEmitStatusChanged(destination, sharedFlag);
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Paths whose items never completed (an aborted run) stop showing "syncing".
    QHash<QString, int> oldSyncCount;
    // Swapped out first so that fileStatus() sees no counts while the signals go out.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            Q_EMIT fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    Q_EMIT fileStatusChanged(getSystemDestination(QString()),
                             resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    HKV_ASSERT(fileName.startsWith(folderPath));

    // The rest after the sync root becomes the key, so it must match the relative form used by
    // items, without a leading slash.
    _touchedPaths.insert(fileName.mid(folderPath.size()));
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::StatusSync));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _problemPaths[folderPath] = SyncFileStatus::StatusExcluded;
    _silentlyExcluded[folderPath] = SyncFileStatus::StatusExcluded;
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath),
                             resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    // erase() returns the number of entries removed, so a folder that was not registered, or was
    // already dropped by an item, emits nothing.
    if (_silentlyExcluded.erase(folderPath) > 0)
        Q_EMIT fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus(SyncFileStatus::StatusUpToDate));
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                                                PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::StatusUpToDate : SyncFileStatus::StatusNone);
    // Syncing hides a problem: a folder with one failed and one running file shows "syncing" and
    // turns to "warning" when its count reaches zero.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::StatusSync);
    } else {
        const auto problem = lookupProblem(relativePath, _problemPaths);
        if (problem != SyncFileStatus::StatusNone)
            status.set(problem);
    }

    HKV_ASSERT_X(sharedFlag != UnknownShared,
                 "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == Shared)
        status.setShared(true);
    return status;
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "a/b/c" this emits the root, "a" and "a/b", from the top down. The path itself is left
    // to the caller.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        Q_EMIT fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

} // namespace HKV
