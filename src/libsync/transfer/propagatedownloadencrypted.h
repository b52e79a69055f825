#pragma once

#include "foldermetadata.h"
#include "foldermetadatacache.h"
#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QString>

class QFile;

namespace HKV {

class QuenmarkPropagator;

// Serves the download of one file of an end-to-end encrypted folder: before the transfer it
// finds the file's key and IV in the parent folder's metadata (only read, never locked), after
// it decrypts the downloaded copy into a hidden file beside the target. Only content whose tag
// checked ever takes the downloaded file's place. The metadata is the verified document the
// run's downloads from that folder share; it is read again when it does not name the file, or
// when the server changed the file's content since discovery.
class PARVELLSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(QuenmarkPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
                               QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    // After the transfer, before decryptFile(): content whose etag is not the one discovery
    // listed may be under another key than the one found; the entry is then taken from the
    // folder's document read again. entryConfirmed() or failed() follows.
    void confirmEntry();
    // tmpFile holds the encrypted content; true when it names the decrypted file instead. On
    // false nothing decrypted is left behind, and content that failed its check is removed.
    bool decryptFile(QFile &tmpFile);
    // After a failed decryptFile(), or failed() for want of the file's entry: why.
    QString errorString() const;

Q_SIGNALS:
    void fileMetadataFound();
    void entryConfirmed();
    void failed();

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    // recordedToo: also from what the journal records the folder to name.
    [[nodiscard]] bool takeEntry(bool recordedToo = false);
    void readMetadata(FolderMetadataCache::ReadStart start = FolderMetadataCache::ReadStart::MayJoin);
    void entryFound();

    QuenmarkPropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    QByteArray _folderId;
    // The etag of the content the entry was found for.
    QByteArray _entryEtag;
    bool _transferred = false;
    // The entry was looked up in a document older than one read before.
    bool _olderDocument = false;
    QMetaObject::Connection _readConnection;
    quint64 _readId = 0;
};

} // namespace HKV
