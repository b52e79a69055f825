/*
 * Carries out on the local disk what a sync decided there: removing files and folders, creating
 * folders and renaming entries, and then bringing the sync journal into line with the result. A
 * job's start() first tests the paths for leaving the sync folder, running through a symlink or
 * clashing in letter case, then changes the disk, then the journal, and reports through done().
 * Files are compared with their journal records before they are deleted, so that content written
 * since discovery is kept. For a folder removal, removeRecursively() and its helpers note in
 * member flags what stayed and why, and start() reads those flags to decide whether the folder's
 * records stay or go.
 */
#include "propagatorjobs.h"

#include "account.h"
#include "capabilities.h"
#include "caseclashcopy.h"
#include "filesystem.h"
#include "logger.h"
#include "metadatafailure.h"
#include "propagateremotemove.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "brackwind.sync.propagator.localremove", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "brackwind.sync.propagator.localmkdir", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalRename, "brackwind.sync.propagator.localrename", QtInfoMsg)

namespace {

// Journal path of an absolute path below root; nothing when it lies outside.
std::optional<QString> toJournalPath(const QString &root, const QString &path)
{
    // Both sides are brought to forward slashes and have "." and ".." folded away first, so that
    // "/sync/a/../b" is compared as "/sync/b".
    const QString cleanRoot = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString cleanPath = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // An empty root has to stop here: QDir takes an empty path as the current directory, and the
    // result would be measured from wherever the process runs.
    if (cleanRoot.isEmpty() || cleanPath.isEmpty())
        return std::nullopt;
    // With the root "/sync", "/sync/a/b" becomes "a/b" and "/other" becomes "../other", which the
    // test further down rejects.
    QString relative = QDir::cleanPath(QDir::fromNativeSeparators(QDir(cleanRoot).relativeFilePath(cleanPath)));
    // The root itself is a valid input. It gives the empty path, which callers can tell from the
    // nullopt of a path outside.
    if (relative == QLatin1String("."))
        relative.clear();
    // A path on another Windows drive has no relative form and comes back absolute, hence the
    // first test. The slash in "../" matters: a file named "..notes" in the root is inside and
    // passes.
    if (QDir::isAbsolutePath(relative) || relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")))
        return std::nullopt;
    return relative;
}

// A free function has no tr() of its own, so the translation context is spelled out. Used by all
// three jobs when a path fails isSafeRelativePath().
QString outsideSyncRootText(const QString &relative)
{
    return QCoreApplication::translate("HKV::PropagateItemJob", "The path %1 lies outside the sync folder")
            .arg(QDir::toNativeSeparators(relative));
}

// Works on the text of the path without asking the disk: "/sync/a/b" gives "/sync/a". A trailing
// slash would give the folder itself instead of its parent, so pass paths without one.
QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Call this from inside a catch block. It rethrows the exception being handled to find out its
// type, and a bare throw with no exception in flight ends the program.
void warnParentAccessException(const char *what)
{
    try {
        throw;
    } catch (const std::filesystem::filesystem_error &e) {
        // The derived type has to be caught before std::exception, or the two paths it carries
        // would not reach the log.
        qCWarning(lcPropagateLocalMkdir) << what << e.what() << FileSystem::fromFilesystemPath(e.path1())
                                         << FileSystem::fromFilesystemPath(e.path2());
    } catch (const std::exception &e) {
        qCWarning(lcPropagateLocalMkdir) << what << e.what();
    } catch (...) {
        qCWarning(lcPropagateLocalMkdir) << what;
    }
}

// Makes a read-only parent writable; true when it must be made read-only again.
bool unlockParent(QuenmarkPropagator *propagator, const QString &parent)
{
    // An exception is logged and ends in false, so the caller goes on. If the parent is in fact
    // not writable, the disk operation that follows fails and reports it.
    try {
        if (FileSystem::isFolderReadOnly(FileSystem::toFilesystemPath(parent))) {
            FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT propagator->touchedFile(parent);
            return true;
        }
    } catch (...) {
        warnParentAccessException("exception when checking parent folder access rights");
    }
    return false;
}

// Whether a local file is as the journal recorded it, so that discovery saw what stands there: a
// file written since holds content found nowhere else. A dehydrated placeholder holds nothing.
bool isAsRecorded(QuenmarkPropagator *propagator, const QString &relative, const QString &absolute)
{
    // Asked before the journal, so a dehydrated placeholder passes even when it has no usable
    // record.
    if (propagator->syncOptions()._vfs->isDehydratedPlaceholder(absolute))
        return true;
    SyncJournalFileRecord record;
    // A failed lookup, a missing row and a row describing a folder all count as "not as recorded".
    // That is the cautious answer, since callers keep the file on false.
    if (!propagator->journal()->getFileRecord(relative, &record) || !record.isValid() || record.isDirectory())
        return false;
    // Size and modification time are the two recorded values compared; the recorded checksum is
    // not consulted.
    return !FileSystem::fileChanged(absolute, record._fileSize, record._modtime);
}

// A case-clash copy's name keeps it out of the uploads, unless the server takes conflict files.
bool isCaseClashCopyNotUploaded(QuenmarkPropagator *propagator, const QString &relative)
{
    // The name alone decides, so this also holds for a copy that has no clash record in the
    // journal.
    return Utility::isCaseClashConflictFile(relative) && !propagator->account()->capabilities().uploadConflictFiles();
}

// The same for a conflict copy of either kind.
bool isConflictCopyNotUploaded(QuenmarkPropagator *propagator, const QString &relative)
{
    // In removeRecursively() the case-clash copies have been sorted out before this is asked, so
    // there it picks out the other kind.
    return Utility::isConflictFile(relative) && !propagator->account()->capabilities().uploadConflictFiles();
}

// The counterpart of unlockParent(). Call it only when that returned true, otherwise a folder that
// was writable before would end up read-only.
void relockParent(QuenmarkPropagator *propagator, const QString &parent)
{
    try {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
        Q_EMIT propagator->touchedFile(parent);
    } catch (...) {
        warnParentAccessException("exception when checking parent folder access rights");
    }
}

} // namespace

// Takes the leading eight bytes of the full id. An id shorter than that comes back whole, as
// QByteArray::left() does not pad.
QByteArray localFileIdFromFullId(const QByteArray &fullId)
{
    return fullId.left(8);
}

// Local remove

PropagateLocalRemove::PropagateLocalRemove(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

// After the checks the item goes one of three ways: to the trash, through removeRecursively() for
// a folder, or through a single delete for a file. What was removed, or was gone already, ends at
// the bottom, where the journal record is dropped. A failed removal returns before that, so the
// record stays and the next run meets the deletion again.
void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryLogLine;

    const SyncOptions &options = propagator()->syncOptions();
    // Either the general option or the item's own asks for the trash. The item's options are
    // compared for equality, so further flags set beside MoveToClientTrashBin make the comparison
    // false.
    _moveToTrash = options._moveFilesToTrash
            || _item->_synchronizationOptions
                    == SyncFileItem::SynchronizationOptions(SyncFileItem::MoveToClientTrashBin);
    if (propagator()->_abortRequested)
        return;

    // Has to come before the path is joined to the sync folder and used on disk: a path with ".."
    // in it could otherwise delete something outside the folder.
    if (!FileSystem::isSafeRelativePath(_item->_file)) {
        done(SyncFileItem::NormalError, outsideSyncRootText(_item->_file), ErrorCategory::GenericError);
        return;
    }
    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    // Deleting through a link would remove files at the place it points to, which may not be part
    // of the sync at all. The record is dropped, the disk is left alone, and the item ends as
    // ignored.
    if (propagator()->localPathContainsSymlink(_item->_file)) {
        qCWarning(lcPropagateLocalRemove)
                << "Do not delete through a symlink, dropping the stale record" << _item->_file;
        // The journal is addressed by _discoveredPath and the disk by _file. The two can differ,
        // so they must not be swapped here or in the calls further down.
        if (!propagator()->journal()->deleteFileRecord(_item->_discoveredPath, _item->isDirectory()))
            qCWarning(lcPropagateLocalRemove) << "could not delete file record from local DB" << _item->_discoveredPath;
        propagator()->journal()->commit(QStringLiteral("Local remove symlink"));
        done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
        return;
    }

    // The name on disk differs in letter case from the one meant. On a disk that does not tell the
    // two apart, deleting by this path would hit the other entry.
    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
             tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
             ErrorCategory::GenericError);
        return;
    }

    Vfs *vfs = options._vfs.data();
    // A placeholder the user wrote into holds content found nowhere else: it stays as a conflict
    // copy of the file it stood for, and only its record goes.
    if (vfs->mode() == Vfs::WithSuffix && _item->_type == VAzerEnums::ItemTypeVirtualFile
        && _item->_file.endsWith(vfs->fileSuffix())
        && propagator()->isWrittenPlaceholder(_item->_file, _item->_previousModtime)) {
        QString error;
        // On success control goes on below. The virtual file type rules out the trash, a
        // placeholder that has moved away fails the fileExists() test, and so just the record is
        // left to delete.
        if (!propagator()->createConflict(_item, associatedComposite(), &error, _item->_file)) {
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
            return;
        }
    }
    // A dehydrated placeholder holds nothing worth keeping; everything else may go to the trash.
    bool trashUsable = _item->_type != VAzerEnums::ItemTypeVirtualFile && !vfs->isDehydratedPlaceholder(filename);
    QFileInfo info(filename);
    if (info.isDir()) {
        // A folder that may not be written cannot be moved; it is deleted instead.
        if (FileSystem::isFolderReadOnly(FileSystem::toFilesystemPath(info.absoluteFilePath())))
            trashUsable = false;
    } else if (!FileSystem::isWritable(filename, info)) {
        // With trashUsable false the item is deleted directly further down, even where the trash
        // was asked for.
        trashUsable = false;
    }

    bool removed = false;
    if (_moveToTrash && trashUsable) {
        // An entry that is already gone is what the removal wanted, so it is logged and counted as
        // removed and its record still goes.
        if (FileSystem::fileExists(filename, info)) {
            // Lives until the end of this block, so it also covers the early return after a failed
            // move.
            FileSystem::FilePermissionsRestore parentWritable(parentOf(filename),
                                                              FileSystem::FolderPermissions::ReadWrite);
            QString error;
            Q_EMIT propagator()->touchedFile(filename);
            if (!FileSystem::moveToTrash(filename, &error)) {
                // The user asked to keep deleted files: deleting it for good would lose what may
                // exist nowhere else. The item fails and the entry stays for the next run.
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << error;
                done(SyncFileItem::NormalError,
                     tr("Could not move %1 to the trash: %2").arg(QDir::toNativeSeparators(filename), error),
                     ErrorCategory::GenericError);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
        removed = true;
    }

    if (!removed) {
        const QString temporaryError = tr("Temporary error when removing local item removed from server.");
        if (_item->isDirectory()) {
            // The empty string stands for the item's own folder. If the folder is missing there is
            // nothing to walk, and the removal counts as complete.
            const TreeRemoval removal
                    = FileSystem::fileExists(filename) ? removeRecursively(QString()) : TreeRemoval::Removed;
            // By now removeRecursively() has dropped the records of what did go. The item's own
            // record is still there, so the next run takes up the rest.
            if (removal == TreeRemoval::Failed) {
                done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
                return;
            }
            if (removal == TreeRemoval::KeptUnseen) {
                // Must run after the tree was walked and before the flags are read. Deleting the
                // unchanged files may have freed the base names, and this call sets
                // _renamedCaseClashCopy or _keptCaseClashCopy, on which the choices below depend.
                renameWrittenCaseClashCopies();
                // What stayed was written after discovery, or is a case-clash copy. Without records
                // below it the folder reads as new to the next run, which uploads what it holds
                // but the copies, whose names keep them out.
                const QString native = QDir::toNativeSeparators(filename);
                // These three flags stand for content that the next run can upload. A folder left
                // with just an excluded file has all three false and keeps its records; a single
                // file written since discovery is enough to take the other way.
                if (!_keptWrittenFile && !_renamedCaseClashCopy && !_placeholderCopyGoesUp) {
                    // Nothing of it ever goes up: with its records the folder stays the one the
                    // server deleted, and no run makes it there again, empty.
                    propagator()->journal()->commit(QStringLiteral("Local remove"));
                    // One message is shown even if several kinds stayed, and the first flag that
                    // holds wins. With a written placeholder and an excluded file both left
                    // behind, the text speaks of the placeholder. With none of the three flags
                    // set, case-clash copies are what remains.
                    QString message;
                    if (_keptWrittenPlaceholder)
                        message = tr("The folder %1 was not removed: placeholders in it were written into, and are "
                                     "kept as conflict copies. They stay here, and are not uploaded")
                                          .arg(native);
                    else if (_keptConflictCopy)
                        message = tr("The folder %1 was not removed: it holds conflict copies. They stay here, and "
                                     "are not uploaded")
                                          .arg(native);
                    else if (_keptExcludedFile)
                        message = tr("The folder %1 was not removed: it holds files excluded from the sync. They "
                                     "stay here, and are not uploaded")
                                          .arg(native);
                    else
                        message = tr("The folder %1 was not removed: it holds case-clash copies. They stay here, and "
                                     "are not uploaded under these names")
                                          .arg(native);
                    // Unlike keepForTheNextRun(), this does not ask for another sync, which would
                    // find the same folder and the same files again.
                    done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
                    return;
                }
                // If neither a written placeholder, a written file nor a kept copy is flagged, a
                // renamed case-clash copy must be the reason for being here:
                // _placeholderCopyGoesUp is set only after _keptWrittenPlaceholder. That is why
                // the second text can speak of copies taking the names of their files.
                QString message;
                if (_keptWrittenPlaceholder)
                    message = tr("The folder %1 was not removed: placeholders in it were written into, and are kept "
                                 "as conflict copies")
                                      .arg(native);
                else if (!_keptWrittenFile && !_keptCaseClashCopy)
                    message = tr("The folder %1 was not removed: case-clash copies in it were written into. They "
                                 "take the names of their files, and will be uploaded")
                                      .arg(native);
                else if (_keptCaseClashCopy)
                    message = tr("The folder %1 was not removed: it holds files written since the sync started, "
                                 "which will be uploaded, and case-clash copies, which stay here and are not "
                                 "uploaded under these names")
                                      .arg(native);
                else
                    message = tr("The folder %1 was not removed: it holds files written since the sync started, "
                                 "which will be uploaded")
                                      .arg(native);
                // The folder flag takes the rows below along with the folder's own, which is what
                // makes the whole folder read as new.
                keepForTheNextRun(_item->_discoveredPath, true, message);
                return;
            }
        } else if (FileSystem::fileExists(filename)) {
            // An item without a discovered path is looked up under its present one.
            const QString recorded = _item->_discoveredPath.isEmpty() ? _item->_file : _item->_discoveredPath;
            // A case-clash copy has no file record: the journal knows it by its clash record.
            const ConflictRecord caseClash = propagator()->journal()->caseConflictRecordByPath(recorded);
            // The clash record is asked before isAsRecorded(). With no file record a case-clash
            // copy fails that test even when untouched, and would be kept as if the user had
            // written it.
            if (caseClash.isValid() && !CaseClashCopy::isAsWritten(caseClash, filename)) {
                // The user wrote into the copy, or an older journal did not record it: what it
                // holds may exist nowhere else. Its clash record stays, so it is never uploaded.
                qCInfo(lcPropagateLocalRemove) << "keeping the case-clash copy" << filename;
                const QString native = QDir::toNativeSeparators(filename);
                // Two reasons end here with different texts. If the record knows nothing of the
                // copy, it cannot be said whether it changed; if it does, the comparison showed a
                // change.
                done(SyncFileItem::SoftError,
                     !caseClash.knowsCopy()
                             ? tr("The file %1 was not removed: it is not known whether it was changed after it was "
                                  "stored under this name because of a case clash")
                                       .arg(native)
                             : tr("The file %1 was not removed: it was changed after it was stored under this name "
                                  "because of a case clash")
                                       .arg(native),
                     ErrorCategory::GenericError);
                return;
            }
            // Has to come before the general test below, which would drop the record and promise
            // an upload that the copy's name prevents.
            if (!caseClash.isValid() && !isAsRecorded(propagator(), recorded, filename)
                && isCaseClashCopyNotUploaded(propagator(), recorded)) {
                // A case-clash copy the journal knows nothing of: its name keeps it out of the
                // uploads, so it stays as it is, and no run would do more with it.
                qCInfo(lcPropagateLocalRemove) << "keeping the case-clash copy without a record" << filename;
                done(SyncFileItem::SoftError,
                     tr("The file %1 was not removed: it is not known whether it was changed after it was stored "
                        "under this name because of a case clash. It stays here, and is not uploaded under this name")
                             .arg(QDir::toNativeSeparators(filename)),
                     ErrorCategory::GenericError);
                return;
            }
            // The same comparison again, now for files whose names do not keep them out, so the
            // promise of an upload can be made.
            if (!caseClash.isValid() && !isAsRecorded(propagator(), recorded, filename)) {
                // Saved since discovery: what it holds now exists nowhere else. Without its record
                // the next run meets it as a new file and uploads it.
                qCInfo(lcPropagateLocalRemove) << "keeping" << filename << "written since discovery";
                keepForTheNextRun(recorded, false,
                                  tr("The file %1 was not removed: it was written since the sync started, and will "
                                     "be uploaded")
                                          .arg(QDir::toNativeSeparators(filename)));
                return;
            }
            // Reached when a file record or a clash record vouches for the content, so the delete
            // loses nothing that was written here since.
            FileSystem::FilePermissionsRestore parentWritable(parentOf(filename),
                                                              FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT propagator()->touchedFile(filename);
            QString error;
            // On failure the journal has not been touched yet, so the file and its record still
            // agree and the removal can be tried again.
            if (!FileSystem::remove(filename, &error)) {
                qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << error;
                done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
                return;
            }
        }
    }

    // A file that was no longer on disk also arrives here, as neither branch above applied to it.
    // Its absence is no error and its record is cleaned up as usual.
    propagator()->reportProgress(*_item, 0);
    // Deleted elsewhere: the files' keys its newest document named are of no use any more.
    if (_item->isDirectory())
        propagator()->journal()->deleteE2EeFolderNamedAtAndBelow(_item->_discoveredPath);
    // The disk has already changed at this point. The item still fails if the row cannot be
    // deleted, because a row left behind would describe something that is gone.
    if (!propagator()->journal()->deleteFileRecord(_item->_discoveredPath, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << _item->_discoveredPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_discoveredPath),
             ErrorCategory::GenericError);
        return;
    }
    propagator()->journal()->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Deletes the tree at the item's path plus the given one and sorts the outcome: Removed when
// nothing stayed, KeptUnseen when the leftovers are there on purpose, Failed for the rest. Journal
// rows are dropped here only when part of the tree stayed; after a full removal start() drops them
// all at once through the item's own record.
PropagateLocalRemove::TreeRemoval PropagateLocalRemove::removeRecursively(const QString &path)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + path);
    FileSystem::FilePermissionsRestore parentWritable(parentOf(absolute), FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    Q_EMIT propagator()->touchedFile(absolute);

    QList<QPair<QString, bool>> deleted;
    QStringList kept;
    QStringList failed;
    QString conversionError;
    const auto onDeleted = [&](const QString &entry, bool isDir) {
        const auto journalPath = toJournalPath(propagator()->localPath(), entry);
        if (!journalPath) {
            // The callback cannot stop the walk, so the error is remembered and turns the result
            // into Failed at the end.
            conversionError = tr("Filesystem path is outside the sync root");
            return;
        }
        // A folder can be deleted only once it is empty, so its contents are reported before it.
        // Prepending turns that round: "a/b/x" followed by "a/b" is stored as "a/b", "a/b/x", and
        // the loop below meets the folder first.
        deleted.prepend({*journalPath, isDir});
    };
    const auto onError = [&failed](const QString &entry, bool) { failed.append(entry); };
    // Decides for an entry whether it goes, and returns false when it stays. Entries left on
    // purpose are also put into kept, which is how they are later told from real failures. The
    // order of the tests matters, as each later one relies on the earlier ones having taken their
    // cases out.
    const auto removeEntry = [this, &kept](const QString &entry, QString *error) {
        // Entries that exist only here go to the trash; when that fails they stay.
        if (_clientTrashBinPaths.contains(entry))
            return FileSystem::moveToTrash(entry, error);
        // Only what discovery saw goes; a file saved since stays for the next run.
        const auto journalPath = toJournalPath(propagator()->localPath(), entry);
        // Usually moves the content aside under a conflict name, so the path noted in kept may no
        // longer exist. It still serves to explain why the folders above it could not be deleted.
        if (journalPath && keepWrittenPlaceholder(*journalPath)) {
            kept.append(entry);
            return false;
        }
        // Comes before isAsRecorded(), which a copy fails for lack of a file record. Otherwise an
        // untouched copy of a deleted server file would be kept and reported as newly written.
        if (journalPath && isCaseClashCopyNotUploaded(propagator(), *journalPath)) {
            // The clash went with the server's folder. A copy as the client wrote it holds the
            // server's deleted file and goes with it; what the user wrote waits for the rest to go.
            const ConflictRecord record = propagator()->journal()->caseConflictRecordByPath(*journalPath);
            if (record.isValid() && CaseClashCopy::isAsWritten(record, entry))
                return FileSystem::remove(entry, error);
            qCInfo(lcPropagateLocalRemove) << "keeping the case-clash copy" << entry;
            // A copy with a record has a base name to return to and is queued for
            // renameWrittenCaseClashCopies(). One without a record has none, so it is flagged as
            // kept straight away.
            kept.append(entry);
            if (record.isValid())
                _writtenCaseClashCopies.append(*journalPath);
            else
                _keptCaseClashCopy = true;
            return false;
        }
        // Of the three flags set here, only _keptWrittenFile means an upload will follow. A
        // conflict copy and an excluded file stay behind without one, so on their own they leave
        // the folder's records in place.
        if (journalPath && !isAsRecorded(propagator(), *journalPath, entry)) {
            qCInfo(lcPropagateLocalRemove) << "keeping" << entry << "written since discovery";
            kept.append(entry);
            if (isConflictCopyNotUploaded(propagator(), *journalPath))
                _keptConflictCopy = true;
            else if (propagator()->isExcluded(*journalPath))
                _keptExcludedFile = true;
            else
                _keptWrittenFile = true;
            return false;
        }
        return FileSystem::remove(entry, error);
    };
    const bool success = FileSystem::removeRecursively(absolute, onDeleted, nullptr, onError, removeEntry);

    if (!success) {
        // Part of the tree stayed: forget what did go, keep the item's own record.
        QString deletedFolder;
        // Deleting a folder's record takes the rows below it too, so entries inside the last
        // folder handled are skipped. If that delete fails, deletedFolder stays as it was and the
        // contents are tried one by one.
        for (const auto &[entryPath, isDir] : std::as_const(deleted)) {
            if (!deletedFolder.isEmpty() && isPathInsideDeletedDir(entryPath, deletedFolder))
                continue;
            if (propagator()->journal()->deleteFileRecord(entryPath, isDir)) {
                if (isDir)
                    deletedFolder = entryPath;
            } else {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << entryPath;
            }
        }
    }
    // Checked even when the walk succeeded: an entry whose journal path could not be worked out
    // must not be reported as cleanly removed.
    if (!conversionError.isEmpty()) {
        qCWarning(lcPropagateLocalRemove)
                << "Failed to convert a deleted filesystem path to a journal path:" << conversionError;
        return TreeRemoval::Failed;
    }
    if (success)
        return TreeRemoval::Removed;
    // Failures that are only the kept files and the folders holding them.
    const bool onlyKept = !kept.isEmpty() && std::all_of(failed.cbegin(), failed.cend(), [&kept](const QString &entry) {
        // A failure is excused if it is a kept entry or a folder above one. With "a/b/x" kept,
        // failures at "a/b/x", "a/b" and "a" pass, while one at "a/c" makes the whole result
        // Failed. The added slash prevents a kept "a/bc/x" from excusing a failure at "a/b".
        return std::any_of(kept.cbegin(), kept.cend(), [&entry](const QString &keptEntry) {
            return keptEntry == entry || keptEntry.startsWith(entry + QLatin1Char('/'));
        });
    });
    return onlyKept ? TreeRemoval::KeptUnseen : TreeRemoval::Failed;
}

// Ends the job through done(), so the caller has to return right after it. Taking the record away
// and asking for another sync belong together: without its row the entry reads as new, and the
// further run is what picks it up.
void PropagateLocalRemove::keepForTheNextRun(const QString &recorded, bool isDirectory, const QString &message)
{
    if (!propagator()->journal()->deleteFileRecord(recorded, isDirectory))
        qCWarning(lcPropagateLocalRemove) << "could not delete file record from local DB" << recorded;
    propagator()->journal()->commit(QStringLiteral("Local remove"));
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
}

// Gives the copies queued by removeRecursively() the names of the files they clashed with, so that
// they are no longer held back by their own. A copy that cannot be renamed keeps its name and its
// clash record.
void PropagateLocalRemove::renameWrittenCaseClashCopies()
{
    for (const QString &copy : std::as_const(_writtenCaseClashCopies)) {
        // Read before the clash record is deleted further down, as the base name is found nowhere
        // else.
        const QString base = QString::fromUtf8(propagator()->journal()->caseConflictRecordByPath(copy).initialBasePath);
        const QString copyPath = propagator()->fullLocalPath(copy);
        const QString basePath = propagator()->fullLocalPath(base);
        // Used for the folder listing and for the bare file name that the entries are compared
        // with.
        const QFileInfo baseInfo(basePath);
        // The base name is free when nothing in the copy's folder bears it in any letter case, as
        // the disk may not tell those apart; the rename never replaces what came meanwhile.
        const QStringList names
                = baseInfo.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // Besides being unused, the base must lie in the copy's own folder. A base path recorded
        // elsewhere would move the file out of the folder being dealt with.
        const bool free = FileSystem::isSafeRelativePath(base) && parentOf(basePath) == parentOf(copyPath)
                && std::none_of(names.cbegin(), names.cend(), [&baseInfo](const QString &name) {
                              // If "notes.txt" still stands there, a copy whose base is
                              // "Notes.txt" does not get it. Hidden and system entries are part of
                              // the list, so they block a name as well.
                              return name.compare(baseInfo.fileName(), Qt::CaseInsensitive) == 0;
                          });
        QString error;
        Q_EMIT propagator()->touchedFile(copyPath);
        Q_EMIT propagator()->touchedFile(basePath);
        // When the name is taken the rename is not attempted and the logged error is empty. Either
        // way _keptCaseClashCopy tells start() that a copy stayed under its clash name.
        if (!free || !FileSystem::rename(copyPath, basePath, &error)) {
            qCInfo(lcPropagateLocalRemove)
                    << "keeping the case-clash copy" << copy << "as its base name" << base << "is taken" << error;
            _keptCaseClashCopy = true;
            continue;
        }
        qCInfo(lcPropagateLocalRemove) << "the case-clash copy" << copy << "takes its base name" << base;
        // Goes only after the rename succeeded. Until then it is what ties the copy to its base
        // name and marks it as a case-clash copy.
        propagator()->journal()->deleteCaseClashConflictByPathRecord(copy);
        _renamedCaseClashCopy = true;
    }
}

// True means the entry was dealt with and must not be deleted, whether or not the conflict copy
// could be made. False means it is no written placeholder and the caller's other tests apply.
bool PropagateLocalRemove::keepWrittenPlaceholder(const QString &relative)
{
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // In other modes the suffix marks nothing, and a file that happens to end in it is treated
    // like the rest.
    if (vfs->mode() != Vfs::WithSuffix || !relative.endsWith(vfs->fileSuffix()))
        return false;
    SyncJournalFileRecord record;
    // The recorded modification time is what "written" is measured against, so without a valid row
    // for a virtual file nothing can be said and the answer is false.
    if (!propagator()->journal()->getFileRecord(relative, &record) || !record.isValid()
        || record._type != VAzerEnums::ItemTypeVirtualFile
        || !propagator()->isWrittenPlaceholder(relative, record._modtime))
        return false;
    // Its content exists nowhere else: it goes aside as a conflict copy of its file. No upload
    // follows into a folder the server no longer has; the next run meets the folder as new only
    // where the copy goes up.
    auto placeholder = SyncFileItemPtr::create();
    // A file met while walking the tree has no sync item of its own. This one holds just the
    // paths, time and size taken from the record, for createConflict() to work with.
    placeholder->_file = relative;
    placeholder->_discoveredPath = relative;
    placeholder->_previousModtime = record._modtime;
    placeholder->_previousSize = record._fileSize;
    QString error;
    // Set before the attempt, since the written content stays in the folder on both outcomes and
    // start() has to say so.
    _keptWrittenPlaceholder = true;
    if (!propagator()->createConflict(placeholder, nullptr, &error, relative)) {
        // It stays a placeholder: the folder's records stay too, so that the next run tries again.
        qCWarning(lcPropagateLocalRemove) << "keeping the written placeholder" << relative << error;
        return true;
    }
    qCInfo(lcPropagateLocalRemove) << "kept the written placeholder" << relative << "as a conflict copy";
    // Only after the content has moved aside does the row lose its file. The rows of the folder
    // itself are left for start() to decide on.
    if (!propagator()->journal()->deleteFileRecord(relative))
        qCWarning(lcPropagateLocalRemove) << "could not delete file record from local DB" << relative;
    // Set only when the copy was made and the server takes conflict files. Without it start()
    // keeps the folder's records, as a written placeholder alone gives the next run nothing to
    // upload.
    if (propagator()->account()->capabilities().uploadConflictFiles())
        _placeholderCopyGoesUp = true;
    return true;
}

// Local mkdir

PropagateLocalMkdir::PropagateLocalMkdir(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested)
        return;
    startLocalMkdir();
}

