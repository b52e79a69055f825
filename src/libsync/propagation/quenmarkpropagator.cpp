/*
 * Turns a sorted list of sync items into a tree of jobs under one root job, then drives that tree
 * from a short timer. start() walks the list with a stack of open folders and hangs each item
 * under the innermost folder that contains its destination; folder deletions are collected apart
 * and handed to the root job last. The list must have a folder ahead of its contents, because both
 * the stack and the removed-folder prefix depend on that order. createJob() maps an item's
 * instruction to a concrete job. Passes compare _activeJobList with a transfer limit and a hard
 * limit, and share one pending timer through _jobScheduled. Normal completion, abort and abort
 * timeout all end in emitFinished().
 */
#include "quenmarkpropagator.h"

#include "discoveryphase.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "foldermetadatacache.h"
#include "propagatedirectory.h"
#include "propagateencrypteduploadbatch.h"
#include "propagateignorejob.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagaterootdirectory.h"
#include "propagatetransferunavailable.h"
#include "propagatorjobs.h"
#include "syncjournaldb.h"
#include "transferjobfactory.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {
// A decimal integer from the environment, or fallback.
qint64 environmentBytes(const char *name, qint64 fallback)
{
    // An unset, empty or non-decimal variable leaves ok false, which selects the fallback.
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// The local and remote operations on one item.
PropagateItemJob *createItemOperationJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item,
                                         bool deleteExisting)
{
    // Direction None is not up. A rename or a folder creation with that direction is therefore
    // done locally, while a removal is local only when the direction is Down.
    const bool up = item->_direction == SyncFileItem::Up;
    switch (item->_instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(propagator, item);
        return new PropagateRemoteDelete(propagator, item);
    case VAzerEnums::VAZER_INSTRUCTION_RENAME:
        if (up)
            return new PropagateRemoteMove(propagator, item);
        return new PropagateLocalRename(propagator, item);
    default:
        // New, conflicting or type-changed directories; a conflict has direction None.
        if (up) {
            auto *job = new PropagateRemoteMkdir(propagator, item);
            job->setDeleteExisting(deleteExisting);
            return job;
        }
        auto *job = new PropagateLocalMkdir(propagator, item);
        job->setDeleteExistingFile(deleteExisting);
        return job;
    }
}

// The sorted list has left the folder: nothing more is appended to it while the tree is built,
// and its lists give back the room that growing one entry at a time left them, which the whole
// tree would otherwise hold until each folder's turn.
void closeDirectory(PropagateDirectory *directory)
{
    directory->subJobs()._pendingJobs.squeeze();
    directory->subJobs()._pendingTasks.squeeze();
}

// Tells which items below a removed folder are covered by that folder's own deletion: removals,
// and directories that are new or changed type. start() only counts these and gives them no job. A
// new file is not covered and goes on to get its own place in the tree.
bool isRemoveLikeInDeletedFolder(const SyncFileItem &item)
{
    return item._instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE
            || (item.isDirectory()
                && (item._instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
                    || item._instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE));
}
} // namespace

// Below this many free bytes, after subtracting what the jobs have committed, diskSpaceCheck()
// reports SpaceLow. The environment is read on the first call only, so a later change of the
// variable has no effect in the same process.
qint64 freeSpaceLimit()
{
    static const qint64 limit = environmentBytes("QUENMARK_FREE_SPACE_BYTES", 1000LL * 1000 * 1000);
    return limit;
}

// Clamped so that the critical limit does not lie above the low one. With the default low limit of
// 1000000000, a setting of 2000000000 gives 1000000000 and a setting of -5 gives 0.
qint64 criticalFreeSpaceLimit()
{
    static const qint64 limit = std::clamp<qint64>(
            environmentBytes("QUENMARK_CRITICAL_FREE_SPACE_BYTES", 512LL * 1000 * 1000), 0, freeSpaceLimit());
    return limit;
}

// True only strictly below deletedDir, which must come without a trailing slash. For "a/b", the
// path "a/b/c" has a slash at index 3 and matches, "a/bc" has a "c" there and does not, and "a/b"
// itself is turned down by the size test. That test also keeps the index passed to at() in range.
bool isPathInsideDeletedDir(const QString &path, const QString &deletedDir)
{
    if (deletedDir.isEmpty() || deletedDir.size() >= path.size())
        return false;
    return path.at(deletedDir.size()) == QLatin1Char('/') && path.startsWith(deletedDir);
}

