// The multimedia timer: one service thread runs the due callbacks of every timer.
#include "platform/win32/mmtimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// One entry per live timer: `due` is the next firing time, and `period` serves both as the first
// delay and as the interval between periodic firings.
struct Timer
{
    Clock::time_point due;
    Clock::duration period;
    bool periodic;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
};

// Never destroyed: a timer may still be set while static destructors run.
class TimerService
{
public:
    // Ids count up from 1 and skip 0, because 0 is what timeSetEvent returns on failure. For
    // example, a delay of 50 gives due = now + 50 ms and a period of 50 ms. The service thread is
    // started only when none is running, and the notify wakes a waiting thread so that it sees a
    // due time nearer than the one it sleeps towards.
    MMRESULT start(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        UINT id = nextId_++;
        if (id == 0) id = nextId_++;
        auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(delay));
        timers_[id] = Timer{Clock::now() + period, period, periodic, callback, user};
        if (!threadRunning_)
        {
            threadRunning_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_all();
        return id;
    }

    MMRESULT kill(UINT id)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Erasing under the lock keeps the service thread from picking this timer again.
        bool pending = timers_.erase(id) != 0;
        // A one-shot timer leaves the table before its callback runs, and lives until it returns.
        bool running = id != 0 && runningId_ == id;
        if (!pending && !running) return MMSYSERR_INVALPARAM;
        wake_.notify_all();
        if (running && std::this_thread::get_id() != serviceThread_)
            idle_.wait(lock, [&] { return runningId_ != id; });
        return TIMERR_NOERROR;
    }

private:
    // The map is ordered by id, not by due time, so each round scans every entry for the earliest
    // due. When the table is empty, the thread clears `threadRunning_` under the lock, so a later
    // start launches a new thread.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        serviceThread_ = std::this_thread::get_id();
        while (!timers_.empty())
        {
            auto next = timers_.begin();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due < next->second.due) next = it;
            Clock::time_point now = Clock::now();
            if (next->second.due > now)
            {
                Clock::time_point due = next->second.due;   // the node may go while we wait
                wake_.wait_until(lock, due);
                continue;   // the set of timers may have changed
            }
            UINT id = next->first;
            // A copy, because the entry may be erased by a kill while the lock is released for the
            // callback.
            Timer timer = next->second;
            // With a period of 10 ms, a due time of 100 and now at 135, the next due time becomes
            // max(110, 135) = 135.
            if (timer.periodic)
            {
                // Keep the rate, but never fire a burst to catch up after a stall.
                next->second.due = std::max(timer.due + timer.period, now);
            }
            else
            {
                timers_.erase(next);
            }
            runningId_ = id;
            // The lock is released so that a callback may call timeSetEvent or timeKillEvent
            // without deadlocking.
            lock.unlock();
            timer.callback(id, 0, timer.user, 0, 0);
            lock.lock();
            runningId_ = 0;
            idle_.notify_all();
        }
        threadRunning_ = false;
        serviceThread_ = std::thread::id();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<UINT, Timer> timers_;
    UINT nextId_ = 1;
    UINT runningId_ = 0;
    bool threadRunning_ = false;
    std::thread::id serviceThread_;
};

TimerService& service()
{
    static TimerService* instance = new TimerService;
    return *instance;
}

std::atomic<platform::TimerRequestHook> requestHook{nullptr};
} // namespace

platform::TimerRequestHook platform::setTimerRequestHook(TimerRequestHook hook)
{
    return requestHook.exchange(hook);
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    // The hook sees the arguments even of requests that are then refused.
    if (platform::TimerRequestHook hook = requestHook.load()) hook(delay, resolution, user, flags);
    if (delay == 0 || !callback || (flags & ~TIME_PERIODIC) != 0) return 0;
    return service().start(delay, callback, user, (flags & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT id)
{
    return service().kill(id);
}
