/*
 * Runs ConnectionValidator against a scripted server and checks which status and error texts it
 * reports. The usual path is that init() brings up a server and a connected account state, the
 * test sets faults or model data, and runCheck() starts a separate validator and waits until it is
 * destroyed. Faults are chosen by HTTP verb and path, so a row can break one step alone, be it the
 * 204 probe, status.php, the authenticated PROPFIND, the capabilities or the terms of service.
 * Other tests watch the order of events, redirects, the overall timeout and TLS failures.
 */
#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "connectionvalidator.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace HKV;
using Status = ConnectionValidator::Status;

namespace {
// The body that tells unsigned terms from any other 403: the "propfind 403 terms" row sends it and
// expects NeedToSignTermsOfService, while the same status with an empty body gives Timeout. The
// doubled backslashes are single ones in the XML.
const QByteArray termsNotSignedBody = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
        "<s:exception>KQA\\TermsOfService\\TermsNotSignedException</s:exception>"
        "<s:message>Terms of service not signed!</s:message></d:error>");

struct Result
{
    // Stays Undefined when runCheck() got no usable report. No test here expects that value, so
    // such a run fails its comparison.
    Status status = Status::Undefined;
    QStringList errors;
};
} // namespace

class TestConnectionValidator : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    // Accounts may still have requests in flight after a test (user status, editors): their
    // server stays until the end.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    AccountStatePtr _state;

    // An account state on the in-process server whose own first check has ended.
    void makeState(const AccountPtr &account)
    {
        _state = AccountStatePtr(new AccountState(account));
        // An idle state alone would not prove that the first check has ended, as it may not have
        // begun. A check may also end with the state still Disconnected, so a known connection
        // status counts as well.
        QTRY_VERIFY(_state->state() != AccountState::Disconnected || _state->connectionStatus() != Status::Undefined);
        QTRY_VERIFY(!_state->isValidatorRunning());
    }

    // Runs one check with a validator created here and returns what it reported. With full the
    // whole sequence runs; without it only the authenticated request is made. The result keeps its
    // defaults if the validator is not destroyed within 20 seconds or does not report exactly
    // once.
    Result runCheck(bool full = true)
    {
        Result result;
        auto *validator = new ConnectionValidator(_state.data(), {});
        QSignalSpy reported(validator, &ConnectionValidator::connectionResult);
        // Waiting for the destruction instead of the result gives an unwanted second report time
        // to arrive and be counted.
        QSignalSpy destroyed(validator, &QObject::destroyed);
        if (full)
            validator->checkServerAndAuth();
        else
            validator->checkAuthentication();
        // wait() notices only signals emitted after it was called, so isEmpty() covers a validator
        // that was already gone by then.
        if (!destroyed.wait(20000) && destroyed.isEmpty())
            return result;
        if (reported.count() != 1)
            return result;
        // The spy keeps its own copies of the arguments, so they can be read although the
        // validator no longer exists.
        result.status = reported.first().at(0).value<Status>();
        result.errors = reported.first().at(1).toStringList();
        return result;
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        makeState(NetworkTest::inProcessAccount(*_server));
        QCOMPARE(_state->state(), AccountState::Connected);
    }

    void cleanup()
    {
        // The state and pending deferred deletes go first, while the server they use is still in
        // place.
        _state.reset();
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    void testStatusTable_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("errorPart");

        // An HTTP status of 0 means that no fault is set, so verb and path of such a row have no
        // effect. error is a fragment that has to appear in the messages; when it is empty,
        // testStatusTable() does not look at them.
        const auto row = [](const char *name, const char *verb, const char *path, int status, const QByteArray &body,
                            Status expected, const char *error = "") {
            QTest::newRow(name) << QByteArray(verb) << QString::fromLatin1(path) << status << body << int(expected)
                                << QString::fromLatin1(error);
        };
        row("all fine", "", "/nothing", 0, {}, Status::Connected);
        // Not every 3xx answer to the probe counts as a redirect: 302 and 307 end in
        // StatusRedirect, while after 300 and 308 the check goes on and reaches Connected.
        row("probe 302 is a redirect", "GET", "/index.php/204", 302, {}, Status::StatusRedirect);
        row("probe 307 is a redirect", "GET", "/index.php/204", 307, {}, Status::StatusRedirect);
        row("probe 300 is none", "GET", "/index.php/204", 300, {}, Status::Connected);
        row("probe 308 is none", "GET", "/index.php/204", 308, {}, Status::Connected);
        row("status.php missing", "GET", "/status.php", 404, {}, Status::StatusNotFound);
        row("status.php not json", "GET", "/status.php", 200, "<html>", Status::StatusNotFound);
        row("propfind 401", "PROPFIND", "/remote.php/dav/files/alice*", 401, {}, Status::CredentialsWrong,
            "The provided credentials are not correct");
        row("propfind 503", "PROPFIND", "/remote.php/dav/files/alice*", 503, {}, Status::ServiceUnavailable);
        row("propfind 403 terms", "PROPFIND", "/remote.php/dav/files/alice*", 403, termsNotSignedBody,
            Status::NeedToSignTermsOfService, "Terms of service not signed!");
        // Without the terms exception in the body a 403 is reported just like the 500 in the next
        // row, as Timeout and not as wrong credentials.
        row("propfind 403 other", "PROPFIND", "/remote.php/dav/files/alice*", 403, {}, Status::Timeout);
        row("propfind 500", "PROPFIND", "/remote.php/dav/files/alice*", 500, {}, Status::Timeout);
        // A failed request for the capabilities or the terms does not cost the connection; the
        // terms matter only when the app answers.
        row("capabilities fail", "GET", "/ocs/v1.php/cloud/capabilities", 500, {}, Status::Connected);
        row("terms app missing", "GET", "/ocs/v2.php/apps/terms_of_service/terms", 404, {}, Status::Connected);
    }

    void testStatusTable()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, errorPart);

        if (httpStatus)
            _server->faults.addStatus(verb, path, httpStatus, body);
        const auto result = runCheck();
        QCOMPARE(int(result.status), expected);
        if (!errorPart.isEmpty())
            QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(errorPart), qPrintable(result.errors.join(';')));
    }

    void testMaintenanceAndTerms_data()
    {
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<QJsonValue>("terms"); // null: no answer of the terms app
        QTest::addColumn<int>("expected");

        QTest::newRow("maintenance") << true << QJsonValue() << int(Status::MaintenanceMode);
        QTest::newRow("terms signed") << false << QJsonValue(QJsonObject{{"hasSigned", true}})
                                      << int(Status::Connected);
        QTest::newRow("terms not signed")
                << false << QJsonValue(QJsonObject{{"hasSigned", false}}) << int(Status::NeedToSignTermsOfService);
        // Only an explicit true counts as signed: an answer that lacks hasSigned is treated like
        // false.
        QTest::newRow("terms without hasSigned")
                << false << QJsonValue(QJsonObject{{"terms", QJsonArray()}}) << int(Status::NeedToSignTermsOfService);
    }

    void testMaintenanceAndTerms()
    {
        QFETCH(bool, maintenance);
        QFETCH(QJsonValue, terms);
        QFETCH(int, expected);
        {
            // The lock ends with this block, so it is not held while runCheck() waits for answers.
            QMutexLocker lock(&_server->model.mutex());
            _server->model.status.insert(QStringLiteral("maintenance"), maintenance);
            if (!terms.isNull())
                _server->model.setOcsData("GET", QStringLiteral("apps/terms_of_service/terms"), terms);
        }
        QCOMPARE(int(runCheck().status), expected);
    }

    void testCapabilitiesAndVersion()
    {
        {
            QMutexLocker lock(&_server->model.mutex());
            // The test sets this version in the capabilities alone, so finding it on the account
            // shows that the check hands it on.
            _server->model.setCapability(QStringLiteral("core/status/version"), QStringLiteral("30.0.2"));
        }
        QCOMPARE(runCheck().status, Status::Connected);
        QVERIFY(_state->account()->capabilities().isValid());
        QCOMPARE(_state->account()->serverVersion(), QStringLiteral("30.0.2"));
    }

    // A public share link has no user to authenticate: the check ends after the capabilities,
    // and the late terms-of-service answer does not report a second time.
    void testPublicShareLink()
    {
        auto account = NetworkTest::inProcessAccount(*_server);
        account->setUrl(QUrl(_server->inProcessUrl().toString() + QStringLiteral("/s/SHARETOKEN")));
        QVERIFY(account->isPublicShareLink());
        // The state's own first check runs before the terms are set and the log is emptied, so
        // both apply to the check made by runCheck().
        makeState(account);
        {
            QMutexLocker lock(&_server->model.mutex());
            _server->model.setOcsData("GET", QStringLiteral("apps/terms_of_service/terms"),
                                      QJsonObject{{"hasSigned", false}});
        }
        _server->log.clear();
        // For an ordinary user the same terms answer gives NeedToSignTermsOfService. Here
        // Connected has to be the sole report, since a second one would make runCheck() return
        // Undefined.
        QCOMPARE(runCheck().status, Status::Connected);
        QCOMPARE(_server->log.count("PROPFIND"), 0);
    }

    // Connected is reported once the account's end-to-end encryption start-up has finished,
    // once only, also for a public share link.
    void testConnectedAfterEncryptionStart_data()
    {
        QTest::addColumn<bool>("publicShareLink");
        QTest::newRow("user") << false;
        QTest::newRow("public share link") << true;
    }

    void testConnectedAfterEncryptionStart()
    {
        QFETCH(bool, publicShareLink);
        if (publicShareLink) {
            auto account = NetworkTest::inProcessAccount(*_server);
            account->setUrl(QUrl(_server->inProcessUrl().toString() + QStringLiteral("/s/SHARETOKEN")));
            // Replaces the state made by init(), whose account belongs to an ordinary user.
            makeState(account);
        }
        QStringList events;
        // Both lambdas append to one list, so the order of the two signals can be compared. A
        // second result would show up as a third entry.
        const auto keys = connect(_state->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
                                  [&events] { events.append(QStringLiteral("keys")); });
        auto *validator = new ConnectionValidator(_state.data(), {});
        connect(validator, &ConnectionValidator::connectionResult, this, [&events](Status status) {
            events.append(QString::fromLatin1(QMetaEnum::fromType<Status>().valueToKey(status)));
        });
        QSignalSpy destroyed(validator, &QObject::destroyed);
        validator->checkServerAndAuth();
        QVERIFY(destroyed.wait(20000));
        // The account and its encryption object live on after this method, while events is local.
        // Without the disconnect a later signal would write to a list that is gone.
        disconnect(keys);
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(events, (QStringList{QStringLiteral("keys"), QStringLiteral("Connected")}));
    }

    void testAuthenticationOnly()
    {
        QCOMPARE(runCheck(false).status, Status::Connected);
        // Only the authenticated request: a broken status.php does not matter.
        _server->faults.addStatus("GET", QStringLiteral("/status.php"), 500);
        QCOMPARE(runCheck(false).status, Status::Connected);
        // Added to the status.php fault, which is still set. The result changes now because
        // PROPFIND is the request this check depends on.
        _server->faults.addStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 401);
        QCOMPARE(runCheck(false).status, Status::CredentialsWrong);
    }

    // Whoever hears the result may let the check's owner go, and the check with it.
    void testOwnerGoesOnResult()
    {
        auto *owner = new QObject;
        // owner is the validator's parent, so deleting it destroys the validator in the middle of
        // its own signal. Code that emits the result must therefore not touch the validator
        // afterwards. The QPointer becomes null once it is gone.
        QPointer<ConnectionValidator> validator = new ConnectionValidator(_state.data(), {}, owner);
        // The spy connects before the deleting lambda: slots run in the order of connection, and
        // the result has to be recorded before the validator goes.
        QSignalSpy reported(validator, &ConnectionValidator::connectionResult);
        connect(validator, &ConnectionValidator::connectionResult, owner, [owner] { delete owner; });
        validator->checkAuthentication();
        QTRY_VERIFY(!validator);
        QCOMPARE(reported.count(), 1);
    }

    // The account URL follows status.php only within its own host and never from https to http.
    void testStatusRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("namesTarget"); // the job layer itself refuses https to http

        QTest::newRow("same host, other port") << QByteArray("https://parvell.test:8443/status.php") << true << false;
        QTest::newRow("other host") << QByteArray("https://elsewhere.test/status.php") << false << true;
        QTest::newRow("https to http") << QByteArray("http://parvell.test/status.php") << false << false;
    }

    void testStatusRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(bool, accepted);
        QFETCH(bool, namesTarget);

        // Kept to prove that a refused redirect leaves the account URL as it was.
        const QUrl before = _state->account()->url();
        _server->faults.addRedirect("GET", QStringLiteral("/status.php"), location, 301, 1);
        QSignalSpy saved(_state->account().data(), &Account::wantsAccountSaved);
        const auto result = runCheck();
        // An accepted redirect changes the account itself: port 8443 of the target ends up in its
        // URL, and wantsAccountSaved is emitted once. A refused one changes nothing, asks for no
        // saving and reports StatusNotFound.
        if (accepted) {
            QCOMPARE(_state->account()->url().host(), QStringLiteral("parvell.test"));
            QCOMPARE(_state->account()->url().port(), 8443);
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(result.status, Status::StatusNotFound);
            QCOMPARE(_state->account()->url(), before);
            QCOMPARE(saved.count(), 0);
            // For the other host the errors have to contain elsewhere.test, the host part of the
            // location.
            if (namesTarget)
                QVERIFY2(result.errors.join(' ').contains(QUrl(QString::fromLatin1(location)).host()),
                         qPrintable(result.errors.join(';')));
        }
    }

    // A check that never hears back ends in Timeout, and the account state can check again.
    void testOverallTimeout()
    {
        _server->faults.addActions("GET", QStringLiteral("/status.php"), TestServer::FaultActions{.stall = true});
        // A static default, so it reaches the validator in runCheck() as well as the one that the
        // account state creates below. It also lies far under the 20 seconds that runCheck()
        // waits.
        ConnectionValidator::setDefaultOverallTimeout(std::chrono::milliseconds(300));
        const auto result = runCheck();
        QCOMPARE(result.status, Status::Timeout);

        // Set by hand so that the NetworkError awaited below has to come from the new check.
        _state->setState(AccountState::Disconnected);
        _state->checkConnectivity();
        QVERIFY(_state->isValidatorRunning());
        QTRY_COMPARE(_state->state(), AccountState::NetworkError);
        // Compared without waiting: once the state shows NetworkError, its validator must already
        // count as ended, or the next check could not start.
        QVERIFY(!_state->isValidatorRunning());
        // The static value outlives this test; without the reset the tests that follow would run
        // with 300 ms.
        ConnectionValidator::setDefaultOverallTimeout(std::chrono::minutes(5));
    }

    void testTlsError()
    {
        ParvellTest::ScratchDir certs;
        // The handshake needs a server listening on the loopback interface, unlike the in-process
        // accounts of the other tests. The directory for its certificates lasts until the end of
        // this method.
        QVERIFY(_server->startLoopback(true, certs.path()));
        auto account = NetworkTest::loopbackAccount(*_server);
        // Not trusting the server's authority makes every handshake fail.
        account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        makeState(account);
        QCOMPARE(_state->state(), AccountState::SignedOut);
        // Signed out after a TLS error, the periodic check signs in again.
        _state->slotCheckConnection();
        QVERIFY(_state->isValidatorRunning());
        // The failing handshake has to bring the state back to SignedOut, and the wait after it
        // lets the check end before the test does.
        QTRY_COMPARE(_state->state(), AccountState::SignedOut);
        QTRY_VERIFY(!_state->isValidatorRunning());
    }
};

QTEST_MAIN(TestConnectionValidator)
#include "testconnectionvalidator.moc"
