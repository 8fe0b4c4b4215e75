// The timer service over the multimedia timer.
#include "common/include/TimeKeeper.h"

#include "platform/win32/debug.h"
#include "platform/win32/mmtimer.h"

#include <algorithm>

namespace Brastel::Common
{
TimeKeeper::TimeKeeper() : timerId(0), listener(nullptr), oneShot(false), fired(false) {}

TimeKeeper::~TimeKeeper()
{
    uint32_t id;
    {
        ObjectLock guard(lock);
        id = timerId;
        timerId = 0;
        listener = nullptr;
    }
    if (id) timeKillEvent(id);
}

bool TimeKeeper::set(TimeListener* l, bool periodic, uint32_t delay, uint32_t resolution)
{
    if (!DEBUG_CHECK(l)) return false;
    // The running timer is killed outside the lock: its callback may be waiting for the lock.
    uint32_t old;
    {
        ObjectLock guard(lock);
        listener = l;
        old = timerId;
        timerId = 0;
    }
    if (old) timeKillEvent(old);
    resolution = std::clamp<uint32_t>(resolution, 1, 100);
    delay = std::clamp<uint32_t>(delay, 5, 60000);
    ObjectLock guard(lock);
    // Under the lock, so a first callback cannot look before the id is stored.
    timerId = timeSetEvent(delay, resolution, &TimeKeeper::callback, reinterpret_cast<DWORD_PTR>(this),
                           periodic ? TIME_PERIODIC : TIME_ONESHOT);
    oneShot = !periodic;
    fired = false;
    if (timerId == 0)
    {
        listener = nullptr;
        return false;
    }
    return true;
}

bool TimeKeeper::kill(TimeListener* l)
{
    if (!DEBUG_CHECK(l)) return false;
    uint32_t id;
    bool running;
    {
        ObjectLock guard(lock);
        if (timerId == 0 || listener != l) return false;
        running = !fired;
        listener = nullptr;
        id = timerId;
        timerId = 0;
    }
    // Also for a fired one-shot timer: its callback may still be running.
    timeKillEvent(id);
    return running;
}

void TimeKeeper::engine()
{
    TimeListener* l;
    {
        ObjectLock guard(lock);
        l = listener;
    }
    if (l) l->onTime();
}

void TimeKeeper::callback(unsigned id, unsigned, uintptr_t user, uintptr_t, uintptr_t)
{
    auto* keeper = reinterpret_cast<TimeKeeper*>(user);
    if (!keeper) return;
    bool current;
    {
        ObjectLock guard(keeper->lock);
        current = id != 0 && keeper->timerId == id && !keeper->fired;
        if (current && keeper->oneShot) keeper->fired = true;
    }
    if (current) keeper->engine();
}
} // namespace Brastel::Common
