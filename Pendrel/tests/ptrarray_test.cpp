// PtrArray: pointer-sized elements on the heap or in the frame heap, out-of-range reads, growth,
// copies, and a frame heap that runs out.
#include "Pendrel/Include/Resourcer/PtrArray.h"

#include "AssertCapture.h"

#include <gtest/gtest.h>

namespace
{
// The global frame heap made small for one test, and given its own size back afterwards.
class SmallFrameHeap
{
public:
    explicit SmallFrameHeap(int size) { globalFrameHeap.Init(size, 16); }
    ~SmallFrameHeap() { globalFrameHeap.Init(0x4000000, 4096); }
};

struct Item
{
    int id;
};
} // namespace

TEST(PtrArray, ElementsArePointerSizedAndKeepPointers)
{
    Item items[3] = {{1}, {2}, {3}};
    PtrArray<Item*> pointers;
    ASSERT_TRUE(pointers.resize(3));
    for (int i = 0; i < 3; ++i) pointers.at(i) = &items[i];
    ASSERT_TRUE(pointers.reserve(100));   // moves the storage
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pointers.at(i)->id, i + 1);

    PtrArray<float> values;
    ASSERT_TRUE(values.resize(2));
    values.at(0) = 0.25f;
    values.at(1) = -3.5f;
    ASSERT_TRUE(values.resize(120));
    EXPECT_EQ(values.at(0), 0.25f);
    EXPECT_EQ(values.at(1), -3.5f);
    EXPECT_EQ(values.at(119), 0.0f);   // new elements are 0
}

TEST(PtrArray, ReadsOutsideTheCountGiveAZeroDummy)
{
    PtrArray<float> a;
    ASSERT_TRUE(a.resize(4));
    a.at(3) = 9.0f;
    for (int i : {-1, 4, 1000, -1000})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.at(i), 0.0f);
        a.at(i) = 5.0f;   // lost
        EXPECT_EQ(a.at(i), 0.0f);
    }
    EXPECT_EQ(a.at(3), 9.0f);
    const PtrArray<float>& c = a;
    EXPECT_EQ(c.at(4), 0.0f);
    PtrArray<int> none;
    EXPECT_EQ(none.at(0), 0);
}

TEST(PtrArray, ShrinkingAndClearingKeepTheStorage)
{
    PtrArray<int> a;
    EXPECT_EQ(a.capacity(), 0);
    ASSERT_TRUE(a.resize(10));
    for (int i = 0; i < 10; ++i) a.at(i) = i + 1;
    ASSERT_TRUE(a.resize(3));
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.capacity(), 10);
    // Growing again within the capacity gives zeros, not the old values.
    ASSERT_TRUE(a.resize(5));
    EXPECT_EQ(a.at(2), 3);
    EXPECT_EQ(a.at(3), 0);
    EXPECT_EQ(a.at(4), 0);
    a.clear();
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 10);
    ASSERT_TRUE(a.resize(-4));
    EXPECT_EQ(a.size(), 0);
}

TEST(PtrArray, SetCapacityGrowsOrRecordsASmallerOne)
{
    PtrArray<int> a;
    ASSERT_TRUE(a.setCapacity(8));
    EXPECT_EQ(a.capacity(), 8);
    ASSERT_TRUE(a.resize(6));
    a.at(5) = 42;
    ASSERT_TRUE(a.setCapacity(4));
    EXPECT_EQ(a.capacity(), 4);
    EXPECT_EQ(a.size(), 4);
    // Growing past the recorded capacity moves to new storage; nothing is written past the old.
    ASSERT_TRUE(a.resize(20));
    EXPECT_EQ(a.capacity(), 20);
    EXPECT_EQ(a.at(5), 0);
    EXPECT_FALSE(a.usesFrameHeap());

    PtrArray<int> f(true);
    ASSERT_TRUE(f.setCapacity(8));
    EXPECT_TRUE(f.usesFrameHeap());
    EXPECT_EQ(f.capacity(), 8);
    globalFrameHeap.Reset();
}

TEST(PtrArray, CopiesKeepTheSourcesStorageKind)
{
    PtrArray<int> onFrame(true);
    ASSERT_TRUE(onFrame.resize(3));
    onFrame.at(0) = 7;
    onFrame.at(2) = 9;
    PtrArray<int> copy(onFrame);
    EXPECT_TRUE(copy.usesFrameHeap());
    EXPECT_EQ(copy.size(), 3);
    EXPECT_EQ(copy.at(0), 7);
    EXPECT_EQ(copy.at(2), 9);
    copy.at(0) = 1;
    EXPECT_EQ(onFrame.at(0), 7);

    PtrArray<int> onHeap;
    onHeap = onFrame;   // assignment keeps the target's kind
    EXPECT_FALSE(onHeap.usesFrameHeap());
    EXPECT_EQ(onHeap.at(2), 9);
    PtrArray<int> heapCopy(onHeap);
    EXPECT_FALSE(heapCopy.usesFrameHeap());
    heapCopy = heapCopy;
    EXPECT_EQ(heapCopy.at(2), 9);
    globalFrameHeap.Reset();
}

TEST(PtrArray, AnExhaustedFrameHeapLeavesTheArrayAsItWas)
{
    restest::AssertCapture asserts;
    SmallFrameHeap small(128);
    PtrArray<void*> a(true);
    ASSERT_TRUE(a.resize(4));   // 32 bytes
    int x = 0;
    a.at(3) = &x;
    EXPECT_FALSE(a.reserve(100));   // 800 bytes: more than the heap holds
    EXPECT_FALSE(a.resize(50));
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(a.capacity(), 4);
    EXPECT_EQ(a.at(3), &x);
    EXPECT_FALSE(asserts.reports().empty());

    // A copy that cannot get storage is empty.
    PtrArray<void*> big(true);
    ASSERT_FALSE(big.resize(100));
    globalFrameHeap.Reset();   // what a and big held is gone with it

    PtrArray<void*> b(true);
    ASSERT_TRUE(b.resize(8));
    b.at(0) = &x;
    PtrArray<void*> filler(true);
    while (filler.reserve(filler.capacity() + 4)) {}
    PtrArray<void*> copy(b);
    EXPECT_EQ(copy.size(), 0);
    EXPECT_EQ(copy.at(0), nullptr);
    EXPECT_EQ(b.at(0), &x);
}
