// Named shared memory and mutexes: per-user names, removal by the last user, stale sections.
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/mmtimer.h"
#include "platform/win32/sharedmem.h"
#include "tools/testing/Eventually.h"
#include "tools/testing/ForeignSection.h"
#include "tools/testing/PrivateMounts.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <sys/resource.h>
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

// A section whose pages cannot all be had (a full file system, the file-size limit) is not
// opened, where a store into it would end the process with SIGBUS or SIGXFSZ; so is one that
// another process made and then cut short and grew again, leaving pages without memory. Each case
// runs in a child process of its own (exit code 0: as it should be; 77: no small file system can
// be made here).
TEST(SharedSection, ASectionWhosePagesCannotBeHadIsNotOpened)
{
    constexpr size_t kSize = 20000;
    // The sections' folder on a file system of `bytes` bytes of the child's own.
    auto smallFolder = [](const testing_support::TempDir& dir, size_t bytes) {
        if (!testing_support::enterPrivateMounts() || !testing_support::mountSmallTmpfs(dir.path(), bytes)) ::_exit(77);
        ::setenv("KELVANE_SECTION_DIR", dir.path().c_str(), 1);
    };
    // Fills what is left of the file system the folder is on.
    auto fillUp = [](const testing_support::TempDir& dir) {
        const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'f');
        while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0)
        {
        }
    };
    struct Case
    {
        const char* name;
        std::function<void(const testing_support::TempDir&, const std::string&)> prepare;
        int error;
    } cases[] = {
        {"past the file-size limit",
         [](const testing_support::TempDir&, const std::string&) {
             const rlimit limit = {4096, 4096};
             if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
         },
         EFBIG},
        {"on a full file system",
         [&](const testing_support::TempDir& dir, const std::string&) { smallFolder(dir, 8192); }, ENOSPC},
        {"cut short and grown again by another process, the file system full",
         [&](const testing_support::TempDir& dir, const std::string& name) {
             smallFolder(dir, 64 * 1024);
             // The other user stays: the section is attached to, not made anew.
             auto other = platform::SharedSection::open(name, kSize, fill).release();
             const std::string backing = dir.path() + platform::sharedObjectName(name);
             if (!other || ::truncate(backing.c_str(), 4096) != 0 || ::truncate(backing.c_str(), kSize) != 0) ::_exit(3);
             fillUp(dir);
         },
         ENOSPC},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("pages");
        testing_support::TempDir dir;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            c.prepare(dir, name);
            errno = 0;
            auto section = platform::SharedSection::open(name, kSize, fill);
            if (section) std::memset(section->data(), 1, section->size());   // every page stored into
            ::_exit(!section && errno == c.error ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        {
            std::printf("skipped \"%s\": no file system of the test's own can be mounted here\n", c.name);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(nameExists(name));
    }
}

// A section that another process of the user made larger than an opener takes is refused before
// any of its pages is given memory: the memory would be held for nothing while its maker lives.
TEST(SharedSection, ASectionLargerThanTheOpenerTakesIsRefusedBeforeAnythingIsReserved)
{
    constexpr off_t kForeignSize = 16 << 20;
    struct Case
    {
        const char* name;
        std::function<bool(const std::string&)> open;   // true when the section was opened
    } cases[] = {
        {"a named mutex", [](const std::string& name) { return platform::NamedMutex::open(name) != nullptr; }},
        {"a section taking 4096 bytes at most",
         [](const std::string& name) {
             auto fits = [](size_t size, const void*, size_t) { return size > 4096 ? EOVERFLOW : 0; };
             return platform::SharedSection::open(name, 4096, fill, nullptr, fits) != nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("foreign");
        const int other = testing_support::foreignSection(platform::sharedObjectName(name), kForeignSize);
        ASSERT_GE(other, 0);
        errno = 0;
        EXPECT_FALSE(c.open(name));
        EXPECT_EQ(errno, EOVERFLOW);
        EXPECT_EQ(testing_support::heldBytes(other), 0);
        // Taken by an opener that takes that much, and given its memory.
        auto section = platform::SharedSection::open(name, 4096, fill);
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->size(), size_t{kForeignSize});
        EXPECT_GE(testing_support::heldBytes(other), kForeignSize);
        ::close(other);
        section.reset();
        EXPECT_FALSE(nameExists(name));
    }
}

// Another process of the user may cut a section short (or grow it) while this one has it mapped:
// the section tells, so that its users refuse it before an access past its new end ends the process
// with SIGBUS. A named mutex whose section was cut neither unlocks nor locks; that part runs in a
// child process of its own (exit code 0: as it should be).
TEST(SharedSection, ASectionCutShortByAnotherProcessIsTold)
{
    constexpr size_t kSize = 20000;
    struct Case
    {
        const char* name;
        off_t size;   // what the other process leaves; -1: left alone
        bool holds;
    } cases[] = {
        {"left alone", -1, true},
        {"grown", 3 * kSize, true},
        {"cut short of its last page", 16384, false},
        {"cut to nothing", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("cut");
        auto section = platform::SharedSection::open(name, kSize, fill);
        ASSERT_NE(section, nullptr);
        if (c.size >= 0)
        {
            ASSERT_TRUE(testing_support::cutSection(platform::sharedObjectName(name), c.size));
        }
        EXPECT_EQ(section->holdsMappedBytes(), c.holds);
    }

    const std::string name = uniqueName("cut-mutex");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        auto mutex = platform::NamedMutex::open(name);
        if (!mutex || mutex->lock(0) != platform::NamedMutex::Wait::Obtained) ::_exit(2);
        if (!testing_support::cutSection(platform::sharedObjectName(name), 0)) ::_exit(3);
        if (mutex->unlock()) ::_exit(4);
        errno = 0;
        if (mutex->lock(100) != platform::NamedMutex::Wait::Failed || errno != EINVAL) ::_exit(5);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::shm_unlink(platform::sharedObjectName(name).c_str());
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
