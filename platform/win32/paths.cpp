// Path resolver: Windows-style relative paths onto a case-sensitive Linux file system.
#include "platform/win32/paths.h"

#include "platform/win32/codepage.h"
#include "platform/win32/fileread.h"
#include "platform/win32/process.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <new>
#include <csignal>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
// The largest input read: sizes and offsets are 32-bit.
constexpr uint64_t kLargestInput = 0xFFFFFFFFu;

// Why a file of `size` bytes is not read where `limit` bytes are the most taken: EOVERFLOW past
// the largest input, EFBIG past the limit; 0 when it is read.
int sizeRefusal(uint64_t size, uint64_t limit)
{
    if (size > kLargestInput) return EOVERFLOW;
    return size > limit ? EFBIG : 0;
}

// Six letters or digits that differ between calls, threads and processes.
std::string uniqueSuffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32));
    std::string s(6, 'x');
    for (char& c : s) c = digits[random() % 36];
    return s;
}

bool lexists(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    size_t n = a.size();
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The entry of folder `dir` matching `name` without regard to ASCII case; the bytewise smallest
// one when several match, so the choice does not depend on directory order.
bool findNoCase(const std::string& dir, const std::string& name, std::string& found)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = ::readdir(d))
    {
        if (equalsNoCase(name, e->d_name))
        {
            if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
            any = true;
        }
    }
    ::closedir(d);
    return any;
}
} // namespace

