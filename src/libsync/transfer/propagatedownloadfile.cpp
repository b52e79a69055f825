/*
 * Brings one remote file down into the sync folder, or turns it into a placeholder, and records
 * the result in the journal. start() sorts out symlinks and encrypted parent folders,
 * startAfterIsEncryptedIsChecked() settles the cases that need no transfer, and startDownload()
 * picks a temporary file that startTransfer() fills in a queued call. slotGetFinished() judges the
 * reply, a chain of checksum slots checks the bytes, encrypted content is decrypted, and
 * downloadFinished() renames the temporary file over the target. The journal's download record
 * ties the steps together across runs: it is committed before the temporary file exists and
 * cleared once the file's metadata is stored. Results go through done(), which also takes the job
 * off the shared list of active jobs and gives the parent folder its permissions back.
 */
#include "propagatedownloadfile.h"

#include "accessmanager.h"
#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "directdownloadurl.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "httpcredentials.h"
#include "httplogger.h"
#include "propagatedownloadencrypted.h"
#include "propagationerrors.h"
#include "propagatorcompositejob.h"
#include "quenmarkpropagator.h"
#include "simplefilejob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <unistd.h>

#include <utility>

namespace HKV {

// QtInfoMsg is the default threshold, so the qCDebug lines below stay silent until a logging rule
// turns them on.
Q_LOGGING_CATEGORY(lcPropagateDownload, "brackwind.sync.propagator.download", QtInfoMsg)

namespace {

// Gives the new file the group of the one it replaces; the owner stays the user's.
void preserveGroupOwnership(const QString &fileName, const QFileInfo &fileInfo)
{
    const auto group = static_cast<gid_t>(fileInfo.groupId());
    // A uid of -1 tells chown(2) to leave the owner alone. A failure is logged and goes no
    // further: the download then continues with the group the temporary file already has.
    const int result = ::chown(fileName.toLocal8Bit().constData(), static_cast<uid_t>(-1), group);
    if (result != 0) {
        qCWarning(lcPropagateDownload) << QStringLiteral("preserveGroupOwnership: chown error %1: setting group %2 "
                                                         "failed on file %3")
                                                  .arg(result)
                                                  .arg(group)
                                                  .arg(fileName);
    }
}

// How many downloads waiting in a folder one download names in the journal with its own.
constexpr qsizetype downloadsNamedTogether = 64;

// The files whose job downloads their content into a temporary file at once, without a
// placeholder, a decryption or a check first: they are named ahead of their start.
bool isPlainDownload(const SyncFileItem &item)
{
    // A conflict is left out because its content may turn out equal by checksum, in which case no
    // temporary file is opened. Virtual file types are left out because they may end as a
    // placeholder.
    return item._direction == SyncFileItem::Down && item._type == VAzerEnums::ItemTypeFile && !item.isEncrypted()
            && (item._instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
                || item._instruction == VAzerEnums::VAZER_INSTRUCTION_SYNC);
}

// "a/b/c.txt" gives "a/b"; "c.txt" has no slash and gives an empty string, which stands for the
// sync root.
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

PropagateDownloadFile::PropagateDownloadFile(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    // A download neither locks an encrypted folder nor writes its metadata, and the downloads
    // of a run share the folder's document: they run side by side, as in a plain folder.
    _parallelism = FullParallelism;
}

PropagateDownloadFile::~PropagateDownloadFile() = default;

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    // Judged by size alone. updateMetadata() uses the same test to decide which downloads are
    // worth a warning when they take long.
    return _item->_size < QuenmarkPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    // What is still to be written: with a size of 100, a resume at 30 and 20 bytes received since,
    // 50 remain. The lower bound keeps the result at 0 when more bytes arrive than the listed
    // size.
    return qBound<qint64>(0, _item->_size - _resumeStart - _downloadProgress, _item->_size);
}

// Serves both the GET and the later PATCH for a new checksum, so the two address the same remote
// file. _isEncrypted must be set before either is sent.
QString PropagateDownloadFile::remotePath() const
{
    // The server knows an encrypted file by its encrypted path only.
    if (_isEncrypted && !_item->_e2eMangledName.isEmpty())
        return propagator()->fullRemotePath(_item->_e2eMangledName);
    return propagator()->fullRemotePath(_item->_file);
}

// Shared by the two places that refuse a modification time of zero or less:
// conflictChecksumComputed() and downloadFinished().
QString PropagateDownloadFile::invalidModtimeMessage() const
{
    return tr("File %1 has invalid modified time reported by server. Do not save it.")
            .arg(QDir::toNativeSeparators(_item->_file));
}

// transmissionChecksumValidated() takes an empty result as no preference and keeps the checksum
// type the transfer was checked with.
QByteArray PropagateDownloadFile::contentChecksumType() const
{
    // The server may write the name in any letter case; the checksums know the canonical one.
    return canonicalChecksumType(propagator()->account()->capabilities().preferredUploadChecksumType());
}

void PropagateDownloadFile::start()
{
    // An aborted run returns here without done(), so the item gets no result from this job.
    if (propagator()->_abortRequested)
        return;
    // A symlink among the folders would lead the write to a place other than the one the path
    // names. downloadFinished() asks again, because the folders can change while the transfer
    // runs.
    if (propagator()->localPathContainsSymlink(_item->_file)) {
        qCWarning(lcPropagateDownload) << "Do not download through a symlink" << _item->_file;
        done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
        return;
    }

    // Reset because start() can run a second time, after a failed direct download; the flag is
    // then earned anew through fileMetadataFound.
    _isEncrypted = false;
    const QString parent = parentPath(_item->_file);
    bool parentFound = false;
    auto parentStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    // A false return is a database failure and ends the job. A parent without a record is a
    // different case: the call succeeds, parentFound stays false and the folder counts as not
    // encrypted.
    if (!propagator()->journal()->getFileRecordEncryptionStatus(parent.toUtf8(), &parentFound, &parentStatus)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parent;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parent),
             ErrorCategory::GenericError);
        return;
    }
    const bool parentEncrypted
            = parentFound && parentStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    if (parentEncrypted && propagator()->account()->capabilities().clientSideEncryptionAvailable()) {
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parent, _item, this);
        // The job leaves the active list before it goes on, because the next step adds it again
        // for the checksum or the transfer. Without the removal it would stand in the list twice,
        // and the single removeOne() at the end would leave one entry behind.
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            propagator()->_activeJobList.removeOne(this);
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        // Follows the confirmEntry() call in finalizeDownload(), once the transfer and its
        // checksums are done.
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::entryConfirmed, this,
                &PropagateDownloadFile::decryptDownload);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            // The flag tells the two phases apart: before fileMetadataFound it is false and this
            // job has opened no temporary file, after it there may be downloaded content to drop.
            if (_isEncrypted) {
                // Downloaded, the content has no key to decrypt it: the next run starts afresh.
                FileSystem::remove(_tmpFile.fileName());
                propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            }
            const QString reason = _downloadEncryptedHelper->errorString();
            // No removal from the active list is needed on this path, since done() does it.
            done(SyncFileItem::NormalError,
                 !reason.isEmpty() ? reason
                                   : tr("File %1 cannot be downloaded because encryption information is missing.")
                                             .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
        });
        // Waiting for the folder's document it counts as running, so that no more downloads
        // start meanwhile than may transfer at once.
        propagator()->_activeJobList.append(this);
        // Called after the job was added to the active list, so that a signal sent from within
        // start() would already find the entry it has to take off.
        _downloadEncryptedHelper->start();
        return;
    }
    // Reached when the server lacks the capability, and also when the item itself is marked
    // encrypted although the journal does not record its parent as such.
    if (parentEncrypted || _item->isEncrypted()) {
        // Encrypted content must never take the file's place undecrypted.
        done(SyncFileItem::NormalError,
             tr("File %1 lies in an end-to-end encrypted folder, but the server does not offer end-to-end "
                "encryption")
                     .arg(QDir::toNativeSeparators(_item->_file)),
             ErrorCategory::GenericError);
        return;
    }
    startAfterIsEncryptedIsChecked();
}

