// What the storage layer needs of COM beyond the root interfaces: task memory.
#pragma once

#include "platform/win32/types.h"

#include <cstring>

#include "platform/win32/com.h"

#ifndef CLSID_NULL
#define CLSID_NULL GUID_NULL
#endif

#ifndef PLATFORM_OLE_TASKMEM_DEFINED
#define PLATFORM_OLE_TASKMEM_DEFINED
// Memory that a callee hands to its caller (names in STATSTG); null when out of memory. Thread-safe.
void* CoTaskMemAlloc(size_t cb);
// Frees CoTaskMemAlloc memory; null is allowed. Thread-safe.
void CoTaskMemFree(void* pv);
#endif
