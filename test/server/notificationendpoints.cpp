/*
 * Answers the notifications app of the test server from a user's stored JSON array. One function
 * serves the list and its entries: it cuts the API prefix off the path, takes what is left as an
 * id, and reads or removes the entry with it. Another looks the path up among the model's action
 * URLs and, when the verb fits, removes the notification that the action settles. Both find
 * entries by id through the same search and change the user's array directly, so the next GET
 * shows the result. Two builders make entries and actions in the JSON form the list holds.
 */
#include "notificationendpoints.h"

#include "ocsresponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace HKV::TestServer {

namespace {
const QString prefix = QStringLiteral("apps/notifications/api/");

// An entry without a numeric "notification_id" gives 0, the value that an action uses for no
// notification to settle.
qint64 idOf(const QJsonValue &entry)
{
    return entry[QLatin1String("notification_id")].toInteger();
}

// Index of the notification with that id; -1 when there is none.
qsizetype indexOf(const QJsonArray &list, qint64 id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (idOf(list[i]) == id)
            return i;
    }
    return -1;
}
} // namespace

std::optional<ServerResponse> notificationEndpoint(ServerModel &model, ServerModel::User &user,
                                                   const ServerRequest &request, const QString &ocsPath, bool v1)
{
    if (!ocsPath.startsWith(prefix))
        return std::nullopt;
    const QString rest = ocsPath.mid(prefix.size());
    if (!rest.startsWith(QLatin1String("v1/notifications")) && !rest.startsWith(QLatin1String("v2/notifications")))
        return std::nullopt;
    // Both prefixes are 16 characters long; sizeof counts the closing zero too, hence the minus 1.
    // "v2/notifications/7" leaves "/7", which splits into the one part "7"; the list's own path
    // leaves nothing, with or without a slash at its end.
    const QStringList tail
            = rest.mid(qsizetype(sizeof("v1/notifications")) - 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool json = wantsOcsJson(request);

    if (tail.isEmpty()) {
        if (request.verb == "DELETE") {
            user.notifications = QJsonArray();
            return ocsStatusAnswer(v1, 200, QJsonArray(), {}, json);
        }
        if (request.verb != "GET")
            return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only GET and DELETE"), json);
        if (!model.notificationsEtag)
            return ocsStatusAnswer(v1, 200, user.notifications, {}, json);
        // The tag is taken from the compact JSON of the list, also when the answer goes out as
        // XML, so it changes with the list and not with the format.
        const QByteArray etag = etagOf(QJsonDocument(user.notifications).toJson(QJsonDocument::Compact));
        if (auto unchanged = notModified(request, etag))
            return *unchanged;
        ServerResponse response = ocsStatusAnswer(v1, 200, user.notifications, {}, json);
        response.headers.append({"ETag", etag});
        return response;
    }

    bool numeric = false;
    const qint64 id = tail.first().toLongLong(&numeric);
    // Checked before the verb: "abc" or "7/x" is 404 for every verb, while a proper id with, say,
    // PUT gets 405.
    if (tail.size() != 1 || !numeric)
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("No such notification"), json);
    const qsizetype at = indexOf(user.notifications, id);
    if (request.verb == "GET") {
        if (at < 0)
            return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("No such notification"), json);
        return ocsStatusAnswer(v1, 200, user.notifications[at], {}, json);
    }
    if (request.verb != "DELETE")
        return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Only GET and DELETE"), json);
    if (at < 0)
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("No such notification"), json);
    user.notifications.removeAt(at);
    return ocsStatusAnswer(v1, 200, QJsonArray(), {}, json);
}

std::optional<ServerResponse> notificationActionEndpoint(ServerModel &model, ServerModel::User &user,
                                                         const ServerRequest &request, const QString &path)
{
    const auto action = std::find_if(model.notificationActions.cbegin(), model.notificationActions.cend(),
                                     [&](const ServerModel::NotificationAction &a) { return a.path == path; });
    if (action == model.notificationActions.cend())
        return std::nullopt;
    const bool v1 = path.startsWith(QLatin1String("/ocs/v1.php/"));
    const bool json = action->json || wantsOcsJson(request);
    if (path.startsWith(QLatin1String("/ocs/")) && model.requireOcsApiHeader
        && request.header("OCS-APIREQUEST") != "true")
        return jsonResponse(QJsonDocument(QJsonObject{{QStringLiteral("message"), "CSRF check failed"}}), 412);
    if (request.verb != action->verb)
        return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Wrong method"), json);
    // The index is looked up first, but 0 means that the action settles nothing; without that test
    // an entry lacking an id, which also reads as 0, would be removed.
    if (const qsizetype at = indexOf(user.notifications, action->settlesNotification);
        action->settlesNotification && at >= 0)
        user.notifications.removeAt(at);
    const bool ok = action->ocsStatus == 100 || action->ocsStatus == 200;
    // Codes 100 and 200 are success and go out as HTTP 200. An error code in the HTTP range is
    // used for both, so 404 gives HTTP 404, while 998 has no HTTP counterpart and travels in an
    // HTTP 200 answer.
    const int httpStatus = ok ? 200 : action->ocsStatus >= 400 && action->ocsStatus < 600 ? action->ocsStatus : 200;
    return json ? ocsResponse(v1, httpStatus, action->ocsStatus, QJsonArray())
                : ocsXmlResponse(v1, httpStatus, action->ocsStatus, QJsonArray());
}

QJsonObject notificationEntry(qint64 id, const QString &objectType, const QString &objectId, const QString &subject,
                              const QDateTime &when)
{
    const bool chat = objectType == QLatin1String("chat") || objectType == QLatin1String("call")
            || objectType == QLatin1String("room");
    return QJsonObject{{QStringLiteral("notification_id"), id},
                       {QStringLiteral("app"), chat ? QStringLiteral("tovalk") : QStringLiteral("files")},
                       {QStringLiteral("user"), QStringLiteral("alice")},
                       {QStringLiteral("datetime"), when.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("object_type"), objectType},
                       {QStringLiteral("object_id"), objectId},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("message"), QString()},
                       {QStringLiteral("link"), QString()},
                       {QStringLiteral("subjectRich"), QString()},
                       {QStringLiteral("subjectRichParameters"), QJsonObject()},
                       {QStringLiteral("messageRich"), QString()},
                       {QStringLiteral("messageRichParameters"), QJsonObject()},
                       {QStringLiteral("icon"), QString()},
                       {QStringLiteral("shouldNotify"), true},
                       {QStringLiteral("actions"), QJsonArray()}};
}

QJsonObject notificationAction(const QString &label, const QString &link, const QString &type, bool primary)
{
    return QJsonObject{{QStringLiteral("label"), label},
                       {QStringLiteral("link"), link},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("primary"), primary}};
}

} // namespace HKV::TestServer