// Entered straight from start() for a plain folder, or from the helper's signal for an encrypted
// one. The cases are tried in order: dehydrate, create a placeholder, compare a conflict by
// checksum, and at last transfer. The first two finish the job without any network request.
void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    // Started here and not in start(), so the wait for an encrypted folder's metadata does not
    // count towards the slow connection warning in updateMetadata().
    _jobTimer.start();
    const QSharedPointer<Vfs> vfs = propagator()->syncOptions()._vfs;
    const QString fullPath = propagator()->fullLocalPath(_item->_file);

    if (_item->_type == VAzerEnums::ItemTypeVirtualFileDehydration) {
        makeParentFolderModifiable(fullPath);
        // Dehydrating gives up the local content. A file whose size or time differs from what
        // discovery saw may hold a new edit, so it is left as it is and another sync is asked for.
        if (!FileSystem::verifyFileUnchanged(fullPath, _item->_previousSize, _item->_previousModtime)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        // A shortcut file is first made a placeholder. A failure here is logged without ending the
        // job; the result of dehydratePlaceholder() decides.
        if (FileSystem::isLnkFile(fullPath)) {
            const auto converted = vfs->convertToPlaceholder(fullPath, *_item, QString(), Vfs::AllMetadata);
            if (!converted)
                qCCritical(lcPropagateDownload)
                        << "error when converting a shortcut file to placeholder" << converted.error();
        }
        if (const auto result = vfs->dehydratePlaceholder(*_item); !result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::GenericError);
            return;
        }
        // The record under which the journal knows the file, before a move.
        const QString original = _item->_discoveredPath.isEmpty() ? _item->_file : _item->_discoveredPath;
        // The old record has to go before finishPlaceholder() writes the new one. When the file
        // was not moved both have the same path, and the reverse order would delete the record
        // just written.
        if (!propagator()->journal()->deleteFileRecord(original)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << original;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(original),
                 ErrorCategory::GenericError);
            return;
        }
        finishPlaceholder();
        return;
    }

    // Without virtual file support no placeholder can be made, so the item is turned into an
    // ordinary file and its content is downloaded.
    if (vfs->mode() == Vfs::Off && _item->_type == VAzerEnums::ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = VAzerEnums::ItemTypeFile;
    }
    // With a local name clash no placeholder is created. The item falls through to
    // startDownload(), which turns it into a full download that ends as a case clash conflict.
    if (_item->_type == VAzerEnums::ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        makeParentFolderModifiable(fullPath);
        if (const auto result = vfs->createPlaceholder(*_item); !result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::GenericError);
            return;
        }
        finishPlaceholder();
        return;
    }

    if (_deleteExistingFolder) {
        deleteExistingFolder();
        // deleteExistingFolder() returns nothing and reports a failure through done(), so the
        // state is what shows whether the job has already ended.
        if (_state == Finished)
            return;
    }

    // A warning is enough at this point: the reply may still bring a usable time in
    // slotGetFinished(). downloadFinished() refuses the file if it does not.
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    const QByteArray &header = _item->_checksumHeader;
    // Two sides that hold the same bytes need no transfer. A "SHA…" or "MD5:" header is strong
    // enough to prove that with equal sizes; any other type, such as an Adler32 sum, can match by
    // chance and is trusted only when the modification times agree as well.
    if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !header.isEmpty()
        && (header.startsWith("SHA") || header.startsWith("MD5:") || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(header));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // The job counts as active while the local file is read; conflictChecksumComputed() takes
        // it off again.
        propagator()->_activeJobList.append(this);
        computeChecksum->start(fullPath);
        return;
    }
    startDownload();
}

void PropagateDownloadFile::finishPlaceholder()
{
    // This call already runs done(); the job object outlives it, so the permission step below
    // still takes place. Null permissions leave the file as updateMetadata() left it.
    updateMetadata(false);
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanWrite))
        FileSystem::setFileReadOnly(propagator()->fullLocalPath(_item->_file), true);
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    // Type and value are compared together as one header. A difference means a real conflict,
    // which takes the normal download and is sorted out in downloadFinished().
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }
    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        done(SyncFileItem::NormalError, invalidModtimeMessage(), ErrorCategory::GenericError);
        return;
    }
    // The content is equal and only the time differs, so the local file takes the server's time
    // without being rewritten. touchedFile() reports that the change came from here.
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fn << _item->_modtime;
        FileSystem::setModTime(fn, _item->_modtime);
        Q_EMIT propagator()->touchedFile(fn);
    }
    // Read back because a file system may store a coarser time than the one set. The journal must
    // hold what a later look at the file returns, or the file would seem changed.
    _item->_modtime = FileSystem::getModTime(fn);
    if (_item->_modtime <= 0) {
        done(SyncFileItem::NormalError, invalidModtimeMessage(), ErrorCategory::GenericError);
        return;
    }
    updateMetadata(false);
}

