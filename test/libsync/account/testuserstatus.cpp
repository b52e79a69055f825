/*
 * Checks how the connector turns server answers into user statuses and user statuses into
 * requests, what it reports on failure, and how the account relays it. Most tests prepare the
 * model of an in-process server, call makeAccount and then use a connector of their own beside the
 * account's. Fetched data runs from the model through the connector to its signals; changes run
 * back as PUT and DELETE requests and are read from the server's log or model. makeAccount empties
 * the log, so later counts cover only what the test itself causes.
 */
#include "account.h"
#include "datetimeprovider.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "ocsuserstatusconnector.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace HKV;
using namespace HKV::TestServer;

using State = UserStatus::OnlineStatus;
using ConnectorError = UserStatusConnector::Error;

namespace {

// Full request paths, as the server log and the faults use them. setOcsData takes the same paths
// without the leading "/ocs/v2.php/".
const QString userStatusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString predefinedPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses");

// A clock that stands still. Clear times relative to now can then be compared to the second, and
// for dates after 2038.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    { }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// Local time, as days and weeks end by the local calendar. The default of ten o'clock keeps "now"
// apart from the start of the day, so the two cannot be mixed up in a result.
QDateTime local(int year, int month, int day, int hour = 10)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

// An account of the default user on the in-process server, with the server's capabilities
// (changed by the overrides) and its own connector's first fetch done.
AccountPtr makeAccount(Server &server, const QVariantMap &userStatusCapability = {})
{
    auto account = NetworkTest::inProcessAccount(server);
    account->setServerVersion(QStringLiteral("30.0.0"));
    QVariantMap capabilities = server.model.capabilities.toVariantMap();
    // An empty map means no override. Otherwise the whole user_status entry is replaced and not
    // merged, so a test must name each key it relies on.
    if (!userStatusCapability.isEmpty())
        capabilities.insert(QStringLiteral("user_status"), userStatusCapability);
    // Must exist before the capabilities are set, because they start the fetch whose end is
    // awaited.
    QSignalSpy changed(account.data(), &Account::userStatusChanged);
    account->setCapabilities(capabilities);
    // With the feature disabled no fetch takes place, and waiting would use up the full ten
    // seconds.
    if (account->capabilities().userStatus())
        changed.wait(10000);
    NetworkTest::flushDeferredDeletes();
    // Removes the requests of the account's own connector, so that a test can expect exact counts.
    server.log.clear();
    return account;
}

// Text that is no JSON object gives an empty object, so the checks on its keys fail in the normal
// way.
QJsonObject bodyObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

class TestUserStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stateIcon_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QUrl>("icon");
        const Theme *theme = Theme::instance();
        QTest::newRow("online") << State::Online << theme->statusOnlineImageSource();
        QTest::newRow("dnd") << State::DoNotDisturb << theme->statusDoNotDisturbImageSource();
        QTest::newRow("away") << State::Away << theme->statusAwayImageSource();
        QTest::newRow("busy") << State::Busy << theme->statusBusyImageSource();
        // Offline and invisible share one icon, so the icon alone cannot tell these two states
        // apart.
        QTest::newRow("offline") << State::Offline << theme->statusInvisibleImageSource();
        QTest::newRow("invisible") << State::Invisible << theme->statusInvisibleImageSource();
    }

    void stateIcon()
    {
        QFETCH(State, state);
        QFETCH(QUrl, icon);
        UserStatus status;
        status.setState(state);
        QCOMPARE(status.stateIcon(), icon);
    }

    void fetchedStatus_data()
    {
        // The content of the "data" member in the server's answer, as JSON text.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<qint64>("clearAt"); // -1: none

        // The blanks around the message and the icon are there to show that both are trimmed.
        QTest::newRow("full") << QByteArray(R"({"messageId": "meeting", "message": "  In a meeting ",
                                                "icon": " 📅 ", "status": "away", "messageIsPredefined": true,
                                                "clearAt": 1700000000})")
                              << "meeting"
                              << "In a meeting"
                              << "📅" << State::Away << true << qint64(1700000000);
        QTest::newRow("state word in capitals") << QByteArray(R"({"status": "DND"})") << ""
                                                << ""
                                                << "" << State::DoNotDisturb << false << qint64(-1);
        // An unknown word ends up as Online, the same as no word at all.
        QTest::newRow("unknown state word") << QByteArray(R"({"status": "sleeping"})") << ""
                                            << ""
                                            << "" << State::Online << false << qint64(-1);
        // Only a JSON boolean sets the flag; the text "true" leaves it false.
        QTest::newRow("predefined flag as text") << QByteArray(R"({"messageIsPredefined": "true"})") << ""
                                                 << ""
                                                 << "" << State::Online << false << qint64(-1);
        // Null means the same as a missing key: no clear time.
        QTest::newRow("clear time null") << QByteArray(R"({"status": "busy", "clearAt": null})") << ""
                                         << ""
                                         << "" << State::Busy << false << qint64(-1);
        // 4102444800 is above 2147483647, the largest signed 32-bit number, so the seconds have to
        // be kept in 64 bits.
        QTest::newRow("clear time after 2038") << QByteArray(R"({"clearAt": 4102444800})") << ""
                                               << ""
                                               << "" << State::Online << false << qint64(4102444800);
        // Text in place of a number is not treated like null: a clear time is set, with 0 as its
        // timestamp.
        QTest::newRow("clear time not a number") << QByteArray(R"({"clearAt": "soon"})") << ""
                                                 << ""
                                                 << "" << State::Online << false << qint64(0);
        // Data that is no object gives a status with default values and still counts as fetched;
        // the test waits for the same signal as in the other rows.
        QTest::newRow("data is an array") << QByteArray("[]") << ""
                                          << ""
                                          << "" << State::Online << false << qint64(-1);
        QTest::newRow("data missing") << QByteArray("null") << ""
                                      << ""
                                      << "" << State::Online << false << qint64(-1);
    }

    void fetchedStatus()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, id);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(State, state);
        QFETCH(bool, predefined);
        QFETCH(qint64, clearAt);

        Server server;
        // QJsonDocument reads an array or an object at the top, not a bare null. Each value is
        // therefore wrapped in an array and taken out again: "null" becomes "[null]", and its
        // first element is null.
        const QJsonValue value = QJsonDocument::fromJson("[" + data + "]").array().first();
        // Set before the account is made, so the account's own first fetch already gets this
        // answer too.
        server.model.setOcsData("GET", QStringLiteral("apps/user_status/api/v1/user_status"), value);
        const auto account = makeAccount(server);

        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        QSignalSpy serverChanged(&connector, &UserStatusConnector::serverUserStatusChanged);
        connector.fetchUserStatus();
        QVERIFY(fetched.wait(10000));

        const UserStatus status = connector.userStatus();
        // The signal and the connector must agree on the status.
        QCOMPARE(fetched.first().first().value<UserStatus>().message(), status.message());
        QCOMPARE(status.id(), id);
        QCOMPARE(status.message(), message);
        QCOMPARE(status.icon(), icon);
        QCOMPARE(status.state(), state);
        QCOMPARE(status.messagePredefined(), predefined);
        // The row with timestamp 0 expects a clear time that exists, so the limit is "at least 0"
        // and not "above 0".
        QCOMPARE(bool(status.clearAt()), clearAt >= 0);
        if (clearAt >= 0) {
            QCOMPARE(status.clearAt()->type, ClearAtType::Timestamp);
            QCOMPARE(status.clearAt()->timestamp, quint64(clearAt));
        }
        // Against the default state the connector starts from.
        QCOMPARE(serverChanged.size(), state == State::Online ? 0 : 1);
    }

    void predefinedStatuses()
    {
        Server server;
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::predefinedStatusesFetched);
        connector.fetchPredefinedStatuses();
        connector.fetchPredefinedStatuses(); // still running: not sent again
        QVERIFY(fetched.wait(10000));
        // Two calls, one request: the second call came before the event loop could deliver an
        // answer to the first.
        QCOMPARE(server.log.count("GET", predefinedPath), 1);

        const auto statuses = fetched.first().first().value<QList<UserStatus>>();
        QCOMPARE(statuses.size(), server.model.predefinedStatuses.size());
        const UserStatus &meeting = statuses.first();
        QCOMPARE(meeting.id(), QStringLiteral("meeting"));
        QCOMPARE(meeting.message(), QStringLiteral("In a meeting"));
        QCOMPARE(meeting.icon(), QStringLiteral("📅"));
        // Entries of the predefined list are messages only; the state keeps its default.
        QCOMPARE(meeting.state(), State::Online);
        QVERIFY(meeting.messagePredefined());
        // A predefined entry carries a clear time relative to the moment it is chosen, as a length
        // in seconds or the end of a day or week. A fetched status has an absolute timestamp
        // instead.
        QCOMPARE(meeting.clearAt()->type, ClearAtType::Period);
        QCOMPARE(meeting.clearAt()->period, 3600);
        QCOMPARE(statuses.at(2).clearAt()->type, ClearAtType::EndOf);
        QCOMPARE(statuses.at(2).clearAt()->endof, QStringLiteral("day"));
        // No clear time at all, which differs from a period of 0.
        QVERIFY(!statuses.last().clearAt());
    }

    void predefinedEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("type"); // -1: no clear time
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endof");

        // The clear time is put into the entry as raw JSON text, so a row can also pass null or a
        // bare number.
        const auto row = [](const char *name, const QByteArray &clearAt, int type, int period, const QString &endof) {
            QTest::newRow(name) << (R"({"id": "x", "message": "m", "icon": "i", "clearAt": )" + clearAt + "}") << type
                                << period << endof;
        };
        row("period", R"({"type": "period", "time": 60})", int(ClearAtType::Period), 60, QString());
        // With no type given, the time is taken as a period in seconds.
        row("period by default", R"({"time": 90})", int(ClearAtType::Period), 90, QString());
        row("end of week", R"({"type": "end-of", "time": "week"})", int(ClearAtType::EndOf), 0, "week");
        row("end of day by default", R"({"type": "end-of"})", int(ClearAtType::EndOf), 0, "day");
        // The 5 is ignored along with the unknown type. A period of 0 remains, which ends at the
        // moment the status is set.
        row("unknown type clears at once", R"({"type": "whenever", "time": 5})", int(ClearAtType::Period), 0,
            QString());
        // What is no object gives no clear time, unlike an object with an unknown type.
        row("null", "null", -1, 0, QString());
        row("a number", "42", -1, 0, QString());
    }

    void predefinedEntries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endof);

        Server server;
        // Four elements: a number, a text, the entry of the row and an empty object. Only the last
        // two can become statuses, and they keep their order.
        const QJsonArray data = QJsonDocument::fromJson("[7, \"text\", " + entry + ", {}]").array();
        server.model.setOcsData("GET", QStringLiteral("apps/user_status/api/v1/predefined_statuses"), data);
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::predefinedStatusesFetched);
        connector.fetchPredefinedStatuses();
        QVERIFY(fetched.wait(10000));

        const auto statuses = fetched.first().first().value<QList<UserStatus>>();
        QCOMPARE(statuses.size(), 2); // elements that are no objects are skipped
        const UserStatus &status = statuses.first();
        QCOMPARE(bool(status.clearAt()), type >= 0);
        if (type >= 0) {
            QCOMPARE(int(status.clearAt()->type), type);
            QCOMPARE(status.clearAt()->period, period);
            QCOMPARE(status.clearAt()->endof, endof);
        }
        // The empty object is kept and filled with placeholder texts. It counts as predefined
        // because it comes from this list, not because of a key in it.
        const UserStatus &empty = statuses.last();
        QCOMPARE(empty.id(), QStringLiteral("no-id"));
        QCOMPARE(empty.message(), QStringLiteral("No message"));
        QCOMPARE(empty.icon(), QStringLiteral("no-icon"));
        QVERIFY(empty.messagePredefined());
    }

    void predefinedNotAnArray()
    {
        Server server;
        // An object where the list should be. The answer itself is a success, so the connector
        // sends neither the list nor an error.
        server.model.setOcsData("GET", QStringLiteral("apps/user_status/api/v1/predefined_statuses"), QJsonObject());
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        connector.fetchPredefinedStatuses();
        // No signal tells when the connector is done, so the server log has to. First the request
        // must have arrived, then its end time must be set; it is negative until then.
        QTRY_COMPARE(server.log.count("GET", predefinedPath), 1);
        QTRY_VERIFY(server.log.entries().first().endMs >= 0);
        // Gives the client the chance to handle the answer and drop the finished job before the
        // missing signals are checked.
        NetworkTest::flushDeferredDeletes();
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    void clearAtTimestamps_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("type"); // -1: no clear time
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endof");
        QTest::addColumn<quint64>("timestamp");
        QTest::addColumn<quint64>("expected");

        // All past January 2038, where 32 bits no longer hold the seconds.
        const QDateTime wednesday = local(2040, 3, 14);
        // The Sunday of the same week as 14 March. The week ends for both dates at the start of
        // Monday, 19 March.
        const QDateTime sunday = local(2040, 3, 18);
        const auto secs = [](const QDateTime &time) { return quint64(time.toSecsSinceEpoch()); };
        const int period = int(ClearAtType::Period);
        const int endOf = int(ClearAtType::EndOf);
        // Ten o'clock plus 3600 seconds gives eleven o'clock of the same day.
        QTest::newRow("period") << wednesday << period << 3600 << QString() << quint64(0)
                                << secs(wednesday.addSecs(3600));
        // The end of a day is the first moment of the next one, here 15 March, and not the last
        // second of the 14th. startOfDay also covers places where a day does not begin at
        // midnight.
        QTest::newRow("end of day") << wednesday << endOf << 0 << "day" << quint64(0)
                                    << secs(QDate(2040, 3, 15).startOfDay());
        QTest::newRow("end of week on a wednesday")
                << wednesday << endOf << 0 << "week" << quint64(0) << secs(QDate(2040, 3, 19).startOfDay());
        // Sunday is the last day of its week, so only the rest of the day remains and not a
        // further seven days.
        QTest::newRow("end of week on a sunday")
                << sunday << endOf << 0 << "week" << quint64(0) << secs(QDate(2040, 3, 19).startOfDay());
        // A span other than day and week gives the current time, so the status is cleared at once.
        QTest::newRow("end of something else is now")
                << wednesday << endOf << 0 << "month" << quint64(0) << secs(wednesday);
        // A timestamp is passed on as it is, whatever the clock says. 5000000000 is also above
        // 4294967295, the largest unsigned 32-bit number.
        QTest::newRow("timestamp") << wednesday << int(ClearAtType::Timestamp) << 0 << QString() << quint64(5000000000)
                                   << quint64(5000000000);
        // No clear time is expressed as 0.
        QTest::newRow("none") << wednesday << -1 << 0 << QString() << quint64(0) << quint64(0);
    }

    void clearAtTimestamps()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endof);
        QFETCH(quint64, timestamp);
        QFETCH(quint64, expected);

        // No server is involved: the conversion needs only the clear time and the clock.
        auto account = Account::create();
        OcsUserStatusConnector connector(account);
        connector.setDateTimeProvider(std::make_unique<FixedClock>(now));
        Optional<ClearAt> clearAt;
        // A type of -1 leaves the optional empty, which is different from a ClearAt full of zeros.
        if (type >= 0)
            clearAt = ClearAt{ClearAtType(type), timestamp, period, endof};
        QCOMPARE(connector.clearAtToTimestamp(clearAt), expected);
        // Guards the test data: a period row with an earlier date would no longer show that 64
        // bits are used.
        if (type == int(ClearAtType::Period))
            QVERIFY(expected > quint64(std::numeric_limits<qint32>::max()));
    }

    void setUserStatus_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<QStringList>("puts");

        // The connector starts out Online, so an Online status has no new state to send and only
        // the message request goes out.
        QTest::newRow("same state: message only") << State::Online << false << QStringList{"/message/custom"};
        QTest::newRow("new state and message") << State::Away << false << QStringList{"/status", "/message/custom"};
        QTest::newRow("predefined message") << State::Online << true << QStringList{"/message/predefined"};
        // State and message have separate requests, for predefined messages just as for custom
        // ones.
        QTest::newRow("new state and predefined message")
                << State::DoNotDisturb << true << QStringList{"/status", "/message/predefined"};
    }

    void setUserStatus()
    {
        QFETCH(State, state);
        QFETCH(bool, predefined);
        QFETCH(QStringList, puts);

        Server server;
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy set(&connector, &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        QSignalSpy serverChanged(&connector, &UserStatusConnector::serverUserStatusChanged);

        // A predefined status carries only its id. Message and icon stay empty here and must come
        // from the server with the reload after the change.
        const UserStatus wanted = predefined
                ? UserStatus(QStringLiteral("meeting"), {}, {}, state, true)
                : UserStatus({}, QStringLiteral("Out for lunch"), QStringLiteral("🍕"), state, false);
        QVERIFY(connector.setUserStatus(wanted));
        QVERIFY(!connector.setUserStatus(wanted)); // the first is still running: nothing is sent
        // Each request that succeeds sends its own userStatusSet, so a new state with a message
        // gives two.
        QTRY_COMPARE(set.size(), puts.size());
        // The reload may have finished while the line above was waiting. wait() returns only for a
        // further signal, so the count is looked at first.
        QVERIFY(fetched.size() == 1 || fetched.wait(10000)); // a set message reloads the whole status

        QStringList sent;
        // Cutting off the common path leaves the part that tells the requests apart, such as
        // "/message/custom".
        for (const auto &entry : server.log.find("PUT"))
            sent.append(entry.path.mid(userStatusPath.size()));
        // The requests for state and message run side by side, so their order in the log is not
        // fixed. Both lists are sorted before they are compared.
        sent.sort();
        puts.sort();
        QCOMPARE(sent, puts);
        // One reload, even when both a state and a message were set.
        QCOMPARE(server.log.count("GET", userStatusPath), 1);

        const UserStatus status = connector.userStatus();
        QCOMPARE(status.state(), state);
        QCOMPARE(status.messagePredefined(), predefined);
        // For a predefined message the text was not part of the request, so it can only come from
        // the reload.
        QCOMPARE(status.message(), predefined ? QStringLiteral("In a meeting") : QStringLiteral("Out for lunch"));
        QCOMPARE(status.icon(), predefined ? QStringLiteral("📅") : QStringLiteral("🍕"));
        QCOMPARE(serverChanged.size(), state == State::Online ? 0 : 1);
    }

    void requestBodies()
    {
        Server server;
        QList<QByteArray> bodies;
        // The route collects the raw bodies and gives both requests the same successful answer, so
        // the connector carries on as with the normal server.
        server.model.addRoute("PUT", userStatusPath, [&bodies](const ServerRequest &request, ServerModel &) {
            bodies.append(request.body);
            return ProtocolHandler::ocsAnswer(false, 200, 200, QJsonObject{{"status", "dnd"}});
        });
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy set(&connector, &UserStatusConnector::userStatusSet);
        QVERIFY(connector.setUserStatus(UserStatus({}, QStringLiteral("Plain"), {}, State::DoNotDisturb, false)));
        // Both requests must be finished before the bodies are read; after the first signal the
        // list might hold one entry only.
        QTRY_COMPARE(set.size(), 2);

        QCOMPARE(bodies.size(), 2);
        // The two requests run at once and may arrive in either order.
        const bool stateFirst = bodies.at(0).contains("statusType");
        // Only the state request has a statusType. If it came first, the state is body 0 and the
        // message body 1, otherwise the other way round.
        const QJsonObject state = bodyObject(bodies.at(stateFirst ? 0 : 1));
        const QJsonObject custom = bodyObject(bodies.at(stateFirst ? 1 : 0));
        QCOMPARE(state.value(QLatin1String("statusType")).toString(), QStringLiteral("dnd"));
        // An empty icon and a missing clear time are sent as explicit nulls; the keys are not left
        // out.
        QVERIFY(custom.contains(QLatin1String("statusIcon")));
        QVERIFY(custom.value(QLatin1String("statusIcon")).isNull());
        QVERIFY(custom.contains(QLatin1String("clearAt")));
        QVERIFY(custom.value(QLatin1String("clearAt")).isNull());
        QCOMPARE(custom.value(QLatin1String("message")).toString(), QStringLiteral("Plain"));
        for (const auto &entry : server.log.find("PUT"))
            QCOMPARE(entry.header("Content-Type"), QByteArray("application/json"));
    }

    void clearAtAfter2038RoundTrip_data()
    {
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("endof");
        QTest::addColumn<quint64>("expected");

        const QDateTime now = local(2040, 3, 14);
        // The clear time of the custom status is half an hour after the fixed clock, as an
        // absolute number of seconds.
        QTest::newRow("custom, period") << false << int(ClearAtType::Period) << QString()
                                        << quint64(now.addSecs(1800).toSecsSinceEpoch());
        QTest::newRow("predefined, end of day") << true << int(ClearAtType::EndOf) << "day"
                                                << quint64(QDate(2040, 3, 15).startOfDay().toSecsSinceEpoch());
    }

    void clearAtAfter2038RoundTrip()
    {
        QFETCH(bool, predefined);
        QFETCH(int, type);
        QFETCH(QString, endof);
        QFETCH(quint64, expected);

        Server server;
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        // The connector must have the fixed clock before the status is set, because the relative
        // clear time is turned into seconds for the request.
        connector.setDateTimeProvider(std::make_unique<FixedClock>(local(2040, 3, 14)));
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);

        UserStatus wanted(predefined ? QStringLiteral("meeting") : QString(), QStringLiteral("Away a while"),
                          QStringLiteral("⏳"), State::Online, predefined);
        // The timestamp of 0 is not used by these types. The period of 1800 is given in both rows,
        // but the row that clears at the end of the day takes no notice of it.
        wanted.setClearAt(ClearAt{ClearAtType(type), 0, 1800, endof});
        QVERIFY(connector.setUserStatus(wanted));
        QVERIFY(fetched.wait(10000));

        // What the server stored, and what came back from it.
        QCOMPARE(server.model.defaultUser().userStatus.value(QLatin1String("clearAt")).toInteger(), qint64(expected));
        const auto clearAt = connector.userStatus().clearAt();
        QVERIFY(clearAt);
        // The server is sent only the absolute time, so a period or "end of day" comes back as a
        // timestamp. The relative form is not restored.
        QCOMPARE(clearAt->type, ClearAtType::Timestamp);
        QCOMPARE(clearAt->timestamp, expected);
    }

    void emojisNotSupported()
    {
        Server server;
        // This map replaces the whole entry, so "enabled" has to be repeated to keep the feature
        // on.
        const auto account
                = makeAccount(server, {{"enabled", true}, {"supports_emoji", false}, {"supports_busy", false}});
        OcsUserStatusConnector connector(account);
        QVERIFY(!connector.supportsBusyStatus());
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        QSignalSpy set(&connector, &UserStatusConnector::userStatusSet);

        // The call returns true and reports the problem through the error signal before it
        // returns. An empty icon makes no difference: a custom message is refused as such when
        // emojis are not supported.
        QVERIFY(connector.setUserStatus(UserStatus({}, QStringLiteral("No icon either"), {}, State::Online, false)));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().value<ConnectorError>(), ConnectorError::EmojisNotSupported);
        NetworkTest::flushDeferredDeletes();
        QCOMPARE(server.log.count("PUT"), 0);

        // Predefined messages need no emoji support.
        QVERIFY(connector.setUserStatus(UserStatus(QStringLiteral("meeting"), {}, {}, State::Online, true)));
        // That the call above was accepted also shows that the refused one left no running request
        // behind, because a second call during a running one returns false.
        QVERIFY(set.wait(10000));
        QCOMPARE(server.log.count("PUT", QStringLiteral("/message/predefined")), 1);
    }

    void userStatusNotSupported()
    {
        Server server;
        const auto account = makeAccount(server, {{"enabled", false}});
        OcsUserStatusConnector connector(account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        connector.fetchUserStatus();
        connector.fetchPredefinedStatuses();
        // Returns false here, unlike the call without emoji support, which returns true. Both
        // report an error, so a caller must not take the return value as the only sign of failure.
        QVERIFY(!connector.setUserStatus(UserStatus({}, QStringLiteral("x"), {}, State::Away, false)));
        // One error for each of the three calls, sent before the call returns.
        QCOMPARE(errors.size(), 3);
        for (const auto &arguments : errors)
            QCOMPARE(arguments.first().value<ConnectorError>(), ConnectorError::UserStatusNotSupported);
        NetworkTest::flushDeferredDeletes();
        // With the feature off, not a single request leaves the client, not even to ask whether it
        // is available.
        QCOMPARE(server.log.entries().size(), 0);
    }

    void serverFailures_data()
    {
        // Verb and path name the one request that is made to fail, and they also select the call
        // that the test makes.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ConnectorError>("expected");

        QTest::newRow("fetch") << QByteArray("GET") << userStatusPath << ConnectorError::CouldNotFetchUserStatus;
        QTest::newRow("predefined") << QByteArray("GET") << predefinedPath
                                    << ConnectorError::CouldNotFetchPredefinedUserStatuses;
        QTest::newRow("set state") << QByteArray("PUT") << userStatusPath + "/status"
                                   << ConnectorError::CouldNotSetUserStatus;
        QTest::newRow("set message") << QByteArray("PUT") << userStatusPath + "/message/custom"
                                     << ConnectorError::CouldNotSetUserStatus;
        QTest::newRow("clear") << QByteArray("DELETE") << userStatusPath + "/message"
                               << ConnectorError::CouldNotClearMessage;
    }

    void serverFailures()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(ConnectorError, expected);

        Server server;
        // Neither value is a default of the connector, so an unchanged status can be told from one
        // that was reset.
        server.model.defaultUser().userStatus = QJsonObject{{"status", "away"}, {"message", "Before"}};
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        QVERIFY(fetched.wait(10000));

        // Added only now because the fetch above has to succeed; the row "fetch" breaks that very
        // path.
        server.faults.addStatus(verb, path, 500);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        // In the row for the state, Busy is new, so both requests go out and only "/status" fails.
        // Its message repeats "Before", so the message request that succeeds does not alter the
        // text compared below. In the row for the message the state stays Away, which leaves the
        // failing message request alone.
        if (path == userStatusPath)
            connector.fetchUserStatus();
        else if (path == predefinedPath)
            connector.fetchPredefinedStatuses();
        else if (verb == "DELETE")
            connector.clearMessage();
        else if (path.endsWith(QLatin1String("/status")))
            connector.setUserStatus(UserStatus({}, QStringLiteral("Before"), {}, State::Busy, false));
        else
            connector.setUserStatus(UserStatus({}, QStringLiteral("After"), {}, State::Away, false));
        // Looks for the expected error among all that came, since its position in the list is not
        // fixed.
        const auto reported = [&errors, expected] {
            return std::any_of(errors.cbegin(), errors.cend(), [expected](const QList<QVariant> &arguments) {
                return arguments.first().value<ConnectorError>() == expected;
            });
        };
        QTRY_VERIFY(reported());
        NetworkTest::flushDeferredDeletes();

        // A failed request leaves the status of the last successful fetch in place; a new state or
        // message is not taken over in advance.
        QCOMPARE(connector.userStatus().state(), State::Away);
        QCOMPARE(connector.userStatus().message(), QStringLiteral("Before"));
    }

    void clearMessage()
    {
        Server server;
        // The clear time is written as a double because the number does not fit into an int.
        server.model.defaultUser().userStatus
                = QJsonObject{{"status", "dnd"}, {"message", "Focus"}, {"icon", "🎧"}, {"clearAt", 4102444800.0}};
        const auto account = makeAccount(server);
        OcsUserStatusConnector connector(account);
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        QVERIFY(fetched.wait(10000));
        // Makes sure that there is a clear time to remove; without it the check after clearing
        // would prove nothing.
        QVERIFY(connector.userStatus().clearAt());

        QSignalSpy cleared(&connector, &UserStatusConnector::messageCleared);
        connector.clearMessage();
        QVERIFY(cleared.wait(10000));
        // Clearing takes away message, icon and clear time together but leaves the state alone.
        const UserStatus status = connector.userStatus();
        QCOMPARE(status.state(), State::DoNotDisturb);
        QVERIFY(status.message().isEmpty());
        QVERIFY(status.icon().isEmpty());
        QVERIFY(!status.clearAt());
        // The message is gone on the server too, not only in the connector's own copy.
        QVERIFY(server.model.defaultUser().userStatus.value(QLatin1String("message")).isNull());
    }

    void accountRelaysItsConnector()
    {
        Server server;
        // makeAccount is not used, because it would set the capabilities and wait for the first
        // fetch before this test could watch them.
        auto account = NetworkTest::inProcessAccount(server);
        account->setServerVersion(QStringLiteral("30.0.0"));
        const auto initial = account->userStatusConnector();
        QVERIFY(initial); // made with the account

        server.model.defaultUser().userStatus = QJsonObject{{"status", "away"}, {"message", "Back soon"}};
        // Both spies are on the account and not on a connector, so they stay connected when the
        // connector is replaced below.
        QSignalSpy changed(account.data(), &Account::userStatusChanged);
        QSignalSpy serverChanged(account.data(), &Account::serverUserStatusChanged);
        account->setCapabilities(server.model.capabilities.toVariantMap());
        // Has to be asked for again after the capabilities are set; the pointer in "initial" still
        // leads to the earlier connector.
        const auto connector = account->userStatusConnector();
        QVERIFY(connector != initial); // each capabilities document gets a new one
        QVERIFY(changed.wait(10000));
        QCOMPARE(connector->userStatus().message(), QStringLiteral("Back soon"));
        // From the default Online to "away" is one change of the state.
        QCOMPARE(serverChanged.size(), 1);

        connector->clearMessage();
        QVERIFY(changed.wait(10000));
        // One signal for the fetch and one for the clearing. A connection left over from the
        // earlier connector or made twice would raise the count.
        QCOMPARE(changed.size(), 2);
        QVERIFY(connector->userStatus().message().isEmpty());
    }

    void accountIsReleased()
    {
        // The account holds its connector; a strong pointer back would keep both alive forever.
        Server server;
        auto account = makeAccount(server);
        QVERIFY(account->userStatusConnector());
        // A QPointer does not keep its object alive and becomes null when the object is destroyed,
        // which makes it fit to watch the release.
        const QPointer<Account> watch = account.data();
        // Gives up the test's only strong pointer. Whatever still holds the account after this
        // would keep the watch from becoming null.
        account.reset();
        // Deletions put off to the event loop must run first, because a pending one could still
        // hold the account.
        NetworkTest::flushDeferredDeletes();
        QVERIFY(watch.isNull());
    }
};

// A QCoreApplication is enough here: the icons are compared as URLs and are not loaded. The moc
// include is needed because the test class is defined in this source file.
QTEST_GUILESS_MAIN(TestUserStatus)
#include "testuserstatus.moc"
