// Locks, events and threads.
#include "common/include/Event.h"
#include "common/include/Locks.h"
#include "common/include/Thread.h"
#include "tools/testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Brastel::Common;
using testing_support::eventually;
using testing_support::kPatienceMs;

namespace
{
// A Thread whose activate counts its runs and turns done green, so a test can tell whether, and
// how often, the thread body ran.
struct Counter : Thread
{
    std::atomic<int> runs{0};
    // The first argument is false, so this event is not reset by a wait. It starts red and stays
    // green once activate has set it, so every later wait on it succeeds.
    Event done{false, Event::Red};
    void activate() override
    {
        ++runs;
        done.green();
    }
};
} // namespace

TEST(ThreadLocker, ReentrantAndExclusive)
{
    ThreadLocker lock;
    lock.lock();
    // The owner locks a second time without blocking, so it must unlock twice before another
    // thread can enter.
    lock.lock();   // the owner enters again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        ObjectLock guard(lock);
        entered = true;
    });
    lock.unlock();
    // This gives the other thread time to try the lock. After one of the two unlocks it must still
    // be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered);   // still held once
    lock.unlock();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(lock.locked());
    EXPECT_TRUE(lock.interlock());
}

TEST(ThreadLocker, GuardsACounterAcrossThreads)
{
    ThreadLocker lock;
    // A copied locker is a lock of its own: holding the copy below does not stop the workers,
    // which use the original.
    ThreadLocker copy(lock);   // a lock of its own
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
            {
                // ObjectLock takes the locker by pointer as well as by reference.
                ObjectLock guard(&lock);
                ++total;
            }
        });
    {
        ObjectLock other(copy);   // does not block the workers
    }
    for (auto& t : threads) t.join();
    // 4 threads times 10000 increments each gives 40000. Any increment made outside the lock could
    // be lost and lower the total.
    EXPECT_EQ(total, 40000);
}

TEST(ObjectLock, ReleasesOnException)
{
    ThreadLocker lock;
    try
    {
        ObjectLock guard(lock);
        throw 1;
    }
    catch (int)
    {
    }
    // If unwinding had left the lock held, this thread would block and the join would never
    // return.
    std::thread other([&] { ObjectLock guard(lock); });
    other.join();
    ProcessLocker nothing;
    // Two guards on the same ProcessLocker in one thread are expected not to block each other.
    ObjectLock a(nothing), b(nothing);
}

TEST(Event, AutomaticAndManualReset)
{
    Event automatic(true, Event::Red);
    EXPECT_FALSE(automatic.wait(0));
    automatic.green();
    EXPECT_TRUE(automatic.wait(0));
    // An automatic event goes back to red on a successful wait, so a second zero-time wait fails.
    EXPECT_FALSE(automatic.wait(0));   // reset by the wait

    Event manual(false, Event::Green);
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.red();
    EXPECT_FALSE(manual.wait(0));
    EXPECT_NE(manual.getHandle(), nullptr);
}

TEST(Event, AutomaticReleasesOneWaiterPerGreen)
{
    Event event(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            // Each waiter counts itself only if its wait succeeds within kPatienceMs.
            if (event.wait(kPatienceMs)) ++woken;
        });
    event.green();
    EXPECT_TRUE(eventually([&] { return woken > 0; }));
    // the other one stays asleep
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms only one waiter has woken, so one green on an automatic event releases exactly
    // one waiter. The second green below releases the other.
    EXPECT_EQ(woken, 1);
    event.green();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 2);
}

TEST(Thread, SuspendedUntilResumed)
{
    Counter counter;
    EXPECT_FALSE(counter.isActive());
    // The thread is created suspended: activate has not run, so the 30 ms wait times out.
    EXPECT_FALSE(counter.done.wait(30));
    EXPECT_EQ(counter.runs, 0);
    counter.setPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(counter.getPriority(), THREAD_PRIORITY_ABOVE_NORMAL);
    counter.resume();
    EXPECT_TRUE(counter.isActive());
    EXPECT_TRUE(counter.done.wait(kPatienceMs));
    // The thread handle is signalled once the thread ends after its single activate.
    EXPECT_EQ(WaitForSingleObject(counter.getHandle(), kPatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(counter.runs, 1);
}

TEST(Thread, BaseActivateDoesNothing)
{
    Thread thread;
    // The test expects the thread to run to its end after one suspend and two resumes, with an
    // exit code of 0 from the base activate.
    thread.suspend();   // not started yet: it stays held
    EXPECT_FALSE(thread.isActive());
    thread.resume();
    thread.resume();
    EXPECT_EQ(WaitForSingleObject(thread.getHandle(), kPatienceMs), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread.getHandle(), &code));
    EXPECT_EQ(code, 0u);
}

TEST(Thread, NeverResumedThreadRunsNothing)
{
    std::atomic<int> runs{0};
    {
        struct Runner : Thread
        {
            std::atomic<int>* runs;
            // Counts through a pointer to an atomic that outlives the runner, so the count can
            // still be read after destruction.
            void activate() override { ++*runs; }
        } runner;
        runner.runs = &runs;
    }   // destroyed while suspended: the thread ends without calling activate
    // This wait leaves time for a wrongly started activate to run before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs, 0);
}
