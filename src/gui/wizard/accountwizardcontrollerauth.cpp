// How the wizard logs the user in and proves that the account works: the browser login or
// user name and password, the user request, an authenticated WebDAV request and the
// capabilities. Nothing is stored here: the credentials reach the keychain only once the
// account and its folder exist (accountwizardcontrollersync.cpp).

#include "accountwizardcontroller.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "avatarjob.h"
#include "credentialsfactory.h"
#include "determineauthtypejob.h"
#include "flow2auth.h"
#include "httpcredentialsgui.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "theme.h"
#include "utility.h"
#include "webflowcredentials.h"

#include <QBuffer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace HKV {

// The category name matches the one in accountwizardcontrollersync.cpp, so one logging rule
// filters the messages of both. With QtInfoMsg as the threshold, debug output stays off until such
// a rule enables it.
Q_LOGGING_CATEGORY(lcAccountWizardAuth, "brackwind.gui.accountwizardcontroller", QtInfoMsg)

namespace {

// Edge length of the avatar in pixels on a normal display; fetchAvatar doubles it to 160 on a
// high-resolution one.
constexpr int avatarSize = 80;
constexpr int avatarTimeoutMs = 20000;
// Kept shorter than the avatar's 20 seconds because the sync options page waits for the
// capabilities job to end, while nothing waits for the avatar.
constexpr int capabilitiesTimeoutMs = 10000;

// Why an authenticated request failed: refused credentials, or what the server said.
QString failedReplyText(const AccountPtr &account, QNetworkReply *reply, AbstractNetworkJob *job)
{
    // Asked first, so that refused credentials get this fixed advice instead of the server's own
    // error text. The reply must not be null, which both callers check beforehand; a null job is
    // allowed and gives an empty text.
    if (account->credentials() && !account->credentials()->stillValid(reply)) {
        return AccountWizardController::tr("Access forbidden by server. To verify that you have proper access, "
                                           "open the service in your browser.");
    }
    return job ? job->errorStringParsingBody() : QString();
}

} // namespace

// Picks the login page from what the server offers. A server without authentication and one with
// basic authentication lead to the same user name form; LoginFlowV2 goes to startBrowserLogin,
// which sets the page state itself.
void AccountWizardController::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_account, this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        switch (type) {
        case DetermineAuthTypeJob::NoAuthType:
        case DetermineAuthTypeJob::Basic:
            setBusy(false);
            setAuthStatusText({});
            setErrorText({});
            setCurrentStep(BasicAuthStep);
            break;
        case DetermineAuthTypeJob::LoginFlowV2:
            startBrowserLogin();
            break;
        }
    });
    job->start();
}

// Replaces a running browser login with a new one. The signals are connected and the page state is
// reset before start(), so that what start() reports is heard and is not overwritten by the reset.
void AccountWizardController::startBrowserLogin()
{
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    stopBrowserLogin();
    _flow2Auth = std::make_unique<Flow2Auth>(_account.data(), this);
    // Queued, so that slotFlow2AuthResult runs from the event loop after the flow's emitting
    // function has returned, and not in the middle of it.
    connect(_flow2Auth.get(), &Flow2Auth::result, this, &AccountWizardController::slotFlow2AuthResult,
            Qt::QueuedConnection);
    connect(_flow2Auth.get(), &Flow2Auth::statusChanged, this, &AccountWizardController::slotFlow2StatusChanged);
    setBusy(false);
    setErrorText({});
    setCurrentStep(BrowserAuthStep);
    _flow2Auth->start();
}

// Ends the browser login, if there is one; calling it without one just switches the polling state
// off.
void AccountWizardController::stopBrowserLogin()
{
    // release() empties the pointer at once, so openBrowserLogin, copyLoginLink and pollNow do
    // nothing from here on. The object itself lives until the event loop deletes it, because this
    // may be reached while one of its signals is still being handled.
    if (_flow2Auth)
        _flow2Auth.release()->deleteLater();
    setAuthPolling(false);
}

void AccountWizardController::openBrowserLogin()
{
    if (!_flow2Auth)
        return;
    setErrorText({});
    _flow2Auth->openBrowser();
}

void AccountWizardController::copyLoginLink()
{
    if (!_flow2Auth)
        return;
    setErrorText({});
    _flow2Auth->copyLinkToClipboard();
}

void AccountWizardController::pollNow()
{
    if (_flow2Auth)
        _flow2Auth->slotPollNow();
}

