/*
 * Writes each HTTP request and its response as one log line with secrets masked. logRequest logs
 * the request at once and connects to the reply's finished signal for the response; both go
 * through logHttp, which masks headers and text bodies by name and finally replaces the request's
 * own secret in the whole line. What to hide travels as attributes on the QNetworkRequest, so the
 * logged URL and error helpers apply the same secret and query rules from a reply alone.
 */
#include "httplogger.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace HKV::HttpLogger {

// Info messages are off at this default level, so nothing is logged until logging rules enable
// them.
Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace {
// Caps how much of a body is logged. Of a text body of 1500000 bytes the first 1048576 are shown,
// followed by a note that 451424 are elided.
constexpr qint64 peekSize = 1024 * 1024;

using HeaderPairs = QList<QNetworkReply::RawHeaderPair>;

bool isTextBody(const QString &contentType)
{
    // Parameters may follow the type, so application/json;charset=utf-8 counts as text, while
    // application/json-patch does not.
    static const QRegularExpression regexp(
            QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return regexp.match(contentType).hasMatch();
}

// Field names whose values are secrets: passwords, app passwords, tokens, keys.
const QString &secretNamePattern()
{
    // The words may stand anywhere inside a name, as in appPassword or refresh_token, but pass
    // counts only as the whole name, so passport stays readable. The alternation is open at the
    // top level, so each user must wrap it in a group.
    static const QString pattern = QStringLiteral(
            R"([A-Za-z0-9_.\-]*(?:password|passwd|secret|token|private[-_]?key|mnemonic)[A-Za-z0-9_.\-]*|pass)");
    return pattern;
}

// Bodies are redacted as text, so a body cut at the peek limit is still handled.
QString redactBody(QString body)
{
    // The closing quote is optional so that a string cut off at the peek limit is masked too.
    // Unquoted values, such as numbers, run to the next comma, bracket or white space and come out
    // as a quoted [redacted].
    static const QRegularExpression json(
            QStringLiteral(R"re(("(?:%1)"\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,}\]\s]+))re").arg(secretNamePattern()),
            QRegularExpression::CaseInsensitiveOption);
    // Turns user=al&password=x into user=al&password=[redacted].
    static const QRegularExpression form(QStringLiteral(R"re((^|&)((?:%1)=)[^&]*)re").arg(secretNamePattern()),
                                         QRegularExpression::CaseInsensitiveOption);
    // Accepts a namespace prefix and attributes on the element and masks its text up to the next
    // tag.
    static const QRegularExpression xml(
            QStringLiteral(R"re((<(?:[A-Za-z0-9_\-]+:)?(?:%1)(?:\s[^>]*)?>)[^<]*)re").arg(secretNamePattern()),
            QRegularExpression::CaseInsensitiveOption);
    body.replace(json, QStringLiteral("\\1\"[redacted]\""));
    body.replace(form, QStringLiteral("\\1\\2[redacted]"));
    body.replace(xml, QStringLiteral("\\1[redacted]"));
    return body;
}

QByteArray redactHeader(const QByteArray &name, const QByteArray &value)
{
    // The scheme stays visible as Bearer, and everything else is shown as Basic; the credentials
    // themselves are dropped.
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0
        || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0) {
        return value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer [redacted]")
                                           : QByteArrayLiteral("Basic [redacted]");
    }
    // An encrypted folder's lock token proves the lock to whoever holds it.
    if (name.compare("Cookie", Qt::CaseInsensitive) == 0 || name.compare("Set-Cookie", Qt::CaseInsensitive) == 0
        || name.compare("e2e-token", Qt::CaseInsensitive) == 0)
        return QByteArrayLiteral("[redacted]");
    return value;
}

void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
             const HeaderPairs &header, QIODevice *device, const QString &secret, bool bodyRedacted)
{
    // The device decides the form of the line: a QNetworkReply makes it a response with a status
    // code, anything else a request. A null device stands for a request without a body.
    auto *reply = qobject_cast<QNetworkReply *>(device);
    const qint64 contentLength = !device ? 0 : reply ? reply->bytesAvailable() : device->size();

    QString msg;
    msg += QString::fromLatin1(id) + QStringLiteral(": ");
    msg += reply ? QStringLiteral("Response: ") : QStringLiteral("Request: ");
    msg += QString::fromLatin1(verb);
    if (reply)
        msg += QLatin1Char(' ') + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    msg += QLatin1Char(' ') + url + QStringLiteral(" Header: { ");
    for (const auto &[name, value] : header) {
        msg += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(redactHeader(name, value))
                + QStringLiteral(", ");
    }
    msg += QStringLiteral("} Data: [");
    if (contentLength > 0) {
        // Checked before the content type, so a body marked for redaction shows its size and
        // nothing more.
        if (bodyRedacted) {
            msg += QStringLiteral("%1 bytes redacted").arg(contentLength);
        } else if (isTextBody(contentType)) {
            if (!device->isOpen())
                device->open(QIODevice::ReadOnly);
            // peek() leaves the bytes in the device, so the upload or the reply's reader still
            // gets the full body. It needs an open device, hence the open() before it.
            msg += redactBody(QString::fromUtf8(device->peek(peekSize)));
            if (contentLength > peekSize)
                msg += QStringLiteral("...(%1bytes elided)").arg(contentLength - peekSize);
        } else {
            msg += QStringLiteral("%1 bytes of %2 data").arg(contentLength).arg(contentType);
        }
    }
    msg += QLatin1Char(']');
    // The request's secret also travels in headers and may come back in the answer's body.
    qCInfo(lcHttpLogger).noquote() << redactSecret(secret, msg);
}
} // namespace

