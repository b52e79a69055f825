#include "propagatedirectory.h"

#include "filesystem.h"
#include "propagateitemjob.h"
#include "propagatorjobs.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_DECLARE_LOGGING_CATEGORY(lcDirectory)

PropagateDirectory::PropagateDirectory(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator)
{
    if (_firstJob)
        _firstJob->setAssociatedComposite(&_subJobs);
}

PropagateDirectory::~PropagateDirectory() = default;

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_firstJob && _firstJob->parallelism() == WaitForFinished)
        return WaitForFinished;
    if (_subJobs.parallelism() == WaitForFinished)
        return WaitForFinished;
    return FullParallelism;
}

qint64 PropagateDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace();
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    if (auto *remove = qobject_cast<PropagateLocalRemove *>(_firstJob.get()))
        remove->willDeleteItemToClientTrashBin(propagator()->fullLocalPath(item->_file));
}

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob)
        ++_firstJob->item()->_affectedItems;
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        connectParts();
        recordEncryptedElsewhere();
    }

    if (_firstJob && _firstJob->_state == NotYetStarted) {
        const bool started = _firstJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done")
                             << _item->_file;
        return started;
    }
    if (_firstJob && _firstJob->_state == Running) {
        // No child starts before the directory action is done.
        qCDebug(lcDirectory) << "first job is running" << _item->_file;
        return false;
    }
    const bool started = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done")
                         << _item->_file;
    return started;
}

void PropagateDirectory::recordEncryptedElsewhere()
{
    if (_item->isEmpty() || _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA
        || !_item->isEncrypted() || !_item->_e2eMangledName.isEmpty())
        return;
    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(_item->_file, &record) || !record.isValid() || record.isE2eEncrypted())
        return;
    // Another client encrypted the top-level folder that this one knows as plain: its children
    // are read and written as encrypted from the start. The etag stays the old one until they
    // are done.
    record._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_item->_e2eEncryptionStatus);
    if (const auto result = journal->setFileRecord(record); !result)
        qCWarning(lcDirectory) << "Could not mark" << _item->_file << "as encrypted in the journal:" << result.error();
}

