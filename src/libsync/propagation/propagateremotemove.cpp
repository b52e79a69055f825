/*
 * Carries a local rename or move over to the server and then moves the journal's knowledge of the
 * item to the new path. start() works out where the item stands on the server now; if a folder
 * above has already taken it to its target, it goes straight to finalize(), otherwise it sends a
 * MOVE. slotMoveJobFinished() leads to finalize() on a 201 and tries to undo the local rename on a
 * network or HTTP error. finalize() enters moved folders in the propagator's _movedDirectories,
 * and later jobs rely on that through adjustRenamedPath(), so a folder has to be finished before
 * its content is handled.
 */
#include "propagateremotemove.h"

#include "account.h"
#include "asserts.h"
#include "filesystem.h"
#include "locktokenheader.h"
#include "metadatafailure.h"
#include "movejob.h"
#include "propagationerrors.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "brackwind.sync.propagator.remotemove", QtInfoMsg)

PropagateRemoteMove::PropagateRemoteMove(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

// Other jobs wait for a folder's move because the items below it need the new location that
// finalize() records. Files have no such dependants and may run side by side.
PropagatorJob::JobParallelism PropagateRemoteMove::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : FullParallelism;
}

// Emits abortFinished for an asynchronous abort even when no request is running, so the caller is
// not left waiting.
void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

void PropagateRemoteMove::start()
{
    if (propagator()->_abortRequested)
        return;

    // The item's path may be out of date within this run. After "a" was moved to "b", the item
    // "a/x" is found on the server at "b/x", and that is the source to move from.
    const QString origin = propagator()->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;
    // Both ends are checked before either is used for a local path or a request.
    if (!FileSystem::isSafeRelativePath(_item->_renameTarget) || !FileSystem::isSafeRelativePath(origin)) {
        done(SyncFileItem::NormalError, tr("The path %1 lies outside the sync folder").arg(_item->_renameTarget),
             ErrorCategory::GenericError);
        return;
    }

    // With "a" moved to "b", an item "a/x" whose target is "b/x" has nothing left to move; only
    // the local records need updating. Had it also been renamed to "b/y", the paths would differ
    // and a MOVE would follow.
    if (origin == _item->_renameTarget) {
        // An ancestor's move has moved this item on the server already.
        if (!_item->_e2eMangledName.isEmpty()) {
            const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
            SyncJournalFileRecord parentRecord;
            if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
                done(SyncFileItem::NormalError, tr("Error while reading the database"), ErrorCategory::GenericError);
                return;
            }
            const QString remoteParentPath
                    = parentRecord._e2eMangledName.isEmpty() ? parentPath : parentRecord.e2eMangledName();
            // Only the last part of the encrypted path is kept and set behind the parent's path:
            // "p/abc" keeps "abc". A path without a slash gives an empty name and is left as it
            // is.
            const qsizetype nameSlash = _item->_e2eMangledName.lastIndexOf(QLatin1Char('/'));
            const QString encryptedName = nameSlash < 0 ? QString() : _item->_e2eMangledName.mid(nameSlash + 1);
            if (!encryptedName.isEmpty())
                _item->_e2eMangledName = remoteParentPath + QLatin1Char('/') + encryptedName;
        }
        finalize();
        return;
    }

    // The two paths are built differently: the source is relative to the account's DAV root, while
    // the destination also contains the path of the DAV URL. cleanPath removes a doubled slash
    // that joining the two may leave.
    QString remoteSource = propagator()->fullRemotePath(origin);
    QString remoteDestination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
                                                + propagator()->fullRemotePath(_item->_renameTarget));

    HKV_ASSERT(_item->_type != VAzerEnums::ItemTypeVirtualFileDownload
               && _item->_type != VAzerEnums::ItemTypeVirtualFileDehydration);
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // In this mode a placeholder carries a suffix on disk that the server does not know, so it is
    // cut from both remote paths. With a suffix ".ph", "a.txt.ph" is requested as "a.txt". Folders
    // have no suffix.
    if (vfs->mode() == Vfs::WithSuffix && _item->_type != VAzerEnums::ItemTypeDirectory) {
        const QString suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = remoteSource.endsWith(suffix);
        const bool destinationHadSuffix = remoteDestination.endsWith(suffix);
        if (sourceHadSuffix)
            remoteSource.chop(suffix.size());
        if (destinationHadSuffix)
            remoteDestination.chop(suffix.size());

        const QString localTarget = _item->_renameTarget;
        // The name the local file would have if the rename had added or dropped the suffix. A full
        // file meant to be "b.txt" may stand as "b.txt.ph", and a placeholder meant to be
        // "b.txt.ph" may stand as "b.txt".
        QString alternativeTarget = localTarget;
        if (_item->_type == VAzerEnums::ItemTypeFile) {
            HKV_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            alternativeTarget = localTarget + suffix;
        } else if (_item->_type == VAzerEnums::ItemTypeVirtualFile) {
            HKV_ASSERT(sourceHadSuffix && destinationHadSuffix);
            alternativeTarget = localTarget.chopped(suffix.size());
        }
        const QString targetPath = propagator()->fullLocalPath(localTarget);
        const QString alternativePath = propagator()->fullLocalPath(alternativeTarget);
        // The name is corrected only if the expected file is missing and the other one is there,
        // so the replacing rename does not overwrite a file seen at the target. It comes before
        // the MOVE, so a failure here leaves the server unchanged.
        if (!FileSystem::fileExists(targetPath) && FileSystem::fileExists(alternativePath)) {
            QString error;
            if (!FileSystem::uncheckedRenameReplace(alternativePath, targetPath, &error)) {
                done(SyncFileItem::NormalError,
                     tr("Could not rename %1 to %2, error: %3").arg(alternativeTarget, localTarget, error),
                     ErrorCategory::GenericError);
                return;
            }
            qCInfo(lcPropagateRemoteMove)
                    << "Suffix vfs required local rename of" << alternativeTarget << "to" << localTarget;
        }
    }
    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;

    _job = new MoveJob(propagator()->account(), remoteSource, remoteDestination, this);
    // A WebDAV server refuses to move a locked resource unless the request submits the lock's
    // token, which is what the If header does.
    if (_item->_locked == SyncFileItemEnums::LockedItem && !_item->_lockToken.isEmpty()) {
        const auto ifHeader = lockTokenIfHeader(propagator()->account(), remoteSource, _item->_lockToken);
        if (!ifHeader) {
            // The job was never started and is not yet on the active list, so it can be deleted
            // directly and there is no entry to remove.
            delete _job;
            done(SyncFileItem::NormalError, tr("The lock token of %1 is not valid").arg(_item->_file),
                 ErrorCategory::GenericError);
            return;
        }
        _job->setExtraHeader("If", *ifHeader);
    }
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    // Entered only now, which is why the early exits above call done() without touching the list.
    propagator()->_activeJobList.append(this);
    _job->start();
}

