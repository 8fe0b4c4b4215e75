// The timer service: one multimedia timer that calls its listener on the timer's thread.
#pragma once

#include "common/include/Locks.h"

#include <cstdint>

namespace Brastel::Common
{
class TimeKeeper
{
public:
    class TimeListener
    {
    public:
        // Runs on the timer thread.
        virtual void onTime() = 0;

    protected:
        ~TimeListener() = default;
    };

    TimeKeeper();
    // Kills the timer and waits for a callback running on another thread, so no callback
    // reaches a destroyed keeper.
    virtual ~TimeKeeper();
    TimeKeeper(const TimeKeeper&) = delete;
    TimeKeeper& operator=(const TimeKeeper&) = delete;

    // Starts the timer for `listener` (replacing a running one): delay clamped to 5..60000 ms,
    // resolution to 1..100 ms. False for a null listener or when the timer cannot start.
    virtual bool set(TimeListener* listener, bool periodic, uint32_t delay, uint32_t resolution);
    // Stops the timer of `listener`; when it returns, onTime no longer runs (a call running on
    // another thread is waited for; one running on this thread may finish). False when no timer
    // runs (none was set, or a one-shot timer has fired) or `listener` is not this keeper's.
    virtual bool kill(TimeListener* listener);
    // Calls the listener, when there is one.
    virtual void engine();

private:
    static void callback(unsigned timerId, unsigned message, uintptr_t user, uintptr_t, uintptr_t);

    // Kept after a one-shot timer has fired, so that kill and the destructor still wait for its
    // callback.
    uint32_t timerId;
    TimeListener* listener;
    bool oneShot;
    bool fired;
    // Guards the fields above between the owner and the timer thread.
    ThreadLocker lock;
};
} // namespace Brastel::Common
