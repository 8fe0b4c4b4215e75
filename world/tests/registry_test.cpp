// The object registry: id ranges per type, exhaustion, forced ids, lookup and walks.
#include "WorldTestSupport.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/dprintf.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Registry/Registered.h"
#include "math/Position.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Counts Thing destructors; SetUp resets it.
int destroyedThings = 0;

// A bare Registered; the tests show a non-zero type gives it an id at construction, while type 0
// leaves it at 0.
class Thing : public Registered
{
public:
    explicit Thing(int32_t type) : Registered(type) {}
    ~Thing() override { ++destroyedThings; }
};

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        destroyedThings = 0;
        createRegisterManager();
        ASSERT_NE(globalRegisterManager, nullptr);
    }
    // A test may have deleted the registry itself; either way the global pointer must end up null.
    void TearDown() override
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
        EXPECT_EQ(globalRegisterManager, nullptr);
    }
    RegisterManager& reg() { return *globalRegisterManager; }
};

// Collects text sent through pDPrintOutputProc while a test has captureLine swapped in; each test
// restores the old output afterwards.
std::string captured;
void captureLine(const char* text)
{
    captured += text;
}
} // namespace

TEST_F(RegistryTest, IdsComeFromTheRangeOfTheFirstStorageThatMeetsTheType)
{
    struct Case
    {
        const char* name;
        int32_t type;
        int32_t first;
        int32_t second;
    };
    // Cases run in order and share one registry, so 0x8 continues the land counter at 3, and 0x3,
    // which meets the same storage, continues at 5; 0x20, 0x10 and 0x200 step by 0x100.
    const Case cases[] = {
        {"land 1", 0x1, 1, 2},
        {"land 8 shares the land range", 0x8, 3, 4},
        {"0x10000", 0x10000, 5000001, 5000002},
        {"0x40", 0x40, 6000001, 6000002},
        {"0x4", 0x4, 7000001, 7000002},
        {"0x2", 0x2, 8000001, 8000002},
        {"0x100", 0x100, 9000001, 9000002},
        {"0x1000", 0x1000, 10000001, 10000002},
        {"0x80", 0x80, 11000001, 11000002},
        {"0x20 blocks of 256", 0x20, 0x1000100, 0x1000200},
        {"0x10 blocks of 256", 0x10, 0x2000100, 0x2000200},
        {"0x200 blocks of 256", 0x200, 0x3000100, 0x3000200},
        {"0x3 lands in the land range", 0x3, 5, 6},
    };
    // Objects of type 0x10000 outlive the registry, so they are deleted by hand at the end.
    std::vector<Thing*> survivors;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* a = new Thing(c.type);
        auto* b = new Thing(c.type);
        EXPECT_EQ(a->getId(), c.first);
        EXPECT_EQ(b->getId(), c.second);
        EXPECT_EQ(reg().getObject(c.first), a);
        EXPECT_EQ(reg().getObject(c.second), b);
        if (c.type == 0x10000)
        {
            survivors.push_back(a);
            survivors.push_back(b);
        }
    }
    {
        worldtest::AssertCapture asserts;
        // Type 0x4000 meets no storage, so the id stays 0 and the assertion is captured.
        Thing none(0x4000);
        EXPECT_EQ(none.getId(), 0);
        EXPECT_TRUE(asserts.saw("id_ != 0"));
    }

    // Taken after none has gone out of scope, so its destructor is not counted below.
    const int before = destroyedThings;
    reg().deleteThis();
    // Everything of the lowest 16 bits was destroyed with the registry; 0x10000 objects live on.
    EXPECT_EQ(destroyedThings - before, static_cast<int>(2 * (std::size(cases) - 1)));
    for (Thing* t : survivors) delete t;
}

