// The rel heap: one process-wide reserved region for heap-built records that link to each other,
// so that every self-relative link between them fits 32 bits.
#pragma once

#include <cstddef>

namespace misc::relheap
{
// A block of at least `bytes` bytes, 16-byte aligned, inside the region; std::bad_alloc when the
// region is exhausted. Thread-safe.
void* allocate(size_t bytes);
// Frees a block of allocate(); null is ignored, anything else that is not a live block is
// reported (debug assertion) and ignored. Thread-safe.
void free(void* block) noexcept;
// True when p lies inside the region.
bool contains(const void* p) noexcept;
// The owner recorded for a live block (null when none, or when block is not a live block), and
// its setter. A counted array records itself, so that only the array that made a block frees it.
const void* owner(const void* block) noexcept;
void setOwner(void* block, const void* owner) noexcept;
// Bytes reserved for the region.
size_t regionSize() noexcept;
} // namespace misc::relheap

namespace misc
{
// Base of heap-built records that hold links or counted arrays: new and delete of a derived type
// take its storage from the rel heap. Empty, so it adds no bytes to the record.
struct RelHeapObject
{
    static void* operator new(size_t size) { return relheap::allocate(size); }
    static void* operator new[](size_t size) { return relheap::allocate(size); }
    static void operator delete(void* p) noexcept { relheap::free(p); }
    static void operator delete[](void* p) noexcept { relheap::free(p); }
};
} // namespace misc
