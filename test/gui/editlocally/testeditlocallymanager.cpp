#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallytestutil.h"
#include "editlocallyverificationjob.h"
#include "logcapture.h"
#include "networktestutil.h"
#include "replygate.h"
#include "server.h"
#include "waitfor.h"
#include "webflowcredentials.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HKV;
using ParvellTest::LogCapture;

namespace {

QString tokenOf(int length, QChar filler = QLatin1Char('a'))
{
    QString token;
    for (int i = 0; i < length; ++i)
        token += i % 3 == 0 ? QChar(QLatin1Char('0' + i % 10)) : filler;
    return token;
}

const QString validToken = tokenOf(128, QLatin1Char('Z'));

// The message boxes shown so far, their texts; closes them.
QList<QPair<QString, QString>> takeMessageBoxes()
{
    QList<QPair<QString, QString>> texts;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            texts.append({box->text(), box->informativeText()});
            box->close();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}

// How the account reaches the test server.
enum class Stack {
    InProcess, // the server's own access manager
    Client, // the client's network stack with basic authentication, in process
    WebFlow, // the client's network stack with web-flow credentials, over loopback
};

// The test server with an account of its default user whose first connection check is over.
struct ServerAccount
{
    std::unique_ptr<TestServer::Server> server = std::make_unique<TestServer::Server>();
    AccountPtr account;
    AccountStatePtr state;

    explicit ServerAccount(Stack stack = Stack::InProcess)
        : account(makeAccount(*server, stack))
    {
        use(new AccountState(account));
    }
    static AccountPtr makeAccount(TestServer::Server &server, Stack stack)
    {
        switch (stack) {
        case Stack::InProcess:
            return NetworkTest::inProcessAccount(server);
        case Stack::Client:
            return NetworkTest::clientInProcessAccount(server);
        case Stack::WebFlow:
            break;
        }
        if (!server.startLoopback())
            qFatal("the loopback server does not start");
        AccountPtr account = NetworkTest::loopbackAccount(server);
        const auto &user = server.model.defaultUser();
        account->setCredentials(new WebFlowCredentials(user.id, user.password));
        return account;
    }
    void use(AccountState *accountState)
    {
        state = AccountStatePtr(accountState);
        // The state checks the server at once; the tests start from its answer.
        QCoreApplication::processEvents();
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
        server->log.clear();
    }
    ~ServerAccount()
    {
        PARVELL_WAIT_FOR([this] { return !state->isValidatorRunning(); });
        NetworkTest::flushDeferredDeletes();
    }
    TestServer::ServerModel::User &user() { return server->model.defaultUser(); }
};

} // namespace

namespace HKV {

class TestEditLocally : public QObject
{
    Q_OBJECT

    RecordingTray _tray;

    static int pendingVerifications() { return int(EditLocallyManager::instance()->_verificationJobsByToken.size()); }
    static EditLocallyVerificationJob *verification(const QString &token)
    {
        return EditLocallyManager::instance()->_verificationJobsByToken.value(token).data();
    }

    // The server issued the token for "Docs/a.txt"; the manager verifies a link of it.
    static EditLocallyVerificationJob *verifyIssuedToken(ServerAccount &fixture)
    {
        fixture.user().editLocallyTokens.insert(validToken, QStringLiteral("/Docs/a.txt"));
        EditLocallyManager::instance()->verify(fixture.state, QStringLiteral("Docs/a.txt"), validToken);
        return verification(validToken);
    }

    // A waiting link ended once and closed the loading dialog: confirmed when informative is
    // empty (the edit job then finds no folder for the file), else refused with that text.
    void verifyWaitingLinkEnded(TestServer::Server &server, const QString &informative)
    {
        QTRY_COMPARE(_tray.messages.size(), 1);
        QCOMPARE(pendingVerifications(), 0);
        QVERIFY(!_tray.dialogOpen);
        const auto boxes = takeMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        if (informative.isEmpty()) {
            QCOMPARE(server.log.count("POST", QStringLiteral("openlocaleditor")), 1);
            QCOMPARE(_tray.messages.first().title,
                     QStringLiteral("Could not find a file for local editing. Make sure it is not excluded via "
                                    "selective sync."));
            QTRY_VERIFY(EditLocallyManager::instance()->_editJobsByToken.isEmpty());
            return;
        }
        QCOMPARE(server.log.count("POST"), 0);
        QCOMPARE(_tray.messages.first().title,
                 QStringLiteral("Could not validate the request to open a file from server."));
        QCOMPARE(_tray.messages.first().message, informative);
        QCOMPARE(boxes.first().second, informative);
    }

private Q_SLOTS:
    void initTestCase() { EditLocallyManager::setTray(&_tray); }
    void cleanupTestCase() { EditLocallyManager::setTray(nullptr); }
    void init()
    {
        _tray = {};
        takeMessageBoxes();
    }

