/*
 * Runs Flow2Auth through the browser login: it requests a login link, hands it to a browser or the
 * clipboard, polls the server until access is granted, then reports user and app password through
 * result(). Most tests use an in-process server and a browser opener that records URLs in _opened;
 * the last one uses a loopback server and a real browser. Tests grant access on the server model
 * with the token from the link, then call the polling slots themselves instead of waiting for the
 * timer. Order matters: the token exists once the link has arrived, so tests wait for _opened
 * before they grant.
 */
#include "account.h"
#include "flow2auth.h"
#include "guiutility.h"
#include "headlessbrowser.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <vector>

using namespace HKV;
using ParvellTest::HeadlessBrowser;
using PollStatus = Flow2Auth::PollStatus;

namespace {

// In-process credentials that know a user name, for the prefill of the login link.
class NamedCredentials : public NetworkTest::InProcessCredentials
{
    Q_OBJECT
public:
    NamedCredentials(TestServer::Server &server, const QString &user)
        : NetworkTest::InProcessCredentials(server)
        , _user(user)
    { }
    QString user() const override { return _user; }

private:
    QString _user;
};

// Returns the same reply, still owned by the caller. A reply that has already finished will not
// emit finished() again, hence the check before waiting. After 10 seconds it is returned
// unfinished, so callers have to look at what it holds.
QNetworkReply *waitFor(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

// What a user's browser does with the login link: load the page, fill in its form and send it.
bool logInThroughForm(QNetworkAccessManager &nam, const QUrl &loginLink, const QString &user, const QString &password)
{
    std::unique_ptr<QNetworkReply> page(waitFor(nam.get(QNetworkRequest(loginLink))));
    const QString html = QString::fromUtf8(page->readAll());
    // The patterns depend on how the page is written: the token is found when name comes directly
    // before value, one space apart. If either match fails, nothing is posted and the login counts
    // as failed.
    const auto action = QRegularExpression(QStringLiteral("<form[^>]* action=\"([^\"]+)\"")).match(html);
    const auto state = QRegularExpression(QStringLiteral("name=\"stateToken\" value=\"([^\"]+)\"")).match(html);
    if (!action.hasMatch() || !state.hasMatch())
        return false;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("stateToken"), state.captured(1));
    form.addQueryItem(QStringLiteral("user"), user);
    form.addQueryItem(QStringLiteral("password"), password);
    // The form's action may be relative, so it is resolved against the link the page was loaded
    // from, as a browser does.
    QNetworkRequest request(loginLink.resolved(QUrl(action.captured(1))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> grant(waitFor(nam.post(request, form.query(QUrl::FullyEncoded).toUtf8())));
    // A reply that timed out or never got an answer has no status attribute; toInt() then gives 0,
    // and the result is false.
    return grant->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

} // namespace

class TestFlow2Auth : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Finished servers are kept until the whole run ends, because late network objects may still
    // refer to them.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    AccountPtr _account;
    // URLs handed to the recording opener since init(), in order. Tests that install another
    // opener leave it empty.
    QList<QUrl> _opened;

    // Turns statusChanged emissions into plain pairs of status and seconds, so that a whole
    // sequence can be compared at once, for example {Waiting, 3}, {Waiting, 2}.
    static QList<QPair<int, int>> statuses(const QSignalSpy &spy)
    {
        QList<QPair<int, int>> result;
        for (const auto &arguments : spy)
            result.append({arguments.at(0).toInt(), arguments.at(1).toInt()});
        return result;
    }

    // The login token is the last segment of the link the server made.
    QString loginToken(const QUrl &link) const { return link.path().section(QLatin1Char('/'), -1); }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        _account = NetworkTest::inProcessAccount(*_server);
        _opened.clear();
        // The opener is set for the whole process, not for one flow. Returning true tells the flow
        // that the browser did open, although nothing was started.
        Utility::setBrowserOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    void cleanup()
    {
        // Drops the opener first: it captures this, or in testBrowser() local variables that no
        // longer exist by now.
        Utility::setBrowserOpener({});
        // The account goes before the server it was built on, and pending deletions run while that
        // server is still owned here.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // With request logging on, neither the login link's token nor the app password reach the
    // log: the bodies of both requests are left out.
    void testLogHoldsNoSecret()
    {
        // The client's own network stack, which writes the request log.
        _account = NetworkTest::clientInProcessAccount(*_server);
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        // The guard restores the rules on every way out, including the early return of a failed
        // QVERIFY, so that request logging does not leak into later tests.
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ParvellTest::LogCapture log;
        Flow2Auth flow(_account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE(_opened.size(), 1);
        const QString token = loginToken(flow.loginLink());
        // Stands in for the user's login: the model grants the token directly, without a page or a
        // form.
        QVERIFY(_server->model.loginFlow.grant(_server->model, token, QStringLiteral("alice")));
        // The comma expression makes each retry tick the flow and then look at the spy, so the
        // countdown runs at the pace of the retries rather than in real seconds.
        QTRY_VERIFY((flow.slotPollTimerTimeout(), !result.isEmpty()));
        const QString appPassword = result.first().at(3).toString();
        // The search below means something only for real values, so both must be non-empty first.
        QVERIFY(!token.isEmpty() && !appPassword.isEmpty());
        // Shows that request logging was really on and bodies were replaced; without it the
        // absence of the secrets would prove nothing.
        QVERIFY(log.count(QStringLiteral("bytes redacted]")) >= 3);
        for (const QString &secret : {token, appPassword})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    // Not found three times, then the three values: no error on the way, the account moves to
    // the server URL the reply names, and polling ends.
    void testPollsUntilGranted()
    {
        // The account starts under /old while the server's reply will name /cloud, so the URL
        // check at the end can tell a move from an unchanged account.
        _server->model.basePath = QStringLiteral("/old");
        _account->setUrl(QUrl(QStringLiteral("https://parvell.test/old")));
        _server->model.loginFlow.serverUrlOverride = QStringLiteral("https://parvell.test/cloud");
        Flow2Auth flow(_account.data());
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE(_opened.size(), 1);
        QCOMPARE(_opened.first(), flow.loginLink());
        QCOMPARE(_server->log.entries().first().path, QStringLiteral("/old/index.php/login/v2"));
        // The login request is a POST without a body, and it must still state its length as 0.
        QCOMPARE(_server->log.entries().first().header("Content-Length"), QByteArray("0"));

        // Ticks come from the test (and perhaps the flow's own timer); each yields the next
        // status either way.
        const auto tickUntilPolled = [&](int polls) {
            // Ticks stop as soon as the wanted poll has been sent, so the lambda itself never
            // starts one too many. It then holds back until the last status has left Polling,
            // which means the reply has been handled.
            if (_server->model.loginFlow.pollCount < polls)
                flow.slotPollTimerTimeout();
            return _server->model.loginFlow.pollCount == polls && status.last().at(0).toInt() != PollStatus::Polling;
        };
        QTRY_VERIFY(tickUntilPolled(3));
        QVERIFY(result.isEmpty());
        QVERIFY(_server->model.loginFlow.grant(_server->model, loginToken(flow.loginLink()), QStringLiteral("alice")));
        QTRY_VERIFY((flow.slotPollTimerTimeout(), !result.isEmpty()));

        // Expected order: FetchingToken, Waiting 3, then four rounds of Waiting 2, Waiting 1,
        // Polling 0. The first three polls find no grant and start a new countdown at 3; the
        // fourth logs in and starts none. That makes 2 + 4 * 3 + 3 = 17 entries.
        QList<QPair<int, int>> expected{{PollStatus::FetchingToken, 0}, {PollStatus::Waiting, 3}};
        for (int round = 0; round < 4; ++round) {
            expected += {{PollStatus::Waiting, 2}, {PollStatus::Waiting, 1}, {PollStatus::Polling, 0}};
            if (round < 3)
                expected += {{PollStatus::Waiting, 3}};
        }
        QCOMPARE(statuses(status), expected);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.first().at(1).toString(), QString());
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
        const QString appPassword = result.first().at(3).toString();
        // The password must be one the server issued to this user, not just any non-empty text.
        QVERIFY(_server->model.defaultUser().appPasswords.contains(appPassword));
        QCOMPARE(_account->url(), QUrl(QStringLiteral("https://parvell.test/cloud")));
        // A finished flow drops its link, which is also how a caller can tell that there is
        // nothing left to open or copy.
        QVERIFY(flow.loginLink().isEmpty());

        // Done: further ticks send nothing.
        const int polls = _server->model.loginFlow.pollCount;
        flow.slotPollTimerTimeout();
        flow.slotPollNow();
        QCOMPARE(_server->model.loginFlow.pollCount, polls);
    }

    // A reply with status 200 but an empty appPassword counts as "not granted yet": no result and
    // no error, and the countdown starts again.
    void testIncompleteReplyIsNotYet()
    {
        // The added route answers the poll in place of the model's own login flow, so no grant is
        // needed here.
        _server->model.addRoute("POST", QStringLiteral("/index.php/login/v2/poll"),
                                [](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                                    TestServer::ServerResponse response;
                                    response.setBody(R"({"server":"https://parvell.test","loginName":"alice",)"
                                                     R"("appPassword":""})",
                                                     "application/json");
                                    return response;
                                });
        Flow2Auth flow(_account.data());
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.openBrowser();
        QTRY_COMPARE(_opened.size(), 1);
        flow.slotPollNow();
        // A 3 with Polling directly before it is the countdown restarted after the reply, not the
        // one that ran before the poll.
        QTRY_COMPARE(status.last().at(1).toInt(), 3);
        QCOMPARE(status.at(status.size() - 2).at(0).toInt(), int(PollStatus::Polling));
        QVERIFY(result.isEmpty());
    }

    // An https login must not end on a plain-http server; an http login is not checked.
    void testHttpsIsKept_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("https login, http server") << QStringLiteral("https://parvell.test") << false;
        QTest::newRow("http login, http server") << QStringLiteral("http://parvell.test") << true;
    }

    void testHttpsIsKept()
    {
        QFETCH(QString, accountUrl);
        QFETCH(bool, loggedIn);
        _account->setUrl(QUrl(accountUrl));
        // Makes the server name a plain-http address in its reply to the poll, whatever the
        // account's own scheme is.
        _server->model.loginFlow.serverUrlOverride = QStringLiteral("http://parvell.test");
        Flow2Auth flow(_account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE(_opened.size(), 1);
        QVERIFY(_server->model.loginFlow.grant(_server->model, loginToken(flow.loginLink()), QStringLiteral("alice")));
        flow.slotPollNow();
        QTRY_COMPARE(result.size(), 1);
        if (loggedIn) {
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
            QCOMPARE(_account->url(), QUrl(QStringLiteral("http://parvell.test")));
        } else {
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY(result.first().at(1).toString().contains(QLatin1String("does not start with HTTPS")));
            // A refused login must leave the account's URL as it was; the new address may be taken
            // over only after the check.
            QCOMPARE(_account->url(), QUrl(accountUrl));
        }
    }

    void testLoginRequestFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: no result at all

        // A 404 ends the attempt silently, while a 503 with the same empty body is reported as
        // maintenance mode.
        QTest::newRow("not found") << 404 << QByteArray() << QString();
        QTest::newRow("maintenance") << 503 << QByteArray() << QStringLiteral("maintenance mode");
        QTest::newRow("error member") << 500 << QByteArray(R"({"error":"broken"})")
                                      << QStringLiteral("An unexpected error occurred");
        QTest::newRow("not json") << 200 << QByteArray("<html>proxy</html>")
                                  << QStringLiteral("We couldn't parse the server response");
        // An empty object is no error, only no data.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QString();
    }

    void testLoginRequestFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        _server->faults.addStatus("POST", QStringLiteral("/index.php/login/v2"), status, body);
        Flow2Auth flow(_account.data());
        QSignalSpy statusSpy(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        // inFlight() can also be 0 before the request has gone out, so the count of POST requests
        // is awaited as well.
        QTRY_COMPARE(_server->log.inFlight(), 0);
        QTRY_COMPARE(_server->log.count("POST"), 1);
        // Gives the flow a chance to handle the finished reply. The rows without a message check
        // that nothing was reported, and an empty spy would otherwise only mean that it was looked
        // at too early.
        QCoreApplication::processEvents();
        if (message.isEmpty()) {
            QVERIFY(result.isEmpty());
        } else {
            QTRY_COMPARE(result.size(), 1);
            QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
            QVERIFY2(result.first().at(1).toString().contains(message), qPrintable(result.first().at(1).toString()));
        }
        // No Waiting entry follows: without a link and a token the countdown never begins.
        QCOMPARE(statuses(statusSpy), (QList<QPair<int, int>>{{PollStatus::FetchingToken, 0}}));
        QVERIFY(_opened.isEmpty());
        // Idle again: a new attempt is possible, polling is not.
        flow.slotPollNow();
        QCOMPARE(_server->model.loginFlow.pollCount, 0);
    }

    // Before a login link was requested there is no token, so both slots return without a status
    // change and without sending anything.
    void testPollNowWithoutToken()
    {
        Flow2Auth flow(_account.data());
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        flow.slotPollNow();
        flow.slotPollTimerTimeout();
        QVERIFY(status.isEmpty());
        QCOMPARE(_server->log.entries().size(), 0);
    }

    void testBrowserNotOpened()
    {
        Utility::setBrowserOpener([](const QUrl &) { return false; });
        Flow2Auth flow(_account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE(result.size(), 1);
        // A browser that does not open is reported as NotSupported rather than Error, and this
        // result does not end the flow.
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        // The link stays usable, and polling goes on.
        QVERIFY(!flow.loginLink().isEmpty());
        flow.slotPollNow();
        QTRY_COMPARE(_server->model.loginFlow.pollCount, 1);
        // Only http and https links reach the browser at all.
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("file:///etc/passwd"))));
    }

    void testUserPrefill_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("expectedUser");
        // The two rows sit on either side of the limit: version 24.0.0 gets the user name in the
        // link, 23.0.5 does not.
        QTest::newRow("24") << QStringLiteral("24.0.0") << QStringLiteral("user1");
        QTest::newRow("23") << QStringLiteral("23.0.5") << QString();
    }

