// The model clock on a test clock: acceleration, pauses, constant steps, stop times and the pull
// back of the scheduler on a pause.
#include "TimerTestSupport.h"

#include "common/include/RealTimer.h"
#include "common/tests/TestClock.h"
#include "world/Source/wTime/ModelClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace timertest;
using ::testing::ElementsAre;
using wTimeDetail::settings;

namespace
{
class ModelClockTest : public TimerTest
{
protected:
    void SetUp() override
    {
        TimerTest::SetUp();
        // Puts back a default FrequencyMeasurer before each test, and again in TearDown, so no
        // measured period carries from one test into the next.
        cpuTickPeriod = FrequencyMeasurer();
        real.setDebugMode(-1);
        // Update reads real time through this global; the test without a real clock clears it to
        // show that then only constant steps advance.
        hightimer::globalRealTimer = &real;
    }
    void TearDown() override
    {
        // Both globals are cleared so a later test never sees a pointer to this fixture's timer or
        // to a clock that lived inside a finished test.
        hightimer::globalRealTimer = nullptr;
        ModelClock::globalClock = nullptr;
        cpuTickPeriod = FrequencyMeasurer();
        TimerTest::TearDown();
    }
    // Truncates to whole milliseconds, so a step of 0.001 s moves the test clock by one
    // millisecond and anything shorter does not move it at all.
    void advance(double seconds) { clock.advanceMs(static_cast<int64_t>(seconds * 1000)); }

    // Read later as clock.now / 1e6 to get the current real time in seconds.
    TestClock clock;
    hightimer::RealTimer real;
};

TEST_F(ModelClockTest, StartsPausedAndRunsAtItsAcceleration)
{
    advance(3);
    ModelClock m;
    EXPECT_TRUE(m.IsPaused());
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 0.0);
    // The real start is the test clock at construction, three seconds after the first advance, and
    // no real time has elapsed yet.
    EXPECT_DOUBLE_EQ(m.GetRealStart(), 3.0);
    EXPECT_DOUBLE_EQ(m.GetRealElapsed(), 0.0);
    advance(1);
    m.Update();
    // The clock is still paused, so the second of real time adds nothing.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 0.0);

    m.Resume();
    EXPECT_DOUBLE_EQ(m.GetRealResumeTime(), 4.0);
    m.SetAcceleration(4);
    advance(0.5);
    EXPECT_DOUBLE_EQ(m.GetRealElapsed(), 0.5);
    m.Update();
    // Half a real second at acceleration 4 gives 2 model seconds; the step reports the same 2 and
    // the real reference moves to 4 + 0.5 = 4.5.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 2.0);
    EXPECT_DOUBLE_EQ(m.GetStep(), 2.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 4.5);

    // Advance takes real seconds: 0.25 at acceleration 4 adds one model second, and the step then
    // reports only that second.
    m.Advance(0.25);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 3.0);
    EXPECT_DOUBLE_EQ(m.GetStep(), 1.0);

    // With false the clock keeps running; the first argument becomes the real reference, the
    // second both the start and the current model time, and the acceleration returns to 1.
    m.Reset(10.0, 7.0, false);
    EXPECT_DOUBLE_EQ(m.GetStartModelTime(), 7.0);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 7.0);
    EXPECT_DOUBLE_EQ(m.GetAcceleration(), 1.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 10.0);
    EXPECT_FALSE(m.IsPaused());
}

TEST_F(ModelClockTest, APauseDoesNotAdvanceTheModelTime)
{
    ModelClock m;
    m.Resume();
    advance(2);
    m.Update();
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 2.0);
    advance(0.5);
    m.Pause();
    EXPECT_DOUBLE_EQ(m.GetRealPauseTime(), 2.5);
    advance(10);
    m.Update();
    // The ten seconds spent paused are not counted.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 2.0);
    m.Resume();
    advance(1);
    m.Update();
    // the half second before the pause and the second after it
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 3.5);
}

TEST_F(ModelClockTest, AConstantStepIgnoresTheRealClock)
{
    settings().constTimeStep = 0.02;
    ModelClock m;
    m.Resume();
    m.SetAcceleration(2);
    // Real steps of zero, five seconds and one millisecond all give the same model step of 0.02 ×
    // 2 = 0.04.
    for (double realStep : {0.0, 5.0, 0.001})
    {
        advance(realStep);
        const double before = m.GetModelTime();
        m.Update();
        EXPECT_NEAR(m.GetModelTime() - before, 0.04, 1e-12);
    }
}