std::string normalizeSlashes(const std::string& path)
{
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string resolvePath(const std::string& path)
{
    std::string p = normalizeSlashes(path);
    if (p.empty() || lexists(p)) return p;

    std::string out;
    size_t pos = 0;
    if (p[0] == '/')
    {
        out = "/";
        pos = 1;
    }
    bool resolving = true;
    while (pos <= p.size())
    {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        std::string comp = p.substr(pos, next - pos);
        bool last = next >= p.size();
        if (!comp.empty())
        {
            // A part that is not UTF-8 is code page 1251 text (the page of the data files); the
            // file system holds it as UTF-8, unless a file of those very bytes exists.
            const std::string raw = comp;
            std::string utf8 = ansiToFileName(comp);
            if (utf8 != comp && !(resolving && lexists(out + comp))) comp = std::move(utf8);
            std::string candidate = out + comp;
            if (resolving && comp != "." && comp != ".." && !lexists(candidate))
            {
                // A name kept in its very bytes (made before names were read this way) is found
                // without regard to case as well.
                const std::string dir = out.empty() ? std::string(".") : out;
                std::string found;
                if (findNoCase(dir, comp, found) || (raw != comp && findNoCase(dir, raw, found)))
                    candidate = out + found;
                else
                    resolving = false;
            }
            out = candidate;
            if (!last) out += '/';
        }
        else if (!last && !out.empty() && out.back() != '/')
        {
            out += '/';
        }
        if (last) break;
        pos = next + 1;
    }
    // Keep a trailing slash the caller wrote.
    if (!p.empty() && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> listDirectory(const std::string& folder)
{
    std::vector<std::string> names;
    std::string dir = resolvePath(folder);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d))
    {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

namespace
{
// The open of `resolved` with `flags` that waits, when what stands there is a file: an open that
// does not wait was refused (EWOULDBLOCK) because another program holds the file under a lease,
// which an open that waits breaks, as every reader's and writer's open does (the kernel bounds the
// wait by its lease-break time). The file is taken first by a handle that opens nothing, so that
// the open that waits opens the very file found to be one, never a pipe put in its place since.
// Anything else keeps the refusal. A descriptor, or -1 and errno.
int openLeasedFile(const std::string& resolved, int flags)
{
    const int path = ::open(resolved.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
    if (path < 0) return -1;
    struct stat st;
    int fd = -1;
    int err = EWOULDBLOCK;
    if (::fstat(path, &st) != 0)
        err = errno;
    else if (S_ISREG(st.st_mode))
    {
        // It exists, so nothing is created; the handle's own link is to be followed whatever the
        // caller asked of the path's.
        const std::string same = "/proc/self/fd/" + std::to_string(path);
        do
            fd = ::open(same.c_str(), flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK));
        while (fd < 0 && errno == EINTR);
        // Without /proc the file cannot be opened as the one found: the refusal stays.
        err = fd < 0 && errno == ENOENT ? EWOULDBLOCK : errno;
    }
    ::close(path);
    if (fd < 0) errno = err;
    return fd;
}
} // namespace

int openWithoutWaiting(const std::string& resolved, int flags, mode_t mode)
{
    int fd = ::open(resolved.c_str(), flags | O_NONBLOCK, mode);
    if (fd < 0 && errno == EWOULDBLOCK) fd = openLeasedFile(resolved, flags);
    if (fd < 0) return -1;
    // A descriptor that only reads keeps never waiting; one that writes waits as any writer does.
    const int status = ::fcntl(fd, F_GETFL);
    const int wanted = (flags & O_ACCMODE) == O_RDONLY ? status | O_NONBLOCK : status & ~O_NONBLOCK;
    if (status >= 0 && wanted != status) ::fcntl(fd, F_SETFL, wanted);
    return fd;
}

int openInputFile(const std::string& path)
{
    // A pipe opened for reading would wait for a writer that may never come, and a device may
    // never end: the open does not wait, and only a file is kept.
    const std::string resolved = resolvePath(path);
    const int fd = openWithoutWaiting(resolved, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
    {
        // A socket, or a device without its hardware, does not open at all (ENXIO, ENODEV): it is
        // said to be what it is, as one that opens is.
        const int err = errno;
        const int code = (err == ENXIO || err == ENODEV) && ::stat(resolved.c_str(), &st) == 0 ? notAFileCode(st.st_mode) : 0;
        errno = code != 0 ? code : err;
        return -1;
    }
    const int code = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : notAFileCode(st.st_mode);
    if (code != 0)
    {
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

int notAFileCode(mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode)) return 0;
    return S_ISFIFO(mode) || S_ISSOCK(mode) ? ESPIPE : ENODEV;
}

bool tooLargeToRead(uint64_t size)
{
    return size > kLargestInput;
}

std::string fileErrorText(int err)
{
    if (err == ESPIPE) return "it is a pipe, not a file";
    if (err == ENODEV) return "it is a device, not a file";
    if (err == EAGAIN) return "it is a stream that waits for data, not a file";
    if (err == ESTALE) return "the file changed while it was read";
    if (err == EOVERFLOW) return "the file is 4 GiB or larger";
    return std::strerror(err);
}

std::string writeErrorText(int err)
{
    return err == EAGAIN || err == ESTALE || err == EOVERFLOW ? std::strerror(err) : fileErrorText(err);
}

std::string notAFileReason(const std::string& path)
{
    struct stat st;
    const int code = ::stat(resolvePath(path).c_str(), &st) == 0 ? notAFileCode(st.st_mode) : 0;
    return code != 0 ? fileErrorText(code) : std::string();
}

std::FILE* openLogFile(const std::string& path)
{
    setUpProcess();
    const std::string resolved = resolvePath(path);
    const int fd = openWithoutWaiting(resolved, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0)
    {
        // ENXIO: a pipe without a reader, or a socket.
        const int err = errno;
        errno = err == ENXIO && ::stat(resolved.c_str(), &st) == 0 && notAFileCode(st.st_mode) == ESPIPE ? ESPIPE : err;
        return nullptr;
    }
    // A pipe with a reader opens, and is refused all the same.
    const int err = ::fstat(fd, &st) != 0 ? errno : notAFileCode(st.st_mode) == ESPIPE ? ESPIPE : 0;
    if (err != 0)
    {
        ::close(fd);
        errno = err;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f)
    {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+'))
    {
        setUpProcess();
        return std::fopen(resolvePath(path).c_str(), mode);
    }
    const int fd = openInputFile(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f)
    {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

std::ifstream openInput(const std::string& path, std::ios::openmode mode)
{
    const int fd = openInputFile(path);
    if (fd < 0) return std::ifstream();
    // The stream opens the very file checked above, whatever has happened to its name since.
    std::ifstream stream("/proc/self/fd/" + std::to_string(fd), mode | std::ios::in);
    ::close(fd);
    return stream;
}

std::ofstream openOutput(const std::string& path, std::ios::openmode mode)
{
    setUpProcess();
    return std::ofstream(resolvePath(path), mode | std::ios::out);
}

namespace
{
// Reads the open file `fd` into `out`: whole, refused past `limit` bytes, or with `start` its first
// `limit` bytes. `out` stays as it was when the read fails.
bool readInput(int fd, std::string& out, uint64_t limit, bool start)
{
    std::string bytes;
    bool read = false;
    try
    {
        struct stat st;
        read = ::fstat(fd, &st) == 0;
        const uint64_t size = read ? static_cast<uint64_t>(st.st_size) : 0;
        // A file whose size shows 0 may still have bytes, and a kernel's file may hold fewer than
        // its size shows (a page): their sizes bound nothing but the largest input.
        const bool unsized = read && (size == 0 || isMadeUpFile(fd));
        const uint64_t sizeLimit = start || unsized ? std::numeric_limits<uint64_t>::max() : limit;
        const int refusal = read ? sizeRefusal(size, sizeLimit) : 0;
        if (refusal != 0)
        {
            errno = refusal;
            read = false;
        }
        else if (read && !unsized)
        {
            bytes.resize(static_cast<size_t>(start ? std::min(size, limit) : size));
            read = readFileSnapshot(fd, bytes.data(), bytes.size(), size);
        }
        else if (read)
        {
            // Read to its end, or as far as the limits go.
            const uint64_t most = std::min(limit, kLargestInput);
            read = readUnsizedFile(fd, st, bytes, most);
            if (read && bytes.size() > most)
            {
                if (start && most == limit)
                    bytes.resize(static_cast<size_t>(limit));
                else
                {
                    errno = sizeRefusal(bytes.size(), limit);
                    read = false;
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        errno = ENOMEM;
        read = false;
    }
    if (read) out.swap(bytes);
    return read;
}

// The same, of the file at `path`.
bool readInput(const std::string& path, std::string& out, uint64_t limit, bool start)
{
    const int fd = openInputFile(path);
    if (fd < 0) return false;
    const bool read = readInput(fd, out, limit, start);
    const int err = read ? 0 : errno;
    ::close(fd);
    errno = err;
    return read;
}
} // namespace

bool readWholeFile(const std::string& path, std::string& out, uint64_t limit)
{
    return readInput(path, out, limit, false);
}

bool readWholeFile(int fd, std::string& out, uint64_t limit)
{
    return readInput(fd, out, limit, false);
}

bool readFileStart(const std::string& path, std::string& out, size_t count)
{
    return readInput(path, out, count, true);
}

namespace detail
{
// A temporary file in the middle of a save. Every live one is listed so that a signal that ends
// the process can remove it; the list is changed and read only under `liveLock`.
struct LiveTemporary
{
    int folder = -1;   // where the temporary and the target are
    pid_t owner = 0;   // the process that made it: a child made by fork() lists it too
    char name[NAME_MAX + 1] = {};
    LiveTemporary* prev = nullptr;
    LiveTemporary* next = nullptr;
};
} // namespace detail

namespace
{
using detail::LiveTemporary;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCleanedCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
std::atomic_flag liveLock;
LiveTemporary* liveList = nullptr;
struct sigaction previousActions[kCleanedCount];

// Holds the list. The cleaned signals are blocked in this thread meanwhile, so the handler never
// waits for the thread it interrupted; in another thread it waits as long as one system call.
class LiveListLock
{
public:
    LiveListLock()
    {
        sigset_t set;
        ::sigemptyset(&set);
        for (int s : kCleanedSignals) ::sigaddset(&set, s);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
        while (liveLock.test_and_set(std::memory_order_acquire)) ::sched_yield();
    }
    ~LiveListLock()
    {
        liveLock.clear(std::memory_order_release);
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    LiveListLock(const LiveListLock&) = delete;
    LiveListLock& operator=(const LiveListLock&) = delete;

private:
    sigset_t old_;
};

void listLive(LiveTemporary* t)
{
    t->prev = nullptr;
    t->next = liveList;
    if (liveList) liveList->prev = t;
    liveList = t;
}

void unlistLive(LiveTemporary* t)
{
    if (t->prev) t->prev->next = t->next;
    else if (liveList == t) liveList = t->next;
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

// Async-signal-safe. A handler that was there before decides what the signal does: the process
// may go on, and so do its saves. Else the signal ends the process: this process's temporary files
// are removed first, and the list stays locked so that no new one is made.
void onEndingSignal(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    int index = 0;
    while (index < kCleanedCount && kCleanedSignals[index] != sig) ++index;
    const struct sigaction* previous = index < kCleanedCount ? &previousActions[index] : nullptr;
    if (previous && (previous->sa_flags & SA_SIGINFO) && previous->sa_sigaction)
    {
        previous->sa_sigaction(sig, info, context);
    }
    else if (previous && !(previous->sa_flags & SA_SIGINFO) && previous->sa_handler != SIG_DFL &&
             previous->sa_handler != SIG_IGN)
    {
        previous->sa_handler(sig);
    }
    else
    {
        while (liveLock.test_and_set(std::memory_order_acquire))
        {
        }
        const pid_t self = ::getpid();
        for (LiveTemporary* t = liveList; t; t = t->next)
            if (t->owner == self) ::unlinkat(t->folder, t->name, 0);
        // Blocked while the handler runs; delivered with the default action when it returns.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::raise(sig);
    }
    errno = savedErrno;
}

// fork() copies the list as it is: taken around it, so that a child never starts with the list
// locked or half changed by another thread.
thread_local sigset_t maskBeforeFork;

void lockBeforeFork()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int s : kCleanedSignals) ::sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &maskBeforeFork);
    while (liveLock.test_and_set(std::memory_order_acquire)) ::sched_yield();
}

void unlockAfterFork()
{
    liveLock.clear(std::memory_order_release);
    ::pthread_sigmask(SIG_SETMASK, &maskBeforeFork, nullptr);
}

// Once, before the first temporary file. A signal that is ignored (as for a run started with
// nohup) stays ignored; a handler that was there is called in its place.
void installSignalCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);
        for (int i = 0; i < kCleanedCount; ++i)
        {
            struct sigaction previous = {};
            if (::sigaction(kCleanedSignals[i], nullptr, &previous) != 0) continue;
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
            previousActions[i] = previous;
            struct sigaction action = {};
            action.sa_sigaction = onEndingSignal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            ::sigemptyset(&action.sa_mask);
            for (int s : kCleanedSignals) ::sigaddset(&action.sa_mask, s);
            ::sigaction(kCleanedSignals[i], &action, nullptr);
        }
    });
}

// Follows a chain of symbolic links to the name a save writes, also when the last one points to
// a file not made yet. A relative link is read from the link's folder. As the kernel does, 40
// links are followed and a 41st is a loop (ELOOP).
bool followLinks(std::string& path)
{
    for (int hops = 0;; ++hops)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (hops == 40)
        {
            errno = ELOOP;
            return false;
        }
        std::string linked(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), linked.data(), linked.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= linked.size())
        {
            errno = ENAMETOOLONG;   // the link grew since lstat: read it again next round
            continue;
        }
        linked.resize(static_cast<size_t>(n));
        if (linked.empty())
        {
            errno = ENOENT;
            return false;
        }
        size_t slash = path.rfind('/');
        if (linked[0] != '/' && slash != std::string::npos) linked = path.substr(0, slash + 1) + linked;
        path = linked;
    }
}

// The temporary's name: hidden, after the target, six random letters; the target's part is cut
// (at a letter's start) when the whole would pass the folder's name limit.
std::string temporaryName(const std::string& base, size_t limit)
{
    const std::string tail = ".tmp" + uniqueSuffix();
    size_t keep = base.size();
    if (1 + keep + tail.size() > limit)
    {
        keep = limit > 1 + tail.size() ? limit - 1 - tail.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + base.substr(0, keep) + tail;
}

// Test hook: with KELVANE_SAVE_HOLD set to a file name, a save of that name that has written its
// temporary file makes "<target>.held" and waits while that file is there (ten minutes at most),
// so that a test can interrupt a run in the middle of a save.
void holdIfAsked(const std::string& target)
{
    const char* name = std::getenv("KELVANE_SAVE_HOLD");
    if (!name || !*name) return;
    size_t slash = target.rfind('/');
    if (target.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) != 0) return;
    const std::string marker = target + ".held";
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    for (int i = 0; i < 60000 && ::access(marker.c_str(), F_OK) == 0; ++i) ::usleep(10000);
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path) : target_(resolvePath(path))
{
    setUpProcess();
    // The rename would put the new file in the place of a device or pipe, not write into it. Asked
    // of the name as given: the system also follows links such as /dev/stdout to an open pipe,
    // whose text names no file.
    struct stat kind;
    if (::stat(target_.c_str(), &kind) == 0 && notAFileCode(kind.st_mode) != 0)
    {
        errno = notAFileCode(kind.st_mode);
        return;
    }
    // A link is saved through: renaming over it would replace the link and leave its file old.
    if (!followLinks(target_)) return;
    std::string dir = ".";
    std::string base = target_;
    size_t slash = target_.rfind('/');
    if (slash != std::string::npos)
    {
        dir = slash == 0 ? std::string(1, '/') : target_.substr(0, slash);
        base = target_.substr(slash + 1);
    }
    if (base.empty() || base == "." || base == "..")
    {
        errno = EISDIR;   // a name that ends in a slash or a dot names a folder
        return;
    }
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    long limit = ::fpathconf(folder, _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    if (base.size() > static_cast<size_t>(limit))
    {
        ::close(folder);
        errno = ENAMETOOLONG;   // said now: the rename would refuse it after the whole write
        return;
    }
    // The saved file keeps the mode of the file it replaces. A new one is created with 0666 so the
    // kernel applies the umask (and a folder's default ACL) as to any new file: reading the umask
    // would mean setting it, which races other threads' file creation.
    struct stat st;
    bool replaces = ::fstatat(folder, base.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    installSignalCleanup();
    auto* temp = new detail::LiveTemporary;
    temp->folder = folder;
    temp->owner = ::getpid();
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const std::string name = temporaryName(base, static_cast<size_t>(limit));
        std::memcpy(temp->name, name.c_str(), name.size() + 1);
        // Made and listed at once, so a signal finds every temporary that exists.
        LiveListLock lock;
        // Read access too, for openReader(): a file made here opens whatever its mode.
        fd = ::openat(folder, temp->name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
        error = errno;
        if (fd >= 0) listLive(temp);
        else if (error != EEXIST) break;
    }
    if (fd < 0)
    {
        ::close(folder);
        delete temp;
        errno = error;
        return;
    }
    temp_ = temp;
    if (replaces) ::fchmod(fd, st.st_mode & 07777);   // on failure the file stays private (0600)
    base_ = base;
    file_ = ::fdopen(fd, "wb");
    if (!file_)
    {
        error = errno;
        ::close(fd);
        abandon();
        errno = error;
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    abandon();
}

bool AtomicFileWriter::write(const void* data, size_t size)
{
    if (!file_ || failed_)
    {
        if (failed_) errno = error_;
        return false;
    }
    // In pieces: one write of tens of megabytes costs the kernel many times what its pieces do.
    constexpr size_t piece = size_t(1) << 20;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size && !failed_; done += piece)
    {
        const size_t n = std::min(piece, size - done);
        if (std::fwrite(bytes + done, 1, n, file_) != n) fail();
    }
    if (failed_) errno = error_;
    return !failed_;
}

int AtomicFileWriter::openReader()
{
    if (!file_ || failed_)
    {
        errno = file_ ? error_ : EBADF;
        return -1;
    }
    // Every byte written so far goes to the file first, so that what the descriptor shows of it
    // (its size, its times) is the file as written.
    if (std::fflush(file_) != 0)
    {
        fail();
        errno = error_;
        return -1;
    }
    return ::fcntl(::fileno(file_), F_DUPFD_CLOEXEC, 0);
}

void AtomicFileWriter::fail()
{
    if (!failed_) error_ = errno ? errno : EIO;
    failed_ = true;
}

bool AtomicFileWriter::commit()
{
    if (!file_ || !temp_) return false;
    // The stream's error mark also holds what was written through file().
    if (!failed_ && (std::fflush(file_) != 0 || std::ferror(file_) || ::fsync(::fileno(file_)) != 0)) fail();
    if (std::fclose(file_) != 0) fail();
    file_ = nullptr;
    if (!failed_) holdIfAsked(target_);
    {
        LiveListLock lock;
        if (!failed_ && ::renameat(temp_->folder, temp_->name, temp_->folder, base_.c_str()) != 0) fail();
        if (failed_) ::unlinkat(temp_->folder, temp_->name, 0);
        unlistLive(temp_);
    }
    ::close(temp_->folder);
    delete temp_;
    temp_ = nullptr;
    errno = failed_ ? error_ : 0;
    return !failed_;
}

void AtomicFileWriter::abandon()
{
    // Called after a failure: its reason stays in errno.
    const int reason = errno;
    if (file_)
    {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (temp_)
    {
        {
            LiveListLock lock;
            ::unlinkat(temp_->folder, temp_->name, 0);
            unlistLive(temp_);
        }
        ::close(temp_->folder);
        delete temp_;
        temp_ = nullptr;
    }
    errno = reason;
}

bool writeFileAtomic(const std::string& path, const void* data, size_t size)
{
    AtomicFileWriter w(path);
    if (!w.isOpen()) return false;
    if (!w.write(data, size)) return false;
    return w.commit();
}
} // namespace platform
