/*
 * Sends a single GET and reports the bare status code, leaving the verdict to the receiver. A run
 * that times out emits timeout(), and finished() then stays silent, so jobFinished() does not
 * follow it.
 */
#include "checkredirectcostfreeurljob.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "brackwind.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    setFollowRedirects(false);
    // The request goes to this address, not to the path handed to the base class.
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    // The URL is read before the base class handles the time-out, while the reply is still at
    // hand.
    if (reply())
        Q_EMIT timeout(reply()->url());
    else
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    AbstractNetworkJob::onTimedOut();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    // The time-out has been reported already; the aborted reply says nothing more.
    if (timedOut())
        return true;

    // Without an HTTP response the attribute is unset and converts to 0, so jobFinished(0) means
    // that no status arrived.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus > 300 && httpStatus <= 307) {
        qCDebug(lcCheckRedirectCostFreeUrlJob)
                << "Redirecting cost-free URL" << reply()->url() << " to"
                << reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    }
    Q_EMIT jobFinished(httpStatus);
    return true;
}

} // namespace HKV
