// Whole reads of inputs, checked to be one state of the file.
#include "platform/win32/fileread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/magic.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform
{
namespace
{
constexpr long kNanoseconds = 1000000000L;

// a + b for a step b of less than a few seconds; the last time a timespec holds where that is past
// it (a file system may keep a file time as late as that).
timespec plus(timespec a, const timespec& b)
{
    constexpr time_t kLast = std::numeric_limits<time_t>::max();
    if (a.tv_sec > kLast - b.tv_sec - 1) return timespec{kLast, kNanoseconds - 1};
    a.tv_sec += b.tv_sec;
    a.tv_nsec += b.tv_nsec;
    if (a.tv_nsec >= kNanoseconds)
    {
        a.tv_sec += 1;
        a.tv_nsec -= kNanoseconds;
    }
    return a;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

class SystemClock : public detail::ReadClock
{
public:
    timespec now() override
    {
        timespec t = {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
        return t;
    }
    void pause(const timespec& span) override
    {
        timespec left = span;
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR)
        {
        }
    }
};

// Never destroyed, so that reads during static destruction still have it.
detail::ReadClock* systemClock()
{
    static auto* clock = new SystemClock;
    return clock;
}

std::atomic<detail::ReadClock*> readClock{nullptr};   // null: the system's

bool sameTime(const timespec& x, const timespec& y)
{
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

// A write moves a file's size or modification time, unless the writer sets the time back.
bool sameSizeAndTime(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim);
}

// Any write, change of times, name, links or mode also moves the change time, which no writer can
// set back.
bool sameState(const struct stat& a, const struct stat& b)
{
    return sameSizeAndTime(a, b) && sameTime(a.st_ctim, b.st_ctim);
}

// The process's one wait for a recent file is spent.
std::atomic<bool> waited{false};

// The longest that wait may be; the system's coarse clock may lag behind its time by one of its
// steps (10 ms at most) more, which the wait pauses in steps of 1 ms.
constexpr timespec kLongestWait = {2, 0};
constexpr long kCoarseLag = 20000000L;
constexpr long kPoll = 1000000L;

// Pauses until the clock has reached `when`, for the longest wait and the coarse clock's lag at most
// in all, as the pauses measure it: a clock set back meanwhile does not make the wait longer.
void waitForClock(detail::ReadClock& clock, const timespec& when)
{
    long long left = kLongestWait.tv_sec * kNanoseconds + kCoarseLag;
    bool first = true;
    for (timespec t = clock.now(); left > 0 && before(t, when); t = clock.now())
    {
        long long gap = left;
        if (!before(plus(t, kLongestWait), when))
            gap = static_cast<long long>(when.tv_sec - t.tv_sec) * kNanoseconds + (when.tv_nsec - t.tv_nsec);
        // The whole gap at first; after that the coarse clock is catching up.
        if (!first) gap = std::max<long long>(gap, kPoll);
        first = false;
        const long long span = std::min(gap, left);
        clock.pause(timespec{static_cast<time_t>(span / kNanoseconds), static_cast<long>(span % kNanoseconds)});
        left -= span;
    }
}

// Reads a file from its start, whatever position its descriptor has: the descriptor shares it with
// every duplicate (a file handle's reads move it, and a mapping holds a duplicate of the handle's
// descriptor). Read at offsets where the file has them (a file on disk, and most of the kernel's),
// else through an open of its own of the same file, which starts at its start. One per read.
class FileStart
{
public:
    explicit FileStart(int fd) : fd_(fd) {}
    ~FileStart()
    {
        // The reason of a failed read outlives its reader.
        const int err = errno;
        if (own_ >= 0) ::close(own_);
        errno = err;
    }
    FileStart(const FileStart&) = delete;
    FileStart& operator=(const FileStart&) = delete;

    // The bytes that follow those read so far, up to `count`: how many came, 0 at the end, -1 and
    // errno when the read fails.
    ssize_t read(void* to, size_t count)
    {
        for (;;)
        {
            ssize_t got = own_ >= 0 ? ::read(own_, to, count) : ::pread(fd_, to, count, static_cast<off_t>(offset_));
            if (got < 0 && errno == ESPIPE && own_ < 0 && offset_ == 0)
            {
                // No offsets: a stream, such as some of the kernel's files. An open of the same
                // file reads it from its start, and never waits for data, as inputs are read.
                const std::string same = "/proc/self/fd/" + std::to_string(fd_);
                do
                    own_ = ::open(same.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                while (own_ < 0 && errno == EINTR);
                if (own_ < 0) return -1;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) offset_ += static_cast<uint64_t>(got);
            return got;
        }
    }

private:
    int fd_;
    int own_ = -1;   // the open of its own, for a file without offsets
    uint64_t offset_ = 0;
};

// Reads `size` bytes from the file's start into `to`, or, with `compare`, reads them and compares
// them with `to`. False with errno: ESTALE for a file that ends early or differs.
bool readBytes(int fd, unsigned char* to, size_t size, bool compare)
{
    unsigned char piece[65536];
    FileStart file(fd);
    size_t done = 0;
    bool halfway = compare;
    while (done < size)
    {
        if (!halfway && done >= size / 2)
        {
            halfway = true;
            detail::holdReadIfAsked(fd);
        }
        size_t want = halfway ? size - done : size / 2 - done;
        if (compare) want = std::min(want, sizeof piece);
        const ssize_t got = file.read(compare ? piece : to + done, want);
        if (got < 0) return false;
        if (got == 0 || (compare && std::memcmp(piece, to + done, static_cast<size_t>(got)) != 0))
        {
            errno = ESTALE;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

bool readFileSnapshot(int fd, void* to, size_t count, uint64_t fileSize)
{
    detail::ReadClock* chosen = readClock.load();
    detail::ReadClock& clock = chosen ? *chosen : *systemClock();
    auto* bytes = static_cast<unsigned char*>(to);
    const timespec start = clock.now();
    struct stat first;
    if (::fstat(fd, &first) != 0) return false;
    if (first.st_size < 0 || static_cast<uint64_t>(first.st_size) != fileSize || count > fileSize)
    {
        errno = ESTALE;
        return false;
    }
    if (!readBytes(fd, bytes, count, false)) return false;
    struct stat after;
    if (::fstat(fd, &after) != 0) return false;
    if (!sameSizeAndTime(first, after))
    {
        errno = ESTALE;
        return false;
    }
    // A change time that moved alone tells a change of the file's name, links, mode or times, which
    // leaves its bytes, or a write that set the times back: a second read tells which.
    const bool again = !sameTime(first.st_ctim, after.st_ctim);
    // A write that left the file's times as they were happened while the clock stood within a step
    // past them. When the read began within that span, the file is read a second time and compared.
    const timespec end = clock.now();
    // The clock may be set back meanwhile: the earlier of its readings tells whether the read began
    // past a time, the later whether the time lies ahead of it.
    const timespec earliest = before(end, start) ? end : start;
    const timespec latest = before(end, start) ? start : end;
    bool recent = false;
    timespec settled = {};
    for (const timespec& time : {first.st_mtim, first.st_ctim})
    {
        const timespec stepOver = plus(time, detail::timeStep(time));
        // The read's clock may lag the writer's by one of its steps: a time that close ahead is
        // not one the read ended before.
        if (!before(earliest, stepOver) || before(plus(latest, timespec{1, 0}), time)) continue;
        if (!recent || before(settled, stepOver)) settled = stepOver;
        recent = true;
    }
    if (!recent && !again) return true;
    // A second read made once the clock has passed those times is one state of the file (a write
    // during it would move them), so an equal first read is that state. A process waits for that
    // once, and only where the wait is two seconds at most; every other recent file is read again
    // at once, which finds any write during the first read that did not put back each byte it
    // changed.
    if (recent && !before(plus(latest, kLongestWait), settled) && !waited.exchange(true)) waitForClock(clock, settled);
    // The second read counts only when the file holds still over it, change time and all.
    struct stat steady;
    if (::fstat(fd, &steady) != 0) return false;
    if (!sameSizeAndTime(first, steady))
    {
        errno = ESTALE;
        return false;
    }
    if (!readBytes(fd, bytes, count, true) || ::fstat(fd, &after) != 0) return false;
    if (!sameState(steady, after))
    {
        errno = ESTALE;
        return false;
    }
    return true;
}

bool isMadeUpFile(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

bool readUnsizedFile(int fd, const struct stat& before, std::string& out, uint64_t most)
{
    detail::holdReadIfAsked(fd);
    out.clear();
    // Whole pieces: some of these files refuse other lengths.
    char piece[65536];
    FileStart file(fd);
    while (out.size() <= most)
    {
        const ssize_t got = file.read(piece, sizeof piece);
        if (got == 0) break;
        if (got < 0) return false;
        out.append(piece, static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(got), most + 1 - out.size())));
    }
    struct stat after;
    if (::fstat(fd, &after) != 0) return false;
    if (!sameState(before, after))
    {
        errno = ESTALE;
        return false;
    }
    return true;
}

namespace detail
{
ReadClock* setReadClock(ReadClock* clock)
{
    ReadClock* previous = readClock.exchange(clock);
    waited.store(false);
    return previous ? previous : systemClock();
}

timespec timeStep(const timespec& written)
{
    if (written.tv_nsec == 0) return timespec{written.tv_sec % 2 == 0 ? 2 : 1, 0};
    long step = 1;
    while (step < 100000000L && written.tv_nsec % (step * 10) == 0) step *= 10;
    return timespec{0, step};
}

// Test hook: with KELVANE_READ_HOLD set to a file name, the first read of a file of that name (a
// read-only view or a whole-file read), half done, makes "<file>.held" and waits while that file
// is there (ten minutes at most), so that a test can change the file in the middle of the read.
// Each name is held once.
void holdReadIfAsked(int fd)
{
    static std::mutex heldLock;
    static std::set<std::string>* heldNames = new std::set<std::string>;
    const char* name = std::getenv("KELVANE_READ_HOLD");
    if (!name || !*name) return;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, name) != 0) return;
    {
        std::lock_guard<std::mutex> lock(heldLock);
        if (!heldNames->insert(name).second) return;
    }
    const std::string marker = std::string(path) + ".held";
    const int made = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return;
    ::close(made);
    for (int i = 0; i < 60000 && ::access(marker.c_str(), F_OK) == 0; ++i) ::usleep(10000);
}
} // namespace detail
} // namespace platform
