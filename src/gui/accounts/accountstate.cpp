/*
 * Drives the connection state of one account. Two repeating timers and the account's signals lead
 * to checkConnectivity(), which starts a credentials read or a ConnectionValidator; the
 * validator's result returns through slotConnectionValidatorResult() into setState(). setState()
 * changes _state, signals it and, for some transitions, starts the next check itself.
 * _awaitingCredentials holds checks back while credentials are read or asked for, and _validator
 * keeps a second check from running beside the first. After failures, the retry count and start
 * time stretch the gap between timed checks, measured with now().
 */
#include "accountstate.h"

#include "abstractcredentials.h"
#include "account.h"
#include "configfile.h"
#include "migration.h"
#include "ocsnavigationappsjob.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "simplenetworkjob.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccountState, "brackwind.gui.account.state", QtInfoMsg)

namespace {
// A function-local static is built on first use, so the clock can be set or read during static
// initialisation too. It starts empty, which makes now() use its own timer.
AccountState::Clock &clockFunction()
{
    static AccountState::Clock clock;
    return clock;
}
} // namespace

// slotNavigationAppsFetched() creates these without a parent, so clearApps() is what frees them.
AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{ }

// The clock is shared by all AccountState objects. Passing an empty one returns now() to the
// built-in timer; start times already stamped with the former clock are not converted.
void AccountState::setClock(Clock clock)
{
    clockFunction() = std::move(clock);
}

