/*
 * Drives the user status window against a test server and checks both what the window shows and
 * what reaches the server. One connected account, made once, serves all tests, while each test
 * opens its own window through the tray. open() puts the wanted status and capabilities in place
 * first and returns the window once its status has loaded. The tests then find controls by object
 * name, act on them with mouse clicks or property writes, and compare the result with the server's
 * stored status and request log. Because the server outlives each test, cleanup() drops the window
 * and the injected faults, and the tests clear the log before they count requests.
 */
#include "connectionvalidator.h"
#include "layoutdirection.h"
#include "qmlwarningguard.h"
#include "quickitems.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "traytestutil.h"
#include "userstatusselectormodel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace HKV;
using namespace ParvellTest;

namespace {

const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// Goes through hidden windows too, which is how cleanup() and reopenedWindowKeepsEdits() reach a
// window that has been closed but not deleted. The first match wins, so the result is clear only
// while one such window exists. Null when there is none.
QQuickWindow *statusWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        if (window->objectName() == QLatin1String("userStatusWindow"))
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

// Follows QObject ownership, not the visual tree, so it also reaches objects that are not items,
// such as the model and the popup, and items that are hidden. The result is null when the name is
// missing or the object is not a T.
template<typename T = QQuickItem>
T *find(QObject *root, const char *objectName)
{
    return root->findChild<T *>(QLatin1String(objectName));
}

// An item below another in the visual tree, where the delegates of a Repeater are.
QQuickItem *findItem(QQuickItem *item, const QString &objectName)
{
    const auto children = item->childItems();
    for (auto *child : children) {
        if (child->objectName() == objectName)
            return child;
        // Depth first: a child's own name is tested before its subtree, and the item passed in is
        // not tested itself.
        if (auto *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// A failed check marks the test as failed and returns before the click. The width is checked
// because an item not laid out yet has no middle to hit. mouseClick() takes window coordinates,
// hence the mapping: an item of 40 by 20 whose corner lies at (100, 50) in the scene is clicked at
// (120, 60).
void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY2(item->isVisible() && item->isEnabled() && item->width() > 0, qPrintable(item->objectName()));
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace

class TestUserStatusWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagedAccount> _account;
    // Renewed by init() for each test and released in cleanup() only after the window is gone, so
    // the window's teardown still happens while the guard exists.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;

    TestServer::Server &server() { return *_account->server; }
    // A copy of what the server holds at the time of the call. Code that waits for a change must
    // call this again on each try, as the QTRY_ checks do, and not keep an earlier result.
    QJsonObject serverStatus() { return server().model.defaultUser().userStatus; }

    // The window of the first account, opened by the tray on a server with these user-status
    // capabilities and this status, once its status has loaded.
    QQuickWindow *open(const QVariantMap &capabilityOverrides = {}, const QJsonObject &status = {})
    {
        // The status has to be in place before the window is shown, since the window loads it
        // then. With the default argument the user has an empty status, whatever the test before
        // left behind.
        server().model.defaultUser().userStatus = status;
        QVariantMap capabilities = server().model.capabilities.toVariantMap();
        // toMap() gives a copy, so the changed map has to be inserted back under its key.
        // Overrides replace single entries and leave the others as the server model has them. The
        // model itself is not changed, so overrides of one test do not carry over to the next
        // call.
        QVariantMap userStatus = capabilities.value(QStringLiteral("user_status")).toMap();
        userStatus.insert(capabilityOverrides);
        capabilities.insert(QStringLiteral("user_status"), userStatus);
        _account->state->account()->setCapabilities(capabilities);
        Systray::instance()->showUserStatusWindow(0);
        QQuickWindow *window = statusWindow();
        if (!window || !QTest::qWaitFor([window] { return window->property("statusLoaded").toBool(); }, 10000))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first so that whatever asks for a standard path later gets the test location and
        // not the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        Systray::instance()->createTrayEngine();
        registerTrayQmlTypes();
        _account = std::make_unique<ManagedAccount>();
        // Hands the account state the result of a successful connection check directly, with no
        // validator run.
        _account->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    }
    void cleanupTestCase() { _account.reset(); }
    void init() { _qmlWarnings = std::make_unique<QmlWarningGuard>(); }
    void cleanup()
    {
        // The next test gets a window of its own; hidden first, as the tray would, so that
        // Qt Quick lets go of what it drew.
        if (QQuickWindow *window = statusWindow()) {
            window->hide();
            delete window;
        }
        // deleteLater() only posts an event. Sending these events here destroys such objects now,
        // before the guard goes and the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _qmlWarnings.reset();
        server().faults.clear();
    }

    // An emoji picked, an online state clicked, a predefined message taken and edited, a clear
    // time chosen: the state goes at once, the rest with "Set status message", which closes.
    void setStatus()
    {
        QQuickWindow *window = open();
        QVERIFY(window);
        auto *model = find<UserStatusSelectorModel>(window, "userStatusModel");
        QVERIFY(model);
        auto *emojiButton = find(window, "emojiButton");
        QVERIFY(emojiButton);
        QCOMPARE(emojiButton->property("text").toString(), QStringLiteral("😀"));
        QCOMPARE(emojiButton->property("contentItem").value<QQuickItem *>()->opacity(), 0.7);
        QVERIFY(!find(window, "userStatusErrorBox")->isVisible());
        QVERIFY(find(window, "statusBusy")->isVisible());
        // Drops the requests made while the window loaded, so that the count of PUT requests below
        // covers the picking of the emoji alone.
        server().log.clear();

        click(window, emojiButton);
        auto *popup = find<QObject>(window, "emojiPopup");
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        auto *picker = find(window, "emojiPicker");
        QVERIFY(picker);
        picker->setProperty("searchText", QStringLiteral("party_popper"));
        auto *grid = find(picker, "emojiGrid");
        QTRY_COMPARE(grid->property("count").toInt(), 1);
        QQuickItem *cell = nullptr;
        // The cell is looked up anew on each try, because the grid may create its delegate later
        // than it updates its count. value(0) gives null for an empty list, which keeps the wait
        // going.
        QTRY_VERIFY((cell = grid->property("contentItem").value<QQuickItem *>()->childItems().value(0)));
        click(window, cell);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("🎉"));
        QCOMPARE(emojiButton->property("text").toString(), QStringLiteral("🎉"));
        QCOMPARE(emojiButton->property("contentItem").value<QQuickItem *>()->opacity(), 1.0);
        QCOMPARE(server().log.count("PUT"), 0);

        // The state goes at once, and the window stays.
        auto *away = find(window, "statusAway");
        click(window, away);
        QTRY_COMPARE(serverStatus().value("status").toString(), QStringLiteral("away"));
        QVERIFY(away->property("selected").toBool());
        QVERIFY(window->isVisible());
        // The emoji picked earlier goes out as a custom message after the state click. Waiting for
        // that request before clearing the log keeps it from being counted against the second
        // click on the same state.
        QTRY_COMPARE(server().log.count("PUT", QStringLiteral("/message/custom")), 1);
        server().log.clear();
        click(window, away); // the state in hand sends nothing
        QTest::qWait(0);
        QCOMPARE(server().log.count("PUT"), 0);

        QQuickItem *meeting = nullptr;
        QTRY_VERIFY((meeting = findItem(window->contentItem(), QStringLiteral("predefinedStatus_meeting"))));
        click(window, meeting);
        auto *field = find(window, "messageField");
        QCOMPARE(field->property("text").toString(), QStringLiteral("In a meeting"));
        QVERIFY(meeting->property("selected").toBool());

        auto *combo = find(window, "clearAtComboBox");
        QCOMPARE(combo->property("displayText").toString(), QStringLiteral("1 hour(s)"));
        combo->setProperty("currentIndex", 1);
        // Setting currentIndex from code does not emit activated(), which a ComboBox emits for a
        // user's choice, so the signal is raised by hand.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
        QCOMPARE(combo->property("displayText").toString(), QStringLiteral("30 minute(s)"));

        // An edit of the message makes it the user's own once editing finishes.
        field->setProperty("text", QStringLiteral("Writing the report"));
        QVERIFY(meeting->property("selected").toBool());
        QMetaObject::invokeMethod(field, "editingFinished");
        QVERIFY(!meeting->property("selected").toBool());
        // Created before the click, so that the signal cannot be missed however early it comes.
        QSignalSpy finished(model, &UserStatusSelectorModel::finished);
        const qint64 sent = QDateTime::currentSecsSinceEpoch();
        click(window, find(window, "setStatusButton"));
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(!window->isVisible());
        const QJsonObject status = serverStatus();
        QCOMPARE(status.value("message").toString(), QStringLiteral("Writing the report"));
        // The icon came with the predefined status and replaced the party popper picked before. It
        // stays although the message was edited afterwards.
        QCOMPARE(status.value("icon").toString(), QStringLiteral("📅"));
        QCOMPARE(status.value("messageIsPredefined").toBool(), false);
        // The 30 minutes count from some moment between the click and this check, so the expected
        // time is a range. If sent is 1000 and the check runs at 1003, clearAt must lie from 2800
        // to 2803.
        const qint64 clearAt = qint64(status.value("clearAt").toDouble());
        QVERIFY2(clearAt >= sent + 1800 && clearAt <= QDateTime::currentSecsSinceEpoch() + 1800,
                 qPrintable(QString::number(clearAt - sent)));
    }

    // A failed send keeps the window open with the reason, and "Clear status message" clears.
    void failureKeepsWindowOpen()
    {
        QQuickWindow *window = open({}, QJsonObject{{"message", "Old"}, {"icon", "🌧"}});
        QVERIFY(window);
        QCOMPARE(find(window, "messageField")->property("text").toString(), QStringLiteral("Old"));
        server().faults.addStatus("PUT", statusPath + "/message/custom", 500);
        find(window, "messageField")->setProperty("text", QStringLiteral("New"));
        click(window, find(window, "setStatusButton"));
        auto *errorBox = find(window, "userStatusErrorBox");
        QTRY_VERIFY(errorBox->isVisible());
        QCOMPARE(errorBox->property("text").toString(),
                 QStringLiteral("Could not set status. Make sure you are connected to the server."));
        // An item can be visible and still take up no space, so the height is checked as well.
        QVERIFY(errorBox->height() > 0);
        QVERIFY(window->isVisible());

        click(window, find(window, "clearStatusButton"));
        QTRY_VERIFY(!window->isVisible());
        // Holds only for an explicit JSON null: a missing key gives an undefined value, for which
        // isNull() is false.
        QVERIFY(serverStatus().value("message").isNull());
    }

    // The kept window shown again for the same user is as it was left and asks for nothing;
    // for another user index it loads afresh.
    void reopenedWindowKeepsEdits()
    {
        QQuickWindow *window = open({}, QJsonObject{{"message", "Old"}});
        QVERIFY(window);
        auto *model = find<UserStatusSelectorModel>(window, "userStatusModel");
        model->setUserStatusEmoji(QStringLiteral("🚲"));
        window->close();
        QTRY_VERIFY(!window->isVisible());
        server().log.clear();

        Systray::instance()->showUserStatusWindow(0);
        QCOMPARE(statusWindow(), window);
        QVERIFY(window->isVisible());
        QTest::qWait(0);
        QCOMPARE(server().log.count("GET", QStringLiteral("user_status")), 0);
        // This emoji was set in the model only and never sent. A fresh load would have replaced it
        // with the server's status, which has no icon.
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("🚲"));
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Old"));
    }

    // The rows follow the server: busy only where it is offered, offline shown as invisible.
    void statusRows_data()
    {
        QTest::addColumn<bool>("busySupported");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("selectedRow");
        QTest::newRow("busy offered") << true << "busy"
                                      << "statusBusy";
        QTest::newRow("busy not offered") << false << "dnd"
                                          << "statusDoNotDisturb";
        QTest::newRow("offline") << true << "offline"
                                 << "statusInvisible";
    }
    void statusRows()
    {
        QFETCH(bool, busySupported);
        QFETCH(QString, state);
        QFETCH(QString, selectedRow);
        QQuickWindow *window = open({{QStringLiteral("supports_busy"), busySupported}}, QJsonObject{{"status", state}});
        QVERIFY(window);
        QCOMPARE(find(window, "statusBusy")->isVisible(), busySupported);
        // All selected rows are collected, so the comparison fails when no row is selected and
        // also when a second one is selected beside the right one.
        QStringList selected;
        for (const char *row : {"statusOnline", "statusAway", "statusBusy", "statusDoNotDisturb", "statusInvisible"}) {
            if (find(window, row)->property("selected").toBool())
                selected.append(QLatin1String(row));
        }
        QCOMPARE(selected, QStringList{selectedRow});
    }

    void longServerTexts_data() { ParvellTest::addLayoutDirectionRows(); }

    // The server's texts may be long and its icons words: each is cut short with an ellipsis
    // inside its own place, the predefined status's text and time as much as its icon and the
    // icon of the status set.
    void longServerTexts()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const ParvellTest::LayoutDirectionGuard layout(direction);
        const QString words = QStringLiteral("away from the keyboard for a while");
        const auto predefined = server().model.predefinedStatuses;
        server().model.predefinedStatuses
                = QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("long")},
                                         {QStringLiteral("icon"), words},
                                         {QStringLiteral("message"),
                                          QStringLiteral("In a meeting about the meeting about the plan ").repeated(3)},
                                         {QStringLiteral("clearAt"), QJsonValue::Null}}};
        // The server model is shared by all tests. The guard puts the old list back on every way
        // out, including the early return of a failed check.
        const auto restorePredefined
                = qScopeGuard([this, predefined] { server().model.predefinedStatuses = predefined; });
        QQuickWindow *window = open({}, QJsonObject{{"status", "online"}, {"icon", words}, {"message", "Out"}});
        QVERIFY(window);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = findItem(window->contentItem(), QStringLiteral("predefinedStatus_long"))));
        // The delegate can exist before it is laid out, and a row without width would make the
        // bounds below meaningless.
        QTRY_VERIFY(row->width() > 0);
        const auto sceneRect = [](const QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        QList<QQuickItem *> texts;
        for (QQuickItem *holder : {row, find(window, "emojiButton")}) {
            QVERIFY(holder);
            collectItems(
                    holder, [](QQuickItem *item) { return item->inherits("QQuickText") && item->isVisible(); }, texts);
            // Both rectangles are in scene coordinates, so a text nested deep in the control can
            // be compared with the control's edges. The half pixel allows for rounding: in a
            // control from 10 to 210, a text from 9.5 to 210.5 still passes.
            const QRectF bounds = sceneRect(holder);
            for (QQuickItem *text : std::as_const(texts)) {
                const QString shown = text->property("text").toString();
                const QRectF place = sceneRect(text);
                // Drawn where it stands: no wider than its place, and its place within the control.
                QVERIFY2(text->property("contentWidth").toReal() <= text->width() + 0.5
                                 && place.left() >= bounds.left() - 0.5 && place.right() <= bounds.right() + 0.5,
                         qPrintable(QStringLiteral("\"%1\": %2 wide in %3 at %4..%5 of %6..%7")
                                            .arg(shown)
                                            .arg(text->property("contentWidth").toReal())
                                            .arg(text->width())
                                            .arg(place.left())
                                            .arg(place.right())
                                            .arg(bounds.left())
                                            .arg(bounds.right())));
                // The text property keeps the whole string even when an ellipsis is drawn, so the
                // long texts can be recognised by it. Only these must be truncated, since others
                // in the row may fit.
                if (shown == words || shown.startsWith(QLatin1String("In a meeting")))
                    QVERIFY2(text->property("truncated").toBool(), qPrintable(shown));
            }
            // The list is shared by both holders. Emptied here, it does not bring the row's texts
            // into the check against the emoji button's bounds.
            texts.clear();
        }
    }
};

QTEST_MAIN(TestUserStatusWindow)
#include "testuserstatuswindow.moc"
