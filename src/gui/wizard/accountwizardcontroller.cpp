/*
 * Drives account setup from the typed address to the login step. submitServerUrl turns the text
 * into a URL and hands it to startServerCheck, which loads proxy and TLS settings into the shared
 * _account before a CheckServerJob is started from the event loop. A server that is found leads to
 * slotFoundServer, which picks the login; one that is not found gets a redirect probe and a second
 * check before the error is shown. Failures go through handleConnectionFailure, which may offer
 * plain http or a client certificate, and both of those re-enter startServerCheck. Setters emit
 * their signal only on a real change, so bound views can write values back without looping.
 */
#include "accountwizardcontroller.h"

#include "account.h"
#include "accountmanager.h"
#include "checkserverjob.h"
#include "clientcertificatebundle.h"
#include "clientproxy.h"
#include "configfile.h"
#include "credentialsfactory.h"
#include "guiutility.h"
#include "localnetworkpermission.h"
#include "managedsettings.h"
#include "simplenetworkjob.h"
#include "theme.h"

#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountWizardController, "brackwind.gui.accountwizardcontroller", QtInfoMsg)

namespace {
const QChar ellipsisC(0x2026);
constexpr char selfHostedServerGuideC[] = "https://docs.parvell.example/server/installation.html";
// Upper limit for the redirect probe; slotFindServerBehindRedirect lowers the job's own timeout to
// it but does not raise a shorter one.
constexpr qint64 redirectProbeTimeoutMsC = 2000;
constexpr int httpsCheckTimeoutMsC = 30000;
constexpr int httpCheckTimeoutMsC = 10000;
// Moves of the authenticated check to another base path of the same server; a server that keeps
// moving it is misconfigured.
constexpr int maxDavRedirectsC = 3;
} // namespace

