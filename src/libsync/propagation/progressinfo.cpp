/*
 * Counts the files and bytes of a run and derives rates and remaining times from them.
 * adjustTotalsForFile() has to add an item to the totals before its progress is reported, because
 * completed counts are capped at the total. setProgressItem() and setProgressComplete() then move
 * the counts, and a one-second timer turns their growth into smoothed rates. totalProgress()
 * blends the byte estimate with one based on the best rates seen. The functions at the end turn an
 * item's instruction into display text and sort statuses into kinds.
 */
#include "progressinfo.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace HKV {

namespace {
// Totals and completed counts both go through this test; if they differed, the run would never
// reach its total or would reach it too early. An instruction not listed here counts.
bool shouldCountProgress(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_NONE:
    case VAzerEnums::VAZER_INSTRUCTION_IGNORE:
    case VAzerEnums::VAZER_INSTRUCTION_ERROR:
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA:
        return false;
    default:
        return true;
    }
}

QString progressText(const char *text)
{
    return QCoreApplication::translate("progress", text);
}
} // namespace

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates est;
    est.estimatedBandwidth = static_cast<qint64>(_progressPerSec);
    if (_progressPerSec != 0) {
        // The result is in milliseconds but rounded to whole seconds: 5,000,000 bytes left at
        // 2,000,000 per second is 2.5 s and gives 3000. A rate close to zero would overflow the
        // conversion, hence the cap.
        const double seconds = (_total - _completed) / _progressPerSec;
        constexpr qint64 maximum = std::numeric_limits<qint64>::max();
        est.estimatedEta = seconds < static_cast<double>(maximum / 1000)
                ? static_cast<quint64>(std::llround(seconds)) * 1000
                : static_cast<quint64>(maximum);
    }
    return est;
}

void ProgressInfo::Progress::update()
{
    // The weight of the old rate grows towards 0.9 as _initialSmoothing decays, so early
    // measurements take effect quickly: at 1 the old rate weighs 0, at 0.7 it weighs 0.27, at 0.49
    // about 0.46. The difference counts as a rate per second only because the timer calls once a
    // second.
    const double smoothing = 0.9 * (1.0 - _initialSmoothing);
    _initialSmoothing *= 0.7;
    _progressPerSec
            = smoothing * _progressPerSec + (1.0 - smoothing) * static_cast<double>(_completed - _prevCompleted);
    _prevCompleted = _completed;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    // When a count falls, for instance from 80 to 30, the previous count is pulled down with it,
    // so the next update() sees no growth instead of a negative rate.
    _completed = std::min(completed, _total);
    _prevCompleted = std::min(_prevCompleted, _completed);
}

