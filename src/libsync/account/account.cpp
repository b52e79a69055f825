/*
 * Holds what the client knows about one server account: its address and user, credentials, network
 * manager, proxy, capabilities and the helpers that depend on them. Requests go out through the
 * shared network manager, which is replaced when the credentials change or the connections are
 * reset, with its cookies and proxy carried over. New capabilities refresh the derived state, from
 * colours and managed proxy values to push notifications. Keychain and network work is
 * asynchronous and reports through signals. create() has to be used to obtain an account, because
 * many methods hand out a shared pointer to it.
 */
#include "account.h"

#include "abstractcredentials.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "httplogger.h"
#include "jsonapijob.h"
#include "lockfilejob.h"
#include "lscoljob.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "simpleapijob.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <memory>
#include <utility>

#include <qt6keychain/keychain.h>

namespace HKV {

Q_LOGGING_CATEGORY(lcAccount, "brackwind.sync.account", QtInfoMsg)

namespace {

// Appended to the user name in keychain keys. Entries already stored are looked up by it, so a
// changed text would no longer find them.
const QString appPasswordSuffixC = QStringLiteral("_app-password");
// Two minutes: the wait before another attempt when the push connection was lost or refused.
constexpr int pushNotificationsReconnectIntervalMs = 120000;

// Earlier versions stored the app password as Latin-1; what is not UTF-8 is such an entry.
QString decodeAppPassword(const QByteArray &data)
{
    // Text in Latin-1 rarely passes as UTF-8: the byte 0xE9 followed by an ASCII letter is an
    // error there, and so the whole entry is read again as Latin-1. Pure ASCII reads the same
    // either way.
    QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = fromUtf8(data);
    return fromUtf8.hasError() ? QString::fromLatin1(data) : text;
}

QString hostWithPort(const QUrl &url)
{
    QString host = url.host();
    const int port = url.port(-1);
    if (port > 0 && port != 80 && port != 443) {
        host += QLatin1Char(':') + QString::number(port);
    }
    return host;
}

} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account()
    : _e2e(std::make_unique<ClientSideEncryption>())
    , _serverColor(Theme::defaultColor())
{
    // Signals and calls that cross threads store their arguments by type name, so these types have
    // to be registered before the first such call.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // Virtual-file implementations call listRemoteFolder by name from their own thread.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>("QPromise<HKV::PlaceholderCreateInfo>*");
    qRegisterMetaType<SyncJournalDb *>("HKV::SyncJournalDb*");
    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectIntervalMs);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(_e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
            &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account()
{
    // Before the members it logs from go; as a mere child it would outlive them.
    delete _pushNotifications;
}

// Two steps are needed: inside the constructor no shared pointer exists yet, so anything that
// calls sharedFromThis() has to wait for setSharedThis().
AccountPtr Account::create()
{
    AccountPtr acc(new Account);
    acc->setSharedThis(acc);
    return acc;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    // A weak reference, since a strong one would keep the account alive for ever. It has to be set
    // first, because setupUserStatusConnector() calls sharedFromThis().
    _sharedThis = sharedThis.toWeakRef();
    _e2e->setAccount(sharedThis);
    setupUserStatusConnector();
}

// Gives a null pointer before setSharedThis() has run and once the last strong reference is gone,
// which includes the time of the destructor.
AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

// Until the user id is known, the login name from the credentials stands in for it. Code that must
// tell the two apart uses _davUser directly, as slotCredentialsFetched() does.
QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

// An unchanged id returns early, so it does not cause the account to be saved again.
// prettyNameChanged is emitted as well because prettyName() falls back to this id.
void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _davDisplayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

// Prefers the login name over the user id, the opposite of davUser(). With login name "alice" and
// a server on port 8443 it gives "alice@host:8443". Use userIdAtHostWithPort() where the id itself
// is wanted.
QString Account::displayName() const
{
    QString user = _davUser;
    if (_credentials && !_credentials->user().isEmpty()) {
        user = _credentials->user();
    }
    return QStringLiteral("%1@%2").arg(user, hostWithPort(_url));
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, hostWithPort(_url));
}

// Falls back to davUser() when there is no display name, so for a share link with an empty
// translation the share token would appear, and for an ordinary account the user id.
QString Account::prettyName() const
{
    const QString name = _isPublicLink ? tr("Public Share Link") : davDisplayName();
    return name.isEmpty() ? davUser() : name;
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(hostWithPort(_url), prettyName());
}

// Accepts a server address or a public share link and splits the latter into a base address and a
// share token. The token becomes both the user name of the URL and the user id. The address as
// entered stays available in _userVisibleUrl.
void Account::setUrl(const QUrl &url)
{
    // The server may live below a path; only what follows it names the share.
    static const QRegularExpression publicLinkPattern(QStringLiteral("^((https|http)://[^/]*.*)/s/([^/]*)$"));
    const auto match = publicLinkPattern.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(match.captured(3), QUrl::DecodedMode);
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    _userVisibleUrl = url;
}

// Changes the host in links shown to the user, such as those of internalLinkUrl(), while requests
// keep going to _url. A later setUrl() replaces it.
void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

// A public link uses one fixed path, with the share token passed as the user name. An ordinary
// account has a path per user, such as /remote.php/dav/files/alice, and so depends on davUser()
// being known.
QString Account::davPathRoot() const
{
    if (_isPublicLink) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::internalLinkUrl(const QByteArray &numericFileId) const
{
    if (numericFileId.isEmpty()) {
        return {};
    }
    const QString token = _capabilities.globalScaleToken();
    const QString prefix = token.isEmpty()
            ? QStringLiteral("/index.php/f/")
            : QStringLiteral("/index.php/gf/") + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QLatin1Char('/');

    QUrl link = _userVisibleUrl;
    // The path is taken in its encoded form and set again in TolerantMode, which keeps existing
    // percent sequences. The default mode of setPath() would encode each percent sign a second
    // time.
    QString path = link.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    link.setPath(path + prefix + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(numericFileId))),
                 QUrl::TolerantMode);
    link.setQuery(QString());
    link.setFragment(QString());
    return link;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const auto components = _serverVersion.split(QLatin1Char('.'));
    const auto part = [&](qsizetype index) { return index < components.size() ? components.at(index).toInt() : 0; };
    return makeServerVersion(part(0), part(1), part(2));
}

