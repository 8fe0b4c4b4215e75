// Test and benchmark support: the process's resident memory and its peak, from /proc/self.
#pragma once

#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>

namespace testing_support
{
// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline uint64_t statusBytes(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
    {
        if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
        std::istringstream value(line.substr(field.size() + 1));
        uint64_t kib = 0;
        value >> kib;
        return kib * 1024;
    }
    return 0;
}

inline uint64_t residentBytes()
{
    return statusBytes("VmRSS");
}

// The peak since the process started or since resetPeakResident.
inline uint64_t peakResidentBytes()
{
    return statusBytes("VmHWM");
}

// Sets the peak to what is resident now; false where the system does not let it be set.
inline bool resetPeakResident()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Hands freed heap memory back to the system, so that resident memory measured next starts from
// what is live rather than from what the allocator kept of earlier work.
inline void releaseFreedMemory()
{
    ::malloc_trim(0);
}
} // namespace testing_support
