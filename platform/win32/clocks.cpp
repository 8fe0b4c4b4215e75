// Clocks over the monotonic system clock, or a source installed by a test.
#include "platform/win32/clocks.h"

#include <atomic>
#include <chrono>
#include <ctime>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace
{
int64_t monotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds scaled to nanoseconds plus the remainder; an int64 holds this for about 292 years of
    // uptime.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class SystemClock final : public platform::ClockSource
{
public:
    int64_t performanceCounter() override { return monotonicNanoseconds(); }
    int64_t performanceFrequency() override { return 1000000000; }
    // Truncating to 32 bits makes the count wrap every 2^32 milliseconds, about 49.7 days.
    uint32_t milliseconds() override { return static_cast<uint32_t>(monotonicNanoseconds() / 1000000); }
    uint64_t timeStampCounter() override
    {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        // Without the x86 instruction, the nanosecond count is returned, which still only
        // increases.
        return static_cast<uint64_t>(monotonicNanoseconds());
#endif
    }
};

// Null means no test source is installed, and every clock reads systemClock().
std::atomic<platform::ClockSource*> installed{nullptr};
} // namespace

namespace platform
{
ClockSource& systemClock()
{
    // A function-local static is built once on first use, and its initialization is synchronized
    // across threads by the language.
    static SystemClock clock;
    return clock;
}

ClockSource* setClockSource(ClockSource* source)
{
    ClockSource* previous = installed.exchange(source);
    // When nothing was installed, the system clock is reported as the previous source, so passing
    // the result back reinstalls an equivalent source.
    return previous ? previous : &systemClock();
}

ClockSource& clockSource()
{
    ClockSource* source = installed.load();
    // One atomic load per reading, so each reading comes from a single source even while another
    // thread swaps it.
    return source ? *source : systemClock();
}

uint64_t readTimeStampCounter()
{
    return clockSource().timeStampCounter();
}
} // namespace platform

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) return FALSE;
    count->QuadPart = platform::clockSource().performanceCounter();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    frequency->QuadPart = platform::clockSource().performanceFrequency();
    return TRUE;
}

DWORD GetTickCount()
{
    return platform::clockSource().milliseconds();
}

DWORD timeGetTime()
{
    return platform::clockSource().milliseconds();
}
