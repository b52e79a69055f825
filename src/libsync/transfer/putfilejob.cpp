/*
 * Sends the content of one device as the body of an HTTP PUT and tells the creator when the answer
 * is in. Both constructors take over the device; start() builds the request from the stored
 * headers and target, hands the device to the network layer and forwards its progress, and
 * finished() closes the device and emits finishedSignal(). Between those two the device has to
 * stay alive and open, since the body is read from it while the request runs.
 */
#include "putfilejob.h"

#include "account.h"
#include "httplogger.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPutJob, "brackwind.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<QIODevice> device,
                       const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunk(chunk)
{
    // The initializer released the unique_ptr, so from here the QObject parent is what frees the
    // device.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<QIODevice> device,
                       const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device.release())
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply holds the device once the request was sent: let them go before our fields.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    req.setPriority(QNetworkRequest::LowPriority);

    // The path constructor leaves _url default-constructed and so invalid, which sends the request
    // to the path below the WebDAV root instead.
    const QUrl target = _url.isValid() ? _url : makeDavUrl(path());
    QNetworkReply *r = sendRequest("PUT", target, req, _device);
    const QByteArray requestId = r->request().rawHeader("X-Request-ID");

    if (r->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << HttpLogger::loggedErrorString(*r);

    // The id is captured by value, so logging progress does not reach into the reply.
    connect(r, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(r, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PUTFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PUTFileJob::finished()
{
    _device->close();
    qCInfo(lcPutJob) << "PUT of" << HttpLogger::loggedUrl(*reply()) << "FINISHED WITH STATUS" << replyStatusString()
                     << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    Q_EMIT finishedSignal();
    return true;
}

} // namespace HKV
