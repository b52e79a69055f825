/*
 * Exercises app-password credentials from the keychain to the wire: reading, migrating, storing
 * and forgetting entries, answering server challenges, presenting a client certificate and asking
 * the user again. The helpers hand a credentials object to an account first and start the keychain
 * work after that, waiting for its signals in the event loop. The keychain tests each use an
 * account address of their own, and as the address is part of every key, they do not find each
 * other's entries. The network tests start the server that init() prepares and then judge both the
 * reply and the server's request log. One keyring session and one set of client certificates serve
 * the whole run.
 */
#include "account.h"
#include "browserreauthwindow.h"
#include "clientcertificates.h"
#include "configfile.h"
#include "httpcredentials.h"
#include "httpcredentialsgui.h"
#include "keychainchunk.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "server.h"
#include "simplenetworkjob.h"
#include "webflowcredentials.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace HKV;

namespace {

// The header expected in testAuthorizationHeader() spells this name and the password below out as
// a literal, so a change here has to be made there too.
const QString userC = QStringLiteral("user1");
const QString appPasswordC = QStringLiteral("AppPasswordOfUser1");
// Fixed, because the id is part of the keychain keys: entry() has to arrive at the same names as
// the credentials do.
const QString accountIdC = QStringLiteral("3");

// Writes one entry past the credentials class, so that a test can lay out the keychain before it
// is read. False means a keychain error or no answer within ten seconds.
bool keychainWrite(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Parvell"));
    // The job lives on the stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setKey(key);
    job.setBinaryData(data);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    return done.wait(10000) && job.error() == QKeychain::NoError;
}

// The value of a keychain entry; null when it does not exist.
QByteArray keychainRead(const QString &key)
{
    // The service name has to be the one the credentials store under, as the tests use this
    // function to look at what persist() wrote.
    QKeychain::ReadPasswordJob job(QStringLiteral("Parvell"));
    job.setAutoDelete(false);
    job.setKey(key);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    // A timeout or any other keychain error gives the same null result as a missing entry.
    if (!done.wait(10000) || job.error() != QKeychain::NoError)
        return {};
    return job.binaryData();
}

// What a test needs to know of a reply, copied out because the reply itself is gone by the time
// get() returns.
struct Outcome
{
    // The default doubles as the result of a request that never finished, so a test that expects
    // success or a 401 fails on it.
    QNetworkReply::NetworkError error = QNetworkReply::TimeoutError;
    bool stillValid = true;
};

// An authenticated OCS request through the account's access manager, waited for.
Outcome get(const AccountPtr &account, QNetworkRequest request = {})
{
    QUrl url = account->url();
    // Replaces any path in the account's URL; the tests that count requests by path rely on this
    // exact one.
    url.setPath(QStringLiteral("/ocs/v2.php/cloud/user"));
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = account->sendRequest("GET", url, request);
    Outcome outcome;
    bool done = false;
    // The reply goes with its job right after the signal.
    QObject::connect(job, &SimpleNetworkJob::finishedSignal, [&](QNetworkReply *reply) {
        outcome.error = reply->error();
        // Asked here because the credentials need the live reply to judge whether it refuses them.
        outcome.stillValid = account->credentials()->stillValid(reply);
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return {};
    return outcome;
}

} // namespace

// Members are destroyed in reverse order of declaration, so the keyring session outlasts the
// servers, the scratch directory and the certificates.
class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    // Made anew for each test by init(), but not listening yet: a test that needs the network
    // starts it itself.
    std::unique_ptr<TestServer::Server> _server;
    // Servers of finished tests are kept until cleanupTestCase(), so that anything still winding
    // down after its test does not lose the server under it.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    ParvellTest::ScratchDir _dir;
    TestServer::ClientCertificates _clientCertificates;

    // Address and id both enter the keychain keys, so they are set here, before any credentials
    // are attached. The account comes without credentials.
    AccountPtr makeAccount(const QUrl &url)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setId(accountIdC);
        account->setDavUser(userC);
        return account;
    }

