/*
 * Drives a browser login with one timer and two kinds of POST request. The first fetches a poll
 * token, an endpoint and a login link; the timer then counts down and posts the token to the
 * endpoint until a reply carries the server, the login name and the app password. Both replies
 * pass through handleResponse(), which hands back an empty object when there is nothing usable.
 * _isBusy keeps the requests from overlapping, and _hasToken keeps the timer idle while no token
 * is held.
 */
#include "flow2auth.h"

#include "account.h"
#include "desktopintegration.h"
#include "guiutility.h"
#include "httplogger.h"
#include "simplenetworkjob.h"
#include "utility.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace HKV {

Q_LOGGING_CATEGORY(lcFlow2auth, "brackwind.sync.credentials.flow2auth", QtInfoMsg)

namespace {
constexpr qint64 maxRequestTimeoutMs = 30000;
constexpr qint64 pollIntervalSeconds = 3;

// Only ever shortens the timeout: 300000 ms becomes 30000, while 10000 stays. A hanging request
// would otherwise block the flow for longer, since _isBusy stays set until it finishes.
void limitTimeout(SimpleNetworkJob *job)
{
    job->setTimeout(qMin(maxRequestTimeoutMs, job->timeoutMsec()));
}
} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // One tick per second, so that _secondsLeft counts real seconds.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::start()
{
    openBrowser();
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(TokenAction::OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(TokenAction::CopyToClipboard);
}

// Starts the flow over with a new token and link, for either way of handing the link to the user.
// While a token request or a poll is in flight the call is dropped without a signal.
void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy)
        return;
    _isBusy = true;
    // The timer may still run from an earlier token; without this flag its ticks would go on
    // polling for that one.
    _hasToken = false;
    Q_EMIT statusChanged(FetchingToken, 0);

    const QUrl accountUrl(_account->url().toString());
    const QUrl url = Utility::concatUrlPath(accountUrl, QStringLiteral("/index.php/login/v2"));
    // Kept for the whole flow: handleResponse() holds the token reply and later poll replies to
    // the scheme the login started with.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest req;
    // The POST has no body, so its length is stated explicitly.
    req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    req.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    // The answer holds the poll token.
    req.setAttribute(HttpLogger::RedactBodyAttribute, true);
    auto *job = _account->sendRequest("POST", url, req);
    limitTimeout(job);

    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) {
        const QJsonObject json = handleResponse(reply);
        QString pollToken;
        QString pollEndpoint;
        QString loginUrl;
        if (!json.isEmpty()) {
            const QJsonObject poll = json.value(QLatin1String("poll")).toObject();
            pollToken = poll.value(QLatin1String("token")).toString();
            pollEndpoint = poll.value(QLatin1String("endpoint")).toString();
            loginUrl = json.value(QLatin1String("login")).toString();
        }
        // Polling needs all of the token, endpoint and link, so a partial answer ends the attempt
        // like an empty one. Clearing _isBusy lets the user try again.
        if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
            // handleResponse() has reported what there was to report.
            _pollTimer.stop();
            _isBusy = false;
            return;
        }

        _loginUrl = QUrl(loginUrl);
        // Puts the known user name, or else the name of the system user, into the login page.
        // Query items already in the link are kept: a link ending in "?a=1" ends in
        // "?a=1&user=anna" for the user anna.
        if (_account->isUsernamePrefillSupported()) {
            QString user = _account->userFromCredentials();
            if (user.isEmpty())
                user = Utility::getCurrentUserName();
            if (!user.isEmpty()) {
                QUrlQuery query(_loginUrl);
                query.addQueryItem(QStringLiteral("user"), user);
                _loginUrl.setQuery(query);
            }
        }

        _pollToken = pollToken;
        _pollEndpoint = pollEndpoint;
        qCInfo(lcFlow2auth) << "setting login flow poll timer interval to" << _pollTimer.interval() << "msec";
        // With an interval of 3, Waiting is reported with 3 here and with 2 and 1 on the next two
        // ticks; the third tick reaches 0 and polls.
        _secondsInterval = pollIntervalSeconds;
        _secondsLeft = _secondsInterval;
        Q_EMIT statusChanged(Waiting, int(_secondsLeft));
        if (!_pollTimer.isActive())
            _pollTimer.start();

        switch (action) {
        // A browser that does not open is reported, but the token stays and polling goes on, so
        // the link can still be used by other means.
        case TokenAction::OpenInBrowser:
            if (!Utility::openBrowser(_loginUrl, nullptr))
                Q_EMIT result(NotSupported, QString());
            break;
        case TokenAction::CopyToClipboard:
            QGuiApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
            Q_EMIT statusChanged(LinkCopied, 0);
            break;
        }
        // Released last: a slot that reacts to the signals above by calling back into this object
        // finds it still busy and changes nothing.
        _isBusy = false;
        _hasToken = true;
    });
}

