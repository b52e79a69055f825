// Conflict copies and the metadata update of QuenmarkPropagator.

#include "quenmarkpropagator.h"

#include "account.h"
#include "capabilities.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace HKV {

namespace {

Q_LOGGING_CATEGORY(lcPropagatorConflicts, "brackwind.sync.propagator", QtInfoMsg)

QString noModTimeText(const QString &fileName)
{
    // The helper is a free function, so tr() is called through the class to keep the text in that
    // class's translation context.
    return QuenmarkPropagator::tr("Impossible to get modification time for file in conflict %1").arg(fileName);
}

// The record of a conflict copy: the base is what the journal knew of the item before the run.
ConflictRecord conflictRecordFor(SyncJournalDb *journal, const SyncFileItem &item, const QString &conflictFileName,
                                 const QString &basePath)
{
    // The journal is asked under the path discovery found, and it must still hold the state from
    // before the run. Without a valid record the base etag and file id stay unset, but the
    // conflict record is still usable for its path and base path.
    ConflictRecord record;
    record.path = conflictFileName.toUtf8();
    record.baseModtime = item._previousModtime;
    record.initialBasePath = basePath.toUtf8();
    SyncJournalFileRecord baseRecord;
    if (journal->getFileRecord(item._discoveredPath, &baseRecord) && baseRecord.isValid()) {
        record.baseEtag = baseRecord._etag;
        record.baseFileId = baseRecord._fileId;
    }
    return record;
}

} // namespace

// Moves the local file aside under a conflict name, records the copy and, where the server takes
// conflict files, queues its upload in this run. On false nothing was renamed, recorded or queued,
// and *error holds the reason when given. Without a composite the copy is made but not queued.
bool QuenmarkPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error,
                                        const QString &placeholder)
{
    const QString source = placeholder.isEmpty() ? item->_file : placeholder;
    // A placeholder's copy is named after the file it stands for.
    QString baseName = source;
    // With a suffix of ".ext", the placeholder "a.txt.ext" gives the base name "a.txt", which then
    // serves both for the conflict name and as the recorded base path. The file renamed is still
    // "a.txt.ext".
    if (const auto &vfs = syncOptions()._vfs; !placeholder.isEmpty() && vfs && baseName.endsWith(vfs->fileSuffix()))
        baseName.chop(vfs->fileSuffix().size());
    const QString fn = fullLocalPath(source);
    const time_t conflictModTime = FileSystem::getModTime(fn);
    // The conflict name carries this time, so without a usable one the file is left where it is.
    if (conflictModTime <= 0) {
        if (error)
            *error = noModTimeText(fn);
        return false;
    }

    const bool uploadConflicts = account()->capabilities().uploadConflictFiles();
    const QString user = uploadConflicts ? account()->davDisplayName() : QString();
    const QString conflictFileName
            = Utility::makeConflictFileName(baseName, Utility::qDateTimeFromTime_t(conflictModTime), user);
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    // Both paths are announced before the rename, so that listeners know of them before the disk
    // changes.
    Q_EMIT touchedFile(fn);
    Q_EMIT touchedFile(conflictFilePath);

    QString renameError;
    if (!FileSystem::rename(fn, conflictFilePath, &renameError)) {
        // The lock is looked at only after the rename failed. The caller gets the rename error
        // either way; the signal additionally names the file that was locked.
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead))
            Q_EMIT seenLockedFile(fn);
        if (error)
            *error = renameError;
        return false;
    }
    qCInfo(lcPropagatorConflicts) << "Created conflict file" << fn << "->" << conflictFileName;

    _journal->setConflictRecord(conflictRecordFor(_journal, *item, conflictFileName, baseName));

    // Directories get no upload item here. The composite must not have finished yet, as a finished
    // one starts nothing more and the task would stay in its list.
    if (uploadConflicts && composite && !FileSystem::isDir(conflictFilePath)) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = VAzerEnums::ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = VAzerEnums::VAZER_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        // A plain file takes the size the item already carries for the local side, while the copy
        // of a placeholder is measured on disk.
        conflictItem->_size = placeholder.isEmpty() ? item->_previousSize : FileSystem::getSize(conflictFilePath);
        Q_EMIT newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    // Set also when no upload was queued, because the rename has changed the local tree since
    // discovery.
    _anotherSyncNeeded = true;
    return true;
}