void PropagateDownloadFile::startDownload()
{
    // Asked again because a conflict arrives here after its checksum was computed, and the run may
    // have been aborted meanwhile.
    if (propagator()->_abortRequested)
        return;
    const QSharedPointer<Vfs> vfs = propagator()->syncOptions()._vfs;

    if (propagator()->localFileNameClash(_item->_file)) {
        // The instruction is what carries the clash through the transfer: downloadFinished() reads
        // it and gives the content to createCaseClashConflict() instead of replacing the local
        // file.
        _item->_instruction = VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        if (_item->_type == VAzerEnums::ItemTypeVirtualFile) {
            _item->_type = VAzerEnums::ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type;
            // The content belongs under the file's real name, so the placeholder suffix is cut
            // off: "a.txt" plus the suffix becomes "a.txt" again.
            if (vfs->mode() == Vfs::WithSuffix)
                _item->_file.chop(vfs->fileSuffix().size());
        }
    }

    propagator()->reportProgress(*_item, 0);
    // startDownload() can run more than once for a job. Checksums taken in an earlier transfer
    // would otherwise vouch for bytes they were not computed from.
    _writtenChecksums.clear();

    SyncJournalDb *journal = propagator()->journal();
    QString tmpFileName;
    bool named = false;
    _expectedEtagForResume.clear();
    const SyncJournalDb::DownloadInfo progressInfo = journal->getDownloadInfo(_item->_file);
    // A record with another etag is dropped together with its partial file. One with the same etag
    // lends its file name and its etag for a resume. One whose path isSafeRelativePath() turns
    // down is not used, and a new name is made and recorded below.
    if (progressInfo._valid) {
        if (progressInfo._etag != _item->_etag) {
            // The partial content belongs to another version of the file.
            if (FileSystem::isSafeRelativePath(progressInfo._tmpfile))
                FileSystem::remove(propagator()->fullLocalPath(progressInfo._tmpfile));
            journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        } else if (FileSystem::isSafeRelativePath(progressInfo._tmpfile)) {
            tmpFileName = progressInfo._tmpfile;
            _expectedEtagForResume = progressInfo._etag;
            named = true;
        }
    }
    if (!named)
        tmpFileName = createDownloadTmpFileName(_item->_file);
    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    // Done before the file is opened, because creating it in a read-only folder would fail.
    makeParentFolderModifiable(_tmpFile.fileName());

    // One stat for the size and the existence asked below.
    const QFileInfo tmpInfo(_tmpFile.fileName());
    // A file that does not exist has size 0, so a name recorded ahead of its file starts from the
    // first byte without a case of its own.
    _resumeStart = tmpInfo.size();
    // An empty file does not qualify and takes the normal way through the server.
    // _writtenChecksums was cleared above, so no checksum from a transfer is handed to the
    // validator here.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        // The bytes may be from a run that ended before it could check them.
        validateTransmissionChecksum(_item->_checksumHeader);
        return;
    }

    // The journal names the temporary file before it exists: a run that ends at any point after
    // leaves no file that a later run would not resume or remove. A name read back was written
    // by an earlier run, or by a download of this one that named it with its own.
    if (named) {
        const auto namedInRun = propagator()->_namedDownloads.constFind(_item->_file);
        if (namedInRun != propagator()->_namedDownloads.cend()) {
            // Named before the file existed: there is nothing to resume.
            _expectedEtagForResume.clear();
            // The stamp dates from the moment the name was recorded. startTransfer() compares it
            // with the last commit to see whether the record has reached the database.
            _recordCommitStamp = *namedInRun;
            propagator()->_namedDownloads.erase(namedInRun);
        } else {
            // Without a stamp startTransfer() makes no commit, since this job has written no new
            // record.
            _recordCommitStamp.reset();
        }
    } else {
        // Also reached when the old record was just cleared for its etag; it is then replaced by
        // one for the current version.
        SyncJournalDb::DownloadInfo info;
        info._etag = _item->_etag;
        info._tmpfile = tmpFileName;
        info._valid = true;
        _recordCommitStamp = nameTemporaryFiles(info);
    }
    // Remembered for startTransfer(), which makes an existing file writable before opening it and,
    // if the folder has gone, must know whether bytes may have been left there.
    _tmpFileExisted = tmpInfo.exists();
    // The downloads a scheduling pass starts go on in queued calls, so that the first of them
    // commits the records of all; until then each counts as a running transfer.
    _transferPending = true;
    propagator()->_activeJobList.append(this);
    QMetaObject::invokeMethod(this, &PropagateDownloadFile::startTransfer, Qt::QueuedConnection);
}

// Records this job's temporary file and, ahead of their start, those of plain downloads waiting in
// the same composite, so that one commit can serve them all. With 100 such files waiting, the
// first call writes its own record and 64 more; those 64 jobs then find their names in
// _namedDownloads and write none. The next job without a name does the same for the rest. Without
// a composite only the job's own record is written.
qint64 PropagateDownloadFile::nameTemporaryFiles(const SyncJournalDb::DownloadInfo &info)
{
    SyncJournalDb *journal = propagator()->journal();
    journal->setDownloadInfo(_item->_file, info);
    QStringList named;
    if (const PropagatorCompositeJob *composite = associatedComposite()) {
        for (const SyncFileItemPtr &task : composite->_pendingTasks) {
            if (named.size() == downloadsNamedTogether)
                break;
            // A file already in _namedDownloads has a name and a stamp waiting for its job; a new
            // name would replace the one recorded.
            if (!isPlainDownload(*task) || propagator()->_namedDownloads.contains(task->_file))
                continue;
            // A partial download of an earlier run keeps its name, to be resumed.
            if (journal->getDownloadInfo(task->_file)._valid)
                continue;
            SyncJournalDb::DownloadInfo next;
            next._etag = task->_etag;
            next._tmpfile = createDownloadTmpFileName(task->_file);
            next._valid = true;
            // The etag is recorded with the name, because startDownload() drops a record whose
            // etag differs from the item's.
            journal->setDownloadInfo(task->_file, next);
            named.append(task->_file);
        }
    }
    // Taken after the last record was written, so that a commit made since this stamp covers all
    // of them. A stamp taken before the loop could be passed by a commit that holds just some.
    const qint64 stamp = journal->commitStamp();
    for (const QString &file : std::as_const(named))
        propagator()->_namedDownloads.insert(file, stamp);
    return stamp;
}

