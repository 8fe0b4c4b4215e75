// Dynamic libraries through dlopen: "Name.dll" is looked up as Name.so, then libName.so.
#pragma once

#include "platform/win32/types.h"

// A path with a folder is looked for in that folder (through the path resolver), a bare name in
// the current folder first and then on the loader's own search path. Null (and the last error
// ERROR_MOD_NOT_FOUND) when nothing loads; dlerror's text is kept for LibraryLoadError: that of
// the first candidate that exists but does not load, else that of the last one tried.
HMODULE LoadLibraryA(const char* name);
BOOL FreeLibrary(HMODULE module);
void* GetProcAddress(HMODULE module, const char* symbol);

namespace platform
{
// Why the last LoadLibraryA on this thread failed; empty after a success.
const char* LibraryLoadError();
}
