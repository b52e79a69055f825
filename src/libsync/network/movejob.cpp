/*
 * Sends one MOVE request whose target travels in the Destination header, then logs the status and
 * emits finishedSignal() whatever that status is. The two constructors differ in how the source is
 * named and in whether "Overwrite: F" is preset; start() serves both.
 */
#include "movejob.h"

#include "httplogger.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcMoveJob, "brackwind.sync.networkjob.move", QtInfoMsg)

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
    , _extraHeaders({{"Overwrite", "F"}})
{ }

MoveJob::MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
                 const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{ }

void MoveJob::start()
{
    QNetworkRequest req;
    // Unreserved characters and "/" stay; QUrl encodes with upper-case hexadecimal digits.
    req.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    // Applied after Destination, so an extra header of that name would replace the one set above.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        req.setRawHeader(it.key(), it.value());

    // The path constructor leaves _url default-constructed and thus invalid, which is what selects
    // the WebDAV path here.
    QNetworkReply *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), req);
    if (reply && reply->error() != QNetworkReply::NoError)
        qCWarning(lcMoveJob) << " Network error: " << HttpLogger::loggedErrorString(*reply);
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace HKV
