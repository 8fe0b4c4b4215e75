// The three real-time clocks and the counter period measurer.
#include "common/include/RealTimer.h"

#include "platform/win32/clocks.h"

#include <mutex>

namespace
{
int64_t counterNow()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

int64_t counterFrequency()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}
} // namespace

// Built with this file's statics, so its one-second window opens then.
FrequencyMeasurer cpuTickPeriod;

FrequencyMeasurer::FrequencyMeasurer() : startCounter(counterNow()), startTick(GetTickCount()) {}

double FrequencyMeasurer::get() const
{
    // Unsigned subtraction keeps the elapsed milliseconds right across a GetTickCount wrap.
    uint32_t elapsed = GetTickCount() - startTick;
    int64_t counted = counterNow() - startCounter;
    // A counter that has not moved would divide by zero; its reported period is the better answer.
    if (elapsed < 1000 || counted <= 0) return 1.0 / static_cast<double>(counterFrequency());
    // For example, 2000 ms over 20,000,000 counts gives 2.0 / 2e7 = 1e-7 seconds per count.
    return elapsed * 0.001 / static_cast<double>(counted);
}

namespace newtimer
{
RealTimer* globalRealTimer = nullptr;

RealTimer::RealTimer() : baseTime(0), lastTick(0), frozen(false), lastReading(0), maxStep(2.0)
{
    initialize(0);
}

void RealTimer::initialize(double t)
{
    baseTime = t;
    lastTick = GetTickCount();
    lastReading = t;
}

double RealTimer::getTime()
{
    if (frozen) return baseTime;
    // With baseTime 0, 1500 ms since lastTick reads 1.5; the cast keeps the difference right
    // across a tick count wrap.
    double t = static_cast<uint32_t>(GetTickCount() - lastTick) / 1000.0 + baseTime;
    double d = t - lastReading;
    if (d < 0) return lastReading;
    if (maxStep > 0 && d > maxStep)
    {
        // A jump larger than maxStep is taken out of baseTime, so the next reading continues from
        // lastReading; a maxStep of zero or less allows any step.
        baseTime -= d;
        return lastReading;
    }
    lastReading = t;
    return t;
}

void RealTimer::freeze()
{
    // While frozen, getTime returns the reading captured here.
    if (!frozen) baseTime = getTime();
    frozen = true;
}

void RealTimer::unfreeze()
{
    if (!frozen) return;
    // Restarting from the current tick leaves the frozen span out of later readings.
    lastTick = GetTickCount();
    frozen = false;
    lastReading = 0;
}

void RealTimer::setDebugMode(double step)
{
    maxStep = step;
}
} // namespace newtimer

namespace hightimer
{
RealTimer* globalRealTimer = nullptr;

RealTimer::RealTimer()
    : baseTime(0), lastCounter(0), frequency(counterFrequency()), frozen(false), currentTime(0), maxStep(2.0)
{
    initialize(0);
}

void RealTimer::initialize(double t)
{
    baseTime = t;
    lastCounter = counterNow();
    currentTime = t;
}

double RealTimer::getTime()
{
    if (frozen) return baseTime;
    int64_t now = counterNow();
    // Time is accumulated per call: counts since the last call times the measured counter period,
    // added to currentTime.
    double r = static_cast<double>(now - lastCounter) * cpuTickPeriod.get() + currentTime;
    // lastCounter moves before the checks, so a backward or oversized step is dropped, not carried
    // into the next reading.
    lastCounter = now;
    double d = r - currentTime;
    if (d < 0) return currentTime;
    if (maxStep > 0 && d > maxStep)
    {
        baseTime -= d;
        return currentTime;
    }
    currentTime = r;
    return currentTime;
}

void RealTimer::freeze()
{
    if (!frozen) baseTime = getTime();
    frozen = true;
}

void RealTimer::unfreeze()
{
    if (!frozen) return;
    lastCounter = counterNow();
    frozen = false;
    currentTime = 0;
}

void RealTimer::setDebugMode(double step)
{
    maxStep = step;
}
} // namespace hightimer

namespace oldtimer
{
RealTimer* globalRealTimer = nullptr;
double RealTimer::theFrequency = 0;

namespace
{
CRITICAL_SECTION timeSection;
std::once_flag measured;
} // namespace

// Full precision: the differences are taken in long double (the 64-bit mantissa of the
// floating-point unit's full precision), whatever unit the compiler uses for double.
RealTimer::RealTimer() : time(0), lastCounter(0), maxStep(1.0)
{
    // Runs once for all instances, which share the measured frequency and the critical section;
    // the first construction waits for the measurement.
    std::call_once(measured, [] {
        double f = 0;
        getTicksFrequency(f);
        theFrequency = f;
        InitializeCriticalSection(&timeSection);
    });
    initialize();
}

void RealTimer::initialize()
{
    getTicks(lastCounter);
}

double RealTimer::getTime()
{
    EnterCriticalSection(&timeSection);
    int64_t now;
    getTicks(now);
    long double d = static_cast<long double>(now - lastCounter) / static_cast<long double>(theFrequency);
    if (d < 0) d = 0;
    // A backward step or one above maxStep adds nothing, so time never goes back and the skipped
    // span is lost.
    if (maxStep > 0 && d > maxStep) d = 0;
    time = static_cast<double>(static_cast<long double>(time) + d);
    lastCounter = now;
    double result = time;
    LeaveCriticalSection(&timeSection);
    return result;
}

void RealTimer::setDebugMode(double step)
{
    maxStep = step;
}

void RealTimer::getTicks(int64_t& ticks)
{
    ticks = static_cast<int64_t>(platform::readTimeStampCounter());
}

void RealTimer::getTicksFrequency(double& frequency)
{
    int64_t previousTicks;
    getTicks(previousTicks);
    uint32_t previousMs = timeGetTime();
    long double tickSum = 0, msSum = 0;
    // Ten samples, each waiting until more than 150 ms of timeGetTime have passed, averaged as
    // total ticks over total milliseconds.
    for (int i = 0; i < 10; ++i)
    {
        int64_t ticks;
        uint32_t ms;
        do
        {
            getTicks(ticks);
            ms = timeGetTime();
        } while (static_cast<uint32_t>(ms - previousMs) <= 150);
        tickSum += static_cast<long double>(ticks - previousTicks);
        msSum += static_cast<uint32_t>(ms - previousMs);
        previousTicks = ticks;
        previousMs = ms;
    }
    // For example, 4.5e9 ticks over 1510 ms gives about 2.98e9 ticks per second.
    frequency = static_cast<double>(tickSum / msSum * 1000);
}
} // namespace oldtimer