void PropagateDownloadFile::startTransfer()
{
    // abort() clears the flag to cancel the start. The queued call cannot be withdrawn and still
    // arrives, and then it has nothing to do.
    if (!std::exchange(_transferPending, false))
        return;
    if (propagator()->_abortRequested) {
        propagator()->_activeJobList.removeOne(this);
        return;
    }
    SyncJournalDb *journal = propagator()->journal();
    // Has to come before open(), which creates the file. Of 65 downloads named together the first
    // one commits; the others see that a commit followed their stamp and skip it.
    if (_recordCommitStamp && !journal->hasCommittedSince(*_recordCommitStamp))
        journal->commit(QStringLiteral("download file start"));

    // applyReadOnlyRule() may have made the temporary file read-only in a run that then failed to
    // move it into place, and such a file could not be opened for appending.
    if (_tmpFileExisted)
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    // Append keeps the bytes of a partial download and creates a missing file. Unbuffered hands
    // each write straight to the system, so none is held back in QFile.
    if (!_tmpFile.open(QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        // A vanished folder is no fault of the file: it gives a soft error and another sync, while
        // other open errors are reported as they are. If the file did not exist before, nothing
        // can have been left behind.
        if (!QFileInfo(_tmpFile).dir().exists()) {
            folderMovedAway(_tmpFileExisted);
            return;
        }
        done(SyncFileItem::NormalError, _tmpFile.errorString(), ErrorCategory::GenericError);
        return;
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);

    const auto diskSpace = propagator()->diskSpaceCheck();
    if (diskSpace != QuenmarkPropagator::SpaceOk) {
        // The file just created is removed, but a partial one is kept for a later resume. The
        // journal record can stay in both cases, since a missing file simply starts from byte 0.
        if (_resumeStart == 0) {
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
        }
        // SpaceLow fails this file and tells the propagator through insufficientLocalStorage();
        // the other result means less than the critical limit is free and is reported as fatal.
        if (diskSpace == QuenmarkPropagator::SpaceLow) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                 ErrorCategory::GenericError);
            Q_EMIT propagator()->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError,
                 tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                 ErrorCategory::GenericError);
        }
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    std::optional<QUrl> directUrl;
    if (!_item->_directDownloadUrl.isEmpty()) {
        directUrl = DirectDownloadUrl::accept(_item->_directDownloadUrl, propagator()->account()->url());
        if (!directUrl) {
            // Outside input that would be fetched without credentials: only https, or the
            // account's own origin, is taken. The file still comes, through WebDAV.
            qCWarning(lcPropagateDownload) << "Refusing direct download URL for" << _item->_file
                                           << DirectDownloadUrl::forLog(QUrl(_item->_directDownloadUrl));
            // Cleared so that slotGetFinished() does not take a later WebDAV error for a failed
            // direct download and start the file over.
            _item->_directDownloadUrl.clear();
        }
    }
    if (directUrl) {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file
                                    << DirectDownloadUrl::forLog(*directUrl);
        // Cookies are the account's session: they go to its own server only.
        if (!_item->_directDownloadCookies.isEmpty() && isAccountServer(propagator()->account().data(), *directUrl))
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        _job = new GETFileJob(propagator()->account(), *directUrl, &_tmpFile, headers, _expectedEtagForResume,
                              _resumeStart, this);
    } else {
        _job = new GETFileJob(propagator()->account(), remotePath(), &_tmpFile, headers, _expectedEtagForResume,
                              _resumeStart, this);
    }
    if (_item->_size >= 0)
        _job->setDecompressionThresholdBase(_item->_size);
    // The job adds the type the reply vouches for, so that one pass over the bytes as they
    // arrive serves the check and the journal.
    _job->setContentChecksumTypes({contentChecksumType()});
    _job->setBandwidthManager(&propagator()->_bandwidthManager);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    _job->start();
}

