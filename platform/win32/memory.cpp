// Reserve-then-commit virtual memory over mmap, with the reservations kept in a table so that a
// commit can be checked against its reservation and a release knows its length.
#include "platform/win32/memory.h"

#include "platform/win32/files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Guards the reservation table; the commit path keeps it held from the lookup through mprotect, so
// a concurrent release cannot unmap the range between the check and the protection change.
std::mutex tableLock;
// Reservation base -> length in bytes (whole pages).
std::map<uintptr_t, size_t>& reservations()
{
    static std::map<uintptr_t, size_t> table;
    return table;
}

// A one-shot injected failure: once armed it lets `skip` calls pass, then fails one call with
// `error` and disarms itself; the fields are atomic so racing threads each see a consistent count.
struct Fault
{
    std::atomic<bool> armed{false};
    std::atomic<unsigned> skip{0};
    std::atomic<DWORD> error{0};
};
Fault reserveFault, commitFault;

size_t pageSize()
{
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// True when an armed fault fires for this call.
bool faultFires(Fault& f)
{
    if (!f.armed.load()) return false;
    unsigned s = f.skip.load();
    // Each passing call takes one skip; a failed compare_exchange_weak reloads `s`, so concurrent
    // callers never take the same skip twice. With skip 2, the first two calls pass and the third
    // fires.
    while (s > 0)
        if (f.skip.compare_exchange_weak(s, s - 1)) return false;
    bool expected = true;
    // Only the caller that turns `armed` from true to false fires; any other racing caller
    // succeeds normally.
    if (!f.armed.compare_exchange_strong(expected, false)) return false;
    SetLastError(f.error.load());
    return true;
}

bool protectionOf(DWORD protect, int& prot)
{
    switch (protect)
    {
    case PAGE_NOACCESS: prot = PROT_NONE; return true;
    case PAGE_READONLY: prot = PROT_READ; return true;
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; return true;
    default: return false;
    }
}

// The reservation holding [p, p + n), or end(). Caller holds the lock.
std::map<uintptr_t, size_t>::iterator findReservation(uintptr_t p, size_t n)
{
    auto& table = reservations();
    auto it = table.upper_bound(p);
    if (it == table.begin()) return table.end();
    --it;
    // Checks that [p, p + n) lies inside [base, base + length) without overflow, by testing n
    // against the length first and then the offset against length - n. With base 0x1000, length
    // 0x4000 and p 0x3000, n 0x2000 fits (offset 0x2000 equals 0x2000) but n 0x3000 does not.
    if (p < it->first || n > it->second || p - it->first > it->second - n) return table.end();
    return it;
}

LPVOID fail(DWORD code)
{
    SetLastError(code);
    return nullptr;
}
} // namespace

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info) return;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = 9;   // PROCESSOR_ARCHITECTURE_AMD64
    info->dwPageSize = static_cast<DWORD>(pageSize());
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7ffffffeffffull));
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
    // One bit per processor; at 64 or more the shift would exceed the width of the type, so every
    // bit is set instead.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = 8664;   // PROCESSOR_AMD_X8664
    info->dwAllocationGranularity = 65536;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect)
{
    int prot = PROT_NONE;
    if (size == 0 || !protectionOf(protect, prot) || !(allocationType & (MEM_RESERVE | MEM_COMMIT)) ||
        (allocationType & ~(MEM_RESERVE | MEM_COMMIT)))
        return fail(ERROR_INVALID_PARAMETER);
    const size_t page = pageSize();
    // A commit with a null address reserves and commits fresh memory in one step.
    bool reserve = (allocationType & MEM_RESERVE) || !address;
    bool commit = allocationType & MEM_COMMIT;

    if (reserve)
    {
        if (address) return fail(ERROR_INVALID_PARAMETER);   // no fixed placement
        if (faultFires(reserveFault)) return nullptr;
        // With both flags either fault can fail the call, the reserve fault being tried first.
        if (commit && faultFires(commitFault)) return nullptr;
        // Keeps the round-up on the next line from wrapping past SIZE_MAX.
        if (size > SIZE_MAX - page) return fail(ERROR_NOT_ENOUGH_MEMORY);
        // Rounds up to whole pages, which relies on the page size being a power of two: 5000 bytes
        // with 4096-byte pages gives 8192.
        size_t length = (size + page - 1) & ~(page - 1);
        // A pure reservation is mapped PROT_NONE, so it cannot be touched until a commit changes
        // its protection.
        void* p = ::mmap(nullptr, length, commit ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return fail(win32ErrorFromErrno(errno));
        std::lock_guard<std::mutex> lock(tableLock);
        reservations()[reinterpret_cast<uintptr_t>(p)] = length;
        return p;
    }

    // The commit covers every page touched by [address, address + size): address 0x1010 with size
    // 0x10 and 4096-byte pages gives start 0x1000 and length 0x1000.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    uintptr_t last = reinterpret_cast<uintptr_t>(address) + size;
    // Catches address + size wrapping around.
    if (last < start) return fail(ERROR_INVALID_PARAMETER);
    size_t length = ((last - start) + page - 1) & ~(page - 1);
    std::lock_guard<std::mutex> lock(tableLock);
    if (findReservation(start, length) == reservations().end()) return fail(ERROR_INVALID_ADDRESS);
    if (faultFires(commitFault)) return nullptr;
    if (::mprotect(reinterpret_cast<void*>(start), length, prot) != 0) return fail(win32ErrorFromErrno(errno));
    return reinterpret_cast<LPVOID>(start);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType)
{
    const size_t page = pageSize();
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> lock(tableLock);
    if (freeType == MEM_RELEASE)
    {
        auto it = reservations().find(p);
        // A release takes only a reservation's exact base with size 0 and always frees the whole
        // reservation.
        if (size != 0 || it == reservations().end())
        {
            SetLastError(it == reservations().end() ? ERROR_INVALID_ADDRESS : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ::munmap(address, it->second);
        reservations().erase(it);
        return TRUE;
    }
    if (freeType != MEM_DECOMMIT)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uintptr_t start = p & ~(page - 1);
    size_t length;
    if (size == 0)
    {
        // A decommit with size 0 must name a reservation base and then covers all of it.
        auto it = reservations().find(p);
        if (it == reservations().end())
        {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
    }
    else
    {
        if (p + size < p)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        length = ((p + size - start) + page - 1) & ~(page - 1);
        if (findReservation(start, length) == reservations().end())
        {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
    }
    // Dropping the pages makes a later commit read zeros, as a fresh commit does.
    void* s = reinterpret_cast<void*>(start);
    // Access faults again after this, until a later commit restores the protection.
    if (::madvise(s, length, MADV_DONTNEED) != 0 || ::mprotect(s, length, PROT_NONE) != 0)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

namespace platform
{
void failVirtualAlloc(DWORD allocationType, unsigned skip, DWORD error)
{
    // Arms the fault of each flag given; with both flags, both faults get the same skip count and
    // error.
    for (Fault* f : {(allocationType & MEM_RESERVE) ? &reserveFault : nullptr, (allocationType & MEM_COMMIT) ? &commitFault : nullptr})
    {
        if (!f) continue;
        f->skip.store(skip);
        f->error.store(error);
        f->armed.store(true);
    }
}

void clearVirtualAllocFaults()
{
    // Disarms only; the stale skip and error are overwritten the next time a fault is armed.
    reserveFault.armed.store(false);
    commitFault.armed.store(false);
}
} // namespace platform
