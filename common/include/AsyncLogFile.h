// A log file that any thread fills and the timer thread writes every 500 ms.
#pragma once

#include "common/include/Locks.h"
#include "common/include/TimeKeeper.h"

#include <atomic>
#include <deque>
#include <string>

namespace Brastel::Common
{
// Writers only format and queue, never touching the disk. Lock order: the queue lock may be
// taken under the file lock, never the other way round.
class AsyncLogFile : public TimeKeeper::TimeListener
{
public:
    // The log is "<current directory>\<name>" ("Temp\\errors.log" for an empty name); started at
    // once when `start` is set.
    explicit AsyncLogFile(const std::string& name = std::string(), bool start = true);
    virtual ~AsyncLogFile();
    AsyncLogFile(const AsyncLogFile&) = delete;
    AsyncLogFile& operator=(const AsyncLogFile&) = delete;

    // Creates the file empty and starts the 500 ms timer. False when already started or on
    // failure (reported through error); a pipe in the file's place is refused, never waited on.
    bool start();
    // Stops the timer, writes what is queued and closes the file. False when not started.
    bool finish();
    // Empties the file. False when not started or on failure.
    bool clear();
    // Queues a line ("\r\n" is added unless the text holds a line feed). Thread-safe.
    void write(const std::string& text);
    // Formats (at most 1023 characters; a longer text is dropped) and queues as write(text).
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Formats as write does and queues the text as it is. Thread-safe.
    void compose(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reports "<context> Detected Error - 0x........ : <system text>" to the debugger and the log;
    // code 0 means the calling thread's last error. Thread-safe.
    void error(const char* context, DWORD code);
    // Timer thread: writes the queued texts and flushes.
    void onTime() override;
    bool enabled() const { return isEnabled.load(); }

    const std::string& getPath() const { return path; }

private:
    void queue(std::string text);

    std::string path;
    std::atomic<bool> isEnabled;
    HANDLE file;
    ThreadLocker fileLock;
    std::deque<std::string> lines;
    ThreadLocker queueLock;
    TimeKeeper keeper;
};
} // namespace Brastel::Common
