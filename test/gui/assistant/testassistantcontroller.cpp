/*
 * Drives an AssistantController against a test server and checks both what the controller shows
 * and which requests reached the server. Apart from the case with no account, each test builds its
 * own Fixture, so no server or controller state passes between tests. A test usually shapes the
 * server's data or faults, loads, submits a question and waits until the controller is idle.
 * Replies arrive only while the event loop runs, so a check made straight after a call sees the
 * in-between state and one made after the wait sees the result.
 */
#include "account.h"
#include "assistantcontroller.h"
#include "connectedaccount.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;

namespace {
// The two types take different routes: chat questions go through the chat requests and a
// conversation, summary questions are scheduled as tasks. Loading selects the chat type, so tests
// of the task route must select the summary type themselves.
const QString chatType = QStringLiteral("core:text2text:chat");
const QString summaryType = QStringLiteral("core:text2text:summary");

QJsonObject textShape()
{
    return QJsonObject{{QStringLiteral("input"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Text")}}}};
}

// A connected account whose server offers the assistant with the chat and a summary type, and
// a controller on it that polls every few milliseconds.
struct Fixture
{
    // The order of members matters. The reference below points into the server owned by this one,
    // and the controller comes last so that it is destroyed first, while the account and server
    // still exist.
    ParvellTest::ConnectedAccount connected;
    TestServer::AssistantData &assistant = connected.server->model.defaultUser().assistant;
    std::unique_ptr<AssistantController> controller;

    Fixture()
    {
        connected.account->setCapabilities({{QStringLiteral("assistant"),
                                             QVariantMap{{QStringLiteral("enabled"), true},
                                                         {QStringLiteral("version"), QStringLiteral("2.0.0")}}}});
        assistant.taskTypes = QJsonObject{{chatType, QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}},
                                          {summaryType,
                                           QJsonObject{{QStringLiteral("name"), QStringLiteral("Summarize")},
                                                       {QStringLiteral("inputShape"), textShape()},
                                                       {QStringLiteral("outputShape"), textShape()}}}};
        controller = std::make_unique<AssistantController>(connected.state);
        // Short intervals keep even a test that polls up to its limit far below the 10 second wait
        // in idle().
        controller->setPollIntervals(20, 20);
    }

    // Matches on a part of the path: "/check_generation" also counts "/chat/check_generation",
    // while "/taskprocessing/tasks" does not count "/taskprocessing/tasktypes".
    int requests(const QByteArray &verb, const QString &path) const { return connected.server->log.count(verb, path); }

    // Runs the event loop until the controller has no request left, and returns false after 10
    // seconds. It succeeds at once if nothing was started, so a test that must prove a start
    // checks requestInProgress() first.
    [[nodiscard]] bool idle() const
    {
        return QTest::qWaitFor([this] { return !controller->requestInProgress(); }, 10000);
    }

    [[nodiscard]] bool loaded()
    {
        // The check straight after the call proves that a load really began; idle() alone would
        // also pass if loadData() did nothing.
        controller->loadData();
        return controller->requestInProgress() && idle();
    }
};
} // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with a new Fixture each time.
class TestAssistantController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void taskIsPolledUntilDone()
    {
        Fixture f;
        // With 2, the list sent right after the schedule and the first tick find the task
        // unfinished, and the second tick finds it completed.
        f.assistant.taskListsUntilDone = 2;
        QVERIFY(f.loaded());
        QCOMPARE(f.controller->selectedTaskTypeId(), chatType);
        f.controller->selectTaskType(summaryType);
        QVERIFY(f.idle());
        QCOMPARE(f.controller->selectedTaskTypeName(), QStringLiteral("Summarize"));
        // Selecting the summary type lists the tasks once. This is the first 1 in the sum checked
        // further down.
        QCOMPARE(f.requests("GET", QStringLiteral("/taskprocessing/tasks")), 1);

        QSignalSpy responses(f.controller.get(), &AssistantController::responseChanged);
        f.controller->submitQuestion(QStringLiteral("  Sum this up  "));
        // The question is trimmed and the progress text set inside submitQuestion() itself, as the
        // event loop has not run yet.
        QCOMPARE(f.controller->question(), QStringLiteral("Sum this up"));
        QCOMPARE(f.controller->response(), QStringLiteral("Scheduling assistant task…"));
        QVERIFY(f.controller->requestInProgress());
        // This text is only passing: it is gone once the task completes, so it must be caught
        // before waiting for idle.
        QVERIFY(QTest::qWaitFor([&] { return f.controller->response() == QLatin1String("Assistant task scheduled."); },
                                10000));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->response(), QString());
        QCOMPARE(f.controller->error(), QString());
        // After the schedule: one list at once, then one per tick until the task completed.
        QCOMPARE(f.requests("GET", QStringLiteral("/taskprocessing/tasks")), 1 + 1 + 2);
        QCOMPARE(f.controller->tasks()->rowCount(), 1);
        const QModelIndex task = f.controller->tasks()->index(0, 0);
        QCOMPARE(task.data(AssistantTaskModel::StatusTextRole).toString(), QStringLiteral("Completed"));
        QCOMPARE(task.data(AssistantTaskModel::OutputRole).toString(), QStringLiteral("Done: Sum this up"));
        // The server too received the trimmed text, not just the property shown to the user.
        QCOMPARE(f.assistant.scheduleForms.first().first().second, QStringLiteral("Sum this up"));

        // A retry schedules the task's input again, a delete removes it and lists again.
        f.controller->retryTask(task.data(AssistantTaskModel::TaskIdRole).toLongLong());
        QVERIFY(f.controller->requestInProgress());
        QVERIFY(f.idle());
        // One form from the question and one from the retry. The retry adds a task instead of
        // replacing the old one, so the rows go from 1 to 2, and the delete brings them back to 1.
        QCOMPARE(f.assistant.scheduleForms.size(), 2);
        QCOMPARE(f.controller->tasks()->rowCount(), 2);
        f.controller->deleteTask(task.data(AssistantTaskModel::TaskIdRole).toLongLong());
        QVERIFY(f.idle());
        QCOMPARE(f.controller->tasks()->rowCount(), 1);
        QCOMPARE(f.controller->error(), QString());
    }

