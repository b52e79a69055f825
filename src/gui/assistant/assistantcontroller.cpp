/*
 * Drives the assistant's state from user actions and server replies, for single tasks and for
 * chats. An action first cancels the earlier work, which raises the request generation; replies
 * with another generation are ignored. A task is scheduled and its list then polled until the task
 * is no longer pending. A chat message may first create a conversation, is then stored, starts the
 * generation of an answer and is followed by polling for it. Chained requests reuse the generation
 * of the action that began them, and the busy flag stays set until the chain ends or fails.
 */
#include "assistantcontroller.h"

#include "account.h"
#include "assistantclient.h"
#include "assistantjson.h"
#include "assistantmarkdown.h"
#include "capabilities.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>

#include <utility>

namespace HKV {

Q_LOGGING_CATEGORY(lcAssistant, "brackwind.gui.assistant", QtInfoMsg)

namespace {

// NotReady matters only to the generation poll, which goes on waiting; the other chat slots treat
// anything but Success as a failure.
enum class ChatOutcome { Success, NotReady, Failure };

// Chat replies come with or without the OCS envelope, and both give the same payload:
// {"ocs":{"data":{"taskId":7}}} becomes {"taskId":7}, while a bare {"taskId":7} is returned as it
// is.
QJsonDocument chatPayload(const QJsonDocument &json)
{
    const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    if (data.isArray())
        return QJsonDocument(data.toArray());
    if (data.isObject())
        return QJsonDocument(data.toObject());
    return json;
}

ChatOutcome chatReplyOutcome(const QJsonDocument &payload, int statusCode)
{
    // Tested before the general success check, so that an answer still being generated does not
    // end the poll as an error.
    if (statusCode == 417)
        return ChatOutcome::NotReady;
    // Status 0 means no code was reported; a document that was parsed nevertheless counts as
    // success, a null one as failure.
    if (isAssistantSuccessStatus(statusCode) || (statusCode == 0 && !payload.isNull()))
        return ChatOutcome::Success;
    return ChatOutcome::Failure;
}

// Gives -1 when the reply has no usable task id, which the caller treats as a failed request
// because it accepts only ids above 0.
qint64 scheduledTaskId(const QJsonDocument &json)
{
    return jsonValueToInt64(ocsDataObject(json).value(QLatin1String("task")).toObject().value(QLatin1String("id")), -1);
}
} // namespace

AssistantController::AssistantController(const AccountStatePtr &accountState, AssistantClient *client, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _account(accountState ? accountState->account() : AccountPtr())
{
    // Chat is preselected before the server's list is known; slotTaskTypesFetched() replaces it if
    // the server does not offer it.
    _selectedTaskTypeId = chatTaskTypeId;
    _taskPollTimer.setInterval(2000);
    _chatPollTimer.setInterval(4000);
    connect(&_taskPollTimer, &QTimer::timeout, this, &AssistantController::pollTasks);
    connect(&_chatPollTimer, &QTimer::timeout, this, &AssistantController::pollChatGeneration);

    // Ownership is taken before the account check, so a client passed in is deleted with the
    // controller even when it is never used.
    if (client)
        client->setParent(this);
    // Without an account there is no server to ask: the assistant is reported unavailable and
    // no request can be made.
    if (!_account)
        return;
    _client = client ? client : new AssistantClient(_account, this);

    connect(_accountState.data(), &AccountState::isConnectedChanged, this,
            &AssistantController::accountConnectedChanged);
    connect(_account.data(), &Account::capabilitiesChanged, this, &AssistantController::assistantEnabledChanged);
    connect(_client, &AssistantClient::taskTypesFetched, this, &AssistantController::slotTaskTypesFetched);
    connect(_client, &AssistantClient::tasksFetched, this, &AssistantController::slotTasksFetched);
    connect(_client, &AssistantClient::taskScheduled, this, &AssistantController::slotTaskScheduled);
    connect(_client, &AssistantClient::taskDeleted, this, &AssistantController::slotTaskDeleted);
    connect(_client, &AssistantClient::chatConversationsFetched, this,
            &AssistantController::slotChatConversationsFetched);
    connect(_client, &AssistantClient::chatMessagesFetched, this, &AssistantController::slotChatMessagesFetched);
    connect(_client, &AssistantClient::chatConversationCreated, this,
            &AssistantController::slotChatConversationCreated);
    connect(_client, &AssistantClient::chatMessageCreated, this, &AssistantController::slotChatMessageCreated);
    connect(_client, &AssistantClient::chatSessionGenerationStarted, this,
            &AssistantController::slotChatSessionGenerationStarted);
    connect(_client, &AssistantClient::chatGenerationChecked, this, &AssistantController::slotChatGenerationChecked);
    connect(_client, &AssistantClient::chatSessionChecked, this, &AssistantController::slotChatSessionChecked);
}

AssistantController::AssistantController(const AccountStatePtr &accountState, QObject *parent)
    : AssistantController(accountState, nullptr, parent)
{ }

bool AssistantController::assistantEnabled() const
{
    // _client is set only when there is an account, so testing it also covers the access to
    // _account.
    return _client && _account->capabilities().bwAssistantEnabled();
}

bool AssistantController::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool AssistantController::selectedTaskTypeIsChat() const
{
    return _selectedTaskTypeId == chatTaskTypeId;
}

QString AssistantController::renderedMarkdown(const QString &markdown) const
{
    // The account's URL is passed along with the text; without an account an empty one takes its
    // place.
    return Assistant::safeMarkdownHtml(markdown, _account ? _account->url() : QUrl());
}

void AssistantController::setPollLimits(int maxTaskPollAttempts, int maxChatPollAttempts)
{
    _maxTaskPollAttempts = maxTaskPollAttempts;
    _maxChatPollAttempts = maxChatPollAttempts;
}

void AssistantController::setPollIntervals(int taskPollMs, int chatPollMs)
{
    _taskPollTimer.setInterval(taskPollMs);
    _chatPollTimer.setInterval(chatPollMs);
}

void AssistantController::setRequestInProgress(bool value)
{
    // Signals only on a real change, so callers may set the flag repeatedly along a chain of
    // requests.
    if (_requestInProgress == value)
        return;
    _requestInProgress = value;
    Q_EMIT requestInProgressChanged();
}

void AssistantController::setThinking(bool value)
{
    if (_thinking == value)
        return;
    _thinking = value;
    Q_EMIT thinkingChanged();
}

void AssistantController::setShowRetryResponseGeneration(bool value)
{
    if (_showRetryResponseGeneration == value)
        return;
    _showRetryResponseGeneration = value;
    Q_EMIT showRetryResponseGenerationChanged();
}

void AssistantController::setError(const QString &error)
{
    // Unlike the flag setters this signals even for an unchanged text, so the same error occurring
    // twice is announced twice.
    _error = error;
    Q_EMIT errorChanged();
}

// Ends all running work and returns the generation for whatever replaces it. The busy flag is
// deliberately left to the caller: it must either start a new request or clear the flag, or the
// interface would stay busy for good.
quint64 AssistantController::cancelPendingRequests()
{
    // Raised first, so that a reply delivered in spite of the cancel no longer matches and is
    // dropped by its slot.
    ++_requestGeneration;
    if (_client)
        _client->cancelAllJobs();
    _taskPollTimer.stop();
    _chatPollTimer.stop();
    _pendingTaskId = -1;
    _pendingChatTaskId = -1;
    _taskPollAttempts = 0;
    _chatPollAttempts = 0;
    // Texts waiting for an earlier step are discarded too. A caller that wants to keep one must
    // store it after this call.
    _pendingQuestion.clear();
    _pendingChatMessage.clear();
    setThinking(false);
    setShowRetryResponseGeneration(false);
    return _requestGeneration;
}

bool AssistantController::fetchTasksForSelectedType(quint64 gen)
{
    // Chats have conversations instead of a task list. False tells the caller that no request was
    // started and that the busy flag is its own to clear.
    if (!_client || _selectedTaskTypeId.isEmpty() || selectedTaskTypeIsChat())
        return false;
    setRequestInProgress(true);
    _client->fetchTasks(_selectedTaskTypeId, gen);
    return true;
}

void AssistantController::loadChatConversations(quint64 gen)
{
    if (!_client)
        return;
    setRequestInProgress(true);
    _client->fetchChatConversations(gen);
}

void AssistantController::loadChatMessages(qint64 conversationId, quint64 gen)
{
    setRequestInProgress(true);
    _client->fetchChatMessages(conversationId, gen);
}

void AssistantController::updateSelectedTaskTypeDetails()
{
    // Looks the texts up in the model, so it must run after both the model and the selected id
    // have been updated.
    _selectedTaskTypeName = _taskTypeModel.taskTypeName(_selectedTaskTypeId);
    _selectedTaskTypeDescription = _taskTypeModel.taskTypeDescription(_selectedTaskTypeId);
    Q_EMIT selectedTaskTypeChanged();
}

void AssistantController::scheduleAssistantTask(const QString &input, quint64 gen)
{
    const QString text = input.trimmed();
    if (text.isEmpty() || _selectedTaskTypeId.isEmpty())
        return;
    // Shows the question and a progress text before the request goes out; slotTaskScheduled()
    // replaces that text.
    _question = text;
    _response = tr("Scheduling assistant task…");
    _error.clear();
    Q_EMIT questionChanged();
    Q_EMIT responseChanged();
    Q_EMIT errorChanged();
    setRequestInProgress(true);
    _client->scheduleTask(text, _selectedTaskTypeId, gen);
}

void AssistantController::sendChatMessage(const QString &message, quint64 gen)
{
    setShowRetryResponseGeneration(false);
    setRequestInProgress(true);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Without a conversation the message is parked and a conversation is created first, with the
    // message as its title. slotChatConversationCreated() then calls this function again, now with
    // a valid id.
    if (_selectedChatConversationId <= 0) {
        _pendingChatMessage = message;
        _client->createChatConversation(message, now, gen);
        return;
    }
    // The message counts as the first one when the model holds no rows, so the model must already
    // be cleared or loaded for the selected conversation.
    _client->createChatMessage(_selectedChatConversationId, QStringLiteral("human"), message, now,
                               _messageModel.rowCount() == 0, gen);
}

void AssistantController::startResponseGeneration(qint64 conversationId, quint64 gen)
{
    setError({});
    setRequestInProgress(true);
    setThinking(true);
    setShowRetryResponseGeneration(false);
    _client->generateChatSession(conversationId, gen);
}

void AssistantController::requestFailed(const QString &operation, int statusCode)
{
    // The common end of a failed chain. Cancelling stops the timers and raises the generation, so
    // other replies of the same chain cannot change the state after the error has been shown.
    cancelPendingRequests();
    setRequestInProgress(false);
    setError(tr("Assistant request failed (%1).").arg(statusCode));
    qCWarning(lcAssistant) << "Assistant request error:" << operation << statusCode;
}

void AssistantController::loadData()
{
    if (!assistantEnabled()) {
        setError(tr("Assistant is not available for this account."));
        return;
    }
    setError({});
    setRequestInProgress(true);
    // Cancelling does not touch the busy flag set just above, so it stays on without a flicker
    // until the chain that starts here ends.
    const quint64 gen = cancelPendingRequests();
    _client->fetchTaskTypes(gen);
}

void AssistantController::selectTaskType(const QString &taskTypeId)
{
    const quint64 gen = cancelPendingRequests();
    // Selecting the current type again only reloads it and keeps the response and error texts.
    if (taskTypeId != _selectedTaskTypeId) {
        _selectedTaskTypeId = taskTypeId;
        updateSelectedTaskTypeDetails();
        _response.clear();
        _error.clear();
        Q_EMIT responseChanged();
        Q_EMIT errorChanged();
        // Clears the model of the mode being left, so that its rows do not remain when the user
        // comes back.
        if (selectedTaskTypeIsChat())
            _taskModel.clear();
        else
            _messageModel.clear();
    }
    if (selectedTaskTypeIsChat())
        loadChatConversations(gen);
    else if (!fetchTasksForSelectedType(gen))
        setRequestInProgress(false); // the cancelled work is not replaced by any request
}

void AssistantController::refreshTasks()
{
    // The cancel has ended any earlier work, so if nothing can be fetched the busy flag must be
    // cleared here.
    if (!fetchTasksForSelectedType(cancelPendingRequests()))
        setRequestInProgress(false);
}

void AssistantController::deleteTask(qint64 taskId)
{
    if (taskId <= 0 || !_client)
        return;
    setRequestInProgress(true);
    // The remaining work is cancelled as well, including the poll for another task. The list is
    // loaded again once the deletion is confirmed.
    _client->deleteTask(taskId, cancelPendingRequests());
}

void AssistantController::retryTask(qint64 taskId)
{
    // The input comes from the task model, so only a task still in the list can be retried. It
    // must be read before a new reply replaces the rows.
    const QString input = _taskModel.taskInput(taskId);
    if (input.trimmed().isEmpty() || !_client)
        return;
    scheduleAssistantTask(input, cancelPendingRequests());
}

void AssistantController::selectChatConversation(qint64 conversationId)
{
    const quint64 gen = cancelPendingRequests();
    setError({});
    // The id is stored before the messages are requested, because slotChatMessagesFetched() uses
    // it for the session check that follows.
    _selectedChatConversationId = conversationId;
    _conversationModel.setSelectedConversationId(conversationId);
    _selectedChatConversationTitle = _conversationModel.conversationTitle(conversationId);
    Q_EMIT selectedChatConversationChanged();
    _messageModel.clear();
    setShowRetryResponseGeneration(false);
    _pendingChatTaskId = -1;
    _chatPollAttempts = 0;
    _chatPollTimer.stop();
    setThinking(false);
    if (conversationId > 0 && _client)
        loadChatMessages(conversationId, gen);
    else
        setRequestInProgress(false);
}

void AssistantController::startNewChat()
{
    cancelPendingRequests();
    _selectedChatConversationId = -1;
    _selectedChatConversationTitle.clear();
    _conversationModel.setSelectedConversationId(-1);
    _messageModel.clear();
    _response.clear();
    _error.clear();
    _pendingChatTaskId = -1;
    _chatPollAttempts = 0;
    _chatPollTimer.stop();
    setRequestInProgress(false);
    setThinking(false);
    setShowRetryResponseGeneration(false);
    Q_EMIT selectedChatConversationChanged();
    Q_EMIT responseChanged();
    Q_EMIT errorChanged();
}

void AssistantController::retryResponseGeneration()
{
    // Asks for an answer to the messages already stored in the conversation; the user's message is
    // not sent again.
    if (_selectedChatConversationId > 0 && _client)
        startResponseGeneration(_selectedChatConversationId, cancelPendingRequests());
}

void AssistantController::submitQuestion(const QString &question)
{
    const QString text = question.trimmed();
    if (text.isEmpty())
        return;
    if (!assistantEnabled()) {
        setError(tr("Assistant is not available for this account."));
        return;
    }
    // A question does not displace running work, unlike selecting or refreshing. The check comes
    // before the cancel below, which would otherwise end that work.
    if (_requestInProgress) {
        setError(tr("Assistant is already processing a request."));
        return;
    }
    _question = text;
    _error.clear();
    _response.clear();
    Q_EMIT questionChanged();
    Q_EMIT errorChanged();
    Q_EMIT responseChanged();
    const quint64 gen = cancelPendingRequests();
    // No type is selected after the server returned an empty list. The question then waits for a
    // new list and is sent by slotTaskTypesFetched().
    if (_selectedTaskTypeId.isEmpty()) {
        // Stored after the cancel above, which would have cleared it.
        _pendingQuestion = text;
        setRequestInProgress(true);
        _client->fetchTaskTypes(gen);
    } else if (selectedTaskTypeIsChat()) {
        sendChatMessage(text, gen);
    } else {
        scheduleAssistantTask(text, gen);
    }
}

void AssistantController::clear()
{
    cancelPendingRequests();
    _selectedChatConversationId = -1;
    _selectedChatConversationTitle.clear();
    _conversationModel.setSelectedConversationId(-1);
    _question.clear();
    _response.clear();
    _error.clear();
    _messageModel.clear();
    setRequestInProgress(false);
    setThinking(false);
    setShowRetryResponseGeneration(false);
    Q_EMIT questionChanged();
    Q_EMIT responseChanged();
    Q_EMIT errorChanged();
    Q_EMIT selectedChatConversationChanged();
}

void AssistantController::pollTasks()
{
    if (_selectedTaskTypeId.isEmpty()) {
        _taskPollTimer.stop();
        setRequestInProgress(false);
        return;
    }
    // Attempts are counted per tick, before the reply is known, so a server that stops answering
    // cannot keep the poll running for ever.
    if (_taskPollAttempts < _maxTaskPollAttempts) {
        ++_taskPollAttempts;
        // Uses the current generation instead of a new one, so the reply continues the chain that
        // scheduled the task.
        _client->fetchTasks(_selectedTaskTypeId, _requestGeneration);
        return;
    }
    cancelPendingRequests();
    setRequestInProgress(false);
    if (_response.isEmpty()) {
        _response = tr("No response yet. Please try again later.");
        Q_EMIT responseChanged();
    }
}

void AssistantController::pollChatGeneration()
{
    // Nothing is left to ask about, so the timer is stopped together with the two flags that show
    // waiting.
    if (_pendingChatTaskId <= 0 || _selectedChatConversationId <= 0) {
        _chatPollTimer.stop();
        setThinking(false);
        setRequestInProgress(false);
        return;
    }
    // With an interval of 4000 ms and a limit of 3, checks go out at 4, 8 and 12 seconds, and the
    // tick at 16 seconds gives up. A tick counts even when the client drops it because the
    // previous check is still running.
    if (_chatPollAttempts < _maxChatPollAttempts) {
        ++_chatPollAttempts;
        _client->checkChatGeneration(_pendingChatTaskId, _selectedChatConversationId, _requestGeneration);
        return;
    }
    cancelPendingRequests();
    setRequestInProgress(false);
    // Set after the cancel, which hides the retry offer. It is made only when the last message is
    // the user's, that is, when an answer is still missing.
    setShowRetryResponseGeneration(_messageModel.lastMessageIsFromUser());
    setError(tr("No response yet. Please try again later."));
}

void AssistantController::slotTaskTypesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    // Replies to cancelled work end here before they can touch models or flags; the other reply
    // slots begin with the same test.
    if (requestGeneration != _requestGeneration)
        return;
    if (!isAssistantSuccessStatus(statusCode)) {
        requestFailed(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    _taskTypeModel.replaceFromResponse(json);
    // Without types nothing can be selected, so lists and selection are emptied and the busy flag
    // is cleared, as no further request follows.
    if (_taskTypeModel.rowCount() == 0) {
        _selectedTaskTypeId.clear();
        updateSelectedTaskTypeDetails();
        _taskModel.clear();
        _conversationModel.clear();
        _messageModel.clear();
        _selectedChatConversationId = -1;
        _selectedChatConversationTitle.clear();
        Q_EMIT selectedChatConversationChanged();
        setError(tr("No supported assistant task types were returned."));
        setRequestInProgress(false);
        return;
    }
    // The user's choice survives a reload as long as the server still offers it; otherwise the
    // first type takes over.
    if (!_taskTypeModel.hasTaskType(_selectedTaskTypeId))
        _selectedTaskTypeId = _taskTypeModel.firstTaskTypeId();
    updateSelectedTaskTypeDetails();
    if (!_pendingQuestion.isEmpty()) {
        // Taken out and cleared in one step, so that a later reload of the types cannot send the
        // same question again.
        const QString question = std::exchange(_pendingQuestion, QString());
        if (selectedTaskTypeIsChat())
            sendChatMessage(question, requestGeneration);
        else
            scheduleAssistantTask(question, requestGeneration);
        return;
    }
    if (selectedTaskTypeIsChat())
        loadChatConversations(requestGeneration);
    else
        fetchTasksForSelectedType(requestGeneration);
}

void AssistantController::slotTasksFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    if (!isAssistantSuccessStatus(statusCode)) {
        requestFailed(QStringLiteral("tasks"), statusCode);
        return;
    }
    _taskModel.replaceFromResponse(json, _selectedTaskTypeId);
    if (_pendingTaskId > 0) {
        // There are three outcomes: no value when the task is not in the list, true while it is
        // pending, false when it is done. Only the last ends the wait, since a freshly scheduled
        // task may not be listed yet.
        const std::optional<bool> pending = _taskModel.isTaskPending(_pendingTaskId);
        if (pending.has_value() && !*pending) {
            _pendingTaskId = -1;
        } else {
            // The counter is reset only when polling begins. Resetting it on later replies would
            // keep the limit from ever being reached.
            if (!_taskPollTimer.isActive()) {
                _taskPollAttempts = 0;
                _taskPollTimer.start();
            }
            return;
        }
    }
    // Reached when no task is awaited, be it after completion or a plain refresh. The progress
    // text goes, as the result is now in the task list.
    _taskPollTimer.stop();
    _response.clear();
    Q_EMIT responseChanged();
    setRequestInProgress(false);
}

void AssistantController::slotTaskScheduled(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    if (!isAssistantSuccessStatus(statusCode)) {
        requestFailed(QStringLiteral("schedule"), statusCode);
        return;
    }
    _pendingTaskId = scheduledTaskId(json);
    // A success status without a usable id is treated as a failure, because there would be nothing
    // to poll for.
    if (_pendingTaskId <= 0) {
        requestFailed(QStringLiteral("schedule"), statusCode);
        return;
    }
    _response = tr("Assistant task scheduled.");
    Q_EMIT responseChanged();
    _taskPollAttempts = 0;
    // Fetches at once instead of waiting for a timer tick; slotTasksFetched() starts the timer if
    // the task is not finished by then.
    _client->fetchTasks(_selectedTaskTypeId, requestGeneration);
}

void AssistantController::slotTaskDeleted(quint64 requestGeneration, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    if (!isAssistantSuccessStatus(statusCode)) {
        requestFailed(QStringLiteral("deleteTask"), statusCode);
        return;
    }
    if (!fetchTasksForSelectedType(requestGeneration))
        setRequestInProgress(false);
}

void AssistantController::slotChatConversationsFetched(quint64 requestGeneration, const QJsonDocument &json,
                                                       int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("chatConversations"), statusCode);
        return;
    }
    _conversationModel.setConversations(payload, _selectedChatConversationId);
    // The selected conversation may have vanished on the server, for example after being deleted
    // elsewhere. Its messages are dropped too, and the next message starts a new conversation.
    if (_selectedChatConversationId > 0 && !_conversationModel.hasConversation(_selectedChatConversationId)) {
        _selectedChatConversationId = -1;
        _selectedChatConversationTitle.clear();
        _messageModel.clear();
        setShowRetryResponseGeneration(false);
        Q_EMIT selectedChatConversationChanged();
    }
    setRequestInProgress(false);
}

