// The timer service calls and stops its listeners; the asynchronous log writes from its thread.
#include "common/include/AsyncLogFile.h"
#include "common/include/TimeKeeper.h"

#include "AssertCapture.h"
#include "platform/win32/debug.h"
#include "platform/win32/mmtimer.h"
#include "tools/testing/Eventually.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Brastel::Common;
using namespace std::chrono_literals;
using testing_support::eventually;

namespace
{
// A listener that counts completed calls and sets inside while a call is running. A non-zero work
// sleeps inside the call to make it last.
struct Listener : TimeKeeper::TimeListener
{
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::chrono::milliseconds work{0};
    void onTime() override
    {
        inside = true;
        if (work.count()) std::this_thread::sleep_for(work);
        ++calls;
        inside = false;
    }
};

// Reads the whole file in binary mode so that the \r\n line ends come through unchanged.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(TimeKeeper, CallsPeriodicallyUntilKilled)
{
    TimeKeeper keeper;
    Listener listener, stranger;
    // The arguments are listener, periodic, delay in ms and resolution in ms; the clamping rules
    // are traced in DelayAndResolutionAreClamped.
    ASSERT_TRUE(keeper.set(&listener, true, 1, 0));   // clamped to 5 ms, resolution 1 ms
    EXPECT_TRUE(eventually([&] { return listener.calls >= 3; }));
    // kill of a listener that was never set returns false and leaves the running timer alone.
    EXPECT_FALSE(keeper.kill(&stranger));
    EXPECT_TRUE(keeper.kill(&listener));
    int after = listener.calls;
    std::this_thread::sleep_for(30ms);
    // Once kill has returned, no further call arrives.
    EXPECT_EQ(listener.calls, after);
    EXPECT_FALSE(keeper.kill(&listener));   // no timer runs
}

TEST(TimeKeeper, OneShotAndReplacement)
{
    TimeKeeper keeper;
    Listener first, second;
    // A one-shot timer fires once and then stays silent.
    ASSERT_TRUE(keeper.set(&first, false, 5, 500));
    EXPECT_TRUE(eventually([&] { return first.calls == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(first.calls, 1);

    ASSERT_TRUE(keeper.set(&first, true, 5, 1));
    // A keeper runs one timer at a time: setting a second listener stops the first one's timer, so
    // its count stays frozen from here on.
    ASSERT_TRUE(keeper.set(&second, true, 5, 1));   // the first timer is killed
    int firstCalls = first.calls;
    EXPECT_TRUE(eventually([&] { return second.calls >= 2; }));
    EXPECT_EQ(first.calls, firstCalls);
    // The first timer was already stopped by the replacement, so there is nothing left for kill to
    // stop.
    EXPECT_FALSE(keeper.kill(&first));
    EXPECT_TRUE(keeper.kill(&second));
}

TEST(TimeKeeper, NoCallbackAfterKillReturns)
{
    TimeKeeper keeper;
    Listener slow;
    slow.work = 40ms;
    ASSERT_TRUE(keeper.set(&slow, true, 5, 1));
    // Waits until a 40 ms call is in progress, so that kill overlaps it.
    ASSERT_TRUE(eventually([&] { return slow.inside.load(); }));
    EXPECT_TRUE(keeper.kill(&slow));   // waits for the running call
    // kill returns only after the running call has ended, so inside is already false.
    EXPECT_FALSE(slow.inside);
    int after = slow.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(slow.calls, after);
}

TEST(TimeKeeper, ListenerMayKillItsOwnTimer)
{
    // A listener that calls kill on its own timer from inside its onTime, that is, on the timer's
    // own thread.
    struct SelfKiller : TimeKeeper::TimeListener
    {
        TimeKeeper* keeper = nullptr;
        std::atomic<int> calls{0};
        std::atomic<bool> killed{false};
        std::atomic<bool> done{false};
        void onTime() override
        {
            ++calls;
            // kill runs inside the call it would otherwise wait for. Waiting here would never end,
            // so the test expects it to return.
            killed = keeper->kill(this);   // must not wait for itself
            done = true;
        }
    };
    for (bool periodic : {true, false})
    {
        SCOPED_TRACE(periodic ? "periodic" : "one-shot");
        SelfKiller listener;
        TimeKeeper keeper;
        listener.keeper = &keeper;
        ASSERT_TRUE(keeper.set(&listener, periodic, 5, 1));
        EXPECT_TRUE(eventually([&] { return listener.done.load(); }));
        // For a periodic timer kill stops it and returns true; a one-shot timer has already fired,
        // so kill returns false.
        EXPECT_EQ(listener.killed, periodic);   // a one-shot timer has fired: nothing left to stop
        std::this_thread::sleep_for(30ms);
        // In both modes exactly one call happens.
        EXPECT_EQ(listener.calls, 1);
    }
}

namespace
{
// Outlives the listener below, so the test can watch a call that runs past its owner's death.
struct Probe
{
    // Set for the length of each call.
    std::atomic<bool> inside{false};
    // Set by the test once it has seen inside.
    std::atomic<bool> seen{false};
    // Counts calls in the probe, which stays readable after the owner is freed.
    std::atomic<int> calls{0};
};

// A listener that owns its keeper, as the asynchronous log does: destroying it must wait for a
// running call, or the call goes on in freed memory.
struct KeeperOwner final : TimeKeeper::TimeListener
{
    explicit KeeperOwner(Probe& p) : probe(p) {}
    void onTime() override
    {
        probe.inside = true;
        // a one-shot call must not end before the test has seen it running
        eventually([this] { return probe.seen.load(); });
        // Makes the call outlast the kill or destruction that the test starts meanwhile.
        std::this_thread::sleep_for(40ms);
        // This touches the owner's own memory, which must still exist when the call reaches this
        // point.
        ++ownCalls;
        ++probe.calls;
        probe.inside = false;
    }
    Probe& probe;
    int ownCalls = 0;
    // Members are destroyed in reverse order of declaration, so the keeper's destructor runs while
    // ownCalls and probe are still valid, and it must wait for a running onTime.
    TimeKeeper keeper;   // destroyed first
};
} // namespace

TEST(TimeKeeper, KillAndDestructionWaitForARunningCall)
{
    struct Case
    {
        const char* name;
        bool periodic;
        bool destroy;   // else kill
        // The value kill is expected to return. It is unused when destroy is set.
        bool killResult;
    } cases[] = {
        {"periodic, kill", true, false, true},
        {"one-shot, kill", false, false, false},   // it has fired
        {"periodic, destruction", true, true, false},
        {"one-shot, destruction", false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Probe probe;
        auto owner = std::make_unique<KeeperOwner>(probe);
        ASSERT_TRUE(owner->keeper.set(owner.get(), c.periodic, 5, 1));
        ASSERT_TRUE(eventually([&] { return probe.inside.load(); }));
        // This releases the wait inside onTime, which then sleeps 40 ms and finishes.
        probe.seen = true;
        // Resetting the pointer runs the owner's destructor and with it the keeper's.
        if (c.destroy) owner.reset();
        else EXPECT_EQ(owner->keeper.kill(owner.get()), c.killResult);
        // inside is already false, so kill or destruction returned only after the call had
        // finished.
        EXPECT_FALSE(probe.inside);
        int after = probe.calls;
        // A slow test thread may have missed a periodic timer's first call.
        if (!c.periodic)
        {
            EXPECT_EQ(after, 1);
        }
        else
        {
            EXPECT_GE(after, 1);
        }
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(probe.calls, after);
        if (owner)
        {
            // Only in the kill cases, where the owner still exists: a second kill finds no timer.
            EXPECT_FALSE(owner->keeper.kill(owner.get()));
        }
    }
}

TEST(TimeKeeper, OneShotKillAnswersWhetherItStoppedTheTimer)
{
    TimeKeeper keeper;
    Listener listener;
    // A 60000 ms delay keeps this one-shot timer from firing during the test.
    ASSERT_TRUE(keeper.set(&listener, false, 60000, 1));
    EXPECT_TRUE(keeper.kill(&listener));   // not fired yet
    EXPECT_FALSE(keeper.kill(&listener));

    ASSERT_TRUE(keeper.set(&listener, false, 5, 1));
    // Waits until the call has fully returned, not just been counted, before asking kill.
    ASSERT_TRUE(eventually([&] { return listener.calls == 1 && !listener.inside; }));
    EXPECT_FALSE(keeper.kill(&listener));
    // Set again after firing: a new timer that kill stops.
    ASSERT_TRUE(keeper.set(&listener, false, 60000, 1));
    EXPECT_TRUE(keeper.kill(&listener));
    EXPECT_EQ(listener.calls, 1);
}

namespace
{
// Holds the arguments of one timer request as seen by the platform timer hook.
struct TimerRequest
{
    UINT delay, resolution, flags;
    DWORD_PTR user;
};
std::mutex requestsLock;
std::vector<TimerRequest> requests;
// The hook records each request under requestsLock, which the test also takes to clear and read
// the list.
void recordRequest(UINT delay, UINT resolution, DWORD_PTR user, UINT flags)
{
    std::lock_guard<std::mutex> guard(requestsLock);
    requests.push_back({delay, resolution, flags, user});
}
} // namespace

TEST(TimeKeeper, DelayAndResolutionAreClamped)
{
    struct Case
    {
        // The requested values. Delay is clamped to 5..60000 ms and resolution to 1..100 ms; for
        // example {4, 101} is sent as delay 5 and resolution 100.
        uint32_t delay, resolution;
        UINT usedDelay, usedResolution;
    } cases[] = {
        {2, 0, 5, 1},
        {100000, 500, 60000, 100},
        {0, 50, 5, 50},
        {4, 101, 5, 100},
        {5, 1, 5, 1},
        {60000, 100, 60000, 100},
        {60001, 99, 60000, 99},
        {1000, 7, 1000, 7},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 60000, 100},
    };
    // The hook stays installed for the whole loop, and the previous hook is put back at the end.
    auto previous = platform::setTimerRequestHook(recordRequest);
    for (const Case& c : cases)
    {
        for (bool periodic : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.delay << " ms, resolution " << c.resolution
                                            << (periodic ? ", periodic" : ", one-shot"));
            TimeKeeper keeper;
            Listener listener;
            {
                std::lock_guard<std::mutex> guard(requestsLock);
                requests.clear();
            }
            ASSERT_TRUE(keeper.set(&listener, periodic, c.delay, c.resolution));
            // Stops the timer before the next case. Its result does not matter here.
            keeper.kill(&listener);
            std::lock_guard<std::mutex> guard(requestsLock);
            std::vector<TimerRequest> mine;
            for (const TimerRequest& r : requests)
                if (r.user == reinterpret_cast<DWORD_PTR>(&keeper)) mine.push_back(r);
            // One set produces exactly one platform request.
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine[0].delay, c.usedDelay);
            EXPECT_EQ(mine[0].resolution, c.usedResolution);
            // The periodic flag selects TIME_PERIODIC, otherwise TIME_ONESHOT.
            EXPECT_EQ(mine[0].flags, periodic ? TIME_PERIODIC : TIME_ONESHOT);
        }
    }
    platform::setTimerRequestHook(previous);
}

TEST(TimeKeeper, NullListenerIsRefused)
{
    // A null listener is refused by both set and kill, and each raises one assertion that
    // AssertCapture counts.
    AssertCapture asserts;
    TimeKeeper keeper;
    EXPECT_FALSE(keeper.set(nullptr, true, 5, 1));
    EXPECT_FALSE(keeper.kill(nullptr));
    EXPECT_EQ(asserts.count(), 2u);
    // Calling engine directly with no listener set must do nothing.
    keeper.engine();   // no listener: nothing
}

TEST(TimeKeeper, DestructorStopsTheTimer)
{
    Listener listener;
    {
        TimeKeeper keeper;
        ASSERT_TRUE(keeper.set(&listener, true, 5, 1));
        // Leaving the scope destroys the keeper, which must stop the timer so that the count stops
        // growing.
        EXPECT_TRUE(eventually([&] { return listener.calls >= 1; }));
    }
    int after = listener.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(listener.calls, after);
}

// Each test runs in a fresh temporary directory made the current one, so relative paths such as
// Temp\\x.log land inside it.
class AsyncLog : public ::testing::Test
{
protected:
    testing_support::TempDir dir;
    testing_support::ScopedCwd cwd{dir.path()};
};

TEST_F(AsyncLog, WritesEveryLineInOrderFromItsThread)
{
    dir.mkdir("Temp");
    AsyncLogFile log("Temp\\trace.log");
    ASSERT_TRUE(log.enabled());
    // getPath gives the relative name resolved against the current directory, joined with
    // backslashes.
    EXPECT_EQ(log.getPath(), dir.path() + "\\Temp\\trace.log");
    log.write("first");
    // The timer thread writes it without any further call.
    EXPECT_TRUE(eventually([&] { return readFile(dir / "Temp/trace.log") == "first\r\n"; }));

    constexpr int kThreads = 4, kLines = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            // 4 threads each write 250 numbered lines, 1000 lines in all, concurrently with the
            // timer thread.
            for (int i = 0; i < kLines; ++i) log.write("t%d line %d", t, i);
        });
    for (auto& w : writers) w.join();
    // finish writes what is queued and returns true; afterwards the log is disabled.
    EXPECT_TRUE(log.finish());
    EXPECT_FALSE(log.enabled());

