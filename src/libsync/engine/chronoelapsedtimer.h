#pragma once

#include "parvellsynclib.h"

#include <QDebug>

#include <chrono>

namespace HKV::Utility {

// Elapsed time on the monotonic clock, with an explicit started state: a timer that was never
// started reports the largest duration, so "less than X has passed" fails until reset().
class PARVELLSYNC_EXPORT ChronoElapsedTimer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ChronoElapsedTimer(bool start = true);

    bool isStarted() const { return _started; }
    void reset();
    // Freezes duration(); also on a timer that is not started.
    void stop();
    Clock::duration duration() const;

private:
    Clock::time_point _start;
    Clock::time_point _end; // the clock's zero point: not stopped
    bool _started = false;
};

// "duration(1h, 2min, 3s, 4ms)": each unit truncated, then taken off before the next.
PARVELLSYNC_EXPORT QString durationText(ChronoElapsedTimer::Clock::duration duration);
PARVELLSYNC_EXPORT QDebug operator<<(QDebug debug, const ChronoElapsedTimer &timer);

} // namespace HKV::Utility
