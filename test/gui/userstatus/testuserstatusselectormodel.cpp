/*
 * Tests the model behind the user status dialog against an in-process server, through the same
 * connector type for all tests that need one. Fixture joins server, account and connector; its
 * load() then creates the model and waits for the first status and the predefined ones. A test
 * typically edits the model, waits for the connector's signals, and compares the server's stored
 * status and its request log with what was expected. The clock stands still at a fixed time, so
 * the texts for clear times are exact. A send consists of an online state request and a message
 * request, and much of the testing is about when their answers count as finished.
 */
#include "account.h"
#include "fixedclock.h"
#include "networktestutil.h"
#include "ocsuserstatusconnector.h"
#include "server.h"
#include "userstatusselectormodel.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using namespace HKV::TestServer;
using namespace ParvellTest;
using State = UserStatus::OnlineStatus;
using Stage = UserStatusSelectorModel::ClearStageType;

namespace {

// The requests go to paths below this one; the fault tests append "/status", "/message" or
// "/message/custom" to make a single one fail.
const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
// The timestamps in clearAtText_data() are offsets from this moment, which the model gets through
// FixedClock.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);

// A status model of the default user of its own in-process server, through a connector of the
// server's capabilities (changed by the overrides), with its first status loaded.
struct Fixture
{
    // The order of the members matters: they are destroyed from the last to the first, so the
    // model goes before the connector, and the server goes last.
    Server server;
    AccountPtr account;
    QSharedPointer<OcsUserStatusConnector> connector;
    // Null until load() has been called.
    std::unique_ptr<UserStatusSelectorModel> model;

    explicit Fixture(const QVariantMap &capabilityOverrides = {}, const QJsonObject &status = {})
    {
        // Set before anything connects, so that the first fetch already finds it.
        server.model.defaultUser().userStatus = status;
        account = NetworkTest::inProcessAccount(server);
        account->setServerVersion(QStringLiteral("30.0.0"));
        QVariantMap capabilities = server.model.capabilities.toVariantMap();
        QVariantMap userStatus = capabilities.value(QStringLiteral("user_status")).toMap();
        // Replaces the given keys and leaves the others: {"supports_emoji": false} keeps "enabled"
        // as the server has it.
        userStatus.insert(capabilityOverrides);
        capabilities.insert(QStringLiteral("user_status"), userStatus);
        account->setCapabilities(capabilities);
        connector = QSharedPointer<OcsUserStatusConnector>::create(account);
    }

    bool load()
    {
        model = std::make_unique<UserStatusSelectorModel>(connector, std::make_unique<FixedClock>(now));
        // Watches from before the event loop runs, so that an early answer isn't missed.
        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        // The two answers can come in either order. If the predefined statuses came first, waiting
        // for their signal again would run into the timeout, so the spy is looked at before it
        // waits. False means that one of them took longer than ten seconds.
        return QTest::qWaitFor([this] { return model->userStatusLoaded(); }, 10000)
                && (!predefined.isEmpty() || predefined.wait(10000));
    }
    // Waits until the connector has answered that many set requests, well or badly.
    bool waitForSetReplies(QSignalSpy &set, QSignalSpy &errors, int count)
    {
        // One success and one error make two answers, so a test with a failing request doesn't
        // wait in vain.
        return QTest::qWaitFor([&] { return set.size() + errors.size() >= count; }, 10000);
    }
    // Reads the server's memory directly and so leaves no trace in its request log.
    QJsonObject serverStatus() { return server.model.defaultUser().userStatus; }
};

// The type decides which argument counts: a time in seconds since the epoch, a duration in
// seconds, or the name of a period such as "day". Callers leave the other arguments at zero or
// empty.
UserStatus withClearAt(ClearAtType type, quint64 timestamp, int period, const QString &endof)
{
    UserStatus status;
    status.setClearAt(ClearAt{type, timestamp, period, endof});
    return status;
}

} // namespace

