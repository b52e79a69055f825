/*
 * Answers user-status requests by a chain of path and verb checks in which the first match
 * returns. Requests that read or change the user's status start from a full object, made of
 * defaults overlaid with what the user has stored. A change edits that copy and writes it back
 * whole once the request has passed its checks, so a refused request leaves the stored status as
 * it was. An empty optional tells the caller that no branch took the request.
 */
#include "userstatusendpoints.h"

#include "protocolhandler.h"

#include <QJsonDocument>

namespace HKV::TestServer {

namespace {

const QString prefix = QStringLiteral("apps/user_status/api/v1/");

QJsonObject statusOf(const ServerModel::User &user)
{
    QJsonObject status{{QStringLiteral("userId"), user.id},
                       {QStringLiteral("message"), QJsonValue::Null},
                       {QStringLiteral("messageId"), QJsonValue::Null},
                       {QStringLiteral("messageIsPredefined"), false},
                       {QStringLiteral("icon"), QJsonValue::Null},
                       {QStringLiteral("clearAt"), QJsonValue::Null},
                       {QStringLiteral("status"), QStringLiteral("online")},
                       {QStringLiteral("statusIsUserDefined"), false}};
    // Inserting replaces the value of a key already there, so stored fields win over the defaults.
    // A user with nothing stored reads as online without a message; one holding just status "away"
    // differs in that field alone.
    for (auto it = user.userStatus.constBegin(); it != user.userStatus.constEnd(); ++it)
        status.insert(it.key(), it.value());
    return status;
}

// Leaves status and statusIsUserDefined alone: a user set to "dnd" stays so when the message goes.
void clearMessage(QJsonObject &status)
{
    for (const char *key : {"message", "messageId", "icon", "clearAt"})
        status.insert(QLatin1String(key), QJsonValue::Null);
    status.insert(QStringLiteral("messageIsPredefined"), false);
}

// A 400 is passed on as 400 with OCS code 996 for v1, and as 400 for both numbers otherwise.
ServerResponse failure(bool v1, int status, const QString &message)
{
    return ProtocolHandler::ocsAnswer(v1, status, v1 ? 996 : status, QJsonArray(), message);
}

} // namespace

std::optional<ServerResponse> userStatusEndpoint(ServerModel &model, ServerModel::User &user,
                                                 const ServerRequest &request, const QString &ocsPath, bool v1)
{
    if (!ocsPath.startsWith(prefix))
        return std::nullopt;
    const QString rest = ocsPath.mid(prefix.size());
    // The success code of the OCS envelope differs by version, while the status passed beside it
    // is 200 for both.
    const int ok = v1 ? 100 : 200;

    if (rest == QLatin1String("predefined_statuses") && request.verb == "GET")
        return ProtocolHandler::ocsAnswer(v1, 200, ok, model.predefinedStatuses);
    if (rest == QLatin1String("user_status") && request.verb == "GET")
        return ProtocolHandler::ocsAnswer(v1, 200, ok, statusOf(user));

    // A working copy with the defaults merged in: after the first change the user's store holds
    // the full set of fields, not just the changed one.
    QJsonObject status = statusOf(user);
    if (rest == QLatin1String("user_status/message") && request.verb == "DELETE") {
        clearMessage(status);
        user.userStatus = status;
        return ProtocolHandler::ocsAnswer(v1, 200, ok, QJsonArray());
    }
    // The branches below all write, so other verbs end here, before the body is looked at.
    if (request.verb != "PUT")
        return std::nullopt;

    QJsonParseError parseError{};
    const QJsonDocument bodyDocument = QJsonDocument::fromJson(request.body, &parseError);
    // A parse error gives a null document, so this one test refuses an empty body, malformed text
    // and a JSON array alike. It comes before the path is compared: under the prefix, a PUT
    // without an object gets 400 whatever its path.
    if (!bodyDocument.isObject())
        return failure(v1, 400, QStringLiteral("The body is no JSON object"));
    const QJsonObject body = bodyDocument.object();

    if (rest == QLatin1String("user_status/status")) {
        static const QStringList types{QStringLiteral("online"),    QStringLiteral("away"),
                                       QStringLiteral("dnd"),       QStringLiteral("busy"),
                                       QStringLiteral("invisible"), QStringLiteral("offline")};
        // A missing or non-string statusType becomes an empty string, which is not in the list and
        // so is refused too.
        const QString type = body.value(QLatin1String("statusType")).toString();
        if (!types.contains(type))
            return failure(v1, 400, QStringLiteral("Invalid status type"));
        status.insert(QStringLiteral("status"), type);
        status.insert(QStringLiteral("statusIsUserDefined"), true);
        user.userStatus = status;
        return ProtocolHandler::ocsAnswer(v1, 200, ok, status);
    }

    const QJsonValue clearAt = body.value(QLatin1String("clearAt"));
    // Absent, null and numeric values pass; a string such as "60" is refused. Checked once for
    // both message branches below.
    if (!clearAt.isNull() && !clearAt.isUndefined() && !clearAt.isDouble())
        return failure(v1, 400, QStringLiteral("Invalid clearAt"));

    if (rest == QLatin1String("user_status/message/predefined")) {
        const QString id = body.value(QLatin1String("messageId")).toString();
        // The const view keeps the loop from detaching the shared array.
        for (const QJsonValue &predefined : std::as_const(model.predefinedStatuses)) {
            const QJsonObject entry = predefined.toObject();
            if (entry.value(QLatin1String("id")).toString() != id)
                continue;
            status.insert(QStringLiteral("messageId"), id);
            // Text and icon come from the model's entry; the body contributes the id and clearAt.
            status.insert(QStringLiteral("message"), entry.value(QLatin1String("message")));
            status.insert(QStringLiteral("icon"), entry.value(QLatin1String("icon")));
            status.insert(QStringLiteral("messageIsPredefined"), true);
            // An absent clearAt is undefined, and inserting an undefined value would remove the
            // key from the object. Null keeps it in the answer.
            status.insert(QStringLiteral("clearAt"), clearAt.isDouble() ? clearAt : QJsonValue(QJsonValue::Null));
            user.userStatus = status;
            return ProtocolHandler::ocsAnswer(v1, 200, ok, status);
        }
        return failure(v1, 400, QStringLiteral("No such predefined status"));
    }
    if (rest == QLatin1String("user_status/message/custom")) {
        const QJsonValue icon = body.value(QLatin1String("statusIcon"));
        status.insert(QStringLiteral("messageId"), QJsonValue::Null);
        // A missing or non-string message is stored as an empty string, not as null.
        status.insert(QStringLiteral("message"), body.value(QLatin1String("message")).toString());
        status.insert(QStringLiteral("icon"), icon.isString() ? icon : QJsonValue(QJsonValue::Null));
        status.insert(QStringLiteral("messageIsPredefined"), false);
        status.insert(QStringLiteral("clearAt"), clearAt.isDouble() ? clearAt : QJsonValue(QJsonValue::Null));
        user.userStatus = status;
        return ProtocolHandler::ocsAnswer(v1, 200, ok, status);
    }
    return std::nullopt;
}

} // namespace HKV::TestServer