// Milliseconds from an arbitrary starting point: only differences between two calls mean anything,
// so a value must not be stored or shown as a time of day.
qint64 AccountState::now()
{
    if (const auto &clock = clockFunction())
        return clock();
    // The lambda starts the timer once, on the first call that finds no clock set; that call
    // returns about 0 and later ones count from there.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// The checker is built from the _account member because the parameter has been moved from by then;
// this needs _account to be declared before it. The random part gives a hold-back from 60000 to
// 299999 ms, so that many clients do not return to a recovering server at the same moment.
AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
    , _termsOfServiceChecker(_account)
    , _reconnectHoldBackMs(60000 + static_cast<int>(QRandomGenerator::global()->generate() % 240000))
{
    // Registered under its name so that the pointer type can be found by that string at run time,
    // as queued signal arguments require.
    qRegisterMetaType<AccountState *>("AccountState*");

    if (_account) {
        _remoteWipe = new RemoteWipe(_account);
        connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
        connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
        connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
        connect(_account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
        connect(_account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
        connect(_account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
                &TermsOfServiceChecker::start);
    }
    // A signature still being needed is fed in like a validator result, so it takes the same path
    // through the state logic. When nothing needs signing, the state is left alone.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign())
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
    });

    // The signal also fires when the connection is lost, hence the test.
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected())
            fetchNavigationApps();
    });
    connect(&_connectionCheckTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    connect(&_serverAvailabilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _connectionCheckTimer.setInterval(checkIntervalMs);
    _serverAvailabilityTimer.setInterval(checkIntervalMs);
    _connectionCheckTimer.start();
    _serverAvailabilityTimer.start();
    // The first check waits for the event loop, which lets the creator connect to the signals
    // before any of them is emitted by it.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

// _remoteWipe is set only when the constructor was given an account.
AccountState::~AccountState()
{
    if (_remoteWipe)
        _remoteWipe->release();
    clearApps();
}

QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new state lacks its text.
    return tr("Unknown account state");
}

// The account's group is left open on the returned object, so the caller, who owns it, uses keys
// relative to this account.
std::unique_ptr<QSettings> AccountState::settings()
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

void AccountState::setDesktopNotificationsAllowed(bool allowed)
{
    if (_desktopNotificationsAllowed == allowed)
        return;
    _desktopNotificationsAllowed = allowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

// Returns the first match or null. The pointer stays owned by this object and is released at the
// next clearApps(), so callers should not keep it.
AccountApp *AccountState::findApp(const QString &appId) const
{
    // An app whose reply had no "id" is stored with an empty one; without this test an empty
    // search would match it.
    if (appId.isEmpty())
        return nullptr;
    const auto it = std::find_if(_apps.cbegin(), _apps.cend(), [&](AccountApp *app) { return app->id() == appId; });
    return it == _apps.cend() ? nullptr : *it;
}

void AccountState::clearApps()
{
    // Copies handed out by appList() may outlive a refresh: release the old objects from the
    // event loop rather than at once.
    for (auto *app : std::as_const(_apps))
        app->deleteLater();
    _apps.clear();
}

// Secrets and cookies go before the state change, so that listeners to the signals find them
// already dropped.
void AccountState::signOutByUser()
{
    if (auto *creds = _account->credentials())
        creds->forgetSensitiveData();
    if (_account->networkAccessManager())
        _account->clearCookieJar();
    setState(SignedOut);
}

// Does nothing unless signed out. The flag must be cleared first: setState() calls
// checkConnectivity() for this transition, and that returns at once while credentials are awaited.
void AccountState::signIn()
{
    if (_state != SignedOut)
        return;
    _awaitingCredentials = false;
    setState(Disconnected);
}

void AccountState::trySignIn()
{
    if (!isSignedOut() || !_account)
        return;
    // Must come before signIn(), which may start a check immediately.
    _account->resetRejectedCertificates();
    signIn();
}

// Leaving Connected first matters: checkConnectivity() would otherwise skip the check after a
// recent ETag success, or test only the authentication instead of the server as well.
void AccountState::restartConnectionCheck()
{
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

// stateChanged is emitted even when the state stays the same, so listeners must cope with repeats.
// The other effects need a real change, and _state is assigned before them because
// checkConnectivity() reads it.
void AccountState::setState(State state)
{
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        _state = state;

        if (_state == SignedOut) {
            // Signed out stays signed out: it is the state from which the SSL retry and the
            // user's sign-in start; asking for credentials here would leave no prompt and no
            // retry.
            _connectionStatus = ConnectionValidator::Undefined;
        } else if (oldState == SignedOut && _state == Disconnected) {
            // This is how signIn() gets its check without waiting for the timer.
            checkConnectivity();
        } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
            // Any validator still noted would make checkConnectivity() refuse. As this runs only
            // on a change of state, a second ServiceUnavailable in a row starts no further check
            // here and is left to the timer.
            _validator.clear();
            checkConnectivity();
        }

        // Emitted on entering and on leaving Connected, but not for moves between two unconnected
        // states.
        if (oldState == Connected || _state == Connected)
            Q_EMIT isConnectedChanged();
        if (_state == Connected)
            _retryCount = 0;
    }
    Q_EMIT stateChanged(_state);
}

// Starts at most one step per call: a credentials read, nothing, or a validator. After a read,
// slotCredentialsFetched() or slotCredentialsAsked() calls this again to go on.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _awaitingCredentials)
        return;
    if (_validator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }
    auto *creds = _account->credentials();
    // Credentials made ready by the set-up need no keychain read; any others are read once.
    if (creds && creds != _fetchStartedFor && !creds->ready()) {
        _awaitingCredentials = true;
        _fetchStartedFor = creds;
        creds->fetchFromKeychain(Migration::shouldTryUnbrandedToBrandedMigration()
                                         ? QString::fromLatin1(ConfigFile::unbrandedAppName)
                                         : QString());
        return;
    }

    const qint64 pollSeconds
            = std::chrono::duration_cast<std::chrono::seconds>(ConfigFile().remotePollInterval()).count();
    // A recent successful ETag request already proves the connection. With a poll interval of 30
    // s, a success 30 s ago skips the check and one 31 s ago does not.
    if (isConnected() && _lastSuccessfulEtagRequestTime.isValid()) {
        const qint64 elapsed = _lastSuccessfulEtagRequestTime.secsTo(QDateTime::currentDateTimeUtc());
        if (elapsed <= pollSeconds) {
            qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                    << pollSeconds << "s (" << elapsed << "s). No connection check needed!";
            return;
        }
    }

    auto *validator = new ConnectionValidator(this, _connectionErrors, this);
    _validator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // A connected account, or one held up only by the terms, keeps its network manager and has
    // just its authentication tested. Any other state starts over with a new manager and the
    // default SSL configuration before the full check.
    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

// Called after failures that should lengthen the wait; slotCheckConnection() measures that wait
// from the time stamped here.
void AccountState::raiseRetryCount()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _retryStart = now();
}