TEST_F(RegistryTest, DynamicSlotsAndForcedIds)
{
    auto* a = new Thing(0x20);
    auto* b = new Thing(0x20);
    EXPECT_EQ(a->getDynamicSlot(), 0);
    auto* c = new Thing(0);
    // Forcing 5 adds the slot to the next block base: a and b hold 0x1000100 and 0x1000200, so c
    // gets 0x1000305 and slot 5.
    EXPECT_TRUE(c->registerWithId(0x20, 5));
    EXPECT_EQ(c->getId(), 0x1000300 + 5);
    EXPECT_EQ(c->getDynamicSlot(), 5);
    auto* d = new Thing(0);
    // A value this large is kept as the whole id.
    EXPECT_TRUE(d->registerWithId(0x20, 0x1234567));
    EXPECT_EQ(d->getId(), 0x1234567);
    EXPECT_EQ(reg().getObject(0x1234567), d);
    // b's id is checked after the forcing to show the forced ids did not shift it.
    EXPECT_EQ(b->getId(), 0x1000200);

    // No storage holds the first 256 ids of a dynamic range, nor the gap above the land range.
    EXPECT_EQ(reg().getObject(0x1000000 + 5), nullptr);
    EXPECT_EQ(reg().getObject(3000000), nullptr);
    EXPECT_EQ(reg().getObject(0), nullptr);
}

TEST_F(RegistryTest, AForcedIdThatIsTakenFailsAndTheHolderStays)
{
    worldtest::AssertCapture asserts;
    auto* holder = new Thing(1);
    ASSERT_EQ(holder->getId(), 1);
    // Mask 9 is 1|8, the storage the first test shows types 0x1 and 0x8 sharing.
    RegStorage* land = reg().storageByMask(9);
    ASSERT_NE(land, nullptr);
    const int32_t count = land->GetCount();

    auto* intruder = new Thing(0);
    EXPECT_FALSE(intruder->registerWithId(1, 1));
    EXPECT_EQ(intruder->getId(), 0);
    EXPECT_EQ(reg().getObject(1), holder);
    EXPECT_EQ(land->GetCount(), count);
    EXPECT_EQ(destroyedThings, 0);
    EXPECT_TRUE(asserts.saw("id is busy"));

    // 2000001 is past the land range and fails; 1500 is free inside it and succeeds.
    EXPECT_FALSE(intruder->registerWithId(1, 2000001));
    EXPECT_TRUE(intruder->registerWithId(1, 1500));
    EXPECT_EQ(reg().getObject(1500), intruder);
    EXPECT_EQ(land->GetCount(), count + 1);

    auto* mapHolder = new Thing(0x40);
    auto* other = new Thing(0);
    // The map storage also refuses an id already held.
    EXPECT_FALSE(other->registerWithId(0x40, mapHolder->getId()));
    EXPECT_EQ(reg().getObject(mapHolder->getId()), mapHolder);
    delete other;
}

TEST_F(RegistryTest, WalksByIdAndMaskWrapAround)
{
    // Three land ids forced out of order, so the walks below must skip the gaps.
    for (int32_t id : {3, 7, 12})
    {
        auto* t = new Thing(0);
        ASSERT_TRUE(t->registerWithId(1, id));
    }
    auto* apart = new Thing(0x40);
    struct Step
    {
        bool next;
        int32_t from;
        int32_t expected;
    };
    // Next from 12 and prev from 3 wrap around; next from 5 gives 7 and prev from 8 gives 7, so a
    // start id need not be held.
    const Step steps[] = {
        {true, 0, 3}, {true, 3, 7}, {true, 12, 3}, {true, 5, 7}, {true, 2000000, 3},
        {false, 3, 12}, {false, 8, 7}, {false, 0x7FFFFFFF, 12},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(std::string(s.next ? "next" : "prev") + " from " + std::to_string(s.from));
        Registered* o = s.next ? reg().nextObject(s.from, 9) : reg().prevObject(s.from, 9);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->getId(), s.expected);
    }
    EXPECT_EQ(reg().nextObject(0, 0x40), apart);
    // The only 0x40 object is followed by itself, by wrapping.
    EXPECT_EQ(reg().nextObject(apart->getId(), 0x40), apart);
    EXPECT_EQ(reg().nextObject(0, 0x4), nullptr);
    // A combined mask walks across storages: after 12 comes the 0x40 object, and after it the walk
    // wraps to 3.
    EXPECT_EQ(reg().nextObject(12, 9 | 0x40), apart);
    EXPECT_EQ(reg().nextObject(apart->getId(), 9 | 0x40)->getId(), 3);
}

