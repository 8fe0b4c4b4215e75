// Timing statistics through the performance counter.
#include "common/include/TimeStat.h"

#include "platform/win32/clocks.h"

void TimeStat::add(double seconds)
{
    // The total and call count are updated before updateAverage, so the average already includes
    // this sample.
    total += seconds;
    ++calls;
    updateAverage();
    if (seconds > maximum) maximum = seconds;
    if (seconds < minimum) minimum = seconds;
}

void TimeStatScope::start(TimeStat& stat)
{
    stat_ = &stat;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    begin_ = now.QuadPart;
}

void TimeStatScope::stop()
{
    if (!stat_) return;
    LARGE_INTEGER now, frequency;
    // Presetting begin_ makes the elapsed time zero if the counter query fails.
    now.QuadPart = begin_;
    QueryPerformanceCounter(&now);
    // Without a positive frequency the divisor stays 1.0, so the sample is recorded in raw ticks
    // rather than dividing by zero.
    double f = 1.0;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) f = static_cast<double>(frequency.QuadPart);
    stat_->add(static_cast<double>(now.QuadPart - begin_) / f);
    stat_ = nullptr;
}
