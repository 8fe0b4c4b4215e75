// Inputs and logs that are no files, and file views that another process changes.
#include "platform/win32/fileread.h"
#include "platform/win32/files.h"
#include "platform/win32/filesync.h"
#include "platform/win32/mapping.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"
#include "tools/testing/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// A view of the whole file `name`; null when it cannot be made.
void* viewOf(const std::string& name, uint64_t size)
{
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    platform::FileMapping* m = platform::createFileMapping(h, size, false);
    CloseHandle(h);
    void* view = m ? platform::mapFileView(m) : nullptr;
    const DWORD code = GetLastError();
    platform::closeFileMapping(m);
    SetLastError(code);
    return view;
}
} // namespace

// Every way an input is opened refuses a pipe, a device and a folder at once, with words the
// messages print; a file opens.
TEST(InputFiles, PipesDevicesAndFoldersAreRefusedWithoutWaiting)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // Held open for reading and writing here, so that an open that would wait on it cannot.
    const int held = ::open("pipe", O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    std::filesystem::create_symlink("/dev/zero", "zero");
    std::filesystem::create_symlink("/dev/null", "null");
    // A socket does not open at all.
    ASSERT_TRUE(testing_support::makeUnixSocket("socket"));
    std::filesystem::create_symlink("socket", "socket link");
    dir.mkdir("folder");
    dir.write("file", "bytes");
    struct Case
    {
        const char* name;
        const char* reason;   // null: it opens
    } cases[] = {
        {"PIPE", "it is a pipe, not a file"},
        {"socket", "it is a pipe, not a file"},
        {"socket link", "it is a pipe, not a file"},
        {"zero", "it is a device, not a file"},
        {"null", "it is a device, not a file"},
        {"folder", "Is a directory"},
        {"File", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        errno = 0;
        std::FILE* f = platform::openFile(c.name, "rb");
        EXPECT_EQ(f == nullptr, c.reason != nullptr);
        if (c.reason)
        {
            EXPECT_EQ(platform::fileErrorText(errno), c.reason);
        }
        if (f) std::fclose(f);

        std::ifstream stream = platform::openInput(c.name);
        EXPECT_EQ(stream.is_open(), c.reason == nullptr);
        if (!c.reason)
        {
            std::string text;
            stream >> text;
            EXPECT_EQ(text, "bytes");
        }

        std::string bytes;
        errno = 0;
        EXPECT_EQ(platform::readWholeFile(c.name, bytes), c.reason == nullptr);
        if (c.reason)
        {
            EXPECT_EQ(platform::fileErrorText(errno), c.reason);
        }
    }
    ::close(held);
}

// A log is created or emptied, and a device is written; a pipe, with or without a reader, is
// refused at once.
TEST(InputFiles, ALogThatIsAPipeIsRefusedAndNeverWaitedOn)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_EQ(::mkfifo("lonely.log", 0600), 0);
    ASSERT_EQ(::mkfifo("read.log", 0600), 0);
    const int reader = ::open("read.log", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink("/dev/null", "null.log");
    dir.write("old.log", "old lines");
    struct Case
    {
        const char* name;
        bool opens;
    } cases[] = {
        {"lonely.log", false},
        {"read.log", false},
        {"null.log", true},
        {"old.log", true},
        {"new.log", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        errno = 0;
        std::FILE* log = platform::openLogFile(c.name);
        EXPECT_EQ(log != nullptr, c.opens);
        if (!c.opens)
        {
            EXPECT_EQ(errno, ESPIPE);
        }
        if (log)
        {
            EXPECT_EQ(std::fputs("line\n", log), 1);
            EXPECT_EQ(std::fclose(log), 0);
        }
    }
    EXPECT_EQ(dir.read("old.log"), "line\n");
    EXPECT_EQ(dir.read("new.log"), "line\n");
    char buffer[8];
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);   // nothing reached the reader
    ::close(reader);

    // The same for a log opened as a Win32 file: no wait for a reader.
    EXPECT_EQ(CreateFileA("lonely.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
}

// A device has nothing to flush; a file whose data cannot be synchronised (a kernel file here, as a
// file system that gave up after an error) is a failed flush.
TEST(InputFiles, AFlushFailsOnlyWhereAFileCannotBeSynchronised)
{
    TempDir dir;
    dir.write("file.log", "line");
    struct Case
    {
        std::string name;
        DWORD access;
        DWORD error;   // 0: flushed
    } cases[] = {
        {"/dev/null", GENERIC_WRITE, 0},
        {dir / "file.log", GENERIC_WRITE, 0},
        {"/proc/self/comm", GENERIC_READ, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HANDLE h = CreateFileA(c.name.c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SetLastError(0);
        EXPECT_EQ(FlushFileBuffers(h), c.error == 0 ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.error);
        CloseHandle(h);
    }
}

// A read-only view is the file as it was read: another process that cuts the file short later
// does not reach it. One cut short while it is read is refused.
TEST(FileViews, AFileCutShortIsReadWholeOrRefused)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::string bytes(3 * 65536 + 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    dir.write("later.bin", bytes);
    void* view = viewOf("later.bin", bytes.size());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(::truncate("later.bin", 10), 0);
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(platform::unmapFileView(view));

    // Changed while the view is half read (the read waits on the test hook meanwhile). A file that
    // grows is refused even where the file system keeps its time, as a coarse clock may.
    auto grownAtTheSameTime = [](const std::string& path) {
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::ofstream(path, std::ios::app | std::ios::binary) << "more";
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case
    {
        std::string file;   // each name is held once
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"cut.bin", [](const std::string& path) { ::truncate(path.c_str(), 10); }},
        {"grown.bin", grownAtTheSameTime},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        dir.write(c.file, bytes);
        ::setenv("KELVANE_READ_HOLD", c.file.c_str(), 1);
        std::thread changer([&] {
            const std::string marker = dir / (c.file + ".held");
            for (int i = 0; i < 60000 && !std::filesystem::exists(marker); ++i) ::usleep(10000);
            c.change(dir / c.file);
            std::filesystem::remove(marker);
        });
        view = viewOf(c.file, bytes.size());
        const DWORD code = GetLastError();
        changer.join();
        ::unsetenv("KELVANE_READ_HOLD");
        EXPECT_EQ(view, nullptr);
        EXPECT_EQ(code, ERROR_FILE_INVALID);
        if (view) platform::unmapFileView(view);
    }
}

namespace
{
// A clock that stands at a set time and moves only when a read waits for it.
class StandingClock : public platform::detail::ReadClock
{
public:
    explicit StandingClock(timespec at) : at_(at), previous_(platform::detail::setReadClock(this)) {}
    ~StandingClock() override { platform::detail::setReadClock(previous_); }
    timespec now() override { return at_; }
    void waitUntil(const timespec& when) override
    {
        waits.push_back(when);
        if (when.tv_sec > at_.tv_sec || (when.tv_sec == at_.tv_sec && when.tv_nsec > at_.tv_nsec)) at_ = when;
    }
    std::vector<timespec> waits;

private:
    timespec at_;
    platform::detail::ReadClock* previous_;
};

timespec later(timespec t, long nanoseconds)
{
    t.tv_nsec += nanoseconds;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}
} // namespace

// A file system gives a file the time of the system's coarse clock, cut to the step it keeps (a
// second on some), so a file written in place again within that step looks as it was. A file whose
// time the clock has not passed by a step as its read begins is read again once the clock has, and
// refused when its bytes differ; an older file is read once. Both whole reads and read-only views.
TEST(FileViews, AWriteThatKeepsTheFileTimeIsFoundWhileTheTimeIsRecent)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string bytes(3 * 65536 + 5, 'o');
    const timespec evenSecond = {1700000000, 0}, oddSecond = {1700000001, 0}, fine = {1700000000, 123456789},
                   hundredths = {1700000000, 120000000};
    struct Case
    {
        const char* name;
        timespec fileTime;
        long readAfter;   // nanoseconds from the file's time to the read
        bool written;     // written in place while it is read, its time kept
        bool refused;
        long waitAfter;   // nanoseconds from the file's time to the end of the wait; -1: no wait
    } cases[] = {
        {"two-second step, written within it", evenSecond, 1900000000, true, true, 2000000000},
        {"one-second step, not written", oddSecond, 500000000, false, false, 1000000000},
        {"nanoseconds, written before the clock moved on", fine, 0, true, true, 1},
        {"hundredths, not written", hundredths, 5000000, false, false, 10000000},
        {"one-second step, read once it is over", oddSecond, 1000000000, false, false, -1},
        {"nanoseconds, read once the clock moved on", fine, 4000000, false, false, -1},
    };
    int held = 0;
    for (const Case& c : cases)
        for (const bool view : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (view ? ", view" : ", whole read"));
            const std::string file = "recent" + std::to_string(held++) + ".bin";
            dir.write(file, bytes);
            const struct timespec times[2] = {c.fileTime, c.fileTime};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            StandingClock clock(later(c.fileTime, c.readAfter));
            std::thread changer;
            if (c.written)
            {
                ::setenv("KELVANE_READ_HOLD", file.c_str(), 1);
                changer = std::thread([&] {
                    const std::string marker = dir / (file + ".held");
                    for (int i = 0; i < 60000 && !std::filesystem::exists(marker); ++i) ::usleep(10000);
                    {
                        std::fstream f(dir / file, std::ios::in | std::ios::out | std::ios::binary);
                        f.seekp(0);
                        f.put('n');
                    }
                    ::utimensat(AT_FDCWD, (dir / file).c_str(), times, 0);
                    std::filesystem::remove(marker);
                });
            }
            bool read = false;
            DWORD code = 0;
            std::string text;
            if (view)
            {
                void* p = viewOf(file, bytes.size());
                code = GetLastError();
                read = p != nullptr;
                if (p) platform::unmapFileView(p);
            }
            else
            {
                errno = 0;
                read = platform::readWholeFile(file, text);
                code = static_cast<DWORD>(errno);
            }
            if (changer.joinable()) changer.join();
            ::unsetenv("KELVANE_READ_HOLD");
            EXPECT_EQ(read, !c.refused);
            if (c.refused)
            {
                EXPECT_EQ(code, view ? ERROR_FILE_INVALID : static_cast<DWORD>(ESTALE));
            }
            if (!view && read)
            {
                EXPECT_EQ(text, bytes);
            }
            if (c.waitAfter < 0)
            {
                EXPECT_TRUE(clock.waits.empty());
            }
            else
            {
                ASSERT_EQ(clock.waits.size(), 1u);
                const timespec until = later(c.fileTime, c.waitAfter);
                EXPECT_EQ(clock.waits[0].tv_sec, until.tv_sec);
                EXPECT_EQ(clock.waits[0].tv_nsec, until.tv_nsec);
            }
        }
}

// A file time anywhere a file system keeps one, before 1970, far ahead or the very last a time
// holds, is read once and never waited for. tmpfs keeps any time; a disk file system clamps it.
TEST(FileViews, AFileTimeFarFromTheClockIsReadOnce)
{
    const bool sharedMemory = ::access("/dev/shm", W_OK) == 0;
    TempDir fallback;
    ScopedCwd cwd(sharedMemory ? "/dev/shm" : fallback.path());
    const std::string bytes(70000, 'o');
    constexpr time_t kLast = std::numeric_limits<time_t>::max();
    struct Case
    {
        const char* name;
        timespec fileTime;
    } cases[] = {
        {"before 1970", {-5, 0}},
        {"the first time there is", {std::numeric_limits<time_t>::min(), 0}},
        {"in 2100", {4102444800, 0}},
        {"the last second there is", {kLast, 0}},
        {"the last nanosecond there is", {kLast, 999999999}},
    };
    for (const Case& c : cases)
        for (const bool view : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (view ? ", view" : ", whole read"));
            const std::string file = "kelvane-time-" + std::to_string(::getpid());
            {
                std::ofstream(file, std::ios::binary) << bytes;
            }
            const struct timespec times[2] = {c.fileTime, c.fileTime};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            StandingClock clock({1700000000, 0});
            bool read = false;
            std::string text;
            if (view)
            {
                void* p = viewOf(file, bytes.size());
                read = p != nullptr;
                if (p) platform::unmapFileView(p);
            }
            else
            {
                read = platform::readWholeFile(file, text) && text == bytes;
            }
            std::filesystem::remove(file);
            EXPECT_TRUE(read);
            EXPECT_TRUE(clock.waits.empty());
        }
}
