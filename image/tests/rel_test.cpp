// Self-relative links and counted arrays: linking, re-basing, arena and heap arrays, count words.
#include "image/include/RelArray.h"
#include "image/include/RelHeap.h"
#include "image/include/RelPointer.h"

#include "platform/win32/debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Arena capacity used by every test here.
constexpr int32_t kMiB = 1048576;

#pragma pack(push, 1)
// Packed to 6 bytes, the catalogued GeometryTriangle size, so three make 18 bytes.
struct Triangle
{
    int16_t v[3];
};
// Packed to 8 bytes: an id and a 4-byte link.
struct Node
{
    misc::Packed<int32_t> id;
    misc::RelPointer<Node> next;
};
// A record that clears the array it holds has a destructor, so its arrays carry a count word.
struct Holder
{
    misc::Packed<int32_t> tag;
    misc::RelArray<misc::Packed<int32_t>> values;
    // A tag of -1 lets a test see that element constructors ran on a new block.
    Holder() : tag(-1) {}
};
// An element whose constructor fails on a chosen call.
struct Fragile
{
    misc::Packed<int32_t> value;
    misc::RelArray<misc::Packed<int32_t>> values;
    // Compared with `built` before it grows, so 2 fails the third construction. The value -1 never
    // matches.
    static int failAt;
    static int built;
    static int destroyed;
    Fragile()
    {
        if (built == failAt) throw misc::error("element %d failed", built);
        value = ++built;
    }
    ~Fragile() { ++destroyed; }
};
#pragma pack(pop)
int Fragile::failAt = -1;
int Fragile::built = 0;
int Fragile::destroyed = 0;

// Heap-built holders live in the rel heap, beside the blocks they link to.
struct HeapHolder : misc::RelHeapObject
{
    misc::RelArray<Holder> holders;
    misc::RelArray<Fragile> fragile;
    misc::RelArray<Triangle> triangles;
};
} // namespace

// Registered sizes must equal the packed sizes, with count words only for the types holding
// arrays.
MISC_IMAGE_ELEMENT(Triangle, misc::layout::GeometryTriangle);
MISC_IMAGE_ELEMENT(Node, (misc::ElementLayout{8, false}));
MISC_IMAGE_ELEMENT(Holder, (misc::ElementLayout{12, true}));
MISC_IMAGE_ELEMENT(Fragile, (misc::ElementLayout{12, true}));

// The link sits at `block[4]`, so its offset is (target - 4) * 4 bytes: -16 for index 0, 12 for
// index 7.
TEST(RelPointer, NullAndTargetsBeforeAndAfter)
{
    int32_t block[8] = {};
    auto* link = reinterpret_cast<misc::RelPointer<int32_t>*>(&block[4]);
    ::new (link) misc::RelPointer<int32_t>;
    EXPECT_FALSE(*link);
    EXPECT_EQ(link->get(), nullptr);
    for (int target : {0, 2, 7})
    {
        SCOPED_TRACE(target);
        link->set(&block[target]);
        EXPECT_TRUE(*link);
        EXPECT_EQ(link->get(), &block[target]);
        EXPECT_EQ(link->offset(), (target - 4) * 4);
    }
    *link = nullptr;
    // Assigning null stores offset 0, the same as a new link.
    EXPECT_EQ(link->offset(), 0);
}

TEST(RelPointer, AssignmentAndCopiesRebase)
{
    std::vector<unsigned char> buffer(64);
    Node* a = ::new (buffer.data()) Node;
    Node* b = ::new (buffer.data() + 8) Node;
    Node* target = ::new (buffer.data() + 40) Node;
    a->next = target;
    // b is 8 bytes after a, so b's stored offset is 32 while a's is 40. Assignment recomputes the
    // offset from b's own address.
    b->next = a->next;   // points at the same target, not at the same distance
    EXPECT_EQ(b->next.get(), target);
    EXPECT_NE(b->next.offset(), a->next.offset());
    // Copy construction likewise recomputes the offset, here 23 from address 17.
    Node* c = ::new (buffer.data() + 17) Node(*a);   // odd address: links have alignment 1
    EXPECT_EQ(c->next.get(), target);

    // A block copied whole keeps every link inside it valid.
    std::vector<unsigned char> copy(buffer);
    auto* movedB = reinterpret_cast<Node*>(copy.data() + 8);
    // b's offset of 32 is unchanged in the copy, so it reaches the target's place inside the copy,
    // not the original.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(movedB->next.get()), copy.data() + 40);
}

