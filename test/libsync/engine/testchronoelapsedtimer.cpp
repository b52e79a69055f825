/*
 * Checks the timer in its three states, never started, running and stopped, and the text its
 * durations are printed as. Where time has to pass, the tests poll the clock instead of sleeping
 * for a fixed time.
 */
#include "chronoelapsedtimer.h"

#include <QTest>

using namespace HKV::Utility;
using namespace std::chrono_literals;
using Clock = ChronoElapsedTimer::Clock;

class TestChronoElapsedTimer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notStartedIsForever()
    {
        ChronoElapsedTimer timer(false);
        QVERIFY(!timer.isStarted());
        QCOMPARE(timer.duration(), Clock::duration::max());
        // Stopping a timer that never started must not give it a finite duration.
        timer.stop();
        QCOMPARE(timer.duration(), Clock::duration::max());

        timer.reset();
        QVERIFY(timer.isStarted());
        QVERIFY(timer.duration() < 1h);
    }

    void stoppedStaysConstant()
    {
        ChronoElapsedTimer timer(true);
        timer.stop();
        const auto frozen = timer.duration();
        const auto before = Clock::now();
        // Lets the clock move on by more than a millisecond, so a timer still running would show a
        // different duration.
        QTRY_VERIFY(Clock::now() - before > 1ms);
        QCOMPARE(timer.duration(), frozen);

        // reset() forgets the stop: the timer counts again.
        timer.reset();
        const auto running = timer.duration();
        QTRY_VERIFY(timer.duration() > running);
    }

    void printsItsParts_data()
    {
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<QString>("text");
        // The sum counts microseconds, hence the factor 1000. The 999 µs are cut off, not rounded
        // up to 5ms.
        QTest::newRow("every unit") << qint64((1h + 2min + 3s + 4ms + 999us).count() * 1000)
                                    << "duration(1h, 2min, 3s, 4ms)";
        QTest::newRow("zero") << qint64(0) << "duration(0h, 0min, 0s, 0ms)";
        // 125 minutes are 2 × 60 + 5.
        QTest::newRow("minutes carry into hours")
                << qint64(std::chrono::nanoseconds(125min).count()) << "duration(2h, 5min, 0s, 0ms)";
    }
    void printsItsParts()
    {
        QFETCH(qint64, nanoseconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(std::chrono::nanoseconds(nanoseconds)), text);
    }

    void streamsWithoutSpaces()
    {
        ChronoElapsedTimer timer(true);
        timer.stop();
        QString text;
        QDebug(&text) << "took" << timer << "end";
        // The milliseconds are left open, as they depend on the run.
        QVERIFY2(text.startsWith(QStringLiteral("took duration(0h, 0min, 0s, ")), qPrintable(text));
        QVERIFY2(text.trimmed().endsWith(QStringLiteral("ms) end")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestChronoElapsedTimer)
#include "testchronoelapsedtimer.moc"
