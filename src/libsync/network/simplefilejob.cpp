/*
 * Sends a request with a caller-chosen verb and passes the finished reply on through a signal.
 * Both startRequest() overloads end in the one taking a URL, which sends first and then starts the
 * base job.
 */
#include "simplefilejob.h"

#include "httplogger.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcSimpleFileJob, "brackwind.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleFileJob::SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{ }

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                           QIODevice *requestBody)
{
    // Kept for the log line in finished().
    _verb = verb;
    auto *reply = sendRequest(verb, url, req, requestBody);
    // This sees only an error already set when sending returns; later ones reach the receiver with
    // the reply.
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << HttpLogger::loggedErrorString(*reply);
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS"
                            << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace HKV