ProgressInfo::ProgressInfo()
{
    connect(&_updateEstimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    _currentItemsCompletedSize = 0;
    // These starting peaks must not be zero, since optimisticEta() and totalProgress() divide by
    // them.
    _maxBytesPerSecond = 2000000.0;
    _maxFilesPerSecond = 10.0;
    // The timer stays off after a reset until startEstimateUpdates() is called again.
    _updateEstimatesTimer.stop();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _updateEstimatesTimer.start(1000);
}

// Tells whether an item's bytes count besides the item itself. Directories, removals, renames and
// items that are or become virtual files count only as files.
bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    if (item.isDirectory())
        return false;
    switch (item._instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_CONFLICT:
    case VAzerEnums::VAZER_INSTRUCTION_SYNC:
    case VAzerEnums::VAZER_INSTRUCTION_NEW:
    case VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE:
        return item._type != VAzerEnums::ItemTypeVirtualFile
                && item._type != VAzerEnums::ItemTypeVirtualFileDehydration;
    default:
        return false;
    }
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!shouldCountProgress(item))
        return;
    _fileProgress._total += item._affectedItems;
    if (isSizeDependent(item))
        _sizeProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!shouldCountProgress(item))
        return;
    ProgressItem &entry = _currentItems[item._file];
    // The entry's old share is taken out before the item is replaced, because completedSize()
    // depends on the item, and the new share is added afterwards. Going from 300 to 500 bytes thus
    // changes the sum by 200.
    _currentItemsCompletedSize -= completedSize(entry);
    entry._item = item;
    entry._progress._total = item._size;
    entry._progress.setCompleted(completed);
    _currentItemsCompletedSize += completedSize(entry);
    recomputeCompletedSize();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!shouldCountProgress(item))
        return;
    const auto current = _currentItems.constFind(item._file);
    // An item may complete without ever having reported progress. If it did, its partial bytes
    // leave the sum before its full size is added below; a 1000-byte file with 600 bytes reported
    // adds 400, not 1000.
    if (current != _currentItems.cend()) {
        _currentItemsCompletedSize -= completedSize(*current);
        _currentItems.erase(current);
        // The hash keeps the room of the most items it ever held: the thousands of uploads that
        // an encrypted folder's commit completes together would hold it for the rest of the run.
        if (_currentItems.size() * 4 < _currentItems.capacity())
            _currentItems.squeeze();
    }
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedItems);
    if (isSizeDependent(item))
        _totalSizeOfCompletedJobs += item._size;
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

qint64 ProgressInfo::completedSize(const ProgressItem &entry)
{
    return isSizeDependent(entry._item) ? entry._progress._completed : 0;
}

void ProgressInfo::recomputeCompletedSize()
{
    // A sum kept up to date, not a walk over the items: a run may have thousands in flight.
    _sizeProgress.setCompleted(_totalSizeOfCompletedJobs + _currentItemsCompletedSize);
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    // An item that is not in flight yields the estimates of a default-constructed progress.
    return _currentItems.value(item._file)._progress.estimates();
}

void ProgressInfo::updateEstimates()
{
    _sizeProgress.update();
    _fileProgress.update();
    for (ProgressItem &entry : _currentItems)
        entry._progress.update();
    // The peaks are taken after the rates are renewed and only rise until the next reset().
    _maxFilesPerSecond = std::max(_maxFilesPerSecond, _fileProgress._progressPerSec);
    _maxBytesPerSecond = std::max(_maxBytesPerSecond, _sizeProgress._progressPerSec);
}