    void testUserPrefill()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, expectedUser);
        _server->model.addRoute("POST", QStringLiteral("/index.php/login/v2"),
                                [](const TestServer::ServerRequest &, TestServer::ServerModel &) {
                                    TestServer::ServerResponse response;
                                    // The link already carries a query, so the user has to be
                                    // added to it: clientId=7 must survive next to user=user1.
                                    response.setBody(R"({"poll":{"token":"t","endpoint":"https://parvell.test/p"},)"
                                                     R"("login":"https://parvell.test/login?clientId=7"})",
                                                     "application/json");
                                    return response;
                                });
        // Replaces the account's credentials with ones that return a user name, since that is
        // where the prefill comes from.
        _account->setCredentials(new NamedCredentials(*_server, QStringLiteral("user1")));
        _account->setServerVersion(serverVersion);
        Flow2Auth flow(_account.data());
        flow.start();
        QTRY_COMPARE(_opened.size(), 1);
        const QUrlQuery query(_opened.first());
        QCOMPARE(query.queryItemValue(QStringLiteral("clientId")), QStringLiteral("7"));
        QCOMPARE(query.queryItemValue(QStringLiteral("user")), expectedUser);
        // queryItemValue() returns an empty string both for a missing item and for an empty one;
        // this check tells them apart, so that old servers get no bare "user=" in the link.
        QCOMPARE(query.hasQueryItem(QStringLiteral("user")), !expectedUser.isEmpty());
    }

    // The link goes to the clipboard; whoever pastes it into a browser logs in there.
    void testClipboard()
    {
        Flow2Auth flow(_account.data());
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.copyLinkToClipboard();
        // Copying also starts the polling: the countdown begins with Waiting 3 before LinkCopied
        // is announced.
        QTRY_COMPARE(status.size(), 3);
        QCOMPARE(statuses(status),
                 (QList<QPair<int, int>>{
                         {PollStatus::FetchingToken, 0}, {PollStatus::Waiting, 3}, {PollStatus::LinkCopied, 0}}));
        QVERIFY(_opened.isEmpty());
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, flow.loginLink().toString(QUrl::FullyEncoded));

        // A network manager of its own plays the browser, so the login reaches the flow through
        // the server alone.
        std::unique_ptr<QNetworkAccessManager> nam(_server->createAccessManager());
        QVERIFY(logInThroughForm(*nam, QUrl(copied), QStringLiteral("alice"), QStringLiteral("secret")));
        // Polls at once instead of waiting out the countdown; the grant was made by the form just
        // sent.
        flow.slotPollNow();
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
    }

    // The flow opens a real browser on the loopback server's login page; the test fills in the
    // page's form there and sends it.
    void testBrowser()
    {
        if (HeadlessBrowser::executable().isEmpty())
            QSKIP("chromium is not installed (tools/install-deps.sh installs it)");
        // A browser is a separate process and cannot reach the in-process server, so this test
        // listens on a real port and uses its own account instead of _account.
        QVERIFY(_server->startLoopback());
        auto account = NetworkTest::loopbackAccount(*_server);
        HeadlessBrowser browser;
        QUrl openedUrl;
        // The lambda refers to locals of this test. The flow is declared after them and is
        // therefore destroyed first, and cleanup() then replaces the opener.
        Utility::setBrowserOpener([&](const QUrl &url) {
            openedUrl = url;
            return browser.open(url);
        });

        Flow2Auth flow(account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(!openedUrl.isEmpty(), HeadlessBrowser::stepTimeoutMs);
        // An open login page alone must not log anyone in; the form has not been sent yet.
        QVERIFY(result.isEmpty());
        QVERIFY(browser.connectToPage(openedUrl));
        QVERIFY(browser.submitLoginForm(QStringLiteral("alice"), QStringLiteral("secret")));
        // The form's answer grants the flow on the server; the next poll then logs in.
        QTRY_VERIFY_WITH_TIMEOUT((flow.slotPollNow(), !result.isEmpty()), HeadlessBrowser::pageTimeoutMs);
        // The loop above may call slotPollNow() many times, yet the login is reported once.
        QCOMPARE(result.size(), 1);
        // The server granted before it answered the form: the browser may still be loading the
        // answer, or be between the two pages, when the flow has logged in.
        QVERIFY(browser.waitForGrantPage());
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
        QVERIFY(_server->model.defaultUser().appPasswords.contains(result.first().at(3).toString()));
        // Without an override the server names its own address, so the URL stays the same.
        QCOMPARE(account->url(), _server->loopbackUrl());
    }
};

// The clipboard needs a GUI application object, which QTEST_MAIN creates. The .moc include
// supplies the meta-object code for the Q_OBJECT classes defined in this source file.
QTEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
