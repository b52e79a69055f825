/*
 * Drives the push notification client of an account against a loopback web socket server and
 * checks its signals, its retries, and its limits on what it reads and where it connects. Most
 * tests call startPush for a server and an account, then connectPush, which hands over the
 * capabilities and so creates the client, and then attach a SignalLog. The log has to be attached
 * before the event loop runs again, because socket events arrive only there. Results are read from
 * the log, from spies on the account and from the counters of the push server.
 */
#include "account.h"
#include "configfile.h"
#include "dummycredentials.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "scratchdir.h"
#include "server.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace HKV;
using HKV::TestServer::PushServer;
using HKV::TestServer::Server;

namespace {

// User name and password as the push service sees them; no HTTP is sent in these tests.
class PushCredentials : public DummyCredentials
{
    Q_OBJECT
public:
    PushCredentials(const QString &user, const QString &password)
        : _user(user)
        , _password(password)
    { }
    QString user() const override { return _user; }
    QString password() const override { return _password; }

private:
    QString _user;
    QString _password;
};

// The user is alice in both the DAV user and the credentials. The default password is the text
// that the login test later expects among the messages the push server received.
AccountPtr accountAt(const QUrl &url, const QString &password = QStringLiteral("secret"))
{
    auto account = Account::create();
    account->setUrl(url);
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new PushCredentials(QStringLiteral("alice"), password));
    return account;
}

// Builds the nested map of a capabilities document by hand: notify_push holds the list of types,
// and endpoints.websocket holds the URL as text. It serves the tests that need an endpoint other
// than the one the server announces.
QVariantMap pushCapabilities(const QUrl &endpoint)
{
    return QVariantMap{{QStringLiteral("notify_push"),
                        QVariantMap{{QStringLiteral("type"),
                                     QStringList{QStringLiteral("files"), QStringLiteral("activities"),
                                                 QStringLiteral("notifications")}},
                                    {QStringLiteral("endpoints"),
                                     QVariantMap{{QStringLiteral("websocket"), endpoint.toString()}}}}}};
}

// Every signal of the client, in the order it came.
class SignalLog : public QObject
{
public:
    // Only signals sent after construction are recorded. The log is the context object of each
    // connection, so the connections end with the log and no lambda can touch a destroyed list.
    // Q_OBJECT is not needed, since the class declares no signals or slots.
    explicit SignalLog(PushNotifications *push)
    {
        connect(push, &PushNotifications::ready, this, [this] { events.append(QStringLiteral("ready")); });
        connect(push, &PushNotifications::filesChanged, this, [this] { events.append(QStringLiteral("files")); });
        connect(push, &PushNotifications::activitiesChanged, this,
                [this] { events.append(QStringLiteral("activities")); });
        connect(push, &PushNotifications::notificationsChanged, this,
                [this] { events.append(QStringLiteral("notifications")); });
        // The ids become part of the event text, so [4,2] is recorded as "fileIds 4,2" and a
        // comparison also covers their number and order.
        connect(push, &PushNotifications::fileIdsChanged, this, [this](Account *, const QList<qint64> &ids) {
            QStringList text;
            for (qint64 id : ids)
                text.append(QString::number(id));
            events.append(QStringLiteral("fileIds ") + text.join(QLatin1Char(',')));
        });
        connect(push, &PushNotifications::authenticationFailed, this,
                [this] { events.append(QStringLiteral("authenticationFailed")); });
        connect(push, &PushNotifications::connectionLost, this,
                [this] { events.append(QStringLiteral("connectionLost")); });
    }
    // Matches whole entries only: "fileIds" does not count an entry "fileIds 1".
    int count(const QString &event) const { return int(events.count(event)); }
    QStringList events;
};

