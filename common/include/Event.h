// An event object: signalled (green) or not (red), waited on with a time-out.
#pragma once

#include "platform/win32/sync.h"

namespace Brastel::Common
{
class Event
{
public:
    enum Light
    {
        Red = 0,
        Green = 1,
    };

    // An automatic event releases one waiter per green and resets itself; a manual one stays
    // green until red.
    Event(bool autoReset = false, Light initial = Red);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void green();
    void red();
    // True when the event turned green within the time (INFINITE: no limit); false on time-out or
    // failure. Thread-safe.
    bool wait(DWORD milliseconds);
    HANDLE getHandle() const { return handle; }

private:
    HANDLE handle;
};
} // namespace Brastel::Common
