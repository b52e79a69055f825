#include "accountmanager.h"
#include "accountwizardcontroller.h"
#include "keyringsession.h"
#include "server.h"
#include "wizardsession.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>

using namespace HKV;
using Step = AccountWizardController::Step;
using ServerFaults = std::function<void(TestServer::Server &)>;
Q_DECLARE_METATYPE(ServerFaults)

class TestAccountWizardAuth : public QObject
{
    Q_OBJECT

    std::unique_ptr<ParvellTest::KeyringSession> _keyring;
    std::unique_ptr<ParvellTest::WizardSession> _session;
    // Servers outlive their test: a reply still on its way must find its peer.
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<ParvellTest::KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        QCOMPARE(ParvellTest::keychainItemCount(), 0);
    }

    void init()
    {
        _session = std::make_unique<ParvellTest::WizardSession>();
        QVERIFY(_session->started);
    }

    void cleanup()
    {
        _session->controller.reset();
        QVERIFY(ParvellTest::removeWizardLeftovers());
        _retiredServers.push_back(std::move(_session->server));
        _session.reset();
    }

    // The browser login names the user, shows the avatar and reaches the options page, with
    // nothing in the keychain or the settings yet; ending the wizard there leaves none either.
    void testBrowserLoginStoresNothing()
    {
        QImage avatar(8, 8, QImage::Format_ARGB32);
        avatar.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        avatar.save(&buffer, "PNG");
        {
            const QMutexLocker lock(&_session->server->model.mutex());
            _session->server->model.defaultUser().avatar = png;
        }

        QVERIFY(_session->logInThroughBrowser());
        auto &controller = *_session->controller;
        QCOMPARE(controller.loginUrl(), _session->openedUrls.last());
        QCOMPARE(controller.userDisplayName(), QStringLiteral("Alice Liddell"));
        QCOMPARE(controller.authStatusText(), QStringLiteral("Account connected."));
        QCOMPARE(controller.errorText(), QString());
        QVERIFY(!controller.authPolling());
        QTRY_VERIFY(controller.avatarUrl().startsWith(QStringLiteral("data:image/png;base64,")));

        QCOMPARE(ParvellTest::keychainItemCount(), 0);
        QCOMPARE(ParvellTest::storedAccountGroups(), QStringList());
        controller.cancel();
        _session->controller.reset();
        QCOMPARE(ParvellTest::keychainItemCount(), 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
    }

    void testPasswordLogin_data()
    {
        using Faults = ServerFaults;
        QTest::addColumn<QString>("password");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("error");

        const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
        const QString forbidden = QStringLiteral("Access forbidden by server. To verify that you have proper "
                                                 "access, open the service in your browser.");
        const QString nobody = QStringLiteral("The server did not tell which user these credentials belong to.");

        QTest::newRow("right password") << QStringLiteral("secret") << Faults() << true << QString();
        QTest::newRow("wrong password") << QStringLiteral("wrong") << Faults() << false << forbidden;
        // The WebDAV root of a named user may answer 404: it exists as far as the client is
        // concerned.
        QTest::newRow("root answers 404") << QStringLiteral("secret") << Faults([davRoot](TestServer::Server &s) {
            s.faults.addStatus("PROPFIND", davRoot, 404);
        }) << true << QString();
        // Without a named user the 404 proves nothing: the path names nobody.
        QTest::newRow("user request refused, root 404")
                << QStringLiteral("secret") << Faults([davRoot](TestServer::Server &s) {
                       s.model.setOcsData("GET", QStringLiteral("cloud/user"), QJsonObject(), 997);
                       s.faults.addStatus("PROPFIND", QStringLiteral("*"), 404);
                   })
                << false << nobody;
        QTest::newRow("user request without id") << QStringLiteral("secret") << Faults([](TestServer::Server &s) {
            s.model.setOcsData("GET", QStringLiteral("cloud/user"),
                               QJsonObject{{QStringLiteral("id"), QString()},
                                           {QStringLiteral("display-name"), QStringLiteral("Nobody")}});
            s.faults.addStatus("PROPFIND", QStringLiteral("*"), 404);
        }) << false << nobody;
        QTest::newRow("user request fails") << QStringLiteral("secret") << Faults([](TestServer::Server &s) {
            s.faults.addStatus("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 503);
        }) << false << QString();
        QTest::newRow("root fails") << QStringLiteral("secret") << Faults([davRoot](TestServer::Server &s) {
            s.faults.addStatus("PROPFIND", davRoot, 500);
        }) << false << QString();
        QTest::newRow("root redirected to another host")
                << QStringLiteral("secret") << Faults([davRoot](TestServer::Server &s) {
                       s.faults.addRedirect("PROPFIND", davRoot,
                                            QByteArrayLiteral("http://elsewhere.invalid/remote.php/dav/files/alice/"),
                                            301);
                   })
                << false
                << QStringLiteral("The authenticated request to the server was redirected to "
                                  "\"http://elsewhere.invalid/remote.php/dav/files/alice/\". The URL is bad, the "
                                  "server is misconfigured.");
        // The capabilities are not needed to go on.
        QTest::newRow("capabilities fail") << QStringLiteral("secret") << Faults([](TestServer::Server &s) {
            s.faults.addStatus("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities"), 500);
        }) << true << QString();
    }

    // Every outcome of the password login; a failure stays on the password page with its text,
    // and no outcome stores a secret.
    void testPasswordLogin()
    {
        QFETCH(QString, password);
        QFETCH(ServerFaults, faults);
        QFETCH(bool, connected);
        QFETCH(QString, error);

        if (faults) {
            const QMutexLocker lock(&_session->server->model.mutex());
            faults(*_session->server);
        }
        QVERIFY(_session->logInWithPassword(password));
        auto &controller = *_session->controller;
        QVERIFY(!controller.busy());
        if (connected) {
            QCOMPARE(controller.currentStep(), Step::SyncOptionsStep);
            QCOMPARE(controller.errorText(), QString());
            QVERIFY(controller.needsSyncOptions());
        } else {
            QCOMPARE(controller.currentStep(), Step::BasicAuthStep);
            QVERIFY(!controller.needsSyncOptions());
            QVERIFY(!controller.errorText().isEmpty());
            if (!error.isEmpty())
                QCOMPARE(controller.errorText(), error);
        }
        QCOMPARE(ParvellTest::keychainItemCount(), 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 0);
    }

    // The WebDAV root moved for good below another path of the same server: the check follows
    // it there and the account goes on from the new address.
    void testRootMovedOnTheSameServer()
    {
        QUrl moved = _session->server->loopbackUrl();
        moved.setPath(QStringLiteral("/moved/remote.php/dav/files/alice/"));
        _session->server->faults.addRedirect("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"),
                                             moved.toEncoded(), 301, 1);
        QVERIFY(_session->logInWithPassword());
        QCOMPARE(_session->controller->currentStep(), Step::SyncOptionsStep);
        QVERIFY(_session->server->log.count("PROPFIND", QStringLiteral("/moved/remote.php/dav/files/alice/")) >= 1);
    }

    // A failed user request after the browser login returns to the browser page, where a new
    // login can start.
    void testBrowserLoginUserRequestFails()
    {
        {
            const QMutexLocker lock(&_session->server->model.mutex());
            _session->server->model.setOcsData("GET", QStringLiteral("cloud/user"), QJsonObject(), 997);
        }
        _session->server->faults.addStatus("PROPFIND", QStringLiteral("*"), 404);
        QVERIFY(_session->grantBrowserLogin());
        auto &controller = *_session->controller;
        QVERIFY(_session->waitForLoginOutcome());
        QCOMPARE(controller.currentStep(), Step::BrowserAuthStep);
        QCOMPARE(controller.errorText(),
                 QStringLiteral("The server did not tell which user these credentials belong to."));
        const int opened = int(_session->openedUrls.size());
        controller.openBrowserLogin();
        QTRY_COMPARE(_session->openedUrls.size(), opened + 1);
        QCOMPARE(controller.errorText(), QString());
    }
};

QTEST_MAIN(TestAccountWizardAuth)
#include "testaccountwizardauth.moc"
