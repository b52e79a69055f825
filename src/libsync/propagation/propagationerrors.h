#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPair>

namespace HKV {

// The item status of a failed request. A 423 sets *anotherSyncNeeded when given.
PARVELLSYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
                                                      bool *anotherSyncNeeded = nullptr,
                                                      const QByteArray &errorBody = QByteArray());

// The etag of a reply; "QM-ETag" wins over "ETag".
PARVELLSYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// The server's exception name and message from the error body of a 400, 403 or 415 reply. The
// body is peeked, not consumed.
PARVELLSYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace HKV