void AccountState::resetRetryCount()
{
    qCInfo(lcAccountState) << "reset retry count";
    _retryCount = 0;
    _retryStart = now();
}

// Maps a validator status to a state. Results that arrive after signing out are dropped, so a late
// answer cannot sign the account back in.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    // A validator that reported is finished, whatever the result is made into below.
    if (sender() && sender() == _validator.data())
        _validator.clear();

    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url();
        return;
    }
    // Kept for the comparison at the end. Unlike _connectionStatus, _lastValidatorStatus is not
    // reset by setState(SignedOut), and slotCheckConnection() relies on that to recognise an SSL
    // failure.
    const auto previousValidatorStatus = _lastValidatorStatus;
    _lastValidatorStatus = status;

    // Coming back from a redirect, outage or maintenance is not accepted at once. The first
    // Connected starts the hold-back and later ones are ignored until it is over; with 90000 ms, a
    // success after 40000 ms is dropped and one after 90000 ms passes.
    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        if (!_reconnectHoldBackStart) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _reconnectHoldBackMs << "ms";
            _reconnectHoldBackStart = now();
            // The extra 100 ms aim the check just past the end of the hold-back, where its result
            // can be accepted.
            QTimer::singleShot(_reconnectHoldBackMs + 100, this, &AccountState::checkConnectivity);
            return;
        }
        const qint64 elapsed = now() - *_reconnectHoldBackStart;
        if (elapsed < _reconnectHoldBackMs) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << elapsed << "ms have passed";
            return;
        }
    }

    // Listeners hear of a new status even if the state will not change, so this emission can still
    // carry the old state; setState() below emits again.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Connected:
        // Only the move into Connected does this work; repeated successes leave it alone.
        // resetRetryCount() also stamps the start time, so the next timed check waits a full
        // interval.
        if (_state != Connected) {
            setState(Connected);
            resetRetryCount();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // Signed out here is not final: slotCheckConnection() sees the SslError status and tries
        // to sign in again.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        raiseRetryCount();
        break;
    case ConnectionValidator::StatusRedirect:
        // Forgetting the start makes the next recovery wait the whole hold-back again, as in the
        // two cases below.
        _reconnectHoldBackStart.reset();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _reconnectHoldBackStart.reset();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _reconnectHoldBackStart.reset();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        raiseRetryCount();
        break;
    }

    // Signals only the edges: for the statuses NeedToSign, NeedToSign, Connected it fires on the
    // first, if another status came before, and on the last.
    if (previousValidatorStatus == ConnectionValidator::NeedToSignTermsOfService
        && status == ConnectionValidator::Connected) {
        Q_EMIT termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService
               && previousValidatorStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

// Timer slot. It first applies the backoff, then decides between a check, an SSL retry and
// nothing.
void AccountState::slotCheckConnection()
{
    if (_retryStart) {
        // The wait grows with the failures: one interval for a count of 0 or 1, three for a count
        // of 3, and never more than maxBackoffMs.
        const qint64 interval
                = std::min<qint64>(std::max(_retryCount * checkIntervalMs, checkIntervalMs), maxBackoffMs);
        const qint64 elapsed = now() - *_retryStart;
        if (elapsed <= interval - 1) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }
    // While connected with push ready, the server can report changes itself and polling is left
    // out.
    const bool pushReady = isConnected() && _account->pushNotifications() && _account->pushNotifications()->isReady();
    if (_state != SignedOut && _state != ConfigurationError && _state != AskingCredentials && !pushReady) {
        checkConnectivity();
    } else if (_state == SignedOut && _lastValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState)
                << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

// A light probe beside the validator: it cuts the backoff short once the server answers. States
// that need no probe, or wait for the user, are skipped.
void AccountState::slotCheckServerAvailibility()
{
    if (_state == Connected || _state == SignedOut || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << _state;
        return;
    }
    if (!_account->networkAccessManager())
        return;
    // A locked keychain may hold the read for long: nothing of the account leaves before it.
    if (_awaitingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check while the credentials are read";
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    // The path is expected to answer 204 with no body; anything else, such as a login page sent
    // with 200, does not count as available.
    auto *job = _account->sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204)
            return;
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        // Without a start time slotCheckConnection() skips its wait. It is queued to run after
        // this handler and is looked up by name, so renaming the slot means changing the string
        // too.
        _retryStart.reset();
        _retryCount = 0;
        QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
    });
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url() << "attempting to connect";
    // Must be cleared before checkConnectivity(), which does nothing while it is set.
    _awaitingCredentials = false;
    if (Migration::isInProgress())
        Migration::setPhase(Migration::Phase::Done);
    checkConnectivity();
}

