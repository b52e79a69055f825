#include "clientstatusreport.h"

#include "syncfileitem.h"

namespace HKV {

QString clientStatusReportFor(const SyncFileItem &item)
{
    if (item._status == SyncFileItem::FileNameClash) {
        if (item._direction == SyncFileItem::Up)
            return {};
        return QStringLiteral("DownloadError.CONFLICT_CASECLASH");
    }
    if (item._status == SyncFileItem::FileNameInvalid)
        return QStringLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");

    const int code = item._httpErrorCode;
    if (code == 0 || code == 200 || code == 201 || code == 204)
        return {};
    if (item._direction != SyncFileItem::Up)
        return QStringLiteral("DownloadError.SERVER_ERROR");
    if ((code == 400 || code == 415) && !item._errorExceptionName.isEmpty() && !item._errorExceptionMessage.isEmpty()
        && item._errorExceptionName.contains(QLatin1String("UnsupportedMediaType"))
        && item._errorExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive)) {
        return QStringLiteral("UploadResult.VIRUS_DETECTED");
    }
    return QStringLiteral("UploadError.SERVER_ERROR");
}

} // namespace HKV
