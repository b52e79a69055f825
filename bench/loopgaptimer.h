#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// A 1 ms timer on the thread's event loop that keeps the longest gap between its ticks: how
// long the loop was blocked at most while it lived.
class LoopGapTimer
{
public:
    LoopGapTimer()
    {
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            _longestMs = std::max(_longestMs, _sinceTick.nsecsElapsed() / 1e6);
            _sinceTick.restart();
            ++_ticks;
        });
        _sinceTick.start();
        _ticker.start();
    }
    double longestMs() const { return _longestMs; }
    // After a few more ticks, so that the gap around the last work is counted.
    double longestMsAfterTicks(int ticks = 3)
    {
        const int until = _ticks + ticks;
        while (_ticks < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return _longestMs;
    }
    // Starts a new longest gap, from the last tick.
    void resetLongest() { _longestMs = 0; }

private:
    int _ticks = 0;
    QTimer _ticker;
    QElapsedTimer _sinceTick;
    double _longestMs = 0;
};