TEST_F(ModelClockTest, StopTimesClampTheClockThenPauseIt)
{
    settings().stopTimes.push(60);
    ModelClock m;
    m.Reset(0.0, 59.5, false);
    // From 59.5 at real reference 0, 1.5 real seconds would give 61, but the clock clamps at the
    // stop time 60 and sets the reference to the real moment 60 was reached, 0 + 0.5.
    advance(1.5);   // would reach 61
    m.Update();
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 60.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 0.5);   // the moment 60 was reached
    EXPECT_FALSE(m.IsPaused());
    EXPECT_TRUE(wTime::GetStopTimes().empty());
    // The stop time has already been removed, and only this next update pauses the clock.
    advance(1);
    m.Update();
    EXPECT_TRUE(m.IsPaused());
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 60.0);
    m.Resume();
    advance(1);
    m.Update();
    EXPECT_GT(m.GetModelTime(), 60.0);

    // met smallest first
    settings().stopTimes.push(30);
    settings().stopTimes.push(10);
    // The reference sits 5 ms before now, so updates land at 1.005, 2.005 and so on; none lands
    // exactly on 10 or 30, and each is caught by the clamp, e.g. 10.005 becomes 10.
    m.Reset(clock.now / 1e6 - 5e-3, 0.0, false);
    std::vector<double> met;
    // The 200-iteration bound ends the loop even if a stop time is never met.
    for (int i = 0; i < 200 && met.size() < 2; ++i)
    {
        advance(1);
        m.Update();
        if (m.IsPaused())
        {
            met.push_back(m.GetModelTime());
            m.Resume();
        }
    }
    // The stop times were pushed as 30 then 10 but are met in ascending order.
    EXPECT_THAT(met, ElementsAre(10.0, 30.0));
}

TEST_F(ModelClockTest, AccelerationSteps)
{
    struct Case
    {
        double from, up, down;
    };
    // For example, 1 speeds up to 2 and slows down to 0.5; 0.015625 slows down to itself because
    // it is the slowest step.
    const std::vector<Case> cases = {
        {100, 200, 90}, {150, 250, 50}, {20, 30, 19}, {50, 60, 40}, {1, 2, 0.5}, {5, 6, 4},
        {0.5, 1, 0.25}, {0.03125, 0.0625, 0.015625}, {0.015625, 0.03125, 0.015625},
        // set below the slowest step, slowing down brings it up to that step
        {0.01, 0.02, 0.015625},
    };
    ModelClock m;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        m.SetAcceleration(c.from);
        m.SpeedUp();
        EXPECT_DOUBLE_EQ(m.GetAcceleration(), c.up);
        m.SetAcceleration(c.from);
        m.SlowDown();
        EXPECT_DOUBLE_EQ(m.GetAcceleration(), c.down);
    }
    // Zero, negative, NaN and values below 0.01 are all raised to 0.01.
    for (double tooSmall : {0.0, -3.0, 0.005, std::nan("")})
    {
        m.SetAcceleration(tooSmall);
        EXPECT_DOUBLE_EQ(m.GetAcceleration(), 0.01);
    }
}

TEST_F(ModelClockTest, RewindStaysWithinTheLastUpdate)
{
    ModelClock m;
    m.Resume();
    m.SetAcceleration(2);
    advance(1);
    m.Update();   // 0 -> 2, real reference 1
    for (double outside : {3.0, -1.0, std::nan("")})
    {
        SCOPED_TRACE(outside);
        // Each of these is refused: 3 is more than the 2 model seconds of the last update, and -1
        // and NaN are outside it too; time and reference stay unchanged.
        m.Rewind(outside);
        EXPECT_DOUBLE_EQ(m.GetModelTime(), 2.0);
        EXPECT_DOUBLE_EQ(m.GetRealReference(), 1.0);
    }
    // Going back one model second at acceleration 2 moves the real reference back by 1 / 2 = 0.5,
    // from 1 to 0.5.
    m.Rewind(1.0);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 1.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 0.5);
    m.Pause();
    // While paused a rewind changes nothing.
    m.Rewind(0.5);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 1.0);

    // the time goes back at the acceleration of the update, not at one set after it
    m.Resume();
    advance(1);
    // From model 1 at real reference 0.5, 1.5 real seconds at acceleration 2 give 3 model seconds,
    // ending at 4.
    m.Update();   // 1 -> 4 at 2, real reference 2
    m.SetAcceleration(5);
    // 2 model seconds are divided by the update's acceleration of 2, not the new 5, so the
    // reference goes from 2 to 1.
    m.Rewind(2.0);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 2.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 1.0);

    // right after a reset the previous acceleration is defined
    ModelClock fresh;
    fresh.Reset(0.0, 5.0, false);
    // With no update since the reset, a rewind of 5 leaves both the model time and the reference
    // at their reset values.
    fresh.Rewind(5.0);
    EXPECT_DOUBLE_EQ(fresh.GetModelTime(), 5.0);
    EXPECT_DOUBLE_EQ(fresh.GetRealReference(), 0.0);
}

