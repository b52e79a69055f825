/*
 * Presents assistant state to the interface through read-only properties, none of which has a
 * WRITE accessor. The interface changes something by calling a public slot and learns the result
 * from the NOTIFY signals and from the four list models. Replies come back to the private slots,
 * which take the generation first and the status code last, so that staleness can be judged before
 * any state is touched. Tasks and chats keep separate timers, attempt counters and pending ids,
 * but share the one generation counter.
 */
#pragma once

#include "accountstate.h"
#include "assistantconversationmodel.h"
#include "assistantmessagemodel.h"
#include "assistanttaskmodel.h"
#include "assistanttasktypemodel.h"

#include <QObject>
#include <QTimer>

namespace HKV {

// A forward declaration is enough because this header holds just a pointer to the client;
// includers are spared the client's own header.
class AssistantClient;

// The object behind one account's assistant window: one-shot tasks of the task-processing
// interface (polled every 2 s until done) and chats (the answer polled every 4 s). Every
// request carries a generation; a reply of an older generation is dropped, so a user action
// always wins over late replies and ticks.
class AssistantController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *taskTypes READ taskTypes CONSTANT)
    Q_PROPERTY(QAbstractItemModel *tasks READ tasks CONSTANT)
    Q_PROPERTY(QAbstractItemModel *chatConversations READ chatConversations CONSTANT)
    Q_PROPERTY(QAbstractItemModel *messages READ messages CONSTANT)
    Q_PROPERTY(QString question READ question NOTIFY questionChanged)
    Q_PROPERTY(QString response READ response NOTIFY responseChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool requestInProgress READ requestInProgress NOTIFY requestInProgressChanged)
    Q_PROPERTY(bool assistantEnabled READ assistantEnabled NOTIFY assistantEnabledChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(QString selectedTaskTypeId READ selectedTaskTypeId NOTIFY selectedTaskTypeChanged)
    Q_PROPERTY(QString selectedTaskTypeName READ selectedTaskTypeName NOTIFY selectedTaskTypeChanged)
    Q_PROPERTY(QString selectedTaskTypeDescription READ selectedTaskTypeDescription NOTIFY selectedTaskTypeChanged)
    Q_PROPERTY(bool selectedTaskTypeIsChat READ selectedTaskTypeIsChat NOTIFY selectedTaskTypeChanged)
    Q_PROPERTY(qint64 selectedChatConversationId READ selectedChatConversationId NOTIFY selectedChatConversationChanged)
    Q_PROPERTY(QString selectedChatConversationTitle READ selectedChatConversationTitle NOTIFY
                       selectedChatConversationChanged)
    Q_PROPERTY(bool thinking READ thinking NOTIFY thinkingChanged)
    Q_PROPERTY(
            bool showRetryResponseGeneration READ showRetryResponseGeneration NOTIFY showRetryResponseGenerationChanged)

public:
    // A given client becomes the controller's child. Without an account the assistant is
    // unavailable: no client is used and nothing is connected.
    AssistantController(const AccountStatePtr &accountState, AssistantClient *client, QObject *parent = nullptr);
    // Marked explicit so that an account state pointer is not silently converted into a
    // controller.
    explicit AssistantController(const AccountStatePtr &accountState, QObject *parent = nullptr);

    // The models are members, so the pointer stays the same for the controller's lifetime and the
    // property can be CONSTANT. Changes of content are announced by the model's own signals, not
    // by a signal of this class. The pointer must not be deleted by the caller or kept after the
    // controller is gone.
    QAbstractItemModel *taskTypes() { return &_taskTypeModel; }
    QAbstractItemModel *tasks() { return &_taskModel; }
    QAbstractItemModel *chatConversations() { return &_conversationModel; }
    QAbstractItemModel *messages() { return &_messageModel; }
    QString question() const { return _question; }
    QString response() const { return _response; }
    QString error() const { return _error; }
    bool requestInProgress() const { return _requestInProgress; }
    // No field of this class caches this answer or the next one. Their NOTIFY signals therefore
    // have to follow changes in what the answers are worked out from.
    bool assistantEnabled() const;
    bool accountConnected() const;
    QString selectedTaskTypeId() const { return _selectedTaskTypeId; }
    QString selectedTaskTypeName() const { return _selectedTaskTypeName; }
    QString selectedTaskTypeDescription() const { return _selectedTaskTypeDescription; }
    bool selectedTaskTypeIsChat() const;
    qint64 selectedChatConversationId() const { return _selectedChatConversationId; }
    QString selectedChatConversationTitle() const { return _selectedChatConversationTitle; }
    bool thinking() const { return _thinking; }
    bool showRetryResponseGeneration() const { return _showRetryResponseGeneration; }

    // Server text as HTML that loads nothing from outside: images only from the account's
    // server, the program's resources and image providers.
    Q_INVOKABLE QString renderedMarkdown(const QString &markdown) const;

    // Poll limits, lowered by tests.
    void setPollLimits(int maxTaskPollAttempts, int maxChatPollAttempts);
    // Both values are milliseconds, tasks first and chats second. The two parameters have the same
    // type, so swapped arguments still compile.
    void setPollIntervals(int taskPollMs, int chatPollMs);

public Q_SLOTS:
    void loadData();
    void selectTaskType(const QString &taskTypeId);
    void refreshTasks();
    void deleteTask(qint64 taskId);
    void retryTask(qint64 taskId);
    void selectChatConversation(qint64 conversationId);
    void startNewChat();
    void retryResponseGeneration();
    void submitQuestion(const QString &question);
    void clear();

Q_SIGNALS:
    void questionChanged();
    void responseChanged();
    void errorChanged();
    void requestInProgressChanged();
    void assistantEnabledChanged();
    void accountConnectedChanged();
    // One signal serves the id, the name, the description and the chat flag. Bindings reread all
    // four when it fires, so the fields have to be consistent with each other before it is
    // emitted.
    void selectedTaskTypeChanged();
    // Shared by the id and the title of the selected chat, so both have to be in place before it
    // is emitted.
    void selectedChatConversationChanged();
    void thinkingChanged();
    void showRetryResponseGenerationChanged();

private Q_SLOTS:
    void pollTasks();
    void pollChatGeneration();
    void slotTaskTypesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotTasksFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotTaskScheduled(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    // The reply to a deletion is judged by its status code alone; no document is passed along.
    void slotTaskDeleted(quint64 requestGeneration, int statusCode);
    void slotChatConversationsFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatMessagesFetched(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatConversationCreated(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatMessageCreated(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatSessionGenerationStarted(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatGenerationChecked(quint64 requestGeneration, const QJsonDocument &json, int statusCode);
    void slotChatSessionChecked(quint64 requestGeneration, const QJsonDocument &json, int statusCode);

private:
    quint64 cancelPendingRequests();
    // The generation is a parameter of the helpers from here to startResponseGeneration(). A chain
    // of requests can thus carry the number it began with, instead of picking up a newer one
    // halfway and passing for current.
    bool fetchTasksForSelectedType(quint64 gen);
    void loadChatConversations(quint64 gen);
    void loadChatMessages(qint64 conversationId, quint64 gen);
    void updateSelectedTaskTypeDetails();
    void scheduleAssistantTask(const QString &input, quint64 gen);
    void sendChatMessage(const QString &message, quint64 gen);
    void startResponseGeneration(qint64 conversationId, quint64 gen);
    void requestFailed(const QString &operation, int statusCode);
    // The fields behind this setter and the next three back properties with NOTIFY signals. A
    // value changed without its signal leaves bindings showing the old one.
    void setRequestInProgress(bool value);
    void setThinking(bool value);
    void setShowRetryResponseGeneration(bool value);
    void setError(const QString &error);

    AccountStatePtr _accountState;
    AccountPtr _account;
    // Null until a client is assigned. A client that is a child of the controller outlives the
    // models and timers below, because members are destroyed first and children later, in the
    // QObject destructor.
    AssistantClient *_client = nullptr;
    AssistantTaskTypeModel _taskTypeModel;
    AssistantTaskModel _taskModel;
    AssistantConversationModel _conversationModel;
    AssistantMessageModel _messageModel;
    // Two timers let task polling and chat polling start, stop and run out independently of each
    // other.
    QTimer _taskPollTimer;
    QTimer _chatPollTimer;
    // The number a reply is compared with. If this stands at 5, a reply that carries 4 belongs to
    // an earlier action and is dropped.
    quint64 _requestGeneration = 0;
    int _taskPollAttempts = 0;
    // At the 2 s interval, 60 attempts span about 120 s.
    int _maxTaskPollAttempts = 60;
    int _chatPollAttempts = 0;
    // At the 4 s interval, 30 attempts also span about 120 s, so both kinds of polling have
    // roughly the same patience by default.
    int _maxChatPollAttempts = 30;
    qint64 _pendingTaskId = -1;
    QString _selectedTaskTypeId;
    QString _selectedTaskTypeName;
    QString _selectedTaskTypeDescription;
    QString _question;
    // The pending fields have no property, so changing them needs no signal; _question is the one
    // the interface reads.
    QString _pendingQuestion;
    QString _response;
    QString _error;
    // -1 means that no chat is selected. The conversation model follows the same rule: a row needs
    // an id above 0 to be marked, so passing -1 to it marks none.
    qint64 _selectedChatConversationId = -1;
    QString _selectedChatConversationTitle;
    qint64 _pendingChatTaskId = -1;
    QString _pendingChatMessage;
    bool _requestInProgress = false;
    bool _thinking = false;
    bool _showRetryResponseGeneration = false;
};

} // namespace HKV
