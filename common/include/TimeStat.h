// Timing statistics of a repeated call, fed by scopes that read the performance counter.
#pragma once

#include <cstdint>

struct TimeStat
{
    double total = 0.0;
    int32_t calls = 0;
    double average = 0.0;
    double maximum = 0.0;
    double minimum = 1e100;

    void reset() { *this = TimeStat(); }
    // total / calls, 0 without calls.
    void updateAverage() { average = calls > 0 ? total / calls : 0.0; }
    // Counts one call of that many seconds.
    void add(double seconds);
};

// Times one call: from start (or construction with a stat) to stop (or the end of the scope).
class TimeStatScope
{
public:
    TimeStatScope() = default;
    explicit TimeStatScope(TimeStat& stat) { start(stat); }
    ~TimeStatScope() { stop(); }
    TimeStatScope(const TimeStatScope&) = delete;
    TimeStatScope& operator=(const TimeStatScope&) = delete;

    void start(TimeStat& stat);
    // Adds the elapsed time to the stat once; later calls do nothing.
    void stop();

private:
    TimeStat* stat_ = nullptr;
    int64_t begin_ = 0;
};
