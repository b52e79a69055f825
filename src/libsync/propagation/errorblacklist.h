#pragma once

#include "parvellsynclib.h"
#include "syncjournalerrorblacklistrecord.h"

namespace HKV {

class SyncFileItem;
class SyncJournalDb;

// Creates, escalates or wipes the blacklist row of a failed item; may turn the item's status
// into BlacklistedError (a repeated failure) or NormalError (a repeated soft error).
PARVELLSYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

// The bounds of the ignore time in seconds, read from the environment once per process.
PARVELLSYNC_EXPORT qint64 minimumBlacklistTime();
PARVELLSYNC_EXPORT qint64 maximumBlacklistTime();

} // namespace HKV
