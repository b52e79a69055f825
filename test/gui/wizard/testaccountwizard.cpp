#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "browserreauthcontroller.h"
#include "browserreauthwindow.h"
#include "clientcertificates.h"
#include "configfile.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "guiutility.h"
#include "headlessbrowser.h"
#include "keyringsession.h"
#include "qmlwarningguard.h"
#include "quenmarksetupwizard.h"
#include "scratchdir.h"
#include "server.h"
#include "systray.h"
#include "testcertificates.h"
#include "trayqmltypes.h"
#include "waitfor.h"
#include "webflowcredentials.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

using namespace HKV;
using namespace ParvellTest;
using Step = AccountWizardController::Step;

namespace {

// What the application does with the end of a wizard: scheduling on again, and with an account
// set up its connection checked, so that the folder syncs.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public Q_SLOTS:
    void done(int result)
    {
        results.append(result);
        FolderMan::instance()->setSyncEnabled(true);
        if (result == 1) {
            for (const auto &state : AccountManager::instance()->accounts())
                state->slotCheckConnection();
        }
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The whole account wizard, as a person uses it: its window in the tray's engine, the test
// server on loopback, chromium headless for the browser login, the keychain of a private
// session; at the end a folder syncs, and a cancel at any step leaves nothing behind.
class TestAccountWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<KeyringSession> _keyring;
    std::unique_ptr<QmlWarningGuard> _qmlWarnings;
    std::unique_ptr<TestServer::Server> _server;
    std::unique_ptr<HeadlessBrowser> _browser;
    std::unique_ptr<ScratchDir> _dir;
    std::unique_ptr<Receiver> _receiver;
    QUrl _opened;

    AccountWizardController *controller() const
    {
        auto *wizard = QuenmarkSetupWizard::running();
        return wizard ? wizard->controller() : nullptr;
    }

    // A wizard, opened as the tray's add-account entry opens it, its local folder chosen inside
    // the scratch folder.
    AccountWizardController *openWizard()
    {
        QuenmarkSetupWizard::runWizard(_receiver.get(), SLOT(done(int)), nullptr, true);
        auto *wizard = QuenmarkSetupWizard::running();
        if (!wizard || !wizard->window() || !ParvellTest::waitForWindowExposed(wizard->window()))
            return nullptr;
        wizard->controller()->setDirectoryChooser(
                [this](const QString &, const QString &,
                       std::function<void(const QString &, const QByteArray &)> done) { done(localFolder(), {}); });
        return wizard->controller();
    }

    // The server's web root answers a browser as a login server does, not with a password
    // challenge: the wizard then logs in in the browser.
    void serveWebRoot() { _server->faults.addStatus("GET", QStringLiteral("/"), 200, "welcome"); }

    QString localFolder() const { return _dir->path() + QStringLiteral("/Synced"); }

    static bool reaches(AccountWizardController *controller, Step step)
    {
        return QTest::qWaitFor([&] { return controller->currentStep() == step && !controller->busy(); },
                               HeadlessBrowser::pageTimeoutMs);
    }

    // Submits the address on the server page and waits for the page that follows.
    static bool submitAddress(AccountWizardController *controller, const QString &address, Step expected)
    {
        controller->setServerUrl(address);
        controller->submitServerUrl();
        return reaches(controller, expected);
    }

    // Logs in in chromium on the page the wizard opened.
    bool logInInBrowser(const QString &user, const QString &password)
    {
        if (!QTest::qWaitFor([this] { return !_opened.isEmpty(); }, HeadlessBrowser::stepTimeoutMs))
            return false;
        return _browser->connectToPage(_opened) && _browser->submitLoginForm(user, password);
    }

    // The settings file's account entries.
    static QStringList accountKeys()
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        QStringList keys = settings.allKeys();
        keys.removeAll(QStringLiteral("version"));
        return keys;
    }

    QStringList keyringLabels()
    {
        const auto labels = _keyring->itemLabels();
        if (!labels)
            qWarning() << _keyring->errorString();
        return labels.value_or(QStringList{QStringLiteral("keyring not readable")});
    }