// An unknown version counts as not having the property, so listRemoteFolder() ignores mount root
// information until the version is set.
bool Account::serverHasMountRootProperty() const
{
    const int version = serverVersionInt();
    return version != 0 && version >= makeServerVersion(28, 0, 3);
}

// An unknown version is not called unsupported; otherwise an account would be refused before the
// server has told its version.
bool Account::serverVersionUnsupported() const
{
    const int version = serverVersionInt();
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

// Unlike most of the checks around it, this one assumes support while the version is unknown.
bool Account::secureFileDropSupported() const
{
    const int version = serverVersionInt();
    return version == 0 || version >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    const int version = serverVersionInt();
    return version != 0 && version >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    const int version = serverVersionInt();
    return version != 0 && version >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

// Unknown servers get the legacy header, as do those below version 32.
bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    const int version = serverVersionInt();
    return version == 0 || version < makeServerVersion(32, 0, 0);
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // Has to come first, since the steps below read from _capabilities. The managed proxy values
    // are applied before push notifications are set up, so the new connection finds the current
    // proxy. capabilitiesChanged goes out once colours, channel and settings are up to date.
    _capabilities = Capabilities(caps);
    updateServerColors();
    updateDesktopEnterpriseChannel();
    updateServerManagedSettings();
    updateServerHasIntegration();
    Q_EMIT capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::setupUserStatusConnector()
{
    // Released later: the previous connector may be the one whose signal led here.
    _userStatusConnector
            = QSharedPointer<UserStatusConnector>(new OcsUserStatusConnector(sharedFromThis()), &QObject::deleteLater);
    connect(_userStatusConnector.data(), &UserStatusConnector::userStatusFetched, this,
            [this](const UserStatus &) { Q_EMIT userStatusChanged(); });
    connect(_userStatusConnector.data(), &UserStatusConnector::messageCleared, this,
            [this] { Q_EMIT userStatusChanged(); });
    connect(_userStatusConnector.data(), &UserStatusConnector::serverUserStatusChanged, this,
            &Account::serverUserStatusChanged);
    // Called after the signals are connected, so that the result of the fetch cannot be missed.
    _userStatusConnector->fetchUserStatus();
}

// Opens the push connection or tries it again. It runs for new capabilities, for new credentials
// and on each timeout of the reconnect timer, so it must be harmless to call repeatedly: the timer
// is stopped first and an existing object is used again.
void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();
    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    const QUrl endpoint = _capabilities.pushNotificationsWebSocketUrl();
    // The endpoint comes from the server's capabilities and is checked against the account's
    // address before anything connects to it. A refused endpoint also ends a connection made
    // earlier. The pointer is cleared so that a later acceptable endpoint creates a new object.
    if (!PushNotifications::isAcceptableEndpoint(_url, endpoint)) {
        qCWarning(lcAccount) << "Reject insecure push notifications websocket endpoint"
                             << endpoint.toString(QUrl::RemoveUserInfo) << "for account"
                             << _url.toString(QUrl::RemoveUserInfo);
        delete _pushNotifications;
        _pushNotifications = nullptr;
        Q_EMIT pushNotificationsDisabled(sharedFromThis());
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";
    // The signals are connected just once, when the object is created. Connecting them on each
    // attempt would run the handlers several times per event.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });
        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications) {
                return;
            }
            if (!_pushNotifications->isReady()) {
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            }
            // A running timer is left alone: starting it again on each failure would push the next
            // attempt further into the future.
            if (!_pushNotificationsReconnectTimer.isActive()) {
                _pushNotificationsReconnectTimer.start();
            }
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }
    _pushNotifications->setup();
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

// Reporting exists only while the capabilities ask for it. When they stop doing so the object is
// destroyed, and reportClientStatus() then drops what it is given. An existing object is kept when
// new capabilities arrive.
void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

void Account::updateServerColors()
{
    // A colour that is missing or invalid leaves the previous one in place, so colours put back by
    // restoreServerColors() survive an answer without any.
    if (const QColor color = _capabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const QColor textColor = _capabilities.serverTextColor(); textColor.isValid()) {
        _serverTextColor = textColor;
    }
}

void Account::restoreServerColors(const QColor &color, const QColor &textColor)
{
    _serverColor = color;
    _serverTextColor = textColor;
}

QColor Account::accentColor() const
{
    const Theme *theme = Theme::instance();
    // The default colour is replaced by the theme's header colour in dark mode, before the
    // darkness of the colour is looked at.
    if (_serverColor == Theme::defaultColor() && theme->darkMode()) {
        return theme->wizardHeaderBackgroundColor();
    }
    // The lighter the colour, the more it is darkened. A darkness of 0.25 gives step 6, adjustment
    // 36 and darker(161); a darkness of 0 gives step 8, adjustment 64 and darker(189). A colour
    // that already counts as dark is returned unchanged.
    const double darkness = Theme::getColorDarkness(_serverColor);
    const int step = static_cast<int>(8 * (1.0 - darkness));
    const int adjustment = step * step;
    if (Theme::isDarkColor(_serverColor)) {
        return _serverColor;
    }
    return _serverColor.darker(125 + adjustment);
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

// Settings are kept per type of credentials: with authType() "x", the key "user" is looked up as
// "x_user" first. The bare key serves as a fallback. Without credentials there is no prefix to
// build, and the result is a null value.
QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return {};
    }
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

// Writes the prefixed key and leaves a bare one untouched; the prefixed one then wins in
// credentialSetting(). Without credentials the value is dropped.
void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials) {
        _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
    }
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

