/*
 * Sends one OCS request and sorts its answer into success or failure. start() places the collected
 * parameters by verb, in the URL or in a form body, and finished() boils the HTTP status and the
 * OCS status down to one code, which must be listed in _passStatusCodes for jobFinished() to go
 * out. Verb, parameters, body and path are read once in start(), so they have to be set before it.
 */
#include "ocsjob.h"

#include "account.h"
#include "serverxml.h"
#include "utility.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcOcs, "brackwind.gui.sharing.ocs", QtInfoMsg)

OcsJob::OcsJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // The whole answer is read into memory.
    setMaxReplySize(ServerXml::maxSize);
}

void OcsJob::start()
{
    addRawHeader("OCS-APIREQUEST", "true");

    QUrlQuery query;
    query.setQueryItems(_params);
    QUrlQuery urlQuery;
    // DELETE is treated like GET: both are sent without a body, so their parameters have to travel
    // in the URL.
    if (_verb == "GET" || _verb == "DELETE")
        urlQuery = query;
    // Added for each verb, also when the parameters go into the body, because finished() can read
    // nothing but JSON.
    urlQuery.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), urlQuery);

    if (_verb != "POST" && _verb != "PUT") {
        sendRequest(_verb, url, _request);
    } else if (_jsonBody) {
        _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        sendRequest(_verb, url, _request, *_jsonBody);
    } else if (_params.isEmpty()) {
        sendRequest(_verb, url, _request);
    } else {
        _request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        sendRequest(_verb, url, _request, query.query(QUrl::FullyEncoded).toUtf8());
    }
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QByteArray body = reply()->readAll();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    const QJsonObject meta
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();

    // The OCS code outranks the HTTP one: HTTP 200 with a meta status code of 404 is handled as
    // 404. An empty 304 answer does not parse and so keeps 304.
    int statusCode = httpStatus;
    // Going through QVariant accepts the code as a number and as a string of digits.
    if (error.error == QJsonParseError::NoError && meta.contains(QLatin1String("statuscode")))
        statusCode = meta.value(QLatin1String("statuscode")).toVariant().toInt();
    // A reply broken off after a success status is no success.
    if (reply()->error() != QNetworkReply::NoError && _passStatusCodes.contains(statusCode) && httpStatus != 304)
        statusCode = httpStatus >= 400 ? httpStatus : 0;

    if (!_passStatusCodes.contains(statusCode)) {
        const QString message = meta.value(QLatin1String("message")).toString();
        qCWarning(lcOcs) << "OCS request" << path() << "failed:" << statusCode << httpStatus << message
                         << replyStatusString();
        // Only the server's own message: callers put their default text in for an empty one.
        Q_EMIT ocsError(statusCode, message);
        return true;
    }
    if (reply()->hasRawHeader("ETag"))
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    Q_EMIT jobFinished(json, statusCode);
    return true;
}

} // namespace HKV