    // The client's requests of the set-up, as "VERB path" (with the depth of a PROPFIND); the
    // browser's own are not the client's.
    QStringList clientRequests() const
    {
        QStringList requests;
        for (const auto &entry : _server->log.entries()) {
            if (entry.header("User-Agent").contains("HeadlessChrome"))
                continue;
            QString request = QString::fromLatin1(entry.verb) + QLatin1Char(' ') + entry.path;
            // A PROPFIND is told apart by its depth and by what it asks.
            if (!entry.header("Depth").isEmpty())
                request += QStringLiteral(" depth %1, %2 bytes asked")
                                   .arg(QString::fromLatin1(entry.header("Depth")))
                                   .arg(entry.bodySize);
            requests.append(request);
        }
        return requests;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _keyring = std::make_unique<KeyringSession>();
        QVERIFY2(_keyring->isReady(), qPrintable(_keyring->errorString()));
        if (HeadlessBrowser::executable().isEmpty())
            QSKIP("chromium is not installed (tools/install-deps.sh installs it)");
        // Settings left by an earlier run of this test in its home would look like a set-up's.
        QFile::remove(ConfigFile().configFile());
        // As the application follows every account: its folders sync once it is connected.
        FolderMan *folderMan = FolderMan::instance();
        connect(AccountManager::instance(), &AccountManager::accountAdded, folderMan, [folderMan](AccountState *state) {
            connect(state, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        });
        registerTrayQmlTypes();
        Systray::instance()->createTrayEngine();
    }

    void init()
    {
        _qmlWarnings = std::make_unique<QmlWarningGuard>();
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->startLoopback());
        _server->files().insertFile(QStringLiteral("Documents/notes.txt"), "from the server\n");
        _browser = std::make_unique<HeadlessBrowser>();
        _dir = std::make_unique<ScratchDir>();
        _receiver = std::make_unique<Receiver>();
        _opened.clear();
        Utility::setBrowserOpener([this](const QUrl &url) {
            _opened = url;
            return _browser->open(url);
        });
    }

    void cleanup()
    {
        if (auto *wizard = QuenmarkSetupWizard::running())
            wizard->finishWizard(0);
        FolderMan::instance()->unloadAndDeleteAllFolders();
        for (const auto &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Utility::setBrowserOpener({});
        _browser.reset();
        _server.reset();
        _qmlWarnings.reset();
    }

    // A cancel at any step: no account, no settings group, no secret, no folder.
    void cancelLeavesNothingBehind_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("server page") << int(AccountWizardController::ServerStep);
        QTest::newRow("browser login") << int(AccountWizardController::BrowserAuthStep);
        QTest::newRow("user name and password") << int(AccountWizardController::BasicAuthStep);
        QTest::newRow("sync options") << int(AccountWizardController::SyncOptionsStep);
    }

    void cancelLeavesNothingBehind()
    {
        QFETCH(int, step);
        const QStringList labelsBefore = keyringLabels();
        if (step == AccountWizardController::BasicAuthStep)
            _server->faults.addChallenge("GET", QStringLiteral("/"));
        else
            serveWebRoot();
        AccountWizardController *wizard = openWizard();
        QVERIFY(wizard);
        const QString address = _server->loopbackUrl().toString();
        if (step == AccountWizardController::BasicAuthStep) {
            QVERIFY(submitAddress(wizard, address, AccountWizardController::BasicAuthStep));
            wizard->setBasicAuthUser(QStringLiteral("alice"));
            wizard->setBasicAuthPassword(QStringLiteral("secret"));
        } else if (step != AccountWizardController::ServerStep) {
            QVERIFY(submitAddress(wizard, address, AccountWizardController::BrowserAuthStep));
            if (step == AccountWizardController::SyncOptionsStep) {
                QVERIFY(logInInBrowser(QStringLiteral("alice"), QStringLiteral("secret")));
                QVERIFY(reaches(wizard, AccountWizardController::SyncOptionsStep));
                wizard->chooseLocalSyncFolder();
                QTRY_COMPARE(wizard->localSyncFolder(), localFolder());
            }
        }
        QCOMPARE(int(wizard->currentStep()), step);

        // As the window's close button does.
        QWindow *window = QuenmarkSetupWizard::running()->window();
        window->close();
        QTRY_COMPARE(_receiver->results, QList<int>{0});
        QTRY_VERIFY(!QuenmarkSetupWizard::running());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(_receiver->results, QList<int>{0});

        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(accountKeys().isEmpty());
        const QStringList labels = keyringLabels();
        QVERIFY2(labels == labelsBefore, qPrintable(labels.join(QStringLiteral(", "))));
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QVERIFY(!QFileInfo::exists(localFolder()));
    }