    // The full name of a chunked entry of the account.
    static QString entry(const AccountPtr &account, const QString &suffix, bool withId = true)
    {
        // The suffix is appended to the user: "_clientKeyPEM" gives "user1_clientKeyPEM", and an
        // empty suffix leaves "user1", the entry of the password. An empty id gives the older form
        // of the key that testMigration() starts from.
        return AbstractCredentials::keychainKey(account->url().toString(), userC + suffix,
                                                withId ? account->id() : QString());
    }

    // Fresh credentials of the account, read from the keychain; a successful read writes
    // everything back (twice after a migration), which is waited for too.
    static WebFlowCredentials *fetch(const AccountPtr &account, int persists = 1)
    {
        // The raw object is handed to the account; nothing in these tests deletes it.
        auto *creds = new WebFlowCredentials;
        account->setCredentials(creds);
        // The default constructor gives the credentials no user, and without one they could not
        // form their keys, so the name has to be in the account's settings before the read starts.
        account->setCredentialSetting(QStringLiteral("user"), userC);
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        // Both spies exist before the read begins, so a write-back reported before the wait for it
        // starts is counted as well.
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);
        creds->fetchFromKeychain();
        // The signal also comes when nothing was found, so null means that the read or its
        // write-back did not end in time, and a missing password shows as ready() being false.
        if (!fetched.wait(20000))
            return nullptr;
        // Credentials that are not ready are not written back; waiting for that would only run
        // into the timeout. The count has to match exactly.
        if (creds->ready() && !QTest::qWaitFor([&] { return persisted.size() == persists; }, 20000))
            return nullptr;
        return creds;
    }

    // Stores the given credentials through the account and succeeds only if that is reported
    // exactly once.
    static bool persist(const AccountPtr &account, WebFlowCredentials *creds)
    {
        account->setCredentials(creds);
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);
        creds->persist();
        // wait() sees only signals emitted after it was called, so this relies on persist()
        // reporting from the event loop and not from within the call.
        return persisted.wait(20000) && persisted.size() == 1;
    }