quint64 ProgressInfo::optimisticEta() const
{
    // File time and byte time are added, both at peak rates. At the starting peaks, 20 files and
    // 4,000,000 bytes left give 2 s + 2 s = 4000 ms.
    return static_cast<quint64>(static_cast<double>(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0
                                + static_cast<double>(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const Estimates file = _fileProgress.estimates();
    // A run that moves no content, such as one of deletions only, has just the file estimate.
    if (_sizeProgress._total == 0)
        return file;
    Estimates size = _sizeProgress.estimates();

    // Many small files at near the best file rate while bytes flow slowly: the byte estimate
    // alone would be far too pessimistic.
    const double nearMaxFps = std::clamp(
            (_fileProgress._progressPerSec - 0.5 * _maxFilesPerSecond) / (_maxFilesPerSecond * (0.8 - 0.5)), 0.0, 1.0);
    // This is 1 while bytes flow at 1% of their peak or less and falls to 0 at 10% of it.
    const double slowTransfer = 1.0
            - std::clamp((_sizeProgress._progressPerSec - 0.01 * _maxBytesPerSecond)
                                 / (_maxBytesPerSecond * (0.1 - 0.01)),
                         0.0, 1.0);
    // Both conditions must hold for the optimistic value to count. With peaks of 10 files and
    // 2,000,000 bytes per second, rates of 6.5 and 110,000 make both factors 0.5 and the weight
    // 0.25, so estimates of 100 s and 20 s blend to 80 s.
    const double beOptimistic = nearMaxFps * slowTransfer;
    size.estimatedEta = static_cast<quint64>((1.0 - beOptimistic) * static_cast<double>(size.estimatedEta)
                                             + beOptimistic * static_cast<double>(optimisticEta()));
    return size;
}

bool ProgressInfo::trustEta() const
{
    // An optimistic time of 4,000 ms accepts estimates below 400,000 ms. With nothing left to do
    // the right side is 0 and the answer is false.
    return totalProgress().estimatedEta < 100 * optimisticEta();
}

namespace Progress {

QString asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
        return progressText("Deleted");
    case VAzerEnums::VAZER_INSTRUCTION_RENAME:
    case VAzerEnums::VAZER_INSTRUCTION_EVAL_RENAME:
        return progressText("Moved to %1").arg(item._renameTarget);
    case VAzerEnums::VAZER_INSTRUCTION_NEW:
    case VAzerEnums::VAZER_INSTRUCTION_SYNC:
    case VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE:
        // The direction is tested first, so the virtual file texts appear only for items that are
        // not uploads.
        if (item._direction == SyncFileItem::Up)
            return progressText("Uploaded");
        if (item._type == VAzerEnums::ItemTypeVirtualFile)
            return progressText("Virtual file created");
        if (item._type == VAzerEnums::ItemTypeVirtualFileDehydration)
            return progressText("Replaced by virtual file");
        return progressText("Downloaded");
    case VAzerEnums::VAZER_INSTRUCTION_CONFLICT:
        return progressText("Server version downloaded, copied changed local file into conflict file");
    case VAzerEnums::VAZER_INSTRUCTION_IGNORE:
        return progressText("Ignored");
    case VAzerEnums::VAZER_INSTRUCTION_STAT_ERROR:
        return progressText("Filesystem access error");
    case VAzerEnums::VAZER_INSTRUCTION_ERROR:
        return progressText("Error");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA:
        return progressText("Updated local metadata");
    case VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT:
        return progressText("Server version downloaded, copied changed local file into case conflict conflict file");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_VFS_METADATA:
        return progressText("Updated local virtual files metadata");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return progressText("Updated end-to-end encryption metadata");
    default:
        return progressText("Unknown");
    }
}

// Unlike asResultString(), conflicts are worded by direction like other transfers, and an
// instruction not listed gives an empty string.
QString asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case VAzerEnums::VAZER_INSTRUCTION_REMOVE:
        return progressText("Deleting");
    case VAzerEnums::VAZER_INSTRUCTION_RENAME:
    case VAzerEnums::VAZER_INSTRUCTION_EVAL_RENAME:
        return progressText("Moving");
    case VAzerEnums::VAZER_INSTRUCTION_NEW:
    case VAzerEnums::VAZER_INSTRUCTION_CONFLICT:
    case VAzerEnums::VAZER_INSTRUCTION_SYNC:
    case VAzerEnums::VAZER_INSTRUCTION_TYPE_CHANGE:
    case VAzerEnums::VAZER_INSTRUCTION_CASE_CLASH_CONFLICT:
        return item._direction == SyncFileItem::Up ? progressText("Uploading") : progressText("Downloading");
    case VAzerEnums::VAZER_INSTRUCTION_IGNORE:
        return progressText("Ignoring");
    case VAzerEnums::VAZER_INSTRUCTION_STAT_ERROR:
    case VAzerEnums::VAZER_INSTRUCTION_ERROR:
        return progressText("Error");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_METADATA:
        return progressText("Updating local metadata");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_VFS_METADATA:
        return progressText("Updating local virtual files metadata");
    case VAzerEnums::VAZER_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return progressText("Updating end-to-end encryption metadata");
    default:
        return {};
    }
}

bool isWarningKind(SyncFileItem::Status status)
{
    // Relies on the order in which SyncFileItem::Status declares its values: a status placed
    // between these two becomes a warning too.
    return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
}

bool isIgnoredKind(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileIgnored;
}

} // namespace Progress

} // namespace HKV
