/*
 * Answers chat posts and call listings from the conversations held in the server model.
 * chatEndpoint() matches the path, finds the conversation and checks membership before it hands
 * over to postMessage() or participantsInCall(). A path it does not know gives nullopt, while
 * every outcome after that is an OCS answer, errors included. Posted messages stay in the model,
 * where later posts take their ids and reply targets from them.
 */
#include "chatendpoints.h"

#include "ocsresponse.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace HKV::TestServer {

namespace {
const QString prefix = QStringLiteral("apps/tovalk/api/");
constexpr int maxMessageLength = 32000;

// The part before the first dot: "28.0.1" gives 28. A missing or unreadable version gives 0 and so
// counts as an old server.
int serverMajorVersion(const ServerModel &model)
{
    return model.status.value(QLatin1String("version")).toString().section(QLatin1Char('.'), 0, 0).toInt();
}

ServerResponse postMessage(ServerModel::Conversation &conversation, const ServerModel::User &user,
                           const ServerRequest &request, const QString &token, bool v1, bool json)
{
    const QString message = ocsParameter(request, "message").value_or(QString());
    const QString replyTo = ocsParameter(request, "replyTo").value_or(QString());
    // Trimming serves this test only; the message is stored with its outer spaces.
    if (message.trimmed().isEmpty())
        return ocsStatusAnswer(v1, 400, QJsonArray(), QStringLiteral("Empty message"), json);
    // Counts UTF-16 units, so a character outside the basic plane counts twice. Exactly 32000
    // units still pass.
    if (message.size() > maxMessageLength)
        return ocsStatusAnswer(v1, 413, QJsonArray(), QStringLiteral("Message too long"), json);
    QJsonObject parent;
    // "0" means no reply, just like a missing parameter. Other ids are compared as text, so "07"
    // does not find message 7.
    if (!replyTo.isEmpty() && replyTo != QLatin1String("0")) {
        for (const QJsonValue &earlier : std::as_const(conversation.messages)) {
            if (QString::number(earlier[QLatin1String("id")].toInteger()) == replyTo)
                parent = earlier.toObject();
        }
        if (parent.isEmpty())
            return ocsStatusAnswer(v1, 400, QJsonArray(), QStringLiteral("No such message to reply to"), json);
    }
    // Ids run per conversation: the first message gets 1, and one after id 7 gets 8.
    const qint64 id
            = conversation.messages.isEmpty() ? 1 : conversation.messages.last()[QLatin1String("id")].toInteger() + 1;
    QJsonObject stored{{QStringLiteral("id"), id},
                       {QStringLiteral("token"), token},
                       {QStringLiteral("actorType"), QStringLiteral("users")},
                       {QStringLiteral("actorId"), user.id},
                       {QStringLiteral("actorDisplayName"), user.displayName},
                       {QStringLiteral("timestamp"), QDateTime::currentSecsSinceEpoch()},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("messageParameters"), QJsonObject()},
                       {QStringLiteral("systemMessage"), QString()},
                       {QStringLiteral("messageType"), QStringLiteral("comment")}};
    conversation.messages.append(stored);
    // Added after the message was kept, so only the answer carries the parent. Stored messages do
    // not nest, and a reply to a reply returns one level.
    if (!parent.isEmpty())
        stored.insert(QStringLiteral("parent"), parent);
    return ocsStatusAnswer(v1, 201, stored, {}, json);
}

// Servers with the newer call interface name a participant by actorType and actorId, older ones by
// userId; byActor chooses between them.
QJsonArray participantsInCall(ServerModel &model, const ServerModel::Conversation &conversation, bool byActor)
{
    QJsonArray participants;
    for (const QString &id : conversation.inCall) {
        QJsonObject participant{{QStringLiteral("displayName"), id},
                                {QStringLiteral("lastPing"), QDateTime::currentSecsSinceEpoch()}};
        // An id without a user in the model keeps the id itself as its display name.
        if (const auto *known = model.user(id))
            participant.insert(QStringLiteral("displayName"), known->displayName);
        if (byActor) {
            participant.insert(QStringLiteral("actorType"), QStringLiteral("users"));
            participant.insert(QStringLiteral("actorId"), id);
        } else {
            participant.insert(QStringLiteral("userId"), id);
        }
        participants.append(participant);
    }
    return participants;
}

} // namespace

std::optional<ServerResponse> chatEndpoint(ServerModel &model, ServerModel::User &user, const ServerRequest &request,
                                           const QString &ocsPath, bool v1)
{
    if (!ocsPath.startsWith(prefix))
        return std::nullopt;
    // By the request's own segments, each decoded alone, so that an encoded "/" stays in the token.
    const QStringList segments = request.pathSegments();
    // Counted from the end, so whatever precedes "apps" does not matter: in
    // ".../apps/tovalk/api/v1/chat/abc" the token is "abc" and n - 6 is "apps". The length check
    // must come first to keep the indexes in range.
    const qsizetype n = segments.size();
    if (n < 6 || segments[n - 6] != QLatin1String("apps") || segments[n - 5] != QLatin1String("tovalk")
        || segments[n - 4] != QLatin1String("api"))
        return std::nullopt;
    const QString api = segments[n - 3] + QLatin1Char('/') + segments[n - 2];
    const bool chat = api == QLatin1String("v1/chat");
    // Only the call path that fits the server's version is known; version 21 gives nullopt for
    // "v4/call".
    const bool newCall = serverMajorVersion(model) >= 22;
    const bool call = api == (newCall ? QLatin1String("v4/call") : QLatin1String("v1/call"));
    if (!chat && !call)
        return std::nullopt;
    const bool json = wantsOcsJson(request);
    const QString &token = segments.last();
    auto conversation = model.conversations.find(token);
    // An unknown token and a conversation the user is not in get the same answer, ahead of any
    // check of the verb.
    if (conversation == model.conversations.end() || !conversation->participants.contains(user.id))
        return ocsStatusAnswer(v1, 404, QJsonArray(), QStringLiteral("Conversation not found"), json);
    if (chat && request.verb == "POST")
        return postMessage(*conversation, user, request, token, v1, json);
    if (call && request.verb == "GET")
        return ocsStatusAnswer(v1, 200, participantsInCall(model, *conversation, newCall), {}, json);
    return ocsStatusAnswer(v1, 405, QJsonArray(), QStringLiteral("Wrong method"), json);
}

} // namespace HKV::TestServer