namespace {

void abortRunningReplies(QNetworkAccessManager *manager)
{
    if (!manager) {
        return;
    }
    // A manager takes its replies with it when it goes, and drops those of the connections it
    // clears from its cache without a word. Aborted first, they still finish, and their jobs
    // end with an error instead of waiting for an end that never comes.
    const auto children = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    // Handlers of the abort may delete other replies.
    const QList<QPointer<QNetworkReply>> replies(children.cbegin(), children.cend());
    for (const auto &reply : replies) {
        // An earlier abort may have deleted this reply, which leaves the pointer null. One that
        // has finished needs no abort.
        if (reply && reply->isRunning()) {
            qCInfo(lcAccount) << "Aborting a running request whose connection goes:" << HttpLogger::loggedUrl(*reply);
            reply->abort();
        }
    }
}

} // namespace

// Takes ownership of cred, which must not be null, and builds a new network manager for it.
// Cookies and proxy move over from the old manager. The order matters: the new manager is complete
// and connected before the old replies are aborted, and push notifications are set up last because
// they need the new credentials.
void Account::setCredentials(AbstractCredentials *cred)
{
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    // The old manager's running replies are aborted once the new one is in place, so that
    // whatever their jobs send next goes through the new one.
    const QSharedPointer<QNetworkAccessManager> retired = std::exchange(_networkAccessManager, {});
    if (retired) {
        jar = retired->cookieJar();
        // The jar is a child of the old manager and would be deleted with it. Without a parent it
        // survives until setCookieJar() hands it to the new manager.
        jar->setParent(nullptr);
        proxy = retired->proxy();
    }

    _credentials.reset(cred);
    // The credentials learn their account before they are asked to create the manager below.
    cred->setAccount(this);

    // Deletion is deferred because the last reference may go while the manager is still emitting
    // one of its own signals.
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    // DefaultProxy means that no proxy was set on the old manager, or that there was none. In that
    // case managed values are applied from the stored fields; otherwise the old proxy is carried
    // over whole, login included.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    } else if (_managedProxySettings.managed) {
        applyProxyToNetworkAccessManager();
    }

    connectNetworkAccessManager();
    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);
    abortRunningReplies(retired.data());
    trySetupPushNotifications();
}

// These connections belong to one manager and end with it, so each newly created manager has to
// pass through here. Without them, certificate errors would reach no handler and the requests
// would fail.
void Account::connectNetworkAccessManager()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Account::proxyAuthenticationRequired);
}

