/*
 * Sends a folder's new metadata in a PUT request under the token of the lock that covers it.
 * start() builds the request from the values given to the constructor, and finished() turns the
 * reply into success() or error(). A refused file id ends in error() with code 0 and no request.
 */
#include "updatemetadataapijob.h"

#include "e2eeocsrequest.h"
#include "keyformbody.h"

namespace HKV {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
                                           const QByteArray &b64Metadata, const QByteArray &lockedToken,
                                           const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("meta-data/"), fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(lockedToken)
    , _signature(signature)
{
    setRedactedSecret(QString::fromUtf8(_token));
}

void UpdateMetadataApiJob::start()
{
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "error updating the metadata" << loggedPath() << unsafeFileIdMessage() << 0;
        Q_EMIT error(_fileId, 0);
        // No request is under way that could end this job, so it removes itself.
        deleteLater();
        return;
    }
    QNetworkRequest req = e2eeOcsRequest();
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addMetadataWriteToken(account(), _token, req, query);
    // The signature header goes out with the second API version and only when there is a
    // signature.
    if (usesE2eeApiV2(account()) && !_signature.isEmpty())
        req.setRawHeader("X-BW-E2EE-SIGNATURE", _signature);
    // Held once, as the body.
    _body.setData(keyFormBody("metaData", std::exchange(_b64Metadata, {})));
    qCDebug(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    // The reply comes later and QNetworkAccessManager reads the body meanwhile, so the buffer is a
    // member that lives as long as the job.
    sendRequest("PUT", e2eeRequestUrl(account(), path(), query), req, &_body);
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    const int status = e2eeReplyStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << loggedPath() << loggedErrorString(*this) << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace HKV
