#pragma once

#include "parvellsynclib.h"

#include <QString>

namespace HKV {

class SyncFileItem;

// The client-status report name ("DownloadError.SERVER_ERROR", ...) a finished item causes;
// empty when it causes none.
PARVELLSYNC_EXPORT QString clientStatusReportFor(const SyncFileItem &item);

} // namespace HKV
