#include "hydrationjob.h"

#include "filesystem.h"
#include "getfilejob.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QIODevice>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcHydration, "brackwind.sync.hydrationjob", QtInfoMsg)

HydrationJob::HydrationJob(Vfs *vfs, const QByteArray &fileId, std::unique_ptr<QIODevice> &&device, QObject *parent)
    : QObject(parent)
    , _vfs(vfs)
    , _fileId(fileId)
    , _device(std::move(device))
{ }

HydrationJob::~HydrationJob() = default;

bool HydrationJob::targetBelongsToRecord() const
{
    const QString relative = _record.path();
    if (_targetFile.isEmpty() || !FileSystem::isSafeRelativePath(relative))
        return false;
    const QString target = QDir::cleanPath(_targetFile);
    const QString file = QDir::cleanPath(_vfs->params().filesystemPath + relative);
    const QString suffix = _vfs->fileSuffix();
    if (target != file && (suffix.isEmpty() || target != file + suffix))
        return false;
    // Nor through a symbolic link, which would put the content somewhere else after all.
    const QString root = _vfs->params().filesystemPath;
    return !FileSystem::pathContainsSymlink(root, target.mid(QDir::cleanPath(root).size() + 1));
}

// A journal that cannot be read proves nothing: taken as encrypted.
bool HydrationJob::isEncrypted() const
{
    if (_record.isE2eEncrypted() || !_record._e2eMangledName.isEmpty())
        return true;
    SyncJournalFileRecord ancestor;
    return !_vfs->params().journal->findEncryptedAncestorForRecord(_record.path(), &ancestor)
            || (ancestor.isValid() && ancestor.isE2eEncrypted());
}

void HydrationJob::start()
{
    SyncJournalDb *journal = _vfs->params().journal;
    const bool found = journal && journal->getFileRecordsByFileId(_fileId, [this](const SyncJournalFileRecord &record) {
        _record = record;
    });
    if (!found || !_record.isValid()) {
        Q_EMIT error(tr("Failed to find fileId: %1 in db").arg(QString::fromUtf8(_fileId)));
        Q_EMIT _vfs->needSync();
        return;
    }
    // Checked before the device is opened: opening it would already empty the target.
    if (!targetBelongsToRecord()) {
        qCWarning(lcHydration) << "Refusing to hydrate" << _targetFile << "with the content of" << _record.path();
        Q_EMIT error(tr("The file %1 is not the file of id %2").arg(_targetFile, QString::fromUtf8(_fileId)));
        return;
    }
    // The server lists an encrypted folder's items only under random names, so the clear name
    // would tell it what the encryption hides, and whatever it served there would become the
    // file with no key and no tag check. Only a sync run downloads and decrypts them.
    if (isEncrypted()) {
        qCWarning(lcHydration) << "Refusing to hydrate" << _record.path() << "inside an end-to-end encrypted folder";
        Q_EMIT error(tr("%1 is in an end-to-end encrypted folder and is not downloaded when it is opened. Choose "
                        "\"Make Always Available Locally\" for it or its folder to download it.")
                             .arg(_record.path()));
        return;
    }
    // Unbuffered: a buffered write reports every byte taken, and one that fails on a full disk
    // would only fail when the device is closed, after the content counted as complete.
    if (!_device->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Q_EMIT error(_device->errorString());
        return;
    }

    const VfsSetupParams &params = _vfs->params();
    _job = new GETFileJob(params.account, params.remotePath + _record.path(), _device.get(), {}, {}, 0, this);
    _job->setExpectedContentLength(_record._fileSize);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &HydrationJob::slotGetFinished);
    _job->start();
}

void HydrationJob::slotGetFinished()
{
    auto *job = qobject_cast<GETFileJob *>(sender());
    if (!job)
        return;
    QString errorText;
    if (QNetworkReply *reply = job->reply()) {
        _errorCode = reply->error();
        _statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The job's own text first: a write that failed (a full disk) aborted the reply.
        if (reply->error() != QNetworkReply::NoError)
            errorText = job->errorString();
    }

    if (job->contentLength() != -1) {
        // The length the server announced must be the journal's; and, as Qt 6.4 may report a body
        // cut short as complete, the bytes the device took must be all of it.
        const qint64 announced = job->resumeStart() + job->contentLength();
        qint64 received = announced;
        if (errorText.isEmpty() && job->contentLength() > 0 && job->receivedBodyBytes() != job->contentLength())
            received = job->resumeStart() + job->receivedBodyBytes();
        if (announced != _record._fileSize || received != announced) {
            errorText = tr("Unexpected file size transferred. Expected %1 received %2")
                                .arg(QString::number(_record._fileSize), QString::number(received));
            Q_EMIT _vfs->needSync();
        }
    }

    if (!errorText.isEmpty())
        Q_EMIT error(errorText);
    else
        Q_EMIT finished();
}

} // namespace HKV