// A message of exactly size bytes that the client would act on if it read it.
QString fileIdsMessage(qsizetype size)
{
    // The opening text has 17 characters. For a size of 100, 82 blanks and the closing bracket
    // follow: 17 + 82 + 1 = 100. Blanks are legal white space in JSON, so the list still holds the
    // single id 1. All characters are ASCII, which makes characters and UTF-8 bytes the same
    // count. The size must be at least 18.
    QString message = QStringLiteral("notify_file_id [1");
    message += QString(size - message.size() - 1, QLatin1Char(' '));
    return message + QLatin1Char(']');
}

} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;

    // The server with its push service on its own origin, and an account of it.
    struct Setup
    {
        // Declared first and therefore destroyed last: the account goes away while its server
        // still exists.
        std::unique_ptr<Server> server = std::make_unique<Server>();
        AccountPtr account;
        PushServer *push = nullptr;
    };

    // Returns null if the server cannot listen, and a Setup with a null push if the push service
    // did not start, so callers check both. No capabilities are set yet, which leaves room to
    // prepare rejected logins or silent pings before a client exists.
    static std::unique_ptr<Setup> startPush(const QString &password = QStringLiteral("secret"))
    {
        auto setup = std::make_unique<Setup>();
        if (!setup->server->startLoopback())
            return {};
        setup->push = setup->server->startPush();
        setup->account = accountAt(setup->server->loopbackUrl(), password);
        // Kept short so that a reconnect fits well into the five seconds that QTRY_COMPARE waits
        // by default.
        setup->account->setPushNotificationsReconnectInterval(50);
        return setup;
    }

    // The capabilities are read from the server's model at this moment, so the push service has to
    // be started first. The returned pointer is good only while the account keeps this client;
    // capabilities with a refused endpoint take it away.
    static PushNotifications *connectPush(Setup &setup)
    {
        setup.account->setCapabilities(setup.server->model.capabilities.toVariantMap());
        return setup.account->pushNotifications();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Capabilities write the update channel into the settings.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
    }

    // Runs after each data row too, and also when a check has ended the row early. It takes back
    // the logging rule that unansweredPingSetsUpAgain sets and lets objects waiting for deletion
    // go before the next row starts.
    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
        NetworkTest::flushDeferredDeletes();
    }

    void messageTable_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("files") << "notify_file" << QStringList{"files"};
        QTest::newRow("activity") << "notify_activity" << QStringList{"activities"};
        QTest::newRow("notification") << "notify_notification" << QStringList{"notifications"};
        QTest::newRow("file ids") << "notify_file_id [1,2,3]" << QStringList{"fileIds 1,2,3"};
        // The id lies just below 2^53 = 9007199254740992, the range in which a double holds each
        // whole number exactly, so it must arrive without rounding.
        QTest::newRow("file ids beyond 32 bits")
                << "notify_file_id [9007199254740000]" << QStringList{"fileIds 9007199254740000"};
        // A number that is no whole 64-bit value still counts as an id and is reported as 0,
        // whereas a string in the list is left out.
        QTest::newRow("fraction becomes 0") << "notify_file_id [1.5]" << QStringList{"fileIds 0"};
        QTest::newRow("beyond 64 bits becomes 0") << "notify_file_id [1e30]" << QStringList{"fileIds 0"};
        QTest::newRow("strings skipped") << "notify_file_id [4,\"5\",6]" << QStringList{"fileIds 4,6"};
        // Without a single number there is no signal at all, rather than one with an empty list.
        // The same holds for an object and for a list of strings.
        QTest::newRow("empty list") << "notify_file_id []" << QStringList();
        QTest::newRow("object") << "notify_file_id {\"a\":1}" << QStringList();
        QTest::newRow("only strings") << "notify_file_id [\"1\"]" << QStringList();
        QTest::newRow("not JSON") << "notify_file_id nope" << QStringList();
        // The blank belongs to the prefix. The other notices are compared as whole texts and with
        // case, so one extra blank or a capital letter makes them unknown.
        QTest::newRow("prefix without blank") << "notify_file_id[1]" << QStringList();
        QTest::newRow("trailing blank") << "notify_file " << QStringList();
        QTest::newRow("capital letter") << "Notify_file" << QStringList();
        QTest::newRow("authenticated with blank") << "authenticated " << QStringList();
        QTest::newRow("unknown") << "hello" << QStringList();
    }

    // Messages go straight into the receiving method, so no server is needed. The signals are sent
    // before the call returns, which is why nothing here waits.
    void messageTable()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, events);

        auto account = accountAt(QUrl(QStringLiteral("http://127.0.0.1:1")));
        PushNotifications push(account.data());
        SignalLog log(&push);
        ParvellTest::LogCapture capture;
        push.onWebSocketTextMessageReceived(message);
        QCOMPARE(log.events, events);
        QVERIFY(capture.contains(QStringLiteral("Received push notification:")));
        // Only text that is no JSON gives the parse error. An object or a list of strings parses
        // well and is dropped without this line, so the right side is true for one row.
        QCOMPARE(capture.contains(QStringLiteral("could not parse received list of file IDs error=")),
                 message == QLatin1String("notify_file_id nope"));
        // Not one row logs the client in; "authenticated " with its blank is no login answer
        // either.
        QVERIFY(!push.isReady());
    }

    void authenticatesListensAndNotifies()
    {
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        // Created before the client, so the signal cannot come unseen.
        QSignalSpy accountReady(setup->account.data(), &Account::pushNotificationsReady);
        PushNotifications *push = connectPush(*setup);
        QVERIFY(push);
        SignalLog log(push);

        QVERIFY(accountReady.wait(10000));
        QVERIFY(push->isReady());
        // One signal of each kind follows ready although the test has not asked the server for a
        // notice yet. Listeners can thus look for changes from before the login.
        QCOMPARE(log.events, (QStringList{"ready", "files", "notifications", "activities"}));
        // Waits, because the listen message may still be on its way when the client is already
        // ready. The order matters: user, password, then the request for file ids.
        QTRY_COMPARE(setup->push->received(), (QStringList{"alice", "secret", "listen notify_file_id"}));

        // Drops the signals of the login, so that the next comparison sees only the four notices.
        log.events.clear();
        setup->push->notifyFileIds({4, 2});
        setup->push->notifyFiles();
        setup->push->notifyActivity();
        setup->push->notifyNotification();
        QTRY_COMPARE(log.events, (QStringList{"fileIds 4,2", "files", "activities", "notifications"}));
        QCOMPARE(setup->push->connectionCount(), 1);
    }

    void rejectedLoginsAreRetriedTwice()
    {
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        // Three refusals use up the first login and both retries. With two, the third login would
        // succeed, as successfulLoginResetsRejections shows.
        setup->push->rejectNextLogins(3);
        QSignalSpy disabled(setup->account.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = connectPush(*setup);
        push->setReconnectTimerInterval(10);
        SignalLog log(push);

        // The list is compared as a whole: the first two refusals leave no event, and only the
        // last one is reported.
        QTRY_COMPARE(log.events, QStringList{"authenticationFailed"});
        QCOMPARE(setup->push->connectionCount(), 3);
        QCOMPARE(disabled.count(), 1);
        QVERIFY(!push->isReady());
        // Given up: the connection is closed by the client, which is no lost connection.
        QTRY_COMPARE(setup->push->connectedClients(), 0);
        QCOMPARE(log.count(QStringLiteral("connectionLost")), 0);
    }

    void successfulLoginResetsRejections()
    {
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        // Logins one and two are refused and the third is accepted, which gives the three
        // connections checked below.
        setup->push->rejectNextLogins(2);
        PushNotifications *push = connectPush(*setup);
        push->setReconnectTimerInterval(10);
        SignalLog log(push);
        QTRY_COMPARE(log.count(QStringLiteral("ready")), 1);
        QCOMPARE(setup->push->connectionCount(), 3);

        // Two more rejections would be the fourth and fifth without the reset.
        setup->push->rejectNextLogins(1);
        // An error text on a logged-in connection is handled like a refused login. The client
        // connects a fourth time, is refused once more and gets in on the fifth, so the count goes
        // from 3 to 5. These two refusals stay within the two retries because the login between
        // them and the earlier ones started the count anew.
        setup->push->send(QStringLiteral("err: Invalid credentials"));
        QTRY_COMPARE(log.count(QStringLiteral("ready")), 2);
        QCOMPARE(setup->push->connectionCount(), 5);
        QCOMPARE(log.count(QStringLiteral("authenticationFailed")), 0);
    }

    void unansweredPingSetsUpAgain_data()
    {
        QTest::addColumn<bool>("answerPings");
        QTest::addColumn<int>("interval");
        // A pong must come within the interval: a loaded machine can hold the event loop for a while.
        QTest::newRow("pongs") << true << 1500;
        // No pong ever comes here, so a short interval only makes the row faster.
        QTest::newRow("no pongs") << false << 40;
    }

    void unansweredPingSetsUpAgain()
    {
        QFETCH(bool, answerPings);
        QFETCH(int, interval);
        // The line about a pong in time is looked for below and needs the debug output of this
        // category.
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.sync.pushnotifications.debug=true"));
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        setup->push->setAnswerPings(answerPings);
        ParvellTest::LogCapture capture;
        PushNotifications *push = connectPush(*setup);
        // Set before the event loop runs again, and so before the login can finish.
        push->setPingInterval(interval);
        SignalLog log(push);

        if (answerPings) {
            // Two pongs show that pinging goes on after an answered ping. At 1500 ms an interval
            // they take about three seconds, so the limit is wider than the default five.
            QTRY_VERIFY_WITH_TIMEOUT(capture.count(QStringLiteral("Pong received in time")) >= 2, 10000);
            QCOMPARE(setup->push->connectionCount(), 1);
            QCOMPARE(log.count(QStringLiteral("ready")), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("ready")) >= 2, 10000);
            // A lower bound only, because the server stays silent and further rounds may follow
            // while the test waits.
            QVERIFY(setup->push->connectionCount() >= 2);
            QVERIFY(capture.contains(
                    QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")));
        }
        // Replacing a connection after a missing pong is the client's own doing and is not
        // reported as a loss.
        QCOMPARE(log.count(QStringLiteral("connectionLost")), 0);
    }

    void oversizeFramesCloseTheConnection_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<quint64>("frameSize");
        QTest::addColumn<bool>("refused");

        const auto maxFrame = qsizetype(PushNotifications::maxIncomingFrameSize);
        const auto maxMessage = qsizetype(PushNotifications::maxIncomingMessageSize);
        // A frame size equal to the message size sends everything in one frame, which tests the
        // limit for frames. The last two rows cut the message into frames of 64 KiB, so that only
        // the total decides; the accepted one of them shows that such frames pass.
        QTest::newRow("largest frame") << maxFrame << quint64(maxFrame) << false;
        QTest::newRow("frame too large") << maxFrame + 1 << quint64(maxFrame + 1) << true;
        QTest::newRow("largest message in frames") << maxMessage << quint64(64 * 1024) << false;
        QTest::newRow("message too large in frames") << maxMessage + 1 << quint64(64 * 1024) << true;
    }

    void oversizeFramesCloseTheConnection()
    {
        QFETCH(qsizetype, size);
        QFETCH(quint64, frameSize);
        QFETCH(bool, refused);

        auto setup = startPush();
        QVERIFY(setup && setup->push);
        QSignalSpy disabled(setup->account.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = connectPush(*setup);
        SignalLog log(push);
        QTRY_COMPARE(log.count(QStringLiteral("ready")), 1);
        log.events.clear();

        // The notice after the large one tells when the large one was read (or skipped).
        setup->push->send(fileIdsMessage(size), frameSize);
        setup->push->notifyActivity();
        if (refused) {
            // Neither "fileIds 1" nor "activities" may appear: the large message is not acted on,
            // and the notice behind it is not read from the closed connection.
            QTRY_COMPARE(log.events, QStringList{"connectionLost"});
            QCOMPARE(disabled.count(), 1);
            QTRY_COMPARE(setup->push->connectedClients(), 0);
        } else {
            // "fileIds 1" proves that the message was read to its end, because without the closing
            // bracket it would not parse.
            QTRY_COMPARE(log.events, (QStringList{"fileIds 1", "activities"}));
            QCOMPARE(setup->push->connectedClients(), 1);
        }
    }

    void tlsEndpoint_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted authority") << true;
        QTest::newRow("unknown authority") << false;
    }

    void tlsEndpoint()
    {
        QFETCH(bool, trusted);
        ParvellTest::ScratchDir certificates;
        Server server;
        // Serves TLS with certificates kept in the scratch directory, which gives the push service
        // a wss URL.
        QVERIFY(server.startLoopback(true, certificates.path()));
        PushServer *pushServer = server.startPush();
        QVERIFY(pushServer);
        QCOMPARE(pushServer->url().scheme(), QStringLiteral("wss"));

        // The push socket takes Qt's default TLS configuration, not the account's.
        const QSslConfiguration previousDefault = QSslConfiguration::defaultConfiguration();
        // Has to happen before the capabilities are set, because they create the client that
        // connects.
        if (trusted)
            QSslConfiguration::setDefaultConfiguration(server.certificates().clientConfiguration());
        auto account = accountAt(server.loopbackUrl());
        account->setCapabilities(server.model.capabilities.toVariantMap());
        SignalLog log(account->pushNotifications());
        if (trusted) {
            QTRY_COMPARE(log.count(QStringLiteral("ready")), 1);
            // Only the first two messages are compared, since the listen message may or may not
            // have arrived by now.
            QCOMPARE(pushServer->received().mid(0, 2), (QStringList{"alice", "secret"}));
        } else {
            // A failed TLS handshake ends in the same signal as a refused login. The empty list of
            // received messages shows that the user name and password were not sent.
            QTRY_COMPARE(log.events, QStringList{"authenticationFailed"});
            QCOMPARE(pushServer->received(), QStringList());
        }
        // The default configuration holds for the whole process, so it is put back for the tests
        // that follow.
        QSslConfiguration::setDefaultConfiguration(previousDefault);
    }

    void endpointRules_data()
    {
        QTest::addColumn<QUrl>("accountUrl");
        QTest::addColumn<QUrl>("endpoint");
        QTest::addColumn<bool>("accepted");

        // Without a port in the URL the default of the scheme counts, 443 for https and wss. An
        // endpoint with an explicit 443 is therefore on the same origin, and the path "/sub" plays
        // no part.
        const QUrl https(QStringLiteral("https://cloud.example/sub"));
        const QUrl http(QStringLiteral("http://cloud.example:8080"));
        QTest::newRow("wss on the account's origin") << https << QUrl("wss://cloud.example/push/ws") << true;
        QTest::newRow("explicit default port") << https << QUrl("wss://cloud.example:443/push/ws") << true;
        QTest::newRow("host in capitals") << https << QUrl("WSS://CLOUD.example/push/ws") << true;
        QTest::newRow("ws for https") << https << QUrl("ws://cloud.example/push/ws") << false;
        // Host and port match here, so the plain scheme alone is the reason for the refusal.
        QTest::newRow("ws on the port of https") << https << QUrl("ws://cloud.example:443/push/ws") << false;
        QTest::newRow("other host") << https << QUrl("wss://push.example/push/ws") << false;
        QTest::newRow("subdomain") << https << QUrl("wss://a.cloud.example/push/ws") << false;
        QTest::newRow("other port") << https << QUrl("wss://cloud.example:8443/push/ws") << false;
        QTest::newRow("ws for http") << http << QUrl("ws://cloud.example:8080/push/ws") << true;
        // Encryption may be added but not taken away: wss is accepted for an http account as long
        // as host and port agree.
        QTest::newRow("wss for http") << http << QUrl("wss://cloud.example:8080/push/ws") << true;
        // The default port of ws is 80 while the account is on 8080.
        QTest::newRow("ws for http, default port") << http << QUrl("ws://cloud.example/push/ws") << false;
        QTest::newRow("http scheme") << http << QUrl("http://cloud.example:8080/push/ws") << false;
        QTest::newRow("no endpoint") << https << QUrl() << false;
        QTest::newRow("no host") << https << QUrl("wss:///push/ws") << false;
    }

    void endpointRules()
    {
        QFETCH(QUrl, accountUrl);
        QFETCH(QUrl, endpoint);
        QFETCH(bool, accepted);
        QCOMPARE(PushNotifications::isAcceptableEndpoint(accountUrl, endpoint), accepted);
    }

    // The endpoint receives the password: a server naming another port or host gets nothing.
    void foreignEndpointGetsNoCredentials_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("own port") << "own port";
        QTest::newRow("other host") << "other host";
        QTest::newRow("plain for https") << "plain for https";
    }

    void foreignEndpointGetsNoCredentials()
    {
        QFETCH(QString, endpoint);
        Server server;
        QVERIFY(server.startLoopback());
        // The push service gets a port apart from the server's, so the row "own port" needs no
        // further change. The other two rows first make the ports equal, so that only the host or
        // only the scheme differs.
        PushServer *foreign = server.startPush(true);
        QVERIFY(foreign);
        QUrl accountUrl = server.loopbackUrl();
        QUrl pushUrl = foreign->url();
        if (endpoint == QLatin1String("other host")) {
            // The name localhost may lead to the same machine, but the hosts are compared as text.
            pushUrl.setHost(QStringLiteral("localhost"));
            accountUrl.setPort(pushUrl.port());
        } else if (endpoint == QLatin1String("plain for https")) {
            accountUrl.setScheme(QStringLiteral("https"));
            accountUrl.setPort(pushUrl.port());
        }
        auto account = accountAt(accountUrl);
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        ParvellTest::LogCapture capture;
        account->setCapabilities(pushCapabilities(pushUrl));
        // The refusal happens within setCapabilities, so the signal is already there without
        // waiting.
        QCOMPARE(disabled.count(), 1);
        // No client is left that could connect later on.
        QCOMPARE(account->pushNotifications(), nullptr);
        QVERIFY(capture.contains(QStringLiteral("Reject insecure push notifications websocket endpoint")));
        QCOMPARE(foreign->connectionCount(), 0);
    }

    void refusedEndpointRemovesTheClient()
    {
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        QVERIFY(connectPush(*setup));
        // The client is fully logged in first, so the test covers the removal of a working
        // connection and not of a pending one.
        QTRY_COMPARE(setup->push->authenticatedClients(), 1);

        // New capabilities that name another origin take the client away.
        QUrl elsewhere = setup->push->url();
        // Same host, next port. Nothing has to listen there, because the endpoint is refused
        // before a connection is tried.
        elsewhere.setPort(elsewhere.port() + 1);
        QSignalSpy disabled(setup->account.data(), &Account::pushNotificationsDisabled);
        setup->account->setCapabilities(pushCapabilities(elsewhere));
        QCOMPARE(disabled.count(), 1);
        QCOMPARE(setup->account->pushNotifications(), nullptr);
        // The server learns of the closed connection through the event loop, unlike the account,
        // whose client is gone at once.
        QTRY_COMPARE(setup->push->connectedClients(), 0);

        // No push offered: nothing is set up and nothing reported.
        setup->account->setCapabilities({});
        QCOMPARE(disabled.count(), 1);
        QCOMPARE(setup->account->pushNotifications(), nullptr);
    }

    void reconnectsAfterLostConnection()
    {
        auto setup = startPush();
        QVERIFY(setup && setup->push);
        QSignalSpy ready(setup->account.data(), &Account::pushNotificationsReady);
        QSignalSpy disabled(setup->account.data(), &Account::pushNotificationsDisabled);
        PushNotifications *push = connectPush(*setup);
        QTRY_COMPARE(ready.count(), 1);

        setup->push->dropConnections();
        QTRY_COMPARE(ready.count(), 2);
        // The loss is announced once as disabled, and the second ready takes it back.
        QCOMPARE(disabled.count(), 1);
        // The same client object connects again, so a pointer to it stays valid across a lost
        // connection.
        QCOMPARE(setup->account->pushNotifications(), push);
        QCOMPARE(setup->push->connectionCount(), 2);
        QTRY_COMPARE(setup->push->authenticatedClients(), 1);
    }
};

// The include of the moc output has to follow because classes with Q_OBJECT are defined in this
// source file itself.
QTEST_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