// Sorts the answer into three outcomes: an error with an attempt to restore the old local name, an
// unexpected success code, or 201, which goes on to finalize().
void PropagateRemoteMove::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    HKV_ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError) {
        // May also request another sync run through the pointer handed in. For a 412 the status is
        // replaced just below.
        SyncFileItem::Status status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        QString errorText = _job->errorString();
        if (_item->_httpErrorCode == 412) {
            // "Overwrite: F" was refused: something already stands at the new name.
            status = SyncFileItem::Conflict;
            errorText = tr("Could not move %1 to %2: the destination already exists on the server")
                                .arg(_item->_file, _item->_renameTarget);
        }

        // The server still has the old name, so the local item is to go back from _renameTarget to
        // _discoveredPath. Otherwise the two sides would keep different names.
        const QString targetPath = propagator()->fullLocalPath(_item->_renameTarget);
        const QString originalPath = propagator()->fullLocalPath(_item->_discoveredPath);
        bool restored = false;
        // The restore is skipped if either path is unsafe or leads through a symlink, since the
        // rename could then act outside the sync folder. The item is still reported as failed.
        if (FileSystem::isSafeRelativePath(_item->_renameTarget)
            && FileSystem::isSafeRelativePath(_item->_discoveredPath)
            && !propagator()->localPathContainsSymlink(_item->_renameTarget)
            && !propagator()->localPathContainsSymlink(_item->_discoveredPath)) {
            // The folder that gets the item back may be read-only, and a rename into it needs
            // write access. The object lives until the end of this block and so covers the rename.
            FileSystem::FilePermissionsRestore writable(QFileInfo(originalPath).absolutePath(),
                                                        FileSystem::FolderPermissions::ReadWrite);
            restored = FileSystem::rename(targetPath, originalPath);
        }
        if (!restored) {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << originalPath << " to" << targetPath
                                             << " with error:" << _job->errorString() << " and failed to restore it !";
        } else {
            qCWarning(lcPropagateRemoteMove)
                    << "Could not MOVE file" << originalPath << " to" << targetPath
                    << " with error:" << _job->errorString() << " and successfully restored it.";
            SyncFileItem restoredItem(*_item);
            // The copy names the old path as its target, so the journal is written for the place
            // where the item stands again. _item itself keeps the target that was asked for.
            restoredItem._renameTarget = _item->_discoveredPath;
            const auto result = propagator()->updateMetadata(restoredItem, Vfs::AllMetadata);
            // If the journal cannot be updated after the restore, that failure is reported in
            // place of the MOVE's own.
            if (const auto failure = metadataUpdateFailure(result, restoredItem._file)) {
                done(failure->first, failure->second, ErrorCategory::GenericError);
                return;
            }
        }
        // Even a successful restore ends in an error, because the rename the user made did not
        // reach the server.
        done(status, errorText, ErrorCategory::GenericError);
        return;
    }

    // Only 201 is accepted. WebDAV uses 204 for a MOVE that replaced something at the destination,
    // which this request does not allow.
    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                     .arg(_item->_httpErrorCode)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
             ErrorCategory::GenericError);
        return;
    }
    finalize();
}

