#include "ocsresponse.h"

#include <QJsonObject>

namespace HKV::TestServer {

ServerResponse jsonResponse(const QJsonDocument &doc, int status)
{
    ServerResponse r;
    r.status = status;
    r.setBody(doc.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    return r;
}

ServerResponse ocsResponse(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data, const QString &message)
{
    const bool ok = ocsStatus == 100 || ocsStatus == 200;
    QJsonObject meta{
            {QStringLiteral("status"), ok ? "ok" : "failure"},
            {QStringLiteral("statuscode"), ocsStatus},
            {QStringLiteral("message"), message.isEmpty() ? (ok ? QStringLiteral("OK") : QString()) : message}};
    return jsonResponse(
            QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{"meta", meta}, {"data", data}}}}),
            v1 ? 200 : httpStatus);
}

} // namespace HKV::TestServer
