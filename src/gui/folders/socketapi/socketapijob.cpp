/*
 * Turns the outcome of a request into one message to the listener that asked. The "ASYNC_" form
 * sends state, job id and text joined by bars, while the V2 form sends a JSON object and then
 * signals finished(). No earlier answer is remembered, so a handler has to answer exactly once.
 */
#include "socketapijob.h"

#include "socketlistener.h"

#include <QJsonDocument>

namespace HKV {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener,
                           const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{ }

void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

// A missing id or arguments key is no error here: Qt's conversions turn it into an empty string or
// an empty object.
SocketApiJobV2::SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command,
                               const QJsonObject &request)
    : _listener(listener)
    , _command(command)
    , _jobId(request[QLatin1String("id")].toString())
    , _arguments(request[QLatin1String("arguments")].toObject())
{ }

void SocketApiJobV2::success(const QJsonObject &result) const
{
    doFinish(result);
}

void SocketApiJobV2::failure(const QString &error) const
{
    doFinish({{QStringLiteral("error"), error}});
}

void SocketApiJobV2::doFinish(const QJsonObject &result) const
{
    QJsonObject reply{{QStringLiteral("id"), _jobId}, {QStringLiteral("arguments"), result}};
    if (!_warning.isEmpty())
        reply[QStringLiteral("warning")] = _warning;
    // With command X and id 7, failure("no") sends X_RESULT:{"arguments":{"error":"no"},"id":"7"}.
    // Compact output escapes line breaks inside strings, so the reply stays on one line.
    _listener->sendMessage(
            QString::fromUtf8(_command + "_RESULT:" + QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    Q_EMIT finished();
}

} // namespace HKV
