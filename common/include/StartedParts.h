// The parts a start has started, stopped again, last first, when the start does not complete.
#pragma once

#include <functional>
#include <vector>

class StartedParts
{
public:
    StartedParts() = default;
    StartedParts(const StartedParts&) = delete;
    StartedParts& operator=(const StartedParts&) = delete;
    // Unless kept, runs every stop added, the last added first. A stop that throws is reported
    // through dprintf and the others still run.
    ~StartedParts();

    // A part has started; `stop` undoes its start.
    void add(std::function<void()> stop);
    // The whole start succeeded: nothing is stopped.
    void keep() { kept_ = true; }

private:
    std::vector<std::function<void()>> stops_;
    bool kept_ = false;
};
