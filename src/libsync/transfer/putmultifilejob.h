#pragma once

#include "abstractnetworkjob.h"
#include "uploaddevice.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

class QHttpMultiPart;

namespace HKV {

// One part of a multi-file request: the opened device over the whole file and the part's headers.
struct PARVELLSYNC_EXPORT SingleUploadFileData
{
    SingleUploadFileData(std::unique_ptr<UploadDevice> device, const QMap<QByteArray, QByteArray> &headers)
        : _device(std::move(device))
        , _headers(headers)
    { }
    SingleUploadFileData(SingleUploadFileData &&) = default;
    SingleUploadFileData &operator=(SingleUploadFileData &&) = default;
    Q_DISABLE_COPY(SingleUploadFileData)

    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

// Sends many files in one POST whose body is a multipart/related document, one part per file
// with the headers its owner built. The reply is not interpreted here: the owner reads the JSON
// answer in its slot for finishedSignal(). The file contents are held in memory while the
// request is built, so the owner keeps batches small.
class PARVELLSYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> files,
                    QObject *parent = nullptr);

    void start() override;
    QString errorString() const override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

Q_SIGNALS:
    void finishedSignal();
    // Over the whole request body.
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    // Handed to the reply once sent: a reply may outlive this job (it is deleted later), and it
    // reads the body until it is gone.
    QPointer<QHttpMultiPart> _multiPart;
    std::vector<SingleUploadFileData> _files;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace HKV
