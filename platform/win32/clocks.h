// The performance counter, the millisecond clocks and the processor's time-stamp counter, all
// read through one replaceable clock source so that tests can drive time by hand.
#pragma once

#include "platform/win32/types.h"

// Counter ticks since an arbitrary start; TRUE always (FALSE only for a null argument).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Ticks per second of that counter; constant while one clock source is installed.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
// The multimedia clock: milliseconds on the same time base as GetTickCount.
DWORD timeGetTime();

namespace platform
{
// Where the clocks above read their time. Every member may be called from any thread.
class ClockSource
{
public:
    virtual ~ClockSource() = default;
    virtual int64_t performanceCounter() = 0;
    virtual int64_t performanceFrequency() = 0;
    virtual uint32_t milliseconds() = 0;
    virtual uint64_t timeStampCounter() = 0;
};

// The monotonic system clock: a nanosecond performance counter (frequency 1e9); the time-stamp
// counter is the processor's own where there is one.
ClockSource& systemClock();
// Installs a source (null restores the system clock) and returns the previous one. The caller
// keeps the source alive while it is installed. Thread-safe.
ClockSource* setClockSource(ClockSource* source);
ClockSource& clockSource();

// The processor's time-stamp counter through the installed source.
uint64_t readTimeStampCounter();
} // namespace platform