// Installs default callbacks for permission and file dialogs, which the setters below can replace,
// then loads the preset address, folder limits and managed proxy values. Signals emitted from here
// reach nobody, since nothing can be connected yet; views have to read the initial values.
AccountWizardController::AccountWizardController(QObject *parent)
    : QObject(parent)
{
    _localNetworkPermissionRequester
            = [](const QUrl &url, QObject *context, std::function<void(bool denied)> callback) {
                  LocalNetworkPermission::request(url, context, callback);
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
    // The pair holds the on/off switch first and the size in megabytes second.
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

// Takes an address from outside the text field. When the user has to choose from a fixed list,
// only a listed server is accepted, compared in normalised form, and false leaves the current
// choice as it was. Otherwise the address is taken over without its login part and the result is
// true.
bool AccountWizardController::selectServerUrl(const QUrl &url)
{
    if (overrideServerSelectionRequired()) {
        const QUrl wanted = normalisedServerUrl(url);
        for (int i = 0; i < _overrideServerUrls.size(); ++i) {
            if (normalisedServerUrl(QUrl(_overrideServerUrls.at(i))) == wanted) {
                setOverrideServerIndex(i);
                // Needed although setOverrideServerIndex sets the address too: that method returns
                // early when the index is already selected, and the address would then keep
                // whatever it held.
                setServerUrl(_overrideServerUrls.at(i));
                return true;
            }
        }
        return false;
    }
    // A login link may carry a user and a password; neither belongs in the address field.
    QUrl address = url;
    address.setUserInfo({});
    setServerUrl(address.toString());
    return true;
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
    // The localhost warning depends on the address.
    Q_EMIT proxySettingsChanged();
}

// True only if the theme asks for it and there is one forced, non-empty address, so the user has
// nothing left to choose before the login.
bool AccountWizardController::startLoginFlowAutomatically() const
{
    const auto theme = Theme::instance();
    return theme->startLoginFlowAutomatically() && theme->forceOverrideServerUrl() && !_serverUrl.isEmpty()
            && !theme->multipleOverrideServers() && !overrideServerSelectionRequired();
}

// Out-of-range and unchanged indexes are ignored. The address is updated before the signal, so a
// listener reading both sees the matching pair.
void AccountWizardController::setOverrideServerIndex(int index)
{
    if (index < 0 || index >= _overrideServerUrls.size() || index == _overrideServerIndex)
        return;
    _overrideServerIndex = index;
    setServerUrl(_overrideServerUrls.at(index));
    Q_EMIT overrideServerSelectionChanged();
}

// Folds the Qt proxy type into the modes of the settings page: 0 for no proxy, 1 for the system's,
// 2 for a manual HTTP or SOCKS5 proxy. Any other type reads as 0.
int AccountWizardController::proxyMode() const
{
    switch (_proxySettings.type) {
    case QNetworkProxy::DefaultProxy:
        return 1;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        return 2;
    default:
        return 0;
    }
}

// Asking for mode 2 while already in it keeps the chosen type, so SOCKS5 stays SOCKS5. Coming from
// 0 or 1 it starts with HTTP, which means that going from SOCKS5 to 0 and back to 2 ends with
// HTTP.
void AccountWizardController::setProxyMode(int mode)
{
    auto type = QNetworkProxy::NoProxy;
    if (mode == 1)
        type = QNetworkProxy::DefaultProxy;
    else if (mode == 2)
        type = proxyMode() == 2 ? _proxySettings.type : QNetworkProxy::HttpProxy;
    if (_proxySettings.type == type)
        return;
    _proxySettings.type = type;
    Q_EMIT proxySettingsChanged();
}

int AccountWizardController::manualProxyType() const
{
    return _proxySettings.type == QNetworkProxy::Socks5Proxy ? 1 : 0;
}

void AccountWizardController::setManualProxyType(int type)
{
    // Writing a type in another mode would switch the manual proxy on, because proxyMode is
    // derived from that same field.
    if (proxyMode() != 2)
        return;
    const auto proxyType = type == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    if (_proxySettings.type == proxyType)
        return;
    _proxySettings.type = proxyType;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyHost(const QString &host)
{
    if (_proxySettings.host == host)
        return;
    _proxySettings.host = host;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyPort(int port)
{
    // Clamped before the cast, as a quint16 would wrap: 70000 becomes 65535 here and not 4464, and
    // 0 becomes 1.
    const auto clamped = static_cast<quint16>(std::clamp(port, 1, 65535));
    if (_proxySettings.port == clamped)
        return;
    _proxySettings.port = clamped;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyAuthenticationRequired(bool required)
{
    // The stored flag runs opposite to the parameter: 0 means that a login is required, 1 that it
    // is not.
    const qint32 auth = required ? 0 : 1;
    if (_proxySettings.auth == auth)
        return;
    _proxySettings.auth = auth;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyUser(const QString &user)
{
    if (_proxySettings.user == user)
        return;
    _proxySettings.user = user;
    Q_EMIT proxySettingsChanged();
}

void AccountWizardController::setProxyPassword(const QString &password)
{
    if (_proxySettings.password == password)
        return;
    _proxySettings.password = password;
    Q_EMIT proxySettingsChanged();
}

// Only the manual mode has anything to fill in: a host, and with authentication both a user and a
// password. submitServerUrl refuses to start while this is false.
bool AccountWizardController::proxySettingsValid() const
{
    if (proxyMode() != 2)
        return true;
    if (_proxySettings.host.isEmpty())
        return false;
    return !proxyAuthenticationRequired() || (!_proxySettings.user.isEmpty() && !_proxySettings.password.isEmpty());
}

bool AccountWizardController::showProxyLocalhostWarning() const
{
    if (proxyMode() != 2)
        return false;
    // fromUserInput copes with an address that has no scheme yet. A plain QUrl would read
    // "localhost:8080" as scheme "localhost" with no host, and the warning would not show.
    const QString host = QUrl::fromUserInput(_serverUrl).host();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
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

// Starts a new attempt from the address field and does nothing while one is running. The text is
// normalised twice: first without a DAV path, so that a bad address is refused before an account
// is created, then with the account's DAV path, which is known only after ensureAccount.
void AccountWizardController::submitServerUrl()
{
    if (_busy)
        return;
    if (!proxySettingsValid()) {
        setErrorText(tr("Proxy settings are incomplete."));
        return;
    }
    // StrictMode reports malformed input instead of repairing it. An empty field gives an empty,
    // invalid URL and ends here too.
    const QUrl typed(normaliseServerUrlInput(_serverUrl, {}), QUrl::StrictMode);
    if (!typed.isValid() || typed.host().isEmpty()) {
        setErrorText(tr("Server address does not seem to be valid"));
        return;
    }
    ensureAccount();
    // An earlier attempt may have ended at a public share and left its user behind;
    // slotFoundServer fills these in again if the new address is a share.
    setPublicShareSetup(false);
    setBasicAuthUser({});
    setBasicAuthPassword({});

    QUrl url(normaliseServerUrlInput(_serverUrl, _account->davPath()), QUrl::StrictMode);
    // A password typed into the address would otherwise stay in the account's URL, the settings
    // file, the window and the log.
    url.setUserInfo({});
    setServerUrl(url.toString());
    startServerCheck(url);
}

void AccountWizardController::openSignup()
{
    Utility::openBrowser(Theme::instance()->wizardSignupUrl());
}

void AccountWizardController::openSelfHostedServerGuide()
{
    Utility::openBrowser(QUrl(QString::fromLatin1(selfHostedServerGuideC)));
}

void AccountWizardController::openProxySettings()
{
    if (proxySettingsAvailable())
        Q_EMIT proxySettingsRequested();
}

void AccountWizardController::cancel()
{
    Q_EMIT finished(0);
}

// Clears the error on whatever step it is called, but returns to the address page only from the
// login and sync option steps. Busy has to be reset there, or submitServerUrl would return at
// once.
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

void AccountWizardController::chooseClientCertificate()
{
    // The chooser can be replaced by one that answers later, when this object may be gone, so the
    // callback holds a guarded pointer. An empty path means that nothing was chosen.
    const QPointer<AccountWizardController> self(this);
    _certificateFileChooser([self](const QString &path) {
        if (!self || path.isEmpty())
            return;
        self->loadClientCertificateFile(QUrl::fromLocalFile(path));
    });
}

// Unpacks the loaded file with the typed password. On failure the file and password stay, so the
// user can correct the password and try again. On success the parts are kept in members, from
// which startServerCheck takes them, and the account's current address is checked again. Without
// an account it returns false and sets no error.
bool AccountWizardController::submitClientCertificate()
{
    if (!_account)
        return false;
    const QByteArray password = _clientCertificatePassword.toLocal8Bit();
    const auto imported = ClientCertificateBundle::import(_clientCertificateData, password);
    if (!imported) {
        qCWarning(lcAccountWizardController) << "Failed to import PKCS#12 bundle:" << _clientCertificatePath;
        _clientCertificateError = tr("Could not load certificate. Maybe wrong password?");
        Q_EMIT clientCertificateChanged();
        return false;
    }
    _clientKey = imported->key;
    _clientCertificate = imported->certificate;
    _clientCaCertificates = imported->caCertificates;
    _clientCertificateBundle = imported->bundle;
    _clientCertificateBundlePassword = password;
    clearClientCertificateInput();
    startServerCheck(_account->url());
    return true;
}

// Drops only the input of the dialog. The imported key, certificate and bundle stay in their own
// members and are used by later checks.
void AccountWizardController::clearClientCertificateInput()
{
    _clientCertificatePath.clear();
    _clientCertificateData.clear();
    _clientCertificatePassword.clear();
    _clientCertificateError.clear();
    Q_EMIT clientCertificateChanged();
}

// Repeats the failed check over http, keeping host, port and path: https on port 8443 is tried as
// http on port 8443. The stored URL is cleared first and an empty one has no https scheme, so a
// second call does nothing until another failure is reported.
void AccountWizardController::retrySecureConnectionWithoutTls()
{
    if (!_account || _failedSecureUrl.scheme() != QLatin1String("https"))
        return;
    QUrl url = _failedSecureUrl;
    url.setScheme(QStringLiteral("http"));
    _failedSecureUrl.clear();
    setServerUrl(url.toString());
    startServerCheck(url);
}

// The other answer to a failed secure connection. Clearing the URL withdraws the http retry; the
// check resumes in submitClientCertificate with the account's address.
void AccountWizardController::useClientCertificateForSecureConnection()
{
    if (!_account)
        return;
    _failedSecureUrl.clear();
    Q_EMIT clientCertificateDialogRequested();
}

// Generates a setter that assigns and emits only when the value differs. Type is the whole
// parameter type, which lets strings and URLs be passed by const reference.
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
    // The proxy must be in place before slotFindServer sends the first request.
    if (_account)
        _account->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

// The flag decides where "not found" leads: to the redirect probe on the first check, to the error
// on the second. As the probe starts the check with false, one attempt cannot probe again and
// again.
void AccountWizardController::startCheckServerJob(bool probeRedirectsWhenNotFound)
{
    if (!_account)
        return;
    auto *job = new CheckServerJob(_account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &AccountWizardController::slotFoundServer);
    if (probeRedirectsWhenNotFound)
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotFindServerBehindRedirect);
    else
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotNoServerFound);
    connect(job, &CheckServerJob::timeout, this, &AccountWizardController::slotNoServerFoundTimeout);
    job->setTimeout(_account->url().scheme() == QLatin1String("https") ? httpsCheckTimeoutMsC : httpCheckTimeoutMsC);
    job->start();
}

void AccountWizardController::slotFindServer()
{
    startCheckServerJob(true);
}

// Requests the account's address with a plain GET and moves the account along permanent redirects.
// However the request ends, the finished handler starts the second and last check, at the new
// address or at the old one.
void AccountWizardController::slotFindServerBehindRedirect()
{
    if (!_account)
        return;
    auto *job = new SimpleNetworkJob(_account, this);
    // A missing timeout takes the probe limit and a longer one is cut to it: 0 and 30000 both give
    // 2000, while 500 stays 500.
    const qint64 timeout = job->timeoutMsec() > 0 ? job->timeoutMsec() : redirectProbeTimeoutMsC;
    job->setTimeout(std::min(timeout, redirectProbeTimeoutMsC));
    // The permanent redirects followed so far, shared with the handler.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(job, &AbstractNetworkJob::redirected, this,
            [this, permanentRedirects](QNetworkReply *reply, const QUrl &target, int redirectCount) {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // The two counts match only while every earlier redirect was permanent and
                // accepted. With replies 301, 302, 301 numbered 0, 1, 2, the first moves the
                // account, the second is temporary, and the third arrives as 2 against a count of
                // 1 and is ignored.
                if (redirectCount != *permanentRedirects || (status != 301 && status != 308))
                    return;
                const QUrl from = _account->url();
                // From http both http and https targets are followed; from https only https is.
                // Any other scheme is refused.
                const bool secure = target.scheme() == QLatin1String("https");
                // A move to plain http would send the login in clear: the user has to type that
                // address themselves.
                if (!secure && (from.scheme() == QLatin1String("https") || target.scheme() != QLatin1String("http"))) {
                    qCWarning(lcAccountWizardController) << from << "was redirected to"
                                                         << target.toString(QUrl::RemoveUserInfo) << "which is refused";
                    // The counter is not raised, so later redirects of this request no longer
                    // match it and are ignored too.
                    return;
                }
                qCInfo(lcAccountWizardController)
                        << from << "was redirected to" << target.toString(QUrl::RemoveUserInfo);
                const QUrl moved = target.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
                _account->setUrl(moved);
                ++*permanentRedirects;
                // The address field shows where the account goes now, another host included.
                setServerUrl(moved.toString());
            });
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this] { startCheckServerJob(false); });
    job->startRequest("GET", _account->url());
}

// Stores what the check found and chooses the login. An ordinary server goes on to
// slotDetermineAuthType. A public share link goes to the password page with the user taken from
// the link and an empty password, which is submitted at once.
void AccountWizardController::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    if (!_account)
        return;
    _account->setServerVersion(CheckServerJob::version(info));
    if (url != _account->url()) {
        _account->setUrl(url);
        setServerUrl(url.toString());
    }
    setServerDisplayName(url.host());
    setAuthStatusText(tr("Preparing browser login") + ellipsisC);
    if (!_account->isPublicShareLink()) {
        slotDetermineAuthType();
        return;
    }
    setPublicShareSetup(true);
    setBasicAuthUser(_account->davUser());
    setBasicAuthPassword({});
    setBusy(false);
    setAuthStatusText({});
    setCurrentStep(BasicAuthStep);
    // Runs from the event loop, after the job's signal has returned, and is dropped if this object
    // is destroyed first.
    QTimer::singleShot(0, this, &AccountWizardController::submitBasicAuth);
}

void AccountWizardController::slotNoServerFound(QNetworkReply *reply)
{
    const QUrl url = _account ? _account->url() : QUrl();
    // sender() names the job only while the slot runs from its signal; otherwise the error detail
    // stays empty.
    const auto *job = qobject_cast<AbstractNetworkJob *>(sender());
    setBusy(false);
    if (url.isValid())
        setErrorText(tr("Failed to connect to %1 at %2:\n%3")
                             .arg(appName(), url.toString(), job ? job->errorString() : QString()));
    else
        setErrorText(tr("Invalid URL"));
    if (_account)
        _account->resetRejectedCertificates();
    handleConnectionFailure(url, shouldOfferHttpRetry(reply));
}

void AccountWizardController::slotNoServerFoundTimeout(const QUrl &url)
{
    setBusy(false);
    // Plain text like every error of the wizard; the page shows it as such.
    setErrorText(tr("Timeout while trying to connect to %1 at %2.").arg(appName(), url.toString()));
    // A timeout does not show whether the server speaks TLS, so the plain http retry is not
    // offered.
    handleConnectionFailure(url, false);
}

// Works out the preset address and whether the user may edit it. A configured override is written
// into the shared Theme, so it also holds for other users of that object, and this has to happen
// before loadOverrideServers reads the theme.
void AccountWizardController::initServerUrl()
{
    ConfigFile cfg;
    auto theme = Theme::instance();
    const QString overrideUrl = cfg.overrideServerUrl();
    if (!overrideUrl.isEmpty()) {
        theme->setOverrideServerUrl(overrideUrl);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        if (cfg.isOverrideServerUrlLocked()) {
            theme->setForceOverrideServerUrl(true);
            theme->setStartLoginFlowAutomatically(true);
        } else {
            theme->setForceOverrideServerUrl(false);
        }
    }
    loadOverrideServers();

    // With several servers configured, the theme's value is a JSON list and not an address. The
    // preset is then the selected entry, or stays empty if there is nothing to select.
    QString preset;
    if (overrideServerSelectionRequired())
        preset = _overrideServerUrls.value(_overrideServerIndex);
    else if (!theme->multipleOverrideServers())
        preset = theme->overrideServerUrl();
    _remoteFolder = theme->defaultServerFolder();
    setServerUrl(preset);
    // A forced but empty address does not lock the field, or the user could not enter one.
    const bool locked = theme->forceOverrideServerUrl() && !preset.isEmpty() && !theme->multipleOverrideServers();
    setServerUrlEditable(!locked && !overrideServerSelectionRequired());
}

// Reads a JSON array of objects with "name" and "url". An entry lacking either is skipped as a
// whole, which keeps both lists parallel: index i names the same server in each. Text that is not
// valid JSON gives an empty array and so no servers.
void AccountWizardController::loadOverrideServers()
{
    const auto theme = Theme::instance();
    if (!theme->forceOverrideServerUrl() || !theme->multipleOverrideServers())
        return;
    const QJsonArray servers = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8()).array();
    for (const auto &value : servers) {
        const QJsonObject server = value.toObject();
        const QString name = server.value(QLatin1String("name")).toString();
        const QString url = server.value(QLatin1String("url")).toString();
        if (name.isEmpty() || url.isEmpty())
            continue;
        _overrideServerNames.append(name);
        _overrideServerUrls.append(url);
    }
    if (!_overrideServerUrls.isEmpty())
        _overrideServerIndex = 0;
}

