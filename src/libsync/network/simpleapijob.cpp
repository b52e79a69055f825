/*
 * Turns a stored verb, body, query and header template into one request and reports the HTTP
 * status as a number. Callers set these fields before start(), which reads them when it builds and
 * sends the request. When the reply is complete, finished() emits resultReceived().
 */
#include "simpleapijob.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "brackwind.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{ }

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body.size() << "bytes";
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Post:
        return QByteArrayLiteral("POST");
    case Put:
        return QByteArrayLiteral("PUT");
    case Delete:
        return QByteArrayLiteral("DELETE");
    case Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

// The match is case-sensitive and unknown text falls back to Get, so "post" gives a GET.
SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &verb)
{
    if (verb == QLatin1String("POST"))
        return Post;
    if (verb == QLatin1String("PUT"))
        return Put;
    if (verb == QLatin1String("DELETE"))
        return Delete;
    return Get;
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void SimpleApiJob::start()
{
    addRawHeader("OCS-APIREQUEST", "true");
    QUrl url;
    if (_pathEncoded) {
        url = makeAccountUrlFromEncodedPath(path());
        // setQuery() replaces the whole query of the URL, so it is called only when there are
        // parameters to set.
        if (!_additionalParams.isEmpty())
            url.setQuery(_additionalParams);
    } else {
        url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    }
    const QByteArray verb = verbToString();
    if (!_body.isEmpty())
        sendRequest(verb, url, _request, _body);
    else
        sendRequest(verb, url, _request);
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // Without an HTTP answer the attribute is empty and toInt() gives 0, so receivers see status 0
    // after a connection failure.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << loggedPath() << errorString() << httpStatus;
    Q_EMIT resultReceived(httpStatus);
    return true;
}

} // namespace HKV
