// The three clocks and the counter period, against a clock driven by the test.
#include "common/include/RealTimer.h"
#include "common/include/TimeStat.h"

#include "TestClock.h"

#include <gtest/gtest.h>

TEST(Clocks, NewTimerSwallowsLongStepsAndNeverGoesBack)
{
    TestClock clock;
    newtimer::RealTimer timer;
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.0);
    clock.advanceMs(1000);
    EXPECT_DOUBLE_EQ(timer.getTime(), 1.0);
    clock.advanceMs(5000);   // a break in the debugger
    EXPECT_DOUBLE_EQ(timer.getTime(), 1.0);
    clock.advanceMs(500);
    EXPECT_DOUBLE_EQ(timer.getTime(), 1.5);   // as if the 5 s had not passed
    clock.advanceMs(-100);   // the source steps back
    EXPECT_DOUBLE_EQ(timer.getTime(), 1.5);
    clock.advanceMs(100);
    timer.setDebugMode(0);
    clock.advanceMs(5000);
    EXPECT_DOUBLE_EQ(timer.getTime(), 6.5);

    timer.freeze();
    clock.advanceMs(700);
    EXPECT_DOUBLE_EQ(timer.getTime(), 6.5);
    EXPECT_DOUBLE_EQ(timer.getTime(), 6.5);
    timer.unfreeze();
    clock.advanceMs(250);
    EXPECT_DOUBLE_EQ(timer.getTime(), 6.75);

    timer.initialize(10);
    clock.advanceMs(20);
    EXPECT_DOUBLE_EQ(timer.getTime(), 10.02);
}

TEST(Clocks, HighTimerOnThePerformanceCounter)
{
    TestClock clock;
    cpuTickPeriod = FrequencyMeasurer();
    hightimer::RealTimer timer;
    clock.advanceMs(250);
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.25);
    clock.advanceMs(-10);
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.25);
    clock.advanceMs(3000);   // above the maximum step
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.25);
    clock.advanceMs(1000);   // measured period now, equal to the reported one
    EXPECT_DOUBLE_EQ(timer.getTime(), 1.25);
    timer.setDebugMode(-1);
    clock.advanceMs(3000);
    EXPECT_DOUBLE_EQ(timer.getTime(), 4.25);

    timer.freeze();
    double frozen = timer.getTime();
    clock.advanceMs(500);
    EXPECT_DOUBLE_EQ(timer.getTime(), frozen);
    timer.unfreeze();   // starts again from 0
    clock.advanceMs(500);
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.5);
    cpuTickPeriod = FrequencyMeasurer();
}

TEST(Clocks, FrequencyMeasurer)
{
    TestClock clock;
    FrequencyMeasurer measurer;
    EXPECT_DOUBLE_EQ(measurer.get(), 1e-6);
    clock.advanceMs(999);
    EXPECT_DOUBLE_EQ(measurer.get(), 1e-6);
    // After the first second the counter is measured against the millisecond clock: a counter
    // that runs 1 % slow shows a longer period.
    FrequencyMeasurer slow;
    clock.advanceMs(2000);
    clock.counterOffset = -20000;
    EXPECT_NEAR(slow.get(), 2.0 / 1980000, 1e-15);
    // A counter that has not moved at all falls back to the reported period.
    clock.counterOffset = -2000000;
    EXPECT_DOUBLE_EQ(slow.get(), 1e-6);
}

TEST(Clocks, OldTimerOnTheTimeStampCounter)
{
    TestClock clock;
    clock.stepPerMillisecondRead = 1000;   // every reading of the millisecond clock moves 1 ms on
    oldtimer::RealTimer timer;             // measures the 3 MHz counter once
    EXPECT_NEAR(oldtimer::RealTimer::theFrequency, 3e6, 3e6 * 1e-3);
    double frequency = 0;
    oldtimer::RealTimer::getTicksFrequency(frequency);
    EXPECT_NEAR(frequency, 3e6, 3e6 * 1e-3);
    clock.stepPerMillisecondRead = 0;
    oldtimer::RealTimer::theFrequency = 3e6;
    timer.initialize();
    clock.advanceMs(500);
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.5);
    clock.advanceMs(1500);   // above the maximum step of 1 s: nothing added
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.5);
    clock.advanceMs(-100);
    EXPECT_DOUBLE_EQ(timer.getTime(), 0.5);
    timer.setDebugMode(0);
    clock.advanceMs(1600);
    EXPECT_DOUBLE_EQ(timer.getTime(), 2.1);
    int64_t ticks = 0;
    oldtimer::RealTimer::getTicks(ticks);
    EXPECT_EQ(ticks, clock.now * 3);
}

TEST(Clocks, GlobalPointersStartNull)
{
    EXPECT_EQ(newtimer::globalRealTimer, nullptr);
    EXPECT_EQ(hightimer::globalRealTimer, nullptr);
    EXPECT_EQ(oldtimer::globalRealTimer, nullptr);
}

TEST(TimeStatTest, ScopesAddTheirElapsedTime)
{
    TestClock clock;
    TimeStat stat;
    EXPECT_EQ(stat.minimum, 1e100);
    for (int64_t ms : {200, 400})
    {
        TimeStatScope scope(stat);
        clock.advanceMs(ms);
    }
    EXPECT_DOUBLE_EQ(stat.total, 0.6);
    EXPECT_EQ(stat.calls, 2);
    EXPECT_DOUBLE_EQ(stat.average, 0.3);
    EXPECT_DOUBLE_EQ(stat.maximum, 0.4);
    EXPECT_DOUBLE_EQ(stat.minimum, 0.2);
    TimeStat none;
    none.updateAverage();
    EXPECT_EQ(none.average, 0.0);
}