// Copies only values that are managed but not enforced, as starting values the user may change. A
// port of 0 or less keeps the present one, and one above 65535 is capped.
void AccountWizardController::applyManagedProxyDefaults()
{
    if (!proxySettingsAvailable())
        return;
    const ManagedProxySettings managed = ConfigFile().managedProxySettings();
    if (managed.typeManaged && !managed.typeEnforced)
        _proxySettings.type = static_cast<QNetworkProxy::ProxyType>(managed.type);
    if (managed.hostManaged && !managed.hostEnforced)
        _proxySettings.host = managed.host;
    if (managed.portManaged && !managed.portEnforced && managed.port > 0)
        _proxySettings.port = static_cast<quint16>(std::clamp(managed.port, 1, 65535));
}

// Creates the account once; later attempts reuse it with a new address. It gets placeholder
// credentials, which startServerCheck sets again for each check.
void AccountWizardController::ensureAccount()
{
    if (_account)
        return;
    _account = AccountManager::createAccount();
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

QString AccountWizardController::normaliseServerUrlInput(const QString &text, const QString &davPath)
{
    QString url = text.simplified();
    if (!url.isEmpty() && !url.contains(QLatin1String("://")))
        url.prepend(QLatin1String("https://"));
    if (url.endsWith(QLatin1String("index.php")))
        url.chop(9);
    if (!davPath.isEmpty()) {
        QString path = davPath;
        if (url.endsWith(path))
            url.chop(path.size());
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
            if (url.endsWith(path))
                url.chop(path.size());
        }
    }
    return url;
}

