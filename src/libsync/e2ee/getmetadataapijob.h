#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Fetches the metadata document of the encrypted folder with the given file id.
class PARVELLSYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    // The server's signature of the document (second interface generation); empty before the reply.
    QByteArray signature() const { return _signature; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // The reply's body as it came: whether it holds a document is for the reader to find.
    void metadataReceived(const QByteArray &reply, int statusCode);
    // httpReturnCode is 0 when no HTTP reply came.
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _signature;
};

} // namespace HKV