// A pause from inside an event ends the step there, and the clock goes back to the event's time.
TEST_F(ModelClockTest, APauseDuringAStepPullsTheStepAndTheClockBack)
{
    ModelClock m;
    ModelClock::globalClock = &m;
    m.Resume();
    advance(5.5);
    // The pauser's event at 5.2 pauses the clock, so the later probe at 5.3 does not run in this
    // step even though the clock had reached 5.5.
    m.Update();   // 0 -> 5.5
    Probe* pauser = probe("pauser", 5.2);
    pauser->onEvent = [&](Probe&) { m.Pause(); };
    pauser->PutToSleep();
    probe("later", 5.3)->PutToSleep();
    wTime::Step(m.GetModelTime());
    EXPECT_THAT(journal, ElementsAre("pauser@5.200"));
    EXPECT_DOUBLE_EQ(wTime::getStepTarget(), 5.2);
    // Both the step target and the scheduler's time end at the pausing event, and through the
    // global pointer the clock itself is pulled back to 5.2.
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 5.2);
    EXPECT_TRUE(m.IsPaused());
    EXPECT_NEAR(m.GetModelTime(), 5.2, 1e-12);
    m.Resume();
    advance(0.1);
    // After 0.1 s the clock is at about 5.3, so the second step reaches the later probe.
    m.Update();
    wTime::Step(m.GetModelTime());
    EXPECT_THAT(journal, ElementsAre("pauser@5.200", "later@5.300"));

    // without a global clock the step is still pulled back
    ModelClock::globalClock = nullptr;
    Probe* again = probe("again", 6.0);
    again->onEvent = [&](Probe&) { m.Pause(); };
    again->PutToSleep();
    m.Resume();
    advance(1.0);
    m.Update();
    // The clock had reached about 6.3, yet the scheduler still stops at 6.0 and the clock is
    // paused.
    wTime::Step(m.GetModelTime());
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 6.0);
    EXPECT_TRUE(m.IsPaused());
}

TEST_F(ModelClockTest, WithoutARealClockOnlyConstantStepsAdvance)
{
    hightimer::globalRealTimer = nullptr;
    ModelClock m;
    m.Resume();
    advance(3);
    m.Update();
    // Three real seconds add nothing because no real timer is installed.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 0.0);
    settings().constTimeStep = 0.5;
    m.Reset(0.0, 0.0, false);
    m.Update();
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 0.5);
}
// So do steps the clock cannot add even once without leaving the times the scheduler takes.
TEST_F(ModelClockTest, NonFiniteConstantStepsLeaveTheRealClockInCharge)
{
    // Infinite, NaN and very large steps such as 1e306 are ignored, and the clock follows real
    // time at acceleration 1, reaching 1 and then 2.
    for (double step : {HUGE_VAL, -HUGE_VAL, std::nan(""), 1e308, 1e306})
    {
        SCOPED_TRACE(step);
        settings().constTimeStep = step;
        ModelClock m;
        m.Resume();
        for (double expected : {1.0, 2.0})
        {
            advance(1);
            m.Update();
            EXPECT_DOUBLE_EQ(m.GetModelTime(), expected);
        }
    }
}

