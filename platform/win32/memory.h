// Reserve-then-commit virtual memory in the Win32 manner, over mmap and mprotect.
#pragma once

#include "platform/win32/types.h"

typedef size_t SIZE_T;

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_DECOMMIT = 0x00004000;
constexpr DWORD MEM_RELEASE = 0x00008000;

// Error code of an address outside any reservation.
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

struct SYSTEM_INFO
{
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// Page size, processor count and allocation granularity of this machine. Thread-safe.
void GetSystemInfo(SYSTEM_INFO* info);

// MEM_RESERVE (address null) reserves inaccessible address space; MEM_COMMIT inside a reservation
// makes its pages accessible and zero-filled (returns the page-aligned start); both together
// reserve and commit. Null and GetLastError on failure. Thread-safe.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_DECOMMIT returns pages to the reserved state (their contents are dropped); MEM_RELEASE with
// size 0 and the reservation's base frees the whole reservation. FALSE and GetLastError on failure.
// Thread-safe.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

namespace platform
{
// Fault injection for tests: after `skip` further successful calls of VirtualAlloc whose type
// includes `allocationType` (MEM_RESERVE or MEM_COMMIT), the next one fails with `error`.
// Thread-safe; one pending fault per type.
void failVirtualAlloc(DWORD allocationType, unsigned skip = 0, DWORD error = 8 /* ERROR_NOT_ENOUGH_MEMORY */);
// Drops every pending fault.
void clearVirtualAllocFaults();
} // namespace platform
