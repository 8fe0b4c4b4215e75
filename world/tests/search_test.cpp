// Searches: each object taken once per search, type and volume tests, capacity, handlers, the
// single-object search.
#include "SceneSupport.h"
#include "WorldTestSupport.h"
#include "common/include/Serializer/Bufferizer.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viSearch_Implement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using scenetest::BoxObject;
using worldtest::box;

namespace
{
class SearchTest : public ::testing::Test
{
protected:
    void SetUp() override { createRegisterManager(); }
    void TearDown() override
    {
        objects.clear();
        globalRegisterManager->deleteThis();
    }
    BoxObject* add(int32_t type, const Box3& b)
    {
        objects.push_back(std::make_unique<BoxObject>(type, b));
        return objects.back().get();
    }
    std::vector<std::unique_ptr<BoxObject>> objects;
    ClipVolumeBox everywhere{-1000, -1000, -1000, 1000, 1000, 1000};
};

bool everySecond(viObject*, viSearch*, void* data)
{
    int& calls = *static_cast<int*>(data);
    return calls++ % 2 == 0;
}
} // namespace

// Two searches made one after another get consecutive serials, so a later search never shares a
// number with an earlier one.
TEST_F(SearchTest, SerialsFollowEachOtherAndAnObjectCountsOnce)
{
    BoxObject* o = add(2, box(0, 0, 0, 1, 1, 1));
    viObject* items[4] = {};
    viSearch_Implement a(&everywhere, nullptr, nullptr, items, 4, 2);
    viSearch_Implement b(&everywhere, nullptr, nullptr, items, 4, 2);
    EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
    // The second visit still returns true, so the walk goes on, but it adds nothing: after the
    // first take the object carries the serial of search a.
    EXPECT_TRUE(a.visit(o, false));
    EXPECT_TRUE(a.visit(o, false));
    EXPECT_EQ(a.getCount(), 1);
    EXPECT_EQ(o->getSerial(), a.getSerial());
}

// Searches in a row around the limits of the serial: each takes an object no search has seen and
// one the search before it took, and none takes the mark of an object never searched.
TEST_F(SearchTest, SerialsNeitherOverflowNorMarkAnObjectAsSeen)
{
    // The serial counter is global, so it is saved here and put back at the end; later tests then
    // number their searches as usual.
    const int64_t kept = searchSerial;
    struct Case
    {
        const char* name;
        int64_t start;
    };
    // One start lies just below INT32_MAX and one just below INT64_MAX, so the four searches of
    // each case run across that limit.
    const Case cases[] = {
        {"past 32 bits", int64_t{std::numeric_limits<int32_t>::max()} - 1},
        {"at the end of the serials", std::numeric_limits<int64_t>::max() - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        searchSerial = c.start;
        // Every search of the inner loop visits seen, so each search meets it still marked with
        // the serial of the search before it.
        BoxObject* seen = add(2, box(0, 0, 0, 1, 1, 1));
        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE(k);
            BoxObject* fresh = add(2, box(2, 0, 2, 3, 1, 3));
            viObject* items[3] = {};
            viSearch_Implement search(&everywhere, nullptr, nullptr, items, 3, 2);
            // Even after the counter has passed INT64_MAX, a search's serial must stay zero or
            // above.
            EXPECT_GE(search.getSerial(), 0);
            EXPECT_TRUE(search.visit(seen, false));
            EXPECT_TRUE(search.visit(fresh, false));
            // Both objects are taken: the one the previous search marked and the one no search has
            // marked yet.
            EXPECT_EQ(search.getCount(), 2);
        }
    }
    searchSerial = kept;
}

// The serial an object was stored with belongs to the searches of the run that stored it: read
// back, it does not hide the object from this run's search of that number.
TEST_F(SearchTest, AStoredSerialReadBackDoesNotMarkTheObjectAsSeen)
{
    // This serial lies five ahead of the counter, so no search of this run has used it yet.
    const int64_t next = searchSerial + 5;
    std::string bytes;
    {
        BoxObject saved(2, box(0, 0, 0, 1, 1, 1));
        saved.setSerial(next);
        Brastel::Common::Bufferizer out;
        // The qualified call skips any override in BoxObject, so only viObject's own fields are
        // written, the serial among them.
        saved.viObject::serialize(out);
        const void* data = nullptr;
        uint32_t size = 0;
        out.getBuffer(data, size);
        bytes.assign(static_cast<const char*>(data), size);
    }
    // The object starts as type 0 with another box; reading the bytes must overwrite the type with
    // 2, which the ASSERT below checks first.
    BoxObject* loaded = add(0, box(2, 0, 2, 3, 1, 3));
    Brastel::Common::Bufferizer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    loaded->viObject::serialize(in);
    ASSERT_EQ(loaded->getType(), 2);
    // Setting the counter to the stored number makes the search below number from the serial the
    // object was saved with.
    searchSerial = next;
    viObject* items[1] = {};
    viSearch_Implement search(&everywhere, nullptr, nullptr, items, 1, 2);
    search.visit(loaded, false);
    EXPECT_EQ(search.getCount(), 1);
}