// Judges the reply in a fixed order: whether the temporary file is still where its name says, then
// network errors, then the amount of data, and last the checksum. Later steps rely on the earlier
// ones, for example on a reply that exists and on a file that can be removed by its name.
void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<GETFileJob *>(sender());
    if (!job)
        return;
    QNetworkReply *reply = job->reply();
    // A missing reply becomes UnknownNetworkError. The branch for cancelled requests and the
    // success path both read the reply, and neither can be entered without one.
    const QNetworkReply::NetworkError err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    _item->_httpErrorCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_requestId = job->requestId();

    // Comes before the error handling because that removes the file by name. Once the folder has
    // moved, the name leads to nothing or to another file.
    if (_tmpFile.isOpen() && !FileSystem::namesOpenFile(_tmpFile)) {
        folderMovedAway(true);
        return;
    }

    if (err != QNetworkReply::NoError) {
        // The partial file reaches beyond what the server can continue: with 500 bytes here and a
        // remote file of 300, a range from 500 cannot be met. The partial file is dropped below,
        // so the next sync asks for the whole.
        const bool badRangeHeader = job->resumeStart() > 0 && _item->_httpErrorCode == 416;
        if (badRangeHeader) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_anotherSyncNeeded = true;
        }
        const bool fileNotFound = _item->_httpErrorCode == 404;
        if (fileNotFound)
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        if (_item->_httpErrorCode == 423) {
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";
            // A locked file is no error of its folder, which would keep the server's new etag and
            // never fetch the change: the folders above it are listed again.
            propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file);
        }

        _tmpFile.close();
        // A partial file with bytes in it is kept together with its record, to be resumed. It is
        // useless when empty, when its range was refused or when the remote file is gone.
        if (_tmpFile.exists() && (_tmpFile.size() == 0 || badRangeHeader || fileNotFound)) {
            FileSystem::remove(_tmpFile.fileName());
            propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        // A cancelled request is excluded, because a retry would undo the abort.
        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of"
                                        << DirectDownloadUrl::forLog(QUrl(_item->_directDownloadUrl))
                                        << "failed. Retrying through quenmark.";
            _item->_directDownloadUrl.clear();
            // Bytes from one source are not continued from another.
            FileSystem::remove(_tmpFile.fileName());
            propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            // Runs all checks again from the top. As the direct URL is now empty, a second failure
            // cannot return to this branch.
            start();
            return;
        }

        // Whoever cancels the reply can leave a message in this property; the cancellation is then
        // reported as a soft error with that text.
        if (err == QNetworkReply::OperationCanceledError
            && reply->property("quenmark-custom-soft-error-string").isValid()) {
            job->setErrorString(reply->property("quenmark-custom-soft-error-string").toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRangeHeader) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file);
        }

        QByteArray errorBody;
        const QString errorString
                = _item->_httpErrorCode >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        // A status set above takes precedence. Otherwise the error and the HTTP code decide, and
        // classifyError() may ask for another sync through the pointer it gets.
        if (status == SyncFileItem::NoStatus)
            status = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded, errorBody);
        done(status, errorString, errorCategoryFromNetworkError(err));
        return;
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    // The served content can be newer than what discovery listed. The item takes its etag, which
    // is then the one compared and recorded in the later steps.
    if (!job->etag().isEmpty())
        _item->_etag = parseEtag(job->etag().constData());
    // Zero means the reply named no time, and the one from discovery stays.
    if (job->lastModified() != 0) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime < 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // Of the file written, which its name may no longer lead to once the job ended.
    const qint64 tmpSize = _tmpFile.size();
    _tmpFile.close();

    bool hasSizeHeader = false;
    qint64 bodySize = reply->rawHeader("Content-Length").toLongLong(&hasSizeHeader);
    // An absent or unreadable length becomes 0, which turns off the comparison with the received
    // bytes below.
    if (!hasSizeHeader)
        bodySize = 0;
    const QByteArray contentEncoding = reply->rawHeader("content-encoding").toLower();
    if ((contentEncoding == "gzip" || contentEncoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        // The length describes the compressed data.
        bodySize = 0;
        // With no length and no header flag neither of the two length checks below can fire.
        // Comparing the compressed length with the unpacked file would reject good downloads.
        hasSizeHeader = false;
    }

    const QByteArray checksumHeader = servedChecksumHeader(*reply);
    // Taken while writing, they are the file's checksums only when the job wrote every byte the
    // file holds.
    const bool wroteWholeFile = job->resumeStart() == 0 && job->receivedBodyBytes() == tmpSize;
    // One type serves the journal and the other the check of the transfer. After a resume at 400
    // of 1000 bytes the job saw only the last 600, so its sums do not describe the file and are
    // not kept.
    for (const QByteArray &type : {contentChecksumType(), parseChecksumHeaderType(checksumHeader)}) {
        const QByteArray checksum = job->takeContentChecksum(type);
        if (wroteWholeFile && !checksum.isEmpty())
            _writtenChecksums.insert(type, checksum);
    }
    // A stated length of 0 contradicts a file that holds bytes, and the comparison below skips a
    // length of 0, so this case is caught here.
    if (hasSizeHeader && tmpSize > 0 && bodySize == 0) {
        qCWarning(lcPropagateDownload) << "Server returned an empty Content-Length for non-empty data" << bodySize
                                       << tmpSize << _item->_size << job->resumeStart();
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::SoftError,
             QStringLiteral("Broken webserver returning empty content length for non-empty "
                            "file on resume"),
             ErrorCategory::GenericError);
        return;
    }
    // Qt 6.4 may report a body cut short as complete: the length is compared here.
    if (bodySize > 0 && bodySize != tmpSize - job->resumeStart()) {
        // The length covers this reply alone: resumed at 400 with a length of 600 the file must
        // hold 1000 bytes. If it holds 900, only 500 arrived and the download is incomplete.
        qCWarning(lcPropagateDownload) << "Body size" << bodySize << "but received" << tmpSize - job->resumeStart()
                                       << "bytes, resumed from" << job->resumeStart();
        // The partial file and its record stay, so the next sync resumes behind the bytes already
        // written.
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::GenericError);
        return;
    }
    // An empty file passes the comparison above when the length is 0 or missing, so it is held
    // against the size from discovery.
    if (tmpSize == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
             tr("The downloaded file is empty, but the server said it should have been %1.")
                     .arg(Utility::octetsToString(_item->_size)),
             ErrorCategory::GenericError);
        return;
    }

    // The server marks the file as a conflict copy of another one. The details are only gathered
    // here; downloadFinished() stores them once the file is in place.
    if (reply->rawHeader("QM-Conflict") == "1") {
        _conflictRecord.path = _item->_file.toUtf8();
        _conflictRecord.initialBasePath = reply->rawHeader("QM-ConflictInitialBasePath");
        _conflictRecord.baseFileId = reply->rawHeader("QM-ConflictBaseFileId");
        _conflictRecord.baseEtag = reply->rawHeader("QM-ConflictBaseEtag");
        const QByteArray baseMtime = reply->rawHeader("QM-ConflictBaseMtime");
        if (!baseMtime.isEmpty())
            _conflictRecord.baseModtime = baseMtime.toLongLong();
    }

    validateTransmissionChecksum(checksumHeader);
}

// mayHoldBytes is the caller's knowledge of whether a temporary file with content can exist at the
// folder's new place. It counts only when the file is not open and cannot be removed through its
// handle.
void PropagateDownloadFile::folderMovedAway(bool mayHoldBytes)
{
    qCWarning(lcPropagateDownload) << "The folder of the temporary file was moved or removed" << _tmpFile.fileName();
    // What was written can neither take the file's place nor be resumed under the recorded name.
    bool left = mayHoldBytes;
    // An open file can still be reached although its path is stale. Whether that removal worked
    // replaces the caller's assumption.
    if (_tmpFile.isOpen())
        left = !FileSystem::removeOpenFile(_tmpFile);
    _tmpFile.close();
    // A file left where the folder went keeps its record: the next run finds it there.
    if (!left)
        propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    // The folder's permissions were changed at its old place; that place is no longer the folder.
    _parentFolderMadeWritable = false;
    // The next discovery sees the folder where it is now, or sees that it is gone, and the file is
    // decided on afresh.
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, tr("The folder of the file was moved or deleted while the file was downloaded."),
         ErrorCategory::GenericError);
}

