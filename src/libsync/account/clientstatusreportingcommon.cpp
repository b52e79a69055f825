/*
 * Gives each status its fixed text through a switch; whatever matches no status, Count included,
 * is logged and yields an empty array.
 */
#include "clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace HKV {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "brackwind.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    // Without a default label, a compiler that checks enum switches can point out a new status
    // that has no case.
    switch (status) {
    case DownloadErrorConflictCaseClash:
        // These texts also feed the database's names hash, so changing one makes the store drop
        // its counts when next opened.
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case DownloadErrorConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case DownloadErrorServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case DownloadErrorVirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case E2EeErrorGeneral:
        return QByteArrayLiteral("E2EeError.General");
    case UploadErrorServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case UploadResultVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace HKV
