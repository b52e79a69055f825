#pragma once

#include "accountmanager.h"
#include "accountstate.h"
#include "accountwizardcontroller.h"
#include "configfile.h"
#include "guiutility.h"
#include "keyringsession.h"
#include "loopbackserver.h"
#include "networktestutil.h"
#include "server.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QMutexLocker>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace ParvellTest {

// One run of the account wizard's controller against the test server on loopback, with the
// browser and the directory chooser answered by the test.
class WizardSession
{
public:
    using Step = HKV::AccountWizardController::Step;

    WizardSession()
    {
        server->model.defaultUser().displayName = QStringLiteral("Alice Liddell");
        started = server->startLoopback();
        HKV::Utility::setBrowserOpener([this](const QUrl &url) {
            openedUrls.append(url);
            return true;
        });
        controller->setDirectoryChooser([this](const QString &, const QString &, auto callback) {
            if (chosenDirectory.isNull())
                pendingChoice = std::move(callback);
            else
                callback(chosenDirectory, {});
        });
    }

    ~WizardSession() { HKV::Utility::setBrowserOpener({}); }

    // The server's address as a user types it, with the scheme: plain http is the user's choice.
    QString address() const { return server->loopbackUrl().toString(); }

    // Submits the address; true once the wizard shows the step.
    bool submitAddress(Step step)
    {
        controller->setServerUrl(address());
        controller->submitServerUrl();
        return waitForStep(step);
    }

    bool waitForStep(Step step, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return controller->currentStep() == step; }, timeoutMs);
    }

    // Waits until the login check has ended, with the options page or an error.
    bool waitForLoginOutcome()
    {
        return QTest::qWaitFor(
                [this] {
                    return controller->currentStep() == Step::SyncOptionsStep
                            || (!controller->busy() && !controller->errorText().isEmpty());
                },
                20000);
    }

    // The browser login up to the options page.
    bool logInThroughBrowser() { return grantBrowserLogin() && waitForStep(Step::SyncOptionsStep); }

    // The browser login up to the moment the user has granted access on the server.
    bool grantBrowserLogin()
    {
        // A server that does not ask for basic authentication on its root offers the browser.
        server->faults.addStatus("GET", QStringLiteral("/"), 200);
        if (!submitAddress(Step::BrowserAuthStep))
            return false;
        if (!QTest::qWaitFor([this] { return !openedUrls.isEmpty(); }, 20000))
            return false;
        const QString loginToken = openedUrls.last().path().section(QLatin1Char('/'), -1);
        const QMutexLocker lock(&server->model.mutex());
        return server->model.loginFlow.grant(server->model, loginToken, QStringLiteral("alice"));
    }

    bool logInWithPassword(const QString &password = QStringLiteral("secret"))
    {
        if (!submitAddress(Step::BasicAuthStep))
            return false;
        controller->setBasicAuthUser(QStringLiteral("alice"));
        controller->setBasicAuthPassword(password);
        controller->submitBasicAuth();
        return waitForLoginOutcome();
    }

    std::unique_ptr<HKV::TestServer::Server> server = std::make_unique<HKV::TestServer::Server>();
    std::unique_ptr<HKV::AccountWizardController> controller = std::make_unique<HKV::AccountWizardController>();
    bool started = false;
    QList<QUrl> openedUrls;
    // What the directory chooser answers; null: it stays open until pendingChoice is called.
    QString chosenDirectory;
    std::function<void(const QString &, const QByteArray &)> pendingChoice;
};

// Every secret the keychain holds, whoever stored it under whatever key.
inline int keychainItemCount()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call << QVariant::fromValue(QMap<QString, QString>());
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size()
               + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
}

// The account groups of the settings file.
inline QStringList storedAccountGroups()
{
    QSettings settings(HKV::ConfigFile().configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    return settings.childGroups();
}

// Removes what a test left: accounts with their secrets, the proposed folders in the home
// folder. Waits until the keychain is empty again.
inline bool removeWizardLeftovers()
{
    for (const auto &state : HKV::AccountManager::instance()->accounts())
        HKV::AccountManager::instance()->deleteAccount(state.data());
    NetworkTest::flushDeferredDeletes();
    const QDir home = QDir::home();
    for (const QString &name : home.entryList({QStringLiteral("Parvell*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(home.filePath(name)).removeRecursively();
    return QTest::qWaitFor([] { return keychainItemCount() == 0; }, 20000);
}

} // namespace ParvellTest
