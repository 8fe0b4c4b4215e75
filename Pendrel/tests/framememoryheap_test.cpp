// The frame heap: bump allocation and its rounding, exhaustion, growth at reset, release, the free
// list beside it, and objects placed in it.
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"

#include "AssertCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

using restest::AssertCapture;

namespace
{
ptrdiff_t distance(void* from, void* to)
{
    return static_cast<char*>(to) - static_cast<char*>(from);
}
} // namespace

TEST(FrameMemoryHeap, TheGlobalHeapHasItsSizeFromTheStart)
{
    EXPECT_EQ(globalFrameHeap.GetSize(), 0x4000000);
    EXPECT_EQ(globalFrameHeap.GetNodeCapacity(), 4096);
    void* p = globalFrameHeap.Allocate(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    globalFrameHeap.Reset();
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);
}

TEST(FrameMemoryHeap, AllocationsRoundUpToSixteenBytes)
{
    struct Case
    {
        size_t bytes;
        size_t advance;
    };
    const Case cases[] = {{1, 16}, {16, 16}, {17, 32}, {0, 0}, {31, 32}, {33, 48}};
    FrameMemoryHeap heap(4096, 16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        const size_t before = heap.GetUsed();
        void* p = heap.Allocate(c.bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(heap.GetUsed() - before, c.advance);
        void* next = heap.Allocate(1);
        EXPECT_EQ(distance(p, next), static_cast<ptrdiff_t>(c.advance));
        heap.Reset();
    }
}

TEST(FrameMemoryHeap, ExhaustionAnswersNullUntilTheNextReset)
{
    AssertCapture asserts;
    FrameMemoryHeap heap(64, 4);
    void* first = heap.Allocate(48);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(heap.Allocate(32), nullptr);   // 48 + 32 passes the end
    ASSERT_EQ(asserts.reports().size(), 1u);
    EXPECT_EQ(asserts.reports()[0], "Frame heap overflow");
    // The failed request stays counted: even what would have fit before is refused now.
    EXPECT_EQ(heap.Allocate(16), nullptr);
    EXPECT_EQ(asserts.reports().size(), 2u);

    heap.Reset();   // used past three quarters: the next frame gets twice the room
    EXPECT_EQ(heap.GetSize(), 128);
    void* again = heap.Allocate(128);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(heap.Allocate(1), nullptr);
}

TEST(FrameMemoryHeap, ResetDoublesOnlyFromThreeQuartersUsed)
{
    struct Case
    {
        const char* name;
        size_t used;
        int sizeAfter;
    };
    const Case cases[] = {
        {"exactly three quarters", 768, 2048},
        {"less than three quarters", 752, 1024},
        {"all", 1024, 2048},
        {"nothing", 0, 1024},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameMemoryHeap heap(1024, 8);
        if (c.used)
        {
            ASSERT_NE(heap.Allocate(c.used), nullptr);
        }
        heap.Reset();
        EXPECT_EQ(heap.GetSize(), c.sizeAfter);
        EXPECT_EQ(heap.GetUsed(), 0u);
        EXPECT_NE(heap.Allocate(static_cast<size_t>(c.sizeAfter)), nullptr);
    }
}

TEST(FrameMemoryHeap, ResetDoublesANodeArrayUsedPastThreeQuarters)
{
    FrameMemoryHeap heap(4096, 4);
    // Four separate free ranges need four nodes; a gap between them keeps them apart.
    void* blocks[8];
    for (void*& b : blocks) b = heap.AllocateFromList(44);   // 48 bytes each
    for (int i = 0; i < 8; i += 2) heap.ReleaseToList(blocks[i], 44);
    heap.Reset();
    EXPECT_EQ(heap.GetNodeCapacity(), 8);

    FrameMemoryHeap quiet(4096, 4);
    void* a = quiet.AllocateFromList(44);
    quiet.AllocateFromList(44);
    void* c = quiet.AllocateFromList(44);
    quiet.AllocateFromList(44);
    quiet.ReleaseToList(a, 44);
    quiet.ReleaseToList(c, 44);
    quiet.Reset();   // two of four nodes: not past three quarters
    EXPECT_EQ(quiet.GetNodeCapacity(), 4);

    // The three quarters of a capacity near the int limit are still computed, not overflowed.
    FrameMemoryHeap vast(1024, INT_MAX);
    vast.Reset();
    EXPECT_EQ(vast.GetNodeCapacity(), INT_MAX);
}

TEST(FrameMemoryHeap, ReleaseDropsTheBlockAndRestoresTheFirstSizes)
{
    AssertCapture asserts;
    FrameMemoryHeap heap(1024, 8);
    ASSERT_NE(heap.Allocate(1000), nullptr);
    heap.Reset();
    ASSERT_EQ(heap.GetSize(), 2048);
    heap.Release();
    EXPECT_EQ(heap.GetSize(), 1024);
    EXPECT_EQ(heap.GetNodeCapacity(), 8);
    EXPECT_EQ(heap.Allocate(16), nullptr);   // no block until one is made again
    EXPECT_EQ(asserts.reports().size(), 1u);
    // The free-list allocation makes the block when there is none.
    EXPECT_NE(heap.AllocateFromList(16), nullptr);
    EXPECT_EQ(heap.LargestBlock(), 1024u - 32u);

    FrameMemoryHeap empty;
    EXPECT_EQ(empty.Allocate(1), nullptr);
    EXPECT_EQ(empty.AllocateFromList(1), nullptr);
    empty.Reset();
    EXPECT_EQ(empty.LargestBlock(), 0u);
}

TEST(FrameMemoryHeap, FreeListTakesTheBestFitAndMergesAtTheEnd)
{
    FrameMemoryHeap heap(4096, 16);
    // Amounts: (bytes + 19) rounded down to 16.
    char* a = static_cast<char*>(heap.AllocateFromList(60));    // 64
    char* gap1 = static_cast<char*>(heap.AllocateFromList(12)); // 16
    char* b = static_cast<char*>(heap.AllocateFromList(28));    // 32... kept apart by the gaps
    char* gap2 = static_cast<char*>(heap.AllocateFromList(12));
    char* c = static_cast<char*>(heap.AllocateFromList(108));   // 112
    ASSERT_EQ(gap1 - a, 64);
    ASSERT_EQ(b - gap1, 16);
    ASSERT_EQ(gap2 - b, 32);
    ASSERT_EQ(c - gap2, 16);
    const size_t atTop = heap.LargestBlock();
    EXPECT_EQ(atTop, 4096u - (c + 112 - a));

    heap.ReleaseToList(c, 108);
    heap.ReleaseToList(a, 60);
    heap.ReleaseToList(b, 28);
    // A 32-byte request fits b exactly, the smallest node large enough.
    EXPECT_EQ(heap.AllocateFromList(28), b);
    // 48 bytes: a (64) is the best fit; its remainder of 16 falls below the minimum fragment.
    EXPECT_EQ(heap.AllocateFromList(40), a);
    // Next 48 bytes: only c is left in the list.
    EXPECT_EQ(heap.AllocateFromList(40), c);
    // c's remainder (64 bytes, from c + 48) is the next best fit.
    EXPECT_EQ(heap.AllocateFromList(44), c + 48);
    // Nothing left in the list: from the top.
    char* top = static_cast<char*>(heap.AllocateFromList(44));
    EXPECT_EQ(top, c + 112);

    // A range that follows a free node grows that node.
    heap.ReleaseToList(gap1, 12);   // 16 bytes: too small for a node of its own, dropped
    char* after = static_cast<char*>(heap.AllocateFromList(12));   // 16 bytes from the top
    EXPECT_EQ(after, top + 48);
    heap.ReleaseToList(top, 44);     // 48 bytes: a node
    heap.ReleaseToList(after, 12);   // merges with the node that ends where it begins
    EXPECT_EQ(heap.AllocateFromList(44 + 16), top);   // 64 bytes in one piece
    EXPECT_EQ(heap.LargestBlock(), atTop - 48 - 16);
}

TEST(FrameMemoryHeap, FreeListRefusesRangesOutsideTheUsedBlock)
{
    FrameMemoryHeap heap(1024, 4);
    char* a = static_cast<char*>(heap.AllocateFromList(60));
    char outside[64];
    heap.ReleaseToList(outside, 60);
    heap.ReleaseToList(a + 64, 60);   // beyond the top
    heap.ReleaseToList(nullptr, 60);
    // Nothing entered the list: the next allocation comes from the top.
    EXPECT_EQ(heap.AllocateFromList(60), a + 64);
    EXPECT_EQ(heap.AllocateFromList(2000), nullptr);   // larger than the block
    EXPECT_EQ(heap.AllocateFromList(SIZE_MAX), nullptr);
}

TEST(FrameMemoryHeap, ReleasedRangesWaitForANodeWhenTheArrayIsFull)
{
    FrameMemoryHeap heap(4096, 2);
    char* r[6];
    for (char*& p : r) p = static_cast<char*>(heap.AllocateFromList(44));
    heap.ReleaseToList(r[0], 44);
    heap.ReleaseToList(r[2], 44);
    heap.ReleaseToList(r[4], 44);   // no node left: dropped until the reset
    // Of equal sizes the later release sits nearer the head.
    EXPECT_EQ(heap.AllocateFromList(44), r[2]);
    EXPECT_EQ(heap.AllocateFromList(44), r[0]);
    EXPECT_EQ(heap.AllocateFromList(44), r[5] + 48);
}

namespace
{
struct Placed
{
    explicit Placed(int v) : value(v) { ++constructed; }
    int value;
    char payload[100];
    static int constructed;
};
int Placed::constructed = 0;

struct Throws
{
    Throws() { throw std::runtime_error("no"); }
};
} // namespace

TEST(FrameMemoryHeap, PlacementNewAnswersNullWithoutConstructingWhenFull)
{
    AssertCapture asserts;
    FrameMemoryHeap heap(256, 4);
    Placed::constructed = 0;
    Placed* a = new (&heap) Placed(7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value, 7);
    Placed* b = new (&heap) Placed(8);
    ASSERT_NE(b, nullptr);
    Placed* c = new (&heap) Placed(9);   // 3 x 112 > 256
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(Placed::constructed, 2);
    EXPECT_EQ(new (static_cast<FrameMemoryHeap*>(nullptr)) Placed(1), nullptr);
    heap.Reset();
    // A constructor that throws leaves its memory to the next reset.
    EXPECT_THROW(new (&heap) Throws, std::runtime_error);
    EXPECT_EQ(heap.GetUsed(), 16u);
}
