// Undoing a start that failed part-way.
#include "common/include/StartedParts.h"

#include "common/include/dprintf.h"

#include <exception>
#include <string>
#include <utility>

StartedParts::~StartedParts()
{
    if (kept_) return;
    while (!stops_.empty())
    {
        std::function<void()> stop = std::move(stops_.back());
        stops_.pop_back();
        try
        {
            stop();
        }
        catch (const std::exception& e)
        {
            dprintf("A part of a failed start did not stop: %s\n", e.what());
        }
        catch (const char* text)
        {
            dprintf("A part of a failed start did not stop: %s\n", text ? text : "");
        }
        catch (const std::string& text)
        {
            dprintf("A part of a failed start did not stop: %s\n", text.c_str());
        }
        catch (...)
        {
            dprintf("A part of a failed start did not stop\n");
        }
    }
}

void StartedParts::add(std::function<void()> stop)
{
    stops_.push_back(std::move(stop));
}
