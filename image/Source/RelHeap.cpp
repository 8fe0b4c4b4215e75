// The rel heap: a reserved region committed as it grows, power-of-two size classes with free lists.
#include "image/include/RelHeap.h"

#include "platform/win32/debug.h"
#include "platform/win32/memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer, freed block bodies are marked unreadable so that a stale read is
// reported. Otherwise both macros only evaluate their arguments.
#define RELHEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define RELHEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define RELHEAP_POISON(p, n) ((void)(p), (void)(n))
#define RELHEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace misc::relheap
{
namespace
{
// 1 GiB: any two addresses inside it are less than 2^31 apart.
constexpr size_t kRegionSize = size_t{1} << 30;
// Commits grow in 1 MiB steps, each rounded up to a whole step.
constexpr size_t kCommitStep = size_t{1} << 20;
constexpr unsigned kMinClass = 5;    // 32 bytes
// Class c is a block of 2^c bytes, the 16-byte header included. allocate caps requests at half the
// region, so c never passes 30 and fits freeLists.
constexpr unsigned kClasses = 31;    // up to 1 GiB
constexpr uint32_t kLive = 0x4c495645;   // 'LIVE'
constexpr uint32_t kFree = 0x46524545;   // 'FREE'

// Sits right in front of every payload. owner starts null at allocate and is reset at free; only
// setOwner changes it.
struct Header
{
    uint32_t state;
    uint32_t sizeClass;
    const void* owner;
};
static_assert(sizeof(Header) == 16);

// The reservation happens once; a failed reservation leaves base null, and every allocate then
// throws bad_alloc. top only grows: freed blocks go back on their class's free list and are never
// decommitted.
struct Region
{
    std::mutex lock;
    char* base = nullptr;
    size_t top = 0;          // bytes handed out from the base
    size_t committed = 0;
    // Each list is threaded through the first pointer-sized word of a free block's payload.
    Header* freeLists[kClasses] = {};

    Region()
    {
        base = static_cast<char*>(VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE, PAGE_READWRITE));
    }
};

// Published separately so that contains() can test addresses without creating the region.
std::atomic<Region*> created{nullptr};

Region& region()
{
    // Never destroyed: records may be freed during static destruction.
    static Region* r = [] {
        auto* made = new Region;
        created.store(made);
        return made;
    }();
    return *r;
}

Header* headerOf(const void* block, Region& r)
{
    auto p = reinterpret_cast<uintptr_t>(block);
    auto b = reinterpret_cast<uintptr_t>(r.base);
    // Blocks are powers of two of at least 32 bytes laid end to end, so every payload lies 16
    // bytes past a multiple of 16. A pointer off that grid, or outside [base, base + top), has no
    // header.
    if (!r.base || p < b + sizeof(Header) || p >= b + r.top || (p - b) % 16 != 0) return nullptr;
    return reinterpret_cast<Header*>(p - sizeof(Header));
}
} // namespace

void* allocate(size_t bytes)
{
    Region& r = region();
    if (!r.base || bytes > kRegionSize / 2) throw std::bad_alloc();
    unsigned c = kMinClass;
    while ((size_t{1} << c) < bytes + sizeof(Header)) ++c;
    size_t blockSize = size_t{1} << c;

    std::lock_guard<std::mutex> lock(r.lock);
    Header* h = r.freeLists[c];
    if (h)
    {
        RELHEAP_UNPOISON(h, blockSize);
        r.freeLists[c] = *reinterpret_cast<Header**>(h + 1);
    }
    else
    {
        // Written as a subtraction so that top + blockSize cannot wrap.
        if (blockSize > kRegionSize - r.top) throw std::bad_alloc();
        size_t end = r.top + blockSize;
        if (end > r.committed)
        {
            // Example: an end at 1.5 MiB commits up to 2 MiB, capped at the region's end.
            size_t newCommitted = (end + kCommitStep - 1) / kCommitStep * kCommitStep;
            if (newCommitted > kRegionSize) newCommitted = kRegionSize;
            if (VirtualAlloc(r.base + r.committed, newCommitted - r.committed, MEM_COMMIT, PAGE_READWRITE) != r.base + r.committed)
                throw std::bad_alloc();
            r.committed = newCommitted;
        }
        h = reinterpret_cast<Header*>(r.base + r.top);
        r.top = end;
    }
    h->state = kLive;
    h->sizeClass = c;
    h->owner = nullptr;
    return h + 1;
}

void free(void* block) noexcept
{
    if (!block) return;
    Region& r = region();
    std::lock_guard<std::mutex> lock(r.lock);
    Header* h = headerOf(block, r);
    // A pointer from elsewhere, or a block already freed, leaves the lists untouched.
    if (!DEBUG_CHECK(h && h->state == kLive)) return;
    h->state = kFree;
    h->owner = nullptr;
    unsigned c = h->sizeClass;
    *reinterpret_cast<Header**>(h + 1) = r.freeLists[c];
    r.freeLists[c] = h;
    // The header and the free-list word stay readable; the rest is poisoned until reused.
    size_t keep = sizeof(Header) + sizeof(Header*);
    // With the 32-byte minimum and a 16-byte header plus an 8-byte link, 8 bytes are poisoned.
    RELHEAP_POISON(reinterpret_cast<char*>(h) + keep, (size_t{1} << c) - keep);
}

bool contains(const void* p) noexcept
{
    // Arrays are cleared far more often than heap blocks are made: no region, nothing inside it.
    Region* made = created.load();
    if (!made) return false;
    Region& r = *made;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(r.base);
    // Tests the whole reserved range, not only the bytes handed out so far.
    return r.base && a >= b && a < b + kRegionSize;
}

const void* owner(const void* block) noexcept
{
    Region& r = region();
    std::lock_guard<std::mutex> lock(r.lock);
    Header* h = headerOf(block, r);
    // Freed and foreign blocks report no owner.
    return h && h->state == kLive ? h->owner : nullptr;
}

void setOwner(void* block, const void* owner) noexcept
{
    Region& r = region();
    std::lock_guard<std::mutex> lock(r.lock);
    Header* h = headerOf(block, r);
    if (DEBUG_CHECK(h && h->state == kLive)) h->owner = owner;
}

size_t regionSize() noexcept
{
    return kRegionSize;
}
} // namespace misc::relheap
