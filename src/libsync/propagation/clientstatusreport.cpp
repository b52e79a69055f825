#include "clientstatusreport.h"

#include "syncfileitem.h"

namespace HKV {

std::optional<ClientStatusReportingStatus> clientStatusReportFor(const SyncFileItem &item)
{
    if (item._status == SyncFileItem::FileNameClash) {
        // A clash of names that differ only in case: counted here, when its item ends, so that
        // the conflict copy made on the way does not count it a second time.
        if (item._direction == SyncFileItem::Up)
            return {};
        return DownloadErrorConflictCaseClash;
    }
    if (item._status == SyncFileItem::FileNameInvalid)
        return DownloadErrorConflictInvalidCharacters;

    const int code = item._httpErrorCode;
    if (code == 0 || code == 200 || code == 201 || code == 204)
        return {};
    if (item._direction != SyncFileItem::Up)
        return DownloadErrorServerError;
    if ((code == 400 || code == 415) && !item._errorExceptionName.isEmpty() && !item._errorExceptionMessage.isEmpty()
        && item._errorExceptionName.contains(QLatin1String("UnsupportedMediaType"))
        && item._errorExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive)) {
        return UploadResultVirusDetected;
    }
    return UploadErrorServerError;
}

} // namespace HKV
