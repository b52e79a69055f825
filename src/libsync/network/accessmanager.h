#pragma once

#include "parvellsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>

namespace HKV {

// The access manager behind every account: stamps each request with the client's common
// headers, a fresh request id, the HTTP/2 switch and the manual redirect policy, and hands
// request and reply to the HTTP logger.
class PARVELLSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    // A new random UUID without braces.
    static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

    // The last step of createRequest: turns the stamped request into a reply. Tests put an
    // in-process server here, under the client's own stamping and logging.
    virtual QNetworkReply *createStampedRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                                                QIODevice *outgoingData);
};

// Utility::normalizeEtag of a header value; null for a null header.
PARVELLSYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace HKV
