#pragma once

#include "clientstatusreportingcommon.h"
#include "parvellsynclib.h"

#include <optional>

namespace HKV {

class SyncFileItem;

// The client status a finished item reports to its account; none for most items.
PARVELLSYNC_EXPORT std::optional<ClientStatusReportingStatus> clientStatusReportFor(const SyncFileItem &item);

} // namespace HKV
