#include "storepublickeyapijob.h"

#include "account.h"
#include "keyformbody.h"
#include "serverxml.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "brackwind.sync.networkjob.storepublickey", QtInfoMsg)

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // The answer is read whole.
    setMaxReplySize(ServerXml::maxSize);
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    _body.setData(keyFormBody("publicKey", publicKey));
}

void StorePublicKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    sendRequest("PUT", keyRequestUrl(account()->url(), path()), req, &_body);
    AbstractNetworkJob::start();
    qCDebug(lcStorePublicKeyApiJob) << "Sending the public key";
}

bool StorePublicKeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        qCWarning(lcStorePublicKeyApiJob) << "Sending public key ended with" << loggedPath() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace HKV
