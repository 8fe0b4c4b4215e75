// Recycled small blocks for objects made and freed by the million (parse-tree tokens and nodes).
#pragma once

#include <cstddef>

namespace misc
{
// Blocks of up to `largestBlock` bytes come from slabs kept for the life of the process and go back
// to a free list of the freeing thread; larger ones go to the global heap. Thread-safe: each thread
// has its own free lists, and only a new slab is registered under a lock-free list.
// A block must be freed with the size it was allocated with.
namespace smallblocks
{
constexpr std::size_t largestBlock = 256;
void* allocate(std::size_t size);
void release(void* block, std::size_t size) noexcept;
} // namespace smallblocks
} // namespace misc
