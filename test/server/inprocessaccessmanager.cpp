/*
 * Turns network requests into in-process replies, adding the headers that the network stack would
 * otherwise supply. Credentials set beforehand and cookies from the jar go into a copy of the
 * request, which is then handed to a new InProcessReply together with the handler's lifetime
 * token.
 */
#include "inprocessaccessmanager.h"

#include "inprocessreply.h"
#include "protocolhandler.h"
#include "servermodel.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace HKV::TestServer {

InProcessAccessManager::InProcessAccessManager(ProtocolHandler &handler, ServerModel &model, QObject *parent)
    : QNetworkAccessManager(parent)
    , _handler(handler)
    , _handlerLifetime(handler.lifetime())
    , _model(model)
{ }

void InProcessAccessManager::setBasicAuthentication(const QString &user, const QString &password)
{
    // An empty user turns signing off again for later requests.
    _authorization = user.isEmpty() ? QByteArray()
                                    : "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QNetworkReply *InProcessAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                     QIODevice *outgoingData)
{
    QNetworkRequest sent = request;
    // An Authorization header set by the caller wins over the stored one.
    if (!_authorization.isEmpty() && !sent.hasRawHeader("Authorization"))
        sent.setRawHeader("Authorization", _authorization);
    // The base class's createRequest() is not called, so the jar's cookies have to be added here,
    // joined as "a=1; b=2".
    if (!sent.hasRawHeader("Cookie") && cookieJar()) {
        QByteArray cookies;
        for (const QNetworkCookie &cookie : cookieJar()->cookiesForUrl(sent.url()))
            cookies += (cookies.isEmpty() ? "" : "; ") + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        if (!cookies.isEmpty())
            sent.setRawHeader("Cookie", cookies);
    }
    // The model goes with the server; the reply itself refuses to serve without one.
    bool http2 = false;
    if (!_handlerLifetime.expired()) {
        QMutexLocker lock(&_model.mutex());
        http2 = _model.http2;
    }
    return new InProcessReply(_handler, _handlerLifetime, http2, operation, sent, outgoingData, this);
}

} // namespace HKV::TestServer