// One tick of the countdown, or the poll itself once it reaches zero. After a poll has been sent
// _isBusy stays set until handlePollReply() runs, so ticks in between are ignored and a slow
// server never gets two polls at a time.
void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken)
        return;
    _isBusy = true;
    --_secondsLeft;
    if (_secondsLeft > 0) {
        Q_EMIT statusChanged(Waiting, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    Q_EMIT statusChanged(Polling, 0);

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The poll token goes out, the app password comes back.
    req.setAttribute(HttpLogger::RedactBodyAttribute, true);
    QUrlQuery arguments(QStringLiteral("token=") + _pollToken);
    auto *body = new QBuffer;
    body->setData(arguments.query(QUrl::FullyEncoded).toLatin1());
    body->open(QIODevice::ReadOnly);
    auto *job = _account->sendRequest("POST", QUrl(_pollEndpoint), req, body);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollReply);
}

void Flow2Auth::handlePollReply(QNetworkReply *reply)
{
    const QJsonObject json = handleResponse(reply);
    QUrl serverUrl;
    QString loginName;
    QString appPassword;
    if (!json.isEmpty()) {
        serverUrl = QUrl(json.value(QLatin1String("server")).toString());
        loginName = json.value(QLatin1String("loginName")).toString();
        appPassword = json.value(QLatin1String("appPassword")).toString();
    }
    // An incomplete answer is treated like none: the countdown starts again at the full interval
    // and the same token is used for the next poll.
    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        // Not yet: the user has not logged in, or the answer was not usable.
        _secondsLeft = _secondsInterval;
        Q_EMIT statusChanged(Waiting, int(_secondsLeft));
        _isBusy = false;
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                        << ", server: " << serverUrl.toString();
    _serverUrl = serverUrl;
    // Set before result() is emitted, so that receivers already find the account at its new
    // address. When the account must not move, only _serverUrl tells where the login took place.
    if (_movesAccount)
        _account->setUrl(serverUrl);
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);

    // The token has served its purpose. Clearing it together with _hasToken makes later calls of
    // slotPollNow() do nothing until a new one is fetched.
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    // The tick below counts this 1 down to 0 and so polls immediately, skipping the rest of the
    // countdown.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

// Turns a reply into its JSON object, or into an empty one after a failure. Failures are reported
// through result() here, so callers must not report them again. A well-formed body that holds no
// object also comes back empty, but without a signal.
QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject json = document.object();

    if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError && !json.isEmpty()
        && _enforceHttps) {
        // A finished poll names the "server", a token reply only the poll "endpoint"; whichever is
        // there must use https if the login did. An endpoint starting with "http:" is refused, as
        // the token and the app password would travel over it unencrypted.
        QString address = json.value(QLatin1String("server")).toString();
        if (address.isEmpty())
            address = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        qCDebug(lcFlow2auth) << "Server url returned is" << address;
        if (address.isEmpty() || QUrl(address).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            Q_EMIT result(Error,
                          tr("The returned server URL does not start with HTTPS despite the login URL started with "
                             "HTTPS. Login will not be possible because this might be a security issue. Please "
                             "contact your administrator."));
            return {};
        }
    }

    if (reply->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError) {
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString message;
        const QString jsonError = json.value(QLatin1String("error")).toString();
        // The order sets which text wins: maintenance is named even when the body also holds an
        // "error" field. The server's own words go to the log, not to the user.
        if (httpStatus == 503) {
            message = tr("The server is temporarily unavailable because it is in maintenance mode. Please try "
                         "again once maintenance has finished.");
        } else if (!jsonError.isEmpty()) {
            message = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                         "again later or contact your server administrator if the issue continues.");
            qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
        } else if (reply->error() != QNetworkReply::NoError) {
            message = tr("An unexpected error occurred when trying to access the server. Please try to access it "
                         "again later or contact your server administrator if the issue continues.");
            if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
                qCWarning(lcFlow2auth) << "Error string returned from the server:" << *hsts;
            else
                qCWarning(lcFlow2auth) << "Error string returned from the server:"
                                       << HttpLogger::loggedErrorString(*reply);
        } else {
            message = tr("We couldn't parse the server response. Please try connecting again later or contact "
                         "your server administrator if the issue continues.");
        }
        // The reply of a poll carries no secret until it succeeded; it is safe to log.
        qCWarning(lcFlow2auth) << "Error when requesting:" << HttpLogger::loggedUrl(*reply)
                               << "- json returned:" << json << "- http status code:" << httpStatus
                               << "- error:" << parseError.errorString();
        // Not found is the usual answer to a poll while the user has not finished logging in, so
        // it must not appear as an error every few seconds.
        if (reply->error() != QNetworkReply::ContentNotFoundError)
            Q_EMIT result(Error, message);
        return {};
    }
    return json;
}

} // namespace HKV