class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A model without a connector must answer with defaults and ignore edits and sends without
    // signalling a change.
    void unbound()
    {
        UserStatusSelectorModel model;
        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        QCOMPARE(model.userStatusLoaded(), false);
        QCOMPARE(model.busyStatusSupported(), false);
        QCOMPARE(model.errorMessage(), QString());
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
        const QVariantList stages = model.clearStageTypes();
        QStringList texts;
        QList<Stage> types;
        // Collects texts and types side by side, so that the two comparisons below also fix which
        // text belongs to which type.
        for (const QVariant &stage : stages) {
            texts.append(stage.toMap().value(QStringLiteral("display")).toString());
            types.append(stage.toMap().value(QStringLiteral("clearStageType")).value<Stage>());
        }
        QCOMPARE(texts, QStringList({"Don't clear", "30 minutes", "1 hour", "4 hours", "Today", "This week"}));
        QCOMPARE(types,
                 QList<Stage>({Stage::DontClear, Stage::HalfHour, Stage::OneHour, Stage::FourHour, Stage::Today,
                               Stage::Week}));

        model.setUserStatusMessage(QStringLiteral("ignored"));
        model.setUserStatusEmoji(QStringLiteral("🎉"));
        model.setOnlineStatus(State::Away);
        model.setClearAt(Stage::OneHour);
        model.setPredefinedStatus(UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"),
                                             QStringLiteral("📅"), State::Online, true));
        model.setUserStatus();
        model.clearUserStatus();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(model.userStatusMessage(), QString());
        QCOMPARE(model.onlineStatus(), State::Online);

        // An index that names no account is kept as it is.
        model.setUserIndex(-1);
        QCOMPARE(model.userIndex(), -1);
    }

    void clearAtText_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QString>("text");
        const quint64 t = quint64(now.toSecsSinceEpoch());
        QTest::newRow("none") << UserStatus() << "Don't clear";
        QTest::newRow("timestamp passed")
                << withClearAt(ClearAtType::Timestamp, t - 600, 0, {}) << "Less than a minute";
        QTest::newRow("timestamp in 59 s")
                << withClearAt(ClearAtType::Timestamp, t + 59, 0, {}) << "Less than a minute";
        // Minutes are rounded up: 60 seconds are one minute, 61 are already two.
        QTest::newRow("timestamp in 60 s") << withClearAt(ClearAtType::Timestamp, t + 60, 0, {}) << "1 minute(s)";
        QTest::newRow("timestamp in 61 s") << withClearAt(ClearAtType::Timestamp, t + 61, 0, {}) << "2 minute(s)";
        QTest::newRow("period 1800") << withClearAt(ClearAtType::Period, 0, 1800, {}) << "30 minute(s)";
        // From 3600 seconds the text changes to hours and from 86400 to days, again rounded up:
        // 3601 seconds give 2 hours, and 90000 seconds, a little over one day, give 2 days.
        QTest::newRow("period 3600") << withClearAt(ClearAtType::Period, 0, 3600, {}) << "1 hour(s)";
        QTest::newRow("period 3601") << withClearAt(ClearAtType::Period, 0, 3601, {}) << "2 hour(s)";
        QTest::newRow("period 86400") << withClearAt(ClearAtType::Period, 0, 86400, {}) << "1 day(s)";
        QTest::newRow("period 90000") << withClearAt(ClearAtType::Period, 0, 90000, {}) << "2 day(s)";
        QTest::newRow("end of day") << withClearAt(ClearAtType::EndOf, 0, 0, "day") << "Today";
        QTest::newRow("end of week") << withClearAt(ClearAtType::EndOf, 0, 0, "week") << "This week";
        // A period name other than "day" and "week" reads as if nothing were to be cleared.
        QTest::newRow("end of month") << withClearAt(ClearAtType::EndOf, 0, 0, "month") << "Don't clear";
    }
    void clearAtText()
    {
        QFETCH(UserStatus, status);
        QFETCH(QString, text);
        // Takes a status instead of a connector, so no server is involved. The status is both the
        // model's own and the argument of clearAtReadable(), and both ways must give the same
        // text.
        UserStatusSelectorModel model(status, std::make_unique<FixedClock>(now));
        QCOMPARE(model.clearAtReadable(status), text);
        QCOMPARE(model.clearAtDisplayString(), text);
    }

    // Edits stay in the model until they are sent; a predefined status keeps the online state.
    void editsAreLocalUntilSent()
    {
        Fixture f({}, QJsonObject{{"status", "dnd"}});
        QVERIFY(f.load());
        QCOMPARE(f.model->onlineStatus(), State::DoNotDisturb);
        QCOMPARE(f.model->predefinedStatuses().size(), 4);
        QCOMPARE(f.model->busyStatusSupported(), true);
        // Forgets the requests of the loading, so that the counts below belong to the edits.
        f.server.log.clear();

        const UserStatus meeting = f.model->predefinedStatuses().first();
        f.model->setPredefinedStatus(meeting);
        QCOMPARE(f.model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(f.model->onlineStatus(), State::DoNotDisturb);
        QCOMPARE(f.model->clearAtDisplayString(), QStringLiteral("1 hour(s)"));
        f.model->setClearAt(Stage::Today);
        QCOMPARE(f.model->clearAtDisplayString(), QStringLiteral("Today"));
        // Lets pending events run once; a request that was merely queued would then be in the log.
        QTest::qWait(0);
        QCOMPARE(f.server.log.count("PUT"), 0);

        // The state in hand is sent nowhere; a new one sends the whole status with it.
        f.model->setOnlineStatus(State::DoNotDisturb);
        QCOMPARE(f.server.log.count("PUT"), 0);
        QSignalSpy set(f.connector.data(), &UserStatusConnector::userStatusSet);
        QSignalSpy errors(f.connector.data(), &UserStatusConnector::error);
        f.model->setOnlineStatus(State::Away);
        // Two answers, one for the online state and one for the message.
        QVERIFY(f.waitForSetReplies(set, errors, 2));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(f.serverStatus().value("status").toString(), QStringLiteral("away"));
        // The message went out as a predefined one, by its id, although its clear time had been
        // changed by hand.
        QCOMPARE(f.serverStatus().value("messageId").toString(), QStringLiteral("meeting"));
        // "Today" has become a number on the way to the server.
        QVERIFY(f.serverStatus().value("clearAt").isDouble());
    }

    // A send of two requests (online state and message) finishes once, and only when both
    // succeeded; a failure of either keeps the window open with the error.
    void finishedWhenEveryRequestSucceeded_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::newRow("both succeed") << QString();
        QTest::newRow("online state fails") << statusPath + "/status";
        QTest::newRow("message fails") << statusPath + "/message/custom";
    }
    void finishedWhenEveryRequestSucceeded()
    {
        QFETCH(QString, failingPath);
        Fixture f;
        QVERIFY(f.load());
        // The fault is added after loading and affects one of the two requests; the other still
        // succeeds.
        if (!failingPath.isEmpty())
            f.server.faults.addStatus("PUT", failingPath, 500);
        QSignalSpy finished(f.model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy set(f.connector.data(), &UserStatusConnector::userStatusSet);
        QSignalSpy errors(f.connector.data(), &UserStatusConnector::error);

        f.model->setUserStatusMessage(QStringLiteral("Writing"));
        f.model->setOnlineStatus(State::Busy);
        QVERIFY(f.waitForSetReplies(set, errors, 2));
        // Gives signals that are still pending the chance to arrive, so that a second finished
        // would be noticed.
        QTest::qWait(0);
        // Two successful answers still make one signal, and a single failure prevents it.
        QCOMPARE(finished.size(), failingPath.isEmpty() ? 1 : 0);
        QCOMPARE(f.model->errorMessage().isEmpty(), failingPath.isEmpty());
    }

    // A send that the connector took but that started no request (a custom message on a
    // server without emojis, the online state unchanged) leaves nothing waiting: the next
    // online-state change, which must not close the window, does not.
    void sendWithoutRequestLeavesNoMarker()
    {
        Fixture f({{QStringLiteral("supports_emoji"), false}});
        QVERIFY(f.load());
        // From here on a change of the online state must not send finished, so a signal seen later
        // could stem only from the refused message.
        f.model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(f.model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy set(f.connector.data(), &UserStatusConnector::userStatusSet);

        f.model->setUserStatusMessage(QStringLiteral("Lunch"));
        f.model->setUserStatus();
        QCOMPARE(f.model->errorMessage(),
                 QStringLiteral("Emojis are not supported. Some status functionality may not work."));
        QTest::qWait(0);
        // The message was refused before any request was made, so no answer will ever come for it.
        QCOMPARE(f.server.log.count("PUT"), 0);

        f.model->setOnlineStatus(State::Away); // the message is refused again, at once
        QVERIFY(set.wait(10000));
        QTest::qWait(0);
        // If the refused send were still counted as waiting, the answer to the online state would
        // be taken for its completion and close the window.
        QCOMPARE(finished.size(), 0);
        QCOMPARE(f.serverStatus().value("status").toString(), QStringLiteral("away"));
    }

    // "Set status message" while the model's own online-state change is still under way goes
    // out once that change has answered, with the edits made meanwhile.
    void setWhileOwnRequestRunsIsSentAfterIt()
    {
        Fixture f;
        QVERIFY(f.load());
        f.model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(f.model.get(), &UserStatusSelectorModel::finished);

        f.model->setOnlineStatus(State::Away); // its replies come only from the event loop
        f.model->setUserStatusMessage(QStringLiteral("Back at three"));
        f.model->setUserStatus();
        // The send isn't refused, as the running request is the model's own; it is put off
        // instead.
        QCOMPARE(f.model->errorMessage(), QString());

        QVERIFY(finished.wait(10000));
        // The answers to the online state don't count here, so the one signal belongs to the send
        // that was put off.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(f.serverStatus().value("status").toString(), QStringLiteral("away"));
        QCOMPARE(f.serverStatus().value("message").toString(), QStringLiteral("Back at three"));
        // The first went out with the online state, which sends the whole status; the second
        // carries the text entered afterwards.
        QCOMPARE(f.server.log.count("PUT", QStringLiteral("/message/custom")), 2);
    }

    // Refused because another user of the shared connector is sending: the user is told, and
    // nothing of it is sent.
    void setWhileOtherRequestRunsIsReported_data()
    {
        QTest::addColumn<bool>("onlineState");
        QTest::newRow("message") << false;
        QTest::newRow("online state") << true;
    }
    void setWhileOtherRequestRunsIsReported()
    {
        QFETCH(bool, onlineState);
        Fixture f;
        QVERIFY(f.load());
        // Shares the connector with the fixture's model, and so also its limit of one send at a
        // time. Being declared later, it is destroyed before the fixture.
        UserStatusSelectorModel other(f.connector, std::make_unique<FixedClock>(now));
        QVERIFY(QTest::qWaitFor([&] { return other.userStatusLoaded(); }, 10000));
        QSignalSpy set(f.connector.data(), &UserStatusConnector::userStatusSet);

        other.setOnlineStatus(State::Away);
        if (onlineState) {
            f.model->setOnlineStatus(State::Busy);
        } else {
            f.model->setUserStatusMessage(QStringLiteral("Mine"));
            f.model->setUserStatus();
        }
        QCOMPARE(f.model->errorMessage(),
                 QStringLiteral("The status is still being changed. Please try again in a moment."));
        // Waits for both answers to the other model's send, so that the counts below are final.
        QVERIFY(QTest::qWaitFor([&] { return set.size() >= 2; }, 10000));
        QTest::qWait(0);
        // One request of each kind, both from the other model.
        QCOMPARE(f.server.log.count("PUT", QStringLiteral("/message/custom")), 1);
        QCOMPARE(f.server.log.count("PUT", QStringLiteral("/status")), 1);
        QCOMPARE(f.serverStatus().value("status").toString(), QStringLiteral("away"));
        QVERIFY(f.serverStatus().value("message").toString() != QStringLiteral("Mine"));
    }

    // A fetch that another part of the program asked for on the shared connector brings the
    // online state, but keeps the emoji, clear time and predefined choice being edited; once
    // they are sent, fetches bring everything again.
    void fetchKeepsUnsentEdits()
    {
        Fixture f({}, QJsonObject{{"message", "Old"}, {"icon", "🌧"}});
        QVERIFY(f.load());
        QSignalSpy fetched(f.connector.data(), &UserStatusConnector::userStatusFetched);
        // The predefined choice, emoji and clear time are edited in this order because choosing a
        // predefined status sets a message and a clear time of its own.
        f.model->setPredefinedStatus(f.model->predefinedStatuses().at(1)); // commuting, 30 minutes
        f.model->setUserStatusEmoji(QStringLiteral("🚲"));
        f.model->setClearAt(Stage::FourHour);

        // Replaces the status behind the client's back, as another device would.
        f.server.model.defaultUser().userStatus = QJsonObject{
                {"status", "away"}, {"message", "Elsewhere"}, {"icon", "🏖"}, {"clearAt", QJsonValue::Null}};
        f.connector->fetchUserStatus();
        QVERIFY(fetched.wait(10000));
        // The online state isn't among the unsent edits, so the fetched one is taken over, while
        // the fields checked below keep what was entered.
        QCOMPARE(f.model->onlineStatus(), State::Away);
        QCOMPARE(f.model->userStatusMessage(), QStringLiteral("Commuting"));
        QCOMPARE(f.model->userStatusEmoji(), QStringLiteral("🚲"));
        QCOMPARE(f.model->clearAtDisplayString(), QStringLiteral("4 hour(s)"));

        QSignalSpy finished(f.model.get(), &UserStatusSelectorModel::finished);
        f.model->setUserStatus();
        QVERIFY(finished.wait(10000));
        QCOMPARE(f.serverStatus().value("icon").toString(), QStringLiteral("🚲"));
        QCOMPARE(f.serverStatus().value("message").toString(), QStringLiteral("Commuting"));

        // The connector fetches by itself after a message was set. That fetch has to be over
        // before the server's status is replaced, or it could be mistaken for the one asked for
        // below.
        fetched.clear();
        QVERIFY(fetched.wait(10000)); // the connector's own fetch after the message was set
        f.server.model.defaultUser().userStatus = QJsonObject{{"message", "Changed elsewhere"}};
        fetched.clear();
        f.connector->fetchUserStatus();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(f.model->userStatusMessage(), QStringLiteral("Changed elsewhere"));
        // The new status has no icon, and as no edit is left to protect, the emoji is emptied.
        QCOMPARE(f.model->userStatusEmoji(), QString());
    }

    void clearMessageFinishes_data()
    {
        QTest::addColumn<bool>("finishOnOnlineStatusSet");
        QTest::addColumn<bool>("fails");
        QTest::newRow("finish on online state") << true << false;
        QTest::newRow("no finish on online state") << false << false;
        QTest::newRow("refused") << false << true;
    }
    void clearMessageFinishes()
    {
        QFETCH(bool, finishOnOnlineStatusSet);
        QFETCH(bool, fails);
        Fixture f({}, QJsonObject{{"message", "Old"}, {"icon", "🌧"}});
        QVERIFY(f.load());
        if (fails)
            f.server.faults.addStatus("DELETE", statusPath + "/message", 500);
        f.model->setFinishOnOnlineStatusSet(finishOnOnlineStatusSet);
        QSignalSpy finished(f.model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy errors(f.model.get(), &UserStatusSelectorModel::errorMessageChanged);
        f.model->clearUserStatus();
        // Waits for two signals, not one. On success finished comes once, so the other is an
        // errorMessageChanged whose message is empty: that signal alone doesn't tell of a failure.
        QVERIFY(QTest::qWaitFor([&] { return finished.size() + errors.size() > 1; }, 10000));
        // Clearing finishes with either setting, as the option concerns changes of the online
        // state.
        QCOMPARE(finished.size(), fails ? 0 : 1);
        QCOMPARE(f.model->errorMessage().isEmpty(), !fails);
        // After a refusal the old message is still on the server.
        QCOMPARE(f.serverStatus().value("message").isNull(), !fails);
    }

    // Without user status on the server the model stays unusable and says why.
    void serverWithoutUserStatus()
    {
        Fixture f({{QStringLiteral("enabled"), false}});
        // Built without load(), which would wait for a status that never comes. The reason is
        // available right after construction.
        UserStatusSelectorModel model(f.connector, std::make_unique<FixedClock>(now));
        QCOMPARE(model.userStatusLoaded(), false);
        QCOMPARE(model.errorMessage(),
                 QStringLiteral("Status feature is not supported. You will not be able to set your status."));
        model.setOnlineStatus(State::Away);
        QTest::qWait(0);
        // The edit is dropped before it reaches the server.
        QCOMPARE(f.server.log.count("PUT"), 0);
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
