#pragma once

#include "abstractnetworkjob.h"

#include <QBuffer>

namespace HKV {

// Replaces the metadata document of a locked encrypted folder.
class PARVELLSYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
                                  const QByteArray &lockedToken, const QByteArray &signature,
                                  QObject *parent = nullptr);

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
    QByteArray _b64Metadata;
    QByteArray _token;
    QByteArray _signature;
    QBuffer _body;
};

} // namespace HKV