// Both base paths are stored with a trailing slash, because fullRemotePath(), isExcluded() and
// localFileNameClash() append the relative path to them directly.
QuenmarkPropagator::QuenmarkPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                                       SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _bandwidthManager(this)
    , _account(std::move(account))
    , _localPath(Utility::trailingSlashPath(localDir))
    , _remotePath(Utility::trailingSlashPath(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    // A queued call copies its arguments by meta type, and abort() sends this type to the root job
    // in such a call.
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
}

// Defined here, where FolderMetadataCache and PropagateRootDirectory are complete types, as
// std::unique_ptr needs in order to delete them.
QuenmarkPropagator::~QuenmarkPropagator() = default;

// Created on first use and owned by the propagator; callers get a plain pointer that they must not
// delete.
FolderMetadataCache *QuenmarkPropagator::folderMetadataCache()
{
    if (!_folderMetadataCache)
        _folderMetadataCache = std::make_unique<FolderMetadataCache>(this);
    return _folderMetadataCache.get();
}

// Also puts _chunkSize back to the initial size, overwriting whatever value it held.
void QuenmarkPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _syncOptions = syncOptions;
    _chunkSize = syncOptions._initialChunkSize;
}

// Builds the whole tree before anything runs: the first job can start only when the timer armed at
// the end fires. The items are shared pointers, and several steps rewrite their instruction or
// direction in place, so other holders of the same items see those changes.
void QuenmarkPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;

    // A match also keeps the folders above it, since the job tree needs them: "a/b/c.txt" keeps
    // "a/b" and "a" too. A matching folder does not bring its contents along; each of those has to
    // match by itself. An invalid expression filters nothing.
    const QRegularExpression regex = _syncOptions.fileRegex();
    if (regex.isValid()) {
        QSet<QString> kept;
        for (const SyncFileItemPtr &item : std::as_const(items)) {
            if (!regex.match(item->_file).hasMatch())
                continue;
            kept.insert(item->_file);
            QString path = item->_file;
            for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
                 slash = path.lastIndexOf(QLatin1Char('/'))) {
                path.truncate(slash);
                kept.insert(path);
            }
        }
        items.removeIf([&kept](const SyncFileItemPtr &item) { return !kept.contains(item->_file); });
    }

    // Has to come before the tree is built: it turns some deletions into uploads, and the
    // instruction decides whether a folder goes to the deletions or under its parent.
    adjustDeletedFoldersWithNewChildren(items);

    resetDelayedUploadTasks();
    _rootJob = std::make_unique<PropagateRootDirectory>(this);

    DirectoryStack directories;
    // Each destination starts with the empty prefix, so the loop that closes folders stops here at
    // the latest and directories.last() stays valid.
    directories.append({QString(), _rootJob.get()});
    QList<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        // The prefix ends in a slash, so the removed folder itself and siblings with a longer name
        // do not match. The test uses the old path, _file, and so also meets items that are being
        // moved out of the folder.
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            // The deletion met last is at the front, and that is the one whose contents are being
            // walked. The cast gives null when the front is the job of a file that replaces a
            // folder; its contents are then skipped without being counted.
            auto *deletionJob = directoriesToRemove.isEmpty()
                    ? nullptr
                    : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
            if (isRemoveLikeInDeletedFolder(*item)) {
                if (item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
                    if (deletionJob)
                        deletionJob->willDeleteItemToClientTrashBin(item);
                }
                if (deletionJob)
                    deletionJob->increaseAffectedCount();
                continue;
            }
            if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE)
                continue;
            // A rename out of the removed folder is expected here. It goes on below and is placed
            // by its destination.
            if (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_file << item->_instruction;
            }
        }

        // Set by a conflict in startFilePropagation(). The items below the conflicting path follow
        // it directly in the list, so the first item outside it ends the skipping.
        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        // Closes the folders that the walk has left. With "a/" and "a/b/" open, the destination
        // "a/c.txt" closes "a/b/" and stops at "a/". Using the destination rather than the old
        // path puts a moved item under its new parent.
        while (!item->destination().startsWith(directories.last().first))
            closeDirectory(directories.takeLast().second);

        // A file directly in a folder with a detected file drop gets no job in this run;
        // startDirectoryPropagation() has already asked for another sync.
        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory, items);
        } else if (!directories.last().second->item()->_isFileDropDetected) {
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    for (const auto &entry : std::as_const(directories))
        closeDirectory(entry.second);
    // Needed only while the list is walked. Clearing it keeps a later start() from appending to a
    // batch that belongs to an earlier tree.
    _encryptedUploadBatches.clear();

    // Prepended as they were met: the deletions met last start first.
    for (PropagatorJob *job : std::as_const(directoriesToRemove))
        _rootJob->appendDirDeletionJob(job);

    connect(_rootJob.get(), &PropagatorJob::finished, this, &QuenmarkPropagator::emitFinished);
    // Whatever an earlier run left in the flag, the call below must arm a timer for the new tree.
    _jobScheduled = false;
    scheduleNextJob();
}

