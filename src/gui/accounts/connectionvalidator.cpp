/*
 * Runs the connection check as a chain of asynchronous steps, where a slot starts the next request
 * or ends the chain. checkServerAndAuth() settles the proxy, probes for a redirect, reads
 * status.php and goes through checkAuthentication() to the capabilities, terms of service, user
 * data and encryption keys; called directly, checkAuthentication() ends after the authentication
 * step. Error texts gather in _errors, and the exits meet in reportResult(), which lets one result
 * through and schedules the deletion. The account's URL, version and capabilities are updated on
 * the way, so a check that fails late has already changed them.
 */
#include "connectionvalidator.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "httplogger.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "theme.h"
#include "userinfo.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace HKV {

Q_LOGGING_CATEGORY(lcConnectionValidator, "brackwind.sync.connectionvalidator", QtInfoMsg)

namespace {
// Applies to one request. Five requests that run to their limit take 5 × 57 s = 285 s, which still
// fits into the default overall bound of 300 s.
constexpr int requestTimeoutMs = 57000;
const QByteArray termsNotSignedExceptionC = QByteArrayLiteral("KQA\\TermsOfService\\TermsNotSignedException");

// A function-local static is built on first use, so the setter works at any point of program
// start. The value is shared by all validators.
ConnectionValidator::LocalNetworkPermission &localNetworkPermission()
{
    static ConnectionValidator::LocalNetworkPermission permission;
    return permission;
}

// Read by the constructor, so a new default reaches validators created afterwards and leaves
// existing ones as they are.
std::chrono::milliseconds &defaultOverallTimeout()
{
    static std::chrono::milliseconds timeout{300000};
    return timeout;
}

QString &localNetworkDeniedText()
{
    static QString text;
    return text;
}
} // namespace

void ConnectionValidator::setLocalNetworkPermission(LocalNetworkPermission permission)
{
    localNetworkPermission() = std::move(permission);
}

void ConnectionValidator::setDefaultOverallTimeout(std::chrono::milliseconds timeout)
{
    defaultOverallTimeout() = timeout;
}

void ConnectionValidator::setLocalNetworkDeniedText(const QString &text)
{
    localNetworkDeniedText() = text;
}

// The initializers build on each other: the account comes from _accountState and the terms checker
// from _account, so the members must stay declared in this order. A null accountState gives a null
// account, which checkServerAndAuth() reports as NotConfigured.
ConnectionValidator::ConnectionValidator(AccountState *accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(accountState)
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
    // Some paths wait on signals that may never come (a keychain, a dialog, a proxy look-up);
    // without a bound the account state would refuse every later check.
    _overallTimer.setSingleShot(true);
    _overallTimer.setInterval(defaultOverallTimeout());
    connect(&_overallTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcConnectionValidator) << "Connection check did not finish in time";
        _errors.append(tr("Timeout"));
        reportResult(Timeout);
    });
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::setOverallTimeout(std::chrono::milliseconds timeout)
{
    // On a running timer this begins a full new period; time already spent is not deducted.
    _overallTimer.setInterval(timeout);
    if (_overallTimer.isActive())
        _overallTimer.start();
}

