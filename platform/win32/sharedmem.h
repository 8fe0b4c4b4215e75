// Named shared memory and named mutexes shared between processes of the same user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform
{
// The system name behind a section or mutex name: per user, so that two users never meet.
std::string sharedObjectName(const std::string& name);

// A named block of memory that every process of the user opening the same name shares. The name
// is removed when its last user closes it, and a section that no process holds any more (left by
// a process that died) is made anew by the next opener, so a run never meets a stale one. Every
// page of a section is given its memory when it is opened, so that a store into it never faults
// (SIGBUS) for want of memory. For the tests, KELVANE_SECTION_DIR names a folder that holds the
// sections as files, in place of the system's shared memory.
class SharedSection
{
public:
    using Initializer = std::function<void(void* data, size_t size)>;
    // Tells whether to attach to a section that another process (or object) made, from its size
    // and its first bytes (`head`: as many as it has, up to kHeadBytes), before any of its pages is
    // given memory: 0 to attach, else the errno to fail with.
    using Admission = std::function<int(size_t size, const void* head, size_t headSize)>;
    static constexpr size_t kHeadBytes = 64;

    // Attaches to the section `name` when another process (or object) holds it and `admit` (when
    // given) takes it; otherwise makes it with `size` zeroed bytes and runs `initialize` on it
    // before any other opener can attach. `created` tells which happened. Null on failure (errno
    // set: the admission's; EINVAL for a size of 0 when the section has to be made; ENOSPC or EFBIG
    // when its pages cannot be had, on a full file system or past the file-size limit); a section
    // not admitted keeps what memory it had. Thread-safe.
    static std::unique_ptr<SharedSection> open(const std::string& name, size_t size, const Initializer& initialize,
                                               bool* created = nullptr, const Admission& admit = nullptr);
    // Unmaps; removes the name when no other user holds the section. In a child process made by
    // fork from the opener, it only unmaps.
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // True while the section still holds every byte mapped here: another process of the user may
    // cut it short, and an access past its new end ends this process with SIGBUS. False, with
    // errno, when its size cannot be told. The answer holds only while no process cuts it: users
    // ask under a lock of their own, before each access. Thread-safe.
    bool holdsMappedBytes() const;

private:
    SharedSection() = default;
    std::string name_;
    std::string folder_;
    std::string systemName_;
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    int ownerPid_ = 0;
};

// A mutex that processes share by name (a robust, process-shared, re-entrant mutex in a shared
// section of its own). A process that dies while it holds the mutex does not block the others:
// the next waiter obtains it and is told so (Abandoned).
class NamedMutex
{
public:
    enum class Wait
    {
        Obtained,
        Abandoned,   // obtained; the previous owner died while it held the mutex
        TimedOut,
        Failed,
    };

    // Opens or creates the mutex `name`, not owned. Null on failure (errno set). Thread-safe.
    static std::unique_ptr<NamedMutex> open(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `milliseconds` (0xFFFFFFFF: no limit). The owning thread may lock again; each
    // lock needs its unlock. Failed (errno EINVAL) when another process cut the mutex's section
    // short. Thread-safe.
    Wait lock(uint32_t milliseconds);
    // False when the calling thread does not own the mutex, or the mutex's section was cut short.
    bool unlock();

private:
    NamedMutex() = default;
    std::unique_ptr<SharedSection> section_;
};
} // namespace platform