// Creates the folder's job, attaches it to its parent or to the deletions, and pushes it as the
// innermost open folder, so that the items that follow land in it.
void QuenmarkPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                                   QList<PropagatorJob *> &directoriesToRemove,
                                                   QString &removedDirectory, const SyncFileItemVector &items)
{
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // The children are uploaded by the next sync, once the folder exists on the server.
        const QString prefix = item->destination() + QLatin1Char('/');
        // A file set to NONE can still enter the tree as a task, but createJob() returns no job
        // for that instruction.
        for (const SyncFileItemPtr &other : items) {
            if (other->destination().startsWith(prefix))
                other->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
        }
        _anotherSyncNeeded = true;
    }

    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE) {
        // Put at the front because start() takes the first entry as the deletion to count the
        // following items against.
        directoriesToRemove.prepend(directoryJob);
        removedDirectory = item->_file + QLatin1Char('/');
        // No parent may record its etag before the deletion has happened.
        for (const auto &entry : std::as_const(directories)) {
            if (entry.second->item()->_instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA)
                entry.second->item()->_instruction = VAzerEnums::VAZER_INSTRUCTION_NONE;
        }
    } else {
        // Must happen before the push below, while the last entry of the stack is still the
        // parent.
        directories.last().second->appendJob(directoryJob);
    }
    directories.append({item->destination() + QLatin1Char('/'), directoryJob});

    // At most one of the three metadata cases applies, with the file drop tested first, and each
    // leaves the folder's instruction at UPDATE_METADATA. This comes after the removal test above,
    // which has to see the instruction as discovery set it.
    if (item->_isFileDropDetected) {
        // By its server name: a nested folder's clear name is no path on the server.
        directoryJob->appendJob(new UpdateE2eeFolderMetadataJob(
                this, item, item->_e2eMangledName.isEmpty() ? item->_file : item->_e2eMangledName));
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_isEncryptedMetadataMissing) {
        // Until it is stored no other client can list the folder.
        directoryJob->appendJob(new UpdateE2eeFolderMetadataJob(
                this, item, item->_e2eMangledName.isEmpty() ? item->_file : item->_e2eMangledName));
        item->_instruction = VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
    } else if (item->_isEncryptedMetadataNeedUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

// Expects the item's own directory job on top of the stack, so it must run after
// startDirectoryPropagation() has pushed it.
void QuenmarkPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    PropagateDirectory *ownDirectoryJob = directories.last().second;
    if (item->_e2eEncryptionServerCapability == EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        // One migration per top-level folder: it re-encrypts every folder nested in it.
        const QString topFolder = item->_file.section(QLatin1Char('/'), 0, 0);
        // Stays the item itself when the top-level folder has no entry on the stack.
        SyncFileItemPtr topItem = item;
        UpdateMigratedE2eeMetadataJob *migration = nullptr;
        // For "a/b/c" this looks for the entry "a/" and for a migration among its pending jobs.
        // When the item is the top-level folder itself, its own entry, just pushed, is the match.
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            if (it->first != topFolder + QLatin1Char('/'))
                continue;
            topItem = it->second->item();
            for (PropagatorJob *job : std::as_const(it->second->subJobs()._pendingJobs)) {
                migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job);
                if (migration)
                    break;
            }
            break;
        }
        if (!migration) {
            migration = new UpdateMigratedE2eeMetadataJob(this, topItem, fullRemotePath(topFolder), remotePath());
            ownDirectoryJob->appendJob(migration);
        }
        // The migration was created for topItem, so only a different folder has to be added to it.
        if (item != topItem)
            migration->addSubJobItem(item->_e2eMangledName, item);
    } else {
        ownDirectoryJob->appendJob(new UpdateE2eeFolderMetadataJob(
                this, item, item->_e2eMangledName.isEmpty() ? item->_file : item->_e2eMangledName));
    }
    item->_instruction = VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA;
}

