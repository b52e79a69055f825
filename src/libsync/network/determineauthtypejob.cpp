/*
 * Sends two requests without credentials, a GET to the account's URL and a PROPFIND to its WebDAV
 * URL, and derives the login method from the answers and the server version. The replies may
 * arrive in either order; each evaluation stores its result, sets its flag and calls checkAllDone,
 * and the later one triggers the decision. The object then emits authType once and deletes itself,
 * so callers must not keep using it.
 */
#include "determineauthtypejob.h"

#include "account.h"
#include "httpcredentials.h"
#include "simplenetworkjob.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "brackwind.sync.networkjob.determineauthtype", QtInfoMsg)

DetermineAuthTypeJob::DetermineAuthTypeJob(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{ }

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    QNetworkRequest req;
    req.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
    // Manual keeps the access manager from adding credentials it has cached, which could hide the
    // challenge that the probes look for.
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    // Each probe is configured before it is sent: the unauthenticated 401 it provokes must not
    // invalidate the account's credentials, and the short time-out must apply to its request.
    const auto probe = [this, &req](const QByteArray &verb, const QUrl &url,
                                    void (DetermineAuthTypeJob::*evaluate)(QNetworkReply *)) {
        auto *job = new SimpleNetworkJob(_account, this);
        job->setTimeout(probeTimeoutMsec);
        job->setIgnoreCredentialFailure(true);
        connect(job, &SimpleNetworkJob::finishedSignal, this, evaluate);
        job->startRequest(verb, url, req);
    };
    probe("GET", _account->url(), &DetermineAuthTypeJob::evaluateGet);
    probe("PROPFIND", _account->davUrl(), &DetermineAuthTypeJob::evaluatePropfind);
}

void DetermineAuthTypeJob::evaluateGet(QNetworkReply *reply)
{
    const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate");
    // Only a 401 that offers Basic or Bearer counts as basic authentication; any other outcome, a
    // time-out or a success included, gives LoginFlowV2.
    if (reply->error() == QNetworkReply::AuthenticationRequiredError
        && (authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer"))) {
        _resultGet = Basic;
    } else {
        _resultGet = LoginFlowV2;
    }
    // A public share link uses basic authentication whatever the server answered.
    if (_account->isPublicShareLink())
        _resultGet = Basic;
    _getDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::evaluatePropfind(QNetworkReply *reply)
{
    const QByteArray authChallenge = reply->rawHeader("WWW-Authenticate").toLower();
    if (authChallenge.isEmpty())
        qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
    else
        qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
    // The header affects just the log line; the result is Basic in every case.
    _resultPropfind = Basic;
    _propfindDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone)
        return;

    // Later rules override earlier ones. If the GET gave LoginFlowV2, version 15 ends as Basic
    // from the PROPFIND and version 20 as LoginFlowV2; if the GET gave Basic, both end as Basic.
    AuthType result = _resultPropfind;
    if (_account->serverVersionInt() >= Account::makeServerVersion(16, 0, 0))
        result = LoginFlowV2;
    if (_resultGet == Basic)
        result = Basic;

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    Q_EMIT authType(result);
    // Deferred, because this runs inside a signal of a child job that a direct delete would
    // destroy.
    deleteLater();
}

} // namespace HKV