TEST_F(RegistryTest, DestroyObjectsTakesOnlyTheMask)
{
    for (int i = 0; i < 3; ++i) new Thing(1);
    std::vector<Thing*> eights;
    for (int i = 0; i < 2; ++i) eights.push_back(new Thing(8));
    // Returns how many were destroyed; the type-8 objects sharing the storage stay registered.
    EXPECT_EQ(reg().destroyObjects(1), 3);
    EXPECT_EQ(destroyedThings, 3);
    EXPECT_EQ(reg().storageByMask(9)->GetCount(), 2);
    for (Thing* t : eights) EXPECT_EQ(reg().getObject(t->getId()), t);
    EXPECT_EQ(reg().destroyObjects(0xFFFF), 2);
}

TEST_F(RegistryTest, RegistrationFollowsTheType)
{
    Thing untyped(0);
    EXPECT_EQ(untyped.getId(), 0);
    EXPECT_FALSE(untyped.unregisterSelf());

    auto* t = new Thing(0x40);
    const int32_t first = t->getId();
    // Changing type moves the object to the new storage: its old id is freed and it takes 7000001,
    // the first 0x4 id.
    EXPECT_TRUE(t->setType(0x4));
    EXPECT_EQ(t->getId(), 7000001);
    EXPECT_EQ(reg().getObject(first), nullptr);
    EXPECT_TRUE(t->unregisterSelf());
    EXPECT_EQ(t->getId(), 0);
    EXPECT_EQ(reg().getObject(7000001), nullptr);
    delete t;
}

TEST_F(RegistryTest, AStaleIdNeverDropsAnotherObjectsEntry)
{
    // old outlives the registry it was registered in; the new registry hands its id to current,
    // and deleting old must leave current's entry intact.
    auto* old = new Thing(0x10000);
    ASSERT_EQ(old->getId(), 5000001);
    reg().deleteThis();
    createRegisterManager();
    auto* current = new Thing(0x10000);
    ASSERT_EQ(current->getId(), 5000001);
    delete old;
    EXPECT_EQ(reg().getObject(5000001), current);
    delete current;
}

TEST_F(RegistryTest, TheLandRangeNeverGivesAnIdTheSceneImageCannotStore)
{
    // The image's table ends below the land storage's last id, 2,000,000.
    captured.clear();
    DPrintOutputProc old = pDPrintOutputProc;
    pDPrintOutputProc = captureLine;
    auto* top = new Thing(0);
    ASSERT_TRUE(top->registerWithId(1, 1999999));
    auto* last = new Thing(0);
    // Refused with the message below, and the id stays 0.
    EXPECT_FALSE(last->registerWithId(1, 2000000));
    EXPECT_EQ(last->getId(), 0);
    EXPECT_EQ(captured, "RegVectorStorage(1 - 1999999): id 2000000 is past the ids a scene stores\n");
    // Past the top the counter wraps to the lowest free entry.
    auto* next = new Thing(1);
    EXPECT_EQ(next->getId(), 1);
    EXPECT_EQ(reg().getObject(2000000), nullptr);
    pDPrintOutputProc = old;
    // last never got an id, so it is deleted here; top and next stay for the registry to destroy.
    delete last;

    // A land storage whose whole usable range is taken reports its overflow and gives 0.
    captured.clear();
    pDPrintOutputProc = captureLine;
    {
        Thing a(0), b(0), c(0), d(0);
        // Built with 1 and 4, it names its range 1 - 3: three ids are given, then overflow, and
        // forcing 4 is refused.
        RegLandObjectStorage s(1, 4);
        EXPECT_EQ(s.Register(&a), 1u);
        EXPECT_EQ(s.Register(&b), 2u);
        EXPECT_EQ(s.Register(&c), 3u);
        EXPECT_EQ(s.Register(&d), 0u);
        EXPECT_EQ(s.ForceID(&d, 4), 0u);
        EXPECT_EQ(s.GetObject(4), nullptr);
        s.DestroyObjects(0);
    }
    pDPrintOutputProc = old;
    EXPECT_EQ(captured, "RegVectorStorage(1 - 3) overflow\n"
                        "RegVectorStorage(1 - 3): id 4 is past the ids a scene stores\n");
}