// Connect to connectionResult() before calling: without an account the result is emitted inside
// this call. With one, the first request follows later, once the proxy is settled.
void ConnectionValidator::checkServerAndAuth()
{
    _overallTimer.start();
    if (!_account) {
        //: The placeholder will be the application name. Please keep it
        _errors.append(tr("No %1 account configured").arg(Theme::instance()->appNameGUI()));
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Tells slotAuthSuccess() to go on to the capabilities instead of reporting Connected at once.
    _isCheckingServerAndAuth = true;

    switch (ClientProxy::accountProxyMode(*_account)) {
    case ClientProxy::AccountProxyMode::SystemProxy:
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
        break;
    case ClientProxy::AccountProxyMode::AccountProxy:
        _account->applyProxyToNetworkAccessManager();
        // Queued, so that the first request starts from the event loop after this method has
        // returned.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
        break;
    case ClientProxy::AccountProxyMode::ApplicationProxy:
        if (auto *nam = _account->networkAccessManager())
            nam->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
        break;
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        reportResult(NotConfigured);
        return;
    }
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    else
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy"
                                      << ClientProxy::printQNetworkProxy(proxy);
    // Also applied when the look-up found NoProxy, so that a proxy set by an earlier check does
    // not stay in use.
    if (auto *nam = _account->networkAccessManager())
        nam->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(requestTimeoutMs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
            &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

// The range is inclusive: a 302 ends the check as StatusRedirect before status.php is asked, while
// a 200 or 204 goes on.
void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(requestTimeoutMs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

bool ConnectionValidator::isAcceptableMove(const QUrl &oldUrl, const QUrl &newUrl)
{
    // The credentials go wherever the account URL points: a server may move the account within
    // its own host, never to another host or from TLS to plain HTTP.
    if (oldUrl.host().compare(newUrl.host(), Qt::CaseInsensitive) != 0)
        return false;
    const bool wasSecure = oldUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool isSecure = newUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // Refuses just the loss of https: https to http fails, while http to http, http to https and
    // https to https pass. Path and port are not compared.
    return isSecure || !wasSecure;
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Brackwind found: " << url << " with version "
                                  << CheckServerJob::versionString(info) << "(" << version << ")";

    // The URL reported by the job is where status.php was finally found. It is adopted before the
    // authenticated request is created, so that the later requests go to the new address, and
    // saved so that the move outlasts this run.
    if (_account->url() != url) {
        if (!isAcceptableMove(_account->url(), url)) {
            qCWarning(lcConnectionValidator)
                    << "status.php was redirected to" << url << "which is not the account's server; not following";
            _errors.append(tr("The server redirected to %1, which is not the configured server address.")
                                   .arg(url.toDisplayString()));
            reportResult(StatusNotFound);
            return;
        }
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url;
        _account->setUrl(url);
        Q_EMIT _account->wantsAccountSaved(_account);
    }

    // A server may leave its version out; the stored one is then kept. This comes before the
    // maintenance exit, so the version is recorded in that case too.
    if (!version.isEmpty())
        setAndCheckServerVersion(version);

    // Going through QVariant also accepts text: "true" counts as set, "false" and "0" do not, and
    // a missing key gives false. QJsonValue::toBool() would take real booleans alone.
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    // Deferred to the event loop, so that the status job's signal handling unwinds before the next
    // request starts.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<AbstractNetworkJob *>(sender());
    // peek() leaves the body in the reply, so logging it takes nothing away from later readers.
    qCWarning(lcConnectionValidator) << reply->error() << HttpLogger::loggedErrorString(*reply)
                                     << (job ? job->errorString() : QString()) << reply->peek(1024);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
            _errors.append(*hsts);
        reportResult(SslError);
        return;
    }
    // Blames the password only when credentials exist and say the reply invalidates them;
    // otherwise the text comes from the job, or from the reply when the sender is no network job.
    const QString message = !_account->credentials() || _account->credentials()->stillValid(reply)
            ? (job ? job->errorString() : reply->errorString())
            : tr("Authentication error: Either username or password are wrong.");
    requestLocalNetworkPermission(_account->url(), message, StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    requestLocalNetworkPermission(url, tr("Timeout"), Timeout);
}

// Failures that may stem from blocked local-network access end here. The permission function may
// answer later, and the check stays open until it does or the overall timer fires. The answer
// picks the text alone; the status is the caller's either way. The callback uses this validator,
// so it must not be called after the QObject passed with it is gone.
void ConnectionValidator::requestLocalNetworkPermission(const QUrl &url, const QString &message, Status status)
{
    const auto answer = [this, message, status](bool denied) {
        _errors.append(denied ? localNetworkDeniedText() : message);
        reportResult(status);
    };
    if (const auto &permission = localNetworkPermission())
        permission(url, this, answer);
    else
        answer(false);
}

void ConnectionValidator::checkAuthentication()
{
    // Starts the bound for a check that begins here and restarts it for one that comes from
    // status.php, so the remaining steps get the full interval.
    _overallTimer.start();
    // A public share link skips the authenticated request and is treated as having passed it.
    if (_account->isPublicShareLink()) {
        slotAuthSuccess();
        return;
    }
    auto *creds = _account->credentials();
    if (!creds || !creds->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(requestTimeoutMs);
    // One small property is enough, since what matters is whether the server accepts the request,
    // not the value.
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // Timeout is also the fallback for errors that no branch below classifies: an HTTP 500, or a
    // 403 without the terms-of-service exception, ends as Timeout with the job's error text.
    Status status = Timeout;
    if (!reply || !job) {
        reportResult(status);
        return;
    }
    // The order matters: TLS failures first, then credentials, and the HTTP status last, so a 503
    // that the credentials object judges invalid is reported as CredentialsWrong.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors.append(job->errorStringParsingBody());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
               || (_account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error() << job->errorString();
        _errors.append(tr("The provided credentials are not correct"));
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Filled by the first parse and used again below to look for the exception name.
        QByteArray body;
        _errors.append(job->errorStringParsingBody(&body));
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 503) {
            // ServiceUnavailable is reported without any text, so the message just added is
            // dropped.
            _errors.clear();
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job->errorStringParsingBodyException(body) == termsNotSignedExceptionC) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(requestTimeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // A missing or mistyped level yields an empty object, so a malformed answer ends in empty
    // capabilities, which replace the account's earlier ones, and not in a failure.
    const auto caps = json.object()
                              .value(QLatin1String("ocs"))
                              .toObject()
                              .value(QLatin1String("data"))
                              .toObject()
                              .value(QLatin1String("capabilities"))
                              .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion = caps.value(QLatin1String("core"))
                                          .toObject()
                                          .value(QLatin1String("status"))
                                          .toObject()
                                          .value(QLatin1String("version"))
                                          .toString();
    // When present, this version replaces the one taken from status.php; when empty, that one
    // stays.
    if (!serverVersion.isEmpty())
        setAndCheckServerVersion(serverVersion);

    const auto directEditing
            = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()),
                                 directEditing.value(QLatin1String("etag")).toString());

    // For a public share link the last step is started right here, without user data, and runs
    // alongside the terms check. Whichever reports first decides the result.
    _termsOfServiceChecker.start();
    if (_account->isPublicShareLink())
        slotUserFetched(nullptr);
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    // slotCapabilitiesRecieved() has already started the last step for these accounts; going on
    // would start it a second time.
    if (_account->isPublicShareLink())
        return;
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    // Null for a public share link. Otherwise the object is the sender of the signal being
    // handled, so it is released with deleteLater() and not deleted on the spot.
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // Connected only once the account's end-to-end encryption keys are set up, whatever the
    // outcome: the report deletes this object, which ends the connection with it.
    auto *e2e = _account->e2e();
    connect(
            e2e, &ClientSideEncryption::initializationFinished, this, [this] { reportResult(Connected); },
            Qt::SingleShotConnection);
    // Called after the connect, so that an initialization that finishes within this call is still
    // noticed.
    e2e->initialize(nullptr);
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);
    // sender() is the job whose signal is being handled, so this must be called from within that
    // job's slot. HTTP/2 support is read from the same reply; without a job or reply the stored
    // value stays.
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (auto *reply = job->reply())
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::reportResult(Status status)
{
    // Only the first report counts: the time-out and a late path must not report twice.
    if (_reported)
        return;
    _reported = true;
    _overallTimer.stop();
    // The copy and newIssues are taken before the signal because the members may be gone
    // afterwards. With previous errors of "Timeout" and the same single error now, newIssues is
    // false and the log is not filled with repeats.
    const QStringList errors = _errors;
    const bool newIssues = !errors.isEmpty() && errors != _previousErrors;
    // The receiver may drop the last reference to the account state, and with it this object.
    const QPointer<ConnectionValidator> self(this);
    Q_EMIT connectionResult(status, errors);
    if (newIssues)
        qCWarning(lcConnectionValidator) << "Connection issues:" << errors;
    // A null pointer means a receiver has already destroyed this object, and calling deleteLater()
    // would then touch freed memory.
    if (self)
        deleteLater();
}

} // namespace HKV
