#include "propagatedownloadencrypted.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "propagateuploadencrypted.h"
#include "quenmarkpropagator.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brackwind.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(QuenmarkPropagator *propagator, const QString &localParentPath,
                                                       SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _info(_item->_file)
{
    const QString base = Utility::noLeadingSlashPath(_propagator->remotePath());
    const QString remoteName = base + (_item->_e2eMangledName.isEmpty() ? _item->_file : _item->_e2eMangledName);
    const qsizetype slash = remoteName.lastIndexOf(QLatin1Char('/'));
    _remoteParentPath = slash < 0 ? QString() : remoteName.left(slash);
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

void PropagateDownloadEncrypted::start()
{
    _metadataHandler = PropagateUploadEncrypted::createMetadataHandler(_propagator, _remoteParentPath);
    if (!_metadataHandler) {
        Q_EMIT failed();
        return;
    }
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
                << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        Q_EMIT failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted)
            << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_e2eMangledName;

    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcPropagateDownloadEncrypted)
                << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        Q_EMIT failed();
        return;
    }

    const QString lookupName = _item->_e2eMangledName.section(QLatin1Char('/'), -1);
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    for (const FolderMetadata::EncryptedFile &file : files) {
        if (!lookupName.isEmpty() && file.encryptedFilename == lookupName) {
            _encryptedInfo = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            Q_EMIT fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find matching encrypted metadata for file, starting download of remote file"
            << _info.fileName();
    Q_EMIT failed();
}

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString decryptedName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << decryptedName;

    tmpFile.close();
    QFile output(_propagator->fullLocalPath(decryptedName));
    // The plaintext reaches its name only once the whole content passed its tag check.
    QString writeError;
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile,
                                          &output, &writeError)) {
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption of" << _info.fileName() << "failed";
        // A full disk is no fault of the content.
        if (!writeError.isEmpty())
            _errorString = writeError;
        else
            _errorString = tr("The file %1 could not be decrypted: its content does not match the folder's "
                              "encryption information")
                                   .arg(_info.fileName());
        // Neither resumed nor kept: such content never becomes the file.
        FileSystem::remove(tmpFile.fileName());
        FileSystem::remove(output.fileName());
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    tmpFile.close();
    output.close();

    QString removeError;
    if (!FileSystem::remove(tmpFile.fileName(), &removeError)) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << removeError;
        _errorString = removeError;
        FileSystem::remove(output.fileName());
        return false;
    }
    tmpFile.setFileName(output.fileName());
    return true;
}

QString PropagateDownloadEncrypted::errorString() const
{
    return _errorString;
}

} // namespace HKV