namespace
{
// A loaded scene without records: only its id range matters here.
class EmptyScene : public LandSceneSource
{
public:
    bool objectById(uint32_t, std::string&, Position&) const override { return false; }
};
} // namespace

TEST_F(RegistryTest, AnAttachedSceneLeavesHeldObjectsAndTheirIdsAlone)
{
    auto* land = dynamic_cast<RegLandObjectStorage*>(reg().storageByMask(9));
    ASSERT_NE(land, nullptr);
    std::vector<Thing*> held;
    for (int i = 0; i < 5; ++i) held.push_back(new Thing(1));
    ASSERT_EQ(held.back()->getId(), 5);
    EmptyScene scene;

    {
        SCOPED_TRACE("a scene above the held objects");
        // With held objects at 1 to 5, the first id stays 1 while the next one handed out jumps to
        // 200.
        land->attachScene(&scene, 100, 200);
        EXPECT_EQ(land->firstId(), 1u);
        EXPECT_EQ(land->nextId(), 200u);
        // Held objects can still be found and give their ids back.
        EXPECT_EQ(reg().getObject(3), held[2]);
        delete held[2];
        EXPECT_EQ(reg().getObject(3), nullptr);
        EXPECT_EQ(land->GetCount(), 4);
        land->attachScene(nullptr, 0, 0);
        EXPECT_EQ(land->firstId(), 1u);
    }
    {
        SCOPED_TRACE("a scene among the held objects");
        // A range overlapping held ids: the next id is 6, past the highest held, 5, and entries 1,
        // 2, 4 and 5 are untouched.
        land->attachScene(&scene, 1, 3);
        EXPECT_EQ(land->nextId(), 6u);
        auto* fresh = new Thing(1);
        EXPECT_EQ(fresh->getId(), 6);
        for (Thing* t : {held[0], held[1], held[3], held[4]}) EXPECT_EQ(reg().getObject(t->getId()), t);
        land->attachScene(nullptr, 0, 0);
    }
    {
        SCOPED_TRACE("a scene above an empty storage, then given back");
        reg().destroyObjects(1);
        // With the storage emptied, the first id moves to the scene's 100 and the next one handed
        // out is 150; detaching returns the first id to 1 and forced low ids work again.
        land->attachScene(&scene, 100, 150);
        EXPECT_EQ(land->firstId(), 100u);
        EXPECT_EQ(reg().getObject(50), nullptr);
        auto* fresh = new Thing(1);
        EXPECT_EQ(fresh->getId(), 150);
        land->attachScene(nullptr, 0, 0);
        EXPECT_EQ(land->firstId(), 1u);
        auto* low = new Thing(0);
        EXPECT_TRUE(low->registerWithId(1, 7));
        EXPECT_EQ(reg().getObject(7), low);
    }
    // The registry destroys every held object through its own entry (ASan sees any stale one).
}

