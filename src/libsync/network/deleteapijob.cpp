/*
 * Sends the DELETE and reports its HTTP status through result, exactly once for each finished
 * reply, whether it failed or not. Only a reply without a network error goes on to
 * SimpleFileJob::finished().
 */
#include "deleteapijob.h"

#include "httplogger.h"

#include <QLoggingCategory>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcJsonApiJob)

DeleteApiJob::DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{ }

void DeleteApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    startRequest("DELETE", req);
}

bool DeleteApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                         << reply()->error()
                         << (reply()->error() == QNetworkReply::NoError ? QString() : errorString());

    // The attribute is absent when no HTTP answer arrived, for instance on a refused connection,
    // and toInt() then gives 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        Q_EMIT result(httpStatus);
        return true;
    }

    // Reading the body for the log consumes it, so the base class called below finds no data left
    // in the reply.
    const QString replyData = QString::fromUtf8(reply()->readAll());
    qCInfo(lcJsonApiJob) << "TMX Delete Job" << replyData;
    Q_EMIT result(httpStatus);
    return SimpleFileJob::finished();
}

} // namespace HKV
