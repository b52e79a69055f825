/*
 * Exercises how an account's credentials are read from the keychain, written, migrated and
 * deleted, and which of them go out with a request. initTestCase() starts one keyring session and
 * one loopback server for all slots; makeAccount() then gives an account an id of its own, so that
 * its keychain entries stay apart. A typical slot plants entries with writeEntry(), runs fetch()
 * and looks at the result. The code under test writes and deletes asynchronously, so those effects
 * are polled with the QTRY macros. Cases that end the process or need a missing keychain run in a
 * child.
 */
#include "abstractcredentials.h"
#include "account.h"
#include "configfile.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "httpcredentials.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "ownprocess.h"
#include "scratchdir.h"
#include "server.h"
#include "theme.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslKey>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace HKV;

namespace {

// The password dialog belongs to the program; tests only need the rest.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Answers at once with the signal that a closed dialog would lead to, so nothing waits for
    // input.
    void askFromUser() override { Q_EMIT asked(); }
};

QByteArray fixture(const QString &name)
{
    // The environment has to name the test source folder; without it the path starts at "/data/"
    // and the read below fails.
    QFile file(QString::fromLocal8Bit(qgetenv("PARVELL_TEST_SOURCE_DIR")) + QStringLiteral("/data/") + name);
    // A missing fixture ends the program. Returning an empty array instead could make two empty
    // values compare equal and let a test pass for nothing.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Runs a keychain job to its end while spinning the event loop. The result is true only for a
// finished job without error; a caller that needs the reason passes an error pointer.
template<typename JobType>
bool runJob(JobType &job, QKeychain::Error *error = nullptr)
{
    // The jobs live on the caller's stack, so the job must not delete itself when done. It also
    // has to survive until its error and data are read.
    job.setAutoDelete(false);
    // Without this fallback a broken keyring shows up as an error and does not end in a plain-text
    // store.
    job.setInsecureFallback(false);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    // On a timeout the error variable is left as the caller set it.
    if (!finished.wait(10000))
        return false;
    if (error)
        *error = job.error();
    return job.error() == QKeychain::NoError;
}

bool writeEntry(const QString &key, const QByteArray &data)
{
    // The service name must be the one the program uses, or the code under test would not see the
    // entry. The call returns after the job has finished, so a following fetch finds the data.
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    job.setBinaryData(data);
    return runJob(job);
}

// Null when the entry does not exist.
QByteArray readEntry(const QString &key)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    // A failed read of whatever kind gives the same null array. Use entryExists() where "not
    // there" has to be told from "could not be read".
    return runJob(job) ? job.binaryData() : QByteArray();
}

