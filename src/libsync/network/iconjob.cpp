#include "iconjob.h"

#include <QLoggingCategory>
#include <QTimer>

namespace HKV {

Q_LOGGING_CATEGORY(lcIconJob, "brackwind.sync.networkjob.icon", QtInfoMsg)

namespace {
// Icons are small; the body is read into memory whole.
constexpr qint64 maxIconSize = 8 * 1024 * 1024;

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}
} // namespace

IconJob::IconJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // An icon is decoration: a foreign host answering 401 must not cost the account its login.
    setIgnoreCredentialFailure(true);
    setMaxReplySize(maxIconSize);
    if (!isWebScheme(url)) {
        qCWarning(lcIconJob) << "Refusing icon URL with scheme" << url.scheme();
        // Reported once the caller had the chance to connect.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT error(QNetworkReply::ProtocolUnknownError);
            deleteLater();
        });
        return;
    }
    sendRequest("GET", url);
    AbstractNetworkJob::start();
}

bool IconJob::finished()
{
    QNetworkReply *finishedReply = reply();
    if (finishedReply->error() != QNetworkReply::NoError) {
        Q_EMIT error(finishedReply->error());
        return true;
    }
    const int httpStatus = finishedReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus >= 300 && httpStatus < 400) {
        // A redirect the job base refused to follow.
        const QUrl requested = finishedReply->request().url();
        const QUrl target
                = requested.resolved(finishedReply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        const bool downgrade = requested.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http");
        Q_EMIT error(downgrade ? QNetworkReply::InsecureRedirectError : QNetworkReply::TooManyRedirectsError);
        return true;
    }
    Q_EMIT jobFinished(finishedReply->readAll());
    return true;
}

} // namespace HKV
