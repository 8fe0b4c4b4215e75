// Recycled small blocks: sizes, reuse, and blocks freed by another thread than the one that made them.
#include "common/include/SmallBlockPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace misc;

// Each size is allocated 600 times, and every block must be 16-byte aligned, distinct from the
// others and keep its own bytes. For sizes up to smallblocks::largestBlock, the block released
// last must be the next one handed out.
TEST(SmallBlocks, EverySizeIsWholeAndReused)
{
    for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{100}, smallblocks::largestBlock,
                             smallblocks::largestBlock + 1, std::size_t{4096}})
    {
        SCOPED_TRACE(size);
        std::vector<void*> blocks;
        for (int i = 0; i < 600; ++i) // more than one slab of the largest pooled size
        {
            void* b = smallblocks::allocate(size);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
            // Each block is filled with the low byte of its index, so a block that overlapped a
            // later one would read back the later index.
            std::memset(b, i & 0xFF, size);
            blocks.push_back(b);
        }
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[size - 1], static_cast<unsigned char>(i & 0xFF));
        void* last = blocks.back();
        // Blocks are released first to last, so the block in last goes back last. Getting it again
        // at once means a size reuses its most recently freed block.
        for (void* b : blocks) smallblocks::release(b, size);
        if (size <= smallblocks::largestBlock)
        {
            void* again = smallblocks::allocate(size);
            EXPECT_EQ(again, last);
            smallblocks::release(again, size);
        }
    }
}

// Every block is made on a worker thread and freed on the test thread. The next 2000 allocations
// on the test thread must return exactly those addresses.
TEST(SmallBlocks, BlocksFreedOnAnotherThread)
{
    std::vector<void*> made(2000);
    std::thread maker([&] {
        for (void*& b : made)
        {
            b = smallblocks::allocate(48);
            std::memset(b, 0x5A, 48);
        }
    });
    maker.join();
    for (void* b : made) smallblocks::release(b, 48);
    std::set<void*> reused;
    for (size_t i = 0; i < made.size(); ++i)
    {
        void* b = smallblocks::allocate(48);
        std::memset(b, 0, 48);
        reused.insert(b);
    }
    EXPECT_EQ(reused, std::set<void*>(made.begin(), made.end()));
    for (void* b : reused) smallblocks::release(b, 48);
}