void AssistantController::slotChatMessagesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("chatMessages"), statusCode);
        return;
    }
    _messageModel.setMessages(payload);
    // A loaded conversation may still have an answer being generated, so its session is checked
    // next. The busy flag stays set until that reply.
    if (_selectedChatConversationId <= 0)
        setRequestInProgress(false);
    else
        _client->checkChatSession(_selectedChatConversationId, requestGeneration);
}

void AssistantController::slotChatConversationCreated(quint64 requestGeneration, const QJsonDocument &json,
                                                      int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("createChatConversation"), statusCode);
        return;
    }
    const QJsonObject session = payload.object().value(QLatin1String("session")).toObject();
    const qint64 id = jsonValueToInt64(session.value(QLatin1String("id")), -1);
    if (id <= 0) {
        requestFailed(QStringLiteral("createChatConversation"), statusCode);
        return;
    }
    // The new id must be in place before the parked message is sent, or sendChatMessage() would
    // create yet another conversation.
    _selectedChatConversationId = id;
    _conversationModel.prependConversation(session, id);
    // Read back from the model after the insertion, so the title shown is the one in the list.
    _selectedChatConversationTitle = _conversationModel.conversationTitle(id);
    Q_EMIT selectedChatConversationChanged();
    const QString message = std::exchange(_pendingChatMessage, QString());
    if (!message.isEmpty())
        sendChatMessage(message, requestGeneration);
    else
        setRequestInProgress(false);
}