void PropagateDownloadFile::validateTransmissionChecksum(const QByteArray &checksumHeader)
{
    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    // Brought to the canonical spelling, because _writtenChecksums is looked up by type name and
    // "sha1" would not find "SHA1".
    const QByteArray type = canonicalChecksumType(parseChecksumHeaderType(checksumHeader));
    // The last argument is empty when the transfer left no usable checksum, as after a resume or
    // for a file completed by an earlier run.
    validator->start(_tmpFile.fileName(), checksumHeader, type, _writtenChecksums.value(type));
}

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
                                             const QByteArray &calculatedChecksum,
                                             ValidateChecksumHeader::FailureReason reason)
{
    // A recalculation can help only where two checksums differ, since the one stored on the server
    // may be out of date. Other reasons, or a server without this feature, end the download at
    // once.
    if (reason != ValidateChecksumHeader::ChecksumMismatch
        || !propagator()->account()->isChecksumRecalculateRequestSupported()) {
        checksumValidateFailedAbortDownload(errMsg);
        return;
    }
    // The checksum of the bytes received here. If the server arrives at the same value from its
    // own content, the download was good and the served header was wrong.
    const QByteArray newChecksumHeader = calculatedChecksumType + ':' + calculatedChecksum;
    auto *job = new SimpleFileJob(propagator()->account(), remotePath());
    connect(job, &SimpleFileJob::finishedSignal, this, [this, newChecksumHeader, errMsg](const QNetworkReply *reply) {
        processChecksumRecalculate(reply, newChecksumHeader, errMsg);
    });
    qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath()
                                   << " Requesting checksum recalculation on the server...";
    QNetworkRequest req;
    req.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
    job->startRequest("PATCH", req);
}

