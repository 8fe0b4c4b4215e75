// Named shared memory over POSIX shared-memory objects, with open file description locks counting
// the users, and the named mutex over a robust pthread mutex in such a section.
#include "platform/win32/sharedmem.h"

#include "platform/win32/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Every user of a section holds a read lock on its first byte through its own open file
// description; a write lock means "alone". Conversions between the two are atomic.
bool lockRange(int fd, short type, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;)
    {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Where the section of a system name lives: a POSIX shared-memory object, or for the tests a file
// in the folder KELVANE_SECTION_DIR names, so that a test meets no section of another process.
std::string backingFolder()
{
    const char* folder = std::getenv("KELVANE_SECTION_DIR");
    return folder ? folder : "";
}

int openBacking(const std::string& folder, const std::string& systemName)
{
    if (folder.empty()) return ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return ::open((folder + systemName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void unlinkBacking(const std::string& folder, const std::string& systemName)
{
    if (folder.empty())
        ::shm_unlink(systemName.c_str());
    else
        ::unlink((folder + systemName).c_str());
}

// Gives every page of the section's first `size` bytes its memory now, growing the section to that
// size where it is shorter. A page that a full file system cannot give would otherwise end the
// process with SIGBUS at its first store (ftruncate reserves nothing on tmpfs). 0 or the error.
int reservePages(int fd, size_t size)
{
    int r;
    do
        r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (r == EINTR);
    return r;
}

// The admission's answer on the section `fd` of `size` bytes, from its first bytes as the file
// gives them (a page without memory reads as zeroes and gets none).
int admission(int fd, size_t size, const platform::SharedSection::Admission& admit)
{
    unsigned char head[platform::SharedSection::kHeadBytes] = {};
    size_t got = 0;
    while (got < std::min(size, sizeof head))
    {
        const ssize_t n = ::pread(fd, head + got, std::min(size, sizeof head) - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return admit(size, head, got);
}

struct MutexBlock
{
    uint32_t magic;
    pthread_mutex_t mutex;
};
constexpr uint32_t kMutexMagic = 0x4d555458;   // 'MUTX'
} // namespace

namespace platform
{
std::string sharedObjectName(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe)
        if (c == '/') c = '\\';
    return "/kelvane." + std::to_string(::getuid()) + "." + safe;
}

std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, size_t size, const Initializer& initialize,
                                                   bool* created, const Admission& admit)
{
    if (created) *created = false;
    std::string systemName = sharedObjectName(name);
    if (name.empty() || systemName.size() > NAME_MAX)
    {
        errno = EINVAL;
        return nullptr;
    }
    setUpProcess();
    const std::string folder = backingFolder();
    // A few rounds at most: one is lost only when the last user removes the name meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        int fd = openBacking(folder, systemName);
        if (fd < 0) return nullptr;
        bool alone = lockRange(fd, F_WRLCK, false);
        if (!alone && !lockRange(fd, F_RDLCK, true))
        {
            int err = errno;
            ::close(fd);
            errno = err;
            return nullptr;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0)
        {
            int err = errno;
            ::close(fd);
            errno = err;
            return nullptr;
        }
        if (st.st_nlink == 0 || (!alone && st.st_size == 0))
        {
            // Removed by its last user, or its maker died before it was ready: try again.
            ::close(fd);
            continue;
        }
        size_t mapSize = alone ? size : static_cast<size_t>(st.st_size);
        // A new section starts from zeroes; one that another process made (and may have cut short
        // and grown again, leaving pages without memory) gets what it lacks, or is not opened. One
        // the caller does not admit keeps what memory it has: it is not used.
        int err = alone && size == 0                  ? EINVAL
                  : !alone && admit                   ? admission(fd, mapSize, admit)
                  : alone && ::ftruncate(fd, 0) != 0 ? errno
                                                      : 0;
        if (err == 0) err = reservePages(fd, mapSize);
        if (err != 0)
        {
            if (alone) unlinkBacking(folder, systemName);
            ::close(fd);
            errno = err;
            return nullptr;
        }
        void* data = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED)
        {
            err = errno;
            if (alone) unlinkBacking(folder, systemName);
            ::close(fd);
            errno = err;
            return nullptr;
        }
        if (alone)
        {
            if (initialize) initialize(data, mapSize);
            lockRange(fd, F_RDLCK, false);   // from "alone" to "one of the users", atomically
        }
        std::unique_ptr<SharedSection> section(new SharedSection);
        section->name_ = name;
        section->folder_ = folder;
        section->systemName_ = systemName;
        section->fd_ = fd;
        section->data_ = data;
        section->size_ = mapSize;
        section->ownerPid_ = ::getpid();
        if (created) *created = alone;
        return section;
    }
    errno = EAGAIN;
    return nullptr;
}

bool SharedSection::holdsMappedBytes() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    return st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= size_;
}

SharedSection::~SharedSection()
{
    if (data_) ::munmap(data_, size_);
    if (fd_ < 0) return;
    // A forked child shares the parent's lock, so it must never take the name away.
    if (::getpid() == ownerPid_ && lockRange(fd_, F_WRLCK, false)) unlinkBacking(folder_, systemName_);
    ::close(fd_);
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name)
{
    int initError = 0;
    auto initialize = [&initError](void* data, size_t) {
        auto* block = static_cast<MutexBlock*>(data);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        initError = pthread_mutex_init(&block->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (initError == 0) block->magic = kMutexMagic;
    };
    // A larger section is no mutex of this kind: refused before any of it is given memory.
    auto fits = [](size_t size, const void*, size_t) { return size > sizeof(MutexBlock) ? EOVERFLOW : 0; };
    auto section = SharedSection::open(name, sizeof(MutexBlock), initialize, nullptr, fits);
    if (!section) return nullptr;
    if (initError != 0 || section->size() < sizeof(MutexBlock) ||
        static_cast<MutexBlock*>(section->data())->magic != kMutexMagic)
    {
        errno = initError ? initError : EINVAL;
        return nullptr;
    }
    std::unique_ptr<NamedMutex> mutex(new NamedMutex);
    mutex->section_ = std::move(section);
    return mutex;
}

NamedMutex::~NamedMutex() = default;

NamedMutex::Wait NamedMutex::lock(uint32_t milliseconds)
{
    if (!section_->holdsMappedBytes())
    {
        errno = EINVAL;
        return Wait::Failed;
    }
    pthread_mutex_t* m = &static_cast<MutexBlock*>(section_->data())->mutex;
    // Trying first also finds a dead owner at once (and thread checkers model that path).
    int r = pthread_mutex_trylock(m);
    if (r == EBUSY && milliseconds == 0xFFFFFFFFu)
    {
        r = pthread_mutex_lock(m);
    }
    else if (r == EBUSY && milliseconds > 0)
    {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        do
            r = pthread_mutex_timedlock(m, &deadline);
        while (r == EINTR);
    }
    if (r == 0) return Wait::Obtained;
    if (r == EOWNERDEAD)
    {
        pthread_mutex_consistent(m);
        return Wait::Abandoned;
    }
    if (r == ETIMEDOUT || r == EBUSY) return Wait::TimedOut;
    errno = r;
    return Wait::Failed;
}

bool NamedMutex::unlock()
{
    if (!section_->holdsMappedBytes()) return false;
    return pthread_mutex_unlock(&static_cast<MutexBlock*>(section_->data())->mutex) == 0;
}
} // namespace platform
