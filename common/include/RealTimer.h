// Real-time clocks: seconds as a double from a start value, never running backwards, with a
// maximum step that swallows long pauses (as after a break in a debugger).
#pragma once

#include "platform/win32/sync.h"

#include <cstdint>

// Seconds per tick of the performance counter, measured against the millisecond clock.
class FrequencyMeasurer
{
public:
    FrequencyMeasurer();
    // The counter's reported period during the first second; afterwards the measured one.
    double get() const;

private:
    int64_t startCounter;
    uint32_t startTick;
};

// Made before main; the high-resolution clocks convert with it.
extern FrequencyMeasurer cpuTickPeriod;

namespace newtimer
{
// On the millisecond tick count. One thread per clock.
class RealTimer
{
public:
    RealTimer();
    void initialize(double time);
    double getTime();
    void freeze();
    void unfreeze();
    // Steps above `maxStep` seconds are swallowed; 0 or less turns the check off.
    void setDebugMode(double maxStep);

private:
    double baseTime;
    uint32_t lastTick;
    bool frozen;
    double lastReading;
    double maxStep;
};
extern RealTimer* globalRealTimer;
} // namespace newtimer

namespace hightimer
{
// On the performance counter. One thread per clock.
class RealTimer
{
public:
    RealTimer();
    void initialize(double time);
    double getTime();
    void freeze();
    // The running time starts again from 0.
    void unfreeze();
    void setDebugMode(double maxStep);

private:
    double baseTime;
    int64_t lastCounter;
    int64_t frequency;
    bool frozen;
    double currentTime;
    double maxStep;
};
extern RealTimer* globalRealTimer;
} // namespace hightimer

namespace oldtimer
{
// On the processor's time-stamp counter; getTime is thread-safe (one lock for all these clocks).
class RealTimer
{
public:
    // The first clock measures the counter's frequency (10 samples over about 1.5 s).
    RealTimer();
    void initialize();
    double getTime();
    void setDebugMode(double maxStep);

    static void getTicks(int64_t& ticks);
    // Counter ticks per second, measured against the multimedia clock.
    static void getTicksFrequency(double& frequency);

    static double theFrequency;

private:
    double time;
    int64_t lastCounter;
    double maxStep;
};
extern RealTimer* globalRealTimer;
} // namespace oldtimer