void PropagateDirectory::connectParts()
{
    // Not when the tree is built: the run builds a job per folder at once, and a connection
    // costs both its ends their own bookkeeping. Neither part can end before it is scheduled,
    // which only this job does.
    if (_firstJob)
        connect(_firstJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
    // Dispatched virtually: the root's override runs for the root.
    connect(&_subJobs, &PropagatorJob::finished, this,
            [this](SyncFileItem::Status status) { slotSubJobsFinished(status); });
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    // Called from inside the first job's done(): free it later.
    _firstJob.release()->deleteLater();

    // A move refused as a conflict leaves the folder at its old name: its children would be
    // moved one by one into whatever stands at the new one.
    const bool conflictInPlace
            = status == SyncFileItem::Conflict && _item->_instruction != VAzerEnums::VAZER_INSTRUCTION_RENAME;
    if (status == SyncFileItem::Success || status == SyncFileItem::Restoration || conflictInPlace) {
        propagator()->scheduleNextJob();
        return;
    }
    if (_state != Finished)
        abortAndFinish(status, "PropagateDirectory::slotFirstJobFinished");
}

void PropagateDirectory::abortAndFinish(SyncFileItem::Status status, const char *where)
{
    abort(Synchronous);
    _state = Finished;
    qCInfo(lcPropagator) << where << "emit finished" << status;
    Q_EMIT finished(status);
}

bool PropagateDirectory::applyFolderPermissions()
{
    bool ok = true;
    QuenmarkPropagator *p = propagator();
    QStringList folders{p->fullLocalPath(_item->_file)};
    if (!_item->_renameTarget.isEmpty())
        folders.append(p->fullLocalPath(_item->_renameTarget));

    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite();
    const auto wanted = readOnly ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite;
    for (const QString &folder : std::as_const(folders)) {
        if (!FileSystem::fileExists(folder))
            continue;
        const auto oldPermissions = QFileInfo(folder).permissions();
        if (!FileSystem::setFolderPermissions(folder, wanted)) {
            qCWarning(lcDirectory) << "exception when checking parent folder access rights" << folder;
            _item->_status = SyncFileItem::NormalError;
            _item->_errorString = readOnly
                    ? tr("The folder %1 cannot be made read-only: %2").arg(_item->_file, tr("unknown exception"))
                    : tr("The folder %1 cannot be made writable: %2").arg(folder, tr("unknown exception"));
            ok = false;
            continue;
        }
        Q_EMIT p->touchedFile(folder);
        qCDebug(lcDirectory) << folder << "permissions changed: old permissions" << oldPermissions
                             << "applied new permissions" << QFileInfo(folder).permissions();
    }
    return ok;
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    QuenmarkPropagator *p = propagator();
    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        if (_subJobs.sawCaseClash())
            _item->_hasCaseClashChild = true;
        if (_subJobs.sawInvalidChar())
            _item->_hasInvalidNameChild = true;

        const QString &originalFile = _item->_discoveredPath;
        if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME && !originalFile.isEmpty()
            && originalFile != _item->_renameTarget) {
            // No stale entry of the old path may survive the move.
            if (!p->_journal->deleteFileRecord(originalFile, true)) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << originalFile;
                _state = Finished;
                status = _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Could not delete file %1 from local DB").arg(originalFile);
                qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                     << "emit finished" << status;
                Q_EMIT finished(status);
                return;
            }
        }

        const bool throughSymlink = p->localPathContainsSymlink(_item->_file)
                || (!_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_file
                    && p->localPathContainsSymlink(_item->_renameTarget));
        if (throughSymlink) {
            qCWarning(lcDirectory) << "Do not update folder metadata through a symlink" << _item->_file;
        } else {
            if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
                // A folder created locally gets the server's time, which nothing else would set.
                // A time of 0 or below carries no information and is not applied.
                if (_item->_modtime <= 0) {
                    status = _item->_status = SyncFileItem::NormalError;
                    _item->_errorString = tr("Error updating metadata due to invalid modification time");
                    qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
                } else {
                    const QString path = p->fullLocalPath(_item->destination());
                    qCDebug(lcDirectory) << "setModTime" << path << _item->_modtime;
                    FileSystem::setModTime(path, _item->_modtime);
                }
            }

            const auto instruction = _item->_instruction;
            // A folder this run made in place of a file, or beside a conflicting one, is as new
            // as any other: without this write it would keep the marker etag of its creation.
            if (instruction == VAzerEnums::VAZER_INSTRUCTION_RENAME || instruction == VAzerEnums::VAZER_INSTRUCTION_NEW
                || instruction == VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA
                || instruction == VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE
                || instruction == VAzerEnums::VAZER_INSTRUCTION_CONFLICT) {
                bool itemFailed = !applyFolderPermissions();
                if (!_item->_hasCaseClashChild && !_item->_hasInvalidNameChild) {
                    const auto result = p->updateMetadata(*_item);
                    if (!result) {
                        status = _item->_status = SyncFileItem::FatalError;
                        _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                        qCWarning(lcDirectory)
                                << "Error writing to the database for file" << _item->_file << "with" << result.error();
                    } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                        _item->_status = SyncFileItem::SoftError;
                        _item->_errorString = tr("File is currently in use");
                        itemFailed = true;
                    }
                }
                // The item was already announced by its first job: only the result can still
                // tell the run that this folder did not end well.
                if (itemFailed && status == SyncFileItem::Success)
                    status = _item->_status;
            }
        }
    }
    _state = Finished;
    qCDebug(lcDirectory) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << status;
    Q_EMIT finished(status);
}

void PropagateDirectory::abort(AbortType abortType)
{
    if (_firstJob)
        _firstJob->abort(Synchronous);
    if (abortType == Asynchronous)
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished, Qt::UniqueConnection);
    _subJobs.abort(abortType);
}

} // namespace HKV