void PropagateDownloadFile::processChecksumRecalculate(const QNetworkReply *reply,
                                                       const QByteArray &originalChecksumHeader,
                                                       const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:"
                                        << HttpLogger::loggedUrl(*reply)
                                        << " Recalculation request has finished with error:"
                                        << HttpLogger::loggedErrorString(*reply);
        // The message of the original mismatch is reported, not that of the PATCH request, which
        // is just logged.
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray received = reply->rawHeader("QM-Checksum");
    const QList<QByteArray> parts = received.split(':');
    // The whole header must match, type included. "SHA1:ab12" splits into "SHA1" and "ab12", which
    // then go on as if the first check had passed; a value without a colon has no type to pass on
    // and fails.
    if (received == originalChecksumHeader && parts.size() >= 2) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << HttpLogger::loggedUrl(*reply)
                                    << " "
                                    << "QM-Checksum"
                                    << " received is:" << received;
    checksumValidateFailedAbortDownload(errorMessage);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    // The file must not stay: with its full size, startDownload() would take it as complete next
    // time and fail on the same bytes again.
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::GenericError);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray preferred = contentChecksumType();
    if (preferred.isEmpty() || checksumType == preferred) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    // The transfer may have computed the preferred type next to the one it was checked with, which
    // saves reading the file again. For example, the served header is MD5 while the journal wants
    // SHA256.
    if (const QByteArray written = _writtenChecksums.value(preferred); !written.isEmpty()) {
        contentChecksumComputed(preferred, written);
        return;
    }
    // The journal records a checksum of the type the server prefers.
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(preferred);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Set before the branches below: localFileContentChecksumComputed() compares with it, and
    // updateMetadata() stores the item that carries it.
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (_item->_instruction != VAzerEnums::VAZER_INSTRUCTION_CONFLICT && FileSystem::fileExists(fn)
        && _item->_type == VAzerEnums::ItemTypeFile) {
        SyncJournalFileRecord record;
        // The etag can change without the content, and an unchanged time hints at that. Hashing
        // the local file then avoids replacing it with identical bytes. Conflicts are excluded
        // above, as downloadFinished() compares their content itself.
        if (propagator()->journal()->getFileRecord(_item->_file, &record) && record.isValid()
            && record._modtime == _item->_modtime && record._etag != _item->_etag) {
            // A new etag with the time the journal holds: the local file may hold this content.
            auto *computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this,
                    &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(fn);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (_item->_checksumHeader == makeChecksumHeader(checksumType, checksum)) {
        // The local file is left untouched: the download is dropped and only the new etag and
        // checksum are recorded.
        FileSystem::remove(_tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted) {
        // The helper answers with a signal: entryConfirmed leads to decryptDownload(), failed to
        // the handler connected in start(). The key found before the transfer may not fit if the
        // server's content changed since.
        _downloadEncryptedHelper->confirmEntry();
        return;
    }
    downloadFinished();
}

void PropagateDownloadFile::decryptDownload()
{
    if (!_downloadEncryptedHelper->decryptFile(_tmpFile)) {
        // What was downloaded is gone: the next run starts afresh.
        propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(), ErrorCategory::GenericError);
        return;
    }
    // decryptFile() has made _tmpFile name the decrypted file, a different one from the file
    // hidden in startTransfer(), so the flag is set again.
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    downloadFinished();
}

// Moves the checked content to its final name. Time, permissions and the read-only flag are set on
// the temporary file first, so the target does not appear half prepared. The checks that protect
// local content stand before the rename, because after it the old content is gone.
void PropagateDownloadFile::downloadFinished()
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const QString tmp = _tmpFile.fileName();
    _tmpFile.close();
    // Checksums and decryption took time since slotGetFinished() made its check, and the folder
    // may have been moved in between.
    if (!FileSystem::fileExists(tmp)) {
        folderMovedAway(true);
        return;
    }

    if (propagator()->localPathContainsSymlink(parentPath(_item->_file))) {
        qCWarning(lcPropagateDownload) << "Do not move the downloaded file through a symlink" << fn;
        // done() would otherwise change the folder's permissions through a path that now leads
        // across a symlink.
        _parentFolderMadeWritable = false;
        done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
        return;
    }
    makeParentFolderModifiable(fn);
    // Here the target itself is a link, and the rename would replace the link. The parent path
    // passed the check above, so the temporary file can be removed by its name.
    if (FileSystem::isSymLink(fn)) {
        qCWarning(lcPropagateDownload) << "Do not move the downloaded file through a symlink" << fn;
        FileSystem::remove(tmp);
        done(SyncFileItem::FileIgnored, QuenmarkPropagator::symlinkNotSupportedMessage(), ErrorCategory::NoError);
        return;
    }

    if (_item->_modtime <= 0) {
        FileSystem::remove(tmp);
        done(SyncFileItem::NormalError, invalidModtimeMessage(), ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateDownload) << "setModTime" << tmp << _item->_modtime;
    FileSystem::setModTime(tmp, _item->_modtime);
    // Read back for the same reason as in conflictChecksumComputed(): the journal must hold the
    // time the file system really stored.
    _item->_modtime = FileSystem::getModTime(tmp);
    if (_item->_modtime <= 0) {
        FileSystem::remove(tmp);
        done(SyncFileItem::NormalError, invalidModtimeMessage(), ErrorCategory::GenericError);
        return;
    }

    // Asked again because a clashing name can have appeared during the transfer. A clash found in
    // startDownload() is already in the instruction.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    const QSharedPointer<Vfs> vfs = propagator()->syncOptions()._vfs;
    bool previousFileExists
            = FileSystem::fileExists(fn) && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT;
    // The rename replaces the old file as a whole, its permissions and group included, so these
    // are copied to the new one beforehand.
    if (previousFileExists) {
        const QFileInfo existing(fn);
        const QFile::Permissions existingPermissions = existing.permissions();
        if (existingPermissions != QFileInfo(tmp).permissions())
            QFile::setPermissions(tmp, existingPermissions);
        preserveGroupOwnership(tmp, existing);
        if (const auto result = vfs->convertToPlaceholder(tmp, *_item, fn, Vfs::AllMetadata); !result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::GenericError);
            return;
        }
    }

    applyReadOnlyRule(tmp);

    const bool isCaseClash = _item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT;
    // For a conflict the contents decide: if both sides made the same change the files are equal
    // and nothing is set aside. A local folder at the file's name is a conflict without
    // comparison.
    const bool isConflict = isCaseClash
            || (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT
                && (FileSystem::isDir(fn) || !FileSystem::fileEquals(fn, tmp)));
    // Leaves by its own way: even when the conflict copy is stored, the item ends as FileNameClash
    // and updateMetadata() is not reached.
    if (isCaseClash) {
        qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
        if (const auto error = propagator()->createCaseClashConflict(_item, tmp)) {
            done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FileNameClash,
                 tr("File %1 downloaded but it resulted in a local file name clash!")
                         .arg(QDir::toNativeSeparators(_item->_file)),
                 ErrorCategory::GenericError);
        }
        return;
    }
    if (isConflict) {
        QString error;
        if (!propagator()->createConflict(_item, associatedComposite(), &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
        // The local version now has a conflict name and nothing is left to protect at the target,
        // so the checks for changes since discovery are skipped.
        previousFileExists = false;
    }

    // A placeholder written into holds the only copy of that content: it goes aside under a
    // conflict name of the file before the download takes the file's name.
    bool keptPlaceholder = false;
    if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_type == VAzerEnums::ItemTypeVirtualFileDownload) {
        QString error;
        if (!setWrittenPlaceholderAside(_item->_file + vfs->fileSuffix(), &keptPlaceholder, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
    }

    // Placed late to keep the time short in which an edit could slip in between the check and the
    // rename. The previous size and time are the ones discovery saw.
    if (previousFileExists
        && (vfs->mode() == Vfs::WindowsCfApi || _item->_type != VAzerEnums::ItemTypeVirtualFileDownload)
        && !FileSystem::verifyFileUnchanged(fn, _item->_previousSize, _item->_previousModtime)) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    // A one-byte placeholder's size is not its file's, so the check above passes it by. What
    // stands at the file's name must still be the placeholder discovery saw: one written into
    // since, or a file saved under that name, holds content found nowhere else.
    if (previousFileExists && (vfs->mode() == Vfs::WithSuffix || vfs->mode() == Vfs::XAttr)
        && _item->_type == VAzerEnums::ItemTypeVirtualFileDownload
        && propagator()->isWrittenPlaceholder(_item->_file, _item->_previousModtime)) {
        qCInfo(lcPropagateDownload) << "not downloading over" << fn << "written since discovery";
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    QString error;
    // Sent before the rename, so that listeners know of the change before the file system reports
    // it.
    Q_EMIT propagator()->touchedFile(fn);
    if (!FileSystem::uncheckedRenameReplace(tmp, fn, &error)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmp, fn);
        // A target in use is handed on through seenLockedFile(); for other causes another sync is
        // requested. Of a plain file the complete temporary file and its record remain, so the
        // next attempt needs checks but no transfer.
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead))
            Q_EMIT propagator()->seenLockedFile(fn);
        else
            propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
        return;
    }

    FileSystem::setFileHidden(fn, false);
    restoreParentFolder();
    // The size on disk replaces the listed one, which need not match it: the stored size of
    // encrypted content, for example, can differ from that of the decrypted file.
    _item->_size = FileSystem::getSize(fn);
    if (_conflictRecord.isValid())
        propagator()->journal()->setConflictRecord(_conflictRecord);

    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == VAzerEnums::ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            const QString fullVirtualPath = propagator()->fullLocalPath(virtualFile);
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fullVirtualPath;
            // Written into again while the file was moved into place: set aside once more.
            if (QString error; setWrittenPlaceholderAside(virtualFile, &keptPlaceholder, &error))
                FileSystem::remove(fullVirtualPath);
            else
                qCWarning(lcPropagateDownload) << "Placeholder written into, not removed" << fullVirtualPath << error;
            // The placeholder had a journal record under its suffixed name. The real file gets its
            // own in updateMetadata(), and the old one would describe a file that no longer
            // exists.
            if (!propagator()->journal()->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
                     ErrorCategory::GenericError);
                return;
            }
            const auto pin = propagator()->journal()->internalPinStates().rawForPath(virtualFile.toUtf8());
            // A pin set on the placeholder itself moves to the real file, and the old path goes
            // back to Inherited. A pin that was merely inherited needs no move.
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin))
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                if (!vfs->setPinState(virtualFile, PinState::Inherited))
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
            }
        }
        const auto pin = vfs->pinState(_item->_file);
        // OnlineOnly would contradict the content now on disk, whether the pin was just moved over
        // or applied before.
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    // A placeholder set aside counts as a conflict too, so the result tells that a conflict copy
    // exists.
    updateMetadata(isConflict || keptPlaceholder);
}

