// Test support: kernel's files whose size tells nothing of their bytes.
#pragma once

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{
// A sysfs attribute of this machine that shows a size of a page and holds fewer bytes (a line),
// and those bytes in `bytes`; empty when there is none to read here.
inline std::string shortKernelAttribute(std::string& bytes)
{
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                             "/sys/devices/system/cpu/possible", "/sys/power/state"})
    {
        struct stat st;
        std::ifstream in(path, std::ios::binary);
        if (::stat(path, &st) != 0 || st.st_size <= 0 || !in) continue;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.bad() && !bytes.empty() && static_cast<off_t>(bytes.size()) < st.st_size) return path;
    }
    bytes.clear();
    return std::string();
}

// A kernel's stream of this machine whose size shows 0 and whose read would wait for data now (the
// tracing stream, where it is mounted and may be read here, with nothing in it), so that reading
// it without waiting takes nothing from it; empty when there is none. One reader at a time.
inline std::string waitingKernelStream()
{
    for (const char* path : {"/sys/kernel/tracing/trace_pipe", "/sys/kernel/debug/tracing/trace_pipe"})
    {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        pollfd waiting = {fd, POLLIN, 0};
        struct stat st;
        const bool waits = ::poll(&waiting, 1, 0) == 0 && ::fstat(fd, &st) == 0 && st.st_size == 0;
        ::close(fd);
        if (waits) return path;
    }
    return std::string();
}
} // namespace testing_support