// Translates the state of the browser login into what the page shows. FetchingToken is the one
// state that counts as busy; in the others the user can act, for instance open the browser again.
// The link is read anew at each change, so the page follows the flow.
void AccountWizardController::slotFlow2StatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    Q_UNUSED(secondsLeft)
    if (_flow2Auth)
        setLoginUrl(_flow2Auth->loginLink());
    switch (status) {
    case Flow2Auth::Waiting:
    case Flow2Auth::Polling:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Waiting for authorization") + QChar(u'\u2026'));
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        setAuthStatusText(tr("Starting authorization") + QChar(u'\u2026'));
        break;
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Link copied to clipboard."));
        break;
    }
}

void AccountWizardController::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString,
                                                  const QString &user, const QString &appPassword)
{
    switch (result) {
    // Polling is left as it is here: the login can still succeed if the user copies the link into
    // a browser by hand.
    case Flow2Auth::NotSupported:
        setErrorText(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        connectToAuthenticatedAccount(_account->url().toString(), user, appPassword);
        break;
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    }
}

// Continues a browser login with the app password it produced. The credentials are set before
// requestUser, whose job runs on this account. The serverUrl is passed through and becomes the
// shown server address only after the server has named the user.
void AccountWizardController::connectToAuthenticatedAccount(const QString &serverUrl, const QString &user,
                                                            const QString &appPassword)
{
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking account access") + QChar(u'\u2026'));
    // Kept in memory only until the set-up ends: a cancelled or failed run leaves no secret.
    _account->setCredentials(
            new WebFlowCredentials(user, appPassword, _clientCertificate, _clientKey, _clientCaCertificates));
    requestUser(serverUrl);
}

// Starts the check of a typed user name and password. A second submit while the first is running
// is dropped by the busy test, so two checks cannot overlap by way of this method.
void AccountWizardController::submitBasicAuth()
{
    if (_busy || !_account)
        return;
    if (!basicAuthValid()) {
        setErrorText(tr("Username must not be empty."));
        return;
    }
    setBusy(true);
    setErrorText({});
    setAuthStatusText(tr("Checking account access") + QChar(u'\u2026'));
    _account->setCredentials(new HttpCredentialsGui(_basicAuthUser, _basicAuthPassword, _clientCertificateBundle,
                                                    _clientCertificateBundlePassword));
    // A session cookie left from an earlier attempt could otherwise travel with the new
    // credentials and influence the server's answer.
    _account->clearCookieJar();

    // A public share link has no account behind it whose user could be requested. The typed name
    // serves as the WebDAV user instead, and the check goes straight to the WebDAV request.
    if (_account->isPublicShareLink()) {
        _account->setDavUser(_basicAuthUser);
        _account->setDavDisplayName(_basicAuthUser);
        setUserDisplayName(_account->prettyName());
        setServerDisplayName(_account->url().host());
        validateAccountAccess();
        return;
    }
    // The empty address tells requestUser to leave the shown server address alone.
    requestUser({});
}

// Asks the server whom the credentials belong to, then starts the avatar download and the WebDAV
// check side by side. The user id has to be on the account before both: fetchAvatar returns
// without it, and the WebDAV path is built from it.
void AccountWizardController::requestUser(const QString &serverUrl)
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, serverUrl](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // A missing level of the JSON yields an empty object, so a malformed answer ends as an
        // empty id and is refused below. For example, an ocs object whose data holds the id "anna"
        // and no display name gives the user "anna", shown as "anna".
        const QJsonObject data
                = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        const QString id = data.value(QLatin1String("id")).toString();
        const QString displayName = data.value(QLatin1String("display-name")).toString();
        // Only an OCS success naming the user counts: without it the account's WebDAV path
        // names nobody, and a 404 of that path would pass for access.
        if (statusCode != 100 || id.isEmpty()) {
            qCWarning(lcAccountWizardAuth) << "Could not fetch username." << statusCode;
            // A network error is explained through the reply. Without one the request itself went
            // through but the answer named no user, so there is no error text to take over.
            QNetworkReply *reply = job->reply();
            failAuthentication(reply && reply->error() != QNetworkReply::NoError
                                       ? failedReplyText(_account, reply, job)
                                       : tr("The server did not tell which user these credentials belong to."));
            return;
        }
        _account->setDavUser(id);
        _account->setDavDisplayName(displayName);
        setUserDisplayName(displayName.isEmpty() ? id : displayName);
        if (!serverUrl.isEmpty())
            setServerUrl(serverUrl);
        // Cleared first because fetchAvatar may never set a new picture, and the one of a
        // previously checked user would stay.
        setAvatarUrl({});
        fetchAvatar();
        validateAccountAccess();
    });
    job->start();
}