// Clears a file out of the way if the item allows it, creates the folder, sets its permissions and
// writes its record, in that order. A file that may be neither deleted nor moved aside is left
// standing, and mkpath() then fails on it.
void PropagateLocalMkdir::startLocalMkdir()
{
    if (!FileSystem::isSafeRelativePath(_item->_file)) {
        done(SyncFileItem::NormalError, outsideSyncRootText(_item->_file), ErrorCategory::GenericError);
        return;
    }
    if (propagator()->localPathContainsSymlink(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "Do not create a folder through a symlink" << _item->_file;
        done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
        return;
    }
    const QString newDirStr = QDir::toNativeSeparators(propagator()->fullLocalPath(_item->_file));

    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (_deleteExistingFile) {
            // The check is made right before the delete, because the file may have been saved at
            // any time since discovery.
            if (!isAsRecorded(propagator(), _item->_file, newDirStr)) {
                // Written since discovery: the file stays, and the next run sees both changes.
                propagator()->_anotherSyncNeeded = true;
                done(SyncFileItem::SoftError,
                     tr("The file %1 was changed since the sync started; the folder will be created after the next "
                        "sync")
                             .arg(newDirStr),
                     ErrorCategory::GenericError);
                return;
            }
            QString removeError;
            if (!FileSystem::remove(newDirStr, &removeError)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, removeError),
                     ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT) {
            QString error;
            // Moves the file aside under a conflict name so that the folder can take its place.
            // The item is then reported as a conflict at the end, although the folder was created.
            if (!propagator()->createConflict(_item, associatedComposite(), &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        }
    }

    // Has to be settled before mkpath(). Where "docs" exists on a disk that ignores case, creating
    // "Docs" would succeed without making anything, and the record would carry a name the disk
    // does not show.
    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:"
                                         << _item->_file;
        done(SyncFileItem::FileNameClash,
             tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
             ErrorCategory::GenericError);
        return;
    }

    const QString parent = parentOf(newDirStr);
    // The result is kept so that both the failure and the success path lock the parent again, and
    // only if it was locked before.
    const bool parentWasReadOnly = unlockParent(propagator(), parent);
    Q_EMIT propagator()->touchedFile(newDirStr);
    // Creates missing parents as well, and succeeds if the folder is already there, so repeating
    // the job after an interrupted run does no harm.
    const bool created = QDir(propagator()->localPath()).mkpath(_item->_file);
    if (!created) {
        if (parentWasReadOnly)
            relockParent(propagator(), parent);
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDirStr), ErrorCategory::GenericError);
        return;
    }

    // A null permission set means nothing is known, and the folder then stays writable.
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite())
        FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly);
    if (parentWasReadOnly)
        relockParent(propagator(), parent);

    // No server etag equals this one: the next discovery does not take the folder as unchanged.
    SyncFileItem newItem(*_item);
    // Changed on a copy, so that the shared item keeps the etag it came with.
    newItem._etag = "_invalid_";
    const auto result = propagator()->updateMetadata(
            newItem, Vfs::UpdateMetadataTypes(Vfs::DatabaseMetadata) | Vfs::FileMetadata);
    if (const auto failure = metadataUpdateFailure(result, newItem._file)) {
        done(failure->first, failure->second, ErrorCategory::GenericError);
        return;
    }
    propagator()->journal()->deferCommit(QStringLiteral("localMkdir"));
    done(_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success,
         QString(), ErrorCategory::NoError);
}

