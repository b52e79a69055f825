/*
 * Feeds notification lists from a test server to ServerNotificationHandler and checks the
 * activities and incoming calls that come out. Most tests place JSON entries in the server's
 * model, run one complete round through fetch(), and examine the signals it recorded. Each round
 * uses a new handler, so whatever has to last between rounds, such as the ETag, lives in the
 * account state. The final test works without fetch(), because it must remove the account between
 * the request and the answer.
 */
#include "connectedaccount.h"
#include "notificationendpoints.h"
#include "notificationhandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace HKV;
using HKV::TestServer::notificationAction;
using HKV::TestServer::notificationEntry;

namespace {

// What one fetch emitted.
struct Fetch
{
    // What startFetchNotifications() returned. When false, no jobFinished follows, yet the handler
    // still deletes itself.
    bool started = false;
    bool deleted = false;
    // A count, so that a second jobFinished for the same fetch would show.
    int finished = 0;
    // One element per emission. An outer size of 0 means the signal never came, while a size of 1
    // with an empty list inside means it came with nothing in it.
    QList<ActivityList> notifications;
    QList<ActivityList> calls;
};

// Runs a handler from start to self-deletion, with the event loop turning. Without a clock
// argument the handler keeps the one it has.
Fetch fetch(AccountState *state, const ServerNotificationHandler::Clock &clock = {})
{
    Fetch result;
    QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(state);
    if (clock)
        handler->setClock(clock);
    // Connected before the start, so that no emission can be missed.
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList,
                     [&](const ActivityList &list) { result.notifications.append(list); });
    QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList,
                     [&](const ActivityList &list) { result.calls.append(list); });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, [&] { ++result.finished; });
    result.started = handler->startFetchNotifications();
    // Waits even if the start was refused, since deletion is expected then too.
    result.deleted = QTest::qWaitFor([&] { return handler.isNull(); }, 10000);
    return result;
}

// Lets the rows write JSON with single quotes. Every apostrophe becomes a double quote, so a value
// can't contain one, and text that doesn't parse gives an empty object without any error. The copy
// is needed because replace() changes the array in place.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// Keeps the order of the links, so comparing the result also checks which comes first.
QByteArrayList verbsOf(const Activity &activity)
{
    QByteArrayList verbs;
    for (const ActivityLink &link : activity.links)
        verbs.append(link.verb);
    return verbs;
}

} // namespace

class TestNotificationHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fields column holds just what differs from a plain notification; the other columns give
    // the record expected from it. firstPrimary concerns the first link alone and isn't looked at
    // when verbs is empty.
    void notificationsBecomeRecords_data()
    {
        QTest::addColumn<QByteArray>("fields"); // over those of a plain notification
        QTest::addColumn<QByteArrayList>("verbs");
        QTest::addColumn<bool>("firstPrimary");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QString>("avatarPath"); // below the account URL; empty: none
        QTest::addColumn<bool>("shouldNotify");
        QTest::addColumn<QString>("link");

        const QString base = QStringLiteral("https://parvell.test");
        // The object id "tok/42" is split at the slash into token "tok" and message id "42". The
        // reply link is put ahead of the action the server sent.
        QTest::newRow("chat with message id")
                << QByteArray("{'object_type': 'chat', 'object_id': 'tok/42', 'actions': [{'label': 'View', 'link': "
                              "'/call/tok', 'type': 'WEB'}]}")
                << QByteArrayList{"REPLY", "WEB"} << true << "tok"
                << "42"
                << "" << true << "";
        // The same object id as above, but for a room the part after the slash is not taken as a
        // message id.
        QTest::newRow("room without message id") << QByteArray("{'object_type': 'room', 'object_id': 'tok/42'}")
                                                 << QByteArrayList{"REPLY"} << true << "tok"
                                                 << ""
                                                 << "" << true << "";
        // A call has a reply link too, though not as the primary one. The avatar address is built
        // from the id "bob", not from the display name.
        QTest::newRow("call from a user")
                << QByteArray("{'object_type': 'call', 'object_id': 'tok', 'subjectRichParameters': {'user': "
                              "{'type': 'user', 'id': 'bob', 'name': 'Bob'}}}")
                << QByteArrayList{"REPLY"} << false << "tok"
                << ""
                << "/index.php/avatar/bob/128" << true << "";
        // Each reserved character is percent-encoded, so "b/o?b#1" becomes "b%2Fo%3Fb%231" and
        // stays a single path segment. Left as it is, the "?" would begin a query and the "#" a
        // fragment.
        QTest::newRow("user id with reserved characters")
                << QByteArray("{'object_type': 'chat', 'object_id': 't/1', 'subjectRichParameters': {'user': "
                              "{'type': 'user', 'id': 'b/o?b#1', 'name': 'Bob'}}}")
                << QByteArrayList{"REPLY"} << true << "t"
                << "1"
                << "/index.php/avatar/b%2Fo%3Fb%231/128" << true << "";
        // Percent-encoding leaves dots alone, so it can't keep ".." from climbing a level. The
        // avatar is left out instead, and the rest of the record is made as usual.
        QTest::newRow("user id climbing up")
                << QByteArray("{'object_type': 'chat', 'object_id': 't/1', 'subjectRichParameters': {'user': "
                              "{'type': 'user', 'id': '..', 'name': 'Bob'}}}")
                << QByteArrayList{"REPLY"} << true << "t"
                << "1"
                << "" << true << "";
        QTest::newRow("user id of one dot")
                << QByteArray("{'object_type': 'call', 'object_id': 't', 'subjectRichParameters': {'user': "
                              "{'type': 'user', 'id': '.', 'name': 'Bob'}}}")
                << QByteArrayList{"REPLY"} << false << "t"
                << ""
                << "" << true << "";
        // Without actions from the server, a primary DELETE link is added so that the notification
        // can be dismissed. Chats, rooms and calls get the reply link and no DELETE.
        QTest::newRow("no actions") << QByteArray("{'object_type': 'files', 'object_id': '3'}")
                                    << QByteArrayList{"DELETE"} << true << ""
                                    << ""
                                    << "" << true << "";
        // The exception to the added DELETE link: a remote share without actions gets no links at
        // all.
        QTest::newRow("remote share without actions")
                << QByteArray("{'object_type': 'remote_share', 'object_id': '3'}") << QByteArrayList{} << false << ""
                << ""
                << "" << true << "";
        QTest::newRow("not to pop up") << QByteArray("{'object_type': 'files', 'shouldNotify': false}")
                                       << QByteArrayList{"DELETE"} << true << ""
                                       << ""
                                       << "" << false << "";
        // A link that is only a path is completed with the account's address, query included. The
        // row after it shows that a full address is kept.
        QTest::newRow("relative link") << QByteArray("{'object_type': 'files', 'link': '/apps/files/?dir=/a'}")
                                       << QByteArrayList{"DELETE"} << true << ""
                                       << ""
                                       << "" << true << base + "/apps/files/?dir=/a";
        QTest::newRow("link to another host")
                << QByteArray("{'object_type': 'files', 'link': 'https://elsewhere.example/x'}")
                << QByteArrayList{"DELETE"} << true << ""
                << ""
                << "" << true << "https://elsewhere.example/x";
    }

    void notificationsBecomeRecords()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArrayList, verbs);
        QFETCH(bool, firstPrimary);
        QFETCH(QString, token);
        QFETCH(QString, messageId);
        QFETCH(QString, avatarPath);
        QFETCH(bool, shouldNotify);
        QFETCH(QString, link);

        ParvellTest::ConnectedAccount connected;
        // The type and object id start out empty, and a row supplies those it needs.
        QJsonObject entry = notificationEntry(77, QString(), QString(), QStringLiteral("Something happened"));
        const QJsonObject extra = json(fields);
        // insert() overwrites a key that already exists, which is how a row replaces defaults as
        // well as adding fields.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            entry.insert(it.key(), it.value());
        connected.server->model.defaultUser().notifications.append(entry);

        const Fetch result = fetch(connected.state.data());
        QVERIFY(result.started);
        QVERIFY(result.deleted);
        QCOMPARE(result.finished, 1);
        QCOMPARE(result.notifications.size(), 1);
        QCOMPARE(result.notifications[0].size(), 1);
        const Activity &a = result.notifications[0][0];
        QCOMPARE(a.type, Activity::NotificationType);
        QCOMPARE(a.id, 77);
        QCOMPARE(verbsOf(a), verbs);
        // first() must not be called on an empty list, which the remote share row has.
        if (!verbs.isEmpty())
            QCOMPARE(a.links.first().primary, firstPrimary);
        QCOMPARE(a.varloNotificationData.conversationToken, token);
        QCOMPARE(a.varloNotificationData.messageId, messageId);
        // The prefix comes from the account, so the row holds just the path. An empty path stands
        // for no avatar, not for the bare account address.
        QCOMPARE(a.varloNotificationData.userAvatar,
                 avatarPath.isEmpty() ? QString() : connected.account->url().toString() + avatarPath);
        QCOMPARE(a.shouldNotify, shouldNotify);
        // A row with an empty string yields an empty QUrl and so expects no link.
        QCOMPARE(a.link, QUrl(link));
    }

    // The first two rows mark the limit: 119 seconds still rings, 120 no longer does. A time in
    // the future and one that can't be read both count as ringing, so a call isn't lost to a wrong
    // clock or a bad date.
    void callsRingForTwoMinutes_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("datetime"); // relative to the fixed now, in seconds; or as given
        QTest::addColumn<bool>("incoming");

        QTest::newRow("119 s ago") << "call"
                                   << "-119" << true;
        QTest::newRow("120 s ago") << "call"
                                   << "-120" << false;
        QTest::newRow("in the future") << "call"
                                       << "30" << true;
        QTest::newRow("no valid time") << "call"
                                       << "yesterday-ish" << true;
        // Being recent isn't enough: the object type must be a call.
        QTest::newRow("chat message now") << "chat"
                                          << "0" << false;
    }

    void callsRingForTwoMinutes()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, datetime);
        QFETCH(bool, incoming);

        ParvellTest::ConnectedAccount connected;
        // Stands in for the current time. With 12:00:00, "-119" becomes 11:58:01 and "-120"
        // becomes 11:58:00, so the limit is tested without depending on how fast the test runs.
        const QDateTime now(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
        bool relative = false;
        // toInt() reports through the flag whether the text was a number. The value can't tell, as
        // "0" is a valid offset and a failure gives 0 too.
        const int seconds = datetime.toInt(&relative);
        QJsonObject entry = notificationEntry(5, objectType, QStringLiteral("tok/9"), QStringLiteral("Bob calls"));
        entry.insert(QStringLiteral("datetime"), relative ? now.addSecs(seconds).toString(Qt::ISODate) : datetime);
        entry.insert(QStringLiteral("subjectRichParameters"),
                     json("{'user': {'type': 'user', 'id': 'bob', 'name': 'Bob'}}"));
        connected.server->model.defaultUser().notifications.append(entry);

        // The clock returns the same moment on every call, the one the entry's time was computed
        // from.
        const Fetch result = fetch(connected.state.data(), [now] { return now; });
        QCOMPARE(result.notifications.size(), 1);
        // Too old to ring is not too old to list: the entry is an ordinary notification in every
        // row.
        QCOMPARE(result.notifications[0].size(), 1);
        // The calls signal is emitted once even if no call is ringing, with an empty list.
        QCOMPARE(result.calls.size(), 1);
        QCOMPARE(result.calls[0].size(), incoming ? 1 : 0);
        if (incoming) {
            // As it was before its reply and dismiss links were added.
            QCOMPARE(result.calls[0][0].id, 5);
            QVERIFY(result.calls[0][0].links.isEmpty());
            QCOMPARE(verbsOf(result.notifications[0][0]), QByteArrayList{"REPLY"});
        }
    }

    void etagSparesUnchangedLists_data()
    {
        QTest::addColumn<bool>("serverSendsEtag");
        QTest::newRow("server with ETags") << true;
        QTest::newRow("server without ETags") << false;
    }

    // Three fetches on one account state: the first learns the ETag, the second finds the list
    // unchanged, the third finds it grown. Without ETags each fetch delivers the whole list.
    void etagSparesUnchangedLists()
    {
        QFETCH(bool, serverSendsEtag);

        ParvellTest::ConnectedAccount connected;
        auto &model = connected.server->model;
        model.notificationsEtag = serverSendsEtag;
        model.defaultUser().notifications.append(
                notificationEntry(1, QStringLiteral("files"), QStringLiteral("3"), QStringLiteral("first")));

        const Fetch first = fetch(connected.state.data());
        QCOMPARE(first.notifications.size(), 1);
        // Read from the account state, because the handler that received it is already deleted.
        const QByteArray etag = connected.state->notificationsEtagResponseHeader();
        QCOMPARE(etag.isEmpty(), !serverSendsEtag);

        // Unchanged: a server with ETags answers 304 and only the end is told.
        const Fetch second = fetch(connected.state.data());
        // The second fetch must be the latest request in the log for last() to find it. In the row
        // without ETags both sides are empty.
        QCOMPARE(connected.server->log.entries().last().header("If-None-Match"), etag);
        QCOMPARE(second.finished, 1);
        // An unchanged answer emits neither list, not an empty one, so a receiver must keep what
        // it shows and not clear it.
        QCOMPARE(second.notifications.size(), serverSendsEtag ? 0 : 1);
        QCOMPARE(second.calls.size(), serverSendsEtag ? 0 : 1);

        model.defaultUser().notifications.append(
                notificationEntry(2, QStringLiteral("files"), QStringLiteral("4"), QStringLiteral("second")));
        const Fetch third = fetch(connected.state.data());
        QCOMPARE(third.notifications.size(), 1);
        // The full list comes again, not just the added entry, so a receiver replaces its list and
        // doesn't append.
        QCOMPARE(third.notifications[0].size(), 2);
        // The stored value has to move on with the list, or the following fetch would ask with an
        // outdated ETag.
        QVERIFY(connected.state->notificationsEtagResponseHeader() != etag || !serverSendsEtag);
    }

    // The situation strings are matched word for word in the test, and a row whose text matches
    // none would run as a normal fetch. Rows with started false expect no request.
    void fetchesThatEndEarly_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("requests");
        QTest::newRow("disconnected") << "disconnected" << false << 0;
        QTest::newRow("notifications switched off") << "switched off" << false << 0;
        QTest::newRow("capabilities not known yet") << "unknown capabilities" << true << 1;
        QTest::newRow("server error") << "server error" << true << 1;
        QTest::newRow("no list in the answer") << "no list" << true << 1;
    }

    // There are three outcomes. A refused start gives no signal; an error gives jobFinished alone;
    // a 200 answer gives jobFinished and both lists, even if there was nothing to read in it.
    void fetchesThatEndEarly()
    {
        QFETCH(QString, situation);
        QFETCH(bool, started);
        QFETCH(int, requests);

        ParvellTest::ConnectedAccount connected;
        const QString path = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
        connected.server->model.defaultUser().notifications.append(
                notificationEntry(1, QStringLiteral("files"), QStringLiteral("3"), QStringLiteral("first")));
        if (situation == QLatin1String("disconnected"))
            connected.state->setState(AccountState::Disconnected);
        // An empty map counts as "not known yet", so the fetch goes ahead. The map in the next
        // case has content but no entry for notifications, which counts as switched off.
        if (situation == QLatin1String("unknown capabilities"))
            connected.account->setCapabilities(QVariantMap());
        if (situation == QLatin1String("switched off"))
            connected.account->setCapabilities(QVariantMap{{QStringLiteral("core"), QVariantMap()}});
        if (situation == QLatin1String("server error"))
            connected.server->faults.addStatus("GET", path, 500);
        if (situation == QLatin1String("no list"))
            connected.server->faults.addStatus("GET", path, 200, R"({"ocs": {"meta": {"statuscode": 200}}})");
        // Earlier requests of the connection could otherwise be counted as this fetch's.
        connected.server->log.clear();

        const Fetch result = fetch(connected.state.data());
        QCOMPARE(result.started, started);
        // Holds for a refused start as well, so a caller mustn't delete the handler itself or use
        // it later.
        QVERIFY(result.deleted);
        QCOMPARE(connected.server->log.count("GET", path), requests);
        // Marks the rows where the list signals are emitted. For "no list" they carry an empty
        // list, which tells a receiver to show nothing, unlike the silence after a server error.
        const bool answered
                = situation == QLatin1String("unknown capabilities") || situation == QLatin1String("no list");
        QCOMPARE(result.finished, started ? 1 : 0);
        QCOMPARE(result.notifications.size(), answered ? 1 : 0);
        QCOMPARE(result.calls.size(), answered ? 1 : 0);
        if (answered)
            QCOMPARE(result.notifications[0].size(), situation == QLatin1String("no list") ? 0 : 1);
    }

    // The handler must outlast its account state long enough to report its end, without touching
    // the state or delivering its notifications.
    void accountRemovedWhileFetching()
    {
        ParvellTest::ConnectedAccount connected;
        connected.server->model.defaultUser().notifications.append(
                notificationEntry(1, QStringLiteral("files"), QStringLiteral("3"), QStringLiteral("first")));
        QPointer<AccountState> state = connected.state.data();
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(state);
        // The spies keep their records after the handler is deleted, which is when they are read.
        QSignalSpy lists(handler.data(), &ServerNotificationHandler::newNotificationList);
        QSignalSpy finished(handler.data(), &ServerNotificationHandler::jobFinished);
        // The call returns with the request under way. No event loop runs before the state is
        // reset, so the answer can't be handled first.
        QVERIFY(handler->startFetchNotifications());
        // The answer is on its way; the account goes before it arrives.
        connected.state.reset();
        // Confirms that the state is really destroyed at this point and that nothing else keeps it
        // alive, the handler included.
        QVERIFY(state.isNull());
        QVERIFY(QTest::qWaitFor([&] { return handler.isNull(); }, 10000));
        // The end is still reported, and once, so whoever counts running fetches gets back to
        // zero. No list may come from an account that is gone.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(lists.size(), 0);
    }
};

QTEST_MAIN(TestNotificationHandler)
#include "testnotificationhandler.moc"