    // From the address to a syncing folder: the address as people type it, the login in the
    // browser, the sync options, the end. Every request of the set-up is needed once.
    void browserLoginSetsUpASyncingFolder()
    {
        const QStringList labelsBefore = keyringLabels();
        AccountWizardController *wizard = openWizard();
        QVERIFY(wizard);
        QCOMPARE(wizard->currentStep(), AccountWizardController::ServerStep);

        serveWebRoot();
        // A user name and password in front, the web interface's entry behind.
        const QUrl server = _server->loopbackUrl();
        const QString address
                = QStringLiteral("http://alice:secret@%1:%2/index.php").arg(server.host()).arg(server.port());
        _server->log.clear();
        QVERIFY(submitAddress(wizard, address, AccountWizardController::BrowserAuthStep));
        QVERIFY(!wizard->serverUrl().contains(QLatin1String("secret")));
        QVERIFY(logInInBrowser(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY2(reaches(wizard, AccountWizardController::SyncOptionsStep), qPrintable(wizard->errorText()));
        // Nothing is kept before the end.
        QCOMPARE(keyringLabels(), labelsBefore);
        QVERIFY(accountKeys().isEmpty());

        wizard->chooseLocalSyncFolder();
        QTRY_COMPARE(wizard->localSyncFolder(), localFolder());
        QVERIFY(wizard->canFinish());
        // The set-up's requests end where the account's own life begins: from its registration
        // on it checks its connection by itself.
        QStringList requests;
        connect(
                AccountManager::instance(), &AccountManager::accountAdded, this, [&] { requests = clientRequests(); },
                Qt::SingleShotConnection);
        wizard->finish();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->results, QList<int>{1}, HeadlessBrowser::pageTimeoutMs);
        QVERIFY(!QuenmarkSetupWizard::running());

        // One request each, but the polls of the login, which wait for the user.
        requests.removeAll(QStringLiteral("POST /index.php/login/v2/poll"));
        QStringList repeated;
        for (const QString &request : std::as_const(requests)) {
            if (requests.count(request) > 1 && !repeated.contains(request))
                repeated.append(request);
        }
        QVERIFY2(repeated.isEmpty(),
                 qPrintable(repeated.join(QStringLiteral(", ")) + QStringLiteral(" of ")
                            + requests.join(QStringLiteral(", "))));

        // The account, without the password it was typed with, and its folder.
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountPtr account = accounts.first()->account();
        QCOMPARE(account->url().host(), server.host());
        QVERIFY(account->url().userInfo().isEmpty());
        QVERIFY(!readFile(ConfigFile().configFile()).contains("secret"));
        QVERIFY(!accountKeys().isEmpty());
        QTRY_VERIFY(keyringLabels().size() > labelsBefore.size());
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localFolder() + QStringLiteral("/Documents/notes.txt")),
                                  QByteArray("from the server\n"), HeadlessBrowser::pageTimeoutMs);
        // The controller's end and the window's closing each end the run: told once all the same.
        QCOMPARE(_receiver->results, QList<int>{1});
    }

    // A server that asks for a password at its web root: user name and password on the
    // wizard's page, then the same end; the password is kept in the keychain only.
    void passwordLoginSetsUpAnAccount()
    {
        _server->faults.addChallenge("GET", QStringLiteral("/"));
        AccountWizardController *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(submitAddress(wizard, _server->loopbackUrl().toString(), AccountWizardController::BasicAuthStep));
        wizard->setBasicAuthUser(QStringLiteral("alice"));
        wizard->setBasicAuthPassword(QStringLiteral("wrong"));
        wizard->submitBasicAuth();
        QVERIFY(reaches(wizard, AccountWizardController::BasicAuthStep));
        QVERIFY(!wizard->errorText().isEmpty());
        wizard->setBasicAuthPassword(QStringLiteral("secret"));
        wizard->submitBasicAuth();
        QVERIFY2(reaches(wizard, AccountWizardController::SyncOptionsStep), qPrintable(wizard->errorText()));
        wizard->chooseLocalSyncFolder();
        QTRY_COMPARE(wizard->localSyncFolder(), localFolder());
        wizard->finish();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->results, QList<int>{1}, HeadlessBrowser::pageTimeoutMs);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(!readFile(ConfigFile().configFile()).contains("secret"));
        QTRY_VERIFY(!keyringLabels().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localFolder() + QStringLiteral("/Documents/notes.txt")),
                                  QByteArray("from the server\n"), HeadlessBrowser::pageTimeoutMs);
    }

    // A server that wants a client certificate: the handshake fails, the wizard offers the
    // certificate (no plain http: the server answered), the bundle is imported (also one
    // exported with the legacy ciphers), and the account set up with it syncs over that
    // connection.
    void clientCertificateSetsUpAnAccount_data()
    {
        QTest::addColumn<QStringList>("cipherOptions");
        QTest::newRow("current ciphers") << QStringList();
        QTest::newRow("legacy ciphers") << QStringList{QStringLiteral("-legacy")};
    }

    void clientCertificateSetsUpAnAccount()
    {
        QFETCH(QStringList, cipherOptions);
        TestServer::ClientCertificates certificates;
        QVERIFY2(certificates.generate(_dir->filePath(QStringLiteral("client"))),
                 qPrintable(certificates.errorString()));
        _dir->writeFile(QStringLiteral("bundle/client.pem"), certificates.certificate().toPem());
        _dir->writeFile(QStringLiteral("bundle/key.pem"), certificates.keyPem());
        _dir->writeFile(QStringLiteral("bundle/intermediate.pem"), certificates.intermediate().toPem());
        QString error;
        QVERIFY2(TestServer::runOpenssl(
                         _dir->filePath(QStringLiteral("bundle")),
                         QStringList{QStringLiteral("pkcs12"), QStringLiteral("-export")} + cipherOptions
                                 + QStringList{QStringLiteral("-in"), QStringLiteral("client.pem"),
                                               QStringLiteral("-inkey"), QStringLiteral("key.pem"),
                                               QStringLiteral("-certfile"), QStringLiteral("intermediate.pem"),
                                               QStringLiteral("-passout"), QStringLiteral("pass:bundle-password"),
                                               QStringLiteral("-out"), QStringLiteral("bundle.p12")},
                         &error),
                 qPrintable(error));
        _server = std::make_unique<TestServer::Server>();
        _server->files().insertFile(QStringLiteral("Documents/notes.txt"), "from the server\n");
        QVERIFY(certificates.startLoopback(*_server, _dir->filePath(QStringLiteral("server"))));
        _server->faults.addChallenge("GET", QStringLiteral("/"));
        // The server's authority is one the system trusts.
        const QSslConfiguration systemTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration tls = systemTls;
        tls.setCaCertificates(tls.caCertificates() << _server->certificates().caCertificate());
        QSslConfiguration::setDefaultConfiguration(tls);
        const auto restoreTls = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(systemTls); });

        AccountWizardController *wizard = openWizard();
        QVERIFY(wizard);
        wizard->setCertificateFileChooser([this](std::function<void(const QString &)> done) {
            done(_dir->filePath(QStringLiteral("bundle/bundle.p12")));
        });
        QSignalSpy failed(wizard, &AccountWizardController::secureConnectionFailed);
        wizard->setServerUrl(_server->loopbackUrl().toString());
        wizard->submitServerUrl();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, HeadlessBrowser::stepTimeoutMs);
        QCOMPARE(failed.first().at(1).toBool(), false);
        wizard->useClientCertificateForSecureConnection();
        wizard->chooseClientCertificate();
        wizard->setClientCertificatePassword(QStringLiteral("bundle-password"));
        QVERIFY(wizard->submitClientCertificate());
        QVERIFY2(reaches(wizard, AccountWizardController::BasicAuthStep), qPrintable(wizard->errorText()));
        wizard->setBasicAuthUser(QStringLiteral("alice"));
        wizard->setBasicAuthPassword(QStringLiteral("secret"));
        wizard->submitBasicAuth();
        QVERIFY2(reaches(wizard, AccountWizardController::SyncOptionsStep), qPrintable(wizard->errorText()));
        wizard->chooseLocalSyncFolder();
        QTRY_COMPARE(wizard->localSyncFolder(), localFolder());
        wizard->finish();
        QTRY_COMPARE_WITH_TIMEOUT(_receiver->results, QList<int>{1}, HeadlessBrowser::pageTimeoutMs);
        QVERIFY(!readFile(ConfigFile().configFile()).contains("bundle-password"));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        AccountState *state = AccountManager::instance()->accounts().first().data();
        QTRY_VERIFY_WITH_TIMEOUT(state->state() != AccountState::Disconnected, HeadlessBrowser::stepTimeoutMs);
        // The registered account sends its certificate with the bundle's intermediates, which
        // the server needs to reach its authority.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, HeadlessBrowser::stepTimeoutMs);
    }

    // An account whose app password the server no longer takes is signed out; the re-login
    // window logs it in again in the browser and the folder syncs on.
    void reLoginInTheBrowserLetsTheSyncGoOn()
    {
        TestServer::ServerModel::User &alice = _server->model.defaultUser();
        alice.appPasswords.append(QStringLiteral("first-app-password"));
        AccountPtr account = Account::create();
        account->setUrl(_server->loopbackUrl());
        account->setCredentials(new WebFlowCredentials(alice.id, QStringLiteral("first-app-password")));
        AccountState *state = AccountManager::instance()->addAccount(account);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), HeadlessBrowser::stepTimeoutMs);
        FolderDefinition definition;
        definition.alias = QStringLiteral("relogin");
        definition.localPath = localFolder() + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        QVERIFY(QDir().mkpath(localFolder()));
        Folder *folder = FolderMan::instance()->addFolder(state, definition);
        QVERIFY(folder);
        FolderMan::instance()->setSyncEnabled(true);
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localFolder() + QStringLiteral("/Documents/notes.txt")),
                                  QByteArray("from the server\n"), HeadlessBrowser::pageTimeoutMs);

        // The app password is revoked, as when the user removes the device on the server.
        alice.appPasswords.clear();
        _server->files().insertFile(QStringLiteral("after-relogin.txt"), "synced after the login\n");
        state->slotCheckConnection();
        QTRY_VERIFY_WITH_TIMEOUT(state->isSignedOut(), HeadlessBrowser::stepTimeoutMs);
        // The user logs in again from the tray.
        state->signIn();
        QTRY_VERIFY_WITH_TIMEOUT(account->credentials()->findChild<BrowserReAuthWindow *>(),
                                 HeadlessBrowser::stepTimeoutMs);
        QPointer<BrowserReAuthWindow> window = account->credentials()->findChild<BrowserReAuthWindow *>();
        QVERIFY(window->window() && window->window()->isVisible());
        QVERIFY(logInInBrowser(alice.id, alice.password));
        // Polled at once rather than on the window's clock.
        QTRY_VERIFY_WITH_TIMEOUT(((window ? window->controller()->pollNow() : void()), state->isConnected()),
                                 HeadlessBrowser::pageTimeoutMs);
        QCOMPARE(account->url(), _server->loopbackUrl());
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(localFolder() + QStringLiteral("/after-relogin.txt")),
                                  QByteArray("synced after the login\n"), HeadlessBrowser::pageTimeoutMs);
    }
};

QTEST_MAIN(TestAccountWizard)
#include "testaccountwizard.moc"