// Chooses how a file joins the tree: with the deletions, in a bulk download, in an encrypted
// upload batch, or as a plain task of the innermost open folder.
void QuenmarkPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                              QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory,
                                              QString &maybeConflictDirectory)
{
    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE) {
        // The job deletes a folder: it runs with the folder deletions at the end, and nothing
        // below the old folder is propagated.
        if (PropagateItemJob *job = createJob(item))
            directoriesToRemove.prepend(job);
        removedDirectory = item->_file + QLatin1Char('/');
    } else if (item->_direction == SyncFileItem::Down
               && (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
                   || item->_instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC)
               && item->_type == VAzerEnums::ItemTypeVirtualFile && _syncOptions._vfs
               && _syncOptions._vfs->mode() == Vfs::WindowsCfApi && !item->isEncrypted() && _transferJobFactory) {
        // Reached only for unencrypted placeholder files under the Windows Cloud Files mode.
        // Without a transfer factory such an item becomes a plain task instead, and
        // createTransferJob() answers it with PropagateTransferUnavailable.
        addBulkPropagateDownloadItem(item, directories);
    } else if (!addEncryptedUploadItem(item, directories.last().second)) {
        directories.last().second->appendTask(item);
    }

    if (item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT)
        maybeConflictDirectory = item->_file + QLatin1Char('/');
}

// Rescues a new local folder whose ancestors are marked for local deletion: those ancestors become
// uploads instead, so the new folder is not deleted with them and has a parent on the server.
void QuenmarkPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const SyncFileItemPtr &newFolder = items.at(i);
        if (!newFolder->isDirectory() || newFolder->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
            || newFolder->_direction != SyncFileItem::Up || newFolder->_file == QLatin1String("/")) {
            continue;
        }
        const QStringList parts = newFolder->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        const QString &topFolder = parts.first();

        // Searches backwards because a parent comes earlier in the sorted list. Without an item
        // for the top-level folder the new folder is left as it is.
        qsizetype top = i;
        while (top >= 0 && items.at(top)->_file != topFolder)
            --top;
        if (top < 0)
            continue;

        // Walks forward from the top-level folder to the new one. With "a" and "a/b" to be removed
        // and "a/b/c" new, i is 2 and top is 0, so entries 0 and 1 both change to an upload. The
        // slash added to the ancestor's path keeps "a/b" from counting as a parent of "a/bc".
        for (qsizetype j = top; j < items.size() && items.at(j)->_file != newFolder->_file; ++j) {
            const SyncFileItemPtr &ancestor = items.at(j);
            if (ancestor->isDirectory() && ancestor->_instruction == VAzerEnums::VAZER_INSTRUCTION_REMOVE
                && ancestor->_direction == SyncFileItem::Down
                && newFolder->_file.startsWith(ancestor->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << newFolder->_file
                                        << "is in the removed directories tree " << ancestor->_file
                                        << " This should not happen! But, we are going to reupload the entire "
                                           "folder structure.";
                ancestor->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
                ancestor->_direction = SyncFileItem::Up;
            }
        }
    }
}

void QuenmarkPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // One bulk download job per directory job, among its jobs not started yet.
    PropagatorCompositeJob &subJobs = directories.last().second->subJobs();
    for (PropagatorJob *job : std::as_const(subJobs._pendingJobs)) {
        // Each pending job is offered the item, and the first one that accepts it ends the search.
        if (_transferJobFactory->addBulkDownloadItem(job, item))
            return;
    }
    PropagatorJob *bulkJob = _transferJobFactory->createBulkDownloadJob(this);
    _transferJobFactory->addBulkDownloadItem(bulkJob, item);
    subJobs.appendJob(bulkJob);
}

