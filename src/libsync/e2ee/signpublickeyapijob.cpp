#include "signpublickeyapijob.h"

#include "account.h"
#include "keyformbody.h"
#include "serverxml.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "brackwind.sync.networkjob.sendcsr", QtInfoMsg)

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // The answer is read whole.
    setMaxReplySize(ServerXml::maxSize);
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _body.setData(keyFormBody("csr", csr));
}

void SignPublicKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    sendRequest("POST", keyRequestUrl(account()->url(), path()), req, &_body);
    AbstractNetworkJob::start();
    qCDebug(lcSignPublicKeyApiJob) << "Sending the CSR";
}

bool SignPublicKeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcSignPublicKeyApiJob) << "Sending CSR ended with" << loggedPath() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace HKV
