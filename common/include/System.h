// The base of services that are initialised, processed and shut down.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>

namespace Brastel::Common
{
class System
{
public:
    System() = default;
    System(const System&) = default;
    System& operator=(const System&) = default;
    // Destroying an initialised system is a precondition violation (debug assertion).
    virtual ~System();

    // False when already initialised.
    virtual bool initialize();
    // False when not initialised.
    virtual bool uninitialize();
    // False when not initialised; else uninitialize, then the result of initialize.
    virtual bool reinitialize();
    virtual bool initialized();
    // False when not initialised; else records the time (the last two are kept).
    virtual bool process(unsigned long time);
    virtual bool process();

    const std::deque<uint32_t>& getHistory() const { return history; }

private:
    bool isInitialized = false;
    std::deque<uint32_t> history;
    size_t capacity = 2;
};
} // namespace Brastel::Common
