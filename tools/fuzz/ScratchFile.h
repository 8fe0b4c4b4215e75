// The input of a fuzz target that opens files by name, written to a scratch file.
#pragma once

#include "platform/win32/paths.h"

#include <cstddef>
#include <fstream>
#include <string>

namespace fuzz_support
{
// Rewritten for every run, so the atomic writer's sync is not needed; false when it cannot be written.
inline bool writeScratch(const std::string& path, const void* data, size_t size)
{
    std::ofstream out = platform::openOutput(path, std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}
} // namespace fuzz_support
