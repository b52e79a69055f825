/*
 * Checks how AccountState turns the results of connection checks into account states, retry
 * counts, waiting times and signals. Before each test or data row, init() builds an in-process
 * server and an account state and waits until that state is Connected and idle; most tests then
 * push results straight into slotConnectionValidatorResult() instead of provoking them on the
 * server. Time comes from _now through a clock installed once, so back-off and hold-back are
 * tested by adding milliseconds, not by waiting. cleanup() has to let a running check end and drop
 * the state before it parks the server.
 */
#include "account.h"
#include "accountstate.h"
#include "connectionvalidator.h"
#include "networktestutil.h"
#include "server.h"

#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace HKV;
using Status = ConnectionValidator::Status;

namespace {

// Credentials whose keychain read has started and not ended, as with a keychain that waits to
// be unlocked.
class UnreadCredentials : public NetworkTest::InProcessCredentials
{
    Q_OBJECT
public:
    using NetworkTest::InProcessCredentials::InProcessCredentials;
    // Stays false until finishRead(), which is what has to hold back the requests in
    // testNothingLeavesBeforeTheCredentials().
    bool ready() const override { return _read; }
    // Records the call and emits nothing, so the read stays pending for as long as the test wants.
    void fetchFromKeychain(const QString & = {}) override { fetchStarted = true; }
    void finishRead()
    {
        // The flag is set before the signal, because a slot connected to fetched() may ask ready()
        // at once and has to see true.
        _read = true;
        Q_EMIT fetched();
    }
    bool fetchStarted = false;

private:
    bool _read = false;
};

} // namespace

class TestAccountState : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Accounts may still have requests in flight after a test (user status, editors): their
    // server stays until the end.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    AccountStatePtr _state;
    // The time in milliseconds that the installed clock returns. Tests only add to it and none
    // resets it, so what counts is the distance between two calls, not the value.
    qint64 _now = 1000000;

    // Lets the state's own checks finish, so that the test alone feeds it results.
    void settle() { QTRY_VERIFY(!_state->isValidatorRunning()); }

