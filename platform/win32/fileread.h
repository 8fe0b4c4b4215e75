// Reading an input whole as one state of the file, whatever another process does to it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace platform
{
// Both reads below take a file from its start, whatever position its descriptor (shared with every
// duplicate of it) has been moved to: at offsets, or, for a file without offsets (a stream), through
// an open of its own of the same file, which never waits (when that open fails, so does the read).

// Reads the first `count` bytes of the open file `fd`, which holds `fileSize` bytes, into `to`, and
// makes sure that they are one state of the file: false with ESTALE when it is cut short, grows, is
// written or gets a new modification time while it is read (or does not hold `fileSize` bytes),
// false with the system's errno when a read fails. A file whose change time alone moves meanwhile
// (its name, links, mode or times changed, as when it is replaced by a rename or removed, or a
// write that set the times back) is read a second time and taken when its bytes stayed. A file
// system gives a file the time of the system's coarse clock, cut to the step it keeps (a second, or
// two, on some), so a write in place within that step of the one before may leave the file as it
// was to look at: a file whose times the clock has not yet passed by a step when the read begins is
// read a second time and compared. The first such read of a process waits for the second until the
// clock has passed them, when that takes two seconds at most; every other is read again at once. So
// a process waits once at most, for two seconds at most (measured by a clock that setting the time
// does not move), however many of its inputs are recent. Thread-safe.
bool readFileSnapshot(int fd, void* to, size_t count, uint64_t fileSize);
inline bool readFileSnapshot(int fd, void* to, size_t size)
{
    return readFileSnapshot(fd, to, size, size);
}

// True for a file of the kernel's procfs or sysfs, whose bytes are made up as it is read: its size
// shows 0 or a page whatever it holds, so it is read to its end (readUnsizedFile), never held to
// its size. Told by the file system's type, not by the size: a file on disk that shows a page and
// holds no blocks (a sparse one) is held to its size. Thread-safe.
bool isMadeUpFile(int fd);

// Reads the open file `fd`, whose size tells nothing of its bytes (it showed 0 in `before`, or
// isMadeUpFile), into `out` up to its end or until more than `most` bytes have come (`most` below
// the largest uint64_t), and makes sure that its size and times stayed those of `before` (false
// with ESTALE otherwise). A descriptor opened without waiting (openInputFile, or CreateFileA for
// reading) never waits here: a file whose read would wait for data, such as a kernel's message
// stream, fails with EAGAIN. False with the system's errno when a read fails; std::bad_alloc when
// the bytes do not fit in memory. Thread-safe.
bool readUnsizedFile(int fd, const struct stat& before, std::string& out, uint64_t most);

namespace detail
{
// The tests' hold on the read of an input (KELVANE_READ_HOLD), made halfway through it.
void holdReadIfAsked(int fd);

// The clock by which a read tells whether a file's time is recent: the system's coarse real-time
// clock, whose time the file systems give files. Tests put their own in place.
class ReadClock
{
public:
    virtual ~ReadClock() = default;
    virtual timespec now() = 0;
    // Pauses for `span`, as a clock that setting the time does not move measures it.
    virtual void pause(const timespec& span) = 0;
};
// Puts `clock` in place of the one in use (null: the system's) and returns the one that was; the
// process's one wait is to be had again, as in a new run. Thread-safe; a clock must outlive the
// reads that use it.
ReadClock* setReadClock(ReadClock* clock);

// The step of the times of the file system that gave a file the time `written`, as far as the time
// itself tells: two seconds for a whole even second and one for an odd one (file systems that keep
// two seconds or one), else the largest power of ten of nanoseconds that divides it, at most 100 ms
// (10 ms on file systems that keep hundredths; a file system that keeps nanoseconds shows 1 to 10).
timespec timeStep(const timespec& written);
} // namespace detail
} // namespace platform
