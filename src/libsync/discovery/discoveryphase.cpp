#include "discoveryphase.h"

#include "account.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "processdirectoryjob.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QLoggingCategory>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcDiscovery, "brackwind.sync.discovery", QtInfoMsg)

namespace {

// Whether path, or one of its ancestors, is a key of a map or an element of a sorted list of
// folder paths ending with "/".
template<typename Contains>
bool pathOrAncestorListed(const QString &path, Contains contains)
{
    const QString withSlash = path + QLatin1Char('/');
    for (qsizetype slash = withSlash.indexOf(QLatin1Char('/')); slash >= 0;
         slash = withSlash.indexOf(QLatin1Char('/'), slash + 1)) {
        if (contains(withSlash.left(slash + 1)))
            return true;
    }
    return false;
}

} // namespace

QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &original)
{
    qsizetype slash = original.size();
    while ((slash = original.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto it = renamedItems.constFind(original.left(slash));
        if (it != renamedItems.constEnd())
            return *it + original.mid(slash);
    }
    return original;
}

DiscoveryPhase::DiscoveryPhase() = default;

DiscoveryPhase::~DiscoveryPhase()
{
    // The directory jobs give their listing slots back as they go: they must go while the
    // members they count on still exist, not later as mere children.
    qDeleteAll(findChildren<ProcessDirectoryJob *>(Qt::FindDirectChildrenOnly));
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

bool DiscoveryPhase::isInSelectiveSyncList(const QStringList &sortedList, const QString &path)
{
    if (sortedList.isEmpty())
        return false;
    if (sortedList.size() == 1 && sortedList.first() == QLatin1String("/"))
        return true;
    return pathOrAncestorListed(path, [&sortedList](const QString &folder) {
        return std::binary_search(sortedList.cbegin(), sortedList.cend(), folder);
    });
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    return isInSelectiveSyncList(_selectiveSyncBlackList, path);
}

bool DiscoveryPhase::isRemovalBlocked(const QString &path) const
{
    if (_removalBlockedSources.isEmpty())
        return false;
    return pathOrAncestorListed(path,
                                [this](const QString &folder) { return _removalBlockedSources.contains(folder); });
}

bool DiscoveryPhase::isSameEtag(const QByteArray &storedEtag, const QByteArray &reportedEtag)
{
    return !storedEtag.isEmpty() && !reportedEtag.isEmpty() && storedEtag == reportedEtag;
}

bool DiscoveryPhase::activeFolderSizeLimit() const
{
    return _syncOptions._newBigFolderSizeLimit > 0 && _syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::Off;
}

bool DiscoveryPhase::notifyExistingFolderOverLimit() const
{
    return activeFolderSizeLimit() && ConfigFile().notifyExistingFoldersOverLimit();
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback)
{
    if (!activeFolderSizeLimit()) {
        completionCallback(false);
        return;
    }

    const qint64 limit = _syncOptions._newBigFolderSizeLimit;
    auto *propfindJob = new PropfindJob(_account, _remoteRootPath + path, this);
    propfindJob->setProperties({QByteArrayLiteral("resourcetype"), QByteArray(DavNamespaces::server) + ":size"});
    connect(propfindJob, &PropfindJob::finishedWithError, this, [completionCallback] { completionCallback(false); });
    connect(propfindJob, &PropfindJob::result, this, [path, limit, completionCallback](const QVariantMap &values) {
        const qint64 result = values.value(QStringLiteral("size")).toLongLong();
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << result << "limit:" << limit;
        completionCallback(result >= limit);
    });
    propfindJob->start();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
                                                 const std::function<void(bool)> &callback)
{
    if (_syncOptions._confirmExternalStorage && _syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::Off
        && remotePerm.hasPermission(RemotePermissions::IsMounted)) {
        // Only an explicit confirmation of this very folder counts.
        if (_selectiveSyncWhiteList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, true);
        callback(true);
        return;
    }

    if (isInSelectiveSyncList(_selectiveSyncWhiteList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool tooBig) {
        if (tooBig) {
            Q_EMIT newBigFolder(path, false);
            callback(true);
            return;
        }
        const QString folder = path + QLatin1Char('/');
        const auto it = std::lower_bound(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end(), folder);
        if (it == _selectiveSyncWhiteList.end() || *it != folder)
            _selectiveSyncWhiteList.insert(it, folder);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (!notifyExistingFolderOverLimit() || isInSelectiveSyncList(_selectiveSyncWhiteList, path)
        || isInSelectiveSyncBlackList(path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool tooBig) {
        if (tooBig)
            Q_EMIT existingFolderNowBig(path);
    });
}

QString DiscoveryPhase::adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const
{
    return HKV::adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, original);
}

bool DiscoveryPhase::isRenamed(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

bool DiscoveryPhase::recursiveCheckForDeletedParents(const QString &path) const
{
    // Joining every planned removal costs as much as the whole check: only for a debug log.
    QString keys;
    if (lcDiscovery().isDebugEnabled()) {
        keys = QStringList(_removedItemsByPath.keys()).join(QStringLiteral(", "));
        qCDebug(lcDiscovery) << keys;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    QString prefix;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix = i == 0 ? parts.at(i) : prefix + QLatin1Char('/') + parts.at(i);
        qCDebug(lcDiscovery) << "checks" << prefix << "for" << keys;
        if (_removedItemsByPath.contains(prefix)) {
            qCDebug(lcDiscovery) << "deleted parent found";
            return true;
        }
    }
    return false;
}

void DiscoveryPhase::scheduleMoreJobs()
{
    _moreJobsQueued = false;
    const int limit = std::max(1, _syncOptions._parallelNetworkJobs);
    if (_activeTopJob && _activeJobCount < limit)
        _activeTopJob->processSubJobs(limit - _activeJobCount);
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    if (!_itemDiscoveredConnected) {
        connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered);
        _itemDiscoveredConnected = true;
    }
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { topJobFinished(job); });
    // Discovery writes no case-clash records: once per walk, not once per directory.
    _noCaseClashConflicts = _journal->caseClashConflictRecordPaths().isEmpty();
    _activeTopJob = job;
    job->start();
}

void DiscoveryPhase::topJobFinished(ProcessDirectoryJob *job)
{
    _activeTopJob = nullptr;
    // A deferred removed directory is reported after its content.
    if (job->_dirItem) {
        Q_EMIT itemDiscovered(job->_dirItem);
        if (_walkingRemovedDirectories)
            _walkedRemovedDirectories.insert(job->_dirItem->_discoveredPath, job->_dirItem);
    }
    job->deleteLater();

    if (!_deferredDeletedDirectoryJobs.isEmpty()) {
        const auto first = _deferredDeletedDirectoryJobs.begin();
        ProcessDirectoryJob *next = first.value();
        _deferredDeletedDirectoryJobs.erase(first);
        _walkingRemovedDirectories = true;
        startJob(next);
        return;
    }
    deleteStaleRecords();
    setBirthTimes();
    markPermanentDeletionRequests();
    Q_EMIT finished();
}

void DiscoveryPhase::reopenWalkedRemoval(const QString &path)
{
    qCInfo(lcDiscovery) << "Taking back the walk of the removed directory" << path;
    const QString prefix = path + QLatin1Char('/');
    const auto atOrBelow = [&](const QString &other) { return other == path || other.startsWith(prefix); };
    // Keys sorting between path and its children ("a-b" between "a" and "a/b") stay.
    const auto eraseKeysAtOrBelow = [&](auto &map, const auto &eraseValue) {
        if (const auto it = map.find(path); it != map.end()) {
            eraseValue(it.value());
            map.erase(it);
        }
        for (auto it = map.lowerBound(prefix); it != map.end() && it.key().startsWith(prefix);) {
            eraseValue(it.value());
            it = map.erase(it);
        }
    };
    const auto keepValue = [](const auto &) {};

    // Nothing below path is walked anywhere else: every item there, or moved there, came from
    // these walks.
    _itemsOfRemovalWalks.removeIf([&](const SyncFileItemPtr &item) {
        if (!atOrBelow(item->_discoveredPath) && !atOrBelow(item->destination()))
            return false;
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
        return true;
    });
    eraseKeysAtOrBelow(_walkedRemovedDirectories, keepValue);
    eraseKeysAtOrBelow(_removedItemsByPath, keepValue);
    eraseKeysAtOrBelow(_deferredDeletedDirectoryJobs, [](ProcessDirectoryJob *job) { delete job; });
    _restoredDirectoryPaths.removeIf(atOrBelow);
    _staleRecordPaths.removeIf(atOrBelow);
    // Renames into the walked directories: found again where their targets now are.
    for (auto *renames : {&_localRenames, &_serverRenames})
        renames->removeIf([&](const auto &rename) { return atOrBelow(rename.value()); });
}

void DiscoveryPhase::deleteStaleRecords()
{
    for (const QString &path : std::as_const(_staleRecordPaths)) {
        if (!_journal->deleteFileRecord(path, true)) {
            Q_EMIT fatalError(tr("Error while deleting file record %1 from the database").arg(path),
                              ErrorCategory::GenericError);
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
        }
    }
    _staleRecordPaths.clear();
}

void DiscoveryPhase::setBirthTimes()
{
    // Without them the folders are told apart by what they hold, as before; the next run tries again.
    if (!_journal->setBirthTimes(_birthTimesToSet))
        qCWarning(lcDiscovery) << "Could not set the birth times of" << _birthTimesToSet.size() << "folders";
    _birthTimesToSet.clear();
}

QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool found = false;
    QByteArray oldEtag;
    if (const auto it = _removedItemsByPath.find(originalPath); it != _removedItemsByPath.end()) {
        const SyncFileItemPtr item = *it;
        const auto instruction = item->_instruction;
        if (instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE && item->_type == VAzerEnums::ItemTypeVirtualFile) {
            // A virtual file created anew: nothing to cancel.
        } else {
            const bool isRemove = instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE;
            const bool isNewVirtual = item->_type == VAzerEnums::ItemTypeVirtualFile
                    && instruction == VAzerEnums::VAZER_INSTRUCTION_NEW;
            const bool isRestoration = item->_isRestoration && instruction == VAzerEnums::VAZER_INSTRUCTION_NEW;
            if (!isRemove && instruction != VAzerEnums::VAZER_INSTRUCTION_IGNORE && !isNewVirtual && !isRestoration) {
                qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
                qCWarning(lcDiscovery) << "instruction == VAZER_INSTRUCTION_REMOVE" << isRemove;
                qCWarning(lcDiscovery)
                        << "((*it)->_type == ItemTypeVirtualFile && instruction == VAZER_INSTRUCTION_NEW)"
                        << isNewVirtual;
                qCWarning(lcDiscovery) << "((*it)->_isRestoration && instruction == VAZER_INSTRUCTION_NEW))"
                                       << isRestoration;
                qCWarning(lcDiscovery) << "instruction" << instruction;
                qCWarning(lcDiscovery) << "(*it)->_type" << item->_type;
                qCWarning(lcDiscovery) << "(*it)->_isRestoration " << item->_isRestoration;
                Q_EMIT addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"),
                                     originalPath, ErrorCategory::GenericError);
                Q_EMIT fatalError(tr("Error while canceling deletion of %1").arg(originalPath),
                                  ErrorCategory::GenericError);
            }
            item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
        }
        found = true;
        oldEtag = item->_etag;
        _removedItemsByPath.erase(it);
    }
    if (const auto it = _deferredDeletedDirectoryJobs.find(originalPath); it != _deferredDeletedDirectoryJobs.end()) {
        ProcessDirectoryJob *job = *it;
        _deferredDeletedDirectoryJobs.erase(it);
        if (job->_dirItem)
            oldEtag = job->_dirItem->_etag;
        delete job;
        found = true;
    }
    if (const auto it = _walkedRemovedDirectories.constFind(originalPath); it != _walkedRemovedDirectories.constEnd()) {
        // Walked already, and maybe made again for what its walk found: all of it is taken back.
        if (!found)
            oldEtag = (*it)->_etag;
        found = true;
        reopenWalkedRemoval(originalPath);
    }
    return {found, oldEtag};
}

void DiscoveryPhase::enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job)
{
    _deferredDeletedDirectoryJobs.insert(path, job);
    const SyncFileItemPtr &item = job->_dirItem;
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down
        && item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW) {
        _restoredDirectoryPaths.append(path);
    }
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (const QString &path : std::as_const(_permanentDeletionPaths)) {
        const auto it = _removedItemsByPath.constFind(path);
        if (it == _removedItemsByPath.constEnd()) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        const SyncFileItemPtr &item = *it;
        if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_synchronizationOptions = SyncFileItem::WantsPermanentDeletion;
        } else {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not VAZER_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (_walkingRemovedDirectories)
        _itemsOfRemovalWalks.append(item);
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up)
        _sawUploadError = true;
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
        _sawDownloadRemoval = true;
}

} // namespace HKV
