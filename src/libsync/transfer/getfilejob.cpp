#include "getfilejob.h"

#include "account.h"
#include "checksums.h"
#include "directdownloadurl.h"
#include "filesystem.h"
#include "httpcredentials.h"
#include "propagationerrors.h"
#include "quenmarkpropagator.h"
#include "streamingchecksum.h"
#include "streamingdecryptor.h"
#include "utility.h"

#include <QBuffer>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace HKV {

Q_LOGGING_CATEGORY(lcGetJob, "brackwind.sync.networkjob.get", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

namespace {
// What waits unread in the reply, and what one read moves to the device: both bound the memory
// of a download whatever the file's size. Smaller, the network thread and this one wake each
// other and the file takes a write far more often (at 16 KiB and 8 KiB a loopback download ran
// at half curl's speed); larger, each MiB costs about 4 MiB of peak memory in Qt's buffers.
constexpr qint64 replyReadBufferSize = 512 * 1024;
constexpr qint64 readPieceSize = replyReadBufferSize;
constexpr qint64 decompressionAllowance = 20 * 1024 * 1024;
} // namespace

GETFileJob::GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                       const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                       qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{ }

GETFileJob::GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
                       const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                       qint64 resumeStart, QObject *parent)
    // The path only names the job in log lines; a direct URL's query may carry tokens.
    : AbstractNetworkJob(account, DirectDownloadUrl::forLog(url), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{ }

GETFileJob::~GETFileJob()
{
    unregisterFromBandwidthManager();
}

void GETFileJob::setContentChecksumTypes(const QList<QByteArray> &types)
{
    _contentChecksumTypes.clear();
    _contentChecksums.clear();
    for (const QByteArray &type : types)
        addContentChecksum(type);
}

void GETFileJob::addContentChecksum(const QByteArray &type)
{
    if (type.isEmpty() || _contentChecksumTypes.contains(type))
        return;
    _contentChecksumTypes.append(type);
    if (_resumeStart != 0)
        return;
    auto checksum = std::make_unique<StreamingChecksum>(type);
    if (checksum->isValid())
        _contentChecksums.emplace_back(type, std::move(checksum));
}

QByteArray GETFileJob::takeContentChecksum(const QByteArray &type)
{
    for (auto it = _contentChecksums.begin(); it != _contentChecksums.end(); ++it) {
        if (it->first == type) {
            const QByteArray checksum = it->second->result();
            _contentChecksums.erase(it);
            return checksum;
        }
    }
    return {};
}

void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterDownloadJob(this);
}

void GETFileJob::start()
{
    if (_resumeStart > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    req.setPriority(QNetworkRequest::LowPriority);
    req.setDecompressedSafetyCheckThreshold(_decompressionThresholdBase + decompressionAllowance);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), req);
    } else {
        // The account's credentials are not for a foreign host; nor is the URL's query for the log.
        req.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
        DirectDownloadUrl::markForRedactedLogging(req);
        sendRequest("GET", _directDownloadUrl, req);
    }

    qCDebug(lcGetJob) << _bandwidthManager << _bandwidthChoked << _bandwidthLimited;
    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // The network layer stops reading from the socket while this much waits unread, which is
    // what holds a choked or out-of-quota download back.
    reply->setReadBufferSize(replyReadBufferSize);
    // Each reply is judged by its own headers: a redirect or a resent request starts over.
    _saveBodyToFile = false;
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

