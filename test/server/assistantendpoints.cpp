/*
 * Plays the server side of task processing and assistant chats on the state in one user's
 * AssistantData. The entry point strips the path prefix and passes the rest to the task or the
 * chat handler; an empty optional means that no route matched. Nothing runs in the background:
 * scheduled tasks move on when the task list is fetched, and chat answers appear when their
 * generation is checked. Tasks, sessions, messages and generations draw their ids from the same
 * counter, so ids handed out here do not collide.
 */
#include "assistantendpoints.h"

#include "ocsresponse.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

namespace HKV::TestServer {

namespace {
const QString taskPrefix = QStringLiteral("taskprocessing/");
const QString chatPrefix = QStringLiteral("apps/assistant/chat/");

// Keeps the order and any repeated names. The body is split before decoding, so an encoded "%26"
// inside a value does not end the field.
QList<QPair<QString, QString>> formFields(const QByteArray &body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and a bare "a" gets an empty
        // value.
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray text) {
            // Plus signs turn into spaces before the percent decoding; the other way round an
            // encoded "%2B" would end up as a space too.
            return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' ')));
        };
        fields.append(
                {decode(equals < 0 ? pair : pair.left(equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1))});
    }
    return fields;
}

// The first field of that name wins, and a missing field reads like an empty one.
QString fieldValue(const QList<QPair<QString, QString>> &fields, const QString &name)
{
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

// Sets ok to false when the parameter is missing or no number; the result is 0 then.
qint64 queryNumber(const ServerRequest &request, const QString &name, bool *ok)
{
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded).toLongLong(ok);
}

ServerResponse ok(bool v1, const QJsonValue &data)
{
    // OCS reports success as 100 in version 1 and as 200 in version 2.
    return ocsResponse(v1, 200, v1 ? 100 : 200, data);
}

ServerResponse failure(bool v1, int status, const QString &message)
{
    return ocsStatusAnswer(v1, status, QJsonArray(), message);
}

