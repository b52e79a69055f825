#pragma once

#include "abstractnetworkjob.h"

namespace HKV {

// Sends any verb to a path below the account's WebDAV root (or to a URL) and hands back the
// raw reply; the receiver judges it.
class PARVELLSYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = {}, QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = {},
                                QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QByteArray _verb;
};

} // namespace HKV