// Drops all connections by replacing the manager while the credentials stay the same. Does nothing
// before setCredentials() has run.
void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }
    qCDebug(lcAccount) << "Resetting QNAM";
    // This copy keeps the old manager alive until its replies have been aborted at the end.
    const QSharedPointer<QNetworkAccessManager> retired = _networkAccessManager;
    QNetworkCookieJar *jar = retired->cookieJar();
    const QNetworkProxy proxy = retired->proxy();
    jar->setParent(nullptr);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectNetworkAccessManager();
    abortRunningReplies(retired.data());
}

void Account::clearQNAMCache()
{
    if (_networkAccessManager) {
        abortRunningReplies(_networkAccessManager.data());
        _networkAccessManager->clearAccessCache();
    }
}

// Starts the keychain read and returns at once; the password follows in appPasswordRetrieved, not
// before invalidCredentials is handled by directly connected slots.
void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    Q_EMIT invalidCredentials();
}

namespace {

// HEAD, GET and DELETE without a body have their own calls; everything else is sent as is.
template<typename Body>
QNetworkReply *dispatchRequest(QNetworkAccessManager *qnam, const QByteArray &verb, const QNetworkRequest &req,
                               Body body, bool hasBody)
{
    // A GET with a body goes through sendCustomRequest() at the end, since get() takes none here.
    // POST and PUT use their own calls even when the body is empty. A device or multipart body has
    // to stay alive until the reply has finished, because Qt reads from it while sending.
    if (!hasBody) {
        if (verb == "HEAD") {
            return qnam->head(req);
        }
        if (verb == "GET") {
            return qnam->get(req);
        }
        if (verb == "DELETE") {
            return qnam->deleteResource(req);
        }
    }
    if (verb == "POST") {
        return qnam->post(req, body);
    }
    if (verb == "PUT") {
        return qnam->put(req, body);
    }
    return qnam->sendCustomRequest(req, verb, body);
}

} // namespace

// Fills in what all raw requests share: the address, which replaces one already in req, and the
// TLS settings. Gives false when there is no network manager, in which case the callers return a
// null reply.
bool Account::prepareRawRequest(const QUrl &url, QNetworkRequest &req) const
{
    HKV_ASSERT_X(_networkAccessManager, "sendRawRequest needs credentials");
    req.setUrl(url);
    req.setSslConfiguration(getOrCreateSslConfig());
    return !_networkAccessManager.isNull();
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    if (!prepareRawRequest(url, req)) {
        return nullptr;
    }
    return dispatchRequest(_networkAccessManager.data(), verb, req, data, data != nullptr);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                       const QByteArray &data)
{
    if (!prepareRawRequest(url, req)) {
        return nullptr;
    }
    // An empty array counts as no body, so HEAD, GET and DELETE take their own calls here.
    return dispatchRequest(_networkAccessManager.data(), verb, req, data, !data.isEmpty());
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                       QHttpMultiPart *data)
{
    if (!prepareRawRequest(url, req)) {
        return nullptr;
    }
    return dispatchRequest(_networkAccessManager.data(), verb, req, data, true);
}

// Wraps the request in a job that has already been started when it is returned. The job holds a
// shared pointer to the account.
SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto *job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

// A stored configuration is used as it is. Otherwise one is built from the application's defaults
// on each call and not stored, so a later change of those defaults is picked up.
QSslConfiguration Account::getOrCreateSslConfig() const
{
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    // Session resumption spares a full handshake on every new connection.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    _sslErrorHandler.reset(handler);
}

// Decides what happens to a reply with certificate errors. Unless ignoreSslErrors() is called
// before this returns, Qt ends the request with an error, so each early return is a refusal.
// Certificates the user turned down are remembered and not asked about again.
void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // User info of a URL may be a password or a share token: never log it.
    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << HttpLogger::loggedUrl(*reply);
    // One certificate that is not in the rejected list is enough to ask the handler again.
    bool allPreviouslyRejected = true;
    for (const auto &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            allPreviouslyRejected = false;
        }
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error()
                     << ")"
                     << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account"
                             << url().toString(QUrl::RemoveUserInfo);
        return;
    }

    // The handler may run a dialog with its own event loop: keep manager and reply observable.
    const QSharedPointer<QNetworkAccessManager> qnamLock = _networkAccessManager;
    const QPointer<QNetworkReply> guard = reply;

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        // The reply may have been deleted while the handler waited for an answer. Nothing is
        // stored then, and the pointer must not be used.
        if (!guard) {
            return;
        }
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Limited to the errors that were put to the handler; a different one on the same reply
        // would still end it.
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard) {
            return;
        }
        // Several errors may concern the same certificate, so each is looked up before it is
        // added.
        for (const auto &error : errors) {
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

// The id is part of the file name, so accounts do not share cookies on disk. The id has to be set
// before this path is used.
QString Account::cookieJarPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies") + id()
            + QStringLiteral(".db");
}

