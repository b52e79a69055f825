/*
 * Ends items that need no transfer. One job passes on a status settled before it ran, or derives
 * one from the instruction; the other has the virtual file layer refresh a placeholder. Both do
 * their work inside start() and leave through done().
 */
#include "propagateignorejob.h"

#include "asserts.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QLoggingCategory>

namespace HKV {

namespace {
Q_LOGGING_CATEGORY(lcPropagateIgnore, "brackwind.sync.propagator", QtInfoMsg)
}

PropagateIgnoreJob::PropagateIgnoreJob(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

void PropagateIgnoreJob::start()
{
    // A status set earlier wins. Only NoStatus is derived here: an ERROR instruction gives
    // NormalError, and what remains is expected to be IGNORE and gives FileIgnored.
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            HKV_ASSERT(_item->_instruction == VAzerEnums::VAZER_INSTRUCTION_IGNORE);
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // Reported under the name of the file it clashed with.
        const ConflictRecord record = propagator()->journal()->caseConflictRecordByPath(_item->_file);
        // Without a valid record the item keeps its own path.
        if (record.isValid())
            _item->_file = QString::fromUtf8(record.initialBasePath);
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

PropagateVfsUpdateMetadataJob::PropagateVfsUpdateMetadataJob(QuenmarkPropagator *propagator,
                                                             const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

void PropagateVfsUpdateMetadataJob::start()
{
    const QString fsPath = propagator()->fullLocalPath(_item->_file);
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const auto result = vfs->updatePlaceholderMarkInSync(fsPath, *_item);
    // Emitted before the result is looked at, so a failed refresh announces the path too.
    Q_EMIT propagator()->touchedFile(fsPath);
    // Without virtual files there is no mark to update: the empty error means nothing to do.
    if (!result && !(vfs->mode() == Vfs::Off && result.error().isEmpty())) {
        qCWarning(lcPropagateIgnore) << "error when updating VFS metadata" << result.error();
        // An empty error text gets a general one, so that the soft error does not end without a
        // reason.
        const QString text = result.error().isEmpty()
                ? tr("Could not update the virtual file metadata of %1").arg(QDir::toNativeSeparators(_item->_file))
                : result.error();
        done(SyncFileItem::SoftError, text, ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace HKV
