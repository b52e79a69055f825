#include "storeprivatekeyapijob.h"

#include "account.h"
#include "keyformbody.h"
#include "serverxml.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "brackwind.sync.networkjob.storeprivatekey", QtInfoMsg)

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // The answer is read whole.
    setMaxReplySize(ServerXml::maxSize);
    setBodyRedacted(true);
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _body.setData(keyFormBody("privateKey", privateKey));
}

void StorePrivateKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    sendRequest("POST", keyRequestUrl(account()->url(), path()), req, &_body);
    AbstractNetworkJob::start();
    qCDebug(lcStorePrivateKeyApiJob) << "Sending the private key";
}

bool StorePrivateKeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        qCWarning(lcStorePrivateKeyApiJob)
                << "Sending private key ended with" << loggedPath() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace HKV