void Account::clearCookieJar()
{
    auto *jar = _networkAccessManager ? qobject_cast<CookieJar *>(_networkAccessManager->cookieJar()) : nullptr;
    HKV_ASSERT(jar);
    if (jar) {
        jar->setAllCookies({});
    }
}

// Lets another manager use the same jar object, so cookies set through either are seen by both.
// The parent is put back so that the jar is not destroyed together with the guest. Needs an
// existing network manager.
void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *oldParent = jar->parent();
    guest->setCookieJar(jar); // takes ownership, so give it back
    jar->setParent(oldParent);
}

// Ends in credentialsFetched in either case, so that whoever waits for the login can go on. When
// the user id is missing it is requested first, because the WebDAV path is built from it. The
// signal also follows a failed request, with the id still empty.
void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(credentials());
        return;
    }
    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // Success in the OCS v1 answer is 100, which is separate from the HTTP status. Members
        // that are absent give empty values along the chain, so an answer without an id leaves
        // _davUser empty.
        if (statusCode == 100) {
            setDavUser(json.object()
                               .value(QLatin1String("ocs"))
                               .toObject()
                               .value(QLatin1String("data"))
                               .toObject()
                               .value(QLatin1String("id"))
                               .toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        Q_EMIT credentialsFetched(credentials());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(credentials());
}

// Stores the account's own choice. What is in use may differ, since updateProxyInUse() lets an
// enforced value win; the same goes for host and port below.
void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    _accountProxyType = proxyType;
    updateProxyInUse();
}

void Account::setProxyHostName(const QString &host)
{
    _accountProxyHostName = host;
    updateProxyInUse();
}

void Account::setProxyPort(int port)
{
    _accountProxyPort = port;
    updateProxyInUse();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    _proxyNeedsAuth = needsAuth;
    Q_EMIT proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    if (_networkAccessManager) {
        // proxy() returns a copy, so the changed object has to be set again to take effect.
        QNetworkProxy proxy = _networkAccessManager->proxy();
        proxy.setUser(user);
        _networkAccessManager->setProxy(proxy);
    }
    Q_EMIT proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    if (_networkAccessManager) {
        QNetworkProxy proxy = _networkAccessManager->proxy();
        proxy.setPassword(password);
        _networkAccessManager->setProxy(proxy);
    }
    Q_EMIT proxyPasswordChanged();
}

// Sets all proxy values in one go. An enforced field keeps the account's own value, so the managed
// one is not stored as if the user had chosen it, and the user's choice returns when the
// enforcement ends. Type, host and port are applied together, so the manager does not see a
// half-changed combination of them.
void Account::setProxySettings(QNetworkProxy::ProxyType type, const QString &host, int port, bool needsAuth,
                               const QString &user, const QString &password)
{
    if (!_managedProxySettings.typeEnforced) {
        _accountProxyType = type;
    }
    if (!_managedProxySettings.hostEnforced) {
        _accountProxyHostName = host;
    }
    if (!_managedProxySettings.portEnforced) {
        _accountProxyPort = port;
    }
    updateProxyInUse();
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

bool Account::proxySettingsAreManaged() const
{
    return _managedProxySettings.typeEnforced || _managedProxySettings.hostEnforced
            || _managedProxySettings.portEnforced;
}

void Account::applyManagedProxySettings(const ManagedProxySettings &settings)
{
    _managedProxySettings = settings;
    updateProxyInUse();
}

// Works out the proxy in use from the managed values and the account's own. If the host is
// enforced as "a" and the account's own host changes from "b" to "c", "a" stays in use, no signal
// is sent, and "c" takes over once the enforcement is lifted.
void Account::updateProxyInUse()
{
    const auto type = _managedProxySettings.typeEnforced
            ? static_cast<QNetworkProxy::ProxyType>(_managedProxySettings.type)
            : _accountProxyType;
    const QString host = _managedProxySettings.hostEnforced ? _managedProxySettings.host : _accountProxyHostName;
    const int port = _managedProxySettings.portEnforced ? _managedProxySettings.port : _accountProxyPort;

    const bool typeChanged = type != _proxyType;
    const bool hostChanged = host != _proxyHostName;
    const bool portChanged = port != _proxyPort;
    if (!typeChanged && !hostChanged && !portChanged) {
        return;
    }
    // All three fields are stored and applied before the first signal, so a handler that reads the
    // others finds matching values.
    _proxyType = type;
    _proxyHostName = host;
    _proxyPort = port;
    applyProxyToNetworkAccessManager();
    if (typeChanged) {
        Q_EMIT proxyTypeChanged();
    }
    if (hostChanged) {
        Q_EMIT proxyHostNameChanged();
    }
    if (portChanged) {
        Q_EMIT proxyPortChanged();
    }
}

// Starts from the manager's current proxy and overwrites the type, address and login, which leaves
// its other properties as they are. Without a manager the values just stay in the fields.
void Account::applyProxyToNetworkAccessManager()
{
    if (!_networkAccessManager) {
        return;
    }
    QNetworkProxy proxy = _networkAccessManager->proxy();
    proxy.setType(_proxyType);
    proxy.setHostName(_proxyHostName);
    proxy.setPort(static_cast<quint16>(_proxyPort));
    proxy.setUser(_proxyUser);
    proxy.setPassword(_proxyPassword);
    _networkAccessManager->setProxy(proxy);
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting) {
        return;
    }
    // Two old settings are still accepted as input but stored as NoLimit, so code reading the
    // setting back after this call does not meet them. The download setting below works the same
    // way.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the legacy global limit, falling back "
                             "to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the deprecated auto limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _uploadLimitSetting = setting;
    Q_EMIT uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting) {
        return;
    }
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the legacy global limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the deprecated auto limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _downloadLimitSetting = setting;
    Q_EMIT downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit) {
        return;
    }
    _uploadLimit = limit;
    Q_EMIT uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    Q_EMIT downloadLimitChanged();
}

