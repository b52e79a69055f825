/*
 * Sends a form-encoded request and reports its end through one signal, on failure as well as on
 * success. The form has to be set before the job is started.
 */
#include "assistantapijob.h"

#include "jsonapijob.h"
#include "serverxml.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcAssistantApi, "brackwind.gui.assistant.api", QtInfoMsg)

AssistantApiJob::AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
    // Puts an upper limit on the reply, since finished() reads the whole body into memory.
    setMaxReplySize(ServerXml::maxSize);
}

void AssistantApiJob::setFormBody(const QUrlQuery &form)
{
    setBody(form.query(QUrl::FullyEncoded).toUtf8());
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

bool AssistantApiJob::finished()
{
    qCInfo(lcAssistantApi) << "Assistant API request to" << path() << "finished with status" << replyStatusString();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcAssistantApi) << "Network error:" << path() << errorString() << httpStatus;
        // Receivers get a null document here and must judge by the status, which is 0 when no HTTP
        // response arrived at all.
        Q_EMIT jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }

    const QByteArray body = reply()->readAll();
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        qCWarning(lcAssistantApi) << "Invalid JSON response:" << error.errorString();
    // The status is read from the document's meta block, never sniffed from the text: a task's
    // own text may well contain an XML declaration or a "statuscode".
    const int ocsStatus = JsonApiJob::ocsStatusCode(body, json);
    // The OCS status wins when there is one: HTTP 200 with 404 in the meta block reports 404. A
    // body that is not valid JSON still emits, with a null document.
    Q_EMIT jsonReceived(json, ocsStatus != 0 ? ocsStatus : httpStatus);
    return true;
}

} // namespace HKV
