#pragma once

#include "abstractnetworkjob.h"

#include <QBuffer>

namespace HKV {

// Stores the first metadata document of a locked encrypted folder.
class PARVELLSYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                                 const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    // httpReturnCode is 0 when no HTTP reply came.
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
    QBuffer _body;
};

} // namespace HKV