// The key is built from the address, the user with the suffix, and the account id. Reading,
// writing and deleting have to agree on all three, so a password stored under another address or
// id is not found.
QString Account::keychainAppPasswordKey(const QString &user) const
{
    return AbstractCredentials::keychainKey(_url.toString(), user + appPasswordSuffixC, _id);
}

QString Account::appPasswordUser() const
{
    // The app password belongs to the login name; the user id may differ and is known only
    // after the login.
    const QString user = userFromCredentials();
    return user.isEmpty() ? davUser() : user;
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    // The id is part of the key and must be known before anything is written. An empty password is
    // ignored, so it cannot overwrite a stored one.
    if (_wroteAppPasswordOnce || _id.isEmpty() || appPassword.isEmpty()) {
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    // Without this, the library may fall back to plain text storage where no keychain is
    // available. Here the job fails instead.
    job->setInsecureFallback(false);
    job->setKey(keychainAppPasswordKey(appPasswordUser()));
    job->setBinaryData(appPassword.toUtf8());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
        _wroteAppPasswordOnce = true;
    });
    job->start();
}

// Looks under the login name first and then, if that differs, under the user id. When both are the
// same the fallback key is empty and there is a single read.
void Account::retrieveAppPassword()
{
    // Earlier versions wrote under the user id.
    const QString user = appPasswordUser();
    const QString legacyUser = davUser();
    readAppPassword(keychainAppPasswordKey(user), legacyUser != user ? keychainAppPasswordKey(legacyUser) : QString());
}

void Account::readAppPassword(const QString &key, const QString &fallbackKey)
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, fallbackKey](QKeychain::Job *incoming) {
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
        // Only a missing entry leads to the second key; other errors, such as a locked keychain,
        // end the search. The second call has no fallback of its own, so there are at most two
        // reads.
        if (readJob->error() == QKeychain::EntryNotFound && !fallbackKey.isEmpty()) {
            readAppPassword(fallbackKey, QString());
            return;
        }
        // Stays null when nothing was found or the read failed. The signal is sent all the same,
        // so a caller waiting for it gets an end.
        QString password;
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
            password = decodeAppPassword(readJob->binaryData());
        }
        Q_EMIT appPasswordRetrieved(password);
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString user = appPasswordUser();
    const QString key = keychainAppPasswordKey(user);
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError) {
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        } else if (incoming->error() == QKeychain::EntryNotFound) {
            qCInfo(lcAccount) << "no appPassword entry found";
        } else {
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
        }
        // Allows writeAppPasswordOnce() to store a password again, for example after a new login.
        _wroteAppPasswordOnce = false;
    });
    job->start();

    // An entry that earlier versions wrote under the user id must not outlive the account.
    if (const QString legacyUser = davUser(); !legacyUser.isEmpty() && legacyUser != user) {
        auto *legacyJob = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
        legacyJob->setInsecureFallback(false);
        legacyJob->setKey(keychainAppPasswordKey(legacyUser));
        legacyJob->start();
    }
}

// Asks the server to withdraw the app password that this account logs in with, whereas
// deleteAppPassword() removes the local copy. The request needs the credentials, so it has to be
// sent while they still work.
void Account::deleteAppToken()
{
    auto *job = new SimpleApiJob(sharedFromThis(), QStringLiteral("/ocs/v2.php/core/apppassword"));
    job->setVerb(SimpleApiJob::Verb::Delete);
    connect(job, &SimpleApiJob::resultReceived, this, [this](int statusCode) {
        if (statusCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " + displayName() + " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " + displayName()
                            + " with code: " + QString::number(statusCode);
        }
    });
    job->start();
}

