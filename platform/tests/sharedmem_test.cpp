// Named shared memory and mutexes: per-user names, removal by the last user, stale sections.
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/mmtimer.h"
#include "platform/win32/sharedmem.h"
#include "tools/testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string uniqueName(const char* what)
{
    return std::string("ptest-") + std::to_string(::getpid()) + "-" + what;
}

bool nameExists(const std::string& name)
{
    struct stat st;
    return ::stat(("/dev/shm" + platform::sharedObjectName(name)).c_str(), &st) == 0;
}

void fill(void* data, size_t size)
{
    std::memset(data, 0x5A, size);
}
} // namespace

TEST(SharedSection, SharedByNameAndRemovedByTheLastUser)
{
    std::string name = uniqueName("shared");
    EXPECT_NE(platform::sharedObjectName(name).find(std::to_string(::getuid())), std::string::npos);
    bool created = false;
    auto first = platform::SharedSection::open(name, 4096, fill, &created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    auto second = platform::SharedSection::open(name, 1, fill, &created);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(second->size(), 4096u);   // the existing size, not the one asked for
    static_cast<char*>(first->data())[10] = 'q';
    EXPECT_EQ(static_cast<char*>(second->data())[10], 'q');
    EXPECT_EQ(static_cast<unsigned char*>(second->data())[11], 0x5A);
    first.reset();
    EXPECT_TRUE(nameExists(name));
    second.reset();
    EXPECT_FALSE(nameExists(name));
    EXPECT_EQ(platform::SharedSection::open(name, 0, nullptr), nullptr);   // making one needs a size
}

TEST(SharedSection, StaleSectionOfADeadProcessIsMadeAnew)
{
    std::string name = uniqueName("stale");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        auto section = platform::SharedSection::open(name, 64, fill).release();   // never closed
        static_cast<char*>(section->data())[0] = 'x';
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(nameExists(name));
    bool created = false;
    auto section = platform::SharedSection::open(name, 128, fill, &created);
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(section->size(), 128u);
    EXPECT_EQ(static_cast<unsigned char*>(section->data())[0], 0x5A);
}

TEST(NamedMutex, ExclusiveReentrantAndRecoveredFromADeadOwner)
{
    std::string name = uniqueName("mutex");
    auto mutex = platform::NamedMutex::open(name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->lock(100), platform::NamedMutex::Wait::Obtained);
    EXPECT_EQ(mutex->lock(100), platform::NamedMutex::Wait::Obtained);   // re-entrant
    EXPECT_TRUE(mutex->unlock());
    EXPECT_TRUE(mutex->unlock());

    // the child holds the mutex until the parent has seen it held
    int held[2], seen[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(seen), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        auto other = platform::NamedMutex::open(name);
        bool ok = other && other->lock(1000) == platform::NamedMutex::Wait::Obtained;
        char c = ok ? 'y' : 'n';
        (void)!::write(held[1], &c, 1);
        (void)!::read(seen[0], &c, 1);
        ::_exit(0);   // dies holding the mutex
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(mutex->lock(20), platform::NamedMutex::Wait::TimedOut);
    (void)!::write(seen[1], &c, 1);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(mutex->lock(1000), platform::NamedMutex::Wait::Abandoned);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(mutex->lock(0), platform::NamedMutex::Wait::Obtained);   // consistent again
    EXPECT_TRUE(mutex->unlock());
    for (int fd : {held[0], held[1], seen[0], seen[1]}) ::close(fd);
}

TEST(MultimediaTimer, RefusesBadRequests)
{
    auto callback = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
    EXPECT_EQ(timeSetEvent(0, 1, callback, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 1, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 1, callback, 0, 0x10), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    UINT id = timeSetEvent(60000, 1, callback, 0, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, KillWaitsForARunningCallback)
{
    static std::atomic<bool> inside{false};
    static std::atomic<bool> killing{false};
    static std::atomic<int> calls{0};
    // A call runs until the kill is on its way, and long after for the kill to reach its wait.
    auto slow = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
        inside = true;
        testing_support::eventually([] { return killing.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++calls;
        inside = false;
    };
    for (UINT flags : {TIME_ONESHOT, TIME_PERIODIC})
    {
        SCOPED_TRACE(flags == TIME_PERIODIC ? "periodic" : "one-shot");
        calls = 0;
        killing = false;
        UINT id = timeSetEvent(5, 1, slow, 0, flags);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(testing_support::eventually([] { return inside.load(); }));
        killing = true;
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);   // the running call still belongs to the timer
        EXPECT_FALSE(inside);
        int after = calls;
        // A slow test thread may have missed a periodic timer's first call.
        if (flags == TIME_ONESHOT)
        {
            EXPECT_EQ(after, 1);
        }
        else
        {
            EXPECT_GE(after, 1);
        }
        EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(calls, after);
    }
}

TEST(FormatMessage, SystemTexts)
{
    char text[128];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, text, sizeof text,
                             nullptr);
    EXPECT_EQ(std::string(text, n), "Access is denied.\r\n");
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x4711, 0, text, sizeof text, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, text, 5, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
