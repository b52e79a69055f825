#pragma once

#include "abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>

#include <chrono>
#include <memory>

namespace HKV {

// One HTTP PUT whose body is read from a device. The job owns the device, so the device is
// always destroyed with the job (the reply holds it while the request runs). The creator reads
// the outcome from the reply when finishedSignal() arrives.
class PARVELLSYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // PUT to a path below the account's WebDAV root.
    PUTFileJob(const AccountPtr &account, const QString &path, std::unique_ptr<QIODevice> device,
               const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    // PUT to an absolute URL.
    PUTFileJob(const AccountPtr &account, const QUrl &url, std::unique_ptr<QIODevice> device,
               const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;

    QIODevice *device() const { return _device; }
    // A number the creator gave and reads back; the chunk position for the old chunked upload.
    int chunk() const { return _chunk; }
    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

private:
    bool finished() override;

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk;
};

} // namespace HKV