TEST(RelPointer, DistanceBeyond32BitsRaises)
{
    misc::RelPointer<char> link;
    // Builds an address `d` bytes from the link without a real object there; only the distance
    // matters.
    auto far = [&](intptr_t d) { return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(&link) + static_cast<uintptr_t>(d)); };
    link.set(far(INT32_MAX));
    EXPECT_EQ(link.offset(), INT32_MAX);
    link.set(far(INT32_MIN));
    EXPECT_EQ(link.offset(), INT32_MIN);
    EXPECT_THROW(link.set(far(intptr_t{INT32_MAX} + 1)), misc::error);
    EXPECT_THROW(link.set(far(intptr_t{INT32_MIN} - 1)), misc::error);
    try
    {
        link.set(far(intptr_t{1} << 33));
    }
    catch (const misc::error& e)
    {
        // 2^33 is 8589934592, which appears in the message.
        EXPECT_STREQ(e.message(), "Self-relative link of 8589934592 bytes does not fit 32 bits");
    }
    EXPECT_EQ(link.offset(), INT32_MIN);   // unchanged by the failed set
}

TEST(RelArray, CreateInArenaWithAndWithoutCountWord)
{
    // Alignment 4 makes the arena round each block up to a multiple of 4.
    misc::ImageArena arena(4);
    ASSERT_TRUE(arena.open("", kMiB));
    auto* arrays = new (arena) misc::RelArray<Holder>;
    auto* triangles = new (arena) misc::RelArray<Triangle>;
    // Two 8-byte headers.
    EXPECT_EQ(arena.used(), 16);

    arrays->create(0, arena);
    EXPECT_TRUE(arrays->empty());
    EXPECT_EQ(arena.used(), 16);

    arrays->create(3, arena);
    // 4 for the count word plus 3 * 12 for the elements: used goes from 16 to 56, with elements
    // starting at 20.
    EXPECT_EQ(arena.used(), 16 + 4 + 3 * 12);
    EXPECT_EQ(arrays->size(), 3);
    EXPECT_EQ(arrays->countWord(), 3);
    EXPECT_EQ(reinterpret_cast<char*>(arrays->begin()), static_cast<char*>(arena.pointerAt(20)));
    EXPECT_EQ((*arrays)[2].tag.get(), -1);   // element constructors ran
    EXPECT_EQ(arrays->back().values.size(), 0);

    arrays->create(5, arena);   // already has elements: unchanged
    EXPECT_EQ(arrays->size(), 3);
    EXPECT_EQ(arena.used(), 56);

    triangles->create(3, arena);   // 18 bytes, rounded to 20, no count word
    EXPECT_EQ(arena.used(), 76);
    // The elements start right where the Holder block ended, at 56, since that is already a
    // multiple of 4.
    EXPECT_EQ(reinterpret_cast<char*>(triangles->begin()), static_cast<char*>(arena.pointerAt(56)));
    EXPECT_EQ(triangles->end() - triangles->begin(), 3);
}

TEST(RelArray, EqualityAndWordSums)
{
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", kMiB));
    // Alignment 1, so the triangle blocks are placed unrounded.
    auto* a = new (arena) misc::RelArray<Triangle>;
    auto* b = new (arena) misc::RelArray<Triangle>;
    auto* c = new (arena) misc::RelArray<Triangle>;
    // Two empty arrays compare equal.
    EXPECT_TRUE(*a == *b);
    const Triangle source[3] = {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}};
    a->assign(source, source + 3, arena);
    // Assigning from another array copies its elements into a new block of this arena, so storage
    // differs but contents compare equal.
    b->assign(*a, arena);
    EXPECT_NE(a->begin(), b->begin());
    EXPECT_TRUE(*a == *b);
    c->assign(source, source + 2, arena);
    EXPECT_TRUE(*a != *c);   // counts differ
    (*b)[2].v[1] = 80;
    EXPECT_FALSE(*a == *b);
    // 18 bytes: four whole words, the last two bytes left out.
    EXPECT_EQ(a->sumWords(), 0x00020001u + 0x00040003u + 0x00060005u + 0x00080007u);

    auto* values = new (arena) misc::RelArray<misc::Packed<int32_t>>;
    const int32_t numbers[] = {-1, 2};
    values->assign(numbers, numbers + 2, arena);
    // Words add with 32-bit wraparound: 0xffffffff + 2 = 1.
    EXPECT_EQ(values->sumWords(), 1u);
    EXPECT_EQ((*values)[0].get(), -1);
}

