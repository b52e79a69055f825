#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Sends any verb to any URL and hands back the raw reply; the receiver judges it.
class PARVELLSYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = {},
                                QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;
};

} // namespace HKV