    void parseLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("warning");

        const QString t = validToken;
        QTest::newRow("folder and file") << "parvell://open/alice@cloud.example/Docs/report.odt?token=" + t
                                         << "alice@cloud.example"
                                         << "Docs/report.odt" << t << QString();
        QTest::newRow("doubled slashes") << "parvell://open//alice@cloud.example//Docs///report.odt/?token=" + t
                                         << "alice@cloud.example"
                                         << "Docs/report.odt" << t << QString();
        QTest::newRow("encoded segments")
                << "parvell://open/alice@cloud.example:8080/My%20Docs/%C3%BC.txt?token=" + t
                << "alice@cloud.example:8080" << QStringLiteral("My Docs/ü.txt") << t << QString();
        QTest::newRow("user id alone") << "parvell://open/alice@cloud.example?token=" + t << QString() << QString()
                                       << QString() << "Invalid URL for file local editing: alice@cloud.example";
        QTest::newRow("no token") << "parvell://open/alice@cloud.example/a.txt"
                                  << "alice@cloud.example"
                                  << "a.txt" << QString() << "Invalid URL for file local editing: missing token";
    }
    void parseLink()
    {
        QFETCH(QString, link);
        LogCapture log;
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(link));
        QTEST(data.userId, "userId");
        QTEST(data.relPath, "relPath");
        QTEST(data.token, "token");
        QFETCH(QString, warning);
        if (!warning.isEmpty())
            QCOMPARE(log.count(QtWarningMsg, warning), 1);
    }

    // Every refusal before the request: no request reaches the server.
    void refusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");

        const QString badToken = QStringLiteral("Invalid token received.");
        const QString badPath = QStringLiteral("Invalid file path was provided.");
        QTest::newRow("token of 127") << "Docs/a.txt" << tokenOf(127) << true << badToken;
        QTest::newRow("token of 129") << "Docs/a.txt" << tokenOf(129) << true << badToken;
        QTest::newRow("token with a dash") << "Docs/a.txt" << tokenOf(127) + QLatin1Char('-') << true << badToken;
        QTest::newRow("no token") << "Docs/a.txt" << QString() << true << badToken;
        QTest::newRow("dot dot") << "Docs/../a.txt" << validToken << true << badPath;
        QTest::newRow("dot") << "Docs/./a.txt" << validToken << true << badPath;
        QTest::newRow("trailing slash") << "Docs/" << validToken << true << badPath;
        QTest::newRow("empty path") << QString() << validToken << true << badPath;
        QTest::newRow("climbing out") << "../../../x.txt" << validToken << true << badPath;
        QTest::newRow("climbing out behind a folder") << "Docs/../../../x.txt" << validToken << true << badPath;
        QTest::newRow("climbing out after a slash") << "/../x.txt" << validToken << true << badPath;
        QTest::newRow("NUL") << QStringLiteral("Docs/a.txt") + QChar(0) + QStringLiteral(".odt") << validToken << true
                             << badPath;
        QTest::newRow("line feed") << "Docs/a\n.txt" << validToken << true << badPath;
        QTest::newRow("C1 control") << QStringLiteral("Docs/a\u0085.txt") << validToken << true << badPath;
        QTest::newRow("no account") << "Docs/a.txt" << validToken << false
                                    << "Could not find an account for local editing.";
    }
    void refusedBeforeAnyRequest()
    {
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        QFETCH(bool, withAccount);
        ServerAccount fixture;
        const AccountStatePtr state = withAccount ? fixture.state : AccountStatePtr();

        EditLocallyVerificationJob job(state, relPath, token);
        QSignalSpy errors(&job, &EditLocallyVerificationJob::error);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        job.start();
        QCOMPARE(errors.size(), 1);
        QTEST(errors.first().first().toString(), "message");
        QCOMPARE(finished.size(), 0);
        QTest::qWait(0);
        QCOMPARE(fixture.server->log.count("POST", QStringLiteral("openlocaleditor")), 0);
    }

    // The server confirms a token it issued for that path, once; the path travels encoded,
    // "/" included, and decodes to "/" + relPath.
    void serverConfirms_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::newRow("plain") << "Docs/report.odt";
        QTest::newRow("reserved characters") << QStringLiteral("Docs/a b#c?d&e=%f+ü.txt");
    }
    void serverConfirms()
    {
        QFETCH(QString, relPath);
        ServerAccount fixture;
        fixture.user().editLocallyTokens.insert(validToken, QLatin1Char('/') + relPath);
        const AccountStatePtr state = fixture.state;

        EditLocallyVerificationJob job(state, relPath, validToken);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy errors(&job, &EditLocallyVerificationJob::error);
        job.start();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(errors.size(), 0);
        const auto requests
                = fixture.server->log.find("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/"));
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().path.endsWith(QStringLiteral("openlocaleditor/") + validToken));
        QCOMPARE(QUrlQuery(requests.first().url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
                 QLatin1Char('/') + relPath);

        // Used up: the same token again is refused.
        EditLocallyVerificationJob again(state, relPath, validToken);
        QSignalSpy refused(&again, &EditLocallyVerificationJob::error);
        again.start();
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).toString(), QStringLiteral("Could not start editing locally."));
        QCOMPARE(refused.first().at(1).toString(),
                 QStringLiteral("An error occurred trying to verify the request to edit locally."));
    }

    // A link through the manager: refused ones end with the generic text, shown once as a
    // notification and a message box, and the loading dialog closes.
    void managerShowsGenericError_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("asksServer");
        QTest::newRow("user id alone") << "parvell://open/alice@%1?token=" + validToken << false;
        QTest::newRow("no token") << "parvell://open/alice@%1/Docs/a.txt" << false;
        QTest::newRow("unknown user") << "parvell://open/bob@%1/Docs/a.txt?token=" + validToken << false;
        QTest::newRow("token not issued") << "parvell://open/alice@%1/Docs/a.txt?token=" + validToken << true;
        // Paths that lead out of the account's folder once decoded are never sent for confirmation.
        QTest::newRow("climbing out") << "parvell://open/alice@%1/../../../x.txt?token=" + validToken << false;
        QTest::newRow("climbing out, encoded")
                << "parvell://open/alice@%1/..%2F..%2F..%2Fx.txt?token=" + validToken << false;
        QTest::newRow("NUL") << "parvell://open/alice@%1/Docs/a.txt%00.odt?token=" + validToken << false;
    }
    void managerShowsGenericError()
    {
        QFETCH(QString, link);
        QFETCH(bool, asksServer);
        ServerAccount fixture;
        const AccountPtr account = fixture.account;
        // The manager's own state of the account replaces the fixture's.
        fixture.state.reset();
        AccountState *state = AccountManager::instance()->addAccount(account);
        fixture.use(state);
        const auto cleanup = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });

        EditLocallyManager::instance()->handleRequest(QUrl(link.arg(account->url().host())));
        QCOMPARE(_tray.dialogFileNames, QStringList{QString()});
        QTRY_COMPARE(_tray.messages.size(), 1);
        QCOMPARE(_tray.messages.first().title,
                 QStringLiteral("Could not validate the request to open a file from server."));
        QCOMPARE(_tray.messages.first().message, QStringLiteral("Please try again."));
        QCOMPARE(_tray.messages.first().icon, EditLocallyTray::MessageIcon::Critical);
        QVERIFY(!_tray.dialogOpen);
        const auto boxes = takeMessageBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().first, QStringLiteral("Could not validate the request to open a file from server."));
        QCOMPARE(pendingVerifications(), 0);
        QCOMPARE(fixture.server->log.count("POST", QStringLiteral("openlocaleditor")), asksServer ? 1 : 0);
    }

    // A link for an account whose connection check has not ended waits for it: nothing is sent
    // before the account is connected. An account that does not connect ends the link with a
    // text that says why, and the loading dialog closes.
    void linkWaitsForTheAccount_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("informative"); // %1: the account; empty: confirmed
        QTest::newRow("connects") << "connect" << QString();
        QTest::newRow("signed out")
                << "sign out"
                << "The account %1 is not connected (Signed out). Open the link again once it is connected.";
        QTest::newRow("removed") << "remove"
                                 << "The account %1 was removed.";
    }
    void linkWaitsForTheAccount()
    {
        QFETCH(QString, then);
        QFETCH(QString, informative);
        TestServer::Server server;
        server.model.defaultUser().editLocallyTokens.insert(validToken, QStringLiteral("/Docs/a.txt"));
        auto gate = std::make_shared<TestServer::ReplyGate>();
        TestServer::FaultActions held;
        held.gate = gate;
        server.faults.addActions("GET", QStringLiteral("/status.php"), held, 1);
        const AccountPtr account = NetworkTest::inProcessAccount(server);
        QPointer<AccountState> state = AccountManager::instance()->addAccount(account);
        const auto cleanup = qScopeGuard([&] {
            gate->open();
            if (state)
                AccountManager::instance()->removeAccountState(state);
            NetworkTest::flushDeferredDeletes();
        });

        LogCapture log;
        EditLocallyManager::instance()->handleRequest(QUrl(
                QStringLiteral("parvell://open/alice@%1/Docs/a.txt?token=%2").arg(account->url().host(), validToken)));
        QTRY_COMPARE(server.log.count("GET", QStringLiteral("/status.php")), 1);
        QCoreApplication::processEvents();
        QCOMPARE(server.log.count("POST"), 0);
        QCOMPARE(pendingVerifications(), 1);
        QVERIFY(_tray.dialogOpen);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("waits for its account to connect")), 1);

        if (then == QLatin1String("sign out"))
            state->signOutByUser();
        else if (then == QLatin1String("remove"))
            AccountManager::instance()->removeAccountState(state);
        gate->open();
        verifyWaitingLinkEnded(server, informative.isEmpty() ? QString() : informative.arg(account->displayName()));
    }

    // A link while the account is in a passing error waits for the next connection check, as
    // one for an account still connecting does: connected by then, the link is confirmed; still
    // failing, it ends with the text that says why. After an outage the account holds back its
    // reconnection a while, and the link waits through that too.
    void linkInAPassingErrorWaitsForTheNextCheck_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("recovers");
        for (const auto &[name, state] : {std::pair{"network error", AccountState::NetworkError},
                                          std::pair{"service unavailable", AccountState::ServiceUnavailable},
                                          std::pair{"maintenance", AccountState::MaintenanceMode}}) {
            QTest::addRow("%s, then connected", name) << name << int(state) << true;
            QTest::addRow("%s, still", name) << name << int(state) << false;
        }
    }
    void linkInAPassingErrorWaitsForTheNextCheck()
    {
        QFETCH(QString, error);
        QFETCH(int, state);
        QFETCH(bool, recovers);
        qint64 now = 0;
        AccountState::setClock([&now] { return now; });
        const auto realClock = qScopeGuard([] { AccountState::setClock({}); });
        TestServer::Server server;
        server.model.defaultUser().editLocallyTokens.insert(validToken, QStringLiteral("/Docs/a.txt"));
        int fault = 0;
        if (error == QLatin1String("network error"))
            fault = server.faults.addStatus("GET", QStringLiteral("/status.php"), 500);
        else if (error == QLatin1String("service unavailable"))
            fault = server.faults.addStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 503);
        else
            server.model.status.insert(QStringLiteral("maintenance"), true);
        const AccountPtr account = NetworkTest::inProcessAccount(server);
        QPointer<AccountState> accountState = AccountManager::instance()->addAccount(account);
        const auto cleanup = qScopeGuard([&] {
            if (accountState) {
                PARVELL_WAIT_FOR([&] { return !accountState->isValidatorRunning(); });
                AccountManager::instance()->removeAccountState(accountState);
            }
            NetworkTest::flushDeferredDeletes();
        });
        QTRY_COMPARE(int(accountState->state()), state);
        QTRY_VERIFY(!accountState->isValidatorRunning());

        LogCapture log;
        EditLocallyManager::instance()->handleRequest(QUrl(
                QStringLiteral("parvell://open/alice@%1/Docs/a.txt?token=%2").arg(account->url().host(), validToken)));
        QCoreApplication::processEvents();
        QCOMPARE(pendingVerifications(), 1);
        QVERIFY(_tray.dialogOpen);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("waits for its account to connect")), 1);

        if (recovers) {
            server.faults.remove(fault);
            server.model.status.insert(QStringLiteral("maintenance"), false);
        }
        // The check the account's timer makes once its back-off is over.
        now += AccountState::maxBackoffMs;
        accountState->slotCheckConnection();
        QTRY_VERIFY(!accountState->isValidatorRunning());
        if (recovers && state != AccountState::NetworkError) {
            QCoreApplication::processEvents();
            QCOMPARE(int(accountState->state()), state);
            QCOMPARE(pendingVerifications(), 1);
            QCOMPARE(server.log.count("POST"), 0);
            // The account's own check once the hold-back is over.
            now += accountState->reconnectHoldBackMs();
            accountState->checkConnectivity();
        }
        verifyWaitingLinkEnded(
                server,
                recovers ? QString()
                         : QStringLiteral("The account %1 is not connected (%2). Open the "
                                          "link again once it is connected.")
                                   .arg(account->displayName(), AccountState::stateString(AccountState::State(state))));
    }

    // The token is a credential: no log line shows it, also not the HTTP log's URL lines or
    // the credentials' and the account's own, whether the server confirms or refuses, or the
    // request is aborted because the account's connection goes.
    void noTokenInAnyLog_data()
    {
        QTest::addColumn<int>("stack");
        QTest::addColumn<QString>("outcome");
        for (const auto &[name, stack] : {std::pair{"basic", Stack::Client}, std::pair{"web flow", Stack::WebFlow}}) {
            for (const char *outcome : {"confirmed", "refused", "aborted"})
                QTest::addRow("%s, %s", name, outcome) << int(stack) << QString::fromLatin1(outcome);
        }
    }
    void noTokenInAnyLog()
    {
        QFETCH(int, stack);
        QFETCH(QString, outcome);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        ServerAccount fixture{Stack(stack)};
        if (outcome != QLatin1String("refused"))
            fixture.user().editLocallyTokens.insert(validToken, QStringLiteral("/Docs/a.txt"));
        const bool aborted = outcome == QLatin1String("aborted");
        if (aborted) {
            TestServer::FaultActions stall;
            stall.stall = true;
            fixture.server->faults.addActions("POST", {}, stall);
        }
        const AccountStatePtr state = fixture.state;

        LogCapture log;
        EditLocallyVerificationJob job(state, QStringLiteral("Docs/a.txt"), validToken);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy errors(&job, &EditLocallyVerificationJob::error);
        job.start();
        if (aborted) {
            QTRY_COMPARE(fixture.server->log.count("POST"), 1);
            // A new access manager takes the connections of the old one with it.
            fixture.account->resetNetworkAccessManager();
        }
        QTRY_COMPARE(finished.size() + errors.size(), 1);
        QCOMPARE(finished.size(), outcome == QLatin1String("confirmed") ? 1 : 0);
        NetworkTest::flushDeferredDeletes();
        if (aborted)
            QVERIFY(log.contains(QStringLiteral("Aborting a running request")));

        QVERIFY(log.contains(QStringLiteral("openlocaleditor/[redacted]")));
        const auto entries = log.entries();
        for (const auto &entry : entries)
            QVERIFY2(!entry.message.contains(validToken),
                     qPrintable(entry.category + QLatin1Char(' ') + entry.message));
    }

    // A second verification of a token replaces the first, which is silenced; a token whose
    // edit job still runs is verified again, then ignored.
    void oneJobPerToken()
    {
        ServerAccount fixture;
        const AccountStatePtr state = fixture.state;
        auto *manager = EditLocallyManager::instance();
        const QPointer<EditLocallyVerificationJob> first = verifyIssuedToken(fixture);
        manager->verify(state, QStringLiteral("Docs/a.txt"), validToken);
        QCOMPARE(pendingVerifications(), 1);
        QVERIFY(verification(validToken) != first);
        QTRY_VERIFY(!first);
        // The second is refused (the token was used up by the first's request, whose answer no one hears).
        QTRY_COMPARE(_tray.messages.size(), 1);
        QCOMPARE(pendingVerifications(), 0);
        takeMessageBoxes();

        // An edit job of the token still runs: a confirmed link for it does nothing more.
        auto running = QSharedPointer<EditLocallyJob>::create(state, QStringLiteral("Docs/a.txt"));
        manager->_editJobsByToken.insert(validToken, running);
        manager->editLocally(state, QStringLiteral("Docs/b.txt"), validToken);
        QCOMPARE(manager->_editJobsByToken.value(validToken), running);
        QCOMPARE(_tray.messages.size(), 1);
        manager->_editJobsByToken.clear();
    }

    // The manager drops a job that reported with deleteLater: a slot connected after the
    // manager's still runs, and the job goes only when control is back in the event loop.
    void jobsDeletedLater()
    {
        ServerAccount fixture;
        auto *manager = EditLocallyManager::instance();
        const QPointer<EditLocallyVerificationJob> job = verifyIssuedToken(fixture);
        QVERIFY(job);
        bool aliveAfterManager = false;
        connect(job, &EditLocallyVerificationJob::finished, this, [&] { aliveAfterManager = !job.isNull(); });
        QTRY_VERIFY(aliveAfterManager);
        QCOMPARE(pendingVerifications(), 0);
        QTRY_VERIFY(!job);
        // The confirmed link's edit job fails at once (no sync folder) and is dropped the same way.
        QTRY_COMPARE(_tray.messages.size(), 1);
        QCOMPARE(_tray.messages.first().title,
                 QStringLiteral(
                         "Could not find a file for local editing. Make sure it is not excluded via selective sync."));
        QTRY_VERIFY(manager->_editJobsByToken.isEmpty());
        takeMessageBoxes();
    }
};

} // namespace HKV

QTEST_MAIN(HKV::TestEditLocally)
#include "testeditlocallymanager.moc"