// True means that a batch has taken the item, and the caller must not add it as a task as well.
// Only new or changed files going up qualify, and a file at the top level has no parent folder to
// look up.
bool QuenmarkPropagator::addEncryptedUploadItem(const SyncFileItemPtr &item, PropagateDirectory *directory)
{
    if (item->_direction != SyncFileItem::Up
        || (item->_instruction != VAzerEnums::VAZER_INSTRUCTION_NEW
            && item->_instruction != VAzerEnums::VAZER_INSTRUCTION_SYNC))
        return false;
    const qsizetype slash = item->_file.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return false;
    const QString folder = item->_file.left(slash);
    auto it = _encryptedUploadBatches.find(folder);
    if (it == _encryptedUploadBatches.end()) {
        SyncJournalFileRecord record;
        // The journal's record of the parent folder decides, not the item's own encryption state.
        const bool encrypted = _journal->getFileRecord(folder, &record) && record.isValid() && record.isE2eEncrypted();
        PropagateEncryptedUploadBatch *batch = nullptr;
        if (encrypted) {
            batch = new PropagateEncryptedUploadBatch(this, folder);
            directory->appendJob(batch);
        }
        // A null batch is stored too. It marks the folder as not encrypted, so the journal is
        // asked once per folder while the tree is built, however many files the folder holds.
        it = _encryptedUploadBatches.insert(folder, batch);
    }
    if (!*it)
        return false;
    (*it)->appendItem(item);
    return true;
}

// Null means that there is nothing to run for the item now, either because its upload was put off
// or because its instruction has no case here, such as NONE. Callers have to check for it.
PropagateItemJob *QuenmarkPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool deleteExisting = item->_instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
    case VAzerEnums::VAZER_INSTRUCTION_RENAME:
        return createItemOperationJob(this, item, deleteExisting);
    case VAzerEnums::VAZER_INSTRUCTION_NEW:
    case VAzerEnums::VAZER_INSTRUCTION_CONFLICT:
    case VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE:
        // Directories are created or replaced by an item operation, while files go on to the
        // transfer code below.
        if (item->isDirectory())
            return createItemOperationJob(this, item, deleteExisting);
        [[fallthrough]];
    case VAzerEnums::VAZER_INSTRUCTION_SYNC:
        // An upload that must first delete what is at its target is not put off.
        if (item->_direction == SyncFileItem::Up && !deleteExisting && isDelayedUploadItem(item)) {
            pushDelayedUploadTask(item);
            return nullptr;
        }
        return createTransferJob(item, deleteExisting);
    case VAzerEnums::VAZER_INSTRUCTION_IGNORE:
    case VAzerEnums::VAZER_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(
                this, item, fullRemotePath(item->_file.section(QLatin1Char('/'), 0, 0)), remotePath());
    default:
        return nullptr;
    }
}

// Any direction other than Up counts as a download, and that includes a conflict, whose direction
// is None.
PropagateItemJob *QuenmarkPropagator::createTransferJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    if (item->_direction == SyncFileItem::Up)
        return createUploadJob(item, deleteExisting);
    if (!_transferJobFactory)
        return new PropagateTransferUnavailable(this, item);
    return _transferJobFactory->createDownloadJob(this, item, deleteExisting);
}

PropagateItemJob *QuenmarkPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    if (!_transferJobFactory)
        return new PropagateTransferUnavailable(this, item);
    return _transferJobFactory->createUploadJob(this, item, deleteExisting);
}

bool QuenmarkPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    Q_UNUSED(item)
    return false;
}

void QuenmarkPropagator::pushDelayedUploadTask(const SyncFileItemPtr &item)
{
    _delayedTasks.push_back(item);
}

void QuenmarkPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

// Can be called freely: while a timer is pending, further calls are absorbed by it. The timer is
// bound to this object, so it does not fire after the propagator is destroyed.
void QuenmarkPropagator::scheduleNextJob()
{
    if (_jobScheduled)
        return;
    _jobScheduled = true;
    QTimer::singleShot(3, this, &QuenmarkPropagator::scheduleNextJobImpl);
}

