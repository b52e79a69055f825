#include "propagateremotemkdir.h"

#include "account.h"
#include "davnamespaces.h"
#include "deletejob.h"
#include "filesystem.h"
#include "mkcoljob.h"
#include "propagationerrors.h"
#include "propfindjob.h"
#include "quenmarkpropagator.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brackwind.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(QuenmarkPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{ }

void PropagateRemoteMkdir::start()
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    propagator()->_activeJobList.append(this);

    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    auto job = deleteOfReplacedItem();
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteExistingFinished);
    job->start();
}

void PropagateRemoteMkdir::slotDeleteExistingFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    if (replacedItemChanged(job ? job->reply() : nullptr,
                            tr("The file %1 was changed on the server; the folder will be created after the next sync")
                                    .arg(_item->_file)))
        return;
    slotMkdir();
}

void PropagateRemoteMkdir::slotMkdir()
{
    if (!_item->_discoveredPath.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_discoveredPath != _item->_renameTarget) {
        if (!FileSystem::isSafeRelativePath(_item->_discoveredPath)
            || !FileSystem::isSafeRelativePath(_item->_renameTarget)) {
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, tr("The path %1 lies outside the sync folder").arg(_item->_renameTarget),
                 ErrorCategory::GenericError);
            return;
        }
        const QString existing = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_discoveredPath));
        const QString target = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existing, target, &renameError)) {
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(existing);
        Q_EMIT propagator()->touchedFile(target);
    }

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }

    if (_item->isEncrypted() || hasEncryptedAncestor()) {
        // Encrypted folders are created by the encrypted-folder jobs; until they exist the
        // folder fails rather than appearing on the server under its clear name.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError,
             tr("Folder %1 cannot be created: end-to-end encrypted folders are not supported").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    slotStartMkcolJob();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << "MKCOL" << _item->_file;
    auto job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto job = qobject_cast<MkColJob *>(sender());
    Q_ASSERT(job);
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    _item->_fileId = reply->rawHeader("QM-FileId");

    const bool created = _item->_httpErrorCode == 201 || _item->_httpErrorCode == 405;
    // The folder's own etag, which the directory job records once everything below it is done.
    // Whatever etag the item carried before belonged to what stood at the path.
    if (created)
        _item->_etag = getEtagFromReply(reply);
    qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString
                                   << (created ? QString() : job->errorString());
    // The job has a text for every answer, the generic one for a success too: only a failure
    // may put it on the item.
    if (!created && err != QNetworkReply::NoError)
        _item->_errorString = job->errorString();

    finalizeMkColJob(err, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), job->path(),
                     err != QNetworkReply::NoError ? reply->readAll() : QByteArray());
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
                                            const QString &jobPath, const QByteArray &errorBody)
{
    if (_item->_httpErrorCode == 405) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (err != QNetworkReply::NoError) {
        const SyncFileItem::Status status
                = classifyError(err, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded, errorBody);
        done(status, _item->_errorString, errorCategoryFromNetworkError(err));
        return;
    } else if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                     .arg(_item->_httpErrorCode)
                     .arg(jobHttpReasonPhraseString),
             ErrorCategory::GenericError);
        return;
    }

    propagator()->_activeJobList.append(this);
    auto propfind = new PropfindJob(propagator()->account(), jobPath, this);
    _job = propfind;
    using namespace DavNamespaces;
    propfind->setProperties({QByteArray(server) + ":share-types", QByteArray(server) + ":permissions",
                             QByteArray(maker) + ":is-mount-root"});
    connect(propfind, &PropfindJob::result, this, [this](const QVariantMap &result) {
        propagator()->_activeJobList.removeOne(this);
        const auto algorithm = propagator()->account()->serverHasMountRootProperty()
                ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty;
        _item->_remotePerm = RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString(),
                                                                 algorithm, result);
        _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
        _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
        _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        success();
    });
    connect(propfind, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, QString(),
             errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
    });
    propfind->start();
}

void PropagateRemoteMkdir::success()
{
    // No etag yet: the directory job records it once the folder's content is propagated.
    SyncFileItem itemCopy(*_item);
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply())
        _job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

} // namespace HKV
