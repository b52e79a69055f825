/*
 * Tells usable blacklist entries from incomplete ones; a default-constructed record is invalid.
 */
#include "syncjournalerrorblacklistrecord.h"

namespace HKV {

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_file.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace HKV