QUrl AccountWizardController::normalisedServerUrl(const QUrl &url)
{
    QUrl result = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                               | QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    result.setScheme(result.scheme().toLower());
    result.setHost(result.host().toLower());
    if ((result.port() == 80 && result.scheme() == QLatin1String("http"))
        || (result.port() == 443 && result.scheme() == QLatin1String("https")))
        result.setPort(-1);
    // StripTrailingSlash leaves the slash of a root path, so it is removed here.
    if (result.path() == QLatin1String("/"))
        result.setPath(QString());
    return result;
}

// Common entry for a new address, an imported certificate and the http retry. Credentials,
// redirect count, proxy and TLS settings are all set again, so nothing of the last attempt carries
// over, and they must be complete before slotFindServer runs.
void AccountWizardController::startServerCheck(const QUrl &url)
{
    if (!_account)
        return;
    _account->setUrl(url);
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    _davRedirectsFollowed = 0;

    const auto proxyType = proxySettingsAvailable() ? _proxySettings.type : QNetworkProxy::NoProxy;
    _account->setProxyType(proxyType);
    if (proxyType == QNetworkProxy::Socks5Proxy || proxyType == QNetworkProxy::HttpProxy) {
        _account->setProxyHostName(_proxySettings.host);
        _account->setProxyPort(_proxySettings.port);
        _account->setProxyNeedsAuth(proxyAuthenticationRequired());
        if (_account->proxyNeedsAuth()) {
            _account->setProxyUser(_proxySettings.user);
            _account->setProxyPassword(_proxySettings.password);
        }
    } else {
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Starting from the default configuration keeps authorities added for an earlier attempt from
    // being appended again.
    _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = _account->getOrCreateSslConfig();
    if (!_clientCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_clientCertificate);
        sslConfiguration.setPrivateKey(_clientKey);
        // The authorities trusted so far (the system's, unless configured otherwise) and the
        // bundle's, through which the certificate's chain is sent.
        sslConfiguration.setCaCertificates(sslConfiguration.caCertificates() + _clientCaCertificates);
    }
    _account->setSslConfiguration(sslConfiguration);
    // Drops cached logins and open connections, which would otherwise be reused with the previous
    // proxy or certificate.
    _account->networkAccessManager()->clearAccessCache();

    setErrorText({});
    setBusy(true);
    setAuthStatusText(tr("Checking server address") + ellipsisC);

    switch (ClientProxy::accountProxyMode(*_account)) {
    case ClientProxy::AccountProxyMode::SystemProxy:
        if (proxySettingsAvailable()) {
            // The lookup answers later and slotSystemProxyLookupDone then starts the check, hence
            // the return; going on would start a second one. The slot is found by its name at run
            // time, so a rename here has to match its declaration.
            ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
            return;
        }
        break;
    case ClientProxy::AccountProxyMode::AccountProxy:
        _account->applyProxyToNetworkAccessManager();
        QMetaObject::invokeMethod(this, &AccountWizardController::slotFindServer, Qt::QueuedConnection);
        return;
    case ClientProxy::AccountProxyMode::ApplicationProxy:
        break;
    }
    _account->networkAccessManager()->setProxy(
            QNetworkProxy(proxySettingsAvailable() ? QNetworkProxy::DefaultProxy : QNetworkProxy::NoProxy));
    QMetaObject::invokeMethod(this, &AccountWizardController::slotFindServer, Qt::QueuedConnection);
}