// Local rename

PropagateLocalRename::PropagateLocalRename(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_discoveredPath;
}

// Renaming a folder changes the path of everything below it, so other jobs wait until it has
// finished. Files have nothing below them and can be renamed side by side.
PropagatorJob::JobParallelism PropagateLocalRename::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : FullParallelism;
}

// Moves the entry on disk if it still has to be moved, then carries its journal rows and pin state
// over to the new path. The item may find its work half done, when an earlier folder rename of the
// same run took it along, and fileAlreadyMoved steers the later steps for that case.
void PropagateLocalRename::start()
{
    if (propagator()->_abortRequested)
        return;

    // A folder above may have been renamed earlier in this run. After "a" became "b", the item
    // recorded as "a/x" has to be looked for at "b/x".
    const QString existingFile = propagator()->adjustRenamedPath(_item->_file);
    // All three are joined to the sync folder below, so one that leaves it must be turned away
    // here, before any disk access.
    for (const QString &path : {existingFile, _item->_renameTarget, _item->_discoveredPath}) {
        if (!FileSystem::isSafeRelativePath(path)) {
            done(SyncFileItem::NormalError, outsideSyncRootText(path), ErrorCategory::GenericError);
            return;
        }
    }
    // The discovered path is not part of this test, as it is only checked for existence and used
    // as a journal key; nothing is moved from or to it.
    for (const QString &path : {existingFile, _item->_renameTarget}) {
        if (propagator()->localPathContainsSymlink(path)) {
            qCWarning(lcPropagateLocalRename) << "Do not rename through a symlink" << path;
            done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
            return;
        }
    }

    const QString existingAbsolute = propagator()->fullLocalPath(existingFile);
    const QString targetAbsolute = propagator()->fullLocalPath(_item->_renameTarget);
    const QString recordedAbsolute = propagator()->fullLocalPath(_item->_discoveredPath);
    const bool recordedExists = FileSystem::fileExists(recordedAbsolute);
    const bool existingExists = FileSystem::fileExists(existingAbsolute);
    // The target alone proves nothing: it has to exist while one of the old places is empty. If
    // renaming "a" to "b" already brought "a/x" to "b/x", the old "a/x" is missing and the move
    // counts as done. In a change from "x.txt" to "X.txt" on a disk that ignores case, all three
    // are found and the rename still takes place.
    const bool fileAlreadyMoved = FileSystem::fileExists(targetAbsolute) && (!recordedExists || !existingExists);

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    PinState pinState = PinState::Unspecified;
    if (!fileAlreadyMoved) {
        // Read before the rename, while the entry still stands at its old path.
        if (const auto state = vfs->pinState(existingFile))
            pinState = *state;
    }
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_discoveredPath << existingFile
                                    << (fileAlreadyMoved ? "original file has already moved"
                                                         : "original file is still there");
    qCDebug(lcPropagateLocalRename) << (recordedExists ? "original file exists" : "original file is missing")
                                    << recordedAbsolute << _item->_discoveredPath;
    qCDebug(lcPropagateLocalRename) << (existingExists ? "existing file exists" : "existing file is missing")
                                    << existingAbsolute << existingFile;

    // Equal paths mean there is nothing to move by this item, and only the journal part below is
    // left to do.
    if (_item->_file != _item->_renameTarget) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingAbsolute << " => " << targetAbsolute;

        // A change of letter case alone would be seen as clashing with the entry's own old name,
        // so it is let through to the rename.
        if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
            && propagator()->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            // A folder is refused outright and stays where it is. A file is handed to
            // createCaseClashConflict() instead, which still ends the item as a name clash.
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                     tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file),
                     ErrorCategory::GenericError);
                return;
            }
            // Discovery found the file as this record says; a write since is the user's.
            SyncJournalFileRecord seen;
            propagator()->journal()->getFileRecord(_item->_discoveredPath, &seen);
            if (const auto error = propagator()->createCaseClashConflict(_item, existingAbsolute, &seen)) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
                return;
            }
            done(SyncFileItem::FileNameClash,
                 tr("File %1 downloaded but it resulted in a local file name clash!")
                         .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
            return;
        }

        const QString targetParent = parentOf(targetAbsolute);
        const QString existingParent = parentOf(existingAbsolute);
        const bool targetParentLocked = unlockParent(propagator(), targetParent);
        // Within one folder the first unlock covers both ends of the move, so the second is
        // skipped and there is just one to undo.
        const bool existingParentLocked = existingParent != targetParent && unlockParent(propagator(), existingParent);
        QString renameError;
        bool renamed;
        {
            // The inner block ends this guard before the parents are made read-only again.
            FileSystem::FilePermissionsRestore writable(existingAbsolute, FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT propagator()->touchedFile(existingAbsolute);
            Q_EMIT propagator()->touchedFile(targetAbsolute);
            renamed = FileSystem::rename(existingAbsolute, targetAbsolute, &renameError);
        }
        // Both parents are restored before the result is looked at, so a failed rename does not
        // leave them writable.
        if (targetParentLocked)
            relockParent(propagator(), targetParent);
        if (existingParentLocked)
            relockParent(propagator(), existingParent);
        if (!renamed) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
    }

    SyncJournalFileRecord oldRecord;
    // If a folder rename took the entry along, moveChildRecords() has already rewritten its row to
    // the adjusted path, so it is looked up there. Otherwise it is still under the path discovery
    // saw.
    const QString oldRecordPath = fileAlreadyMoved ? existingFile : _item->_discoveredPath;
    if (!propagator()->journal()->getFileRecord(oldRecordPath, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_discoveredPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_discoveredPath),
             ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory() && !fileAlreadyMoved) {
        // The children move first: their new rows are written before any old one goes, so a
        // failure leaves every record findable under one of its two paths.
        qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << existingAbsolute << "to"
                                        << targetAbsolute;
        // It calls done() itself on failure, so nothing more may be reported here. The same goes
        // for deleteOldDbRecord().
        if (!moveChildRecords(existingFile))
            return;
    }

    // Safe to do now because what is needed from the old row, its checksum, was read into
    // oldRecord above.
    if (!deleteOldDbRecord(existingFile))
        return;
    if (!vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename)
                << "Could not set pin state of" << _item->_renameTarget << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (!_item->isDirectory()) {
        SyncFileItem newItem(*_item);
        // A rename leaves the content as it was, so the recorded checksum still fits. With no old
        // row the item's own value stands.
        if (oldRecord.isValid())
            newItem._checksumHeader = oldRecord._checksumHeader;
        const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata);
        if (const auto failure = metadataUpdateFailure(result, newItem._file)) {
            done(failure->first, failure->second, ErrorCategory::GenericError);
            return;
        }
    } else if (!fileAlreadyMoved) {
        // Entered only after the disk and the child rows have moved. Entering it before would send
        // path lookups to a place that does not exist yet.
        propagator()->_movedDirectories.insert(_item->_file, _item->_renameTarget);
        // The selective sync settings name folders by path and have to follow the rename. A
        // failure here ends the item with a fatal error, not just an ordinary one.
        if (!PropagateRemoteMove::adjustSelectiveSync(propagator()->journal(), _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
            return;
        }
    }

    if (pinState != PinState::Inherited && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }
    propagator()->journal()->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Rewrites the rows below a renamed folder one child at a time. If it fails halfway, children
// already handled are found under the new path and the rest under the old. It reports failures
// through done(), so the caller only has to return on false.
bool PropagateLocalRename::moveChildRecords(const QString &existingPath)
{
    SyncJournalDb *journal = propagator()->journal();
    // Collected first: the rows are rewritten while the query would still be reading them.
    QList<SyncJournalFileRecord> children;
    if (!journal->getFilesBelowPath(existingPath.toUtf8(),
                                    [&children](const SyncJournalFileRecord &record) { children.append(record); })) {
        done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
             ErrorCategory::GenericError);
        return false;
    }

    for (const SyncJournalFileRecord &child : std::as_const(children)) {
        // The collected path may date from before an earlier rename in this run, so it is first
        // brought up to date.
        const QString oldChildPath = propagator()->adjustRenamedPath(child.path());
        QString newChildPath = oldChildPath;
        // Swaps the leading part by length. With "b/sub" renamed to "c", the first 5 characters of
        // "b/sub/x" are replaced and "c/x" comes out. This relies on the child's path starting
        // with existingPath.
        newChildPath.replace(0, existingPath.size(), _item->_renameTarget);
        qCDebug(lcPropagateLocalRename) << "child rename from" << oldChildPath << "to" << newChildPath;
        // Without this, the new row would be written and then deleted again under the same path,
        // and the child would lose its record.
        if (oldChildPath == newChildPath)
            continue;

        SyncJournalFileRecord oldChild;
        if (!journal->getFileRecord(oldChildPath, &oldChild)) {
            qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << oldChildPath;
            done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
                 ErrorCategory::GenericError);
            return false;
        }
        // No row under the adjusted path is not an error: the copy collected at the start holds
        // the same child and is used instead.
        if (!oldChild.isValid())
            oldChild = child;
        auto movedItem = SyncFileItem::fromSyncJournalFileRecord(oldChild);
        movedItem->_file = newChildPath;
        // The moved row starts without a lock: the token is emptied and the state set to unlocked,
        // whatever the old row said.
        movedItem->_lockToken.clear();
        movedItem->_locked = SyncFileItemEnums::UnlockedItem;
        // Keep this before the delete below. In the other order, a failure between the two steps
        // would leave the child with no record at all.
        const auto written = propagator()->updateMetadata(*movedItem, Vfs::AllMetadata);
        if (!written) {
            qCWarning(lcPropagateLocalRename) << "could not write the moved record" << newChildPath << written.error();
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(written.error()),
                 ErrorCategory::GenericError);
            return false;
        }
        if (!journal->deleteFileRecord(oldChildPath)) {
            qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldChildPath;
            done(SyncFileItem::FatalError, tr("Could not delete file record %1 from local DB").arg(oldChildPath),
                 ErrorCategory::GenericError);
            return false;
        }
    }
    return true;
}

// Calls done() before returning false, so the caller must not report again. A query that fails is
// an error, but finding no row is not: the record's validity is not asked for.
bool PropagateLocalRename::deleteOldDbRecord(const QString &path)
{
    SyncJournalFileRecord record;
    if (!propagator()->journal()->getFileRecord(path, &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << path;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(path),
             ErrorCategory::GenericError);
        return false;
    }
    if (!propagator()->journal()->deleteFileRecord(path)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << path;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(path),
             ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace HKV
