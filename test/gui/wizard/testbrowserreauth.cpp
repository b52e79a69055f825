/*
 * Drives the browser re-login through a BrowserReAuthController, alone or inside a
 * BrowserReAuthWindow, against a test server, and checks which logins come back as new
 * credentials. A replaced browser opener records the login links in _opened; the last path segment
 * of a link is the token with which a test grants that login on the server model. A poll then
 * brings the outcome, seen as the credentialsReady signal or as an error text. The opener is
 * global to the process and captures the fixture, so init() installs it and cleanup() takes it out
 * again around each test.
 */
#include "account.h"
#include "browserreauthcontroller.h"
#include "browserreauthwindow.h"
#include "guiutility.h"
#include "headlessbrowser.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "qmlwarningguard.h"
#include "server.h"
#include "systray.h"
#include "trayqmltypes.h"
#include "waitfor.h"

#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace HKV;
using namespace ParvellTest;

class TestBrowserReAuth : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Made first in init() and reset last in cleanup(), so it also spans the teardown of the
    // account and the deferred deletes.
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    // Servers of tests that are over. cleanup() moves them here instead of destroying them, and
    // cleanupTestCase() frees them together after a last round of deferred deletes.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    // Made on the current _server, so it is released before that server is moved away.
    // loginInTheBrowser() uses an account of its own instead.
    AccountPtr _account;
    // The links handed to the opener, in order. Its size tells how often the browser was opened; a
    // retry's link is the last entry.
    QList<QUrl> _opened;

    // Section -1 is the text after the last slash: a path of /a/b/xyz gives xyz. A query is not
    // part of path() and so cannot end up in the token.
    QString loginToken(const QUrl &link) const { return link.path().section(QLatin1Char('/'), -1); }

    // The controller's flow has opened the login page in the browser.
    bool waitForLoginPage(BrowserReAuthController &controller)
    {
        // The opened link alone is not enough: the tests go on to poll or cancel, so the
        // controller must also report that it is polling. Gives false after 10 seconds.
        return QTest::qWaitFor([&] { return !_opened.isEmpty() && controller.authPolling(); }, 10000);
    }

