#include "getmetadataapijob.h"

#include "e2eeocsrequest.h"
#include "serverxml.h"

namespace HKV {

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeJobPath(account, QStringLiteral("meta-data/"), fileId), parent)
    , _fileId(fileId)
{
    setMaxReplySize(ServerXml::maxSize);
}

void GetMetadataApiJob::start()
{
    if (!isSafeE2eeFileId(_fileId)) {
        qCWarning(lcCseJob) << "error requesting the metadata" << loggedPath() << unsafeFileIdMessage() << 0;
        Q_EMIT error(_fileId, 0);
        deleteLater();
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    qCDebug(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", e2eeRequestUrl(account(), path(), query), e2eeOcsRequest());
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const int status = e2eeReplyStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << loggedPath() << loggedErrorString(*this) << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    if (usesE2eeApiV2(account()))
        _signature = reply()->rawHeader("X-BW-E2EE-SIGNATURE");
    Q_EMIT metadataReceived(reply()->readAll(), status);
    return true;
}

} // namespace HKV