// About half the parallel jobs, rounded up and at most 3: a setting of 2 gives 1, 5 gives 3 and 10
// still gives 3. Dividing by 2.0 keeps the fraction that ceil() rounds up. With a bandwidth limit
// in force, transfers run one at a time.
int QuenmarkPropagator::maximumActiveTransferJob() const
{
    // A limit is a number of bytes per second only above 0.
    if (_downloadLimit > 0 || _uploadLimit > 0 || _syncOptions._parallelNetworkJobs <= 0)
        return 1;
    return std::min(3, static_cast<int>(std::ceil(_syncOptions._parallelNetworkJobs / 2.0)));
}

// At least 1; with 0 the loop in scheduleNextJobImpl() would not run and no job could start.
int QuenmarkPropagator::hardMaximumActiveJob() const
{
    return _syncOptions._parallelNetworkJobs <= 0 ? 1 : _syncOptions._parallelNetworkJobs;
}

void QuenmarkPropagator::scheduleNextJobImpl()
{
    // Cleared before any job starts, so that a job or the end of this pass can arm the next timer.
    _jobScheduled = false;
    // A pass starts as many jobs as the limits allow rather than one: with one a pass, small
    // files could start no faster than the timer fires. Bounded, so that a run of jobs that
    // finish at once (local ones) cannot hold the event loop; the rest go in the next pass.
    for (int started = 0; started < hardMaximumActiveJob(); ++started) {
        // When nothing more can start, no timer is armed; the next pass waits for another call to
        // scheduleNextJob().
        if (!_rootJob || !startNextJob())
            return;
    }
    scheduleNextJob();
}

// Returns whether a job was started. The caller must have checked _rootJob, which is used here
// without a test.
bool QuenmarkPropagator::startNextJob()
{
    const int activeJobs = _activeJobList.size();
    const int maximumTransfers = maximumActiveTransferJob();
    if (activeJobs < maximumTransfers)
        return _rootJob->scheduleSelfOrChild();
    if (activeJobs < hardMaximumActiveJob()) {
        // Jobs likely to end soon do not use up a transfer slot. With 6 parallel jobs the transfer
        // limit is 3; if two of the first three active jobs are quick, the bound rises to 5, so a
        // fourth and a fifth may start. The hard limit of 6 still applies.
        int likelyFinishedQuickly = 0;
        for (int i = 0; i < maximumTransfers && i < activeJobs; ++i) {
            if (_activeJobList.at(i)->isLikelyFinishedQuickly())
                ++likelyFinishedQuickly;
        }
        if (activeJobs < maximumTransfers + likelyFinishedQuickly) {
            qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << activeJobs;
            return _rootJob->scheduleSelfOrChild();
        }
    }
    return false;
}

void QuenmarkPropagator::abort()
{
    if (_abortRequested)
        return;
    _abortRequested = true;

    if (_rootJob) {
        // emitFinished() clears _abortRequested, so abort() can get here again for the same root
        // job; the unique connection keeps the signal from being connected twice.
        connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &QuenmarkPropagator::emitFinished,
                Qt::UniqueConnection);
        // Not inside the caller, which may be a job in the middle of its own processing.
        QMetaObject::invokeMethod(_rootJob.get(), "abort", Qt::QueuedConnection,
                                  Q_ARG(HKV::PropagatorJob::AbortType, PropagatorJob::Asynchronous));
        // Falls back to a synchronous abort if the root job has not finished aborting in time.
        QTimer::singleShot(_abortTimeoutMsec, this, &QuenmarkPropagator::abortTimeout);
    } else {
        emitFinished(SyncFileItem::NormalError);
    }
}

// The timer is not cancelled when the abort ends earlier, so this can also run afterwards;
// _finishedEmitted then stops a second finished().
void QuenmarkPropagator::abortTimeout()
{
    if (_rootJob)
        _rootJob->abort(PropagatorJob::Synchronous);
    emitFinished(SyncFileItem::NormalError);
}

// Several paths lead here, and the first status to arrive is the one reported.
void QuenmarkPropagator::emitFinished(SyncFileItem::Status status)
{
    if (!_finishedEmitted)
        Q_EMIT finished(status);
    _abortRequested = false;
    _finishedEmitted = true;
}