// Fetches the picture without affecting the login: a failure leaves the avatar empty and reports
// nothing.
void AccountWizardController::fetchAvatar()
{
    if (!_account || _account->davUser().isEmpty() || _account->isPublicShareLink())
        return;
    const int size = Theme::isHidpi() ? 2 * avatarSize : avatarSize;
    auto *job = new AvatarJob(_account, _account->davUser(), size, this);
    job->setTimeout(avatarTimeoutMs);
    connect(job, &AvatarJob::avatarPixmap, this, [this](const QImage &image) {
        // The answer can arrive many seconds later, so the account is tested again here and not
        // just before the request.
        if (image.isNull() || !_account)
            return;
        _account->setAvatar(image);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The account keeps the image as received; the page gets a round copy. It is encoded as
        // PNG in memory and handed over as a data URL, so no temporary file is needed.
        AvatarJob::makeCircularAvatar(image).save(&buffer, "PNG");
        setAvatarUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    });
    job->start();
}

// Requests one small property of the user's root folder. Its value is not read: onAccountConnected
// takes no argument, and it is the success of the request that counts.
void AccountWizardController::validateAccountAccess()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect would carry the credentials along: it is judged in slotAuthError instead.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &AccountWizardController::onAccountConnected);
    connect(job, &PropfindJob::finishedWithError, this, &AccountWizardController::slotAuthError);
    job->start();
}

// Sorts out why the WebDAV check failed. It ends in one of three ways: accepted after all,
// repeated at a new address, or failed with a text. Because it uses sender(), it has to be called
// through the job's signal; otherwise the job is null and its error text is lost.
void AccountWizardController::slotAuthError(QNetworkReply *reply)
{
    if (!reply) {
        failAuthentication(tr("There was an invalid response to an authenticated WebDAV request"));
        return;
    }
    auto *job = qobject_cast<AbstractNetworkJob *>(sender());
    QString text;
    const QUrl redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (redirect.isEmpty()) {
        if (reply->error() == QNetworkReply::ContentNotFoundError) {
            // The user request named the user, so the root of their files exists as far as the
            // client is concerned.
            onAccountConnected();
            return;
        }
        // Without a network error the server did answer, but with something the job could not
        // accept, so the text speaks of an invalid response.
        if (reply->error() != QNetworkReply::NoError) {
            text = failedReplyText(_account, reply, job);
        } else {
            text = tr("There was an invalid response to an authenticated WebDAV request");
        }
    } else {
        // The redirect may be relative. A target of "/cloud/dav/" is completed with the scheme and
        // host of the requested address before it is judged.
        const QUrl target = reply->url().resolved(redirect);
        if (followDavRedirect(target)) {
            qCInfo(lcAccountWizardAuth) << "Authenticated request was redirected, account url now"
                                        << _account->url().toString(QUrl::RemoveUserInfo);
            validateAccountAccess();
            return;
        }
        // RemoveUserInfo keeps a user name or password contained in the address off the page, as
        // it does for the log message above.
        text = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is "
                  "misconfigured.")
                       .arg(target.toString(QUrl::RemoveUserInfo));
    }
    failAuthentication(text);
}

// Common end of a failed login, also used when the keychain refuses the app password. A user on
// the basic login page stays there to correct the input; from other steps the wizard goes to the
// browser login page.
void AccountWizardController::failAuthentication(const QString &text)
{
    setBusy(false);
    if (_currentStep != BasicAuthStep)
        setCurrentStep(BrowserAuthStep);
    setErrorText(text);
}

// Prepares the sync options page once access is proven. The folder proposal comes after the login
// because serverUrlWithUser takes the user from the credentials. Busy is cleared early:
// showSyncOptions may queue finish(), which refuses to run while busy is set.
void AccountWizardController::onAccountConnected()
{
    setBusy(false);
    setAuthStatusText(tr("Account connected."));
    initLocalSyncFolder();
    fetchRemoteFolderSize();

    // Reset for each run, since the user can log in again after a failure and the page must open
    // again then.
    _capabilitiesHandled = false;
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(capabilitiesTimeoutMs);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        // Other codes leave the account's capabilities untouched and still lead to the next page;
        // a login does not fail for lack of them. They are set before finishCapabilitiesFetch so
        // that the page's choices are made with them in place.
        if (statusCode == 100) {
            const auto capabilities = json.object()
                                              .value(QLatin1String("ocs"))
                                              .toObject()
                                              .value(QLatin1String("data"))
                                              .toObject()
                                              .value(QLatin1String("capabilities"))
                                              .toObject();
            _account->setCapabilities(capabilities.toVariantMap());
        }
        finishCapabilitiesFetch();
    });
    connect(job, &JsonApiJob::networkError, this, &AccountWizardController::finishCapabilitiesFetch);
    job->start();
}

void AccountWizardController::finishCapabilitiesFetch()
{
    // The job deletes itself; a failure and its answer end here both, the first one counts.
    if (_capabilitiesHandled)
        return;
    // Set before the page is opened. A second pass would queue finish() or the folder selection
    // dialog twice.
    _capabilitiesHandled = true;
    showSyncOptions();
}

} // namespace HKV