// Each task list moves the scheduled tasks one step towards completion.
void advanceTasks(AssistantData &assistant)
{
    for (qsizetype i = 0; i < assistant.tasks.size(); ++i) {
        QJsonObject task = assistant.tasks.at(i).toObject();
        // The default -2 marks a task without a counter, such as a completed one, and -1 one that
        // never completes; both stay as they are.
        const int left = task.value(QLatin1String("_listsLeft")).toInt(-2);
        if (left == -2 || left == -1)
            continue;
        // A counter of 2 becomes 1 with the status running, and the next step completes the task.
        // Both 0 and 1 complete at the first step.
        if (left > 1) {
            task.insert(QStringLiteral("_listsLeft"), left - 1);
            task.insert(QStringLiteral("status"), QStringLiteral("STATUS_RUNNING"));
        } else {
            task.remove(QStringLiteral("_listsLeft"));
            task.insert(QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL"));
            const QString input
                    = task.value(QLatin1String("input")).toObject().value(QLatin1String("input")).toString();
            task.insert(QStringLiteral("output"),
                        QJsonObject{{QStringLiteral("output"), QString(QStringLiteral("Done: ") + input)}});
        }
        // The task above is a copy, so the change has to be stored back.
        assistant.tasks[i] = task;
    }
}

// Works on its own copy, so the stored task keeps the private counter that advanceTasks needs.
QJsonObject publicTask(QJsonObject task)
{
    task.remove(QStringLiteral("_listsLeft"));
    return task;
}

std::optional<ServerResponse> taskEndpoint(AssistantData &assistant, const ServerRequest &request, const QString &rest,
                                           bool v1)
{
    if (rest == QLatin1String("tasktypes") && request.verb == "GET")
        return ok(v1, QJsonObject{{QStringLiteral("types"), assistant.taskTypes}});
    if (rest == QLatin1String("tasks") && request.verb == "GET") {
        const QString type = QUrlQuery(request.url).queryItemValue(QStringLiteral("taskType"), QUrl::FullyDecoded);
        QJsonArray tasks;
        for (const QJsonValue &task : std::as_const(assistant.tasks)) {
            if (type.isEmpty() || task.toObject().value(QLatin1String("type")).toString() == type)
                tasks.append(publicTask(task.toObject()));
        }
        // Runs after the answer is put together, so a list shows the state before this step: a new
        // task is listed as scheduled at least once. Tasks left out by the type filter advance as
        // well.
        advanceTasks(assistant);
        return ok(v1, QJsonObject{{QStringLiteral("tasks"), tasks}});
    }
    if (rest == QLatin1String("schedule") && request.verb == "POST") {
        // Compares only the start, so a charset may follow the media type.
        if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
            return failure(v1, 400, QStringLiteral("Expected a form"));
        const auto fields = formFields(request.body);
        // Recorded before the type is checked, so a test also sees the forms of requests refused
        // for an unknown type.
        assistant.scheduleForms.append(fields);
        const QString type = fieldValue(fields, QStringLiteral("type"));
        if (!assistant.taskTypes.contains(type))
            return failure(v1, 400, QStringLiteral("Unknown task type"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The counter is copied into the task, so changing taskListsUntilDone later affects only
        // tasks scheduled afterwards. The form field "input[input]" becomes the nested value that
        // advanceTasks reads for the output.
        QJsonObject task{{QStringLiteral("id"), assistant.nextId++},
                         {QStringLiteral("type"), type},
                         {QStringLiteral("appId"), fieldValue(fields, QStringLiteral("appId"))},
                         {QStringLiteral("customId"), fieldValue(fields, QStringLiteral("customId"))},
                         {QStringLiteral("status"), QStringLiteral("STATUS_SCHEDULED")},
                         {QStringLiteral("scheduledAt"), now},
                         {QStringLiteral("input"),
                          QJsonObject{{QStringLiteral("input"), fieldValue(fields, QStringLiteral("input[input]"))}}},
                         {QStringLiteral("output"), QJsonValue::Null},
                         {QStringLiteral("_listsLeft"), assistant.taskListsUntilDone}};
        assistant.tasks.append(task);
        return ok(v1, QJsonObject{{QStringLiteral("task"), publicTask(task)}});
    }
    if (rest.startsWith(QLatin1String("task/")) && request.verb == "DELETE") {
        bool isNumber = false;
        const qint64 id = rest.mid(5).toLongLong(&isNumber);
        // An id that is no number skips the loop and ends in the same 404 as an unknown one.
        for (qsizetype i = 0; isNumber && i < assistant.tasks.size(); ++i) {
            if (assistant.tasks.at(i).toObject().value(QLatin1String("id")).toInteger() == id) {
                assistant.tasks.removeAt(i);
                return ok(v1, QJsonArray());
            }
        }
        return failure(v1, 404, QStringLiteral("Task not found"));
    }
    return std::nullopt;
}

bool hasSession(const AssistantData &assistant, qint64 id)
{
    for (const QJsonValue &session : assistant.sessions) {
        if (session.toObject().value(QLatin1String("id")).toInteger() == id)
            return true;
    }
    return false;
}

std::optional<ServerResponse> chatEndpoint(AssistantData &assistant, const ServerRequest &request, const QString &rest,
                                           bool v1)
{
    bool hasId = false;
    // Read up front, but the session and message creation routes below do without it; the result
    // is judged only after them.
    const qint64 sessionId = queryNumber(request, QStringLiteral("sessionId"), &hasId);
    if (rest == QLatin1String("sessions") && request.verb == "GET")
        return ok(v1, assistant.sessions);
    if (rest == QLatin1String("new_session") && request.verb == "PUT") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // A body that is not valid JSON yields an empty object and is refused here too.
        if (!body.value(QLatin1String("timestamp")).isDouble())
            return failure(v1, 400, QStringLiteral("No timestamp"));
        const QJsonObject session{{QStringLiteral("id"), assistant.nextId++},
                                  {QStringLiteral("title"), body.value(QLatin1String("title")).toString()},
                                  {QStringLiteral("timestamp"), body.value(QLatin1String("timestamp"))}};
        // Puts the newest session first in the list.
        assistant.sessions.prepend(session);
        return ok(v1, QJsonObject{{QStringLiteral("session"), session}});
    }
    if (rest == QLatin1String("new_message") && request.verb == "PUT") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Without a session id in the body this is 0, which no session created here has, as nextId
        // starts at 1.
        const qint64 id = body.value(QLatin1String("sessionId")).toInteger();
        if (!hasSession(assistant, id))
            return failure(v1, 404, QStringLiteral("No such session"));
        const QJsonObject message{{QStringLiteral("id"), assistant.nextId++},
                                  {QStringLiteral("session_id"), id},
                                  {QStringLiteral("role"), body.value(QLatin1String("role"))},
                                  {QStringLiteral("content"), body.value(QLatin1String("content"))},
                                  {QStringLiteral("timestamp"), body.value(QLatin1String("timestamp"))}};
        // The index operator creates the message list when this is the session's first message.
        assistant.messages[id].append(message);
        return ok(v1, message);
    }
    // Every route from here on works on one session. Without a usable id the request counts as
    // unmatched, while an id of no known session gives 404, whatever the rest of the path.
    if (!hasId)
        return std::nullopt;
    if (!hasSession(assistant, sessionId))
        return failure(v1, 404, QStringLiteral("No such session"));
    if (rest == QLatin1String("messages") && request.verb == "GET")
        return ok(v1, assistant.messages.value(sessionId));
    if (rest == QLatin1String("generate") && request.verb == "GET") {
        // Only notes the generation and its own count of checks; the answer is not composed until
        // check_generation finds the count at 0.
        const qint64 taskId = assistant.nextId++;
        assistant.generations.insert(taskId, {sessionId, assistant.checksUntilAnswer});
        return ok(v1, QJsonObject{{QStringLiteral("taskId"), taskId}});
    }
    if (rest == QLatin1String("check_generation") && request.verb == "GET") {
        bool hasTask = false;
        const qint64 taskId = queryNumber(request, QStringLiteral("taskId"), &hasTask);
        auto it = assistant.generations.find(taskId);
        // The end test must precede the access through the iterator. A task that belongs to
        // another session is treated as unknown.
        if (!hasTask || it == assistant.generations.end() || it->sessionId != sessionId)
            return failure(v1, 404, QStringLiteral("No such task"));
        // A count of 2 gives two 417 answers and the message on the third check; -1 is never
        // lowered and so never reaches 0.
        if (it->checksLeft != 0) {
            if (it->checksLeft > 0)
                --it->checksLeft;
            return ocsResponse(v1, 417, v1 ? 100 : 417, QJsonArray(), QStringLiteral("Not ready"));
        }
        // A finished generation is forgotten, so checking the same task again gives 404, and
        // check_session no longer reports it as running.
        assistant.generations.erase(it);
        QString question;
        const QJsonArray messages = assistant.messages.value(sessionId);
        // The question is the session's last message at this moment, whatever its role; with no
        // messages it stays empty.
        if (!messages.isEmpty())
            question = messages.last().toObject().value(QLatin1String("content")).toString();
        const QJsonObject answer{{QStringLiteral("id"), assistant.nextId++},
                                 {QStringLiteral("session_id"), sessionId},
                                 {QStringLiteral("role"), QStringLiteral("assistant")},
                                 {QStringLiteral("content"), QString(QStringLiteral("You asked: ") + question)},
                                 {QStringLiteral("timestamp"), QDateTime::currentSecsSinceEpoch()}};
        // Stored as well as returned, so a later fetch of the messages includes the answer.
        assistant.messages[sessionId].append(answer);
        return ok(v1, answer);
    }
    if (rest == QLatin1String("check_session") && request.verb == "GET") {
        // 0 stands for none, which works because task ids start at 1. If several generations run
        // for the session, the hash order decides which one is reported.
        qint64 running = 0;
        for (auto it = assistant.generations.cbegin(); it != assistant.generations.cend(); ++it) {
            if (it->sessionId == sessionId)
                running = it.key();
        }
        QString title;
        for (const QJsonValue &session : std::as_const(assistant.sessions)) {
            if (session.toObject().value(QLatin1String("id")).toInteger() == sessionId)
                title = session.toObject().value(QLatin1String("title")).toString();
        }
        // Replaces the title in this answer only; the stored session keeps its own. A running
        // generation holds the generated title back.
        if (!assistant.generatedTitle.isEmpty() && !running)
            title = assistant.generatedTitle;
        return ok(v1,
                  QJsonObject{{QStringLiteral("sessionTitle"), title},
                              {QStringLiteral("taskId"), running ? QJsonValue(running) : QJsonValue::Null},
                              {QStringLiteral("messageTaskId"), QJsonValue::Null}});
    }
    return std::nullopt;
}
} // namespace

std::optional<ServerResponse> assistantEndpoint(ServerModel::User &user, const ServerRequest &request,
                                                const QString &ocsPath, bool v1)
{
    if (ocsPath.startsWith(taskPrefix))
        return taskEndpoint(user.assistant, request, ocsPath.mid(taskPrefix.size()), v1);
    if (ocsPath.startsWith(chatPrefix))
        return chatEndpoint(user.assistant, request, ocsPath.mid(chatPrefix.size()), v1);
    return std::nullopt;
}

} // namespace HKV::TestServer