// The end of askFromUser(). Credentials that are still not ready, for instance after a cancelled
// prompt, sign the account out.
void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    const bool ready = creds && creds->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url() << "are they ready?" << ready;
    _awaitingCredentials = false;
    if (!ready) {
        setState(SignedOut);
        return;
    }
    // A validator from before the prompt worked with the old credentials and would block the new
    // check. deleteLater() leaves it alive for now, so the pointer is cleared by hand.
    if (_validator) {
        _validator->deleteLater();
        _validator.clear();
    }
    checkConnectivity();
}

// The flag set here stops a second prompt: further invalid results return early until
// slotCredentialsAsked() clears it.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _awaitingCredentials)
        return;
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url() << "asking user";
    _awaitingCredentials = true;
    setState(AskingCredentials);
    auto *creds = _account->credentials();
    if (!creds)
        return;
    if (creds->ready())
        creds->invalidateToken();
    creds->askFromUser();
}

// Looks for a wipe request before the account is signed out, with the app password either from
// memory or from appPasswordRetrieved.
void AccountState::slotHandleRemoteWipeCheck()
{
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url() << "checking for remote wipe request";
    // Signing out forgets the stored app password, possibly while the account is still reading
    // it: the check goes out first, with the app password the credentials hold in memory.
    const auto *creds = _account->credentials();
    if (creds && creds->authType() == QLatin1String("webflow") && !creds->password().isEmpty()) {
        _remoteWipe->startCheckJobWithAppPassword(creds->password());
        signOutByUser();
        return;
    }
    // Other credentials hold no app password: the stored one is read first.
    connect(
            _account.data(), &Account::appPasswordRetrieved, this,
            [this](const QString &appPassword) {
                _remoteWipe->startCheckJobWithAppPassword(appPassword);
                signOutByUser();
            },
            Qt::SingleShotConnection);
}

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    // Sends the last stored ETag, so an unchanged list is answered with 304 and no body.
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->requestNavigationApps();
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    // The held list is still current: it is kept, and hasFetchedNavigationApps is not emitted.
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    // The list is replaced, not merged. An empty reply therefore leaves no apps, and the signal is
    // still sent.
    clearApps();
    if (!reply.isEmpty()) {
        const auto apps = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const auto &value : apps) {
            const auto app = value.toObject();
            _apps.append(new AccountApp(
                    app.value(QLatin1String("name")).toString(), QUrl(app.value(QLatin1String("href")).toString()),
                    app.value(QLatin1String("id")).toString(), QUrl(app.value(QLatin1String("icon")).toString())));
        }
    }
    Q_EMIT hasFetchedNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a 200 brings a new list; storing the ETag of another answer would let it drift from the
    // apps that are held.
    if (statusCode != 200)
        return;
    qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
    _navigationAppsEtagResponseHeader = value;
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// Working push proves the connection, so this enters Connected directly, without a validator
// result or its hold-back.
void AccountState::slotPushNotificationsReady()
{
    if (_state != Connected)
        setState(Connected);
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector)
        return;
    // Do Not Disturb turns desktop notifications off and any other status turns them on; the
    // setter signals only a real change.
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

} // namespace HKV
