/*
 * Polls one location until the server reports an outcome, then fills the item and emits
 * finishedSignal(). start() sends a single request, finished() judges the reply, and retryLater()
 * either schedules start() on the same object or gives up. finished() returns false while another
 * request is scheduled and true once the signal has been emitted.
 */
#include "polljob.h"

#include "accessmanager.h"
#include "account.h"
#include "propagationerrors.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

namespace HKV {

Q_LOGGING_CATEGORY(lcPollJob, "brackwind.sync.networkjob.poll", QtInfoMsg)

PollJob::PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
                 const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{ }

void PollJob::start()
{
    // Retries come through here as well, so the clock starts only once; restarting it each time
    // would keep the deadline from ever being reached.
    if (!_sinceFirstRequest.isValid())
        _sinceFirstRequest.start();
    setTimeout(120 * 1000);
    // The poll location is absolute on the server: the server URL's own path is not part of it.
    const QUrl accountUrl = account()->url();
    // Only scheme and authority (host and port) are taken over, and a missing leading slash is
    // added, so "a/b" and "/a/b" lead to the same target.
    const QString target = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority()
            + (path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + path();
    sendRequest("GET", QUrl::fromUserInput(target));
    AbstractNetworkJob::start();
}

bool PollJob::retryLater(int delayMs)
{
    // The delay counts as already spent. With the default 1,800,000 ms, a retry in 8,000 ms is
    // refused once more than 1,792,000 ms have passed.
    if (_sinceFirstRequest.elapsed() + delayMs > _deadline.count()) {
        qCWarning(lcPollJob) << "Giving up polling" << path() << "for" << _item->_file << "after"
                             << _sinceFirstRequest.elapsed() << "ms";
        _item->_status = SyncFileItem::SoftError;
        _item->_errorString
                = tr("The server has not finished processing the upload yet; it is checked again in the next sync");
        Q_EMIT finishedSignal();
        return true;
    }
    // With this as the context object, a job destroyed during the wait gets no late call.
    QTimer::singleShot(delayMs, this, &PollJob::start);
    return false;
}

void PollJob::removePollRecord()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    // An empty URL removes the record.
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    QNetworkReply *r = reply();
    const QNetworkReply::NetworkError err = r->error();
    if (err != QNetworkReply::NoError) {
        const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_httpErrorCode = httpStatus;
        _item->_requestId = requestId();
        _item->_status = classifyError(err, httpStatus);
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(r);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);

        // Without any HTTP answer the status is 0, so a failure that is not classed as fatal falls
        // through to the retry below. An HTTP status of 400 or more ends polling.
        if (_item->_status == SyncFileItem::FatalError || httpStatus >= 400) {
            // After a fatal error or a 503 the record stays, and a later run polls again.
            if (_item->_status != SyncFileItem::FatalError && httpStatus != 503)
                removePollRecord();
            Q_EMIT finishedSignal();
            return true;
        }
        return retryLater(8 * 1000);
    }

    const QByteArray body = r->readAll().trimmed();
    QJsonParseError jsonError{};
    const QJsonObject status = QJsonDocument::fromJson(body, &jsonError).object();
    qCInfo(lcPollJob) << ">" << body << "<" << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << status
                      << jsonError.errorString();
    if (jsonError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        Q_EMIT finishedSignal();
        return true;
    }

    // Valid JSON that is not an object leaves the state empty and so ends up in the server error
    // branch below.
    const QString state = status.value(QLatin1String("status")).toString();
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        return retryLater(5 * 1000);
    }

    _item->_responseTimeStamp = responseTimestamp();
    _item->_httpErrorCode = status.value(QLatin1String("errorCode")).toInt();

    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QLatin1String("fileId")).toString().toUtf8();
        SyncJournalFileRecord record;
        // This has to run before the item's etag is overwritten below, since it compares the
        // recorded etag with the one the item had until now.
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(status.value(QLatin1String("ETag")).toString().toUtf8().constData());
    } else {
        // The server reports an error of its own.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = status.value(QLatin1String("errorMessage")).toString();
    }
    // Success and a reported error are both final, so the record goes in either case, before
    // listeners are told.
    removePollRecord();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace HKV
