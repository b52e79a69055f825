/*
 * Sends the assistant's requests for one account and returns the answers as signals. Task
 * operations are passed to a connector whose signals are forwarded unchanged. Chat operations
 * share one helper that builds the job, remembers it in the slot of that operation and emits the
 * given signal with the generation the caller passed in. An occupied slot blocks a second request
 * of the same operation until the reply arrives or all jobs are cancelled.
 */
#include "assistantclient.h"

#include "jsonapijob.h"
#include "ocsassistantconnector.h"

#include <QJsonObject>
#include <QUrlQuery>

namespace HKV {

namespace {
const QString chatPath = QStringLiteral("/ocs/v2.php/apps/assistant/chat/");
} // namespace

// Describes one chat call for send(): the endpoint is appended to chatPath, and an empty query or
// body is left out.
struct AssistantClient::Request
{
    QString endpoint;
    QList<QPair<QString, qint64>> query;
    QJsonObject body; // sent with PUT when not empty
};

AssistantClient::AssistantClient(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _connector(new OcsAssistantConnector(_account, this))
{
    // Signals are connected to signals, so replies from the connector pass through with their
    // generation untouched.
    connect(_connector, &OcsAssistantConnector::taskTypesFetched, this, &AssistantClient::taskTypesFetched);
    connect(_connector, &OcsAssistantConnector::tasksFetched, this, &AssistantClient::tasksFetched);
    connect(_connector, &OcsAssistantConnector::taskScheduled, this, &AssistantClient::taskScheduled);
    connect(_connector, &OcsAssistantConnector::taskDeleted, this, &AssistantClient::taskDeleted);
}

void AssistantClient::fetchTaskTypes(quint64 requestGeneration)
{
    _connector->fetchTaskTypes(requestGeneration);
}

void AssistantClient::fetchTasks(const QString &taskType, quint64 requestGeneration)
{
    _connector->fetchTasks(taskType, requestGeneration);
}

void AssistantClient::scheduleTask(const QString &input, const QString &taskType, quint64 requestGeneration)
{
    _connector->scheduleTask(input, taskType, {}, requestGeneration, QStringLiteral("assistant"), QString());
}

void AssistantClient::deleteTask(qint64 taskId, quint64 requestGeneration)
{
    _connector->deleteTask(taskId, requestGeneration);
}

void AssistantClient::send(QPointer<JsonApiJob> &slot, const Request &request, Reply signal, quint64 requestGeneration)
{
    // A second call is dropped without any signal, and the running job will answer with its own,
    // older generation. A caller that needs a fresh answer has to call cancelAllJobs() first, as
    // AssistantController does.
    if (slot)
        return;
    auto *job = new JsonApiJob(_account, chatPath + request.endpoint, this);
    slot = job;
    if (!request.body.isEmpty()) {
        job->setVerb(SimpleApiJob::Put);
        job->setBody(QJsonDocument(request.body));
    }
    if (!request.query.isEmpty()) {
        QUrlQuery query;
        for (const auto &[name, value] : request.query)
            query.addQueryItem(name, QString::number(value));
        job->addQueryParams(query);
    }
    // The pointer is cleared before the signal, so a receiver may ask again from its slot.
    QPointer<JsonApiJob> *pending = &slot;
    // The lambda keeps the address of the slot, which is valid because the slots passed in are
    // members of this object and the connection ends with it.
    connect(job, &JsonApiJob::jsonReceived, this,
            [this, pending, signal, requestGeneration](const QJsonDocument &json, int statusCode) {
                *pending = nullptr;
                Q_EMIT(this->*signal)(requestGeneration, json, statusCode);
            });
    // Started last, once verb, body, query and receiver are in place.
    job->start();
}

void AssistantClient::fetchChatConversations(quint64 requestGeneration)
{
    send(_sessionsJob, {QStringLiteral("sessions"), {}, {}}, &AssistantClient::chatConversationsFetched,
         requestGeneration);
}

void AssistantClient::fetchChatMessages(qint64 sessionId, quint64 requestGeneration)
{
    send(_messagesJob, {QStringLiteral("messages"), {{QStringLiteral("sessionId"), sessionId}}, {}},
         &AssistantClient::chatMessagesFetched, requestGeneration);
}

void AssistantClient::createChatConversation(const QString &title, qint64 timestamp, quint64 requestGeneration)
{
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far beyond a
    // timestamp in seconds.
    QJsonObject body{{QStringLiteral("timestamp"), static_cast<double>(timestamp)}};
    // An untitled conversation omits the field instead of sending an empty title. The timestamp
    // keeps the body non-empty either way, so send() still uses PUT.
    if (!title.isEmpty())
        body.insert(QStringLiteral("title"), title);
    send(_newSessionJob, {QStringLiteral("new_session"), {}, body}, &AssistantClient::chatConversationCreated,
         requestGeneration);
}

void AssistantClient::createChatMessage(qint64 sessionId, const QString &role, const QString &content, qint64 timestamp,
                                        bool firstHumanMessage, quint64 requestGeneration)
{
    const QJsonObject body{{QStringLiteral("sessionId"), static_cast<double>(sessionId)},
                           {QStringLiteral("role"), role},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("timestamp"), static_cast<double>(timestamp)},
                           {QStringLiteral("firstHumanMessage"), firstHumanMessage}};
    send(_newMessageJob, {QStringLiteral("new_message"), {}, body}, &AssistantClient::chatMessageCreated,
         requestGeneration);
}

void AssistantClient::generateChatSession(qint64 sessionId, quint64 requestGeneration)
{
    send(_generateJob, {QStringLiteral("generate"), {{QStringLiteral("sessionId"), sessionId}}, {}},
         &AssistantClient::chatSessionGenerationStarted, requestGeneration);
}

void AssistantClient::checkChatGeneration(qint64 taskId, qint64 sessionId, quint64 requestGeneration)
{
    // Task 7 in session 3 gives the query taskId=7&sessionId=3. The body stays empty, so send()
    // leaves the verb at the job's default.
    send(_checkGenerationJob,
         {QStringLiteral("check_generation"),
          {{QStringLiteral("taskId"), taskId}, {QStringLiteral("sessionId"), sessionId}},
          {}},
         &AssistantClient::chatGenerationChecked, requestGeneration);
}

void AssistantClient::checkChatSession(qint64 sessionId, quint64 requestGeneration)
{
    send(_checkSessionJob, {QStringLiteral("check_session"), {{QStringLiteral("sessionId"), sessionId}}, {}},
         &AssistantClient::chatSessionChecked, requestGeneration);
}

void AssistantClient::cancelAllJobs()
{
    if (_connector)
        _connector->cancelAllJobs();
    // A new chat operation with its own slot must be added to this list, or its job would survive
    // a cancel and block the next request of that kind.
    for (QPointer<JsonApiJob> *slot : {&_sessionsJob, &_messagesJob, &_newSessionJob, &_newMessageJob, &_generateJob,
                                       &_checkGenerationJob, &_checkSessionJob}) {
        // A job in a slot is disconnected before its deferred deletion, so a late reply can
        // neither emit a signal nor clear the slot once a newer job sits there. Emptying the slot
        // lets a new request start at once.
        if (!*slot)
            continue;
        (*slot)->disconnect(this);
        (*slot)->deleteLater();
        *slot = nullptr;
    }
}

} // namespace HKV
