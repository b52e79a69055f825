#pragma once

#include "parvellsynclib.h"

#include <QByteArray>

namespace HKV {

// The sync problems counted per account and reported to servers that ask for diagnostics.
// The numbers are stored; append new statuses before Count.
// A fixed underlying type, so that any stored number can be held and checked.
enum ClientStatusReportingStatus : int {
    DownloadErrorConflictCaseClash = 0,
    DownloadErrorConflictInvalidCharacters,
    DownloadErrorServerError,
    DownloadErrorVirtualFileHydrationFailure,
    E2EeErrorGeneral,
    UploadErrorServerError,
    UploadResultVirusDetected,
    Count,
};

// The name a status is stored and sent under; empty for anything but a valid status.
PARVELLSYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

} // namespace HKV
