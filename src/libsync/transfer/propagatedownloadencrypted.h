#pragma once

#include "foldermetadata.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <memory>

class QFile;

namespace HKV {

class EncryptedFolderMetadataHandler;
class QuenmarkPropagator;

// Serves the download of one file of an end-to-end encrypted folder: before the transfer it
// finds the file's key and IV in the parent folder's metadata (only read, never locked), after
// it decrypts the downloaded copy into a hidden file beside the target. Only content whose tag
// checked ever takes the downloaded file's place.
class PARVELLSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(QuenmarkPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
                               QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    // tmpFile holds the encrypted content; true when it names the decrypted file instead. On
    // false nothing decrypted is left behind, and content that failed its check is removed.
    bool decryptFile(QFile &tmpFile);
    QString errorString() const;

Q_SIGNALS:
    void fileMetadataFound();
    void failed();

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    QuenmarkPropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
};

} // namespace HKV