void AssistantController::slotChatMessageCreated(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("createChatMessage"), statusCode);
        return;
    }
    // The user's message appears only now, in the form returned by the server, and it must be
    // stored there before an answer can be generated for it.
    _messageModel.appendMessage(payload.object());
    startResponseGeneration(_selectedChatConversationId, requestGeneration);
}

void AssistantController::slotChatSessionGenerationStarted(quint64 requestGeneration, const QJsonDocument &json,
                                                           int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("generateChatSession"), statusCode);
        return;
    }
    // This id drives the poll. Without a usable one the request counts as failed, as the answer
    // could not be found again.
    _pendingChatTaskId = jsonValueToInt64(payload.object().value(QLatin1String("taskId")), -1);
    if (_pendingChatTaskId <= 0) {
        requestFailed(QStringLiteral("generateChatSession"), statusCode);
        return;
    }
    setThinking(true);
    _chatPollAttempts = 0;
    if (!_chatPollTimer.isActive())
        _chatPollTimer.start();
}

void AssistantController::slotChatGenerationChecked(quint64 requestGeneration, const QJsonDocument &json,
                                                    int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    const ChatOutcome outcome = chatReplyOutcome(payload, statusCode);
    if (outcome == ChatOutcome::Failure) {
        requestFailed(QStringLiteral("checkChatGeneration"), statusCode);
        return;
    }
    // The timer keeps running and the next tick asks again, until the attempt limit is reached.
    if (outcome == ChatOutcome::NotReady)
        return;
    const QJsonObject message = payload.object();
    // Only a message with the assistant's role and text content completes the wait. Success with
    // any other content is handled as a failure below.
    if (message.value(QLatin1String("role")).toString() == QLatin1String("assistant")
        && message.value(QLatin1String("content")).isString()) {
        _messageModel.appendMessage(message);
        _pendingChatTaskId = -1;
        _chatPollTimer.stop();
        setThinking(false);
        setRequestInProgress(false);
        return;
    }
    requestFailed(QStringLiteral("checkChatGenerationResponse"), statusCode);
    // Must follow requestFailed(), whose cancel hides the retry offer.
    setShowRetryResponseGeneration(_messageModel.lastMessageIsFromUser());
}

