#include "accountwizardcontroller.h"

#include "account.h"
#include "configfile.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountWizardController, "brackwind.gui.accountwizardcontroller", QtInfoMsg)

AccountWizardController::AccountWizardController(QObject *parent)
    : QObject(parent)
{
    _localNetworkPermissionRequester = [](const QUrl &, QObject *context, std::function<void(bool denied)> callback) {
        if (context)
            callback(false);
    };
    _directoryChooser = [this](const QString &title, const QString &startDirectory,
                               std::function<void(const QString &path, const QByteArray &bookmark)> callback) {
        defaultDirectoryChooser(title, startDirectory, std::move(callback));
    };
    _certificateFileChooser = [this](std::function<void(const QString &path)> callback) {
        defaultCertificateFileChooser(std::move(callback));
    };

    initServerUrl();

    ConfigFile cfg;
    const auto bigFolderLimit = cfg.newBigFolderSizeLimit();
    _askBeforeLargeFolders = bigFolderLimit.first;
    _largeFolderThresholdMb = static_cast<qint32>(bigFolderLimit.second);
    _askBeforeExternalStorage = cfg.confirmExternalStorage();

    applyManagedProxyDefaults();
}

AccountWizardController::~AccountWizardController() = default;

void AccountWizardController::setWizardWindow(QWindow *window)
{
    _wizardWindow = window;
}

bool AccountWizardController::isCompleted() const
{
    return _currentStep == CompletedStep;
}

bool AccountWizardController::selectServerUrl(const QUrl &url)
{
    Q_UNUSED(url)
    return false;
}

void AccountWizardController::setLocalNetworkPermissionRequester(LocalNetworkPermissionRequester requester)
{
    _localNetworkPermissionRequester = std::move(requester);
}

void AccountWizardController::setDirectoryChooser(DirectoryChooser chooser)
{
    _directoryChooser = std::move(chooser);
}

void AccountWizardController::setCertificateFileChooser(CertificateFileChooser chooser)
{
    _certificateFileChooser = std::move(chooser);
}

void AccountWizardController::setServerUrl(const QString &serverUrl)
{
    if (_serverUrl == serverUrl)
        return;
    _serverUrl = serverUrl;
    Q_EMIT serverUrlChanged();
    Q_EMIT proxySettingsChanged();
}

bool AccountWizardController::startLoginFlowAutomatically() const
{
    const auto theme = Theme::instance();
    return theme->startLoginFlowAutomatically() && theme->forceOverrideServerUrl() && !_serverUrl.isEmpty()
            && !theme->multipleOverrideServers() && !overrideServerSelectionRequired();
}

void AccountWizardController::setOverrideServerIndex(int index)
{
    Q_UNUSED(index)
}

int AccountWizardController::proxyMode() const
{
    return 0;
}

void AccountWizardController::setProxyMode(int mode)
{
    Q_UNUSED(mode)
}

int AccountWizardController::manualProxyType() const
{
    return 0;
}

void AccountWizardController::setManualProxyType(int type)
{
    Q_UNUSED(type)
}

void AccountWizardController::setProxyHost(const QString &host)
{
    Q_UNUSED(host)
}

void AccountWizardController::setProxyPort(int port)
{
    Q_UNUSED(port)
}

void AccountWizardController::setProxyAuthenticationRequired(bool required)
{
    Q_UNUSED(required)
}

void AccountWizardController::setProxyUser(const QString &user)
{
    Q_UNUSED(user)
}

void AccountWizardController::setProxyPassword(const QString &password)
{
    Q_UNUSED(password)
}

bool AccountWizardController::proxySettingsValid() const
{
    return true;
}

bool AccountWizardController::showProxyLocalhostWarning() const
{
    return false;
}

void AccountWizardController::setBasicAuthUser(const QString &user)
{
    if (_basicAuthUser == user)
        return;
    _basicAuthUser = user;
    Q_EMIT basicAuthChanged();
}

void AccountWizardController::setBasicAuthPassword(const QString &password)
{
    if (_basicAuthPassword == password)
        return;
    _basicAuthPassword = password;
    Q_EMIT basicAuthChanged();
}

QString AccountWizardController::appName() const
{
    return Theme::instance()->appNameGUI();
}

QString AccountWizardController::serverUrlPlaceholder() const
{
    return Theme::instance()->wizardUrlHint();
}

void AccountWizardController::setClientCertificatePassword(const QString &password)
{
    if (_clientCertificatePassword == password)
        return;
    _clientCertificatePassword = password;
    Q_EMIT clientCertificateChanged();
}

void AccountWizardController::submitServerUrl() { }

