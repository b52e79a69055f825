#pragma once

#include "parvellsynclib.h"

class QUrl;

namespace HKV {

// The port of the URL, or the default of its scheme when it names none: 443 for "https" and
// "wss", 80 for "http" and "ws", -1 for any other scheme. Two URLs of one origin have the same.
PARVELLSYNC_EXPORT int effectivePort(const QUrl &url);

} // namespace HKV