bool entryExists(const QString &key)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    QKeychain::Error error = QKeychain::NoError;
    runJob(job, &error);
    // Only a definite "not found" counts as absent. A locked keyring or a timeout reports the
    // entry as existing, so a check that an entry is gone cannot pass because of a failure.
    return error != QKeychain::EntryNotFound;
}

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _configDir;

    // Held by pointer because both are created in initTestCase(), and stay null in a child that
    // runs without a keyring.
    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<TestServer::Server> _server;
    // Raised before use, so the first account gets id 1 and its password entry a key that ends in
    // ":1".
    int _accountCounter = 0;

    // Every test gets its own account id, so keychain entries of one test never reach another.
    AccountPtr makeAccount(const QString &user = QStringLiteral("alice"))
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setId(QString::number(++_accountCounter));
        // Made without user or password, like the credentials of a restored account: the user
        // comes from the account's settings and the password from the keychain, so a fetch is
        // needed before ready() is true.
        auto *creds = new TestHttpCredentials;
        account->setCredentials(creds);
        account->setCredentialSetting(QStringLiteral("user"), user);
        account->setDavUser(user); // keeps the user-id lookup after fetched() off the wire
        return account;
    }

    static TestHttpCredentials *http(const AccountPtr &account)
    {
        // The cast is not checked at run time, so this may be used just for accounts that were
        // given a TestHttpCredentials.
        return static_cast<TestHttpCredentials *>(account->credentials());
    }

    static QString key(const AccountPtr &account, const QString &name, bool withId = true)
    {
        // With withId false the key has no account id at its end, which is the layout that
        // migration starts from.
        return AbstractCredentials::keychainKey(account->url().toString(), name, withId ? account->id() : QString());
    }

    // Runs a fetch to its end; false when fetched() did not come exactly once.
    static bool fetch(const AccountPtr &account)
    {
        // The spy has to exist before the call, since credentials that are ready emit fetched()
        // inside it. That is also why the count is looked at before waiting.
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        if (fetched.isEmpty() && !fetched.wait(15000))
            return false;
        // One more pass through the event loop lets a second, unwanted fetched() arrive before the
        // count is taken.
        QTest::qWait(0);
        return fetched.size() == 1;
    }

    QUrl fileUrl(const AccountPtr &account) const
    {
        // Resolving a relative name replaces what follows the last slash, so this relies on a DAV
        // address that ends in one: "/x/" gives "/x/a.txt", but "/x" would give "/a.txt".
        return _server->davUrl(account->url()).resolved(QUrl(QStringLiteral("a.txt")));
    }

    QNetworkReply *get(const AccountPtr &account, QNetworkRequest request = {})
    {
        // Sends the request and waits until it is finished or ten seconds have passed.
        auto *reply = account->sendRawRequest("GET", fileUrl(account), request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        // Deletion is deferred, so the returned reply can be read until events are processed
        // again. Callers take what they need before the next wait, fetch or request.
        reply->deleteLater();
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings written by the code under test stay in the test's own folder.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // This slot runs in child processes too. A child with this variable set has neither
        // keyring nor server, so a case that sets it must not call makeAccount() or touch the
        // server.
        if (ParvellTest::inOwnProcess() && qEnvironmentVariableIsSet("PARVELL_TEST_NO_KEYRING"))
            return;
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        // The file that fileUrl() points to, so an accepted request has something to return.
        _server->files().insertFile(QStringLiteral("a.txt"), "hello");
    }

    void cleanupTestCase()
    {
        // Taken down in the reverse order of creation; in a child without them both pointers are
        // null and reset() does nothing.
        _server.reset();
        _keyring.reset();
    }

    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");
        // The layout is user, address with one closing slash, account id, joined by colons. A
        // slash is added only when missing, and without an id the last colon goes too.
        QTest::newRow("plain") << "https://h/cloud"
                               << "alice"
                               << "7"
                               << "alice:https://h/cloud/:7"
                               << "";
        QTest::newRow("trailing slash kept single") << "https://h/"
                                                    << "alice"
                                                    << "7"
                                                    << "alice:https://h/:7"
                                                    << "";
        QTest::newRow("no account id") << "https://h"
                                       << "alice_clientKeyPEM"
                                       << ""
                                       << "alice_clientKeyPEM:https://h/"
                                       << "";
        QTest::newRow("empty url") << ""
                                   << "alice"
                                   << "7"
                                   << ""
                                   << "Empty url in keyChain, error!";
        QTest::newRow("empty user") << "https://h"
                                    << ""
                                    << "7"
                                    << ""
                                    << "Error: User is empty!";
        // The address is examined before the user, so with both empty just the first warning
        // appears.
        QTest::newRow("both empty") << ""
                                    << ""
                                    << ""
                                    << ""
                                    << "Empty url in keyChain, error!";
    }

    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, expected);
        QFETCH(QString, warning);
        // Capturing starts right before the call, so the count below covers this one key: no entry
        // at all for a good key, exactly one for a refused one.
        ParvellTest::LogCapture log;
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId), expected);
        QCOMPARE(log.entries().size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY(log.contains(warning));
    }

    void dummyCredentials()
    {
        // Dummy credentials send no password, so the server has to let the request through without
        // one.
        _server->model.requireAuthentication = false;
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("alice"));
        auto *creds = new DummyCredentials;
        account->setCredentials(creds);
        QVERIFY(creds->ready());
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QCOMPARE(fetched.size(), 1); // inside the call
        QSignalSpy asked(creds, &AbstractCredentials::asked);
        creds->askFromUser();
        QCOMPARE(asked.size(), 1);

        // Earlier traffic is dropped, so a single entry below means that the file was fetched in
        // one request.
        _server->log.clear();
        auto *reply = get(account);
        // Put back before the checks, because a failing check returns at once and would leave the
        // shared server open for the slots that follow.
        _server->model.requireAuthentication = true;
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(_server->log.entries().size(), 1);
        QVERIFY(_server->log.entries().first().header("Authorization").isEmpty());
    }

    void setAccountOnlyOnce()
    {
        // A second binding is a programming error that ends the program.
        if (!ParvellTest::inOwnProcess()) {
            // The child is expected to die, so passing would be the failure here. The message is
            // looked for as well, since a crash for another reason would also end it. Neither
            // keyring nor server is needed.
            const auto child
                    = ParvellTest::runInOwnProcess(ParvellTest::currentTestCase(), {{"PARVELL_TEST_NO_KEYRING", "1"}});
            QVERIFY(!child.passed());
            QVERIFY2(child.output.contains("should only setAccount once"), child.output.constData());
            return;
        }
        // Reached in the child only. setCredentials() already makes the first binding, so the
        // explicit setAccount() is the second.
        auto account = Account::create();
        auto *creds = new DummyCredentials;
        account->setCredentials(creds);
        creds->setAccount(account.data());
    }

    void readPassword()
    {
        auto account = makeAccount();
        // The name alone, without a suffix, is the key of the password; certificate, key and
        // bundle password have entries with a suffix.
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        QVERIFY(fetch(account));
        QVERIFY(http(account)->ready());
        QCOMPARE(http(account)->user(), QStringLiteral("alice"));
        QCOMPARE(http(account)->password(), QStringLiteral("secret"));
        // No certificate was planted: its absence neither stops the fetch nor leaves half a pair
        // behind.
        QVERIFY(http(account)->clientSslCertificate().isNull());

        // The server accepts what the access manager sends.
        QCOMPARE(get(account)->error(), QNetworkReply::NoError);
    }

    // An account saved before its password was read (a restored one that has not connected yet)
    // keeps its keychain entry: nothing that was never read is written over it.
    void persistBeforeReadKeepsEntry()
    {
        auto account = makeAccount();
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        // The user from the settings, as a restored account's credentials have it.
        QCOMPARE(http(account)->fetchUser(), QStringLiteral("alice"));
        // The user is known but the password is not, which is the state in which persist() must
        // write no password.
        QVERIFY(!http(account)->ready());
        http(account)->persist();
        // Had persist() stored the password it held then, the fetch would now return an empty text
        // and not "secret".
        QVERIFY(fetch(account));
        QCOMPARE(http(account)->password(), QStringLiteral("secret"));
    }

    void readCertificateAndKey()
    {
        auto account = makeAccount();
        // Certificate and private key are two PEM entries next to the password, and the fetch has
        // to collect all three before the credentials are complete.
        QVERIFY(writeEntry(key(account, "alice_clientCertificatePEM"), fixture("client.crt")));
        QVERIFY(writeEntry(key(account, "alice_clientKeyPEM"), fixture("client.key")));
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        QVERIFY(fetch(account));
        QVERIFY(http(account)->ready());
        QCOMPARE(http(account)->clientSslCertificate(), QSslCertificate(fixture("client.crt")));
        QVERIFY(!http(account)->clientSslKey().isNull());
    }

    void readBundle_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("current ciphers") << "client.p12";
        // RC2 and 3DES, which OpenSSL 3 reads only with its legacy provider.
        QTest::newRow("legacy ciphers") << "client-legacy.p12";
    }

    void readBundle()
    {
        QFETCH(QString, bundle);
        auto account = makeAccount();
        // The bundle itself lies in the account's settings; the keychain holds the password that
        // opens it. Both bundles must yield the certificate that is also stored as client.crt.
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), fixture(bundle));
        QVERIFY(writeEntry(key(account, "alice_clientCertPassword"), "bundlepass"));
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        QVERIFY(fetch(account));
        QVERIFY(http(account)->ready());
        QCOMPARE(http(account)->clientSslCertificate(), QSslCertificate(fixture("client.crt")));
        QVERIFY(!http(account)->clientSslKey().isNull());
    }

    void noEntries()
    {
        auto account = makeAccount();
        ParvellTest::LogCapture log;
        QVERIFY(fetch(account));
        QVERIFY(!http(account)->ready());
        QVERIFY(http(account)->password().isEmpty());
        // Entries that do not exist are a normal outcome and leave no error text, unlike a
        // keychain that cannot be reached.
        QVERIFY(http(account)->fetchErrorString().isEmpty());
        // After finding nothing under the account id the old key layout is tried once. Nothing is
        // found there either, so no migration may be reported.
        QCOMPARE(log.count("attempting to read from legacy locations"), 1);
        QVERIFY(!log.contains("Migrated old keychain entries"));
    }

    void migrateOldEntries()
    {
        auto account = makeAccount();
        // The false argument builds the keys without an account id, the layout this test expects
        // to be moved.
        QVERIFY(writeEntry(key(account, "alice", false), "oldsecret"));
        QVERIFY(writeEntry(key(account, "alice_clientCertificatePEM", false), fixture("client.crt")));
        QVERIFY(writeEntry(key(account, "alice_clientKeyPEM", false), fixture("client.key")));

        ParvellTest::LogCapture log;
        QVERIFY(fetch(account));
        QVERIFY(http(account)->ready());
        QCOMPARE(http(account)->password(), QStringLiteral("oldsecret"));
        // fetched() may come before the migration is done, so its end is awaited through the log.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Migrated old keychain entries"), 10000);

        // Written again under the account id, and the old layout is gone.
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(account, "alice")), QByteArray("oldsecret"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(account, "alice_clientCertificatePEM")), fixture("client.crt"), 10000);
        // The new key entry is checked for being there, not for its exact bytes.
        QVERIFY(!readEntry(key(account, "alice_clientKeyPEM")).isEmpty());
        // Deleting the old entries is asynchronous too, so each one is polled until it is
        // definitely gone.
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(key(account, "alice", false)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(key(account, "alice_clientCertificatePEM", false)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(key(account, "alice_clientKeyPEM", false)), 10000);
    }

    // The old entries are the only copy until the new ones are written.
    void failedMigrationKeepsOldEntries()
    {
        auto account = makeAccount();
        // These are planted before the lock, since writing into the locked keyring is what has to
        // fail later.
        QVERIFY(writeEntry(key(account, "alice", false), "oldsecret"));
        QVERIFY(writeEntry(key(account, "alice_clientCertificatePEM", false), fixture("client.crt")));
        QVERIFY(writeEntry(key(account, "alice_clientKeyPEM", false), fixture("client.key")));

        QVERIFY2(_keyring->setDefaultKeyringLocked(true), qPrintable(_keyring->errorString()));
        // A failing check leaves the slot early, and the guard then unlocks the keyring for the
        // tests that follow.
        auto unlockDefault = qScopeGuard([this] { _keyring->setDefaultKeyringLocked(false); });
        ParvellTest::LogCapture log;
        QVERIFY(fetch(account));
        QVERIFY(http(account)->ready());
        // Unlocking before this message would let the last write succeed and spoil the test.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Error while writing password"), 10000); // the chain's end
        // The failed certificate write is logged as well, so the chain went on to the password and
        // did not stop at the first error.
        QVERIFY(log.contains("Could not write client cert to credentials"));
        // From here the unlocking is done openly, so that its own failure is reported; the guard
        // would otherwise do it a second time.
        unlockDefault.dismiss();
        QVERIFY2(_keyring->setDefaultKeyringLocked(false), qPrintable(_keyring->errorString()));

        QCOMPARE(readEntry(key(account, "alice", false)), QByteArray("oldsecret"));
        QCOMPARE(readEntry(key(account, "alice_clientCertificatePEM", false)), fixture("client.crt"));
        QCOMPARE(readEntry(key(account, "alice_clientKeyPEM", false)), fixture("client.key"));
        // No half-finished entry under the new key may remain, or the next start would take it for
        // a completed migration.
        QVERIFY(!entryExists(key(account, "alice")));
        QVERIFY(log.contains("Keeping old keychain entries"));
        QVERIFY(!log.contains("Migrated old keychain entries"));

        // The next start migrates them.
        auto again = Account::create();
        // Same address and id as before, so this second account looks for exactly the keys the
        // first one could not write.
        again->setUrl(account->url());
        again->setId(account->id());
        again->setCredentials(new TestHttpCredentials);
        again->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        again->setDavUser(QStringLiteral("alice"));
        QVERIFY(fetch(again));
        QCOMPARE(http(again)->password(), QStringLiteral("oldsecret"));
        // The capture is still the one from the failed run. It held no such message a moment ago,
        // so a match now belongs to this second attempt.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Migrated old keychain entries"), 10000);
        QCOMPARE(readEntry(key(again, "alice")), QByteArray("oldsecret"));
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(key(again, "alice", false)), 10000);
    }

    void invalidateAndForget()
    {
        auto account = makeAccount();
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        QVERIFY(writeEntry(key(account, "alice_clientCertificatePEM"), fixture("client.crt")));
        QVERIFY(fetch(account));
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        // A session cookie could keep the login alive after the password is gone, so invalidating
        // has to empty the jar as well.
        jar->setAllCookies({QNetworkCookie("session", "1")});

        http(account)->invalidateToken();
        QVERIFY(!http(account)->ready());
        QVERIFY(http(account)->password().isEmpty());
        // The old password moves aside and is not lost, so it can still be read after the token
        // was invalidated.
        QCOMPARE(http(account)->previousPassword(), QStringLiteral("secret"));
        QVERIFY(jar->allCookies().isEmpty());
        // Memory is cleared inside the call, the keychain entry a little later.
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(key(account, "alice")), 10000);
        QVERIFY(entryExists(key(account, "alice_clientCertificatePEM"))); // only the password goes

        // Without a password the server refuses; a second invalidate keeps the previous one.
        QCOMPARE(get(account)->error(), QNetworkReply::AuthenticationRequiredError);
        // The password is already empty now. Copying it over without a check would replace
        // "secret" by an empty text.
        http(account)->invalidateToken();
        QCOMPARE(http(account)->previousPassword(), QStringLiteral("secret"));

        // This goes further than invalidating: the previous password is dropped too.
        http(account)->forgetSensitiveData();
        QVERIFY(http(account)->password().isEmpty());
        QVERIFY(http(account)->previousPassword().isEmpty());
    }

    void invalidateWithoutUser()
    {
        auto account = makeAccount(QString());
        ParvellTest::LogCapture log;
        // Without a user no key can be formed, so the call ends with a warning.
        http(account)->invalidateToken();
        QVERIFY(log.contains("InvalidateToken: User is empty, bailing out!"));
    }

    void constructedCredentialsPersist()
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setId(QString::number(++_accountCounter));
        account->setDavUser(QStringLiteral("alice"));
        // Credentials built from values are complete from the start; the constructor opens the
        // bundle, so certificate and key are there before any keychain access.
        auto *creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), fixture("client.p12"),
                                              "bundlepass");
        account->setCredentials(creds);
        QVERIFY(!creds->clientSslCertificate().isNull());

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QCOMPARE(fetched.size(), 1); // ready: no keychain access

        // persist() does not save the account itself but asks for it by signal, once.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        creds->persist();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        // The bundle goes to the settings and its password to the keychain, the places
        // readBundle() reads them from.
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), fixture("client.p12"));
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(account, "alice_clientCertPassword")), QByteArray("bundlepass"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(account, "alice")), QByteArray("secret"), 10000);
        // The bundle's secrets leave memory; the unpacked certificate and key stay.
        QVERIFY(!creds->clientSslCertificate().isNull());
        QVERIFY(!creds->clientSslKey().isNull());
        // A second persist has no bundle left to write, and does not write the PEM either.
        creds->persist();
        // That an entry is not written cannot be awaited, so this gives an unwanted write some
        // time to show up.
        QTest::qWait(200);
        QVERIFY(!entryExists(key(account, "alice_clientCertificatePEM")));
    }

    // A legacy bundle given at set-up is kept as the current ciphers protect it.
    void constructedWithLegacyBundle()
    {
        ParvellTest::LogCapture log;
        auto account = makeAccount();
        auto *creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"),
                                              fixture("client-legacy.p12"), "bundlepass");
        // Replaces the empty credentials that makeAccount() put in.
        account->setCredentials(creds);
        QVERIFY(!log.contains("pkcs12 client cert bundle passed to HttpCredentials must be valid"));
        QCOMPARE(creds->clientSslCertificate(), QSslCertificate(fixture("client.crt")));
        QVERIFY(!creds->clientSslKey().isNull());

        creds->persist();
        QByteArray stored = account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray();
        QVERIFY(!stored.isEmpty());
        // A changed byte sequence shows that the bundle was packed again and not just copied.
        QVERIFY(stored != fixture("client-legacy.p12"));
        QBuffer buffer(&stored);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QSslKey sslKey;
        QSslCertificate certificate;
        // Qt opens the stored bundle directly with the unchanged password, so repacking must keep
        // the password as well as the certificate.
        QVERIFY(QSslCertificate::importPkcs12(&buffer, &sslKey, &certificate, nullptr, "bundlepass"));
        QCOMPARE(certificate, QSslCertificate(fixture("client.crt")));
        // Waiting for the password entry lets the writes that persist() started get through before
        // the account goes away.
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(account, "alice")), QByteArray("secret"), 10000);
    }

    void invalidBundleIsReported()
    {
        ParvellTest::LogCapture log;
        // No account is attached: the constructor alone must notice the bad bundle, log it and
        // leave the certificate null.
        TestHttpCredentials creds(QStringLiteral("alice"), QStringLiteral("secret"), "not a bundle", "x");
        QVERIFY(log.contains("pkcs12 client cert bundle passed to HttpCredentials must be valid"));
        QVERIFY(creds.clientSslCertificate().isNull());
    }

    void authorizationHeader_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QString>("urlUserInfo");
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray alice = "Basic " + QByteArray("alice:secret").toBase64();
        // The rows spell out an order of precedence. A password in the credentials wins over a
        // header set earlier and over user info in the address; user info counts only when the
        // credentials have no password and it brings one itself.
        QTest::newRow("credentials") << "secret" << false << "" << QByteArray() << alice;
        QTest::newRow("replaces a header set before") << "secret" << false << "" << QByteArray("Basic stale") << alice;
        QTest::newRow("credentials win over url user info")
                << "secret" << false << "bob:other" << QByteArray() << alice;
        // The attribute turns the header off even though a password is at hand.
        QTest::newRow("skipped") << "secret" << true << "" << QByteArray() << QByteArray();
        QTest::newRow("url user info") << "" << false << "alice:secret" << QByteArray() << alice;
        QTest::newRow("url user without password") << "" << false << "alice" << QByteArray() << QByteArray();
        QTest::newRow("nothing") << "" << false << "" << QByteArray() << QByteArray();
    }

    void authorizationHeader()
    {
        QFETCH(QString, password);
        QFETCH(bool, skip);
        QFETCH(QString, urlUserInfo);
        QFETCH(QByteArray, preset);
        QFETCH(QByteArray, expected);

        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), password));
        QNetworkRequest request;
        // The header is set only when the row has one, so that "absent" is tested and not "present
        // but empty".
        if (!preset.isEmpty())
            request.setRawHeader("Authorization", preset);
        if (skip)
            request.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
        QUrl url = fileUrl(account);
        // An empty text sets no user info, so those rows use the plain address.
        url.setUserInfo(urlUserInfo);

        _server->log.clear();
        auto *reply = account->sendRawRequest("GET", url, request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        reply->deleteLater();
        QVERIFY(!_server->log.entries().isEmpty());
        // The first entry shows what was sent without being asked; a later one could already be an
        // answer to a refusal.
        QCOMPARE(_server->log.entries().first().header("Authorization"), expected);
        // Each non-empty value expected here is the header for alice, which the server accepts, so
        // success and a header must go together.
        QCOMPARE(reply->error() == QNetworkReply::NoError, !expected.isEmpty());
    }

    // Server-given URLs (action icons, links) may name any host; the password stays with the account's server.
    void authorizationOnlyForAccountServer_data()
    {
        QTest::addColumn<QUrl>("accountUrl");
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray alice = "Basic " + QByteArray("alice:secret").toBase64();
        const QByteArray fromUrl = "Basic " + QByteArray("icon:pw").toBase64();
        const QUrl https("https://cloud.example/sub");
        // The host is compared without regard to case and the port by its effective value, so an
        // unstated https port equals 443. The path plays no part: /x outside /sub still gets the
        // header.
        QTest::newRow("account server") << https << QUrl("https://cloud.example/sub/x") << alice;
        QTest::newRow("host case") << https << QUrl("https://CLOUD.example/x") << alice;
        QTest::newRow("default port spelled out") << https << QUrl("https://cloud.example:443/x") << alice;
        // Going from http to https is allowed although the default port changes from 80 to 443.
        // The opposite direction, further down, would send the password unencrypted and gets no
        // header.
        QTest::newRow("upgrade to https") << QUrl("http://cloud.example") << QUrl("https://cloud.example/x") << alice;
        QTest::newRow("other host") << https << QUrl("https://icons.example/x.svg") << QByteArray();
        // This host begins with the account's host name, so a comparison by prefix would wrongly
        // match it.
        QTest::newRow("host suffix") << https << QUrl("https://cloud.example.evil/x") << QByteArray();
        QTest::newRow("other port") << https << QUrl("https://cloud.example:8443/x") << QByteArray();
        QTest::newRow("downgrade to http") << https << QUrl("http://cloud.example/x") << QByteArray();
        // User info inside the address belongs to the host it names and is still sent there; only
        // the account's own password is held back.
        QTest::newRow("other host keeps its own user info")
                << https << QUrl("https://icon:pw@icons.example/x.svg") << fromUrl;
    }

    void authorizationOnlyForAccountServer()
    {
        QFETCH(QUrl, accountUrl);
        QFETCH(QUrl, target);
        QFETCH(QByteArray, expected);

        auto account = Account::create();
        account->setUrl(accountUrl);
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Only the request as handed to the network matters: abort before any lookup completes.
        QNetworkReply *reply = account->sendRawRequest("GET", target);
        // The reply keeps the request as it was finally sent, after the header was added, so no
        // server has to answer.
        QCOMPARE(reply->request().rawHeader("Authorization"), expected);
        reply->abort();
        reply->deleteLater();
    }

    void clientCertificatePresented_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("presented");
        QTest::newRow("certificate and key") << true << false << true;
        // Skipping concerns the Authorization header; the client certificate is part of the TLS
        // set-up and stays.
        QTest::newRow("also when credentials are skipped") << true << true << true;
        // A certificate is of no use in the handshake without its private key, so with the key
        // missing neither of them is set.
        QTest::newRow("certificate without key") << false << false << false;
    }

    void clientCertificatePresented()
    {
        QFETCH(bool, withKey);
        QFETCH(bool, skip);
        QFETCH(bool, presented);
        auto account = makeAccount();
        QVERIFY(writeEntry(key(account, "alice_clientCertificatePEM"), fixture("client.crt")));
        // The key entry is left out here and not emptied, so the fetch runs into a missing entry
        // on its way to the password.
        if (withKey)
            QVERIFY(writeEntry(key(account, "alice_clientKeyPEM"), fixture("client.key")));
        QVERIFY(writeEntry(key(account, "alice"), "secret"));
        QVERIFY(fetch(account));

        QNetworkRequest request;
        if (skip)
            request.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
        auto *reply = get(account, request);
        // Copied out of the reply, since that is deleted once events are processed. The check is
        // made on the outgoing request and not on what the server saw.
        const QSslConfiguration sent = reply->request().sslConfiguration();
        QCOMPARE(sent.localCertificate().isNull(), !presented);
        QCOMPARE(sent.privateKey().isNull(), !presented);
        if (presented)
            QCOMPARE(sent.localCertificate(), QSslCertificate(fixture("client.crt")));
    }

    void stillValid()
    {
        auto account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("wrong")));
        auto *refused = get(account);
        QCOMPARE(refused->error(), QNetworkReply::AuthenticationRequiredError);
        // Checked before the second request is sent, because that one processes events and the
        // first reply is gone afterwards.
        QVERIFY(!account->credentials()->stillValid(refused));

        auto good = Account::create();
        good->setUrl(_server->loopbackUrl());
        good->setDavUser(QStringLiteral("alice"));
        good->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        auto *accepted = get(good);
        QCOMPARE(accepted->error(), QNetworkReply::NoError);
        QVERIFY(good->credentials()->stillValid(accepted));
    }

    void appPassword()
    {
        auto account = makeAccount();
        // Loads the user name from the settings without a full fetch; the key of the app password
        // is built from it.
        http(account)->fetchUser();
        const QString appKey = key(account, "alice_app-password");
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);

        account->writeAppPasswordOnce(QStringLiteral("app1"));
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(appKey), QByteArray("app1"), 10000);
        // The entry can be visible before the writing side has handled the end of its job. The
        // pause lets that happen, so the next call meets the finished state.
        QTest::qWait(100);
        account->writeAppPasswordOnce(QStringLiteral("app2")); // only once
        // Gives a second write, which must not happen, time to overwrite the entry.
        QTest::qWait(200);
        QCOMPARE(readEntry(appKey), QByteArray("app1"));

        // Invalid credentials first look for the app password.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        account->handleInvalidCredentials();
        // The signal comes inside the call, while the app password is still being looked up.
        QCOMPARE(invalid.size(), 1);
        QVERIFY(retrieved.wait(10000));
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("app1"));

        account->deleteAppPassword();
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(appKey), 10000);
        // As above, the end of the deletion has to be handled before another write is accepted.
        QTest::qWait(100);
        account->writeAppPasswordOnce(QStringLiteral("app3")); // possible again after the delete
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(appKey), QByteArray("app3"), 10000);

        // An account without an address cannot form a key. The delete must then stop at the
        // warning and not start a job with an empty key.
        auto noUrl = Account::create();
        noUrl->setCredentials(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("x")));
        ParvellTest::LogCapture log;
        noUrl->deleteAppPassword();
        QVERIFY(log.contains("Empty url in keyChain, error!")); // and no keychain job
    }

    // Written, read and deleted under the login name, which the user id may differ from.
    void appPasswordUnderOneUserName_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::newRow("user id is the login name") << QStringLiteral("alice");
        QTest::newRow("user id differs") << QStringLiteral("alice-id");
    }

    void appPasswordUnderOneUserName()
    {
        QFETCH(QString, userId);
        auto account = makeAccount();
        http(account)->fetchUser();
        // Set after fetchUser(), so login name and user id differ in the second row while the
        // expected key still starts with "alice".
        account->setDavUser(userId);
        // The euro sign does not exist in Latin-1, so this text survives only if it is stored as
        // UTF-8.
        const QString appPassword = QStringLiteral("pässwörd-€");
        const QString appKey = key(account, "alice_app-password");

        account->writeAppPasswordOnce(appPassword);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(appKey), appPassword.toUtf8(), 10000);
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        // Reading has to use the same name and the same encoding as writing, or the signal would
        // bring an empty or garbled text.
        account->retrieveAppPassword();
        QVERIFY(retrieved.wait(10000));
        QCOMPARE(retrieved.first().first().toString(), appPassword);

        account->deleteAppPassword();
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(appKey), 10000);
    }

    // Earlier versions wrote Latin-1 under the user id; such an entry is still found, and deleted.
    void appPasswordOfEarlierVersions_data() { appPasswordUnderOneUserName_data(); }

    void appPasswordOfEarlierVersions()
    {
        QFETCH(QString, userId);
        auto account = makeAccount();
        http(account)->fetchUser();
        account->setDavUser(userId);
        // For the row whose id is "alice" this is also the current key, so there the old entry
        // differs by its encoding alone; for "alice-id" the key is different too.
        const QString oldKey = key(account, userId + QStringLiteral("_app-password"));
        // In Latin-1 "ä" is the single byte E4. Followed by "s" that is not valid UTF-8, which is
        // how the old encoding can be recognised.
        QVERIFY(writeEntry(oldKey, QStringLiteral("pässwörd").toLatin1()));

        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        QVERIFY(retrieved.wait(10000));
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("pässwörd"));

        account->deleteAppPassword();
        // Deleting must cover the old key as well; otherwise the entry would be found again at the
        // next read.
        QTRY_VERIFY_WITH_TIMEOUT(!entryExists(oldKey), 10000);
    }

    // Without a keychain service the first read is retried once after ten seconds, then the
    // chain runs to its end.
    void keychainUnavailableRetriedOnce()
    {
        // The bus address leads nowhere, so the keychain service is unreachable. The other
        // variable keeps initTestCase() from starting a keyring that would defeat this.
        PARVELL_IN_OWN_PROCESS(
                {{"PARVELL_TEST_NO_KEYRING", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
        auto account = Account::create();
        // No request is sent in this test; the address is needed to build the keychain key.
        account->setUrl(QUrl(QStringLiteral("https://parvell.test")));
        account->setId(QStringLiteral("1"));
        auto *creds = new TestHttpCredentials;
        account->setCredentials(creds);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));

        ParvellTest::LogCapture log;
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QTRY_COMPARE_WITH_TIMEOUT(log.count("Backend unavailable (yet?) Retrying in a few seconds."), 1, 5000);
        // The first failure alone must not end the fetch, because a retry is still pending.
        QVERIFY(fetched.isEmpty());
        // Twenty seconds leave room for the ten-second pause and for the remaining steps, which
        // fail as well.
        QVERIFY(fetched.wait(20000));
        QTest::qWait(100);
        QCOMPARE(fetched.size(), 1);
        // The shorter text also catches a message with other wording after it, so one match means
        // that the retry was not followed by another.
        QCOMPARE(log.count("Backend unavailable"), 1);
        QVERIFY(!creds->ready());
        // An unreachable keychain leaves an error text, which tells it apart from entries that
        // simply do not exist.
        QVERIFY(!creds->fetchErrorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