// Moves the local records to the new path: the journal row, the pin state and, for folders, the
// paths of what lies below. It runs after a successful MOVE and also when an ancestor's move had
// already done the work on the server.
void PropagateRemoteMove::finalize()
{
    SyncJournalDb *journal = propagator()->journal();
    // A folder above that this run renamed here has taken the row along to its new place.
    QString oldRecordPath = _item->_discoveredPath;
    SyncJournalFileRecord oldRecord;
    bool read = journal->getFileRecord(oldRecordPath, &oldRecord);
    // A successful read with an invalid record means there is no row at that path. The path as
    // adjusted by this run's renames is then tried, unless it is the target itself, since the old
    // row gets deleted below.
    if (read && !oldRecord.isValid()) {
        const QString moved = propagator()->adjustRenamedPath(oldRecordPath);
        if (moved != oldRecordPath && moved != _item->_renameTarget) {
            oldRecordPath = moved;
            read = journal->getFileRecord(oldRecordPath, &oldRecord);
        }
    }
    if (!read) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << oldRecordPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(oldRecordPath),
             ErrorCategory::GenericError);
        return;
    }
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // Read before anything is changed, because the old path's pin state is reset to Inherited a
    // few lines further down.
    const auto pinState = vfs->pinState(oldRecordPath);

    // The file may have been moved or deleted locally while the request ran. In that case the old
    // row is kept, and a failure to write the new row or pin state does not fail the item.
    const bool targetExists = FileSystem::fileExists(propagator()->fullLocalPath(_item->_renameTarget));
    if (targetExists) {
        if (!journal->deleteFileRecord(oldRecordPath)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << oldRecordPath;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(oldRecordPath),
                 ErrorCategory::GenericError);
            return;
        }
        if (!vfs->setPinState(oldRecordPath, PinState::Inherited))
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << oldRecordPath << "to inherited";
    }

    SyncFileItem newItem(*_item);
    // A WebDAV lock does not travel with a MOVE, so the row at the new path starts out unlocked
    // and without a token.
    newItem._locked = SyncFileItemEnums::UnlockedItem;
    newItem._lockToken.clear();
    if (oldRecord.isValid()) {
        // A move does not change content, so checksum and size both come from the old row. If the
        // item says 120 bytes and the journal 100, then 100 is written: 120 would sit beside the
        // checksum of the 100-byte content.
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove)
                    << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result && targetExists) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    // A file in use comes back as a valid result, not as an error, and is only a soft error here.
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file),
             ErrorCategory::GenericError);
        return;
    }

    // An inherited state needs no entry of its own. targetExists is tested last so that the state
    // is set in either case, and a failure counts only if the file is there.
    if (pinState && *pinState != PinState::Inherited && !vfs->setPinState(_item->_renameTarget, *pinState)
        && targetExists) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        // From here on adjustRenamedPath() can map paths below the old folder, which start() needs
        // for the items that follow.
        propagator()->_movedDirectories.insert(_item->_file, _item->_renameTarget);
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    // Reached only when the steps above have gone through, so the row and the adjusted list are
    // committed together.
    journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Rewrites the blacklist entries below a moved folder so that they still exclude the same folders.
// Returns false only if the list cannot be read; an unchanged list counts as success.
bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;
    // A trailing slash would be doubled in the prefix built below, and no entry would match it.
    HKV_ASSERT(!from.endsWith(QLatin1Char('/')));
    HKV_ASSERT(!to.endsWith(QLatin1Char('/')));

    // The slash limits the match to whole folder names. Moving "a/b" to "c" turns "a/b/d/" into
    // "c/d/" and "a/b/" into "c/", but leaves "a/bc/" alone.
    const QString fromSlash = from + QLatin1Char('/');
    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(fromSlash)) {
            entry.replace(0, fromSlash.size(), to + QLatin1Char('/'));
            changed = true;
        }
    }
    if (changed)
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    return true;
}

} // namespace HKV