TEST_F(SearchTest, TypeAndVolumeDecideWhatIsTaken)
{
    // The type is 8|1 = 9, and 9 & 2 = 0, so mask 2 rejects it; far has type 2 but lies near x = z
    // = 500, outside small's ±10; only near passes both tests.
    BoxObject* land = add(8 | 1, box(0, 0, 0, 1, 1, 1));
    BoxObject* far = add(2, box(500, 0, 500, 501, 1, 501));
    BoxObject* near = add(2, box(0, 0, 0, 1, 1, 1));
    ClipVolumeBox small(-10, -10, -10, 10, 10, 10);
    viObject* items[4] = {};

    viSearch_Implement byType(&small, nullptr, nullptr, items, 4, 2);
    byType.visit(land, false);
    byType.visit(far, false);
    byType.visit(near, false);
    ASSERT_EQ(byType.getCount(), 1);
    EXPECT_EQ(items[0], near);

    // Whole-node-inside takes the object without its own volume test: the storage vouched.
    viSearch_Implement inside(&small, nullptr, nullptr, items, 4, 2);
    inside.visit(far, true);
    ASSERT_EQ(inside.getCount(), 1);
    EXPECT_EQ(items[0], far);

    // Mask 1 against type 8 gives 8 & 1 = 0, so nothing is taken even inside everywhere.
    viSearch_Implement mask1(&everywhere, nullptr, nullptr, items, 4, 1);
    mask1.visit(add(8, box(0, 0, 0, 1, 1, 1)), false);
    EXPECT_EQ(mask1.getCount(), 0);
}

TEST_F(SearchTest, ArrayStopsWhenFullAndHandlerNeverStops)
{
    for (int i = 0; i < 5; ++i)
        add(2, box(float(i), 0, 0, float(i) + 1, 1, 1));
    viObject* items[2] = {};
    // This is array mode with room for two entries: takes fill items in visit order.
    std::unique_ptr<viSearch_Implement> collect(viSearch_Implement::create(&everywhere, items, 2, 2));
    std::vector<bool> answers;
    for (auto& o : objects)
        answers.push_back(collect->visit(o.get(), false));
    EXPECT_EQ(collect->getCount(), 2);
    EXPECT_TRUE(collect->isStopped());
    // The first take leaves room, so visit returns true. The second take fills the array and
    // returns false, and so does every visit after it, with isStopped set.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(items[0], objects[0].get());
    EXPECT_EQ(items[1], objects[1].get());

    int calls = 0;
    // In handler mode, everySecond accepts calls 0, 2 and 4 of the five, giving 3 takes. Each
    // visit returns true and the search never stops.
    std::unique_ptr<viSearch_Implement> handled(viSearch_Implement::create(&everywhere, &everySecond, &calls, 2));
    for (auto& o : objects)
        EXPECT_TRUE(handled->visit(o.get(), false));
    EXPECT_EQ(handled->getCount(), 3);
    EXPECT_FALSE(handled->isStopped());
}

TEST_F(SearchTest, NullArgumentsAreReportedAndAnArrayWithoutRoomTakesNothing)
{
    worldtest::AssertCapture asserts;
    // Each search built with a null volume, store or handler fails a check; asserts holds the text
    // of every such failed check.
    viSearch_Implement noVolume(nullptr, nullptr, nullptr, nullptr, 0, 2);
    EXPECT_TRUE(asserts.saw("_volume != 0"));
    std::unique_ptr<viSearch_Implement> noStore(viSearch_Implement::create(&everywhere, nullptr, 3, 2));
    EXPECT_TRUE(asserts.saw("store != 0"));
    std::unique_ptr<viSearch_Implement> noHandler(viSearch_Implement::create(&everywhere, nullptr, nullptr, 2));
    EXPECT_TRUE(asserts.saw("handler != 0"));

    BoxObject* o = add(2, box(0, 0, 0, 1, 1, 1));
    viObject* slot = nullptr;
    // A real slot but a capacity of 0: visit returns false and writes nothing into the slot.
    viSearch_Implement noRoom(&everywhere, nullptr, nullptr, &slot, 0, 2);
    EXPECT_FALSE(noRoom.visit(o, false));
    EXPECT_EQ(noRoom.getCount(), 0);
    EXPECT_EQ(slot, nullptr);
}

// The search point is x = 100, z = 200, and each box is centred on (x, z). The squared distances
// are 0.6²+0.6² = 0.72, taken; 1²+0.1² = 1.01, not taken; and exactly 1, taken, so the boundary
// counts as within.
TEST_F(SearchTest, SingleObjectSearchFindsWithinOneUnit)
{
    struct Case
    {
        const char* name;
        float x, z;
        bool found;
    };
    const Case cases[] = {
        {"distance squared 0.72", 100.6f, 200.6f, true},
        {"distance squared 1.01", 101.0f, 200.1f, false},
        {"distance exactly 1", 101.0f, 200.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoxObject* o = add(1, box(c.x - 1, 5, c.z - 1, c.x + 1, 6, c.z + 1));
        viSearch_SingleObject s(100, 200);
        // visit returns false once an object is found, so a walk can end there; it returns true
        // when nothing is found. isStopped stays false either way.
        EXPECT_EQ(s.visit(o, false), !c.found);
        EXPECT_EQ(s.found(), c.found ? o : nullptr);
        EXPECT_FALSE(s.isStopped());
        EXPECT_EQ(s.getTypeMask(), 1);
    }
    viSearch_SingleObject onlyLand(100, 200);
    // This type-2 box is centred exactly on the point, but mask 1 rejects it (2 & 1 = 0), so visit
    // goes on and nothing is found.
    EXPECT_TRUE(onlyLand.visit(add(2, box(99, 0, 199, 101, 1, 201)), false));
    EXPECT_EQ(onlyLand.found(), nullptr);
}
