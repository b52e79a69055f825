#include "accountwizardcontroller.h"
#include "clientcertificatebundle.h"
#include "clientcertificates.h"
#include "configfile.h"
#include "logcapture.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "scratchdir.h"
#include "secondorigin.h"
#include "server.h"
#include "testcertificates.h"
#include "theme.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using namespace HKV;
using Controller = AccountWizardController;

namespace {

const QString certificatePasswordC = QStringLiteral("Bundle-Pw-7");
const QString ellipsis = QString(QChar(0x2026));

// Waits until the status check found a server: the controller then names its host.
bool waitForServerFound(Controller &controller)
{
    return QTest::qWaitFor([&] { return !controller.serverDisplayName().isEmpty(); }, 20000);
}

bool waitForFailure(Controller &controller)
{
    return QTest::qWaitFor([&] { return !controller.busy() && !controller.errorText().isEmpty(); }, 30000);
}

} // namespace

class TestAccountWizardController : public QObject
{
    Q_OBJECT

    ParvellTest::ScratchDir _dir;
    TestServer::ClientCertificates _clientCertificates;
    std::unique_ptr<TestServer::Server> _server;
    std::vector<std::unique_ptr<TestServer::Server>> _retiredServers;
    QSslConfiguration _defaultTls;

    // The address of a port on which nothing listens.
    QUrl closedPortUrl(const QString &scheme)
    {
        auto server = std::make_unique<TestServer::Server>();
        if (!server->startLoopback())
            return {};
        QUrl url = server->loopbackUrl();
        server->loopback()->close();
        _retiredServers.push_back(std::move(server));
        url.setScheme(scheme);
        return url;
    }

