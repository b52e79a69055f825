#include "ocsjob.h"

#include "account.h"
#include "httplogger.h"
#include "serverxml.h"
#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcOcs, "brackwind.gui.sharing.ocs", QtInfoMsg)

namespace {
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

OcsJob::OcsJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // The whole answer is read into memory.
    setMaxReplySize(ServerXml::maxSize);
    // A refused OCS request is this request's failure, never a reason to sign the account out.
    setIgnoreCredentialFailure(true);
}

void OcsJob::setBody(const QJsonObject &body)
{
    _body = QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void OcsJob::appendPath(const QString &id)
{
    setPath(path() + QLatin1Char('/') + id);
}

QString OcsJob::getParamValue(const QString &key) const
{
    for (const auto &param : _params) {
        if (param.first == key)
            return param.second;
    }
    return QString();
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const QJsonObject meta
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    return meta.value(QLatin1String("statuscode")).toInt();
}

void OcsJob::start()
{
    addRawHeader("Ocs-APIREQUEST", "true");
    auto *buffer = new QBuffer;

    QUrlQuery query;
    if (_verb == "GET" || _verb == "DELETE") {
        for (const auto &param : std::as_const(_params))
            query.addQueryItem(encoded(param.first), encoded(param.second));
    } else if (_verb == "POST" || _verb == "PUT") {
        if (_body) {
            _request.setRawHeader("Content-Type", "application/json");
            buffer->setData(*_body);
        } else {
            _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
            QStringList pairs;
            for (const auto &param : std::as_const(_params))
                pairs.append(encoded(param.first) + QLatin1Char('=') + encoded(param.second));
            buffer->setData(pairs.join(QLatin1Char('&')).toLatin1());
        }
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, buffer);
    AbstractNetworkJob::start();
}

QString OcsJob::loggableParams() const
{
    QStringList out;
    for (const auto &param : _params)
        out.append(param.first + QLatin1Char('=')
                   + (param.first == QLatin1String("password") ? QStringLiteral("<hidden>") : param.second));
    // A one-time secret the job carries (a public link's token as a recipient value) is hidden too.
    const QString text = out.join(QStringLiteral(", "));
    return reply() ? HttpLogger::redactSecret(reply()->request(), text) : text;
}

bool OcsJob::finished()
{
    const QByteArray body = reply()->readAll();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl requestUrl = reply()->request().url().adjusted(QUrl::RemoveQuery);
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);

    int statusCode = 0;
    QString message;
    bool pass = false;
    // Reply bodies are not logged: share answers carry link URLs, tokens and recipients.
    if (error.error != QJsonParseError::NoError) {
        statusCode = httpStatus;
        // Only an answer that has no body by its nature passes without JSON: a captive portal's
        // page or a proxy's error page is no OCS answer, whatever its HTTP status.
        pass = body.isEmpty() && (httpStatus == 304 || (httpStatus == 204 && _passStatusCodes.contains(204)));
        if (!pass)
            qCWarning(lcOcs) << "Could not parse reply to" << _verb << requestUrl.toDisplayString() << loggableParams()
                             << ":" << error.errorString() << "(" << body.size() << "bytes of"
                             << reply()->header(QNetworkRequest::ContentTypeHeader).toString() << ")";
    } else {
        statusCode = getJsonReturnCode(json, message);
        pass = _passStatusCodes.contains(statusCode);
    }
    // A reply broken off after a success status is no success; an HTTP error status with an
    // OCS body is judged by that body.
    if (pass && reply()->error() != QNetworkReply::NoError && httpStatus < 400 && httpStatus != 304) {
        pass = false;
        statusCode = 0;
    }

    if (!pass) {
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl.toDisplayString() << loggableParams()
                         << "has unexpected status code:" << statusCode << httpStatus << message;
        Q_EMIT ocsError(statusCode, message.isEmpty() ? errorString() : message);
        return true;
    }
    if (reply()->hasRawHeader("ETag"))
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    Q_EMIT jobFinished(json, statusCode);
    return true;
}

} // namespace HKV