private Q_SLOTS:
    // Registered once for the whole run, before a test creates the tray engine.
    void initTestCase() { registerTrayQmlTypes(); }

    void init()
    {
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
        _server = std::make_unique<TestServer::Server>();
        _account = NetworkTest::inProcessAccount(*_server);
        // The name that a granted login is measured against.
        _account->setDavUser(QStringLiteral("alice"));
        _opened.clear();
        // Returning true reports the link as opened, so the flow goes on to poll although no
        // browser runs.
        Utility::setBrowserOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    void cleanup()
    {
        // Dropped before anything else: in loginInTheBrowser() the opener refers to locals of the
        // test, which no longer exist here.
        Utility::setBrowserOpener({});
        // Released before the flush, so that objects which go through deleteLater() along with the
        // account are deleted within this test.
        _account.reset();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
        _qmlWarnings.reset();
    }

    void cleanupTestCase()
    {
        // Deletions still pending are carried out while the servers exist; only then may the
        // servers go.
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // The login is delivered only when it is the account's own: the same user on the same
    // server. Another login leaves the account as it was and the window open for a new try.
    void loginMustBeTheAccountsOwn_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("grantedUser");
        // The address that the server gives as its own in the answer to the login. Empty means no
        // override.
        QTest::addColumn<QString>("serverOverride");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("same user and server") << "https://parvell.test"
                                              << "alice"
                                              << "" << true;
        // Differences in spelling only: 443 is the default port of https, host names ignore case,
        // and a lone slash is the same as no path.
        QTest::newRow("trailing slash and default port") << "https://parvell.test/"
                                                         << "alice"
                                                         << "https://PARVELL.test:443" << true;
        // Accepted, and delivered in the spelling that was typed, not in the account's.
        QTest::newRow("user name in other case") << "https://parvell.test"
                                                 << "Alice"
                                                 << "" << true;
        // The test body adds bob to the server, so the login itself succeeds and only the
        // comparison with the account can refuse it.
        QTest::newRow("another user") << "https://parvell.test"
                                      << "bob"
                                      << "" << false;
        // Only the address in the answer is foreign; the login still runs on the test server.
        QTest::newRow("another host") << "https://parvell.test"
                                      << "alice"
                                      << "https://evil.test" << false;
        QTest::newRow("another path") << "https://parvell.test"
                                      << "alice"
                                      << "https://parvell.test/other" << false;
        // The account's address names no port and so means 443, which 8443 does not match.
        QTest::newRow("another port") << "https://parvell.test"
                                      << "alice"
                                      << "https://parvell.test:8443" << false;
        // The login flow itself refuses a plain-http answer to an https login; an http account
        // that is answered with https is another server all the same.
        QTest::newRow("another scheme") << "http://parvell.test"
                                        << "alice"
                                        << "https://parvell.test" << false;
        // A share link as the server would make the account a public-link account.
        QTest::newRow("share link") << "https://parvell.test"
                                    << "alice"
                                    << "https://parvell.test/s/abc" << false;
    }

    // Grants one login and waits for its outcome. Accepted rows end with the credentials; refused
    // rows go on to a second login on the same controller.
    void loginMustBeTheAccountsOwn()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, grantedUser);
        QFETCH(QString, serverOverride);
        QFETCH(bool, accepted);
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("bobsecret"));
        _account->setUrl(QUrl(accountUrl));
        _server->model.loginFlow.serverUrlOverride = serverOverride;

        BrowserReAuthController controller(_account.data());
        QSignalSpy ready(&controller, &BrowserReAuthController::credentialsReady);
        QSignalSpy cancelled(&controller, &BrowserReAuthController::cancelled);
        controller.start();
        QVERIFY(waitForLoginPage(controller));
        QCOMPARE(controller.loginUrl(), _opened.first());
        // The grant takes the lower-case name of a user the server model has. For the Alice row
        // the flow's name is changed afterwards, so that the poll answers with the typed spelling.
        QVERIFY(_server->model.loginFlow.grant(_server->model, loginToken(_opened.first()), grantedUser.toLower()));
        // The login name as the user typed it in the form.
        if (grantedUser != grantedUser.toLower())
            _server->model.loginFlow.flows.first().grantedUser = grantedUser;
        controller.pollNow();
        // Waits for either outcome, so that a wrong one fails in the checks below and not by
        // running into the timeout.
        QTRY_VERIFY(!ready.isEmpty() || !controller.errorText().isEmpty());

        // These hold for both outcomes: neither the address in the answer nor the typed name may
        // be written into the account. In the Alice row davUser stays alice.
        QCOMPARE(_account->url(), QUrl(accountUrl));
        QVERIFY(!_account->isPublicShareLink());
        QCOMPARE(_account->davUser(), QStringLiteral("alice"));
        QVERIFY(cancelled.isEmpty());
        if (accepted) {
            QCOMPARE(ready.size(), 1);
            QCOMPARE(ready.first().at(0).toString(), grantedUser);
            // The second argument is the secret. It has to be one of the app passwords the server
            // holds for its default user.
            QVERIFY(_server->model.defaultUser().appPasswords.contains(ready.first().at(1).toString()));
            QVERIFY(controller.finished());
            QVERIFY(controller.errorText().isEmpty());
        } else {
            QVERIFY(ready.isEmpty());
            QVERIFY(!controller.finished());
            QVERIFY2(controller.errorText().contains(QLatin1String("Please log in with that account")),
                     qPrintable(controller.errorText()));
            QVERIFY(!controller.busy());
            QVERIFY(!controller.authPolling());
            // The user can try again with the right account.
            _server->model.loginFlow.serverUrlOverride.clear();
            // A retry is a new flow with a new token: the count of starts rises by one and the
            // token comes from the second link.
            const int started = _server->model.loginFlow.startCount;
            controller.openBrowserLogin();
            // The old refusal is cleared at once, before the new link has arrived.
            QVERIFY(controller.errorText().isEmpty());
            QTRY_COMPARE(_opened.size(), 2);
            QCOMPARE(_server->model.loginFlow.startCount, started + 1);
            QTRY_VERIFY(controller.authPolling());
            // The row with the http account ends once the new flow polls; the https rows go on to
            // a login that is delivered.
            if (QUrl(accountUrl).scheme() == QLatin1String("https")) {
                QVERIFY(_server->model.loginFlow.grant(_server->model, loginToken(_opened.last()),
                                                       QStringLiteral("alice")));
                controller.pollNow();
                // Still one signal in total: the refused login before it added none.
                QTRY_COMPARE(ready.size(), 1);
                QCOMPARE(ready.first().at(0).toString(), QStringLiteral("alice"));
            }
        }
    }

    // A cancel ends the flow: a result already on its way is dropped, and nothing is sent any more.
    void cancelEndsTheFlow()
    {
        BrowserReAuthController controller(_account.data());
        QSignalSpy ready(&controller, &BrowserReAuthController::credentialsReady);
        QSignalSpy cancelled(&controller, &BrowserReAuthController::cancelled);
        QSignalSpy finished(&controller, &BrowserReAuthController::finishedChanged);
        controller.start();
        QVERIFY(waitForLoginPage(controller));
        controller.cancel();
        // Counted without running the event loop in between, so cancel() has to signal before it
        // returns.
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(controller.finished());
        QVERIFY(!controller.busy());
        QVERIFY(!controller.authPolling());
        // The flow's result reaches the controller queued: one that comes after the cancel.
        controller.slotAuthResult(Flow2Auth::LoggedIn, {}, QStringLiteral("alice"), QStringLiteral("secret"));
        // In a live flow this status sets busy(), as statesFollowTheFlow() shows; after the cancel
        // it must not.
        controller.slotStatusChanged(Flow2Auth::FetchingToken, 0);
        QVERIFY(ready.isEmpty());
        QVERIFY(!controller.busy());

        // Taken after the cancel, so that the flow's own requests do not count. The calls below
        // must add none.
        const int requests = _server->log.entries().size();
        controller.cancel();
        controller.pollNow();
        controller.openBrowserLogin();
        controller.copyLoginLink();
        // Even start() does not revive a finished controller. A second cancelled or
        // finishedChanged signal, a request or another opened link would show in the counts below.
        controller.start();
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(_server->log.entries().size(), requests);
        QCOMPARE(_opened.size(), 1);
    }

    // The texts and states of the page, from the flow's signals.
    void statesFollowTheFlow()
    {
        // start() is not called: the test calls the slots itself and so decides the order of the
        // statuses without a server's answer.
        BrowserReAuthController controller(_account.data());
        QSignalSpy busy(&controller, &BrowserReAuthController::busyChanged);
        controller.setInfoText(QStringLiteral("logged out"));
        // Created after the first setInfoText(), so it sees only the second one, which sets the
        // same text and must not signal.
        QSignalSpy info(&controller, &BrowserReAuthController::infoTextChanged);
        controller.setInfoText(QStringLiteral("logged out"));
        QVERIFY(info.isEmpty());

        controller.slotStatusChanged(Flow2Auth::FetchingToken, 0);
        QVERIFY(controller.busy());
        QVERIFY(!controller.authPolling());
        controller.slotStatusChanged(Flow2Auth::LinkCopied, 0);
        QVERIFY(!controller.busy());
        QVERIFY(controller.authPolling());
        // One change to true with FetchingToken and one back to false with LinkCopied.
        QCOMPARE(busy.size(), 2);

        // A browser that cannot be opened does not end the login: the user can still paste the
        // link, so polling goes on.
        controller.slotAuthResult(Flow2Auth::NotSupported, {}, {}, {});
        QCOMPARE(controller.errorText(),
                 QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
        QVERIFY(controller.authPolling());
        // An error shows the text it came with and stops the polling, but the controller is not
        // finished, which leaves room for another try.
        controller.slotAuthResult(Flow2Auth::Error, QStringLiteral("maintenance"), {}, {});
        QCOMPARE(controller.errorText(), QStringLiteral("maintenance"));
        QVERIFY(!controller.authPolling());
        QVERIFY(!controller.finished());
    }

    // Without the tray's QML engine there is no window: show() reports a cancel, once, from the
    // event loop, and the window object goes.
    void noEngineIsACancel()
    {
        // Holds only while no earlier test has created the engine. Qt Test runs the slots in the
        // order of their declaration, so this test has to stand before windowClosedBeforeLogin().
        QVERIFY(!Systray::instance()->trayEngine());
        LogCapture log;
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(_account);
        QVERIFY(log.contains(QStringLiteral("Cannot start browser re-authentication without a QML engine.")));
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        window->show();
        window->show();
        // Neither call of show() may signal by itself; the cancel comes only when the event loop
        // runs.
        QVERIFY(cancelled.isEmpty());
        // The window deletes itself, hence the QPointer. The spy outlives it and keeps its count.
        QTRY_VERIFY(!window);
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(_server->log.entries().isEmpty());
    }

    // The window in the tray's engine: shown twice it runs one login; closed before the login
    // it reports one cancel and goes.
    void windowClosedBeforeLogin()
    {
        Systray::instance()->createTrayEngine();
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(_account);
        window->setInfoText(QStringLiteral("You have been logged out."));
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        window->show();
        QVERIFY(window->window());
        QVERIFY(ParvellTest::waitForWindowExposed(window->window()));
        QTRY_COMPARE(_opened.size(), 1);
        QTRY_VERIFY(window->controller()->authPolling());
        // A second show() must neither start another flow nor open another link, as the two counts
        // below check.
        window->show();
        QCOMPARE(_server->model.loginFlow.startCount, 1);
        QCOMPARE(_opened.size(), 1);
        QCOMPARE(window->window()->property("title").toString(), QString());

        window->window()->close();
        QCOMPARE(cancelled.size(), 1);
        QTRY_VERIFY(!window);
        // Compared again after the deletion, which must not report a second cancel.
        QCOMPARE(cancelled.size(), 1);
    }

    // The whole re-login in chromium: the account's own login is delivered once and the window
    // goes; Escape afterwards does nothing. Another user's login is refused on the page and the
    // window stays for the right one.
    void loginInTheBrowser()
    {
        if (HeadlessBrowser::executable().isEmpty())
            QSKIP("chromium is not installed (tools/install-deps.sh installs it)");
        Systray::instance()->createTrayEngine();
        // The browser is a process of its own and reaches the server only through a real socket,
        // so this test also needs an account on the loopback address.
        QVERIFY(_server->startLoopback());
        _server->model.addUser(QStringLiteral("bob"), QStringLiteral("bobsecret"));
        AccountPtr account = NetworkTest::loopbackAccount(*_server);
        std::unique_ptr<HeadlessBrowser> browser;
        // Replaces the opener from init(). Each link gets a new browser in place of the one
        // before, and what open() returns is passed on as the opener's result.
        Utility::setBrowserOpener([&](const QUrl &url) {
            _opened.append(url);
            browser = std::make_unique<HeadlessBrowser>();
            return browser->open(url);
        });
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(account);
        QSignalSpy ready(window.data(), &BrowserReAuthWindow::credentialsReady);
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        // Escape while the delivered login is still on screen: the controller is done.
        bool escaped = false;
        // Runs inside the emission, while the window still exists. A QVERIFY that fails here
        // leaves only the lambda, with escaped still false, which the check near the end of the
        // test catches.
        connect(window.data(), &BrowserReAuthWindow::credentialsReady, this, [&] {
            QVERIFY(window->window());
            QTest::keyClick(window->window(), Qt::Key_Escape);
            escaped = true;
        });
        window->show();
        QVERIFY(ParvellTest::waitForWindowExposed(window->window()));
        QVERIFY(ParvellTest::waitForWindowActive(window->window()));
        // Gone with the window once the login is taken: polled only while it lives.
        QPointer<BrowserReAuthController> controller = window->controller();

        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 1, HeadlessBrowser::stepTimeoutMs);
        QVERIFY(browser->connectToPage(_opened.last()));
        QVERIFY(browser->submitLoginForm(QStringLiteral("bob"), QStringLiteral("bobsecret")));
        // The macro evaluates its condition again and again, so the comma expression polls in each
        // round until the submitted form has taken effect.
        QTRY_VERIFY_WITH_TIMEOUT((controller->pollNow(), !controller->errorText().isEmpty()),
                                 HeadlessBrowser::pageTimeoutMs);
        QVERIFY(ready.isEmpty());
        QVERIFY(window);
        QCOMPARE(account->url(), _server->loopbackUrl());

        controller->openBrowserLogin();
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 2, HeadlessBrowser::stepTimeoutMs);
        QVERIFY(browser->connectToPage(_opened.last()));
        QVERIFY(browser->submitLoginForm(QStringLiteral("alice"), QStringLiteral("secret")));
        // The accepted login takes the window and its controller away, possibly between two
        // rounds, so the pointer is tested before each poll. void() gives both branches of the
        // conditional the same type.
        QTRY_VERIFY_WITH_TIMEOUT(((controller ? controller->pollNow() : void()), !ready.isEmpty()),
                                 HeadlessBrowser::pageTimeoutMs);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(0).toString(), QStringLiteral("alice"));
        QVERIFY(_server->model.defaultUser().appPasswords.contains(ready.first().at(1).toString()));
        QVERIFY(escaped);
        QTRY_VERIFY(!window);
        // Neither the Escape key nor the window's own end may turn a delivered login into a
        // cancel.
        QVERIFY(cancelled.isEmpty());
    }
};

// Supplies main(). The moc include below it is needed because a class with Q_OBJECT is defined in
// this source file.
QTEST_MAIN(TestBrowserReAuth)
#include "testbrowserreauth.moc"