QString loggedUrl(const QNetworkRequest &request, const QUrl &url)
{
    const QString secret = request.attribute(RedactedSecretAttribute).toString();
    // User info and fragment are removed in both branches. With the query attribute set, /a?x=1
    // becomes /a?[redacted], which still shows that there was a query.
    if (!request.attribute(RedactQueryAttribute).toBool() || !url.hasQuery())
        return redactSecret(secret, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveFragment));
    return redactSecret(secret, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment))
            + QStringLiteral("?[redacted]");
}

QString loggedUrl(const QNetworkReply &reply)
{
    return loggedUrl(reply.request(), reply.url());
}

QString redactSecret(const QNetworkRequest &request, QString text)
{
    text = redactSecret(request.attribute(RedactedSecretAttribute).toString(), std::move(text));
    const QUrl url = request.url();
    if (request.attribute(RedactQueryAttribute).toBool() && url.hasQuery()) {
        // Free text such as an error message may quote the URL in any of these encodings, so each
        // form of the query is searched for. Empty ones are skipped because replacing an empty
        // string would insert the marker between all characters.
        for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded, QUrl::FullyDecoded}) {
            if (const QString query = url.query(format); !query.isEmpty())
                text.replace(query, QStringLiteral("[redacted]"));
        }
    }
    return text;
}

QString loggedErrorString(const QNetworkReply &reply)
{
    return redactSecret(reply.request(), reply.errorString());
}

QString redactSecret(const QString &secret, QString text)
{
    // An empty secret would match at every position and fill the text with markers.
    if (secret.isEmpty())
        return text;
    const QString redacted = QStringLiteral("[redacted]");
    text.replace(secret, redacted);
    // In URLs the secret appears percent-encoded: a/b is also masked as a%2Fb.
    return text.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), redacted);
}

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    // Leaves before the connection below is made, so a request sent while logging is off has no
    // response line either.
    if (!lcHttpLogger().isInfoEnabled())
        return;

    const QNetworkRequest request = reply->request();
    HeaderPairs header;
    const auto names = request.rawHeaderList();
    header.reserve(names.size());
    for (const QByteArray &name : names)
        header.append({name, request.rawHeader(name)});
    const QString secret = request.attribute(RedactedSecretAttribute).toString();
    const bool bodyRedacted = request.attribute(RedactBodyAttribute).toBool();
    logHttp(requestVerb(operation, request), loggedUrl(request, request.url()), request.rawHeader("X-Request-ID"),
            request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device, secret, bodyRedacted);

    // The secret and the flag are captured by value because the handler runs after this function
    // has returned. With the reply as context, the connection ends when the reply is destroyed. A
    // body is logged only as far as it is still unread when the handler runs.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, secret, bodyRedacted] {
        logHttp(requestVerb(*reply), loggedUrl(reply->request(), reply->url()),
                reply->request().rawHeader("X-Request-ID"),
                reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply, secret,
                bodyRedacted);
    });
}

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        // Verbs without an operation of their own, such as PROPFIND, are carried in this
        // attribute.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

QByteArray requestVerb(const QNetworkReply &reply)
{
    return requestVerb(reply.operation(), reply.request());
}

} // namespace HKV::HttpLogger