bool QuenmarkPropagator::isWrittenPlaceholder(const QString &placeholder, qint64 recordedModtime) const
{
    const QString path = fullLocalPath(placeholder);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too. Only a
    // path with nothing at it counts as not written.
    if (!info.exists() && !info.isSymLink())
        return false;
    // Untouched means a regular file of exactly one byte with the recorded time. For a recorded
    // time of 1000, one byte at 1000 gives false, while one byte at 1005, 20 bytes at 1000, a
    // folder or a link give true. isFile() is also true for a link to a file, hence the separate
    // test.
    return !info.isFile() || info.isSymLink() || info.size() != 1 || FileSystem::getModTime(path) != recordedModtime;
}

// Gives the downloaded temporary file a case clash name, while the file already at the item's path
// stays in place and only lends its modification time to that name. Unlike createConflict(), an
// empty result means success and a value is the error text. A failure leaves no record and does
// not ask for another sync.
Optional<QString> QuenmarkPropagator::createCaseClashConflict(const SyncFileItemPtr &item,
                                                              const QString &temporaryDownloadedFile,
                                                              const SyncJournalFileRecord *seen)
{
    QString filename;
    // A virtual file being downloaded is still on disk under its suffixed name, so the time must
    // be read there. This needs a vfs in the sync options.
    if (item->_type == VAzerEnums::ItemTypeFile)
        filename = fullLocalPath(item->_file);
    else if (item->_type == VAzerEnums::ItemTypeVirtualFileDownload)
        filename = fullLocalPath(item->_file + syncOptions()._vfs->fileSuffix());

    const time_t conflictModTime = FileSystem::getModTime(filename);
    if (conflictModTime <= 0)
        return noModTimeText(filename);

    const QString conflictFileName
            = Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = fullLocalPath(conflictFileName);
    Q_EMIT touchedFile(filename);
    Q_EMIT touchedFile(conflictFilePath);

    qCInfo(lcPropagatorConflicts) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;
    QString renameError;
    if (!FileSystem::rename(temporaryDownloadedFile, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(filename, FileSystem::LockMode::SharedRead))
            Q_EMIT seenLockedFile(filename);
        return renameError;
    }
    // A temporary download may carry the hidden attribute, and a rename would keep it on a file
    // the user is meant to see.
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagatorConflicts) << "Created case clash conflict file" << filename << "->" << conflictFilePath;

    const QString basePath = item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget;
    ConflictRecord record = conflictRecordFor(_journal, *item, conflictFileName, basePath);
    // Once the clash is gone the copy is removed, unless the user wrote into it since. A local
    // file is the client's only as discovery found it: what the user wrote into it before the
    // rename exists nowhere else, so the copy counts as changed.
    if (!seen) {
        record.copySize = FileSystem::getSize(conflictFilePath);
        record.copyModtime = FileSystem::getModTime(conflictFilePath);
    } else if (seen->isValid()) {
        // If discovery saw 10 bytes and the user made it 14 before the rename, 10 is recorded; the
        // copy then differs from its record and is kept. A record that is given but not valid
        // leaves size and time unset.
        record.copySize = seen->_fileSize;
        record.copyModtime = seen->_modtime;
    }
    _journal->setCaseConflictRecord(record);

    // The item that made the copy ends as a name clash, which reports it.
    _anotherSyncNeeded = true;
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> QuenmarkPropagator::updateMetadata(const SyncFileItem &item,
                                                                                    Vfs::UpdateMetadataTypes updateType)
{
    // The vfs is only lent for the call; the sync options keep it.
    return staticUpdateMetadata(item, _localPath, syncOptions()._vfs.data(), _journal, updateType);
}

// Writes the journal record first and then has the vfs update the file. A journal error returns
// before the file is touched, whereas a failed or locked conversion leaves the new record in
// place. The vfs is used unchecked and must not be null.
Result<Vfs::ConvertToPlaceholderResult, QString>
QuenmarkPropagator::staticUpdateMetadata(const SyncFileItem &item, const QString &localDir, Vfs *vfs,
                                         SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType)
{
    // Joined without a separator, so localDir must end with a slash: "/sync/" and "a/b.txt" give
    // "/sync/a/b.txt".
    const QString fsPath = localDir + item.destination();
    const auto written = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(fsPath));
    if (!written)
        return written.error();

    const auto converted = vfs->convertToPlaceholder(fsPath, item, QString(), updateType);
    if (!converted)
        return converted.error();
    // Locked is a value and not an error, so a caller that tests only for failure misses it and
    // must compare the value as well.
    if (*converted == Vfs::ConvertToPlaceholderResult::Locked)
        return Vfs::ConvertToPlaceholderResult::Locked;
    return Vfs::ConvertToPlaceholderResult::Ok;
}

} // namespace HKV
