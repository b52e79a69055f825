#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace HKV {

// The progress record of one sync run of one folder: what the run will transfer, what it has
// done, which items are in flight, how fast it goes and how long it will take. The engine fills
// it from the propagator's signals and sends it on with every change; reused run after run.
class PARVELLSYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    enum Status { Starting = 0, Discovery = 1, Reconcile = 2, Propagation = 3, Done = 4 };
    Q_ENUM(Status)

    struct Estimates
    {
        // Units (bytes or files) per second.
        qint64 estimatedBandwidth = 0;
        // Remaining milliseconds.
        quint64 estimatedEta = 0;
    };

    // One counter with a smoothed rate.
    struct PARVELLSYNC_EXPORT Progress
    {
        Estimates estimates() const;
        qint64 completed() const { return _completed; }
        qint64 remaining() const { return _total - _completed; }
        // Once a second: folds the progress since the last call into the rate.
        void update();
        // Never above the total; a counter going back never shows a negative rate step.
        void setCompleted(qint64 completed);

        double _progressPerSec = 0;
        qint64 _prevCompleted = 0;
        // Start-up damping: the first second's progress is taken as the rate at once.
        double _initialSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();

    void reset();
    Status status() const { return _status; }
    void startEstimateUpdates();
    bool isUpdatingEstimates() const { return _updateEstimatesTimer.isActive(); }

    void adjustTotalsForFile(const SyncFileItem &item);
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    qint64 totalFiles() const { return _fileProgress._total; }
    qint64 completedFiles() const { return _fileProgress._completed; }
    qint64 currentFile() const { return completedFiles() + _currentItems.size(); }
    qint64 totalSize() const { return _sizeProgress._total; }
    qint64 completedSize() const { return _sizeProgress._completed; }

    Estimates fileProgress(const SyncFileItem &item) const;
    Estimates totalProgress() const;
    // The time left if files and bytes went at the best rates seen in this run.
    quint64 optimisticEta() const;
    // Whether the remaining time is worth showing.
    bool trustEta() const;

    // Items whose bytes count: files being created or changed, not virtual files.
    static bool isSizeDependent(const SyncFileItem &item);

    Status _status = Starting;
    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;

public Q_SLOTS:
    void updateEstimates();

private:
    void recomputeCompletedSize();
    static qint64 completedSize(const ProgressItem &entry);

    QTimer _updateEstimatesTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    qint64 _totalSizeOfCompletedJobs = 0;
    // The completed bytes of the size-dependent items in _currentItems.
    qint64 _currentItemsCompletedSize = 0;
    double _maxFilesPerSecond = 10.0;
    double _maxBytesPerSecond = 2000000.0;
};

namespace Progress {
// User-facing words for what was done with an item, and what is being done.
PARVELLSYNC_EXPORT QString asResultString(const SyncFileItem &item);
PARVELLSYNC_EXPORT QString asActionString(const SyncFileItem &item);
// Every status from FatalError to BlacklistedError.
PARVELLSYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
PARVELLSYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);
} // namespace Progress

} // namespace HKV
