#pragma once

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QMap>
#include <QPointer>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;

namespace HKV {

class StreamingChecksum;
namespace EncryptionHelper {
class StreamingDecryptor;
}

// Fetches the body of one remote file with GET and streams it into a device the caller opened
// (normally a temporary file), a bounded piece at a time under the bandwidth manager's control.
//
// A ranged request continues a partial download; the reply must then start exactly at the
// offset, or, without Content-Range, the device is emptied and the whole file taken. Only the
// body of a 2xx reply that passed the etag and length checks is written; redirects and error
// bodies never reach the device. finishedSignal() is emitted exactly once, then the job deletes
// itself: callers hold it through a QPointer. The caller judges the outcome from the reply's
// error, errorStatus(), errorString() and the accessors.
class PARVELLSYNC_EXPORT GETFileJob : public AbstractNetworkJob, public BandwidthManager::Transfer
{
    Q_OBJECT
public:
    // A file below the account's WebDAV root.
    GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
               const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
               QObject *parent = nullptr);
    // An absolute URL outside the WebDAV tree, fetched without the account's credentials.
    GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
               const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
               QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    QString errorString() const override;

    // Call before start(); the manager may go away before the job.
    void setBandwidthManager(BandwidthManager *manager) { _bandwidthManager = manager; }

    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    void giveBandwidthQuota(qint64 quota) override;

    qint64 currentDownloadPosition() const;
    void cancel();

    // -1: not checked.
    void setExpectedContentLength(qint64 length) { _expectedContentLength = length; }
    // Call before start(): how far a compressed reply may expand beyond this base.
    void setDecompressionThresholdBase(qint64 base) { _decompressionThresholdBase = base; }

    // Call before start(), for a download from the first byte: the checksums of these types,
    // and of the type of servedChecksumHeader() of the reply, are computed from the bytes as the
    // device takes them, which spares reading the file back. Canonical type names.
    void setContentChecksumTypes(const QList<QByteArray> &types);
    // The checksum of that type of every byte the device took (receivedBodyBytes() of them),
    // once; null when it was not asked for or could not be computed.
    QByteArray takeContentChecksum(const QByteArray &type);

    // 0 when the server sent the whole file instead of the requested range.
    qint64 resumeStart() const { return _resumeStart; }
    // Content-Length of the accepted reply: -1 until a 2xx reply got that far, 0 when it had none.
    qint64 contentLength() const { return _contentLength; }
    // Body bytes the device took from the accepted reply; with contentLength() it tells a body
    // cut short, which Qt 6.4 may report as a complete reply.
    qint64 receivedBodyBytes() const { return _receivedBodyBytes; }
    QByteArray etag() const { return _etag; }
    time_t lastModified() const { return _lastModified; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorString(const QString &text) { _errorString = text; }
    void setErrorStatus(const SyncFileItem::Status &status) { _errorStatus = status; }

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;

    // Takes one received piece; anything but data.size() is a failure.
    virtual qint64 writeToDevice(const QByteArray &data);

    // Ends the job with the error (status NormalError) by aborting the reply.
    void failTransfer(const QString &text);
    void emitFinishedOnce();

    QIODevice *_device;
    QString _errorString;
    // Why the last write to the device failed, in the system's words.
    QString _writeError;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    bool _hasEmittedFinishedSignal = false;

private Q_SLOTS:
    void slotMetaDataChanged();
    void slotReadyRead();

private:
    void unregisterFromBandwidthManager();
    // Empties the device for the whole file from its first byte; false when it failed the job.
    bool restartAtFirstByte();

    QMap<QByteArray, QByteArray> _headers;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    time_t _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _decompressionThresholdBase = 0;
    qint64 _contentLength = -1;
    qint64 _receivedBodyBytes = 0;
    // Bytes at the head of the current reply that the device holds already: a request sent
    // again after a broken connection asks for the same range as the first one did.
    qint64 _skipBytes = 0;
    // The version (raw ETag, also of a direct download) the received body bytes belong to.
    QByteArray _bodyEtag;
    // Of the bytes from the first one on; none when the download continues a partial file.
    void addContentChecksum(const QByteArray &type);

    QList<QByteArray> _contentChecksumTypes;
    std::vector<std::pair<QByteArray, std::unique_ptr<StreamingChecksum>>> _contentChecksums;
};

// Decrypts end-to-end encrypted content while it is written. GCM proves the content authentic
// only with its last bytes: until then whatever reached the device is unauthenticated, so a
// transfer that does not end with a checked tag leaves the device empty.
class PARVELLSYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT
public:
    GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
                        QObject *parent = nullptr);
    GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
                        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                        qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
                        QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

protected:
    qint64 writeToDevice(const QByteArray &data) override;

private:
    void discardUnauthenticatedContent();

    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFileInfo;
    QByteArray _pendingBytes;
    qint64 _processedSoFar = 0;
};

// The checksum header a download's reply vouches for its body with: the best of "QM-Checksum",
// else Content-MD5's; empty when it has none.
PARVELLSYNC_EXPORT QByteArray servedChecksumHeader(const QNetworkReply &reply);

// The hidden temporary name in the same folder that a download of previous is written to:
// "folder/.name.~hex", the name cut so that the whole stays within 254 characters.
PARVELLSYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

} // namespace HKV
