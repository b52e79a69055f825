/*
 * Measures elapsed time between a start and either a stop or now. The end point doubles as the
 * stopped flag, so reset() has to clear it as well as set a new start.
 */
#include "chronoelapsedtimer.h"

namespace HKV::Utility {

ChronoElapsedTimer::ChronoElapsedTimer(bool start)
    : _start(Clock::now())
    , _started(start)
{ }

void ChronoElapsedTimer::reset()
{
    _start = Clock::now();
    _end = {};
    _started = true;
}

void ChronoElapsedTimer::stop()
{
    _end = Clock::now();
}

ChronoElapsedTimer::Clock::duration ChronoElapsedTimer::duration() const
{
    // Tested before the end point, so a timer that was never started reports the maximum even
    // after stop().
    if (!_started)
        return Clock::duration::max();
    if (_end != Clock::time_point())
        return _end - _start;
    return Clock::now() - _start;
}

QString durationText(ChronoElapsedTimer::Clock::duration duration)
{
    using namespace std::chrono;
    // For 3723004 ms the steps take off 1 h, then 2 min, then 3 s, and 4 ms remain.
    auto rest = duration;
    const auto h = duration_cast<hours>(rest);
    rest -= h;
    const auto min = duration_cast<minutes>(rest);
    rest -= min;
    const auto s = duration_cast<seconds>(rest);
    rest -= s;
    const auto ms = duration_cast<milliseconds>(rest);
    return QStringLiteral("duration(%1h, %2min, %3s, %4ms)")
            .arg(h.count())
            .arg(min.count())
            .arg(s.count())
            .arg(ms.count());
}

QDebug operator<<(QDebug debug, const ChronoElapsedTimer &timer)
{
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << durationText(timer.duration());
    return debug;
}

} // namespace HKV::Utility