    // Trusts the test server's authority as if it were one of the system's.
    void trustServer()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() << _server->certificates().caCertificate());
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    std::unique_ptr<Controller> submit(const QString &address)
    {
        auto controller = std::make_unique<Controller>();
        controller->setServerUrl(address);
        controller->submitServerUrl();
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _defaultTls = QSslConfiguration::defaultConfiguration();
        QVERIFY2(_clientCertificates.generate(_dir.filePath(QStringLiteral("client"))),
                 qPrintable(_clientCertificates.errorString()));
        _dir.writeFile(QStringLiteral("bundle/client.pem"), _clientCertificates.certificate().toPem());
        _dir.writeFile(QStringLiteral("bundle/key.pem"), _clientCertificates.keyPem());
        _dir.writeFile(QStringLiteral("bundle/intermediate.pem"), _clientCertificates.intermediate().toPem());
        const QStringList exportArguments{QStringLiteral("pkcs12"),    QStringLiteral("-export"),
                                          QStringLiteral("-in"),       QStringLiteral("client.pem"),
                                          QStringLiteral("-inkey"),    QStringLiteral("key.pem"),
                                          QStringLiteral("-certfile"), QStringLiteral("intermediate.pem"),
                                          QStringLiteral("-passout"),  QStringLiteral("pass:") + certificatePasswordC};
        QString error;
        QVERIFY2(TestServer::runOpenssl(
                         _dir.filePath(QStringLiteral("bundle")),
                         exportArguments + QStringList{QStringLiteral("-out"), QStringLiteral("current.p12")}, &error),
                 qPrintable(error));
        // The ciphers of older exports (RC2 and 3DES), which OpenSSL 3 reads only with its legacy
        // provider.
        QVERIFY2(TestServer::runOpenssl(_dir.filePath(QStringLiteral("bundle")),
                                        exportArguments
                                                + QStringList{QStringLiteral("-legacy"), QStringLiteral("-out"),
                                                              QStringLiteral("legacy.p12")},
                                        &error),
                 qPrintable(error));
        _dir.writeFile(QStringLiteral("bundle/empty.p12"));
    }

    void init() { _server = std::make_unique<TestServer::Server>(); }

    void cleanup()
    {
        QSslConfiguration::setDefaultConfiguration(_defaultTls);
        NetworkTest::flushDeferredDeletes();
        _retiredServers.push_back(std::move(_server));
    }

    void cleanupTestCase()
    {
        NetworkTest::flushDeferredDeletes();
        _retiredServers.clear();
    }

    void testConstruction_data()
    {
        QTest::addColumn<bool>("askLarge");
        QTest::addColumn<int>("thresholdMb");
        QTest::addColumn<bool>("askExternal");
        QTest::newRow("settings as shipped") << true << 500 << true;
        QTest::newRow("settings changed") << false << 1234 << false;
    }

    void testConstruction()
    {
        QFETCH(bool, askLarge);
        QFETCH(int, thresholdMb);
        QFETCH(bool, askExternal);
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(askLarge, thresholdMb);
        cfg.setConfirmExternalStorage(askExternal);

        Controller controller;
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        QCOMPARE(controller.serverUrl(), QString());
        QVERIFY(controller.serverUrlEditable());
        QCOMPARE(controller.overrideServerIndex(), -1);
        QCOMPARE(controller.askBeforeLargeFolders(), askLarge);
        QCOMPARE(controller.largeFolderThresholdMb(), thresholdMb);
        QCOMPARE(controller.askBeforeExternalStorage(), askExternal);
        QCOMPARE(controller.proxyMode(), 0);
        QCOMPARE(controller.proxyPort(), 8080);

        // Back on the first page nothing but the error goes.
        QSignalSpy stepChanged(&controller, &Controller::currentStepChanged);
        controller.goBack();
        QCOMPARE(stepChanged.size(), 0);
        QSignalSpy finished(&controller, &Controller::finished);
        controller.cancel();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
    }

    // A setter given the stored value is silent; the address also announces the proxy hint.
    void testCompareAndEmit()
    {
        Controller controller;
        QSignalSpy urlChanged(&controller, &Controller::serverUrlChanged);
        QSignalSpy proxyChanged(&controller, &Controller::proxySettingsChanged);
        controller.setServerUrl(QStringLiteral("https://cloud.example.invalid"));
        controller.setServerUrl(QStringLiteral("https://cloud.example.invalid"));
        QCOMPARE(urlChanged.size(), 1);
        QCOMPARE(proxyChanged.size(), 1);

        controller.setProxyHost(QStringLiteral("proxy.invalid"));
        controller.setProxyHost(QStringLiteral("proxy.invalid"));
        controller.setProxyPort(8080);
        QCOMPARE(proxyChanged.size(), 2);
    }

    void testProxyPort_data()
    {
        QTest::addColumn<int>("assigned");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("above the range") << 70000 << 65535;
        QTest::newRow("in range") << 3128 << 3128;
    }

    void testProxyPort()
    {
        QFETCH(int, assigned);
        QFETCH(int, expected);
        Controller controller;
        controller.setProxyPort(assigned);
        QCOMPARE(controller.proxyPort(), expected);
    }

    void testProxySettings_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("manualType");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("authRequired");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("expectedMode");
        QTest::addColumn<int>("expectedManualType");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no proxy") << 0 << 0 << QString() << false << QString() << QString() << 0 << 0 << true;
        QTest::newRow("system proxy") << 1 << 1 << QString() << true << QString() << QString() << 1 << 0 << true;
        QTest::newRow("manual without host")
                << 2 << 0 << QString() << false << QString() << QString() << 2 << 0 << false;
        QTest::newRow("manual socks") << 2 << 1 << "proxy.invalid" << false << QString() << QString() << 2 << 1 << true;
        QTest::newRow("authentication without password")
                << 2 << 0 << "proxy.invalid" << true << "bob" << QString() << 2 << 0 << false;
        QTest::newRow("authentication complete") << 2 << 0 << "proxy.invalid" << true << "bob"
                                                 << "pw" << 2 << 0 << true;
        QTest::newRow("unknown mode") << 7 << 0 << "proxy.invalid" << false << QString() << QString() << 0 << 0 << true;
    }

    void testProxySettings()
    {
        QFETCH(int, mode);
        QFETCH(int, manualType);
        QFETCH(QString, host);
        QFETCH(bool, authRequired);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, expectedMode);
        QFETCH(int, expectedManualType);
        QFETCH(bool, valid);

        Controller controller;
        controller.setProxyMode(mode);
        controller.setManualProxyType(manualType);
        controller.setProxyHost(host);
        controller.setProxyAuthenticationRequired(authRequired);
        controller.setProxyUser(user);
        controller.setProxyPassword(password);
        QCOMPARE(controller.proxyMode(), expectedMode);
        QCOMPARE(controller.manualProxyType(), expectedManualType);
        QCOMPARE(controller.proxySettingsValid(), valid);

        // A manual proxy stays of its type when chosen again.
        controller.setProxyMode(mode);
        QCOMPARE(controller.manualProxyType(), expectedManualType);

        controller.setServerUrl(QStringLiteral("https://cloud.example.invalid"));
        controller.submitServerUrl();
        QCOMPARE(controller.busy(), valid);
        QCOMPARE(controller.errorText(), valid ? QString() : QStringLiteral("Proxy settings are incomplete."));
    }

    // The check goes the way the proxy settings say: directly, through the system's proxy (none
    // here), or through the manual one, which here refuses connections.
    void testProxyApplied_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("manualType");
        QTest::addColumn<bool>("reachesServer");
        QTest::newRow("no proxy") << 0 << 0 << true;
        QTest::newRow("system proxy") << 1 << 0 << true;
        QTest::newRow("manual http proxy") << 2 << 0 << false;
        QTest::newRow("manual socks proxy") << 2 << 1 << false;
    }

    void testProxyApplied()
    {
        QFETCH(int, mode);
        QFETCH(int, manualType);
        QFETCH(bool, reachesServer);
        QVERIFY(_server->startLoopback());
        const QUrl proxy = closedPortUrl(QStringLiteral("http"));

        Controller controller;
        controller.setProxyMode(mode);
        controller.setManualProxyType(manualType);
        controller.setProxyHost(proxy.host());
        controller.setProxyPort(proxy.port());
        controller.setServerUrl(_server->loopbackUrl().toString());
        controller.submitServerUrl();
        if (reachesServer) {
            QVERIFY(waitForServerFound(controller));
            QVERIFY(_server->log.count("GET", QStringLiteral("status.php")) >= 1);
        } else {
            QVERIFY(waitForFailure(controller));
            QCOMPARE(_server->log.count("GET"), 0);
        }
    }

    void testLocalhostWarning_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("warning");
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("loopback address") << "127.0.0.2" << true;
        QTest::newRow("loopback v6") << "http://[::1]/" << true;
        QTest::newRow("other host") << "cloud.example.invalid" << false;
    }

    void testLocalhostWarning()
    {
        QFETCH(QString, address);
        QFETCH(bool, warning);
        Controller controller;
        controller.setServerUrl(address);
        QVERIFY(!controller.showProxyLocalhostWarning());
        controller.setProxyMode(2);
        QCOMPARE(controller.showProxyLocalhostWarning(), warning);
    }

    // What is typed becomes the server's address: a scheme added, what follows the server's own
    // path cut, and never a user name or password, which would otherwise be kept and shown.
    void testAddressForms_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host only") << "  cloud.example.invalid "
                                   << "https://cloud.example.invalid";
        QTest::newRow("index.php") << "https://cloud.example.invalid/index.php"
                                   << "https://cloud.example.invalid/";
        QTest::newRow("pasted WebDAV address") << "https://cloud.example.invalid/sub/remote.php/dav/files/"
                                               << "https://cloud.example.invalid/sub";
        QTest::newRow("http kept") << "http://cloud.example.invalid:8080/sub"
                                   << "http://cloud.example.invalid:8080/sub";
        QTest::newRow("user and password") << "https://alice:secret@cloud.example.invalid/"
                                           << "https://cloud.example.invalid/";
        QTest::newRow("user and password without scheme") << "alice:secret@cloud.example.invalid/sub"
                                                          << "https://cloud.example.invalid/sub";
        QTest::newRow("user only") << "https://alice@cloud.example.invalid"
                                   << "https://cloud.example.invalid";
    }

    void testAddressForms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        ParvellTest::LogCapture log;
        const auto controller = submit(typed);
        QCOMPARE(controller->serverUrl(), expected);
        QVERIFY(controller->busy());
        QCOMPARE(controller->authStatusText(), QStringLiteral("Checking server address") + ellipsis);
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

    void testInvalidAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("scheme only") << "https://";
        QTest::newRow("blanks") << "   ";
    }

    void testInvalidAddress()
    {
        QFETCH(QString, typed);
        const auto controller = submit(typed);
        QVERIFY(!controller->busy());
        QCOMPARE(controller->errorText(), QStringLiteral("Server address does not seem to be valid"));
    }

    // A submitted address with credentials in it reaches the server without them.
    void testUserInfoNeverSent()
    {
        QVERIFY(_server->startLoopback());
        QUrl typed = _server->loopbackUrl();
        typed.setUserInfo(QStringLiteral("alice:secret"));
        ParvellTest::LogCapture log;
        const auto controller = submit(typed.toString());
        QVERIFY(waitForServerFound(*controller));
        QCOMPARE(controller->serverUrl(), _server->loopbackUrl().toString());
        QVERIFY(!controller->serverUrl().contains(QStringLiteral("secret")));
        QVERIFY(_server->log.count("GET", QStringLiteral("status.php")) >= 1);
        QCOMPARE(_server->log.findText({"secret", "alice:"}), QStringList());
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

    // A share link logs in with the share's token by itself; a share with a password then waits
    // on the password page.
    void testPublicShareLink()
    {
        QVERIFY(_server->startLoopback());
        Controller controller;
        controller.setServerUrl(_server->loopbackUrl().toString() + QStringLiteral("/s/Sh4reT0ken"));
        controller.submitServerUrl();
        QVERIFY(QTest::qWaitFor([&] { return controller.currentStep() == Controller::BasicAuthStep; }, 20000));
        QVERIFY(controller.publicShareSetup());
        QCOMPARE(controller.basicAuthUser(), QStringLiteral("Sh4reT0ken"));
        QCOMPARE(controller.basicAuthPassword(), QString());
        QCOMPARE(controller.serverDisplayName(), _server->loopbackUrl().host());
        QVERIFY(QTest::qWaitFor(
                [&] { return _server->log.count("PROPFIND", QStringLiteral("/public.php/webdav")) > 0; }, 20000));
        QVERIFY(_server->log.find("GET", QStringLiteral("status.php")).first().url.path()
                == QStringLiteral("/status.php"));

        controller.goBack();
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        QVERIFY(!controller.publicShareSetup());
        QVERIFY(!controller.busy());
        QCOMPARE(controller.errorText(), QString());
    }

    // A server address the user's settings name is fixed, and its login starts by itself.
    void testServerOverride()
    {
        ConfigFile cfg;
        QVERIFY(cfg.setOverrideServerUrl(QStringLiteral("https://forced.example.invalid/cloud")));
        auto theme = Theme::instance();
        const auto restore = qScopeGuard([&] {
            cfg.clearOverrideServerUrl();
            theme->setForceOverrideServerUrl(false);
            theme->setStartLoginFlowAutomatically(false);
            theme->setOverrideServerUrl(QString());
        });

        Controller controller;
        QCOMPARE(controller.serverUrl(), QStringLiteral("https://forced.example.invalid/cloud"));
        QVERIFY(!controller.serverUrlEditable());
        QVERIFY(!controller.overrideServerSelectionRequired());
        QVERIFY(controller.startLoginFlowAutomatically());
    }

    void testFixedServerList()
    {
        const QString servers = QStringLiteral("[{\"name\":\"One\",\"url\":\"http://One.example.invalid:80/\"},"
                                               "{\"name\":\"\",\"url\":\"https://nameless.example.invalid\"},"
                                               "{\"name\":\"Two\",\"url\":\"https://two.example.invalid:8443\"}]");
        auto theme = Theme::instance();
        theme->setOverrideServerUrl(servers);
        theme->setForceOverrideServerUrl(true);
        const auto restoreTheme = qScopeGuard([theme] {
            theme->setForceOverrideServerUrl(false);
            theme->setOverrideServerUrl(QString());
        });

        Controller controller;
        QVERIFY(controller.overrideServerSelectionRequired());
        QCOMPARE(controller.overrideServerNames(), QStringList({QStringLiteral("One"), QStringLiteral("Two")}));
        QCOMPARE(controller.overrideServerIndex(), 0);
        QCOMPARE(controller.serverUrl(), QStringLiteral("http://One.example.invalid:80/"));
        QVERIFY(!controller.serverUrlEditable());

        QSignalSpy selection(&controller, &Controller::overrideServerSelectionChanged);
        controller.setOverrideServerIndex(5);
        controller.setOverrideServerIndex(0);
        QCOMPARE(selection.size(), 0);

        // Login links name the servers in any of their spellings.
        QVERIFY(controller.selectServerUrl(QUrl(QStringLiteral("https://two.example.invalid:8443/"))));
        QCOMPARE(controller.overrideServerIndex(), 1);
        QCOMPARE(controller.serverUrl(), QStringLiteral("https://two.example.invalid:8443"));
        QVERIFY(controller.selectServerUrl(QUrl(QStringLiteral("HTTP://one.EXAMPLE.invalid"))));
        QCOMPARE(controller.overrideServerIndex(), 0);
        QVERIFY(!controller.selectServerUrl(QUrl(QStringLiteral("https://two.example.invalid"))));
        QVERIFY(!controller.selectServerUrl(QUrl(QStringLiteral("https://nameless.example.invalid"))));
        QCOMPARE(controller.overrideServerIndex(), 0);
    }

    void testLoginLinkAddress()
    {
        Controller controller;
        QVERIFY(controller.selectServerUrl(QUrl(QStringLiteral("https://alice:secret@cloud.example.invalid/sub"))));
        QCOMPARE(controller.serverUrl(), QStringLiteral("https://cloud.example.invalid/sub"));
    }

    // When no status document answers, a probe of the address may find that it moved for good;
    // only such a move changes the address, never to plain http, and the address field shows it.
    void testRedirectProbe_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("moves");
        QTest::newRow("moved permanently") << false << 301 << true;
        QTest::newRow("permanent redirect") << false << 308 << true;
        QTest::newRow("found elsewhere") << false << 302 << false;
        QTest::newRow("temporary redirect") << false << 307 << false;
        QTest::newRow("moved from https to http") << true << 301 << false;
    }

    void testRedirectProbe()
    {
        QFETCH(bool, tls);
        QFETCH(int, status);
        QFETCH(bool, moves);
        QVERIFY(_server->startLoopback(tls, _dir.filePath(QStringLiteral("redirect-server"))));
        if (tls)
            trustServer();
        auto *elsewhere = _server->startSecondOrigin();
        QVERIFY(elsewhere);
        // Neither status document answers at first, so the probe runs.
        _server->faults.addStatus("GET", QStringLiteral("*status.php"), 404, {}, 2);
        _server->faults.addRedirect("GET", QStringLiteral("/"), elsewhere->url().toString().toUtf8() + "/", status, 1);

        const auto controller = submit(_server->loopbackUrl().toString());
        QVERIFY(waitForServerFound(*controller));
        if (moves) {
            QCOMPARE(controller->serverUrl(), elsewhere->url().toString() + QLatin1Char('/'));
            QVERIFY(elsewhere->log.count("GET", QStringLiteral("status.php")) >= 1);
        } else {
            QCOMPARE(controller->serverUrl(), _server->loopbackUrl().toString());
            QCOMPARE(elsewhere->log.count("GET", QStringLiteral("status.php")), 0);
            QCOMPARE(_server->log.count("GET", QStringLiteral("status.php")), 3);
        }
        QCOMPARE(controller->errorText(), QString());
    }

    // The authenticated check may be moved to another base path of the same server; a move to
    // another host or scheme would take the password along, and a server that keeps moving it
    // would keep the wizard busy for ever.
    void testAuthenticatedRedirect_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("propfinds");
        QTest::newRow("another base path") << false << "same" << true << 1 << 2;
        QTest::newRow("another host") << false << "elsewhere" << false << 1 << 1;
        QTest::newRow("plain http") << true << "plain" << false << 1 << 1;
        QTest::newRow("moved again and again") << false << "same" << false << -1 << 4;
    }

    void testAuthenticatedRedirect()
    {
        QFETCH(bool, tls);
        QFETCH(QString, target);
        QFETCH(bool, followed);
        QFETCH(int, times);
        QFETCH(int, propfinds);
        QVERIFY(_server->startLoopback(tls, _dir.filePath(QStringLiteral("dav-redirect-server"))));
        if (tls)
            trustServer();
        auto *elsewhere = _server->startSecondOrigin();
        QVERIFY(elsewhere);
        const QString davPath = QStringLiteral("/remote.php/dav/files/alice/");
        QUrl location = _server->loopbackUrl();
        if (target == QLatin1String("elsewhere"))
            location = elsewhere->url();
        else if (target == QLatin1String("plain"))
            location.setScheme(QStringLiteral("http"));
        _server->faults.addRedirect("PROPFIND", QStringLiteral("*") + davPath,
                                    location.toString().toUtf8() + QStringLiteral("/moved").toUtf8() + davPath.toUtf8(),
                                    301, times);

        Controller controller;
        controller.setServerUrl(_server->loopbackUrl().toString());
        controller.submitServerUrl();
        QVERIFY(QTest::qWaitFor([&] { return controller.currentStep() == Controller::BasicAuthStep; }, 20000));
        controller.setBasicAuthUser(QStringLiteral("alice"));
        controller.setBasicAuthPassword(QStringLiteral("secret"));
        controller.submitBasicAuth();
        QVERIFY(QTest::qWaitFor(
                [&] {
                    return controller.currentStep() == Controller::SyncOptionsStep
                            || (!controller.busy() && !controller.errorText().isEmpty());
                },
                20000));
        if (followed) {
            QCOMPARE(controller.errorText(), QString());
            QCOMPARE(controller.currentStep(), Controller::SyncOptionsStep);
        } else {
            QVERIFY2(controller.errorText().startsWith(
                             QStringLiteral("The authenticated request to the server was redirected to")),
                     qPrintable(controller.errorText()));
            QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        }
        QCOMPARE(_server->log.count("PROPFIND", davPath), propfinds);
        QCOMPARE(elsewhere->log.count("PROPFIND"), 0);
        QCOMPARE(elsewhere->receivedCredentials(), QStringList());
    }

    // A plain-http retry is offered only where nothing listens for TLS: a failed handshake, as
    // with an untrusted certificate, is what an interception looks like, and carries no header
    // that could tell otherwise.
    void testSecureConnectionFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<bool>("retryHttpOnly");
        QTest::newRow("nothing listens") << "refused" << true << true;
        QTest::newRow("untrusted certificate") << "untrusted" << true << false;
        QTest::newRow("authentication demanded") << "unauthorized" << true << false;
        QTest::newRow("http refused") << "http refused" << false << false;
    }

    void testSecureConnectionFailure()
    {
        QFETCH(QString, kind);
        QFETCH(bool, signalled);
        QFETCH(bool, retryHttpOnly);
        QUrl url;
        if (kind == QLatin1String("refused")) {
            url = closedPortUrl(QStringLiteral("https"));
        } else if (kind == QLatin1String("http refused")) {
            url = closedPortUrl(QStringLiteral("http"));
        } else {
            QVERIFY(_server->startLoopback(true, _dir.filePath(QStringLiteral("failing-tls-server"))));
            url = _server->loopbackUrl();
            if (kind == QLatin1String("unauthorized")) {
                trustServer();
                _server->faults.addStatus("GET", QStringLiteral("*status.php"), 401);
            }
        }
        QVERIFY(url.isValid());

        Controller controller;
        QSignalSpy failed(&controller, &Controller::secureConnectionFailed);
        controller.setServerUrl(url.toString());
        controller.submitServerUrl();
        QVERIFY(waitForFailure(controller));
        QVERIFY(controller.errorText().startsWith(QStringLiteral("Failed to connect to %1 at %2:\n")
                                                          .arg(Theme::instance()->appNameGUI(), url.toString())));
        QCOMPARE(failed.size(), signalled ? 1 : 0);
        if (signalled) {
            QCOMPARE(failed.first().at(0).toString(), url.host());
            QCOMPARE(failed.first().at(1).toBool(), retryHttpOnly);
        }
        QCOMPARE(controller.serverDisplayName(), QString());
    }

    // Where the platform denies access to the local network, that is the error, and neither a
    // plain-http retry nor a certificate is offered.
    void testLocalNetworkDenied()
    {
        const QUrl url = closedPortUrl(QStringLiteral("https"));
        Controller controller;
        QList<QUrl> asked;
        controller.setLocalNetworkPermissionRequester(
                [&](const QUrl &url, QObject *, std::function<void(bool)> callback) {
                    asked.append(url);
                    callback(true);
                });
        QSignalSpy failed(&controller, &Controller::secureConnectionFailed);
        controller.setServerUrl(url.toString());
        controller.submitServerUrl();
        QVERIFY(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 20000));
        QCOMPARE(asked, QList<QUrl>{url});
        QVERIFY(!controller.busy());
        QCOMPARE(controller.errorText(),
                 QStringLiteral("Local Network access is disabled. Enable it to connect to the server."));
        QCOMPARE(failed.size(), 0);
    }

    void testRetryWithoutTls()
    {
        const QUrl url = closedPortUrl(QStringLiteral("https"));
        Controller controller;
        QSignalSpy failed(&controller, &Controller::secureConnectionFailed);
        controller.setServerUrl(url.toString());
        controller.submitServerUrl();
        QVERIFY(waitForFailure(controller));
        QCOMPARE(failed.size(), 1);

        controller.retrySecureConnectionWithoutTls();
        QUrl plain = url;
        plain.setScheme(QStringLiteral("http"));
        QCOMPARE(controller.serverUrl(), plain.toString());
        QVERIFY(controller.busy());
        QVERIFY(waitForFailure(controller));
        QVERIFY(controller.errorText().contains(plain.toString()));
        QCOMPARE(failed.size(), 1);

        // Offered once per failure.
        controller.retrySecureConnectionWithoutTls();
        QVERIFY(!controller.busy());
        QCOMPARE(controller.serverUrl(), plain.toString());
    }

    // Error texts are plain text: what comes from the address is not escaped for rich text.
    void testTimeout()
    {
        QVERIFY(_server->startLoopback());
        TestServer::Fault stall;
        stall.path = QStringLiteral("*status.php");
        stall.actions.stall = true;
        _server->faults.add(stall);
        const QString address = _server->loopbackUrl().toString() + QStringLiteral("/a&b");

        Controller controller;
        QSignalSpy failed(&controller, &Controller::secureConnectionFailed);
        controller.setServerUrl(address);
        controller.submitServerUrl();
        QVERIFY(waitForFailure(controller));
        QCOMPARE(controller.errorText(),
                 QStringLiteral("Timeout while trying to connect to %1 at %2/status.php.")
                         .arg(Theme::instance()->appNameGUI(), address));
        QCOMPARE(failed.size(), 0);
    }

    void testCertificateFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "bundle/empty.p12"
                               << "The selected certificate file is empty.";
        QTest::newRow("missing") << "bundle/missing.p12"
                                 << "Could not access the selected certificate file.";
        QTest::newRow("bundle") << "bundle/current.p12" << QString();
    }

    void testCertificateFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        Controller controller;
        QString chosen;
        controller.setCertificateFileChooser([&](std::function<void(const QString &)> callback) { callback(chosen); });
        QSignalSpy changed(&controller, &Controller::clientCertificateChanged);
        controller.chooseClientCertificate();
        QCOMPARE(changed.size(), 0);

        chosen = _dir.filePath(file);
        controller.chooseClientCertificate();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller.clientCertificateError(), error);
        QCOMPARE(controller.clientCertificateValid(), error.isEmpty());
        QCOMPARE(controller.clientCertificatePath(), error.isEmpty() ? chosen : QString());
    }

    // A server that asks for a client certificate: the handshake fails until a bundle is
    // imported, also one exported with the ciphers OpenSSL 3 keeps apart.
    void testClientCertificate_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("current ciphers") << "bundle/current.p12";
        QTest::newRow("legacy ciphers") << "bundle/legacy.p12";
    }

    void testClientCertificate()
    {
        QFETCH(QString, bundle);
        QVERIFY(_clientCertificates.startLoopback(*_server, _dir.filePath(QStringLiteral("certificate-server"))));
        trustServer();

        Controller controller;
        controller.setCertificateFileChooser(
                [&](std::function<void(const QString &)> callback) { callback(_dir.filePath(bundle)); });
        QSignalSpy failed(&controller, &Controller::secureConnectionFailed);
        QSignalSpy dialog(&controller, &Controller::clientCertificateDialogRequested);
        controller.setServerUrl(_server->loopbackUrl().toString());
        QVERIFY(!controller.submitClientCertificate());
        controller.submitServerUrl();
        QVERIFY(waitForFailure(controller));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(1).toBool(), false);
        QCOMPARE(_server->log.count("GET"), 0);

        controller.useClientCertificateForSecureConnection();
        QCOMPARE(dialog.size(), 1);
        controller.chooseClientCertificate();
        controller.setClientCertificatePassword(QStringLiteral("wrong"));
        QVERIFY(!controller.submitClientCertificate());
        QCOMPARE(controller.clientCertificateError(),
                 QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QVERIFY(controller.clientCertificateValid());

        controller.setClientCertificatePassword(certificatePasswordC);
        QVERIFY(controller.submitClientCertificate());
        QCOMPARE(controller.clientCertificatePath(), QString());
        QCOMPARE(controller.clientCertificatePassword(), QString());
        QVERIFY(controller.busy());
        QVERIFY(waitForServerFound(controller));
        QCOMPARE(controller.serverDisplayName(), _server->loopbackUrl().host());
        QVERIFY(_server->log.count("GET", QStringLiteral("status.php")) >= 1);
        QCOMPARE(failed.size(), 1);
    }

    // The bundle handed on to the credentials opens with the default ciphers alone.
    void testBundleForCredentials_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("kept");
        QTest::newRow("current ciphers") << "bundle/current.p12" << true;
        QTest::newRow("legacy ciphers") << "bundle/legacy.p12" << false;
    }

    void testBundleForCredentials()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, kept);
        QFile file(_dir.filePath(bundle));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const QByteArray password = certificatePasswordC.toLocal8Bit();
        QVERIFY(!ClientCertificateBundle::import(data, "wrong"));
        QVERIFY(!ClientCertificateBundle::import(QByteArray("not a bundle"), password));

        const auto imported = ClientCertificateBundle::import(data, password);
        QVERIFY(imported);
        QCOMPARE(imported->certificate, _clientCertificates.certificate());
        QCOMPARE(imported->key.toPem(), _clientCertificates.key().toPem());
        QCOMPARE(imported->caCertificates, QList<QSslCertificate>{_clientCertificates.intermediate()});
        QCOMPARE(imported->bundle == data, kept);

        QByteArray copy = imported->bundle;
        QBuffer buffer(&copy);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QSslKey key;
        QSslCertificate certificate;
        QList<QSslCertificate> cas;
        QVERIFY(QSslCertificate::importPkcs12(&buffer, &key, &certificate, &cas, password));
        QCOMPARE(certificate, _clientCertificates.certificate());
        QCOMPARE(key.toPem(), _clientCertificates.key().toPem());
        QCOMPARE(cas, imported->caCertificates);
    }
};

QTEST_MAIN(TestAccountWizardController)
#include "testaccountwizardcontroller.moc"
