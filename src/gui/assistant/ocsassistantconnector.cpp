/*
 * Sends the assistant's requests to the server's task processing API and reports each reply by
 * signal. Every kind of request has one job slot: a call made while its slot is taken is dropped,
 * and the slot is freed when the reply arrives. The caller's generation number is carried through
 * unchanged, so a receiver can tell which request a reply belongs to. cancelAllJobs empties all
 * slots without emitting anything.
 */
#include "ocsassistantconnector.h"

#include "assistantapijob.h"
#include "assistantjson.h"
#include "jsonapijob.h"
#include "pathsegment.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcAssistantConnector, "brackwind.gui.assistant.connector", QtInfoMsg)

namespace {
const QString basePath = QStringLiteral("/ocs/v2.php/taskprocessing");
const QString chatSystemPrompt = QStringLiteral(
        "This is a conversation in a specific language between the user and you, Brackwind Assistant. You are a kind, "
        "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
        "you will ask for clarification. Detect the language that the user is using. Make sure to use the same "
        "language in your response. Do not mention the language explicitly.");
} // namespace

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{ }

// Replies hold the user's questions and the assistant's answers, and polling repeats them every
// few seconds: the log gets their size, never their text.
void OcsAssistantConnector::logReply(const QString &requestName, const QJsonDocument &json, int statusCode)
{
    // A null document, as when no JSON was received, counts as size 0.
    const qsizetype size = json.isNull() ? 0 : json.toJson(QJsonDocument::Compact).size();
    qCInfo(lcAssistantConnector) << "Assistant reply to" << requestName << "status" << statusCode << "size" << size;
    if (!isAssistantSuccessStatus(statusCode))
        qCWarning(lcAssistantConnector) << "Assistant request failed:" << requestName << "status" << statusCode;
}

void OcsAssistantConnector::fetchTaskTypes(quint64 requestGeneration)
{
    // The dropped call gets no signal for its own generation; only the running job's generation
    // will be reported.
    if (_taskTypesJob) {
        qCDebug(lcAssistantConnector) << "Task types job already running.";
        return;
    }
    auto *job = new JsonApiJob(_account, basePath + QStringLiteral("/tasktypes"), this);
    _taskTypesJob = job;
    // Connected before start() so that no reply can be missed. The generation is captured by
    // value, since the call has long returned when the reply comes.
    connect(job, &JsonApiJob::jsonReceived, this, [this, requestGeneration](const QJsonDocument &json, int status) {
        // The slot is freed before the signal goes out, so a receiver may start the next fetch
        // straight from its handler; otherwise the guard above would drop it.
        _taskTypesJob = nullptr;
        logReply(QStringLiteral("taskTypes"), json, status);
        Q_EMIT taskTypesFetched(requestGeneration, json, status);
    });
    job->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType, quint64 requestGeneration)
{
    // The guard ignores the task type: a fetch for another type is dropped too while one is
    // running.
    if (_tasksJob) {
        qCDebug(lcAssistantConnector) << "Tasks job already running.";
        return;
    }
    auto *job = new JsonApiJob(_account, basePath + QStringLiteral("/tasks"), this);
    _tasksJob = job;
    QUrlQuery query;
    // Asks the server for one type only. The reply is passed on unfiltered.
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    job->addQueryParams(query);
    connect(job, &JsonApiJob::jsonReceived, this, [this, requestGeneration](const QJsonDocument &json, int status) {
        _tasksJob = nullptr;
        logReply(QStringLiteral("tasks"), json, status);
        Q_EMIT tasksFetched(requestGeneration, json, status);
    });
    job->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
                                         quint64 requestGeneration, const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcAssistantConnector) << "Schedule job already running.";
        return;
    }
    auto *job = new AssistantApiJob(_account, basePath + QStringLiteral("/schedule"), this);
    _scheduleJob = job;
    job->setVerb(SimpleApiJob::Post);
    QUrlQuery query;
    // The format goes into the URL's query, while the task itself travels in the form body.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    job->addQueryParams(query);

    QUrlQuery form;
    // Form values are encoded once, by QUrlQuery::query(): "+" and "&" in them must not stay literal.
    const auto add = [&form](const QString &field, const QString &value) {
        // Field names are encoded as well as values: "input[input]" becomes "input%5Binput%5D" and
        // "a+b" becomes "a%2Bb".
        form.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(field)),
                          QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("input[input]"), input);
    // Only chat tasks carry a system prompt and a history; other types send the input alone.
    if (taskType == chatTaskTypeId) {
        add(QStringLiteral("input[system_prompt]"), chatSystemPrompt);
        // On the first message the history is made of the input itself, as one compact JSON object
        // with the role "human".
        if (history.isEmpty()) {
            const QJsonObject message{{QStringLiteral("role"), QStringLiteral("human")},
                                      {QStringLiteral("content"), input}};
            add(QStringLiteral("input[history][0]"),
                QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        } else {
            // Entries are sent as given, with no JSON wrapping here, under consecutive indexes:
            // two entries become input[history][0] and input[history][1]. Their order is the order
            // of the conversation.
            for (qsizetype i = 0; i < history.size(); ++i)
                add(QStringLiteral("input[history][%1]").arg(i), history.at(i));
        }
    }
    add(QStringLiteral("type"), taskType);
    add(QStringLiteral("appId"), appId);
    add(QStringLiteral("customId"), customId);
    job->setFormBody(form);

    connect(job, &AssistantApiJob::jsonReceived, this,
            [this, requestGeneration](const QJsonDocument &json, int status) {
                // Freed before the signal, as for the fetches, so a receiver can schedule again at
                // once.
                _scheduleJob = nullptr;
                logReply(QStringLiteral("schedule"), json, status);
                Q_EMIT taskScheduled(requestGeneration, json, status);
            });
    job->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId, quint64 requestGeneration)
{
    if (_deleteJob) {
        qCDebug(lcAssistantConnector) << "Delete task job already running.";
        return;
    }
    auto *job = new JsonApiJob(
            _account, withEncodedPathSegment(basePath + QStringLiteral("/task"), QString::number(taskId)), this);
    // The path was built from an encoded segment, so the job is told not to treat it as plain
    // text.
    job->setPathEncoded(true);
    _deleteJob = job;
    job->setVerb(SimpleApiJob::Delete);
    connect(job, &JsonApiJob::jsonReceived, this, [this, requestGeneration](const QJsonDocument &json, int status) {
        _deleteJob = nullptr;
        logReply(QStringLiteral("deleteTask"), json, status);
        // Only the status is passed on; the reply's body is used for the logged size alone.
        Q_EMIT taskDeleted(requestGeneration, status);
    });
    job->start();
}

// After this call no reply of an earlier request reaches a receiver, and every kind of request can
// be started again at once.
void OcsAssistantConnector::cancelAllJobs()
{
    // Takes the slot by reference so that the member itself is cleared, and is generic because the
    // slots hold different job types.
    const auto cancel = [this](auto &slot) {
        if (!slot)
            return;
        // Disconnecting comes first: a job lives on until the event loop deletes it, and a late
        // reply would otherwise clear a slot that a newer job may hold.
        slot->disconnect(this);
        // Deferred deletion keeps this usable from a handler that the job's own signal has called.
        slot->deleteLater();
        slot = nullptr;
    };
    cancel(_taskTypesJob);
    cancel(_tasksJob);
    cancel(_scheduleJob);
    cancel(_deleteJob);
}

} // namespace HKV
