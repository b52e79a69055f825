#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Removes the metadata document of a locked encrypted folder.
class PARVELLSYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
                                  QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    // httpErrorCode is 0 when no HTTP reply came.
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
};

} // namespace HKV