void AccountWizardController::openSignup() { }

void AccountWizardController::openSelfHostedServerGuide() { }

void AccountWizardController::openProxySettings()
{
    if (proxySettingsAvailable())
        Q_EMIT proxySettingsRequested();
}

void AccountWizardController::cancel()
{
    Q_EMIT finished(0);
}

void AccountWizardController::goBack()
{
    setErrorText({});
    if (_currentStep != BrowserAuthStep && _currentStep != BasicAuthStep && _currentStep != SyncOptionsStep)
        return;
    stopBrowserLogin();
    setPublicShareSetup(false);
    setCurrentStep(ServerStep);
    setBusy(false);
    setAuthStatusText({});
}

void AccountWizardController::chooseClientCertificate() { }

bool AccountWizardController::submitClientCertificate()
{
    return false;
}

void AccountWizardController::clearClientCertificateInput() { }

void AccountWizardController::retrySecureConnectionWithoutTls() { }

void AccountWizardController::useClientCertificateForSecureConnection() { }

#define WIZARD_SETTER(Name, field, Type, signal)                                                                       \
    void AccountWizardController::Name(Type value)                                                                     \
    {                                                                                                                  \
        if (field == value)                                                                                            \
            return;                                                                                                    \
        field = value;                                                                                                 \
        Q_EMIT signal();                                                                                               \
    }

WIZARD_SETTER(setCurrentStep, _currentStep, Step, currentStepChanged)
WIZARD_SETTER(setBusy, _busy, bool, busyChanged)
WIZARD_SETTER(setAuthPolling, _authPolling, bool, authPollingChanged)
WIZARD_SETTER(setErrorText, _errorText, const QString &, errorTextChanged)
WIZARD_SETTER(setLoginUrl, _loginUrl, const QUrl &, loginUrlChanged)
WIZARD_SETTER(setAuthStatusText, _authStatusText, const QString &, authStatusTextChanged)
WIZARD_SETTER(setUserDisplayName, _userDisplayName, const QString &, userDisplayNameChanged)
WIZARD_SETTER(setServerDisplayName, _serverDisplayName, const QString &, serverDisplayNameChanged)
WIZARD_SETTER(setAvatarUrl, _avatarUrl, const QString &, avatarUrlChanged)
WIZARD_SETTER(setSyncEverythingDescription, _syncEverythingDescription, const QString &,
              syncEverythingDescriptionChanged)
WIZARD_SETTER(setNeedsSyncOptions, _needsSyncOptions, bool, needsSyncOptionsChanged)
WIZARD_SETTER(setPublicShareSetup, _publicShareSetup, bool, publicShareSetupChanged)
WIZARD_SETTER(setServerUrlEditable, _serverUrlEditable, bool, serverUrlEditableChanged)

#undef WIZARD_SETTER

void AccountWizardController::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    Q_UNUSED(proxy)
}

void AccountWizardController::slotFindServer() { }

void AccountWizardController::slotFindServerBehindRedirect() { }

void AccountWizardController::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    Q_UNUSED(url)
    Q_UNUSED(info)
}

void AccountWizardController::slotNoServerFound(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void AccountWizardController::slotNoServerFoundTimeout(const QUrl &url)
{
    Q_UNUSED(url)
}

void AccountWizardController::initServerUrl() { }

void AccountWizardController::loadOverrideServers() { }

void AccountWizardController::applyManagedProxyDefaults() { }

void AccountWizardController::ensureAccount() { }

QString AccountWizardController::normaliseServerUrlInput(const QString &text, const QString &davPath)
{
    Q_UNUSED(davPath)
    return text;
}

QUrl AccountWizardController::normalisedServerUrl(const QUrl &url)
{
    return url;
}

void AccountWizardController::startServerCheck(const QUrl &url)
{
    Q_UNUSED(url)
}

void AccountWizardController::handleConnectionFailure(const QUrl &url, bool retryHttpOnly)
{
    Q_UNUSED(url)
    Q_UNUSED(retryHttpOnly)
}

bool AccountWizardController::followDavRedirect(const QUrl &target)
{
    Q_UNUSED(target)
    return false;
}

void AccountWizardController::reportSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly)
{
    Q_UNUSED(reply)
    Q_UNUSED(retryHttpOnly)
}

bool AccountWizardController::shouldOfferHttpRetry(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    return false;
}

void AccountWizardController::loadClientCertificateFile(const QUrl &fileUrl)
{
    Q_UNUSED(fileUrl)
}

void AccountWizardController::defaultCertificateFileChooser(std::function<void(const QString &path)> callback)
{
    Q_UNUSED(callback)
}

} // namespace HKV
