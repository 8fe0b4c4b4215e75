// Inputs and logs that are no files, and file views that another process changes.
#include "platform/win32/fileread.h"
#include "platform/win32/files.h"
#include "platform/win32/filesync.h"
#include "platform/win32/mapping.h"
#include "platform/win32/paths.h"
#include "tools/testing/HeldRead.h"
#include "tools/testing/KernelFiles.h"
#include "tools/testing/TempDir.h"
#include "tools/testing/UnixSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// messages print; a file opens, and no read of it waits (a kernel's stream, whose size shows 0 as a
// file's, would wait for ever).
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
        if (f)
        {
            EXPECT_NE(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);
            std::fclose(f);
        }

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
    HANDLE file = CreateFileA("file", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_NE(::fcntl(platform::fileDescriptor(file), F_GETFL) & O_NONBLOCK, 0);
    CloseHandle(file);
    ::close(held);
}

// A file whose size shows 0 is read to its end, and one whose read would wait for data (as the
// kernel's message stream does: a pipe's reading end stands for it here, opened without waiting as
// every input is) is refused with words the messages print, also after some bytes came.
TEST(InputFiles, AReadThatWouldWaitForDataIsRefused)
{
    struct Case
    {
        const char* name;
        const char* written;
        bool ended;   // its writer has gone
        const char* text;   // null: refused
    } cases[] = {
        {"nothing yet", "", false, nullptr},
        {"some bytes, then nothing yet", "abc", false, nullptr},
        {"some bytes and its end", "abc", true, "abc"},
        {"its end at once", "", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        ASSERT_EQ(::write(ends[1], c.written, std::strlen(c.written)), static_cast<ssize_t>(std::strlen(c.written)));
        if (c.ended) ::close(ends[1]);
        struct stat before;
        ASSERT_EQ(::fstat(ends[0], &before), 0);
        ASSERT_EQ(before.st_size, 0);
        std::string out;
        errno = 0;
        const bool read = platform::readUnsizedFile(ends[0], before, out, 1 << 20);
        EXPECT_EQ(read, c.text != nullptr);
        if (c.text)
        {
            EXPECT_EQ(out, c.text);
        }
        else
        {
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_EQ(platform::fileErrorText(errno), "it is a stream that waits for data, not a file");
        }
        ::close(ends[0]);
        if (!c.ended) ::close(ends[1]);
    }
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

namespace
{
// A folder where a program may hold its files under a lease (the test's temporary folder, /tmp or
// /dev/shm, the first that allows it); empty when none does.
std::string folderThatAllowsLeases()
{
    for (const std::string& parent :
         {std::filesystem::temp_directory_path().string(), std::string("/tmp"), std::string("/dev/shm")})
    {
        const std::string probe = parent + "/kelvane-lease-" + std::to_string(::getpid());
        const int fd = ::open(probe.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        const bool allowed = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        if (allowed) ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        ::unlink(probe.c_str());
        if (allowed) return parent;
    }
    return std::string();
}

// Another program that holds a file under a lease, a child process here: a read lease, which an
// open for writing breaks, or a write lease, which any open breaks. When the kernel tells it that a
// program wants the file (SIGIO), it gives the lease up and ends.
class LeaseHolder
{
public:
    LeaseHolder(const std::string& path, int lease)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
        {
            error_ = errno;
            return;
        }
        const char* name = path.c_str();
        child_ = ::fork();
        if (child_ == 0)
        {
            sigset_t io;
            ::sigemptyset(&io);
            ::sigaddset(&io, SIGIO);
            ::sigprocmask(SIG_BLOCK, &io, nullptr);
            const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
            int reply = fd >= 0 && ::fcntl(fd, F_SETSIG, 0) == 0 && ::fcntl(fd, F_SETLEASE, lease) == 0 ? 0 : errno;
            if (::write(ready[1], &reply, sizeof reply) != sizeof reply || reply != 0) ::_exit(1);
            // Nothing here waits on time: the bound only ends a holder that no one asked.
            const timespec never = {600, 0};
            siginfo_t info;
            const int asked = ::sigtimedwait(&io, &info, &never);
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            ::_exit(asked == SIGIO ? 0 : 2);
        }
        ::close(ready[1]);
        int reply = child_ < 0 ? errno : EPIPE;
        if (child_ > 0)
        {
            ssize_t got = 0;
            do
                got = ::read(ready[0], &reply, sizeof reply);
            while (got < 0 && errno == EINTR);
            if (got != sizeof reply) reply = EPIPE;
        }
        ::close(ready[0]);
        error_ = reply;
    }
    ~LeaseHolder()
    {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // 0 once the lease is held, else why not.
    int error() const { return error_; }
    // Waits for the holder to end: true when it gave the lease up because it was asked to.
    bool gaveWay()
    {
        int status = 0;
        const bool ended = child_ > 0 && ::waitpid(child_, &status, 0) == child_;
        if (ended) child_ = 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child_ = -1;
    int error_ = 0;
};
} // namespace

// A file that another program holds under a lease (a file server whose client holds it, or any
// program) is opened as every program opens it: the open waits for the holder to give way, which
// the kernel asks of it, instead of being refused at once; then the file is read whole, or emptied
// and written (a log that kept an earlier run's text would say nothing of it). A descriptor that
// reads still never waits on a read.
TEST(InputFiles, AFileUnderAnotherProgramsLeaseIsWaitedFor)
{
    const std::string parent = folderThatAllowsLeases();
    if (parent.empty()) GTEST_SKIP() << "no folder here lets a program hold a file under a lease";
    TempDir dir(parent);
    ScopedCwd cwd(dir.path());
    const std::string bytes = "leased bytes";
    // What reaches the file: the bytes read, or "" once its opener wrote "new" into it.
    using Open = std::function<std::string()>;
    struct Case
    {
        const char* name;
        int lease;
        Open open;
    } cases[] = {
        {"a whole read", F_WRLCK,
         [] {
             std::string text;
             return platform::readWholeFile("leased", text) ? text : platform::fileErrorText(errno);
         }},
        {"a C file", F_WRLCK,
         [] {
             std::FILE* f = platform::openFile("leased", "rb");
             if (!f) return platform::fileErrorText(errno);
             char text[64];
             const size_t n = std::fread(text, 1, sizeof text, f);
             std::fclose(f);
             return std::string(text, n);
         }},
        {"an input stream", F_WRLCK,
         [] {
             std::ifstream in = platform::openInput("leased");
             return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         }},
        {"a Win32 file", F_WRLCK,
         [] {
             HANDLE h = CreateFileA("leased", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             if (h == INVALID_HANDLE_VALUE) return "CreateFile failed: " + std::to_string(GetLastError());
             char text[64];
             DWORD n = 0;
             const bool read = ReadFile(h, text, sizeof text, &n, nullptr);
             const bool waits = (::fcntl(platform::fileDescriptor(h), F_GETFL) & O_NONBLOCK) == 0;
             CloseHandle(h);
             return !read ? std::string("ReadFile failed") : waits ? std::string("a read may wait") : std::string(text, n);
         }},
        {"a view", F_WRLCK,
         [&] {
             void* p = viewOf("leased", bytes.size());
             if (!p) return "view failed: " + std::to_string(GetLastError());
             std::string text(static_cast<const char*>(p), bytes.size());
             platform::unmapFileView(p);
             return text;
         }},
        {"a log", F_RDLCK,
         [] {
             std::FILE* log = platform::openLogFile("leased");
             if (!log) return platform::fileErrorText(errno);
             const bool written = std::fputs("new", log) >= 0;
             return std::fclose(log) == 0 && written ? std::string() : std::string("write failed");
         }},
        {"a Win32 file written", F_RDLCK,
         [] {
             HANDLE h = CreateFileA("leased", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
             if (h == INVALID_HANDLE_VALUE) return "CreateFile failed: " + std::to_string(GetLastError());
             DWORD n = 0;
             const bool written = WriteFile(h, "new", 3, &n, nullptr);
             CloseHandle(h);
             return written ? std::string() : std::string("WriteFile failed");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("leased", bytes);
        LeaseHolder holder(dir / "leased", c.lease);
        ASSERT_EQ(holder.error(), 0) << std::strerror(holder.error());
        const std::string reached = c.open();
        EXPECT_EQ(reached, c.lease == F_WRLCK ? bytes : std::string());
        EXPECT_EQ(dir.read("leased"), c.lease == F_WRLCK ? bytes : std::string("new"));
        EXPECT_TRUE(holder.gaveWay());
    }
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

namespace
{
// A folder on tmpfs where there is one: its files' pages are never written back, so a store
// through a shared mapping never moves their times.
std::string sharedMemoryOrTemp()
{
    return ::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string();
}

// Sets the access and modification times of `path`; its change time becomes the clock's.
void setTimes(const std::string& path, const timespec& access, const timespec& modified)
{
    const struct timespec times[2] = {access, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A writer of a file through a shared mapping that has stored into every page before: the kernel
// moves a file's times at the first store into a page after it was written back, so the stores of
// this writer keep every time of the file, as a write within the step of a file system's times does.
class MappedWriter
{
public:
    explicit MappedWriter(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
        size_ = static_cast<size_t>(st.st_size);
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) return;
        bytes_ = static_cast<volatile char*>(p);
        for (size_t i = 0; i < size_; i += 4096) bytes_[i] = bytes_[i];
    }
    ~MappedWriter()
    {
        if (bytes_) ::munmap(const_cast<char*>(bytes_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedWriter(const MappedWriter&) = delete;
    MappedWriter& operator=(const MappedWriter&) = delete;
    bool ready() const { return bytes_ != nullptr; }
    // Changes the first and the last byte.
    void write()
    {
        bytes_[0] = 'n';
        bytes_[size_ - 1] = 'n';
    }

private:
    int fd_ = -1;
    size_t size_ = 0;
    volatile char* bytes_ = nullptr;
};

struct InputRead
{
    bool read = false;
    DWORD code = 0;   // the view's error, or the whole read's errno
    std::string text;   // a whole read's bytes
};

// Reads the file `name` of `size` bytes whole, or as a read-only view (its bytes copied).
InputRead readInput(const std::string& name, size_t size, bool view)
{
    InputRead r;
    if (view)
    {
        void* p = viewOf(name, size);
        r.code = GetLastError();
        r.read = p != nullptr;
        if (p) r.text.assign(static_cast<const char*>(p), size);
        if (p) platform::unmapFileView(p);
        return r;
    }
    errno = 0;
    r.read = platform::readWholeFile(name, r.text);
    r.code = static_cast<DWORD>(errno);
    return r;
}

// Checks that a read of `bytes` (whole, or as a view) was refused as changed, or gave the bytes.
void expectRead(const InputRead& r, bool view, bool refused, const std::string& bytes)
{
    EXPECT_EQ(r.read, !refused);
    if (refused)
    {
        EXPECT_EQ(r.code, view ? ERROR_FILE_INVALID : static_cast<DWORD>(ESTALE));
    }
    if (r.read)
    {
        EXPECT_TRUE(r.text == bytes);
    }
}
} // namespace

// A read-only view is the file as it was read: another process that cuts the file short later
// does not reach it. A file changed while it is read is refused, whole read or view, also where the
// writer keeps the file's size and sets its times back (as a coarse clock, `touch -r` or
// `rsync --times` may): the change time tells. A change time moved by a change of the file's name,
// links or mode alone (as when the file is replaced by a rename, or removed) leaves the bytes as
// they were: such a file is read whole.
TEST(FileViews, AFileChangedWhileItIsReadIsRefusedUnlessItsBytesStayed)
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

    // Changed while it is half read (the read waits on the test hook meanwhile).
    auto withTimesSetBack = [](const std::string& path, const std::function<void(const std::string&)>& change) {
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        change(path);
        setTimes(path, before.st_atim, before.st_mtim);
    };
    auto grown = [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; };
    auto rewritten = [&bytes](const std::string& path) {
        std::string other = bytes;
        std::swap(other[1], other[other.size() - 2]);   // 'b' and 'z': one read before the hold, one after
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << other;
    };
    auto renamedOver = [&bytes](const std::string& path) {
        std::ofstream(path + ".new", std::ios::binary) << std::string(bytes.size(), 'n');
        std::filesystem::rename(path + ".new", path);
    };
    struct Case
    {
        std::string file;   // each name is held once
        std::function<void(const std::string&)> change;
        bool refused;
    } cases[] = {
        {"cut", [](const std::string& path) { ::truncate(path.c_str(), 10); }, true},
        {"grown", [&](const std::string& path) { withTimesSetBack(path, grown); }, true},
        {"rewritten", [&](const std::string& path) { withTimesSetBack(path, rewritten); }, true},
        {"renamed over", renamedOver, false},
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }, false},
        {"linked", [](const std::string& path) { std::filesystem::create_hard_link(path, path + ".link"); }, false},
        {"made read-only", [](const std::string& path) { ::chmod(path.c_str(), 0400); }, false},
    };
    for (const Case& c : cases)
        for (const bool view : {false, true})
        {
            const std::string file = c.file + (view ? ".view" : ".whole");
            SCOPED_TRACE(file);
            dir.write(file, bytes);
            // Long past, so that no second read for a recent time is what finds the change.
            setTimes(dir / file, {1600000000, 0}, {1600000000, 0});
            InputRead r;
            EXPECT_TRUE(testing_support::readWhileChanged(dir / file, c.change,
                                                          [&] { r = readInput(file, bytes.size(), view); }));
            expectRead(r, view, c.refused, bytes);
        }
}

namespace
{
timespec later(timespec t, long nanoseconds);

// A clock that stands at a set time and moves only while a read pauses, or when it is set back: by
// `setBackAfterStart` nanoseconds after its first reading (the start of a read), and by
// `setBackAtPause` at the end of each pause.
class StandingClock : public platform::detail::ReadClock
{
public:
    explicit StandingClock(timespec at, long setBackAfterStart = 0, long setBackAtPause = 0)
        : at_(at), setBackAfterStart_(setBackAfterStart), setBackAtPause_(setBackAtPause),
          previous_(platform::detail::setReadClock(this))
    {
    }
    ~StandingClock() override { platform::detail::setReadClock(previous_); }
    timespec now() override
    {
        if (readings_++ == 1) at_ = later(at_, -setBackAfterStart_);
        return at_;
    }
    void pause(const timespec& span) override
    {
        paused += span.tv_sec * 1000000000LL + span.tv_nsec;
        at_ = later(at_, span.tv_sec * 1000000000L + span.tv_nsec);
        waits.push_back(at_);
        at_ = later(at_, -setBackAtPause_);
    }
    std::vector<timespec> waits;   // where the clock stood at the end of each pause
    long long paused = 0;          // nanoseconds

private:
    timespec at_;
    long setBackAfterStart_;
    long setBackAtPause_;
    int readings_ = 0;
    platform::detail::ReadClock* previous_;
};

timespec later(timespec t, long nanoseconds)
{
    t.tv_nsec += nanoseconds;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    if (t.tv_nsec < 0)
    {
        t.tv_nsec += 1000000000L;
        t.tv_sec -= 1;
    }
    return t;
}

// Writes `file` with `bytes` and the modification time `time`, and reads it (whole or as a view)
// under the clock in place; with `written`, a writer that keeps the file's times changes it while
// the read is held.
InputRead readRecentFile(const TempDir& dir, const std::string& file, const std::string& bytes, const timespec& time,
                         bool written, bool view)
{
    dir.write(file, bytes);
    MappedWriter writer(dir / file);
    EXPECT_TRUE(writer.ready());
    setTimes(dir / file, time, time);
    InputRead r;
    if (!written) return readInput(file, bytes.size(), view);
    EXPECT_TRUE(testing_support::readWhileChanged(dir / file, [&](const std::string&) { writer.write(); },
                                                  [&] { r = readInput(file, bytes.size(), view); }));
    return r;
}
} // namespace

// A file system gives a file the time of the system's coarse clock, cut to the step it keeps (a
// second on some), so a file written in place again within that step looks as it was. A file whose
// time the clock has not passed by a step as its read begins is read again once the clock has, and
// refused when its bytes differ; an older file is read once. Both whole reads and read-only views.
TEST(FileViews, AWriteThatKeepsTheFileTimeIsFoundWhileTheTimeIsRecent)
{
    TempDir dir(sharedMemoryOrTemp());
    ScopedCwd cwd(dir.path());
    const std::string bytes(3 * 65536 + 5, 'o');
    const timespec evenSecond = {1700000000, 0}, oddSecond = {1700000001, 0}, fine = {1700000000, 123456789},
                   hundredths = {1700000000, 120000000};
    struct Case
    {
        const char* name;
        timespec fileTime;
        long readAfter;   // nanoseconds from the file's time to the read
        bool written;     // written in place while it is read, its times kept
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
            StandingClock clock(later(c.fileTime, c.readAfter));
            const InputRead r =
                readRecentFile(dir, "recent" + std::to_string(held++) + ".bin", bytes, c.fileTime, c.written, view);
            expectRead(r, view, c.refused, bytes);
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

// However many of its inputs are recent, as those of a file server whose clock runs ahead of this
// machine's, a run waits once, and two seconds at most: the first read that can be settled so
// waits, every other recent file is read a second time at once, which still finds a write during
// the first read that keeps the file's times.
TEST(FileViews, ARunWaitsOnceAndAtMostTwoSecondsHoweverManyInputsAreRecent)
{
    TempDir dir(sharedMemoryOrTemp());
    ScopedCwd cwd(dir.path());
    const std::string bytes(3 * 65536 + 5, 'o');
    struct Read
    {
        const char* name;
        timespec fileTime;
        bool written;   // refused, as a write that keeps the file's times changes it during its read
    };
    struct Run
    {
        const char* name;
        timespec clock;   // where the clock stands until a read waits
        std::vector<Read> reads;
        std::vector<timespec> waits;
    };
    const std::vector<Run> runs = {
        {"times each half a second ahead of the clock when read",
         {1700000000, 500000000},
         {
             {"a one-second step", {1700000001, 0}, false},
             {"a step of 100 ms", {1700000002, 500000000}, false},
             {"a step of 100 ms, written", {1700000002, 500000000}, true},
             {"a step of 10 ms, written", {1700000002, 510000000}, true},
             {"nanoseconds", {1700000002, 500000001}, false},
         },
         {{1700000002, 0}}},
        {"a time whose two-second step ends more than two seconds ahead",
         {1700000001, 500000000},
         {
             {"not written", {1700000002, 0}, false},
             {"written", {1700000002, 0}, true},
         },
         {}},
    };
    int held = 0;
    for (const Run& run : runs)
    {
        SCOPED_TRACE(run.name);
        StandingClock clock(run.clock);
        for (const Read& read : run.reads)
        {
            const bool view = held % 2 == 1;
            SCOPED_TRACE(std::string(read.name) + (view ? ", view" : ", whole read"));
            const InputRead r =
                readRecentFile(dir, "run" + std::to_string(held++) + ".bin", bytes, read.fileTime, read.written, view);
            expectRead(r, view, read.written, bytes);
        }
        ASSERT_EQ(clock.waits.size(), run.waits.size());
        for (size_t i = 0; i < run.waits.size(); ++i)
        {
            EXPECT_EQ(clock.waits[i].tv_sec, run.waits[i].tv_sec);
            EXPECT_EQ(clock.waits[i].tv_nsec, run.waits[i].tv_nsec);
        }
    }
}

// The system's clock may be set back at any time (by hand, or by a time service). Set back during a
// read, it neither makes a file whose time the read's start had passed look old nor one just
// written look far ahead: a write that keeps the file's times is still found. Set back during the
// wait for a recent file, it does not make the wait longer than two seconds (and the lag of the
// coarse clock, 20 ms).
TEST(FileViews, AClockSetBackNeitherHidesAWriteNorLengthensTheWait)
{
    TempDir dir(sharedMemoryOrTemp());
    ScopedCwd cwd(dir.path());
    const std::string bytes(3 * 65536 + 5, 'o');
    const timespec oddSecond = {1700000001, 0};
    struct Case
    {
        const char* name;
        long readAfter;        // nanoseconds from the file's time to the read's start
        long setBack;          // nanoseconds the clock goes back during the read
        long setBackAtPause;   // and at each pause of the wait
    } cases[] = {
        {"during the read, from past the step to within it", 1500000000, 1300000000, 0},
        {"during the read, from just after the time to far before it", 200000000, 10200000000, 0},
        {"an hour at each pause of the wait", 500000000, 0, 3600000000000},
    };
    int held = 0;
    for (const Case& c : cases)
        for (const bool written : {false, true})
            for (const bool view : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + (written ? ", written" : "") + (view ? ", view" : ", whole read"));
                StandingClock clock(later(oddSecond, c.readAfter), c.setBack, c.setBackAtPause);
                const InputRead r = readRecentFile(dir, "set-back" + std::to_string(held++) + ".bin", bytes, oddSecond,
                                                   written, view);
                expectRead(r, view, written, bytes);
                EXPECT_GT(clock.paused, 0);
                EXPECT_LE(clock.paused, 2020000000LL);
            }
}

// A whole read refuses a file past its limit before reading any of it, and a file whose size shows
// 0 (one whose bytes the kernel makes up as it is read, without end here) once more than the limit
// has come; a read of a file's start takes as much as it asks for. A failed read leaves what it was
// to fill as it was.
TEST(InputFiles, WholeReadsKeepToTheirLimits)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.write("ten.bin", "0123456789");
    {
        std::ofstream(dir / "huge.bin", std::ios::binary);
    }
    ASSERT_EQ(::truncate("huge.bin", (off_t{1} << 32) + 1), 0);   // sparse
    struct Case
    {
        const char* name;
        std::string file;
        uint64_t limit;
        bool start;   // only the first `limit` bytes are asked for
        int error;    // 0: read
        std::string text;
    } cases[] = {
        {"within the limit", "ten.bin", 10, false, 0, "0123456789"},
        {"past the limit", "ten.bin", 9, false, EFBIG, ""},
        {"the start", "ten.bin", 4, true, 0, "0123"},
        {"a start longer than the file", "ten.bin", 40, true, 0, "0123456789"},
        {"4 GiB or more", "huge.bin", std::numeric_limits<uint64_t>::max(), false, EOVERFLOW, ""},
        {"the start of 4 GiB or more", "huge.bin", 4, true, EOVERFLOW, ""},
        {"a kernel's file past the limit", "/proc/self/pagemap", 1 << 20, false, EFBIG, ""},
        {"the start of a kernel's file", "/proc/self/pagemap", 24, true, 0, std::string(24, '\0')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = "as it was";
        errno = 0;
        const bool read = c.start ? platform::readFileStart(c.file, text, static_cast<size_t>(c.limit))
                                  : platform::readWholeFile(c.file, text, c.limit);
        EXPECT_EQ(read, c.error == 0);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(text, c.error == 0 ? c.text : "as it was");
    }
    // A kernel's file with an end is read to it.
    std::string name;
    ASSERT_TRUE(platform::readWholeFile("/proc/self/comm", name));
    EXPECT_FALSE(name.empty());
}

// A kernel's file shows a size that tells nothing of its bytes (a sysfs attribute shows a page and
// holds a line): a whole read takes it to its end, within its limit, and a view, whose size is the
// size shown, names what is wrong; nothing changed it. A file on disk that shows a page and holds
// no blocks (a sparse one) is held to its size: cut short while it is read, it changed.
TEST(InputFiles, AKernelsFileIsReadToItsEndWhateverSizeItShows)
{
    std::string bytes;
    const std::string attribute = testing_support::shortKernelAttribute(bytes);
    if (attribute.empty())
    {
        std::printf("skipped the kernel's attribute: no sysfs attribute that shows a page can be read here\n");
    }
    else
    {
        struct Case
        {
            const char* name;
            uint64_t limit;
            bool start;
            int error;   // 0: read
            std::string text;
        } cases[] = {
            {"whole", std::numeric_limits<uint64_t>::max(), false, 0, bytes},
            {"within a limit below the page it shows", bytes.size(), false, 0, bytes},
            {"past a limit", bytes.size() - 1, false, EFBIG, ""},
            {"its start", 3, true, 0, bytes.substr(0, 3)},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(attribute + ", " + c.name);
            std::string text = "as it was";
            errno = 0;
            const bool read = c.start ? platform::readFileStart(attribute, text, static_cast<size_t>(c.limit))
                                      : platform::readWholeFile(attribute, text, c.limit);
            EXPECT_EQ(read, c.error == 0);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(text, c.error == 0 ? c.text : "as it was");
        }
        SCOPED_TRACE(attribute + ", a view");
        struct stat st;
        ASSERT_EQ(::stat(attribute.c_str(), &st), 0);
        EXPECT_EQ(viewOf(attribute, static_cast<uint64_t>(st.st_size)), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    }

    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const bool view : {false, true})
    {
        const std::string file = view ? "sparse.view" : "sparse.whole";
        SCOPED_TRACE(file);
        {
            std::ofstream(dir / file, std::ios::binary);
        }
        ASSERT_EQ(::truncate(file.c_str(), 4096), 0);
        setTimes(dir / file, {1600000000, 0}, {1600000000, 0});
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_blocks, 0);
        InputRead r;
        EXPECT_TRUE(testing_support::readWhileChanged(
            dir / file, [](const std::string& path) { ::truncate(path.c_str(), 10); },
            [&] { r = readInput(file, 4096, view); }));
        expectRead(r, view, true, "");
    }
}

// Every view of a kernel's file holds the whole file, and so does every read of one through a
// descriptor, whatever reads of its handle or views before took: each reads the file from its
// start, also where the file has no size to map (as most of /proc).
TEST(FileViews, EveryViewOfAKernelsFileHoldsItWhole)
{
    const char* notesFile = "/sys/kernel/notes";
    std::string notes;
    if (!platform::readWholeFile(notesFile, notes) || notes.empty())
    {
        std::printf("skipped the views of %s: it cannot be read here, or is empty\n", notesFile);
    }
    else
    {
        for (const bool readFirst : {false, true})
        {
            SCOPED_TRACE(readFirst ? "a read of the handle first" : "views alone");
            HANDLE h = CreateFileA(notesFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            if (readFirst)
            {
                char start[8];
                DWORD n = 0;
                ASSERT_TRUE(ReadFile(h, start, sizeof start, &n, nullptr));
                EXPECT_EQ(n, sizeof start);
            }
            platform::FileMapping* m = platform::createFileMapping(h, notes.size(), false);
            ASSERT_NE(m, nullptr);
            for (int view = 1; view <= 2; ++view)
            {
                SCOPED_TRACE(view);
                void* p = platform::mapFileView(m);
                EXPECT_NE(p, nullptr) << GetLastError();
                if (!p) continue;
                EXPECT_TRUE(std::string(static_cast<const char*>(p), notes.size()) == notes);
                platform::unmapFileView(p);
            }
            platform::closeFileMapping(m);
            CloseHandle(h);
        }
    }

    // Whole files of /proc show a size of 0; one read of a descriptor takes some bytes first.
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const char* file : {"/proc/version", "/proc/self/status"})
    {
        SCOPED_TRACE(file);
        std::string whole;
        ASSERT_TRUE(platform::readWholeFile(file, whole));
        const std::string firstLine = whole.substr(0, whole.find('\n') + 1);
        HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char start[8];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, start, sizeof start, &n, nullptr));
        struct stat st;
        ASSERT_EQ(::fstat(platform::fileDescriptor(h), &st), 0);
        for (int read = 1; read <= 2; ++read)
        {
            SCOPED_TRACE(read);
            std::string text;
            EXPECT_TRUE(platform::readUnsizedFile(platform::fileDescriptor(h), st, text, 1 << 20));
            // The status of a running process moves between reads; its lines stay.
            EXPECT_EQ(text.substr(0, firstLine.size()), firstLine);
            EXPECT_EQ(lines(text), lines(whole));
        }
        CloseHandle(h);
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
