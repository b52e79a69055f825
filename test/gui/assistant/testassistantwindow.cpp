/*
 * Drives the real Assistant window, loaded by the tray's QML engine, against a server that runs
 * inside the test process. Items are found by object name in the window's item tree, clicked
 * through their signal, and compared with the controller's state and the server's request log. The
 * server, the account and the window are kept for the whole run, so a test starts with what the
 * one before it left, and those that change the view or the capabilities put them back. Replies
 * arrive through the event loop, so checks that depend on them wait with a time limit.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "assistantcontroller.h"
#include "assistantwindow.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HKV;

namespace {
const QString chatType = QStringLiteral("core:text2text:chat");
const QString summaryType = QStringLiteral("core:text2text:summary");

// Walks the visual tree depth first, a parent before its children, and appends to the list it is
// given. Hidden items are collected too; shown() filters them out afterwards.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, name, found);
}

// The items of a name that are drawn: visible themselves and in all their parents. Popups
// are searched too, they live on the window's overlay.
QList<QQuickItem *> shown(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> found;
    // Starts one level above the content item if it has a parent, so that the content item's
    // siblings are searched as well.
    collect(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(), name,
            found);
    // isVisible() is already false when a parent is hidden, so this one check covers the whole
    // chain. An item that is transparent or scrolled out of view still counts as shown.
    found.erase(std::remove_if(found.begin(), found.end(), [](QQuickItem *item) { return !item->isVisible(); }),
                found.end());
    return found;
}

// Gives null for no match and also for several, so waiting on it means waiting for exactly one
// drawn item.
QQuickItem *one(QQuickWindow *window, const QString &name)
{
    const QList<QQuickItem *> items = shown(window, name);
    return items.size() == 1 ? items.first() : nullptr;
}

// Used for the set-up and again to switch the Assistant back on after the last test has set empty
// capabilities.
QVariantMap assistantOn()
{
    return {{QStringLiteral("assistant"),
             QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("version"), QStringLiteral("2.0.0")}}}};
}

void click(QQuickItem *button)
{
    // A failed check leaves this helper only; the test that called it is marked as failed but runs
    // on.
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    // Emits the signal directly, without a mouse event, so the button's position doesn't matter.
    // It would work on a disabled button too, which is why isEnabled() is checked first.
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}
} // namespace

// Qt Test runs the slots in the order they are declared, and the tests that use the shared window
// depend on that.
class TestAssistantWindow : public QObject
{
    Q_OBJECT
    TestServer::Server _server;
    // Not deleted here: cleanupTestCase() has the account manager remove it.
    AccountState *_state = nullptr;
    std::unique_ptr<ParvellTest::QmlWarningGuard> _qmlWarnings;

    // A reference into the server's own data, so a test can change what later requests are
    // answered with.
    TestServer::AssistantData &assistant() { return _server.model.defaultUser().assistant; }

    QQuickWindow *openWindow()
    {
        Systray::instance()->showAssistantWindow(0);
        auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            // A closed window is kept and stays among the top-level windows, so the name alone
            // wouldn't show that it was opened. Null is returned when no visible one is found.
            if (window->objectName() == QLatin1String("assistantWindow") && window->isVisible())
                return qobject_cast<QQuickWindow *>(window);
        }
        return nullptr;
    }

    AssistantController *controllerOf(QQuickWindow *window)
    {
        // The controller is read from a property of the QML window. If there is no such property,
        // the result is null.
        return window->property("assistantController").value<AssistantController *>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _state = AccountManager::instance()->addAccount(NetworkTest::inProcessAccount(_server));
        // The check started for the new account has to end first, or its result could replace the
        // Connected state that is forced next.
        QTRY_VERIFY(!_state->isValidatorRunning());
        _state->setState(AccountState::Connected);
        _state->account()->setCapabilities(assistantOn());
        // One field of type Text, used below as both the input and the output shape of the summary
        // type.
        const QJsonObject text{
                {QStringLiteral("input"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Text")}}}};
        // Has to be in place before the first window asks for the types. There are two, so that
        // the row of type buttons shows, and the "&" in the second name is what
        // ampersandInTaskTypeName() needs.
        assistant().taskTypes
                = QJsonObject{{chatType, QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}},
                              {summaryType,
                               QJsonObject{{QStringLiteral("name"), QStringLiteral("R&D summary")},
                                           {QStringLiteral("description"), QStringLiteral("Shortens a text")},
                                           {QStringLiteral("inputShape"), text},
                                           {QStringLiteral("outputShape"), text}}}};
        // The types have to be registered before the engine loads QML that imports them.
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
        QVERIFY(Systray::instance()->trayEngine());
    }

    void cleanupTestCase()
    {
        // Done while _server still exists, as the account talks to it.
        AccountManager::instance()->removeAccountState(_state);
        NetworkTest::flushDeferredDeletes();
    }

    // A new guard for each test function and each table row, so that a QML warning is tied to the
    // test that caused it.
    void init() { _qmlWarnings = std::make_unique<ParvellTest::QmlWarningGuard>(); }
    void cleanup() { _qmlWarnings.reset(); }

    void createWindowNeedsEngineAndAccount()
    {
        ParvellTest::LogCapture log;
        // Each call lacks one of the two things needed, first the engine and then the account.
        // Both must return nothing and log the same warning, hence the count of 2.
        QVERIFY(!Assistant::createWindow(nullptr, AccountStatePtr(_state)));
        QVERIFY(!Assistant::createWindow(Systray::instance()->trayEngine(), AccountStatePtr()));
        QCOMPARE(log.count(QtWarningMsg,
                           QStringLiteral("Cannot create an Assistant window without an engine and account.")),
                 2);
    }

    // The displayed server is the address without its scheme; a path or a port stays, as in
    // "cloud.example:8080".
    void accountDisplay_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("server");
        QTest::newRow("https with a path") << "https://cloud.example/base"
                                           << "cloud.example/base";
        QTest::newRow("http with a port") << "http://cloud.example:8080"
                                          << "cloud.example:8080";
    }
    void accountDisplay()
    {
        QFETCH(QString, url);
        QFETCH(QString, server);
        // A separate account for this test, so changing its URL doesn't touch the one the window
        // uses.
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        const QVariantMap display = Assistant::accountDisplayData(account);
        QCOMPARE(display.value(QStringLiteral("server")).toString(), server);
        QCOMPARE(display.value(QStringLiteral("avatar")).toString(), QString()); // no avatar fetched
    }

    void chatInTheWindow()
    {
        // Set before the question is sent, because the thinking label has to be seen before the
        // answer arrives.
        assistant().checksUntilAnswer = 1;
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        AssistantController *controller = controllerOf(window);
        QVERIFY(controller);
        // Opening the window starts requests of its own; the view is examined once they are done.
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));
        QVERIFY(one(window, QStringLiteral("assistantChatView")));
        // Two types on offer: the row to switch between them shows.
        QCOMPARE(shown(window, QStringLiteral("assistantTaskTypeDelegate")).size(), 2);

        QQuickItem *input = one(window, QStringLiteral("assistantQuestionInput"));
        QQuickItem *send = one(window, QStringLiteral("assistantSendButton"));
        QVERIFY(input && send);
        // Spaces alone don't count as a question, so sending stays disabled.
        input->setProperty("text", QStringLiteral("   "));
        QVERIFY(!send->isEnabled());
        // The spaces around the question are cut off, while the Markdown stars inside it stay. The
        // input field is emptied at once, without waiting for the server.
        input->setProperty("text", QStringLiteral("  What is **new**?  "));
        click(send);
        QCOMPARE(input->property("text").toString(), QString());
        QCOMPARE(controller->question(), QStringLiteral("What is **new**?"));
        QVERIFY(QTest::qWaitFor([&] { return shown(window, QStringLiteral("assistantThinkingLabel")).size() == 1; },
                                10000));
        QVERIFY(!send->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));
        QCOMPARE(controller->error(), QString());
        // The delegates may be created a little after the request has ended, so this is a wait of
        // its own. Two bubbles are expected: the question and its answer.
        QVERIFY(QTest::qWaitFor([&] { return shown(window, QStringLiteral("assistantMessageBubble")).size() == 2; },
                                10000));
        const QList<QQuickItem *> bubbles = shown(window, QStringLiteral("assistantMessageBubble"));
        // The user's bubble at the right, the answer's at the left.
        QVERIFY(bubbles.at(0)->x() > bubbles.at(1)->x());
        QVERIFY(shown(window, QStringLiteral("assistantThinkingLabel")).isEmpty());

        // The window is kept: asked again, the same one comes to the front.
        window->close();
        // The same pointer means that close() hid the window and didn't destroy it. The
        // conversation is still in it, with both bubbles.
        QCOMPARE(openWindow(), window);
        QCOMPARE(shown(window, QStringLiteral("assistantMessageBubble")).size(), 2);
    }

    // An answer that names images elsewhere is drawn without them.
    void answerImagesFromOutsideAreNotShown()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        AssistantController *controller = controllerOf(window);
        // The conversation comes from the kept window, so one has to be selected already when this
        // test starts.
        const qint64 session = controller->selectedChatConversationId();
        QVERIFY(session > 0);
        // Puts the message straight into the server's data, as if it had been answered. The window
        // knows nothing of it until the conversation is loaded again.
        assistant().messages[session].append(
                QJsonObject{{QStringLiteral("id"), 900},
                            {QStringLiteral("session_id"), session},
                            {QStringLiteral("role"), QStringLiteral("assistant")},
                            {QStringLiteral("content"),
                             QStringLiteral("See ![track](https://tracker.example/p.png) and "
                                            "![local](file:///etc/hostname)")}});
        // This conversation is already selected; selecting it once more has to fetch its messages
        // anew, or the added one would never appear.
        controller->selectChatConversation(session);
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));
        const QList<QQuickItem *> texts = shown(window, QStringLiteral("assistantMessageText"));
        QVERIFY(!texts.isEmpty());
        // The added message is the last of the conversation, so its text is the last one found.
        const QString shownText = texts.last()->property("text").toString();
        // The image's description has to remain while both addresses are gone. This also proves
        // that the right message was found, as the two checks below would pass on any other text.
        QVERIFY2(shownText.contains(QLatin1String("track")), qPrintable(shownText));
        QVERIFY(!shownText.contains(QLatin1String("tracker.example")));
        QVERIFY(!shownText.contains(QLatin1String("/etc/hostname")));
    }

    void tasksInTheWindow()
    {
        assistant().taskListsUntilDone = 1;
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        AssistantController *controller = controllerOf(window);
        // Short intervals, set before the task is sent, so that it is seen to finish well within
        // the time limits below.
        controller->setPollIntervals(20, 20);
        const QList<QQuickItem *> types = shown(window, QStringLiteral("assistantTaskTypeDelegate"));
        QCOMPARE(types.size(), 2);
        // The order of the buttons isn't relied on; the type id decides which of the two is the
        // summary.
        QQuickItem *summary = types.at(0)->property("typeId").toString() == summaryType ? types.at(0) : types.at(1);
        click(summary);
        QVERIFY(QTest::qWaitFor([&] { return one(window, QStringLiteral("assistantTaskView")); }, 10000));
        QVERIFY(shown(window, QStringLiteral("assistantChatView")).isEmpty());
        QCOMPARE(one(window, QStringLiteral("assistantQuestionInput"))->property("placeholderText").toString(),
                 QStringLiteral("Describe the task"));
        // The change of type loads the task list, and that has to end before a new task is sent.
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));

        one(window, QStringLiteral("assistantQuestionInput"))->setProperty("text", QStringLiteral("Long text"));
        click(one(window, QStringLiteral("assistantSendButton")));
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return shown(window, QStringLiteral("assistantTaskDelegate")).size() == 1; },
                                10000));
        // Only the beginning is compared; what follows the dot is left open.
        QVERIFY(one(window, QStringLiteral("assistantTaskStatus"))
                        ->property("text")
                        .toString()
                        .startsWith(QStringLiteral("Completed · ")));
        QCOMPARE(one(window, QStringLiteral("assistantTaskInput"))->property("text").toString(),
                 QStringLiteral("Long text"));
        QVERIFY(one(window, QStringLiteral("assistantTaskOutput")));

        // Delete asks first; Cancel leaves the task, Delete removes it.
        click(one(window, QStringLiteral("assistantDeleteTaskButton")));
        QVERIFY(QTest::qWaitFor([&] { return one(window, QStringLiteral("assistantDeleteTaskCancelButton")); }, 10000));
        click(one(window, QStringLiteral("assistantDeleteTaskCancelButton")));
        // The question has to be gone before the button is clicked a second time; otherwise the
        // next wait could find the old one.
        QVERIFY(QTest::qWaitFor(
                [&] { return shown(window, QStringLiteral("assistantDeleteTaskCancelButton")).isEmpty(); }, 10000));
        // The server's log shows that Cancel sent nothing, which the window alone couldn't prove.
        QCOMPARE(_server.log.count("DELETE", QStringLiteral("/taskprocessing/task/")), 0);
        click(one(window, QStringLiteral("assistantDeleteTaskButton")));
        QVERIFY(QTest::qWaitFor([&] { return one(window, QStringLiteral("assistantDeleteTaskConfirmButton")); },
                                10000));
        click(one(window, QStringLiteral("assistantDeleteTaskConfirmButton")));
        QVERIFY(QTest::qWaitFor([&] { return shown(window, QStringLiteral("assistantTaskDelegate")).isEmpty(); },
                                10000));
        // The log is never emptied here, so 1 means a single request over both rounds.
        QCOMPARE(_server.log.count("DELETE", QStringLiteral("/taskprocessing/task/")), 1);

        // Back to the chat for the tests after this one.
        click(types.at(0) == summary ? types.at(1) : types.at(0));
        QVERIFY(QTest::qWaitFor([&] { return one(window, QStringLiteral("assistantChatView")); }, 10000));
    }

    // An "&" in a task type's name is a character of its button, not the mark of a keyboard
    // shortcut.
    void ampersandInTaskTypeName()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        AssistantController *controller = controllerOf(window);
        QVERIFY(QTest::qWaitFor([&] { return !controller->requestInProgress(); }, 10000));
        const QList<QQuickItem *> types = shown(window, QStringLiteral("assistantTaskTypeDelegate"));
        // Picks the summary button by its type id, whatever its place in the row.
        const auto summary = std::find_if(types.cbegin(), types.cend(), [](QQuickItem *type) {
            return type->property("typeId").toString() == summaryType;
        });
        QVERIFY(summary != types.cend());
        QList<QQuickItem *> labels;
        // Searches below this one button only, so the label of the other type isn't found. Since
        // collect() is used directly, the label needn't be visible.
        collect(*summary, QStringLiteral("assistantTaskTypeText"), labels);
        QCOMPARE(labels.size(), 1);
        // The label has to show the name with its single "&". The button's own text is checked
        // apart from it, because "R&D summary" there would yield Alt+D as a shortcut.
        QCOMPARE(labels.first()->property("text").toString(), QStringLiteral("R&D summary"));

        // Qt makes Alt and the letter after a single "&" a shortcut that clicks the button.
        QCOMPARE(QKeySequence::mnemonic((*summary)->property("text").toString()), QKeySequence());
    }

    // Escape closes the window without losing what it holds.
    void escapeHidesTheWindow()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        const qint64 conversation = controllerOf(window)->selectedChatConversationId();
        // Text that isn't sent, to see whether it outlives the closing.
        one(window, QStringLiteral("assistantQuestionInput"))->setProperty("text", QStringLiteral("half a question"));
        window->requestActivate();
        // The key press only takes effect in an active window, and activation is up to the window
        // system, so it has to be waited for.
        QVERIFY(ParvellTest::waitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
        // The same window with the same conversation and draft means it was hidden, not built
        // anew.
        QCOMPARE(openWindow(), window);
        QCOMPARE(controllerOf(window)->selectedChatConversationId(), conversation);
        QCOMPARE(one(window, QStringLiteral("assistantQuestionInput"))->property("text").toString(),
                 QStringLiteral("half a question"));
        // The window is kept, so the draft would otherwise still be there for the next test.
        one(window, QStringLiteral("assistantQuestionInput"))->setProperty("text", QString());
    }

    void switchedOffAssistantClosesTheWindow()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // Empty capabilities mean that the server offers no Assistant; the open window has to hide
        // by itself, without a click.
        _state->account()->setCapabilities({});
        QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
        // Leaves the account as initTestCase() set it up.
        _state->account()->setCapabilities(assistantOn());
    }
};

// The window needs a GUI application, so this uses QTEST_MAIN and not the variant without a GUI.
QTEST_MAIN(TestAssistantWindow)
#include "testassistantwindow.moc"
