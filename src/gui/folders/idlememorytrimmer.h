#pragma once

#include <QObject>
#include <QTimer>

namespace HKV {

class ProgressInfo;

// Gives the memory a sync run freed back to the system once the program is idle. glibc keeps
// what the engine's threads and the run's transient data freed in its arenas, so after a large
// sync the program would otherwise hold it until it quits.
class IdleMemoryTrimmer : public QObject
{
    Q_OBJECT

public:
    // After the engine has let go of what a run touched, and its folder of what was reported
    // about it.
    static const int defaultIdleMs;

    explicit IdleMemoryTrimmer(int idleMs = defaultIdleMs, QObject *parent = nullptr);
    ~IdleMemoryTrimmer() override;

    // The program's resident size in bytes, 0 when it cannot be read.
    static qint64 residentBytes();

    // A run has ended and the wait for the program to idle runs.
    bool isTrimPending() const { return _idleTimer.isActive(); }

public Q_SLOTS:
    // Trims unless a sync runs.
    void trimIfIdle();

Q_SIGNALS:
    // After the trim; the resident sizes before and after it, in bytes.
    void trimmed(qint64 residentBefore, qint64 residentAfter);

private:
    void slotProgressInfo(const QString &folder, const HKV::ProgressInfo &progress);

    QTimer _idleTimer;
};

} // namespace HKV
