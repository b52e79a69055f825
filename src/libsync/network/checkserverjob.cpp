/*
 * Asks a server for its status document and turns the answer into one verdict: found, not found or
 * timed out. _serverUrl starts as the account's URL and moves along with permanent redirects, and
 * it is what instanceFound reports. A first "not found" error starts a second round through
 * start() with another path. On the way, the SSL details of the connection are copied into the
 * account.
 */
#include "checkserverjob.h"

#include "account.h"
#include "httplogger.h"
#include "utility.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSslConfiguration>

namespace HKV {

Q_LOGGING_CATEGORY(lcCheckServerJob, "brackwind.sync.networkjob.checkserver", QtInfoMsg)

namespace {
// The leading slash makes the suffix match a whole path segment: "/cloud/status.php" fits,
// "/mystatus.php" does not.
const QString statusPhpC = QStringLiteral("/status.php");
}

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
    // Anything larger is no status document; the reply is cut off rather than buffered.
    setMaxReplySize(4 * maxStatusSize);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    _serverUrl = account()->url();
    sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    // The reply exists only after sendRequest(), and these connections belong to that one reply.
    // finished() merges the SSL details again from the reply that is current at the end.
    connect(reply(), &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply(), &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply())
        Q_EMIT timeout(reply()->url());
    else
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    // Ends the job here without the base class's handling; the deletion is deferred so that the
    // running call can still return.
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    // Only a JSON true counts: a missing key or the string "true" gives false.
    return info.value(QLatin1String("installed")).toBool();
}

// Each detail is overwritten only by a non-empty value, because the callers run at different
// stages of a connection. A session ticket, for instance, may be absent right after the handshake,
// and that must not erase one stored earlier.
void CheckServerJob::mergeSslConfigurationForSslButton(const QSslConfiguration &config)
{
    if (!config.peerCertificateChain().isEmpty())
        account()->setPeerCertificateChain(config.peerCertificateChain());
    if (!config.sessionCipher().isNull())
        account()->setSessionCipher(config.sessionCipher());
    if (!config.sessionTicket().isEmpty())
        account()->setSessionTicket(config.sessionTicket());
}

void CheckServerJob::encryptedSlot()
{
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    // The counters match only while each hop so far was a permanent one to a status.php. After a
    // temporary hop they differ, and later hops no longer move the server URL, since the chain as
    // a whole is not permanent.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirects && path.endsWith(statusPhpC)) {
        _serverUrl = targetUrl;
        // "/cloud/status.php" has 17 characters and the suffix 11, which leaves "/cloud"; a plain
        // "/status.php" leaves an empty path.
        _serverUrl.setPath(path.left(path.size() - statusPhpC.size()));
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is"
                                 << _serverUrl;
        ++_permanentRedirects;
    }
}

bool CheckServerJob::finished()
{
    // The time-out has been reported already; a second verdict would confuse the caller.
    if (timedOut())
        return true;

    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->error() == QNetworkReply::NoError
        && reply()->sslConfiguration().sessionTicket().isEmpty()) {
        qCWarning(lcCheckServerJob)
                << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());

    // The flag allows a single retry, so a second "not found" goes on to the verdict below.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subdirFallback) {
        _subdirFallback = true;
        // Must come before start(), which builds the URL from path(). Returning false keeps the
        // job alive for the second reply.
        setPath(QStringLiteral("brackwind/status.php"));
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << HttpLogger::loggedUrl(*reply());
        return false;
    }

    // Peeking leaves the body in the reply, so a receiver of instanceNotFound can still read it. A
    // reply may be up to four times this size before it is aborted, but only this much is parsed.
    const QByteArray body = reply()->peek(maxStatusSize);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body.left(1024);
        Q_EMIT instanceNotFound(reply());
        return true;
    }

    QJsonParseError error{};
    const QJsonDocument status = QJsonDocument::fromJson(body, &error);
    // Only logged here: after a parse error the document is empty, so the check for "installed"
    // below fails and leads to instanceNotFound.
    if (status.isEmpty() || error.error != QJsonParseError::NoError) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body.left(1024)
                                    << reply()->request().url() << error.errorString();
    }
    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();

    // The presence of the key decides, not its value: a server that answers false is still found,
    // and the receiver can ask installed().
    if (status.object().contains(QLatin1String("installed"))) {
        Q_EMIT instanceFound(_serverUrl, status.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << HttpLogger::loggedUrl(*reply());
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

} // namespace HKV
