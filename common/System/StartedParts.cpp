// Undoing a start that failed part-way.
#include "common/include/StartedParts.h"

#include "common/include/dprintf.h"

#include <utility>

StartedParts::~StartedParts()
{
    if (kept_) return;
    // Unless kept, stops run last-added first and each is removed before it runs; a stop that
    // throws is logged and the remaining stops still run.
    while (!stops_.empty())
    {
        std::function<void()> stop = std::move(stops_.back());
        stops_.pop_back();
        try
        {
            stop();
        }
        catch (...)
        {
            dprintfCaught("A part of a failed start did not stop");
        }
    }
}

void StartedParts::add(std::function<void()> stop)
{
    stops_.push_back(std::move(stop));
}
