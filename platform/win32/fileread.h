// Reading an input whole as one state of the file, whatever another process does to it meanwhile.
#pragma once

#include <cstddef>
#include <ctime>

namespace platform
{
// Reads the open file `fd`, which holds `size` bytes, from its start into `to`, and makes sure
// that the bytes are one state of the file: false with ESTALE when it is cut short, grows or is
// written while it is read (or does not hold `size` bytes), false with the system's errno when a
// read fails. A file system gives a file the time of the system's coarse clock, cut to the step it
// keeps (a second on some), so a write in place within that step of the one before may leave the
// file as it was to look at: a file whose time the clock has not yet passed by a step when the
// read begins is read a second time once it has, and compared. Only such recent files are read
// twice, and the wait is one step at most. Thread-safe.
bool readFileSnapshot(int fd, void* to, size_t size);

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
    // Returns once now() has reached `when`.
    virtual void waitUntil(const timespec& when) = 0;
};
// Puts `clock` in place of the one in use (null: the system's) and returns the one that was.
// Thread-safe; a clock must outlive the reads that use it.
ReadClock* setReadClock(ReadClock* clock);

// The step of the times of the file system that gave a file the time `written`, as far as the time
// itself tells: two seconds for a whole even second and one for an odd one (file systems that keep
// two seconds or one), else the largest power of ten of nanoseconds that divides it, at most 100 ms
// (10 ms on file systems that keep hundredths; a file system that keeps nanoseconds shows 1 to 10).
timespec timeStep(const timespec& written);
} // namespace detail
} // namespace platform