    void taskPollGivesUp()
    {
        Fixture f;
        // With -1 the task stays unfinished however often it is listed, so only the poll limit can
        // end the wait.
        f.assistant.taskListsUntilDone = -1;
        f.controller->setPollLimits(3, 3);
        QVERIFY(f.loaded());
        f.controller->selectTaskType(summaryType);
        QVERIFY(f.idle());
        f.controller->submitQuestion(QStringLiteral("never done"));
        QVERIFY(f.idle());
        // A tick that finds the last list still running counts without sending one.
        const int lists = f.requests("GET", QStringLiteral("/taskprocessing/tasks"));
        // One list comes from selecting the type, one follows the schedule, and the three allowed
        // ticks send between one and three more, which gives 3 to 5.
        QVERIFY2(lists >= 1 + 1 + 1 && lists <= 1 + 1 + 3, qPrintable(QString::number(lists)));
        // Giving up on a task is not an error: it stays scheduled and the text keeps saying so.
        // The chat route, in contrast, reports an error when it gives up.
        QCOMPARE(f.controller->response(), QStringLiteral("Assistant task scheduled."));
        QCOMPARE(f.controller->error(), QString());
    }

    void chatCreatesConversationAndWaitsForTheAnswer()
    {
        Fixture f;
        // Two checks come back without an answer and the third brings it, hence the 3 checks
        // counted below.
        f.assistant.checksUntilAnswer = 2;
        QVERIFY(f.loaded());
        // -1 stands for no selected conversation, so the first question has to create one.
        QCOMPARE(f.controller->selectedChatConversationId(), -1);

        QSignalSpy thinking(f.controller.get(), &AssistantController::thinkingChanged);
        f.controller->submitQuestion(QStringLiteral("Hello there"));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), QString());
        QVERIFY(f.controller->selectedChatConversationId() > 0);
        // The new conversation takes its title from the question that started it.
        QCOMPARE(f.controller->selectedChatConversationTitle(), QStringLiteral("Hello there"));
        QCOMPARE(f.controller->chatConversations()->rowCount(), 1);
        QCOMPARE(f.controller->chatConversations()->index(0, 0).data(AssistantConversationModel::SelectedRole).toBool(),
                 true);
        // The same model object is read again after the second question, so the controller has to
        // update it in place.
        const QAbstractItemModel *messages = f.controller->messages();
        QCOMPARE(messages->rowCount(), 2);
        QCOMPARE(messages->index(0, 0).data(AssistantMessageModel::MessageRole).toString(), QStringLiteral("user"));
        QCOMPARE(messages->index(1, 0).data(AssistantMessageModel::TextRole).toString(),
                 QStringLiteral("You asked: Hello there"));
        QVERIFY(!f.controller->thinking());
        // One change when the wait starts and one when it ends; the polls in between must not
        // signal.
        QCOMPARE(thinking.size(), 2);
        QCOMPARE(f.requests("GET", QStringLiteral("/check_generation")), 3);

        // The next question goes to the same conversation, as a later message.
        f.controller->submitQuestion(QStringLiteral("And now?"));
        QVERIFY(f.idle());
        QCOMPARE(messages->rowCount(), 4);
        // Still 1 after two questions, which shows that the second one created no session.
        QCOMPARE(f.requests("PUT", QStringLiteral("/new_session")), 1);
    }

    void chatPollGivesUpAndOffersRetry()
    {
        Fixture f;
        // The answer never comes, so the limit of 3 set below has to end the polling.
        f.assistant.checksUntilAnswer = -1;
        f.controller->setPollLimits(3, 3);
        QVERIFY(f.loaded());
        f.controller->submitQuestion(QStringLiteral("Anyone?"));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), QStringLiteral("No response yet. Please try again later."));
        QVERIFY(f.controller->showRetryResponseGeneration());
        QVERIFY(!f.controller->thinking());
        const int checks = f.requests("GET", QStringLiteral("/check_generation"));
        QVERIFY2(checks >= 1 && checks <= 3, qPrintable(QString::number(checks)));

        // Now the answer is ready at the first check, so the retry can succeed within the same
        // limit.
        f.assistant.checksUntilAnswer = 0;
        f.controller->retryResponseGeneration();
        QVERIFY(f.controller->thinking());
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), QString());
        QVERIFY(!f.controller->showRetryResponseGeneration());
        // One question and one answer: the retry asks for a new answer without adding the question
        // a second time.
        QCOMPARE(f.controller->messages()->rowCount(), 2);
    }

    // Opening a conversation whose answer is still being made picks up the wait.
    void selectingAConversationResumesItsGeneration()
    {
        Fixture f;
        // The conversation, its open question and the running generation must be on the server
        // before the load, which fetches the conversation list.
        f.assistant.sessions = QJsonArray{QJsonObject{{QStringLiteral("id"), 5}, {QStringLiteral("title"), "Old"}}};
        f.assistant.messages.insert(5,
                                    QJsonArray{QJsonObject{{QStringLiteral("id"), 6},
                                                           {QStringLiteral("session_id"), 5},
                                                           {QStringLiteral("role"), QStringLiteral("human")},
                                                           {QStringLiteral("content"), QStringLiteral("Still?")}}});
        // The 5 ties this generation to the conversation above, whose last message is from the
        // user and so still lacks an answer.
        f.assistant.generations.insert(77, {5, 1});
        f.assistant.generatedTitle = QStringLiteral("Named by the server");
        QVERIFY(f.loaded());
        QCOMPARE(f.controller->chatConversations()->rowCount(), 1);
        f.controller->selectChatConversation(5);
        QCOMPARE(f.controller->selectedChatConversationTitle(), QStringLiteral("Old"));
        // Unlike after submitQuestion(), the thinking state is not expected at once. It needs a
        // wait here because selecting a conversation first has to ask the server.
        QVERIFY(QTest::qWaitFor([&] { return f.controller->thinking(); }, 10000));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->messages()->rowCount(), 2);
        QVERIFY(!f.controller->showRetryResponseGeneration());

        // Checked again, the session has no generation left and its new title.
        f.controller->selectChatConversation(5);
        // Selecting the conversation that is already selected is not skipped: it asks the server
        // again, and this is how the new title arrives.
        QVERIFY(f.idle());
        QCOMPARE(f.controller->selectedChatConversationTitle(), QStringLiteral("Named by the server"));
        QVERIFY(!f.controller->showRetryResponseGeneration()); // the last message is the answer
    }

    void failedRequestStopsTheFlow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The chat rows follow the order in which a first question sends its requests, so each one
        // breaks the flow a step later. The status appears in the error text.
        QTest::newRow("new session") << "*/chat/new_session" << true << 500 << "Assistant request failed (500).";
        QTest::newRow("new message") << "*/chat/new_message" << true << 500 << "Assistant request failed (500).";
        QTest::newRow("generate") << "*/chat/generate" << true << 503 << "Assistant request failed (503).";
        QTest::newRow("check generation")
                << "*/chat/check_generation" << true << 500 << "Assistant request failed (500).";
        QTest::newRow("schedule") << "*/taskprocessing/schedule" << false << 400 << "Assistant request failed (400).";
        QTest::newRow("task list") << "*/taskprocessing/tasks" << false << 500 << "Assistant request failed (500).";
    }
    void failedRequestStopsTheFlow()
    {
        QFETCH(QString, path);
        QFETCH(bool, chat);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.loaded());
        if (!chat) {
            f.controller->selectTaskType(summaryType);
            QVERIFY(f.idle());
        }
        // The fault is added only now because loading and selecting the type send requests too.
        // Selecting the summary type lists the tasks, so the "task list" row would otherwise fail
        // before the question.
        f.connected.server->faults.addStatus({}, path, status, "{}");
        f.controller->submitQuestion(QStringLiteral("Will fail"));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), error);
        QVERIFY(!f.controller->thinking());
        // The failed question is kept, so its text is not lost to the user.
        QCOMPARE(f.controller->question(), QStringLiteral("Will fail"));
        // Ready for the next question.
        f.connected.server->faults.clear();
        f.controller->submitQuestion(QStringLiteral("Works now"));
        // The old error goes away as soon as a new question is accepted, before any reply.
        QCOMPARE(f.controller->error(), QString());
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), QString());
    }

    void successWithoutIdIsAFailure_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QString>("next"); // the request that must not follow
        // Each row pairs a request whose reply should carry an id with the request that would need
        // that id next.
        QTest::newRow("schedule") << "*/taskprocessing/schedule" << false << "/taskprocessing/tasks";
        QTest::newRow("new session") << "*/chat/new_session" << true << "/chat/new_message";
        QTest::newRow("generate") << "*/chat/generate" << true << "/chat/check_generation";
    }
    void successWithoutIdIsAFailure()
    {
        QFETCH(QString, path);
        QFETCH(bool, chat);
        QFETCH(QString, next);
        Fixture f;
        QVERIFY(f.loaded());
        if (!chat) {
            f.controller->selectTaskType(summaryType);
            QVERIFY(f.idle());
        }
        // Selecting the summary type has already listed the tasks. Without clearing the log, that
        // list would be counted as the forbidden next request in the "schedule" row.
        f.connected.server->log.clear();
        f.connected.server->faults.addStatus({}, path, 200, "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{}}}");
        f.controller->submitQuestion(QStringLiteral("No id"));
        QVERIFY(f.idle());
        // The HTTP status is a success, so the 200 in the text shows that the failure comes from
        // the missing id alone.
        QCOMPARE(f.controller->error(), QStringLiteral("Assistant request failed (200)."));
        QCOMPARE(f.requests({}, next), 0);
    }

    void noSupportedTaskType()
    {
        Fixture f;
        // A copy by value, so replacing the server's types below leaves it intact for the second
        // half of the test.
        const QJsonObject offered = f.assistant.taskTypes;
        f.assistant.taskTypes = QJsonObject{{QStringLiteral("core:text2image"), QJsonObject()}};
        // The load itself still starts and finishes normally; having no usable type shows only in
        // the error and the empty selection.
        QVERIFY(f.loaded());
        QCOMPARE(f.controller->error(), QStringLiteral("No supported assistant task types were returned."));
        QCOMPARE(f.controller->selectedTaskTypeId(), QString());

        // A question then asks for the types again and goes out once there is one.
        f.assistant.taskTypes = offered;
        f.controller->submitQuestion(QStringLiteral("Now?"));
        QVERIFY(f.idle());
        QCOMPARE(f.controller->error(), QString());
        QCOMPARE(f.controller->selectedTaskTypeId(), chatType);
        QCOMPARE(f.controller->messages()->rowCount(), 2);
    }

    // An action that cancels the running request and sends none of its own leaves the
    // assistant ready for the next question.
    void cancelledActionFreesTheAssistant_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("no conversation picked") << "deselect";
        QTest::newRow("refresh without a task type") << "refresh";
    }
    void cancelledActionFreesTheAssistant()
    {
        QFETCH(QString, action);
        Fixture f;
        TestServer::FaultActions stall;
        stall.stall = true;
        f.connected.server->faults.addActions("GET", QStringLiteral("*/chat/sessions"), stall, 1);
        // Not loaded(), which would wait for the stalled request until it timed out.
        f.controller->loadData();
        // Waits until the server has seen the request, so the action below cancels one that is
        // truly under way.
        QVERIFY(QTest::qWaitFor([&] { return f.requests("GET", QStringLiteral("/chat/sessions")) == 1; }, 10000));
        QVERIFY(f.controller->requestInProgress());

        if (action == QLatin1String("deselect"))
            f.controller->selectChatConversation(-1);
        else
            f.controller->refreshTasks();
        // No event loop runs between the action and this check, so the cancelling must free the
        // controller at once.
        QVERIFY(!f.controller->requestInProgress());

        f.controller->submitQuestion(QStringLiteral("Hello"));
        QCOMPARE(f.controller->error(), QString());
        QVERIFY(f.idle());
        QCOMPARE(f.controller->messages()->rowCount(), 2);
    }

    void withoutAccountTheAssistantIsUnavailable()
    {
        // With a null account state, the actions below must all return without a crash and without
        // starting a request. Loading and asking set the error.
        AssistantController controller{AccountStatePtr()};
        QVERIFY(!controller.assistantEnabled());
        QVERIFY(!controller.accountConnected());
        controller.loadData();
        QCOMPARE(controller.error(), QStringLiteral("Assistant is not available for this account."));
        QVERIFY(!controller.requestInProgress());
        controller.selectTaskType(summaryType);
        controller.refreshTasks();
        controller.selectChatConversation(4);
        controller.deleteTask(3);
        controller.retryResponseGeneration();
        controller.startNewChat();
        controller.submitQuestion(QStringLiteral("Hi"));
        QCOMPARE(controller.error(), QStringLiteral("Assistant is not available for this account."));
        controller.clear();
        QVERIFY(!controller.requestInProgress());
    }

    void disabledAssistantSendsNothing()
    {
        Fixture f;
        // The capabilities go away after the controller was built, so it must not rely on what it
        // saw at construction.
        f.connected.account->setCapabilities({});
        QSignalSpy enabled(f.controller.get(), &AssistantController::assistantEnabledChanged);
        QVERIFY(!f.controller->assistantEnabled());
        f.controller->loadData();
        f.controller->submitQuestion(QStringLiteral("Hi"));
        QCOMPARE(f.controller->error(), QStringLiteral("Assistant is not available for this account."));
        QCOMPARE(f.connected.server->log.find({}, QStringLiteral("assistant")).size(), 0);
        QCOMPARE(f.connected.server->log.find({}, QStringLiteral("taskprocessing")).size(), 0);
    }

    void busyAssistantRefusesAQuestion()
    {
        Fixture f;
        TestServer::FaultActions stall;
        stall.stall = true;
        // The unanswered request keeps the load running for the whole test, so the controller
        // stays busy without any timing.
        f.connected.server->faults.addActions("GET", QStringLiteral("*/taskprocessing/tasktypes"), stall, 1);
        f.controller->loadData();
        // A blank question is dropped before the busy check, so it raises no error even now.
        f.controller->submitQuestion(QStringLiteral("   "));
        QCOMPARE(f.controller->error(), QString());
        f.controller->submitQuestion(QStringLiteral("Hurry"));
        QCOMPARE(f.controller->error(), QStringLiteral("Assistant is already processing a request."));
        // A refused question is not stored, and the load that was running carries on.
        QCOMPARE(f.controller->question(), QString());
        QVERIFY(f.controller->requestInProgress());
    }

    void newChatAndClear()
    {
        Fixture f;
        QVERIFY(f.loaded());
        f.controller->submitQuestion(QStringLiteral("First"));
        QVERIFY(f.idle());
        f.controller->startNewChat();
        QCOMPARE(f.controller->selectedChatConversationId(), -1);
        QCOMPARE(f.controller->messages()->rowCount(), 0);
        // A new chat only drops the selection and the messages. The last question and the
        // conversation list stay, and clear() below then empties the question but keeps the list
        // and the task type.
        QCOMPARE(f.controller->question(), QStringLiteral("First"));
        QCOMPARE(f.controller->chatConversations()->rowCount(), 1);
        QCOMPARE(f.controller->chatConversations()->index(0, 0).data(AssistantConversationModel::SelectedRole).toBool(),
                 false);
        f.controller->clear();
        QCOMPARE(f.controller->question(), QString());
        QCOMPARE(f.controller->chatConversations()->rowCount(), 1);
        QCOMPARE(f.controller->selectedTaskTypeId(), chatType);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAssistantController)
#include "testassistantcontroller.moc"
