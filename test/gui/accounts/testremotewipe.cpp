#include "account.h"
#include "accountmanager.h"
#include "accountrelease.h"
#include "accountstate.h"
#include "foldermaninterface.h"
#include "keyringsession.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "remotewipe.h"
#include "server.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace HKV;

namespace {

// The folder manager as the remote wipe sees it: reports each wipe with a given outcome.
class WipingFolderMan : public FolderManInterface
{
    Q_OBJECT
public:
    bool success = true;
    QList<AccountState *> wiped;

    // Nothing else of the folder manager takes part in a wipe.
    QString findFreeLocalFolderPath(const QString &, const QUrl &, bool) const override { return {}; }
    bool ignoreHiddenFiles() const override { return false; }
    int folderCount() const override { return 0; }
    void setSyncEnabled(bool) override { }
    QString createFolder(AccountState *, const FolderDefinition &) override { return {}; }
    void setRootPinState(const QString &, PinState) override { }
    SyncJournalDb *journalDb(const QString &) override { return nullptr; }

    void slotWipeFolderForAccount(AccountState *accountState) override
    {
        wiped.append(accountState);
        QMetaObject::invokeMethod(
                this, [this, accountState] { Q_EMIT wipeDone(accountState, success); }, Qt::QueuedConnection);
    }
};

bool keychainHas(const QString &key)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Parvell"));
    job.setAutoDelete(false);
    job.setKey(key);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    return done.wait(10000) && job.error() == QKeychain::NoError;
}

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<TestServer::Server> _server;
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    std::unique_ptr<WipingFolderMan> _folderMan;
    std::unique_ptr<ParvellTest::AccountRelease> _release;

    AccountManager *manager() { return AccountManager::instance(); }

    // A web-flow account of a new user on the loopback server, with its app password stored.
    AccountPtr addAccount(const QString &user, const QString &appPassword, const QString &path = {})
    {
        _server->model.addUser(user, QStringLiteral("login-password")).appPasswords.append(appPassword);
        auto account = AccountManager::createAccount();
        QUrl url = _server->loopbackUrl();
        url.setPath(path);
        account->setUrl(url);
        account->setDavUser(user);
        auto *creds = new WebFlowCredentials(user, appPassword);
        account->setCredentials(creds);
        manager()->addAccount(account);
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);
        creds->persist();
        if (!persisted.wait(20000))
            return {};
        return account;
    }

    QString passwordEntry(const AccountPtr &account)
    {
        return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user(),
                                                account->id());
    }

    bool listed(const AccountPtr &account)
    {
        const auto state = manager()->accountFromId(account->id());
        return state && state->account() == account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QLoggingCategory::setFilterRules(QStringLiteral("brackwind.gui.remotewipe.debug=true"));
    }

    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        _release = std::make_unique<ParvellTest::AccountRelease>();
    }

    void cleanup()
    {
        for (const auto &state : manager()->accounts())
            manager()->removeAccountState(state.data());
        FolderManInterface::setInstance(nullptr);
        NetworkTest::flushDeferredDeletes();
        // Removed and wiped accounts are freed once their last requests have ended.
        QTRY_VERIFY_WITH_TIMEOUT(_release->allFreed(), 20000);
        _release.reset();
        _folderMan.reset();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    // The server refuses the app password and orders the wipe: the account's folders and the
    // account go, its credentials leave the keychain, and the wipe is confirmed exactly once.
    // Without a folder manager, or with one whose account has no folders, nothing local stops it.
    void testWipe_data()
    {
        QTest::addColumn<bool>("withFolderMan");
        QTest::newRow("folder manager") << true;
        QTest::newRow("no folders") << false;
    }

    void testWipe()
    {
        QFETCH(bool, withFolderMan);
        ParvellTest::LogCapture log;
        if (withFolderMan) {
            _folderMan = std::make_unique<WipingFolderMan>();
            FolderManInterface::setInstance(_folderMan.get());
        }
        const QString token = QStringLiteral("TokenOfBob");
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        const auto account = addAccount(QStringLiteral("bob"), token);
        QVERIFY(account);
        QVERIFY(keychainHas(passwordEntry(account)));
        QVERIFY(_server->model.remoteWipe.order(_server->model, QStringLiteral("bob"), token));
        // The stored copy of the app password is gone, as when the sign-out deletes it while it
        // is being read: the check runs with the one the credentials hold.
        const QString storedEntry = AbstractCredentials::keychainKey(account->url().toString(),
                                                                     QStringLiteral("bob_app-password"), account->id());
        account->deleteAppPassword();
        QTRY_VERIFY(!keychainHas(storedEntry));

        account->handleInvalidCredentials();
        QTRY_COMPARE(removed.size(), 1);
        QVERIFY(!listed(account));
        QVERIFY(account->remoteWipeRequested());
        QCOMPARE(_server->model.remoteWipe.checked, QStringList{token});
        QTRY_COMPARE(_server->model.remoteWipe.confirmed, QStringList{token});
        if (withFolderMan)
            QCOMPARE(_folderMan->wiped.size(), 1);
        QTRY_VERIFY(!keychainHas(passwordEntry(account)));

        // Later removals of other accounts confirm nothing more.
        const auto other = addAccount(QStringLiteral("carol"), QStringLiteral("TokenOfCarol"));
        QVERIFY(other);
        manager()->deleteAccount(manager()->accountFromId(other->id()).data());
        QCOMPARE(log.count(QStringLiteral("Notifying server about successful remote wipe")), 1);
        QCOMPARE(_server->model.remoteWipe.confirmed, QStringList{token});
    }

    // The refused app password reaches the check through the account's own requests.
    void testWipeFromRefusedRequest()
    {
        const QString token = QStringLiteral("TokenOfDave");
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        _server->model.addUser(QStringLiteral("dave"), QStringLiteral("pw")).appPasswords.append(token);
        QVERIFY(_server->model.remoteWipe.order(_server->model, QStringLiteral("dave"), token));
        auto account = AccountManager::createAccount();
        account->setUrl(_server->loopbackUrl());
        account->setDavUser(QStringLiteral("dave"));
        account->setCredentials(new WebFlowCredentials(QStringLiteral("dave"), token));
        manager()->addAccount(account);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 20000);
        QTRY_COMPARE(_server->model.remoteWipe.confirmed, QStringList{token});
    }

    // No wipe, an unusable answer or a failed check: the account stays, signed out, and
    // nothing is confirmed.
    void testNoWipe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("wipe false") << 200 << QByteArray(R"({"wipe": false})") << QString();
        QTest::newRow("no member") << 200 << QByteArray("{}") << QString();
        QTest::newRow("not a boolean") << 200 << QByteArray(R"({"wipe": "yes"})") << QString();
        QTest::newRow("server error") << 500 << QByteArray(R"({"error": "x<y"})")
                                      << QStringLiteral("Error returned from the server: <em>x&lt;y</em>");
        QTest::newRow("not found") << 0 << QByteArray()
                                   << QStringLiteral("There was an error accessing the 'token' endpoint");
        QTest::newRow("not json") << 200 << QByteArray("wipe")
                                  << QStringLiteral("Could not parse the JSON returned from the server");
    }

    void testNoWipe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        _folderMan = std::make_unique<WipingFolderMan>();
        FolderManInterface::setInstance(_folderMan.get());
        if (status)
            _server->faults.addStatus("POST", QStringLiteral("/index.php/core/wipe/check"), status, body);
        const auto account = addAccount(QStringLiteral("erin"), QStringLiteral("TokenOfErin"));
        QVERIFY(account);
        const auto state = manager()->accountFromId(account->id());
        ParvellTest::LogCapture log;

        account->handleInvalidCredentials();
        QTRY_COMPARE(_server->log.count("POST", QStringLiteral("wipe/check")), 1);
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        if (!warning.isEmpty())
            QTRY_COMPARE(log.count(QtWarningMsg, warning), 1);
        QVERIFY(listed(account));
        QVERIFY(_folderMan->wiped.isEmpty());
        QVERIFY(!account->remoteWipeRequested());
        QCOMPARE(_server->log.count("POST", QStringLiteral("wipe/success")), 0);
    }

    // The folders could not be removed: the account stays and the server hears nothing.
    void testFolderWipeFails()
    {
        _folderMan = std::make_unique<WipingFolderMan>();
        _folderMan->success = false;
        FolderManInterface::setInstance(_folderMan.get());
        const QString token = QStringLiteral("TokenOfFrank");
        const auto account = addAccount(QStringLiteral("frank"), token);
        QVERIFY(account);
        QVERIFY(_server->model.remoteWipe.order(_server->model, QStringLiteral("frank"), token));
        ParvellTest::LogCapture log;

        account->handleInvalidCredentials();
        QTRY_COMPARE(_folderMan->wiped.size(), 1);
        QTRY_COMPARE(log.count(QtWarningMsg,
                               QStringLiteral("will not notify server about wipe success dataWiped=false "
                                              "isCurrentAccount=true")),
                     1);
        QVERIFY(listed(account));
        QVERIFY(_server->model.remoteWipe.confirmed.isEmpty());
    }

    // Two accounts of one user on one host, under different paths, share a display name: the
    // wipe goes to the account whose app password the server refused, and to that one only.
    void testWipeTargetById()
    {
        _folderMan = std::make_unique<WipingFolderMan>();
        FolderManInterface::setInstance(_folderMan.get());
        const auto first = addAccount(QStringLiteral("gina"), QStringLiteral("TokenOfGinaRoot"));
        QVERIFY(first);
        const QString token = QStringLiteral("TokenOfGinaOther");
        _server->model.user(QStringLiteral("gina"))->appPasswords.append(token);
        // The server answers the wipe requests of the second account's path as well.
        _server->model.addRoute("POST", QStringLiteral("/other/index.php/core/wipe/"),
                                [](const TestServer::ServerRequest &request, TestServer::ServerModel &model) {
                                    return *TestServer::remoteWipeEndpoint(model, request, request.path().mid(6));
                                });
        auto second = AccountManager::createAccount();
        QUrl url = _server->loopbackUrl();
        url.setPath(QStringLiteral("/other"));
        second->setUrl(url);
        second->setDavUser(QStringLiteral("gina"));
        second->setCredentials(new WebFlowCredentials(QStringLiteral("gina"), token));
        manager()->addAccount(second);
        QCOMPARE(first->displayName(), second->displayName());
        QVERIFY(first->id() != second->id());
        QVERIFY(_server->model.remoteWipe.order(_server->model, QStringLiteral("gina"), token));
        ParvellTest::LogCapture log;

        second->handleInvalidCredentials();
        QTRY_COMPARE(_server->model.remoteWipe.confirmed, QStringList{token});
        QCOMPARE(_folderMan->wiped.size(), 1);
        QVERIFY(!listed(second));
        QVERIFY(listed(first));
        QVERIFY(!first->remoteWipeRequested());
        // The first account's wipe object saw the other account's wipe and left it alone.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("dataWiped=true isCurrentAccount=false")), 1);
    }

    // An empty app password asks the server nothing.
    void testEmptyAppPassword()
    {
        auto account = AccountManager::createAccount();
        RemoteWipe wipe(account);
        ParvellTest::LogCapture log;
        wipe.startCheckJobWithAppPassword(QString());
        QVERIFY(log.contains(QStringLiteral("not checking remote wipe status: app password is empty")));
        QCOMPARE(_server->log.count("POST"), 0);
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
