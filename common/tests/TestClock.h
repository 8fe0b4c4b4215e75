// Test helper: a clock source driven by hand, installed while the object lives.
#pragma once

#include "platform/win32/clocks.h"

#include <atomic>

class TestClock : public platform::ClockSource
{
public:
    // Microseconds; the performance counter runs at 1 MHz, the time-stamp counter at 3 MHz.
    std::atomic<int64_t> now{5000000};
    // Added to the performance counter only, to make it run apart from the millisecond clock.
    std::atomic<int64_t> counterOffset{0};
    // Added to `now` at every reading of the millisecond clock (for busy waits).
    std::atomic<int64_t> stepPerMillisecondRead{0};

    TestClock() : previous_(platform::setClockSource(this)) {}
    ~TestClock() override { platform::setClockSource(previous_); }

    void advanceMs(int64_t ms) { now += ms * 1000; }
    int64_t performanceCounter() override { return now + counterOffset; }
    int64_t performanceFrequency() override { return 1000000; }
    uint32_t milliseconds() override
    {
        now += stepPerMillisecondRead;
        return static_cast<uint32_t>(now / 1000);
    }
    uint64_t timeStampCounter() override { return static_cast<uint64_t>(now) * 3; }

private:
    platform::ClockSource* previous_;
};