// Asks about local network permission first, since a denial explains the failure better than TLS
// does. The answer may come late, so it is dropped if the account's address has changed since. No
// reply is passed on, because it may be gone by then.
void AccountWizardController::handleConnectionFailure(const QUrl &url, bool retryHttpOnly)
{
    _localNetworkPermissionRequester(url, this, [this, url, retryHttpOnly](bool denied) {
        // A newer attempt has started meanwhile.
        if (_account && _account->url() != url)
            return;
        if (denied) {
            setErrorText(LocalNetworkPermission::deniedText());
            return;
        }
        reportSecureConnectionFailure(nullptr, retryHttpOnly);
    });
}

// Moves the account to another base path of the same server and returns true; on false the account
// is unchanged. For a DAV path of "/dav", a redirect to "/base/dav" leaves "/base" as the new
// path.
bool AccountWizardController::followDavRedirect(const QUrl &target)
{
    if (!_account)
        return false;
    const QUrl from = _account->url();
    const QString davPath = _account->davPath();
    const QString path = target.path();
    // Anywhere else the credentials would go to a host the user never named, or in clear.
    if (target.scheme() != from.scheme() || target.host().compare(from.host(), Qt::CaseInsensitive) != 0
        || target.port() != from.port() || !path.endsWith(davPath) || _davRedirectsFollowed >= maxDavRedirectsC) {
        qCWarning(lcAccountWizardController) << "The authenticated request was redirected to"
                                             << target.toString(QUrl::RemoveUserInfo) << "which is not followed";
        return false;
    }
    ++_davRedirectsFollowed;
    // Built from the old address with only the path taken from the target, so a login or query in
    // the redirect does not reach the account.
    QUrl moved = from;
    moved.setPath(path.left(path.size() - davPath.size()));
    qCInfo(lcAccountWizardController) << from << "was redirected to" << moved;
    _account->setUrl(moved);
    return true;
}