private Q_SLOTS:
    // If a check fails here, Qt Test runs none of the test functions, so no test touches a
    // keychain that is not ready.
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QVERIFY2(_clientCertificates.generate(_dir.filePath(QStringLiteral("client"))),
                 qPrintable(_clientCertificates.errorString()));
    }

    // The user's login password differs from the app password, so a request that succeeds with
    // appPasswordC shows that the app password is accepted as such.
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        _server->model.addUser(userC, QStringLiteral("login-password")).appPasswords.append(appPasswordC);
    }

    void cleanup()
    {
        // Objects the test released with deleteLater() go now, while its server is still in place.
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        // Same order as in cleanup(): pending deletions first, then the servers they may still
        // refer to.
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // Certificate, key, two of ten CA slots and the password, under the account's id.
    void testReadChain()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/read")));
        // The position in this list is the slot number: the intermediate goes to slot 0, the
        // authority to slot 1. The read has to return them in that order, as the lists are
        // compared whole.
        const auto caCerts
                = QList<QSslCertificate>{_clientCertificates.intermediate(), _clientCertificates.authority()};
        QVERIFY(keychainWrite(entry(account, QStringLiteral("_clientCertificatePEM")),
                              _clientCertificates.certificate().toPem()));
        QVERIFY(keychainWrite(entry(account, QStringLiteral("_clientKeyPEM")), _clientCertificates.keyPem()));
        QVERIFY(keychainWrite(entry(account, QStringLiteral("_clientCaCertificatePEM0")), caCerts[0].toPem()));
        QVERIFY(keychainWrite(entry(account, QStringLiteral("_clientCaCertificatePEM1")), caCerts[1].toPem()));
        // Slots 2 to 9 stay unwritten, which has to end the chain quietly and not fail the read.
        // The password comes last in the chain and has no suffix.
        QVERIFY(keychainWrite(entry(account, QString()), appPasswordC.toUtf8()));

        ParvellTest::LogCapture log;
        auto *creds = fetch(account);
        QVERIFY(creds);
        QVERIFY(creds->ready());
        QCOMPARE(creds->user(), userC);
        QCOMPARE(creds->password(), appPasswordC);
        QCOMPARE(creds->clientSslCertificate(), _clientCertificates.certificate());
        // An EC key, found after the RSA and DSA attempts.
        QCOMPARE(creds->clientSslKey().algorithm(), QSsl::Ec);
        QCOMPARE(creds->clientSslKey().toPem(), _clientCertificates.key().toPem());
        QCOMPARE(creds->clientSslCaCertificates(), caCerts);
        // All entries were there under the id, so the read had no reason to turn to the older
        // form.
        QVERIFY(!log.contains(QStringLiteral("Migrated old keychain entries")));
    }

    // A password of an older client, stored without the account id, moves to the new form.
    void testMigration()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/migrate")));
        const QString oldKey = entry(account, QString(), false);
        const QString newKey = entry(account, QString(), true);
        QVERIFY(keychainWrite(oldKey, appPasswordC.toUtf8()));
        // Only the certificate accompanies the password, with neither a key nor a CA slot, so the
        // migration also has to cope with an incomplete set.
        QVERIFY(keychainWrite(entry(account, QStringLiteral("_clientCertificatePEM"), false),
                              _clientCertificates.certificate().toPem()));

        ParvellTest::LogCapture log;
        auto *creds = fetch(account, 2);
        QVERIFY(creds);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), appPasswordC);
        QCOMPARE(creds->clientSslCertificate(), _clientCertificates.certificate());
        // The log line, the new entries and the removal of the old one may follow the signals
        // fetch() has waited for, so each of them is polled.
        QTRY_VERIFY(log.contains(QStringLiteral("Migrated old keychain entries")));
        QTRY_COMPARE(keychainRead(newKey), appPasswordC.toUtf8());
        QTRY_COMPARE(keychainRead(entry(account, QStringLiteral("_clientCertificatePEM"))),
                     _clientCertificates.certificate().toPem());
        QTRY_VERIFY(keychainRead(oldKey).isNull());

        // Read again: found under the new form at once.
        log.clear();
        // With the default of one write-back, fetch() could return before a second one arrived;
        // the log check below is what shows that nothing was migrated again.
        creds = fetch(account);
        QVERIFY(creds && creds->ready());
        QVERIFY(!log.contains(QStringLiteral("Migrated")));
    }

    // An empty keychain is an ordinary result: the read still ends with its signal, and the
    // credentials are there but not ready.
    void testNoPassword()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/none")));
        auto *creds = fetch(account);
        QVERIFY(creds);
        QVERIFY(!creds->ready());
        QVERIFY(creds->password().isEmpty());
    }

    // Twelve CA certificates: ten are kept, and all that is kept comes back.
    void testPersistRoundTrip()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/persist")));
        QList<QSslCertificate> caCerts;
        // Even slots get the intermediate and odd ones the authority, so neighbouring slots differ
        // and a swap of two would show in the comparison at the end.
        for (int i = 0; i < 12; ++i)
            caCerts.append(i % 2 ? _clientCertificates.authority() : _clientCertificates.intermediate());
        ParvellTest::LogCapture log;
        QVERIFY(persist(account,
                        new WebFlowCredentials(userC, appPasswordC, _clientCertificates.certificate(),
                                               _clientCertificates.key(), caCerts)));
        // Slots count from 0, so slot 10 is the first one over the limit. Two certificates are
        // dropped, slots 10 and 11, yet the warning comes once: writing stops at the first.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Maximum client CA cert count exceeded while writing slot 10")),
                 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), userC);
        QCOMPARE(keychainRead(entry(account, QString())), appPasswordC.toUtf8());
        // Slot 9 holds the tenth and last certificate that is kept.
        QVERIFY(!keychainRead(entry(account, QStringLiteral("_clientCaCertificatePEM9"))).isNull());
        QVERIFY(keychainRead(entry(account, QStringLiteral("_clientCaCertificatePEM10"))).isNull());

        auto *creds = fetch(account);
        QVERIFY(creds && creds->ready());
        QCOMPARE(creds->clientSslCaCertificates(), caCerts.mid(0, 10));
        QCOMPARE(creds->clientSslCertificate(), _clientCertificates.certificate());
    }

    // The user is part of every key, so without one persist() has to stop before it touches the
    // account's settings or the keychain.
    void testPersistWithoutUser()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/nouser")));
        auto *creds = new WebFlowCredentials(QString(), appPasswordC);
        account->setCredentials(creds);
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);
        ParvellTest::LogCapture log;
        creds->persist();
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("_user is unset, nothing to persist")), 1);
        // Looked for in the raw settings and by its plain name below, so neither a prefixed key
        // nor a value may have been left behind.
        QVERIFY(!account->credentialSettings().contains(QStringLiteral("webflow_user")));
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());
        QCOMPARE(persisted.size(), 0);
    }

    // Signing out forgets the password entry; the certificate entries go with a remote wipe only.
    void testForgetSensitiveData_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("sign-out") << false;
        QTest::newRow("remote wipe") << true;
    }

    void testForgetSensitiveData()
    {
        QFETCH(bool, wipe);
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/forget")));
        // One CA certificate is enough to fill slot 0, so that each kind of entry exists before
        // anything is forgotten.
        QVERIFY(persist(account,
                        new WebFlowCredentials(userC, appPasswordC, _clientCertificates.certificate(),
                                               _clientCertificates.key(), {_clientCertificates.intermediate()})));
        auto *creds = fetch(account);
        QVERIFY(creds && creds->ready());
        // forgetSensitiveData() takes no argument and learns of the wipe from the account, so the
        // flag has to be set before the call.
        if (wipe)
            account->setRemoteWipeRequested();
        creds->forgetSensitiveData();
        // The values in memory are gone when the call returns, while the keychain entries are
        // removed asynchronously and have to be polled for.
        QVERIFY(!creds->ready());
        QVERIFY(creds->password().isEmpty());
        QTRY_VERIFY(keychainRead(entry(account, QString())).isNull());
        const QStringList certificateEntries{QStringLiteral("_clientCertificatePEM"), QStringLiteral("_clientKeyPEM"),
                                             QStringLiteral("_clientCaCertificatePEM0")};
        // By now the password entry is gone, so the deletion has run its course that far. The wipe
        // row still polls for each entry, while the sign-out row has to find each one in place.
        for (const auto &suffix : certificateEntries) {
            if (wipe)
                QTRY_VERIFY2(keychainRead(entry(account, suffix)).isNull(), qPrintable(suffix));
            else
                QVERIFY2(!keychainRead(entry(account, suffix)).isNull(), qPrintable(suffix));
        }
    }

    // The app password on every request to the server, unless the request asks for none.
    void testAuthorizationHeader()
    {
        QVERIFY(_server->startLoopback());
        const auto account = makeAccount(_server->loopbackUrl());
        account->setCredentials(new WebFlowCredentials(userC, appPasswordC));
        QCOMPARE(get(account).error, QNetworkReply::NoError);
        const QByteArray expected = "Basic " + QByteArray("user1:AppPasswordOfUser1").toBase64();
        QCOMPARE(_server->log.find("GET").last().header("Authorization"), expected);

        QNetworkRequest anonymous;
        // Applies to this one request; the account keeps its credentials.
        anonymous.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
        QCOMPARE(get(account, anonymous).error, QNetworkReply::AuthenticationRequiredError);
        // Entry 0 is the authenticated request from above and entry 1 the first attempt of the
        // anonymous one. Anything after that is a retry following the 401.
        const auto requests = _server->log.find("GET");
        QVERIFY(requests.size() >= 2);
        // The first attempt has to go out with no header at all, while for retries it is enough
        // that they do not carry the app password.
        QVERIFY(!TestServer::hasHeader(requests[1].headers, "Authorization"));
        // Nor does the app password reach it through the challenge that follows.
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY(requests[i].header("Authorization") != expected);
    }

    // A challenge is answered once; another one before a successful request is not.
    void testOneShotChallenge()
    {
        QVERIFY(_server->startLoopback());
        const auto account = makeAccount(_server->loopbackUrl());
        account->setCredentials(new WebFlowCredentials(userC, appPasswordC));
        const QString path = QStringLiteral("/ocs/v2.php/cloud/user");

        // The last argument limits the fault to one hit: the first GET gets the 401, the answer to
        // it passes, and one successful request leaves two GETs in the log.
        const int once = _server->faults.addChallenge("GET", path, "Basic realm=\"test\"", 1);
        QCOMPARE(get(account).error, QNetworkReply::NoError);
        QCOMPARE(_server->log.count("GET", path), 2);
        _server->faults.remove(once);

        // Qt would not retry with the credentials it has cached for the realm.
        account->clearQNAMCache();
        // Cleared so that the count at the end covers the second half of the test only.
        _server->log.clear();
        // No limit of one this time, so the repeated request is challenged as well. The success
        // above has made the credentials ready to answer again: one GET, one answer, then the
        // refusal stands. Without that success counting, the log would show 1; with endless
        // answers, more than 2.
        _server->faults.addChallenge("GET", path);
        const auto refused = get(account);
        QCOMPARE(refused.error, QNetworkReply::AuthenticationRequiredError);
        QVERIFY(!refused.stillValid);
        QCOMPARE(_server->log.count("GET", path), 2);
    }

    // A 401 to a request that went out without the password, before the keychain was read or
    // asking for none, is no refusal of it: the account is not told that its credentials are
    // wrong, which would sign it out and delete them. A wrong password still is one.
    void testRefusalWithoutCredentials_data()
    {
        QTest::addColumn<bool>("webFlow");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("refused");
        // Three cases for each of the two kinds of credentials give six rows; both kinds have to
        // follow the same rule.
        for (const bool webFlow : {true, false}) {
            const char *kind = webFlow ? "web flow" : "basic";
            QTest::addRow("%s, before the keychain is read", kind) << webFlow << "unread" << false;
            QTest::addRow("%s, asking for none", kind) << webFlow << "none" << false;
            QTest::addRow("%s, wrong password", kind) << webFlow << "wrong" << true;
        }
    }
    void testRefusalWithoutCredentials()
    {
        QFETCH(bool, webFlow);
        QFETCH(QString, sent);
        QFETCH(bool, refused);
        QVERIFY(_server->startLoopback());
        const auto account = makeAccount(_server->loopbackUrl());
        // The rows that ask for none hold the correct password, so their 401 can come only from
        // the header having been left out.
        const QString password = sent == QLatin1String("wrong") ? QStringLiteral("wrong") : appPasswordC;
        // These credentials were never read from the keychain and hold neither user nor password.
        // The cast names the common base, which the conditional operator cannot work out from two
        // different class types.
        if (sent == QLatin1String("unread"))
            account->setCredentials(webFlow ? static_cast<AbstractCredentials *>(new WebFlowCredentials)
                                            : new HttpCredentialsGui);
        else if (webFlow)
            account->setCredentials(new WebFlowCredentials(userC, password));
        else
            account->setCredentials(new HttpCredentialsGui(userC, password, {}, {}));
        QNetworkRequest request;
        if (sent == QLatin1String("none"))
            request.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);

        // Connected before the request, since the account would report the refusal while get() is
        // still waiting.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        const auto outcome = get(account, request);
        QCOMPARE(outcome.error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(outcome.stillValid, !refused);
        QCOMPARE(invalid.size(), refused ? 1 : 0);
        // The first attempt tells the cases apart: the refused rows are exactly those that sent a
        // password with it.
        QCOMPARE(TestServer::hasHeader(_server->log.find("GET").first().headers, "Authorization"), refused);
    }

    // The client certificate and its intermediate go over TLS to a server that demands a
    // certificate of its client authority, after a round trip through the keychain.
    void testClientCertificateOverTls_data()
    {
        QTest::addColumn<bool>("withIntermediate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("certificate and intermediate") << true << true;
        // The server knows the authority but not the intermediate that links the certificate to
        // it, so the certificate alone does not add up to a chain it can verify.
        QTest::newRow("certificate alone") << false << false;
    }

    void testClientCertificateOverTls()
    {
        QFETCH(bool, withIntermediate);
        QFETCH(bool, accepted);
        QVERIFY(_clientCertificates.startLoopback(*_server, _dir.filePath(QStringLiteral("server"))));
        const auto account = makeAccount(_server->loopbackUrl());
        // Trusts the server's authority, which is not among the client's certificates.
        account->setSslConfiguration(_server->certificates().clientConfiguration());
        const auto caCerts = withIntermediate ? QList<QSslCertificate>{_clientCertificates.intermediate()}
                                              : QList<QSslCertificate>{};
        // Stored and then read into new credentials, so the key and certificates used in the
        // handshake are those parsed from the keychain.
        QVERIFY(persist(account,
                        new WebFlowCredentials(userC, appPasswordC, _clientCertificates.certificate(),
                                               _clientCertificates.key(), caCerts)));
        auto *creds = fetch(account);
        QVERIFY(creds && creds->ready());
        QCOMPARE(creds->clientSslCaCertificates(), caCerts);

        const auto error = get(account).error;
        if (accepted) {
            QCOMPARE(error, QNetworkReply::NoError);
            // A single GET: the password went along at once, without a challenge first.
            QCOMPARE(_server->log.count("GET"), 1);
            // A request without credentials still presents the certificate: it passes the
            // handshake and is refused by the server only.
            QNetworkRequest anonymous;
            anonymous.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
            QCOMPARE(get(account, anonymous).error, QNetworkReply::AuthenticationRequiredError);
            // Qt may repeat the request after the 401, so only a lower bound holds; index 1 is the
            // first anonymous attempt.
            QVERIFY(_server->log.count("GET") >= 2);
            QVERIFY(!TestServer::hasHeader(_server->log.find("GET")[1].headers, "Authorization"));
        } else {
            // Which error a failed handshake ends in is left open; what counts is that no GET
            // reached the server.
            QVERIFY(error != QNetworkReply::NoError);
            QCOMPARE(_server->log.count("GET"), 0);
        }
    }

    // The re-login window reports once; whatever it or any other sender reports later is ignored.
    void testReAuthentication()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("https://cloud.example.org/reauth")));
        auto *creds = new WebFlowCredentials(userC, QStringLiteral("old"));
        account->setCredentials(creds);
        QSignalSpy asked(creds, &AbstractCredentials::asked);
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);

        creds->askFromUser();
        // The window is created within askFromUser() as a child of the credentials, which is how
        // the test gets hold of it.
        auto *window = creds->findChild<BrowserReAuthWindow *>();
        QVERIFY(window);
        QVERIFY(window->infoText().contains(QStringLiteral("https://cloud.example.org/reauth")));
        // Not the window: ignored.
        QVERIFY(QMetaObject::invokeMethod(creds, "slotAskFromUserCredentialsProvided", Q_ARG(QString, userC),
                                          Q_ARG(QString, QStringLiteral("foreign"))));
        QCOMPARE(asked.size(), 0);
        // Emitted from the window itself, so the window is the sender, unlike in the direct call
        // above. The result is there when the emission returns, with no event loop in between.
        Q_EMIT window->credentialsReady(userC, QStringLiteral("new"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(creds->password(), QStringLiteral("new"));
        QVERIFY(creds->ready());
        // The new password is also stored, not just kept in memory.
        QVERIFY(persisted.wait(20000));
        // The window's own cancellation comes too late to count.
        QTRY_VERIFY(!creds->findChild<BrowserReAuthWindow *>());
        QCOMPARE(asked.size(), 1);

        // Without a re-login window to show, asking ends cancelled and changes nothing.
        creds->askFromUser();
        // wait() needs a signal that arrives after it was called, so the cancelled result has to
        // come from the event loop, not from within askFromUser().
        QVERIFY(asked.wait(10000));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(creds->password(), QStringLiteral("new"));
    }
};

QTEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