void GETFileJob::failTransfer(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *reply = this->reply();
    if (!reply || sender() != reply)
        return;
    reply->setReadBufferSize(replyReadBufferSize);
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308
        || httpStatus == 401) {
        // The base follows the redirect or retries the authentication with a reply of its own;
        // this body is never saved.
        disconnect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        disconnect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
        return;
    }
    if (httpStatus / 100 != 2) {
        // The caller parses the whole error body.
        reply->setReadBufferSize(0);
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        return;

    _etag = getEtagFromReply(reply);
    if (!_directDownloadUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCDebug(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        failTransfer(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        failTransfer(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    bool lengthOk = false;
    _contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    if (!lengthOk)
        _contentLength = 0;
    if (lengthOk && _expectedContentLength != -1 && _contentLength != _expectedContentLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << _expectedContentLength << "vs"
                            << _contentLength;
        failTransfer(tr("We received an unexpected download Content-Length."));
        return;
    }

    qint64 start = 0;
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    if (!contentRange.isEmpty()) {
        static const QRegularExpression rx(QStringLiteral("bytes (\\d+)-"));
        const auto match = rx.match(QString::fromLatin1(contentRange));
        if (match.hasMatch())
            start = match.captured(1).toLongLong();
    }
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was" << _resumeStart;
        if (!contentRange.isEmpty()) {
            failTransfer(tr("Server returned wrong content-range"));
            return;
        }
        // The server ignored the range and sends the whole file.
        if (!restartAtFirstByte())
            return;
    }
    // A request sent again after a broken connection repeats the first one's range; what the
    // device took from the broken reply is not written twice, but only when both replies name
    // the same version: the file may have changed in between.
    const QByteArray replyEtag = getEtagFromReply(reply);
    if (_receivedBodyBytes > 0 && (replyEtag.isEmpty() || replyEtag != _bodyEtag)) {
        qCWarning(lcGetJob) << "The resent request was answered for another version" << _bodyEtag << "vs" << replyEtag;
        if (_resumeStart == 0) {
            if (!restartAtFirstByte())
                return;
        } else if (replyEtag != _bodyEtag) {
            // The bytes before the range belong to the first version too.
            failTransfer(tr("We received a different E-Tag for resuming. Retrying next time."));
            return;
        }
    }
    _bodyEtag = replyEtag;
    _skipBytes = _receivedBodyBytes;

    // The type the reply vouches for its body with is known only now, before its first byte.
    if (!_contentChecksumTypes.isEmpty() && _receivedBodyBytes == 0)
        addContentChecksum(parseChecksumHeaderType(servedChecksumHeader(*reply)));

    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = Utility::qDateTimeToTime_t(lastModified);

    _saveBodyToFile = true;
}

bool GETFileJob::restartAtFirstByte()
{
    // Unbuffered as the caller opened it: a buffered write reports every byte taken, and the
    // write that fails then, when the file is closed, is never seen.
    const QIODevice::OpenMode unbuffered = _device->openMode() & QIODevice::Unbuffered;
    _device->close();
    if (!_device->open(QIODevice::WriteOnly | unbuffered)) {
        failTransfer(_device->errorString());
        return false;
    }
    _resumeStart = 0;
    _receivedBodyBytes = 0;
    const QList<QByteArray> types = _contentChecksumTypes;
    setContentChecksumTypes(types);
    return true;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

qint64 GETFileJob::currentDownloadPosition() const
{
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart)
        return _device->pos();
    return _resumeStart;
}

void GETFileJob::cancel()
{
    if (reply() && reply()->isRunning())
        reply()->abort();
    if (_device && _device->isOpen())
        _device->close();
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    if (!FileSystem::writeAll(_device, data.constData(), data.size(), &_writeError))
        return -1;
    return data.size();
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *reply = this->reply();
    if (!reply)
        return;

    while (reply->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCDebug(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = qMin(readPieceSize, reply->bytesAvailable());
        if (_bandwidthLimited) {
            toRead = qMin(toRead, _bandwidthQuota);
            if (toRead == 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        // An array of its own for each piece: the checksums may still be reading the last one.
        QByteArray piece = _contentChecksums.empty() ? QByteArray(toRead, Qt::Uninitialized)
                                                     : _contentChecksums.front().second->buffer(toRead);
        const qint64 read = reply->read(piece.data(), toRead);
        if (read < 0) {
            _errorString = networkReplyErrorString(*reply);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            reply->abort();
            return;
        }
        if (read == 0)
            break;
        piece.resize(read);
        if (_skipBytes > 0) {
            const qint64 skipped = qMin(_skipBytes, read);
            _skipBytes -= skipped;
            piece.remove(0, skipped);
            if (piece.isEmpty())
                continue;
        }
        const qint64 written = writeToDevice(piece);
        if (written != piece.size()) {
            _errorString = _writeError.isEmpty() ? _device->errorString() : _writeError;
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << piece.size() << _errorString;
            reply->abort();
            return;
        }
        _receivedBodyBytes += written;
        // One that refused a piece is dropped; its type is then read back from the file.
        std::erase_if(_contentChecksums, [&piece](const auto &checksum) { return !checksum.second->add(piece); });
    }

    if (reply->isFinished() && (reply->bytesAvailable() == 0 || !_saveBodyToFile)) {
        qCDebug(lcGetJob) << "Get file job finished bytesAvailable/_saveBodyToFile:" << reply->bytesAvailable()
                          << _saveBodyToFile;
        unregisterFromBandwidthManager();
        emitFinishedOnce();
        deleteLater();
    }
}

void GETFileJob::emitFinishedOnce()
{
    if (_hasEmittedFinishedSignal)
        return;
    _hasEmittedFinishedSignal = true;
    if (QNetworkReply *r = reply()) {
        qCInfo(lcGetJob) << "GET of" << DirectDownloadUrl::forLog(r->request().url()) << "FINISHED WITH STATUS"
                         << replyStatusString() << r->rawHeader("Content-Range") << r->rawHeader("Content-Length");
    }
    Q_EMIT finishedSignal();
}

bool GETFileJob::finished()
{
    if (_saveBodyToFile && reply()->bytesAvailable() > 0)
        return false; // slotReadyRead ends the job once the rest is written
    unregisterFromBandwidthManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? DirectDownloadUrl::forLog(reply()->request().url()) : path());
    if (!reply())
        return;
    _errorString = tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

QString GETFileJob::errorString() const
{
    if (!_errorString.isEmpty())
        return _errorString;
    return AbstractNetworkJob::errorString();
}

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
    // Connected before any caller's slot, so no caller sees what did not authenticate.
    connect(this, &GETFileJob::finishedSignal, this, &GETEncryptedFileJob::discardUnauthenticatedContent);
}

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
                                         const QMap<QByteArray, QByteArray> &headers,
                                         const QByteArray &expectedEtagForResume, qint64 resumeStart,
                                         const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
    connect(this, &GETFileJob::finishedSignal, this, &GETEncryptedFileJob::discardUnauthenticatedContent);
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

void GETEncryptedFileJob::discardUnauthenticatedContent()
{
    if (_decryptor && _decryptor->isFinished())
        return;
    if (auto *file = qobject_cast<QFileDevice *>(_device)) {
        if (file->size() > 0 && !file->resize(0))
            qCWarning(lcPropagateDownload) << "Could not empty the unauthenticated download" << file->fileName();
    } else if (auto *buffer = qobject_cast<QBuffer *>(_device)) {
        buffer->buffer().clear();
        buffer->seek(0);
    }
}

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    if (!_decryptor) {
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(
                _encryptedFileInfo.encryptionKey, _encryptedFileInfo.initializationVector, quint64(contentLength()));
    }
    if (!_decryptor->isInitialized())
        return -1;

    const auto decryptAndWrite = [this](const QByteArray &input) -> bool {
        const QByteArray decrypted = _decryptor->chunkDecryption(input.constData(), quint64(input.size()));
        // A last piece holding only the tag decrypts to nothing, and that is no failure.
        if (decrypted.isEmpty() && !_decryptor->isFinished()) {
            qCCritical(lcPropagateDownload) << "Decryption failed!";
            return false;
        }
        return decrypted.isEmpty() || GETFileJob::writeToDevice(decrypted) == decrypted.size();
    };

    const qint64 remaining = contentLength() - _processedSoFar - data.size();
    // The piece that ends the stream must hold the whole tag.
    if (!_pendingBytes.isEmpty() || (remaining > 0 && remaining <= 16)) {
        _pendingBytes.append(data);
        _processedSoFar += data.size();
        if (_processedSoFar != contentLength())
            return data.size();
        const bool written = decryptAndWrite(_pendingBytes);
        _pendingBytes.clear();
        return written ? data.size() : -1;
    }
    if (!decryptAndWrite(data))
        return -1;
    _processedSoFar += data.size();
    return data.size();
}

QByteArray servedChecksumHeader(const QNetworkReply &reply)
{
    const QByteArray best = findBestChecksum(reply.rawHeader("QM-Checksum"));
    if (!best.isEmpty())
        return best;
    const QByteArray contentMd5 = reply.rawHeader("Content-MD5");
    return contentMd5.isEmpty() ? QByteArray() : "MD5:" + contentMd5;
}

QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : previous.left(slash);
    const QString name = slash < 0 ? previous : previous.mid(slash + 1);
    // The leading dot, ".~" and the suffix take 12 of the 254 characters a name may have.
    const qsizetype allowance = qMin<qsizetype>(254, name.size() + 12) - 12;
    const QString suffix = QString::number(quint32(Utility::rand()) % 4294967295U, 16);
    const QString tmpName = QLatin1Char('.') + name.left(allowance) + QStringLiteral(".~") + suffix;
    return folder.isEmpty() ? tmpName : folder + QLatin1Char('/') + tmpName;
}

} // namespace HKV