void AccountWizardController::reportSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly)
{
    QUrl url;
    if (_account)
        url = _account->url();
    else if (reply)
        url = reply->url();
    if (url.scheme() != QLatin1String("https") || !_account)
        return;
    // Stored before the signal, as a directly connected handler may call
    // retrySecureConnectionWithoutTls at once.
    _failedSecureUrl = url;
    Q_EMIT secureConnectionFailed(url.host(), retryHttpOnly);
}

bool AccountWizardController::shouldOfferHttpRetry(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https"))
        return false;
    // Only a refused connection tells that nothing speaks TLS there. A failed handshake or a
    // certificate error carries no headers, so no HSTS announcement could stop the offer, and it
    // is exactly what an interception looks like; a server that answered at all speaks TLS.
    return reply->error() == QNetworkReply::ConnectionRefusedError;
}

// Loads the file without looking inside; the content is unpacked in submitClientCertificate, once
// the password is known.
void AccountWizardController::loadClientCertificateFile(const QUrl &fileUrl)
{
    const QString path = fileUrl.toLocalFile();
    QFile file(path);
    QByteArray data;
    QString error;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAccountWizardController) << "Failed to open certificate file:" << path << file.errorString();
        error = tr("Could not access the selected certificate file.");
    } else {
        data = file.readAll();
        if (data.isEmpty()) {
            qCWarning(lcAccountWizardController) << "Certificate file is empty:" << path;
            error = tr("The selected certificate file is empty.");
        }
    }
    // Covers the failed open as well, since data is still empty then. An earlier file is
    // forgotten, so it cannot be submitted under the new error.
    if (data.isEmpty()) {
        _clientCertificatePath.clear();
        _clientCertificateData.clear();
        _clientCertificateError = error;
    } else {
        _clientCertificateData = data;
        _clientCertificatePath = path;
        _clientCertificateError.clear();
    }
    Q_EMIT clientCertificateChanged();
}

// The dialog blocks until it is closed, so the callback runs before this returns. After a cancel
// it gets an empty path, which chooseClientCertificate ignores.
void AccountWizardController::defaultCertificateFileChooser(std::function<void(const QString &path)> callback)
{
    callback(QFileDialog::getOpenFileName(nullptr, tr("Select a certificate"), QString(),
                                          tr("Certificate files (*.p12 *.pfx)")));
}

} // namespace HKV
