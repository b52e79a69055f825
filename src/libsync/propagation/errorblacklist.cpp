/*
 * Decides after an item has ended whether its failure is remembered and for how long the file is
 * to be ignored. blacklistUpdate() reads the old journal entry, wipes it if the outcome does not
 * count as such a failure, or else stores a successor from createBlacklistEntry() with a higher
 * retry count and a longer wait. It may then change the item's status, which must come after the
 * entry is built, because a soft error gets no wait.
 */
#include "errorblacklist.h"

#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

namespace HKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {
struct BlacklistBounds
{
    qint64 minimum;
    qint64 maximum;
};

// The environment is read once, on first use; later changes to the variables have no effect. An
// unset or non-numeric variable reads as 0, which gives the defaults of 25 and 86400 seconds.
const BlacklistBounds &blacklistBounds()
{
    static const BlacklistBounds bounds = [] {
        const qint64 minimum = std::max<qint64>(qEnvironmentVariableIntValue("QUENMARK_BLACKLIST_TIME_MIN"), 25);
        qint64 maximum = qEnvironmentVariableIntValue("QUENMARK_BLACKLIST_TIME_MAX");
        if (maximum < 1)
            maximum = 86400;
        // The maximum is raised to the minimum if needed, as std::clamp requires ordered bounds: a
        // minimum of 100 and a maximum of 50 give 100 for both.
        return BlacklistBounds{minimum, std::max(maximum, minimum)};
    }();
    return bounds;
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
                                                     const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._file = item._file;
    entry._errorString = item._errorString;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
    entry._renameTarget = item._renameTarget;
    entry._retryCount = old._retryCount + 1;
    entry._requestId = item._requestId;

    // Each failure multiplies the wait by five. From a stored 0 the default bounds give 25, 125,
    // 625, 3125, 15625 and 78125 seconds, then 86400. A 403 after 3125 is capped at 3600 instead
    // of reaching 15625.
    entry._ignoreDuration = old._ignoreDuration * 5;
    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 3600);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maximumBlacklistTime();
    }
    // The lower bound wins over the 403 cap.
    entry._ignoreDuration = std::clamp(entry._ignoreDuration, minimumBlacklistTime(), maximumBlacklistTime());

    // A soft error is tracked, never suppressed.
    if (item._status == SyncFileItem::SoftError)
        entry._ignoreDuration = 0;

    if (item._httpErrorCode == 507)
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;

    return entry;
}
} // namespace

qint64 minimumBlacklistTime()
{
    return blacklistBounds().minimum;
}

qint64 maximumBlacklistTime()
{
    return blacklistBounds().maximum;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    // An item qualifies through its explicit flag, or through one of three error statuses together
    // with an HTTP code; without the flag, a local error with code 0 is not recorded.
    const bool mayBlacklist = item._errorMayBeBlacklisted
            || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                 || item._status == SyncFileItem::DetailError)
                && item._httpErrorCode != 0);

    if (!mayBlacklist) {
        if (oldEntry.isValid())
            journal->wipeErrorBlacklistEntry(item._file);
        return;
    }

    const SyncJournalErrorBlacklistRecord newEntry = createBlacklistEntry(oldEntry, item);
    journal->setErrorBlacklistEntry(newEntry);

    // Only an item that already had an entry is turned into BlacklistedError, so a first failure
    // keeps its own status. Soft errors have a wait of 0 and pass on to the check below.
    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                             << newEntry._retryCount;
        return;
    }

    // Reported quietly the first time, as a normal error from the second failure in a row.
    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace HKV
