/*
 * Runs a browser login and turns its progress into page state and one final signal. start()
 * creates the flow, whose signals come back to the two slots; these update the properties through
 * setters that emit only on a change. Once _finished is set, by an accepted login or by cancel(),
 * slots and invokables do nothing, so credentialsReady and cancelled exclude each other. A refused
 * or failed login leaves _finished false and keeps the flow for another try.
 */
#include "browserreauthcontroller.h"

#include "abstractcredentials.h"
#include "account.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcBrowserReAuthController, "brackwind.gui.browserreauthcontroller", QtInfoMsg)

namespace {

// The parts of a server address that name the server: a trailing "/" or the default port
// does not make another one.
QString serverKey(const QUrl &url)
{
    // An https server "Host" with path "/dav/" and no port gets the same key as "host" with port
    // 443 and path "/dav". The path keeps its case.
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
            + QString::number(url.port(defaultPort)) + path;
}

} // namespace

BrowserReAuthController::BrowserReAuthController(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{ }

BrowserReAuthController::~BrowserReAuthController() = default;

void BrowserReAuthController::setInfoText(const QString &text)
{
    if (_infoText == text)
        return;
    _infoText = text;
    Q_EMIT infoTextChanged();
}

void BrowserReAuthController::start()
{
    // An existing flow means that start() already ran, so a repeated call begins no second login.
    if (_finished || _flow || !_account)
        return;
    _flow = std::make_unique<Flow2Auth>(_account, this);
    // The account keeps its server whatever the login returns; slotAuthResult compares.
    _flow->setMovesAccount(false);
    // Queued, so the flow has finished emitting before the result is handled; a receiver of
    // credentialsReady may then destroy this controller and its flow.
    connect(_flow.get(), &Flow2Auth::result, this, &BrowserReAuthController::slotAuthResult, Qt::QueuedConnection);
    connect(_flow.get(), &Flow2Auth::statusChanged, this, &BrowserReAuthController::slotStatusChanged);
    _flow->start();
}

void BrowserReAuthController::openBrowserLogin()
{
    if (_finished || !_flow)
        return;
    setErrorText({});
    _flow->openBrowser();
}

void BrowserReAuthController::copyLoginLink()
{
    if (_finished || !_flow)
        return;
    setErrorText({});
    _flow->copyLinkToClipboard();
}

void BrowserReAuthController::pollNow()
{
    if (_finished || !_flow)
        return;
    _flow->slotPollNow();
}

void BrowserReAuthController::cancel()
{
    if (_finished)
        return;
    // A result queued earlier can still arrive after the flow is gone; the _finished test in
    // slotAuthResult() drops it.
    _flow.reset();
    setAuthPolling(false);
    setBusy(false);
    // Set before cancelled goes out, so a handler that calls cancel() again gets no second signal.
    setFinished(true);
    Q_EMIT cancelled();
}

QString BrowserReAuthController::refusalOf(const QString &user) const
{
    // The user stored with the credentials comes first; davUser() serves when there are none or
    // their user is empty.
    const QString accountUser = _account->credentials() && !_account->credentials()->user().isEmpty()
            ? _account->credentials()->user()
            : _account->davUser();
    const QUrl server = _flow ? _flow->serverUrl() : QUrl();
    const bool sameServer = serverKey(server) == serverKey(_account->url());
    // An account without a known user refuses the login rather than adopting whoever logged in.
    // Case does not count: "ADMIN" matches "admin".
    const bool sameUser = !accountUser.isEmpty() && user.compare(accountUser, Qt::CaseInsensitive) == 0;
    if (sameServer && sameUser)
        return {};
    qCWarning(lcBrowserReAuthController) << "Refused a login for" << user << "at" << server.toDisplayString()
                                         << "for the account of" << accountUser << "at"
                                         << _account->url().toDisplayString();
    return tr("You logged in as %1 at %2, but this account is %3 at %4. Please log in with that account.")
            .arg(user, server.toDisplayString(), accountUser, _account->url().toDisplayString());
}

void BrowserReAuthController::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
                                             const QString &appPassword)
{
    if (_finished)
        return;
    switch (result) {
    // Polling is left as it stands, unlike in the other cases, because the login can still be
    // completed through the copied link.
    case Flow2Auth::NotSupported:
        setBusy(false);
        setErrorText(QCoreApplication::translate("AccountWizardController",
                                                 "Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn: {
        const QString refusal = refusalOf(user);
        setAuthPolling(false);
        setBusy(false);
        if (!refusal.isEmpty()) {
            // The window stays open: "Open" or "Copy link" start a new login.
            setErrorText(refusal);
            break;
        }
        // Finished comes before the signal, so a late status or result cannot change the state
        // after the login was handed on.
        setFinished(true);
        Q_EMIT credentialsReady(user, appPassword);
        break;
    }
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    }
}

void BrowserReAuthController::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    Q_UNUSED(secondsLeft)
    if (_finished)
        return;
    if (_flow)
        setLoginUrl(_flow->loginLink());
    // Each status ends with exactly one of the two flags set: polling while the browser login is
    // awaited, busy while the token is fetched.
    switch (status) {
    case Flow2Auth::Waiting:
    case Flow2Auth::Polling:
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        break;
    }
}

void BrowserReAuthController::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void BrowserReAuthController::setAuthPolling(bool authPolling)
{
    if (_authPolling == authPolling)
        return;
    _authPolling = authPolling;
    Q_EMIT authPollingChanged();
}

void BrowserReAuthController::setFinished(bool finished)
{
    if (_finished == finished)
        return;
    _finished = finished;
    Q_EMIT finishedChanged();
}

void BrowserReAuthController::setErrorText(const QString &text)
{
    if (_errorText == text)
        return;
    _errorText = text;
    Q_EMIT errorTextChanged();
}

void BrowserReAuthController::setLoginUrl(const QUrl &url)
{
    if (_loginUrl == url)
        return;
    _loginUrl = url;
    Q_EMIT loginUrlChanged();
}

} // namespace HKV