TEST(RelArray, AssignedArraysShareElements)
{
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", kMiB));
    auto* a = new (arena) misc::RelArray<Triangle>;
    a->create(2, arena);
    auto* b = new (arena) misc::RelArray<Triangle>;
    *b = *a;
    EXPECT_EQ(b->begin(), a->begin());
    EXPECT_EQ(b->size(), 2);
}

TEST(RelArray, HeapArraysOwnTheirBlocks)
{
    Fragile::failAt = -1;
    Fragile::built = Fragile::destroyed = 0;
    std::unique_ptr<HeapHolder> h(new HeapHolder);
    // HeapHolder derives from RelHeapObject, so `new` puts it in the rel heap; a heap array's
    // header must live there too.
    ASSERT_TRUE(misc::relheap::contains(h.get()));
    h->holders.createOnHeap(2);
    // Holder carries a count word on the heap as in an arena.
    EXPECT_EQ(h->holders.countWord(), 2);
    h->holders[0].values.createOnHeap(4);   // nested heap arrays are freed with their holder
    h->holders[0].values[3] = 9;
    h->triangles.createOnHeap(3);
    EXPECT_EQ(h->triangles[2].v[2], 0);   // heap blocks are cleared too
    h->fragile.createOnHeap(3);
    // The third element built gets value 3, since `built` was reset above.
    EXPECT_EQ(h->fragile[2].value.get(), 3);

    // A copy refers to the same elements but does not free them.
    {
        std::unique_ptr<HeapHolder> copy(new HeapHolder);
        copy->fragile = h->fragile;
        EXPECT_EQ(copy->fragile.begin(), h->fragile.begin());
    }
    EXPECT_EQ(Fragile::destroyed, 0);
    EXPECT_EQ(h->fragile[0].value.get(), 1);

    // `clear` runs each element's destructor and frees the block the array made.
    h->fragile.clear();
    EXPECT_EQ(Fragile::destroyed, 3);
    EXPECT_TRUE(h->fragile.empty());
    EXPECT_EQ(h->fragile.size(), 0);
    // Destroying the holder must also free `holders[0].values`, a block nested inside another heap
    // block.
    h.reset();   // ASan reports any block left behind or freed twice
}

TEST(RelArray, AssigningOverAnOwnedBlockFreesIt)
{
    Fragile::failAt = -1;
    Fragile::built = Fragile::destroyed = 0;
    std::unique_ptr<HeapHolder> owner(new HeapHolder);
    std::unique_ptr<HeapHolder> other(new HeapHolder);
    owner->fragile.createOnHeap(3);
    other->fragile.createOnHeap(2);
    // The owned heap block starts with its count word, 4 bytes before the first element;
    // `relheap::owner` maps that block to the array that made it.
    const void* oldBlock = reinterpret_cast<const char*>(owner->fragile.begin()) - 4;
    ASSERT_EQ(misc::relheap::owner(oldBlock), &owner->fragile);

    // Taking the same elements again keeps them.
    std::unique_ptr<HeapHolder> same(new HeapHolder);
    same->fragile = owner->fragile;
    // Taking back the very block it owns leaves it in place, so no destructor runs.
    owner->fragile = same->fragile;
    EXPECT_EQ(Fragile::destroyed, 0);
    EXPECT_EQ(owner->fragile[2].value.get(), 3);

    // Taking other elements frees the block the array made; the new ones stay the other's.
    owner->fragile = other->fragile;
    EXPECT_EQ(Fragile::destroyed, 3);
    // The freed block no longer has an owner.
    EXPECT_EQ(misc::relheap::owner(oldBlock), nullptr);
    EXPECT_EQ(owner->fragile.begin(), other->fragile.begin());
    EXPECT_EQ(owner->fragile.size(), 2);
    owner->fragile = misc::RelArray<Fragile>();
    // `owner` never owned `other`'s block, so replacing it with an empty array destroys nothing.
    EXPECT_EQ(Fragile::destroyed, 3);
    // `other`'s two elements were built fourth and fifth, after `owner`'s three, so the second
    // holds 5.
    EXPECT_EQ(other->fragile[1].value.get(), 5);
}