    std::istringstream lines(readFile(dir / "Temp/trace.log"));
    std::string line;
    std::getline(lines, line);
    // getline splits on \n only, so the \r of each \r\n line end stays on the line.
    EXPECT_EQ(line, "first\r");
    // Lines of different threads may interleave, but each thread's own lines must arrive in order:
    // next[t] is the index expected next from thread t.
    int next[kThreads] = {};
    int total = 0;
    while (std::getline(lines, line))
    {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d line %d\r", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(AsyncLog, LineRules)
{
    dir.mkdir("Temp");
    AsyncLogFile log("Temp\\rules.log");
    log.write(std::string("abc"));
    log.write(std::string("two\nlines"));
    log.write(std::string());
    log.write("%s", std::string(1500, 'x').c_str());   // too long for the format buffer
    log.write("%s", std::string(1024, 'y').c_str());   // fills it without a terminator
    log.write("%s", std::string(1023, 'z').c_str());
    log.compose("%s", std::string(1500, 'c').c_str());
    log.compose("no end %d", 1);
    log.compose("|");
    ASSERT_TRUE(log.finish());
    // The expected text traces the rules. "abc" gets \r\n. Text holding a newline is written as
    // is, with no line end. The empty text, the 1500 x and the 1024 y leave nothing. The 1023 z
    // fit and get \r\n. compose adds no line end and drops its overlong text.
    EXPECT_EQ(readFile(dir / "Temp/rules.log"), "abc\r\ntwo\nlines" + std::string(1023, 'z') + "\r\nno end 1|");
    // After a finish there is nothing running, so a second finish returns false.
    EXPECT_FALSE(log.finish());
}

namespace
{
std::string debugText;
// Appends each debug output text, so a test can compare everything reported.
void captureDebug(const char* text)
{
    debugText += text;
}
} // namespace

TEST_F(AsyncLog, ErrorMessages)
{
    dir.mkdir("Temp");
    auto previous = platform::setDebugOutputHook(captureDebug);
    debugText.clear();
    AsyncLogFile log("Temp\\errors.log");
    log.error("", 5);
    log.error("AsyncLogFile", 2);
    // The line format is context, "Detected Error - " and the code in 8 hex digits, then the
    // system text, or "Unknown" when there is none; an empty context leaves the prefix out.
    log.error("Ctx", 0x4711);   // no system text
    ASSERT_TRUE(log.finish());
    platform::setDebugOutputHook(previous);
    const std::string expected = "Detected Error - 0x00000005 : Access is denied.\r\n"
                                 "AsyncLogFile Detected Error - 0x00000002 : The system cannot find the file specified.\r\n"
                                 "Ctx Detected Error - 0x00004711 : Unknown\r\n";
    EXPECT_EQ(readFile(dir / "Temp/errors.log"), expected);
    EXPECT_EQ(debugText, "Detected Error - 0x00000005 : Access is denied.\r\n\r\n"
                         "AsyncLogFile Detected Error - 0x00000002 : The system cannot find the file specified.\r\n\r\n"
                         "Ctx Detected Error - 0x00004711 : Unknown\r\n");
}

TEST_F(AsyncLog, StartFailsWithoutFolderAndKeepsTheQueue)
{
    AsyncLogFile log;   // "Temp\\errors.log" under the current directory, which has no Temp
    EXPECT_FALSE(log.enabled());
    EXPECT_EQ(log.getPath(), dir.path() + "\\Temp\\errors.log");
    log.write("kept");
    // While the log is not started, finish and clear return false, but written lines stay queued.
    EXPECT_FALSE(log.finish());
    EXPECT_FALSE(log.clear());
    dir.mkdir("Temp");
    ASSERT_TRUE(log.start());
    // A second start while the log runs returns false.
    EXPECT_FALSE(log.start());
    ASSERT_TRUE(log.finish());
    // The failed start reported itself into the queue; both lines come out after the next start.
    std::string text = readFile(dir / "Temp/errors.log");
    // rfind at position 0 tests for a prefix: the report of the failed start comes first in the
    // file, ahead of "kept".
    EXPECT_EQ(text.rfind("AsyncLogFile Detected Error - 0x00000002 : The system cannot find the file specified.\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("kept\r\n"), std::string::npos);
}

// A pipe in the log's place is refused at once, with or without a reader: nothing waits on it.
TEST_F(AsyncLog, StartRefusesAPipe)
{
    dir.mkdir("Temp");
    ASSERT_EQ(::mkfifo((dir / "Temp/lonely.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "Temp/read.log").c_str(), 0600), 0);
    // The reader is opened non-blocking so that this open does not wait for a writer.
    const int reader = ::open((dir / "Temp/read.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto previous = platform::setDebugOutputHook(captureDebug);
    struct Case
    {
        const char* name;
        const char* reported;
    } cases[] = {
        {"Temp\\lonely.log", "AsyncLogFile Detected Error - 0x000000e9 : No process is on the other end of the pipe.\r\n"},
        {"Temp\\read.log", "AsyncLogFile Detected Error - 0x00000032 : The request is not supported.\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        debugText.clear();
        AsyncLogFile log(c.name);
        EXPECT_FALSE(log.enabled());
        // The refusal shows only in the debug output, followed by an extra \r\n.
        EXPECT_EQ(debugText, std::string(c.reported) + "\r\n");
    }
    platform::setDebugOutputHook(previous);
    ::close(reader);
}

// A device in the log's place is written as a file is: that it has nothing to flush is no error.
TEST_F(AsyncLog, ALogOnADeviceIsWrittenWithoutErrors)
{
    dir.mkdir("Temp");
    // The log name is a symbolic link to the null device.
    std::filesystem::create_symlink("/dev/null", dir / "Temp/null.log");
    auto previous = platform::setDebugOutputHook(captureDebug);
    debugText.clear();
    {
        AsyncLogFile log("Temp\\null.log");
        EXPECT_TRUE(log.enabled());
        log.write("line");
        EXPECT_TRUE(log.finish());
    }
    platform::setDebugOutputHook(previous);
    // No debug output means no error was reported at any step.
    EXPECT_EQ(debugText, "");
}

TEST_F(AsyncLog, ClearAndRestart)
{
    dir.mkdir("Temp");
    // With false the log is made but not started, so enabled stays false until start.
    AsyncLogFile log("Temp\\c.log", false);
    EXPECT_FALSE(log.enabled());
    ASSERT_TRUE(log.start());
    log.write("old");
    // Calling onTime directly writes the queue at once, without waiting for the timer.
    log.onTime();
    EXPECT_EQ(readFile(dir / "Temp/c.log"), "old\r\n");
    // clear empties the file, so only lines written afterwards remain.
    EXPECT_TRUE(log.clear());
    log.write("new");
    ASSERT_TRUE(log.finish());
    EXPECT_EQ(readFile(dir / "Temp/c.log"), "new\r\n");
    ASSERT_TRUE(log.start());   // made anew, empty
    ASSERT_TRUE(log.finish());
    EXPECT_EQ(readFile(dir / "Temp/c.log"), "");
}
