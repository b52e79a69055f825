/*
 * Packs several files into one multipart POST and reports when the reply has finished. start()
 * reads each device completely into memory, closes it and appends a part with that file's headers,
 * then sends the parts together; finished() closes what is still open and emits finishedSignal().
 * A file that cannot be read to its full length is left out, while the others still go. The
 * multipart body belongs to the job until the request is sent and to the reply afterwards.
 */
#include "putmultifilejob.h"

#include "account.h"
#include "httplogger.h"

#include <QHttpMultiPart>
#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "brackwind.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> files,
                                 QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _multiPart(new QHttpMultiPart(QHttpMultiPart::RelatedType, this))
    , _files(std::move(files))
    , _url(url)
{
    // Children for the object tree only: _files owns them and, as a member, frees them before
    // the QObject base would.
    for (const SingleUploadFileData &file : _files)
        file._device->setParent(this);
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    for (SingleUploadFileData &file : _files) {
        UploadDevice *device = file._device.get();
        // The bulk request is never throttled.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        // An empty file is not read at all: its empty body passes the length check below as 0
        // against 0, so it still goes out as a part.
        const QByteArray body = device->size() == 0 ? QByteArray() : device->readAll();
        if (device->isOpen())
            device->close();
        if (body.size() != device->size()) {
            // Short of its length (unreadable, or held back by its check), the part would be
            // taken as the whole file.
            qCWarning(lcPutMultiFileJob) << "Not sending a part of" << body.size() << "bytes of" << device->size();
            // Leaves out this file alone. With three files, where the second gave 4096 of its 5000
            // bytes, the request carries the first and the third, in that order.
            continue;
        }
        part.setBody(body);
        for (auto it = file._headers.cbegin(); it != file._headers.cend(); ++it) {
            // A line break would end the header and start one of the value's making.
            if (it.value().contains('\n') || it.value().contains('\r')) {
                qCWarning(lcPutMultiFileJob) << "Not sending the part header" << it.key() << "holding a line break";
                // Drops this one header; the part keeps its body and its other headers.
                continue;
            }
            part.setRawHeader(it.key(), it.value());
        }
        request.setPriority(QNetworkRequest::LowPriority);
        _multiPart->append(part);
    }

    QNetworkReply *reply = sendRequest("POST", _url, request, _multiPart.data());
    // Has to follow sendRequest(), which creates the reply. From here the reply frees the body,
    // and the QPointer turns null when it does.
    _multiPart->setParent(reply);
    const QByteArray requestId = reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << HttpLogger::loggedErrorString(*reply);

    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PutMultiFileJob::finished()
{
    QNetworkReply *r = reply();
    qCInfo(lcPutMultiFileJob) << "POST of" << HttpLogger::loggedUrl(*r) << path() << "FINISHED WITH STATUS"
                              << replyStatusString() << r->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << r->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    // start() has already closed the devices it read, so this loop acts just on those still open.
    for (SingleUploadFileData &file : _files) {
        if (!file._device->isOpen())
            continue;
        if (!file._device->errorString().isEmpty())
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << file._device->errorString();
        file._device->close();
    }
    Q_EMIT finishedSignal();
    return true;
}

} // namespace HKV
