// Side-by-side timing of our code and a peer on the same data: rounds alternate between the two,
// each timed in thread CPU time, and the medians are reported with their ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace bench
{
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double timed(F&& f)
{
    const double start = threadSeconds();
    f();
    return threadSeconds() - start;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Seconds of each side, the median of `rounds` paired rounds.
struct Pair
{
    double ours = 0;
    double peer = 0;
};

template <class Ours, class Peer>
Pair paired(int rounds, Ours&& ours, Peer&& peer)
{
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r)
    {
        a.push_back(timed(ours));
        b.push_back(timed(peer));
    }
    return {median(a), median(b)};
}

// Counters "<name>_<unit>" for both sides (seconds times `scale`) and "<peer>/ours" as ours
// divided by the peer: above 1 means we are slower.
inline void report(benchmark::State& state, const std::string& peer, const Pair& p, double scale,
                   const std::string& unit)
{
    state.counters["ours_" + unit] = p.ours * scale;
    state.counters[peer + "_" + unit] = p.peer * scale;
    state.counters["ours/" + peer] = p.peer > 0 ? p.ours / p.peer : 0.0;
}
} // namespace bench
