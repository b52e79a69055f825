/*
 * Turns a caller's request into a running reply. createRequest works on a copy: it adds the
 * headers and attributes first, then passes the copy to the virtual createStampedRequest, and only
 * afterwards logs, because the logger needs the reply. The constructor sets up what the requests
 * share: the cookie jar, the HSTS policies and the answer to authentication challenges.
 */
#include "accessmanager.h"

#include "cookiejar.h"
#include "httplogger.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccessManager, "brackwind.sync.accessmanager", QtInfoMsg)

namespace {
// On only when the variable parses to exactly 1; unset or non-numeric text reads as 0 and leaves
// HTTP/2 off.
bool http2Enabled()
{
    // Read once: the switch must not change under running connections.
    static const bool enabled = qEnvironmentVariableIntValue("QUENMARK_HTTP2_ENABLED") == 1;
    return enabled;
}

const char *operationName(QNetworkAccessManager::Operation op)
{
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    case QNetworkAccessManager::CustomOperation:
        return "CUSTOM";
    case QNetworkAccessManager::UnknownOperation:
        // Leaves the switch for the shared return instead of using a default label, so the
        // compiler can still warn about an operation added to the enum.
        break;
    }
    return "UNKNOWN";
}
} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // The manager takes ownership of the jar.
    setCookieJar(new CookieJar);
    // The store keeps the HSTS policies across runs; enforcing them is a separate switch, set on
    // the next line.
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply *, QAuthenticator *authenticator) {
                if (authenticator->user().isEmpty()) {
                    // An empty user would make Qt ask again and again; a random one fails once.
                    qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
                    authenticator->setUser(QUuid::createUuid().toString());
                }
            });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                            QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    // As raw bytes: the typed header would go through a QVariant both ways for the same line.
    if (!newRequest.hasRawHeader("User-Agent"))
        newRequest.setRawHeader("User-Agent", Utility::userAgentString());
    // Set without a check, so an Accept header from the caller is replaced, while a User-Agent
    // from the caller is kept.
    newRequest.setRawHeader("Accept", "*/*");

    // Empty unless the request carries a custom verb, as sendCustomRequest() sets it. The log line
    // therefore shows a PROPFIND as "CUSTOM" followed by the verb.
    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));

    const QByteArray requestId = generateRequestId();
    qCInfo(lcAccessManager) << operationName(op) << verb << HttpLogger::loggedUrl(newRequest, newRequest.url())
                            << "has X-Request-ID" << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    // Set explicitly to true or false, because Qt's default for this attribute differs between its
    // major versions. Other schemes keep what the request came with.
    if (newRequest.url().scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Enabled());

    // A policy chosen by the caller wins. Otherwise a redirect comes back as a plain 3xx reply,
    // which AbstractNetworkJob can follow or report itself.
    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = createStampedRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);

    // Only for the line; a run without it need not pay for a connection and a call per request.
    if (lcAccessManager().isInfoEnabled()) {
        // The reply is both sender and context, so the connection ends with it and the captured
        // pointer cannot outlive it.
        connect(reply, &QNetworkReply::requestSent, reply, [reply] {
            qCInfo(lcAccessManager) << "Request has been sent" << HttpLogger::loggedUrl(reply->request(), reply->url())
                                    << reply->request().rawHeader("X-Request-ID")
                                    << reply->header(QNetworkRequest::ContentTypeHeader)
                                    << reply->rawHeaderPairs().size() << "headers" << reply;
        });
    }
    return reply;
}

QNetworkReply *AccessManager::createStampedRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QByteArray parseEtag(const char *header)
{
    if (!header)
        return {};
    return Utility::normalizeEtag(QByteArray(header));
}

} // namespace HKV