// However it is driven, the clock stays at times the scheduler takes: a step follows it there and a
// pause finds the two in agreement; a usual acceleration then moves it on.
TEST_F(ModelClockTest, TheClockStaysWhereTheSchedulerCanFollow)
{
    struct Drive
    {
        const char* name;
        double constantStep;
        std::function<void(ModelClock&)> apply;
    };
    const std::vector<Drive> drives = {
        {"a constant step", 1e305, [](ModelClock&) {}},
        {"a large acceleration", 0.0, [](ModelClock& m) { m.SetAcceleration(1e304); }},
        {"an endless acceleration", 0.0, [](ModelClock& m) { m.SetAcceleration(HUGE_VAL); }},
        {"a large advance", 0.0, [](ModelClock& m) { m.Advance(1e306); }},
        {"an endless rewind", 0.0, [](ModelClock& m) { m.Rewind(HUGE_VAL); }},
    };
    for (const Drive& drive : drives)
    {
        SCOPED_TRACE(drive.name);
        reset();
        // Each drive begins after reset() with its own constant step; zero means no constant step.
        settings().constTimeStep = drive.constantStep;
        ModelClock m;
        ModelClock::globalClock = &m;
        m.Resume();
        for (int i = 0; i < 40; ++i)
        {
            drive.apply(m);
            advance(1);
            m.Update();
            // After every update the model time must be one that wTime::RoundedTime accepts,
            // before the scheduler steps to it.
            ASSERT_TRUE(wTime::RoundedTime(m.GetModelTime())) << m.GetModelTime();
            wTime::Step(m.GetModelTime());
        }
        m.Pause();
        const double clockTime = m.GetModelTime();
        // The tolerance is relative (1e-12 of the time) plus one millisecond, since the times can
        // be near 1e305.
        EXPECT_NEAR(wTime::getModelTime(), clockTime, std::abs(clockTime) * 1e-12 + 1e-3);
        // With the constant step of 1e305 the scheduler must have gone past 1e304; for the other
        // drives it only has to have moved above zero.
        EXPECT_GT(wTime::getModelTime(), drive.constantStep > 0 ? 1e304 : 0.0);

        m.SetAcceleration(1);
        m.Resume();
        advance(1);
        m.Update();
        // Back at acceleration 1 the clock stays finite and does not fall behind where it was
        // paused.
        EXPECT_TRUE(std::isfinite(m.GetModelTime()));
        EXPECT_GE(m.GetModelTime(), clockTime);
        ModelClock::globalClock = nullptr;
    }
    // nor does a reset start it where the scheduler could not follow
    ModelClock m;
    // A reset to 1e306 is refused entirely: both the start time and the model time stay at 0.
    m.Reset(0.0, 1e306, false);
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 0.0);
    EXPECT_DOUBLE_EQ(m.GetStartModelTime(), 0.0);
}

// An update that lands exactly on a stop time stops there; the next one pauses the clock.
TEST_F(ModelClockTest, AnUpdateLandingOnAStopTimeStops)
{
    settings().constTimeStep = 0.5;
    settings().stopTimes.push(10.0);
    ModelClock m;
    m.Reset(0.0, 9.0, false);
    // Two constant steps of 0.5 from 9 land exactly on 10; the reference advances by 1.0 with
    // them, although the test clock never moves.
    m.Update();
    m.Update();
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 10.0);
    EXPECT_DOUBLE_EQ(m.GetRealReference(), 1.0);
    EXPECT_TRUE(wTime::GetStopTimes().empty());
    m.Update();
    EXPECT_TRUE(m.IsPaused());
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 10.0);
}

TEST_F(ModelClockTest, StopTimesAlreadyPassedAreDropped)
{
    // -5 and 1 lie before the reset time 2 and are dropped; only 10 remains to clamp.
    for (double t : {-5.0, 10.0, 1.0}) settings().stopTimes.push(t);
    ModelClock m;
    m.Reset(0.0, 2.0, false);
    advance(1);
    m.Update();
    // The update is not held back by the dropped stop times and covers the full second.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 3.0);
    EXPECT_DOUBLE_EQ(m.GetStep(), 1.0);
    advance(10);
    m.Update();
    // From 3, ten real seconds would reach 13, but the clock is clamped at 10 and the last stop
    // time is consumed.
    EXPECT_DOUBLE_EQ(m.GetModelTime(), 10.0);
    EXPECT_TRUE(wTime::GetStopTimes().empty());
}
} // namespace