private Q_SLOTS:
    void initTestCase()
    {
        // The clock is static, so it also serves a state that a test creates for itself. The
        // lambda reads _now at each call, so adding to _now takes effect without installing it
        // again.
        AccountState::setClock([this] { return _now; });
    }

    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        _state = AccountStatePtr(new AccountState(NetworkTest::inProcessAccount(*_server)));
        // A new state starts a check by itself. Waiting for its result and then for its end keeps
        // a late real answer from overwriting what a test sets by hand.
        QTRY_COMPARE(_state->state(), AccountState::Connected);
        settle();
    }

    void cleanup()
    {
        // The order matters: the check ends, the state goes, and pending deferred deletes run
        // while the server still exists. Moving the server away leaves _server null until the next
        // init().
        settle();
        _state.reset();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    void testResultTable_data()
    {
        // The enums travel as int, and testResultTable() casts the status back. The retry count is
        // 1 for results that count as a failed attempt: not found, timeout, undefined and not
        // configured. The other rows leave it at 0, service unavailable and maintenance included.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expectedState");
        QTest::addColumn<int>("expectedRetryCount");

        QTest::newRow("connected") << int(Status::Connected) << int(AccountState::Connected) << 0;
        QTest::newRow("version mismatch")
                << int(Status::ServerVersionMismatch) << int(AccountState::ConfigurationError) << 0;
        QTest::newRow("credentials not ready")
                << int(Status::CredentialsNotReady) << int(AccountState::AskingCredentials) << 0;
        QTest::newRow("credentials wrong")
                << int(Status::CredentialsWrong) << int(AccountState::AskingCredentials) << 0;
        // Signed out, not asking for credentials that no one asks for.
        QTest::newRow("tls error") << int(Status::SslError) << int(AccountState::SignedOut) << 0;
        QTest::newRow("status not found") << int(Status::StatusNotFound) << int(AccountState::NetworkError) << 1;
        QTest::newRow("timeout") << int(Status::Timeout) << int(AccountState::NetworkError) << 1;
        QTest::newRow("redirect") << int(Status::StatusRedirect) << int(AccountState::RedirectDetected) << 0;
        QTest::newRow("service unavailable")
                << int(Status::ServiceUnavailable) << int(AccountState::ServiceUnavailable) << 0;
        QTest::newRow("maintenance") << int(Status::MaintenanceMode) << int(AccountState::MaintenanceMode) << 0;
        QTest::newRow("terms") << int(Status::NeedToSignTermsOfService) << int(AccountState::NeedToSignTermsOfService)
                               << 0;
        // In this row and the next the expected state equals the one the test starts from, yet
        // testResultTable() still wants a stateChanged signal.
        QTest::newRow("undefined") << int(Status::Undefined) << int(AccountState::Disconnected) << 1;
        QTest::newRow("not configured") << int(Status::NotConfigured) << int(AccountState::Disconnected) << 1;
    }

    void testResultTable()
    {
        QFETCH(int, status);
        QFETCH(int, expectedState);
        QFETCH(int, expectedRetryCount);

        // Starting from Disconnected makes the "connected" row a real change too. The spy is
        // created afterwards, so it does not count this step.
        _state->setState(AccountState::Disconnected);
        QSignalSpy changed(_state.data(), &AccountState::stateChanged);
        _state->slotConnectionValidatorResult(static_cast<Status>(status), {QStringLiteral("some error")});
        QCOMPARE(int(_state->state()), expectedState);
        QCOMPARE(_state->retryCount(), expectedRetryCount);
        QVERIFY(!changed.isEmpty());
        // Only the last signal is compared, which leaves room for states passed through on the
        // way.
        QCOMPARE(changed.last().at(0).toInt(), expectedState);
    }

    void testSignOutFromDisconnected()
    {
        _state->setState(AccountState::Disconnected);
        QSignalSpy changed(_state.data(), &AccountState::stateChanged);
        _state->signOutByUser();
        QCOMPARE(_state->state(), AccountState::SignedOut);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toInt(), int(AccountState::SignedOut));

        // A result arriving while signed out is dropped; signing in checks at once.
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::SignedOut);
        _state->signIn();
        QCOMPARE(_state->state(), AccountState::Disconnected);
        // signIn() starts the check before it returns, so the validator is already running
        // although no event loop has turned since.
        QVERIFY(_state->isValidatorRunning());
        QTRY_COMPARE(_state->state(), AccountState::Connected);
    }

    // Rejected credentials start the app-password read for the wipe check; the sign-out, which
    // forgets the stored secrets, waits for that read.
    void testRemoteWipeCheckSignsOutAfterTheRead()
    {
        const auto account = _state->account();
        _state->slotHandleRemoteWipeCheck();
        // Asking for the wipe check does not sign out by itself. The signal emitted by hand below
        // plays the end of the read.
        QCOMPARE(_state->state(), AccountState::Connected);
        Q_EMIT account->appPasswordRetrieved(QStringLiteral("app-password"));
        QCOMPARE(_state->state(), AccountState::SignedOut);
        // A further signal, now with a null password, has to leave the signed-out state as it is.
        Q_EMIT account->appPasswordRetrieved(QString());
        QCOMPARE(_state->state(), AccountState::SignedOut);
    }

    void testBackoff_data()
    {
        // The wait is 62000 ms for each failure, up to 8 of them: 3 failures give 186000, 8 give
        // 496000. Without the cap, 12 failures would need 744000, so the last row is due only
        // because of it. The pairs lie one millisecond apart, and reaching the limit exactly
        // counts as due.
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<bool>("checks");

        QTest::newRow("1 failure, too early") << 1 << 61999 << false;
        QTest::newRow("1 failure, due") << 1 << 62000 << true;
        QTest::newRow("3 failures, too early") << 3 << 185999 << false;
        QTest::newRow("3 failures, due") << 3 << 186000 << true;
        QTest::newRow("8 failures, too early") << 8 << 495999 << false;
        QTest::newRow("8 failures, due") << 8 << 496000 << true;
        QTest::newRow("12 failures, capped") << 12 << 496000 << true;
    }

    void testBackoff()
    {
        QFETCH(int, failures);
        QFETCH(int, elapsedMs);
        QFETCH(bool, checks);

        _state->setState(AccountState::Disconnected);
        // Failures come 1000 ms apart, which also pins down where the wait begins. With 3
        // failures, 185999 ms after the last is 187999 ms after the first, and the check is still
        // refused, so the last failure counts.
        for (int i = 0; i < failures; ++i) {
            _now += 1000;
            _state->slotConnectionValidatorResult(Status::Timeout, {});
        }
        QCOMPARE(_state->retryCount(), failures);
        _now += elapsedMs;
        _state->slotCheckConnection();
        // Read right after the call: a check that is due starts synchronously, and one that comes
        // too early starts nothing.
        QCOMPARE(_state->isValidatorRunning(), checks);
        if (checks)
            QTRY_COMPARE(_state->state(), AccountState::Connected);
        // A successful check clears the whole count, while a refused one leaves it untouched.
        QCOMPARE(_state->retryCount(), checks ? 0 : failures);
    }

    void testAvailabilityProbeEndsBackoff()
    {
        _state->setState(AccountState::Disconnected);
        _state->slotConnectionValidatorResult(Status::Timeout, {});
        _state->slotCheckConnection();
        // None of the 62000 ms have passed since the failure, so the ordinary check is refused.
        QVERIFY(!_state->isValidatorRunning());
        // A 204 of the cost-free URL resets the count and checks at once.
        _state->slotCheckServerAvailibility();
        QTRY_COMPARE(_state->state(), AccountState::Connected);
        QCOMPARE(_state->retryCount(), 0);
    }

    // While the credentials are being read, not even the anonymous availability probe goes out;
    // once they are, the connection check runs.
    void testNothingLeavesBeforeTheCredentials()
    {
        auto account = Account::create();
        account->setUrl(_server->inProcessUrl());
        account->setDavUser(_server->model.defaultUserId);
        auto *creds = new UnreadCredentials(*_server);
        account->setCredentials(creds);
        AccountStatePtr state(new AccountState(account));
        // Once the read has begun the log is emptied, so that entries found below come from the
        // calls made after this point.
        QTRY_VERIFY(creds->fetchStarted);
        _server->log.clear();
        state->slotCheckServerAvailibility();
        state->slotCheckConnection();
        // Gives requests that were merely queued a chance to go out; without it a count of 0 would
        // prove little.
        QCoreApplication::processEvents();
        QCOMPARE(_server->log.entries().size(), 0);

        creds->finishRead();
        QTRY_COMPARE(state->state(), AccountState::Connected);
        // The local state is released at the end of this method, so its check has to end first.
        QTRY_VERIFY(!state->isValidatorRunning());
    }

    void testHoldBackAfterOutage()
    {
        // The state's own re-check after the outage keeps finding it.
        _server->faults.addStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 503);
        _state->slotConnectionValidatorResult(Status::ServiceUnavailable, {});
        settle();
        QCOMPARE(_state->state(), AccountState::ServiceUnavailable);
        _server->faults.clear();

        const int holdBack = _state->reconnectHoldBackMs();
        // The length is not one fixed value: anything from 60000 to 299999 ms is accepted, and the
        // steps below calculate with what the state returned.
        QVERIFY(holdBack >= 60000 && holdBack < 300000);
        // A good result does not end the outage at once. State and connection status both stay
        // ServiceUnavailable until the hold-back has run out.
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::ServiceUnavailable);
        QCOMPARE(_state->connectionStatus(), Status::ServiceUnavailable);
        _now += holdBack - 1;
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::ServiceUnavailable);

        // A new outage starts a new hold-back of the same length.
        _state->slotConnectionValidatorResult(Status::ServiceUnavailable, {});
        // These 10 ms show that the hold-back runs from the first good result, not from the
        // outage. At 10 + holdBack - 1 ms after the outage the state is still held, although more
        // than holdBack has passed since then; one millisecond later it is released.
        _now += 10;
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::ServiceUnavailable);
        _now += holdBack - 1;
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::ServiceUnavailable);
        _now += 1;
        _state->slotConnectionValidatorResult(Status::Connected, {});
        QCOMPARE(_state->state(), AccountState::Connected);
    }

    void testTermsOfServiceNotice()
    {
        QSignalSpy notice(_state.data(), &AccountState::termsOfServiceChanged);
        for (const auto status :
             {Status::NeedToSignTermsOfService, Status::NeedToSignTermsOfService, Status::Connected, Status::Connected})
            _state->slotConnectionValidatorResult(status, {});
        // Four results give two notices, one on entering the terms state and one on leaving it; a
        // repeated status stays silent. Argument 1 of the signal carries the new state.
        QCOMPARE(notice.count(), 2);
        QCOMPARE(notice.at(0).at(1).toInt(), int(AccountState::NeedToSignTermsOfService));
        QCOMPARE(notice.at(1).at(1).toInt(), int(AccountState::Connected));
    }

    void testNavigationApps()
    {
        QSignalSpy fetched(_state.data(), &AccountState::hasFetchedNavigationApps);
        const auto reply = QJsonDocument(
                QJsonObject{{"ocs",
                             QJsonObject{{"data",
                                          QJsonArray{QJsonObject{{"id", "files"},
                                                                 {"name", "Files"},
                                                                 {"href", "https://parvell.test/apps/files"},
                                                                 {"icon", "https://parvell.test/files.svg"}},
                                                     QJsonObject{{"id", ""}, {"name", "Unnamed"}}}}}}});
        _state->slotNavigationAppsFetched(reply, 200);
        QCOMPARE(fetched.count(), 1);
        // Both entries are kept, even the second one, which has neither href nor icon.
        QCOMPARE(_state->appList().size(), 2);
        QCOMPARE(_state->findApp(QStringLiteral("files"))->url(),
                 QUrl(QStringLiteral("https://parvell.test/apps/files")));
        QCOMPARE(_state->findApp(QString()), nullptr);

        // 304 means not modified, so the list stays and no signal is sent. The same empty document
        // with 200 is a new answer: it clears the list and is announced.
        _state->slotNavigationAppsFetched({}, 304);
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(_state->appList().size(), 2);
        _state->slotNavigationAppsFetched({}, 200);
        QCOMPARE(fetched.count(), 2);
        QVERIFY(_state->appList().isEmpty());
    }
};

// The moc output is included below because the Q_OBJECT classes are declared in this .cpp and not
// in a header.
QTEST_MAIN(TestAccountState)
#include "testaccountstate.moc"