// The critical limit is compared with the plain free space, the low limit with what remains after
// the jobs' committed bytes. With the default limits, 1200000000 free and 300000000 committed
// leaves 900000000, which is SpaceLow, while 500000000 free is SpaceCritical whatever is
// committed. A negative reading means that the free space is unknown, and it does not hold up the
// sync.
QuenmarkPropagator::DiskSpaceState QuenmarkPropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    if (freeBytes < 0)
        return SpaceOk;
    if (freeBytes < criticalFreeSpaceLimit())
        return SpaceCritical;
    const qint64 committed = _rootJob ? _rootJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit())
        return SpaceLow;
    return SpaceOk;
}

QString QuenmarkPropagator::fullLocalPath(const QString &relative) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localPath, relative));
}

// The relative path must come without a leading slash: "/Docs/" and "a/b" give "/Docs/a/b".
QString QuenmarkPropagator::fullRemotePath(const QString &relative) const
{
    return _remotePath + relative;
}

// The reverse of fullRemotePath(): with "/Docs/" as the remote folder, "/Docs/a/b" loses its first
// 6 characters and becomes "a/b". The prefix is cut by length and not compared, so the path must
// lie below the remote folder.
QString QuenmarkPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    QString path = _remotePath == QLatin1String("/") ? fullRemotePath : fullRemotePath.mid(_remotePath.size());
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString QuenmarkPropagator::adjustRenamedPath(const QString &path) const
{
    // The qualified name is needed because this method hides the free function of the same name.
    return HKV::adjustRenamedPath(_movedDirectories, path);
}

bool QuenmarkPropagator::localPathContainsSymlink(const QString &relative) const
{
    return FileSystem::pathContainsSymlink(_localPath, relative);
}

QString QuenmarkPropagator::symlinkNotSupportedMessage()
{
    // Uses the translation context of another class, so the text must stay identical to the string
    // translated there.
    return QCoreApplication::translate("HKV::ProcessDirectoryJob", "Symbolic links are not supported in syncing.");
}

// Without an exclude list nothing counts as excluded.
bool QuenmarkPropagator::isExcluded(const QString &relative) const
{
    return _excludedFiles && _excludedFiles->isExcluded(_localPath + relative, _localPath, _ignoreHiddenFiles);
}

// Tells whether the folder holds an entry whose name differs from the given one only in case. The
// answer is false for an empty path and where the file system does not preserve case in the sense
// of fsCasePreserving().
bool QuenmarkPropagator::localFileNameClash(const QString &relative)
{
    const QString file = _localPath + relative;
    if (relative.isEmpty() || !Utility::fsCasePreserving())
        return false;

    // Compared without a name filter: a filter would give "*", "?" and "[" in the file name their
    // wildcard meaning and match other files.
    const QFileInfo fileInfo(file);
    const QString fileName = fileInfo.fileName();
    // Hidden and system entries are listed too, since they occupy a name just as visible ones do.
    const QStringList entries
            = fileInfo.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList sameNames;
    for (const QString &entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
            sameNames.append(entry);
    }
    // A single entry with exactly this name is the file itself and no clash. For "Readme.txt",
    // finding only "readme.txt" is a clash, and so is finding both spellings.
    if (sameNames.size() > 1 || (sameNames.size() == 1 && sameNames.first() != fileName)) {
        qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << sameNames.first();
        return true;
    }
    return false;
}

bool QuenmarkPropagator::hasCaseClashAccessibilityProblem(const QString &relative)
{
    Q_UNUSED(relative)
    return false;
}

void QuenmarkPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    Q_EMIT progress(item, bytes);
}

// Failed items are announced through itemCompleted() just like successful ones; only the log level
// differs.
void QuenmarkPropagator::emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }
    Q_EMIT itemCompleted(item, category);
}

void QuenmarkPropagator::addToBulkUploadBlackList(const QString &path)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << path;
    _bulkUploadBlackList.insert(path);
}

void QuenmarkPropagator::removeFromBulkUploadBlackList(const QString &path)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << path;
    _bulkUploadBlackList.remove(path);
}

bool QuenmarkPropagator::isInBulkUploadBlackList(const QString &path) const
{
    return _bulkUploadBlackList.contains(path);
}

} // namespace HKV