void Account::fetchDirectEditors(const QUrl &directEditingUrl, const QString &directEditingETag)
{
    if (directEditingUrl.isEmpty() || directEditingETag.isEmpty() || directEditingETag == _lastDirectEditingETag) {
        return;
    }
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonValue editorsValue = json.object()
                                            .value(QLatin1String("ocs"))
                                            .toObject()
                                            .value(QLatin1String("data"))
                                            .toObject()
                                            .value(QLatin1String("editors"));
    // A failed or unexpected reply leaves the editors as they are.
    if (!editorsValue.isObject()) {
        return;
    }
    // Each member describes one editor. An entry without an id or a name is skipped, and an empty
    // object clears the list. The new list is built completely before it replaces the old one.
    const QJsonObject editors = editorsValue.toObject();
    QList<DirectEditorPtr> directEditors;
    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }
        auto directEditor = DirectEditorPtr::create(id, name);
        const auto mimeTypes = editor.value(QLatin1String("mimetypes")).toArray();
        for (const auto &mimeType : mimeTypes) {
            directEditor->addMimetype(mimeType.toString().toLatin1());
        }
        const auto optionalMimeTypes = editor.value(QLatin1String("optionalMimetypes")).toArray();
        for (const auto &mimeType : optionalMimeTypes) {
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        }
        directEditors.append(directEditor);
    }
    // Copies of the capabilities taken before keep the editors they list.
    _capabilities.setDirectEditors(directEditors);
}

// Starts a lock or unlock request unless the same one is already running for the path. Locking and
// unlocking are tracked separately, so one may start while the other is still under way. The
// outcome arrives in signals, once in a general form and once with the path.
void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
                               const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
                               SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // Creates an empty list when the path has none. The reference points into the container, so it
    // must not be used after another entry is added or removed.
    auto &running = _lockStatusChangeInprogress[serverRelativePath];
    if (running.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus
                             << " for: " << serverRelativePath;
        return;
    }
    running.append(lockStatus);

    auto *job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
                                localSyncPath, etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus] {
        // Comes before the signals, so that a handler may start the same operation again at once.
        // The error case keeps the same order.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
        Q_EMIT lockFileSuccessForPath(serverRelativePath, lockStatus);
    });
    connect(job, &LockFileJob::finishedWithError, this,
            [this, serverRelativePath, lockStatus](int httpErrorCode, const QString &errorString,
                                                   const QString &lockOwnerName) {
                removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
                // Drops the leading slash for display: "/a/b.txt" is shown as "a/b.txt".
                const QString fileName = serverRelativePath.mid(1);
                QString message;
                // HTTP status 423 means Locked, so the message names the owner of the lock and not
                // the operation that failed.
                if (httpErrorCode == 423) {
                    message = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
                } else if (lockStatus == SyncFileItemEnums::LockedItem) {
                    message = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
                } else {
                    message = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
                }
                Q_EMIT lockFileError(message);
                Q_EMIT lockFileErrorForPath(serverRelativePath, lockStatus, message);
            });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath,
                                               SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end()) {
        return;
    }
    // An entry whose list has become empty is erased, so the container holds just the paths with a
    // request under way.
    it->removeAll(lockStatus);
    if (it->isEmpty()) {
        _lockStatusChangeInprogress.erase(it);
    }
}

// Answers from the local journal without asking the server, so a lock taken elsewhere shows up
// once the journal has it. A lookup that fails counts as unlocked.
SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockedItem;
    }
    return SyncFileItemEnums::UnlockedItem;
}

