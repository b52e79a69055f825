#pragma once

#include "parvellsynclib.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>

namespace HKV {

class QuenmarkPropagator;
class PropagatorCompositeJob;

// A node of the job tree of one propagation run.
//
// Jobs are never started by their creator: the propagator repeatedly asks the root to schedule
// itself or one child, and each such call starts at most one job somewhere in the tree. A job
// emits finished() exactly once; the composite holding it then deletes it (deleteLater) and asks
// for another scheduling pass. The QObject parent of every job is the propagator.
class PARVELLSYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        // Stop now; no completion signal is needed.
        Synchronous = 0,
        // Stop, and emit abortFinished() when done.
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState { NotYetStarted = 0, Running = 1, Finished = 2 };
    Q_ENUM(JobState)

    enum JobParallelism {
        // Siblings may run at the same time.
        FullParallelism = 0,
        // No sibling may start while this job runs.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(QuenmarkPropagator *propagator);

    virtual JobParallelism parallelism() const;
    // The propagator lets extra jobs run beside those that answer true.
    virtual bool isLikelyFinishedQuickly();
    // Bytes that running downloads below this job will still write.
    virtual qint64 committedDiskSpace() const;

    // The composite holding this job; conflict handling appends follow-up uploads to it.
    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }
    PropagatorCompositeJob *associatedComposite() const { return _associatedComposite; }

    JobState state() const { return _state; }

    QuenmarkPropagator *propagator() const;

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

public Q_SLOTS:
    // The base emits abortFinished() at once for an asynchronous abort.
    virtual void abort(HKV::PropagatorJob::AbortType abortType);
    // Starts this job or one job below it; true when a job was started.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(HKV::SyncFileItem::Status status);
    void abortFinished(HKV::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    JobState _state = NotYetStarted;

private:
    PropagatorCompositeJob *_associatedComposite = nullptr;

    friend class PropagatorCompositeJob;
    friend class PropagateDirectory;
    friend class PropagateRootDirectory;
};

} // namespace HKV

Q_DECLARE_METATYPE(HKV::PropagatorJob::AbortType)
