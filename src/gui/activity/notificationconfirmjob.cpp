#include "notificationconfirmjob.h"

#include "account.h"
#include "effectiveport.h"
#include "httpcredentials.h"
#include "jsonapijob.h"
#include "serverxml.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace HKV {

Q_LOGGING_CATEGORY(lcNotifications, "brackwind.gui.notifications", QtInfoMsg)

namespace {
// The account's credentials and cookies go to its own scheme, host and port only.
bool isAccountOrigin(const QUrl &account, const QUrl &link)
{
    return link.scheme().compare(account.scheme(), Qt::CaseInsensitive) == 0
            && link.host(QUrl::FullyDecoded).compare(account.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
            && effectivePort(link) == effectivePort(account);
}
} // namespace

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString(), nullptr)
{
    setIgnoreCredentialFailure(true);
    setMaxReplySize(ServerXml::maxSize);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    // The link is the server's word: only web addresses are sent to, never a local file.
    const bool web = _link.scheme() == QLatin1String("https") || _link.scheme() == QLatin1String("http");
    if (!_link.isValid() || !web || _link.host().isEmpty()) {
        qCWarning(lcNotifications) << "Attempt to trigger invalid URL: " << _link.toString(QUrl::RemoveUserInfo);
        // The caller counts the action as running until it hears of its end, so it ends all the same,
        // once the caller is back in the event loop.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT jobFinished(QString(), 0);
            deleteLater();
        });
        return;
    }

    QUrl link = _link;
    // Credentials in the link itself would be sent to wherever it points.
    link.setUserInfo(QString());
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    if (!isAccountOrigin(account()->url(), link)) {
        request.setAttribute(HttpCredentials::SkipCredentialsAttribute, true);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    sendRequest(_verb, link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const QByteArray body = reply()->readAll();
    const QString replyText = QString::fromUtf8(body);
    int replyCode = 0;
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>")))
        replyCode = JsonApiJob::ocsStatusCode(body, QJsonDocument());
    Q_EMIT jobFinished(replyText, replyCode);
    return true;
}

} // namespace HKV
