// Small-block free lists per thread over slabs that live as long as the process.
#include "common/include/SmallBlockPool.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace misc::smallblocks
{
namespace
{
constexpr std::size_t granule = 16;
constexpr std::size_t classes = largestBlock / granule;
constexpr std::size_t slabBytes = 64 * 1024;

struct FreeBlock
{
    FreeBlock* next;
};

// Every slab stays reachable from this list, so free blocks of a thread that has ended are not
// lost to the leak checker and nothing is handed back to the heap while blocks may be in use.
struct Slab
{
    Slab* next;
};
std::atomic<Slab*> slabs{nullptr};

struct ThreadLists
{
    FreeBlock* head[classes] = {};
};
thread_local ThreadLists lists;

std::size_t classOf(std::size_t size)
{
    return (size + granule - 1) / granule - 1;
}

// Cuts a new slab into blocks of one class and puts them on the thread's list.
void refill(std::size_t c)
{
    const std::size_t block = (c + 1) * granule;
    auto* slab = static_cast<Slab*>(::operator new(slabBytes));
    slab->next = slabs.load(std::memory_order_relaxed);
    while (!slabs.compare_exchange_weak(slab->next, slab, std::memory_order_release, std::memory_order_relaxed))
    {
    }
    char* first = reinterpret_cast<char*>(slab) + granule;
    const std::size_t count = (slabBytes - granule) / block;
    FreeBlock* head = lists.head[c];
    for (std::size_t i = count; i-- > 0;)
    {
        auto* b = reinterpret_cast<FreeBlock*>(first + i * block);
        b->next = head;
        head = b;
        POOL_POISON(reinterpret_cast<char*>(b) + sizeof(FreeBlock), block - sizeof(FreeBlock));
    }
    lists.head[c] = head;
}
} // namespace

void* allocate(std::size_t size)
{
    if (size == 0 || size > largestBlock) return ::operator new(size);
    const std::size_t c = classOf(size);
    if (!lists.head[c]) refill(c);
    FreeBlock* b = lists.head[c];
    lists.head[c] = b->next;
    // The next block of the class is usually cold (freed long ago); fetch it before it is needed.
    if (lists.head[c]) __builtin_prefetch(lists.head[c], 1);
    POOL_UNPOISON(b, (c + 1) * granule);
    return b;
}

void release(void* block, std::size_t size) noexcept
{
    if (!block) return;
    if (size == 0 || size > largestBlock)
    {
        ::operator delete(block);
        return;
    }
    const std::size_t c = classOf(size);
    auto* b = static_cast<FreeBlock*>(block);
    b->next = lists.head[c];
    lists.head[c] = b;
    POOL_POISON(reinterpret_cast<char*>(b) + sizeof(FreeBlock), (c + 1) * granule - sizeof(FreeBlock));
}
} // namespace misc::smallblocks