// Decides by the type of lock owner: an app lock cannot be lifted here, a user lock just by the
// same user id, and a token lock just when the token is known. It does not look at whether the
// item is locked at present; fileLockStatus() tells that.
bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // Without a row there is no lock to lift.
    if (!journal->getFileRecord(folderRelativePath, &record) || !record.isValid()) {
        return false;
    }
    const auto &lock = record._lockstate;
    if (lock._lockOwnerType == SyncFileItemEnums::AppLock) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    if (lock._lockOwnerType == SyncFileItemEnums::UserLock && lock._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << lock._lockOwnerId;
        return false;
    }
    if (lock._lockOwnerType == SyncFileItemEnums::TokenLock && lock._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

// Lists one remote folder and feeds each new child to promise as it arrives. The promise belongs
// to the caller and has to live until it is finished, which also happens on errors and when the
// credentials are not ready. An error therefore looks like a listing that ended early.
void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
                               const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;
    if (!_credentials || !_credentials->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->finish();
        return;
    }

    auto *job = new LsColJob(sharedFromThis(), subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // A finished promise is its owner's again, who may delete it at once; a failed reply ends
    // the listing through more than one signal, so only the first end may touch it.
    const auto finished = std::make_shared<bool>(false);
    const auto finish = [promise, finished] {
        if (!std::exchange(*finished, true)) {
            promise->finish();
        }
    };
    const auto onError = [subPath, finish](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << HttpLogger::loggedErrorString(*reply);
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        finish();
    };
    connect(job, &AbstractNetworkJob::networkError, this, onError);
    connect(job, &LsColJob::finishedWithError, this, onError);
    connect(job, &LsColJob::finishedWithoutError, this, [subPath, finish] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        finish();
    });

    // Kept on the job because the flag has to last from one entry to the next, and a lambda cannot
    // change its own copies.
    job->setProperty("ignoredFirst", false);
    const QString prefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    // Turns the server path into one relative to the sync root, as the journal uses it. With the
    // prefix "Docs/" the path "Docs/a/b" becomes "a/b", and a child x.txt is looked up as
    // "a/b/x.txt".
    const QString relativeFolderPath = subPath.startsWith(prefix) ? subPath.mid(prefix.size()) : subPath;

    connect(job, &LsColJob::directoryListingIterated, this,
            [this, job, promise, finished, relativeFolderPath,
             journalForFolder](const QString &fullName, const QMap<QString, QString> &properties) {
                // The job may still deliver entries after an error has finished the promise, which
                // may be gone by then.
                if (*finished) {
                    return;
                }
                // The first entry of a depth-1 listing is the listed folder itself.
                if (!job->property("ignoredFirst").toBool()) {
                    qCDebug(lcAccount) << "skip first item";
                    job->setProperty("ignoredFirst", true);
                    return;
                }
                qCInfo(lcAccount) << "ls col job" << relativeFolderPath << "new file" << fullName << properties.size();

                const QString name = fullName.mid(fullName.lastIndexOf(QLatin1Char('/')) + 1);
                const QString relativePath = relativeFolderPath.isEmpty()
                        ? name
                        : Utility::noTrailingSlashPath(relativeFolderPath) + QLatin1Char('/') + name;

                SyncJournalFileRecord record;
                // An item with a journal row is already known locally, so no placeholder is to be
                // created for it.
                if (journalForFolder->getFileRecord(relativePath, &record) && record.isValid()) {
                    qCWarning(lcAccount) << "skip existing item" << relativePath;
                    return;
                }

                RemoteInfo remoteInfo;
                remoteInfo.name = name;
                // Marks the size as unknown until the properties fill it in. Folders are set to 0
                // afterwards.
                remoteInfo.size = -1;
                LsColJob::propertyMapToRemoteInfo(
                        properties,
                        serverHasMountRootProperty()
                                ? RemotePermissions::MountedPermissionAlgorithm::UseMountRootProperty
                                : RemotePermissions::MountedPermissionAlgorithm::IgnoreMountRootProperty,
                        remoteInfo);
                if (remoteInfo.isDirectory) {
                    remoteInfo.size = 0;
                }
                // Missing permissions do not hide an item; it is left out when the server sent
                // permissions and reading is not among them.
                if (!remoteInfo.remotePerm.isNull()
                    && !remoteInfo.remotePerm.hasPermission(RemotePermissions::CanRead)) {
                    qCWarning(lcAccount) << "skip non-readable item" << relativePath;
                    return;
                }
                promise->addResult(PlaceholderCreateInfo{name, name.toStdWString(), relativePath, remoteInfo});
            });

    // The promise is started before the job, and the job after all its signals are connected, so
    // no result can arrive too early.
    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

void Account::updateDesktopEnterpriseChannel()
{
    _enterpriseChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    ConfigFile cfg;
    // The configured channel is raised but not lowered here, so with several accounts the highest
    // one seen remains in the configuration.
    if (_enterpriseChannel > UpdateChannel::fromString(cfg.desktopEnterpriseChannel())) {
        cfg.setDesktopEnterpriseChannel(_enterpriseChannel.toString());
    }
}

void Account::updateServerManagedSettings()
{
    // The server's values are filtered first. The configuration then turns them into proxy
    // settings, and applying those sends signals for just the values that changed.
    _serverManagedSettings = sanitizeServerManagedSettings(_capabilities.desktopClientManagedSettings());
    applyManagedProxySettings(ConfigFile().managedProxySettings(_serverManagedSettings));
}

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    // The token information gets the new fingerprint before the signals go out, so handlers find
    // both in agreement.
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    if (_encryptionHardwareTokenDriverPath == path)
        return;
    _encryptionHardwareTokenDriverPath = path;
    Q_EMIT encryptionHardwareTokenDriverPathChanged();
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    // Asks for a save so that the skipped validation does not come back after a restart.
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

} // namespace HKV
