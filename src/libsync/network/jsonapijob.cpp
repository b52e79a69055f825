#include "jsonapijob.h"

#include "httplogger.h"
#include "serverxml.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace HKV {

Q_LOGGING_CATEGORY(lcJsonApiJob, "brackwind.sync.networkjob.jsonapi", QtInfoMsg)

namespace {
int statusCodeFromJson(const QJsonDocument &json)
{
    const QJsonObject root = json.object();
    QJsonValue meta = root.value(QLatin1String("ocs")).toObject().value(QLatin1String("meta"));
    if (!meta.isObject())
        meta = root.value(QLatin1String("meta"));
    const QJsonValue code = meta.toObject().value(QLatin1String("statuscode"));
    if (code.isString())
        return code.toString().toInt();
    return code.toInt();
}

// The text of ocs/meta/statuscode; 0 when the document has none or is refused.
int statusCodeFromXml(const QByteArray &body)
{
    if (const QString refusal = ServerXml::refusalReason(body); !refusal.isEmpty()) {
        qCWarning(lcJsonApiJob) << "Refusing an XML OCS reply:" << refusal;
        return 0;
    }
    QXmlStreamReader reader(body);
    QStringList path;
    while (!reader.atEnd() && !reader.hasError()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            path.append(reader.name().toString());
            if (path == QStringList{QStringLiteral("ocs"), QStringLiteral("meta"), QStringLiteral("statuscode")})
                return reader.readElementText().trimmed().toInt();
            break;
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        default:
            break;
        }
    }
    return 0;
}
} // namespace

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
    // The whole body is read into memory (and may be XML): the same cap as other small answers.
    setMaxReplySize(ServerXml::maxSize);
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    qCDebug(lcJsonApiJob) << "Set body for request:" << this->body().size() << "bytes";
    if (!this->body().isEmpty())
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

int JsonApiJob::ocsStatusCode(const QByteArray &body, const QJsonDocument &json)
{
    if (json.isObject())
        return statusCodeFromJson(json);
    // Only a document that declares itself XML is read as one: server text inside another body
    // may hold anything.
    QByteArray trimmed = body.trimmed();
    if (trimmed.startsWith("\xEF\xBB\xBF"))
        trimmed = trimmed.mid(3);
    if (trimmed.startsWith("<?xml"))
        return statusCodeFromXml(body);
    return 0;
}

bool JsonApiJob::finished()
{
    const int httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                         << replyStatusString() << "with http status code" << httpStatusCode;

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatusCode;
        // A reply cut off after a success status (aborted, too large, dropped) is no success.
        const bool successStatus = httpStatusCode >= 200 && httpStatusCode < 300;
        Q_EMIT jsonReceived(QJsonDocument(), successStatus ? 0 : httpStatusCode);
        return true;
    }

    const QByteArray body = reply()->readAll();
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);

    int statusCode = 0;
    if (body.isEmpty() && httpStatusCode == 304) {
        qCDebug(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
        statusCode = 304;
    } else {
        statusCode = ocsStatusCode(body, json);
    }

    if (reply()->header(QNetworkRequest::ETagHeader).isValid())
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);

    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304)
        // Not the body: it may be a page of any kind, and this line ends up in the debug archive.
        qCWarning(lcJsonApiJob) << "invalid JSON!" << body.size() << "bytes, status" << httpStatusCode
                                << error.errorString();

    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

} // namespace HKV