// True means nothing stands in the way: either the placeholder holds no content of its own or that
// content now has a conflict name. kept is set but not cleared, so the second call in
// downloadFinished() preserves the answer of the first.
bool PropagateDownloadFile::setWrittenPlaceholderAside(const QString &virtualFile, bool *kept, QString *error)
{
    if (!propagator()->isWrittenPlaceholder(virtualFile, _item->_previousModtime))
        return true;
    qCInfo(lcPropagateDownload) << "Placeholder holds content of its own, keeping it as a conflict copy" << virtualFile;
    if (!propagator()->createConflict(_item, associatedComposite(), error, virtualFile))
        return false;
    *kept = true;
    return true;
}

void PropagateDownloadFile::applyReadOnlyRule(const QString &fileName)
{
    // A lock only the account's own user holds, by user or by token, leaves the file writable;
    // every other lock makes it read-only.
    const bool ownLock = (_item->_lockOwnerType == SyncFileItemEnums::UserLock
                          || _item->_lockOwnerType == SyncFileItemEnums::TokenLock)
            && _item->_lockOwnerId == propagator()->account()->davUser();
    if (_item->_locked == SyncFileItemEnums::LockedItem && !ownLock) {
        qCDebug(lcPropagateDownload) << fileName << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fileName, true);
        return;
    }
    // Null permissions count as writable. A file under the user's own lock still becomes read-only
    // when the server grants no write permission.
    const bool readOnly
            = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanWrite);
    qCDebug(lcPropagateDownload) << fileName << "file is not locked: making it"
                                 << (readOnly ? "read only" : "read write");
    FileSystem::setFileReadOnlyWeak(fileName, readOnly);
}

// The common end of the successful paths, placeholders included. It stores the metadata, clears
// the download record, reports the result and sets the final read-only state.
void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const auto result = propagator()->updateMetadata(*_item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    // The content may be in place, but the file could not be updated while in use. The soft error
    // comes before the download record is cleared, so that record stays.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }

    // An invalid record removes the entry. It is cleared after the metadata was stored, so a
    // failure above leaves the record as it was.
    propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    propagator()->journal()->deferCommit(QStringLiteral("download file start2"));

    // The composite deletes the job later, not inside done(): what follows still runs.
    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);

    // This decides the final state of the file; the same rule was applied to the temporary file.
    applyReadOnlyRule(fn);

    // The timer is valid only if startAfterIsEncryptedIsChecked() ran. More than five seconds for
    // a small file is worth a line in the log.
    if (isLikelyFinishedQuickly() && _jobTimer.isValid() && _jobTimer.elapsed() > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _jobTimer.elapsed()
                                       << "msec for" << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

// Clears a local folder from the place the file needs. The caller looks at _state afterwards,
// because failures are reported through done().
void PropagateDownloadFile::deleteExistingFolder()
{
    const QString existing = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::isDir(existing))
        return;
    // rmdir(2) removes only a folder that holds nothing at all, hidden entries included, so no
    // content is lost; anything else is moved aside under a conflict name.
    if (QDir().rmdir(existing)) {
        Q_EMIT propagator()->touchedFile(existing);
    } else if (QString error; !propagator()->createConflict(_item, associatedComposite(), &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    // The folder is gone from its place, and with it what the journal knew of its content.
    if (!propagator()->journal()->deleteFileRecord(_item->_file, true))
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_file),
             ErrorCategory::GenericError);
}

void PropagateDownloadFile::makeParentFolderModifiable(const QString &fileName)
{
    try {
        // Converting the path can throw. Such a failure is logged and the download goes on; if the
        // folder is not writable, opening or renaming the file reports it.
        _parentFolderPath = FileSystem::toFilesystemPath(fileName).parent_path();
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcPropagateDownload) << "exception when checking parent folder access rights" << e.what()
                                       << e.path1().c_str() << e.path2().c_str();
        return;
    } catch (const std::exception &e) {
        qCWarning(lcPropagateDownload) << "exception when checking parent folder access rights" << e.what();
        return;
    }
    // Called several times per download. A folder that was writable from the start is not marked,
    // so restoreParentFolder() does not make it read-only.
    if (_parentFolderMadeWritable || !FileSystem::isFolderReadOnly(_parentFolderPath))
        return;
    const QString folder = FileSystem::fromFilesystemPath(_parentFolderPath);
    FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite);
    Q_EMIT propagator()->touchedFile(folder);
    _parentFolderMadeWritable = true;
}

void PropagateDownloadFile::restoreParentFolder()
{
    // downloadFinished() calls this after the rename and done() calls it once more; the cleared
    // flag makes the second call do nothing.
    if (!_parentFolderMadeWritable)
        return;
    const QString folder = FileSystem::fromFilesystemPath(_parentFolderPath);
    FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT propagator()->touchedFile(folder);
    _parentFolderMadeWritable = false;
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total)
    if (!_job)
        return;
    _downloadProgress = received;
    // 0 once the server answered a range request with the whole file.
    _resumeStart = _job->resumeStart();
    // Counts from the start of the file: resumed at 400 with 100 bytes received, 500 is reported.
    // If the server sent the whole file instead, the offset is 0 and the result is 100.
    propagator()->reportProgress(*_item, _resumeStart + received);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    // An abort before the transfer began leaves no temporary file behind.
    if (std::exchange(_transferPending, false))
        propagator()->_activeJobList.removeOne(this);
    // Aborting a running reply makes the job finish with an error, so slotGetFinished() does the
    // cleanup and keeps a partial file for a resume.
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A transfer that ends before its request was sent no longer counts as running.
    propagator()->_activeJobList.removeOne(this);
    // Failures come through here as well as successes, so a folder made writable for the download
    // does not stay that way. Where its path no longer leads to the same folder, the flag was
    // cleared beforehand.
    restoreParentFolder();
    PropagateItemJob::done(status, errorString, category);
}

} // namespace HKV
