/*
 * Declares an asynchronous interface: a call returns nothing, and its answer comes later through
 * the matching signal. The generation passed to a call comes back as the first signal argument,
 * which lets the receiver drop answers that belong to work it has given up.
 */
#pragma once

#include "syncfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace HKV {

class JsonApiJob;
class OcsAssistantConnector;

// The assistant's way to one account's server: the task operations through the
// task-processing connector, the chat operations of the assistant app itself. One request of
// each operation runs at a time; every reply carries the caller's request generation.
class AssistantClient : public QObject
{
    Q_OBJECT
public:
    explicit AssistantClient(AccountPtr account, QObject *parent = nullptr);

    // The operations are virtual, so a subclass handed to AssistantController can answer them
    // without a network, as long as it emits the signals below with the generation it was given.
    virtual void fetchTaskTypes(quint64 requestGeneration);
    virtual void fetchTasks(const QString &taskType, quint64 requestGeneration);
    virtual void scheduleTask(const QString &input, const QString &taskType, quint64 requestGeneration);
    virtual void deleteTask(qint64 taskId, quint64 requestGeneration);
    virtual void fetchChatConversations(quint64 requestGeneration);
    virtual void fetchChatMessages(qint64 sessionId, quint64 requestGeneration);
    virtual void createChatConversation(const QString &title, qint64 timestamp, quint64 requestGeneration);
    virtual void createChatMessage(qint64 sessionId, const QString &role, const QString &content, qint64 timestamp,
                                   bool firstHumanMessage, quint64 requestGeneration);
    virtual void generateChatSession(qint64 sessionId, quint64 requestGeneration);
    virtual void checkChatGeneration(qint64 taskId, qint64 sessionId, quint64 requestGeneration);
    virtual void checkChatSession(qint64 sessionId, quint64 requestGeneration);
    // Cancelled chat requests emit no signal, so the caller has to reset its own waiting state.
    virtual void cancelAllJobs();

Q_SIGNALS:
    // The status code has to be checked before the document is used, since a failed request is
    // reported through the same signal.
    void taskTypesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void tasksFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void taskScheduled(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    // Deleting returns no document, only the status.
    void taskDeleted(quint64 requestGeneration, int statusCode);
    void chatConversationsFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatMessagesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatConversationCreated(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatMessageCreated(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatSessionGenerationStarted(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatGenerationChecked(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void chatSessionChecked(quint64 requestGeneration, const QJsonDocument &json, int statusCode);

private:
    using Reply = void (AssistantClient::*)(quint64, const QJsonDocument &, int);
    // Defined in the source file, which keeps the layout of a chat call out of this header.
    struct Request;
    // The slot must be a member of this object, because its address is kept until the reply
    // arrives. The signal is emitted with the reply and the generation.
    void send(QPointer<JsonApiJob> &slot, const Request &request, Reply signal, quint64 requestGeneration);

    // Declared before the connector on purpose: members are initialised in this order, and the
    // connector is built from this member after the constructor argument has been moved into it.
    AccountPtr _account;
    // Created with this object as its QObject parent, which deletes it.
    OcsAssistantConnector *_connector = nullptr;
    // One slot for each chat operation. Non-null means a request is running, and a QPointer also
    // turns null by itself when its job is destroyed, so a vanished job cannot block the
    // operation.
    QPointer<JsonApiJob> _sessionsJob;
    QPointer<JsonApiJob> _messagesJob;
    QPointer<JsonApiJob> _newSessionJob;
    QPointer<JsonApiJob> _newMessageJob;
    QPointer<JsonApiJob> _generateJob;
    QPointer<JsonApiJob> _checkGenerationJob;
    QPointer<JsonApiJob> _checkSessionJob;
};

} // namespace HKV
