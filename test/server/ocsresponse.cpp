/*
 * Builds the OCS answers that the endpoint groups share and reads the parameters they take.
 * ocsStatusAnswer() derives the OCS code from an HTTP status and hands over to ocsResponse() for
 * JSON or ocsXmlResponse() for XML, which wrap the data in the same envelope; wantsOcsJson() tells
 * the caller which to ask for. An endpoint with an entity tag makes it with etagOf() and passes it
 * to notModified() before it builds the full answer.
 */
#include "ocsresponse.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace HKV::TestServer {

ServerResponse jsonResponse(const QJsonDocument &doc, int status)
{
    ServerResponse r;
    r.status = status;
    r.setBody(doc.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    return r;
}

namespace {

// The ampersand must go first, or it would be replaced again inside the entities that the other
// two steps insert.
QByteArray xmlText(const QString &text)
{
    QByteArray out = text.toUtf8();
    return out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// Calls itself for nested values: an object's keys become element names, array items are wrapped
// in "element", true and false become 1 and 0, and null gives empty text.
QByteArray xmlOf(const QJsonValue &value)
{
    if (value.isObject()) {
        QByteArray out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QByteArray name = it.key().toUtf8();
            out += '<' + name + '>' + xmlOf(it.value()) + "</" + name + '>';
        }
        return out;
    }
    if (value.isArray()) {
        QByteArray out;
        for (const QJsonValue &element : value.toArray())
            out += "<element>" + xmlOf(element) + "</element>";
        return out;
    }
    if (value.isBool())
        return value.toBool() ? "1" : "0";
    // Seventeen significant digits are enough to read the same double back.
    if (value.isDouble())
        return QByteArray::number(value.toDouble(), 'g', 17);
    return xmlText(value.toString());
}

} // namespace

bool wantsOcsJson(const ServerRequest &request)
{
    const auto asksJson = [](const QUrlQuery &query) {
        return query.queryItemValue(QStringLiteral("format")) == QLatin1String("json");
    };
    // Qt sends the query of a POST without a body as its form body, where OCS reads it too.
    const QByteArray type = request.header("Content-Type");
    const bool formBody
            = request.verb == "POST" && (type.isEmpty() || type.startsWith("application/x-www-form-urlencoded"));
    return asksJson(QUrlQuery(request.url)) || request.header("Accept").contains("application/json")
            || (formBody && asksJson(QUrlQuery(QString::fromUtf8(request.body))));
}

ServerResponse ocsStatusAnswer(bool v1, int status, const QJsonValue &data, const QString &message, bool json)
{
    int ocsStatus = status;
    // Only 200, 401, 403 and 404 have codes of their own in version 1; others such as 405 pass
    // unchanged.
    if (v1)
        ocsStatus = status == 200 ? 100 : status == 404 ? 998 : status == 401 || status == 403 ? 997 : status;
    return json ? ocsResponse(v1, status, ocsStatus, data, message)
                : ocsXmlResponse(v1, status, ocsStatus, data, message);
}

std::optional<QByteArray> formField(const QByteArray &body, const QByteArray &name)
{
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // The plus signs become spaces before the percent decoding, so "a+b%2Bc" gives "a b+c";
        // the other way round the encoded plus would be lost. The first field of the name wins.
        if (equals >= 0 && pair.left(equals) == name)
            return QByteArray::fromPercentEncoding(QByteArray(pair.mid(equals + 1)).replace('+', ' '));
    }
    return std::nullopt;
}

// The body is tried first. A field that is present but empty counts as given and hides a query
// item of the same name.
std::optional<QString> ocsParameter(const ServerRequest &request, const QByteArray &name)
{
    if (request.header("Content-Type").isEmpty()
        || request.header("Content-Type").startsWith("application/x-www-form-urlencoded")) {
        if (const auto field = formField(request.body, name))
            return QString::fromUtf8(*field);
    }
    const QUrlQuery query(request.url);
    if (query.hasQueryItem(QString::fromLatin1(name)))
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    return std::nullopt;
}

QByteArray etagOf(const QByteArray &document)
{
    return '"' + QCryptographicHash::hash(document, QCryptographicHash::Sha1).toHex() + '"';
}

std::optional<ServerResponse> notModified(const ServerRequest &request, const QByteArray &etag)
{
    // The header must equal the tag exactly, quotes included; a list of tags or a weak one leads
    // to the full answer.
    if (request.header("If-None-Match") != etag)
        return std::nullopt;
    ServerResponse response;
    response.status = 304;
    response.headers.append({"ETag", etag});
    return response;
}

ServerResponse ocsXmlResponse(bool v1, int httpStatus, int ocsStatus, const QJsonValue &data, const QString &message)
{
    const bool ok = ocsStatus == 100 || ocsStatus == 200;
    const QString text = message.isEmpty() ? (ok ? QStringLiteral("OK") : QString()) : message;
    ServerResponse r;
    r.status = v1 ? 200 : httpStatus;
    r.setBody("<?xml version=\"1.0\"?>\n<ocs><meta><status>" + QByteArray(ok ? "ok" : "failure")
                      + "</status><statuscode>" + QByteArray::number(ocsStatus) + "</statuscode><message>"
                      + xmlText(text) + "</message></meta><data>" + xmlOf(data) + "</data></ocs>\n",
              "application/xml; charset=utf-8");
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
