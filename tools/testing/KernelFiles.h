// Test support: a kernel's file whose size shows more bytes than it holds.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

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
} // namespace testing_support