namespace
{
template <class T>
struct HeapNumbers : misc::RelHeapObject
{
    // Placed in the rel heap so `createOnHeap` can be used on a plain-number array.
    misc::RelArray<T> values;
};

// A plain-number array at an odd address of an alignment-1 image: every element is read and
// written through copies (UBSan reports a misaligned reference or access).
template <class T>
void oddArrayRoundTrip(const T (&values)[3])
{
    // Indexing a plain-number array yields a `Packed<T>` reference, not `T&`, so no misaligned `T`
    // reference is ever formed.
    static_assert(std::is_same_v<decltype(std::declval<misc::RelArray<T>&>()[0]), misc::Packed<T>&>);
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", kMiB));
    auto* a = new (arena) misc::RelArray<T>;
    auto* b = new (arena) misc::RelArray<T>;
    int32_t pad = 0;
    // After two 8-byte headers used is 16. One pad byte puts `a`'s 12-byte block at 17 and `b`'s
    // copy at 29, both odd.
    arena.allocOffset(1, pad);
    a->create(3, arena);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a->begin()) % 2, 1u);
    for (int i = 0; i < 3; ++i) (*a)[i] = values[i];
    b->assign(*a, arena);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(b->begin()) % 2, 1u);
    EXPECT_TRUE(*a == *b);
    for (int i = 0; i < 3; ++i)
    {
        const T got = (*b)[i];
        EXPECT_EQ(std::memcmp(&got, &values[i], sizeof got), 0) << i;
    }
    // `values[0]` differs from `values[2]` for all three types, so equality must now fail.
    b->back() = values[0];
    EXPECT_FALSE(*a == *b);
    uint32_t words = 0;
    for (const T& v : values)
    {
        uint32_t w;
        // Each 4-byte value is summed as its raw bit pattern, matching what `sumWords` reads.
        std::memcpy(&w, &v, sizeof w);
        words += w;
    }
    EXPECT_EQ(a->sumWords(), words);

    std::unique_ptr<HeapNumbers<T>> h(new HeapNumbers<T>);
    h->values.createOnHeap(3);
    // A new heap block must read as T{} without any element being written.
    EXPECT_EQ(static_cast<T>(h->values[2]), T{});   // heap blocks are cleared
}
} // namespace

TEST(RelArray, PlainNumbersAtOddAddresses)
{
    {
        SCOPED_TRACE("int32");
        oddArrayRoundTrip<int32_t>({-1, 0x12345678, 7});
    }
    {
        SCOPED_TRACE("uint32");
        oddArrayRoundTrip<uint32_t>({0xffffffffu, 2, 0x80000000u});
    }
    {
        SCOPED_TRACE("float");
        oddArrayRoundTrip<float>({1.5f, -0.0f, 3.25e10f});
    }
    // Numbers compare as numbers: 0 and -0 are equal.
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", kMiB));
    auto* zeros = new (arena) misc::RelArray<float>;
    auto* negative = new (arena) misc::RelArray<float>;
    const float z[] = {0.0f}, nz[] = {-0.0f};
    zeros->assign(z, z + 1, arena);
    negative->assign(nz, nz + 1, arena);
    // Float elements compare by value, not by bytes: 0.0 and -0.0 are equal although their bits
    // differ.
    EXPECT_TRUE(*zeros == *negative);
}

TEST(RelArray, FailedElementConstructorFreesTheHeapBlock)
{
    Fragile::built = Fragile::destroyed = 0;
    // Elements 0 and 1 get built; the third construction throws.
    Fragile::failAt = 2;
    std::unique_ptr<HeapHolder> h(new HeapHolder);
    EXPECT_THROW(h->fragile.createOnHeap(4), misc::error);
    // The two built elements are destroyed and the array is left empty, so no half-built block
    // remains.
    EXPECT_EQ(Fragile::destroyed, 2);
    EXPECT_TRUE(h->fragile.empty());
    // Resetting here stops a later test that does not set `failAt` from inheriting the failure.
    Fragile::failAt = -1;
}

TEST(RelHeap, RejectsForeignAndRepeatedFrees)
{
    std::vector<std::string> reports;
    // The hook must convert to a plain function pointer, so the lambda cannot capture; a static
    // pointer carries the vector instead.
    static std::vector<std::string>* sink = &reports;
    auto old = platform::setAssertReportHook([](const char*, int, const char* expr) { sink->push_back(expr); });
    void* block = misc::relheap::allocate(100);
    // Heap blocks are 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    misc::relheap::free(block);
    // A repeated free and a free of stack memory each make one report, so two in all, and neither
    // crashes the test.
    misc::relheap::free(block);
    int local = 0;
    misc::relheap::free(&local);
    // The old hook is restored before any expectation, so a failure cannot leave reports going to
    // this local vector.
    platform::setAssertReportHook(old);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(misc::relheap::contains(&local));
    // Freed blocks are reused by their size class.
    void* again = misc::relheap::allocate(90);
    // A 90-byte request falls in the same size class as the freed 100-byte block and gets it back.
    EXPECT_EQ(again, block);
    misc::relheap::free(again);
}