void AssistantController::slotChatSessionChecked(quint64 requestGeneration, const QJsonDocument &json, int statusCode)
{
    if (requestGeneration != _requestGeneration)
        return;
    const QJsonDocument payload = chatPayload(json);
    if (chatReplyOutcome(payload, statusCode) != ChatOutcome::Success) {
        requestFailed(QStringLiteral("checkChatSession"), statusCode);
        return;
    }
    const QJsonObject session = payload.object();
    const QString title = session.value(QLatin1String("sessionTitle")).toString();
    // The server may name a conversation later than it creates it. An empty title is ignored, so
    // the known one is not lost.
    if (!title.isEmpty() && title != _selectedChatConversationTitle) {
        _selectedChatConversationTitle = title;
        _conversationModel.updateConversationTitle(_selectedChatConversationId, title);
        Q_EMIT selectedChatConversationChanged();
    }
    // "messageTaskId" comes first and "taskId" is the fallback: a reply with only "taskId" 42
    // gives 42, one with neither gives -1.
    _pendingChatTaskId = jsonValueToInt64(session.value(QLatin1String("messageTaskId")),
                                          jsonValueToInt64(session.value(QLatin1String("taskId")), -1));
    // A generation that was already running is picked up again by polling with a fresh attempt
    // count, so its answer still arrives after the conversation was left and reopened.
    if (_pendingChatTaskId > 0) {
        setThinking(true);
        setRequestInProgress(true);
        _chatPollAttempts = 0;
        if (!_chatPollTimer.isActive())
            _chatPollTimer.start();
        return;
    }
    // Nothing is being generated, so a conversation that ends with the user's message was left
    // without an answer and offers a retry.
    setShowRetryResponseGeneration(_messageModel.lastMessageIsFromUser());
    setRequestInProgress(false);
}

} // namespace HKV
