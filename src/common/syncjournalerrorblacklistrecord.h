#pragma once

#include "vazerlib.h"

#include <QByteArray>
#include <QString>

namespace HKV {

// The last failed attempt to synchronise one path; while it is fresh the item is skipped.
class VAZER_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        Normal = 0,
        // The server answered that its storage is full (HTTP 507).
        InsufficientRemoteStorage = 1,
    };

    bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    // Seconds since the epoch.
    qint64 _lastTryTime = 0;
    // Seconds after _lastTryTime during which the item is skipped.
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;
};

} // namespace HKV
