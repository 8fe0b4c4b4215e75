// The process's set-up, the executable's path and the current directory.
#pragma once

#include "platform/win32/types.h"

#include <string>

// Path of the executable (module null) into `buffer`; returns the length, 0 on failure; a path that
// does not fit is cut to size - 1 characters and the result is `size`.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// Current directory into `buffer`; returns the length, or the size needed when it does not fit.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
// Changes the current directory (through the path resolver); FALSE on failure.
BOOL SetCurrentDirectoryA(const char* path);

namespace platform
{
// The process's own set-up, done once: SIGXFSZ, when at its default action, is ignored, so that a
// file or a shared section past the file-size limit (ulimit -f) fails with EFBIG, reported as any
// failed write, rather than ending the process without a word. A program calls it first in main;
// every call of this layer that writes or sizes a file or a section calls it too, so that it is
// done before the first of them, whatever static initialiser runs first. Thread-safe.
void setUpProcess();

// The executable's full path; empty when unknown.
std::string executablePath();
// The folder of the executable, without a trailing slash.
std::string executableDirectory();
std::string currentDirectory();
} // namespace platform