TEST_F(RegistryTest, CountersStepOverIdsThatWereForced)
{
    // Held entries ahead of the counter (here a loaded counter of 1) are never overwritten.
    RegStorage* land = reg().storageByMask(9);
    std::vector<Thing*> held;
    for (int i = 0; i < 3; ++i) held.push_back(new Thing(1));
    {
        // Writes a count of 3 and a counter of 1, then reads them back into the land storage, so
        // the counter trails the held ids 1 to 3.
        Brastel::Common::Bufferizer out;
        int count = 3;
        unsigned long next = 1;
        out << count << next;
        const void* bytes = nullptr;
        uint32_t size = 0;
        out.getBuffer(bytes, size);
        Brastel::Common::Bufferizer in(bytes, size);
        land->SerializeCounters(in);
    }
    auto* fresh = new Thing(1);
    // The counter steps over the held 1 to 3 and gives 4.
    EXPECT_EQ(fresh->getId(), 4);
    EXPECT_EQ(land->GetCount(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reg().getObject(i + 1), held[static_cast<size_t>(i)]);

    struct Case
    {
        const char* name;
        int32_t type;
        int32_t forced;
        int32_t expected;
    };
    // Each case forces an id the counter would reach: a forced first map id pushes the next to
    // 6000002, a forced 7000002 leaves 7000001 free, and a forced id anywhere in a dynamic block,
    // slot or base, moves the next to the following block.
    const Case cases[] = {
        {"map storage", 0x40, 6000001, 6000002},
        {"map storage, two ahead", 0x4, 7000002, 7000001},
        {"dynamic storage, an id in the first block", 0x20, 0x1000100 + 7, 0x1000200},
        {"dynamic storage, the block base", 0x10, 0x2000100, 0x2000200},
    };
    worldtest::AssertCapture asserts;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto* forced = new Thing(0);
        ASSERT_TRUE(forced->registerWithId(k.type, k.forced));
        auto* handed = new Thing(k.type);
        EXPECT_EQ(handed->getId(), k.expected);
        EXPECT_EQ(reg().getObject(k.forced), forced);
        auto* after = new Thing(k.type);
        EXPECT_NE(after->getId(), 0);
        EXPECT_NE(after->getId(), k.forced);
        EXPECT_NE(after->getId(), handed->getId());
    }
    // None of the forcings or hand-outs collided.
    EXPECT_FALSE(asserts.saw("id is busy"));
}

TEST(RegStorages, RangesRunOut)
{
    worldtest::AssertCapture asserts;
    Thing a(0), b(0), c(0), d(0);
    {
        SCOPED_TRACE("map storage, step 1");
        // Three ids, 1 to 3, then 0 with an assertion report.
        RegMapStorage s(0x2, 1, 4, 1);
        EXPECT_EQ(s.Register(&a), 1u);
        EXPECT_EQ(s.Register(&b), 2u);
        EXPECT_EQ(s.Register(&c), 3u);
        EXPECT_EQ(s.Register(&d), 0u);
        EXPECT_FALSE(asserts.reports().empty());
        EXPECT_EQ(s.GetCount(), 3);
        s.DestroyObjects(0);
    }
    {
        SCOPED_TRACE("dynamic storage, blocks of 256");
        // Blocks of 0x100 start at 0x100; forcing slot 7 takes the next block, 0x307, and then
        // 0x400 is out of range, so Register gives 0.
        RegDynStorage s(0x20, 0, 0x400);
        EXPECT_EQ(s.firstId(), 0x100u);
        EXPECT_EQ(s.Register(&a), 0x100u);
        EXPECT_EQ(s.Register(&b), 0x200u);
        EXPECT_EQ(s.ForceID(&c, 7), 0x307u);
        EXPECT_EQ(s.Register(&d), 0u);
        s.DestroyObjects(0);
    }
    {
        SCOPED_TRACE("vector storage");
        captured.clear();
        DPrintOutputProc old = pDPrintOutputProc;
        pDPrintOutputProc = captureLine;
        // Given 1 and 3 it hands out 1 to 3, then 0 with an overflow line.
        RegVectorStorage s(0x9, 1, 3);
        EXPECT_EQ(s.Register(&a), 1u);
        EXPECT_EQ(s.Register(&b), 2u);
        EXPECT_EQ(s.Register(&c), 3u);
        EXPECT_EQ(s.Register(&d), 0u);
        pDPrintOutputProc = old;
        EXPECT_EQ(captured, "RegVectorStorage(1 - 3) overflow\n");
        s.DestroyObjects(0);
    }
}
