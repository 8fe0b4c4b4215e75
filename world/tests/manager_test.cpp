// The world object manager: storages chosen by type, searches over all of them against a
// brute-force scan, object creation, removal and moves, land objects seated on the terrain.
#include "SceneSupport.h"
#include "Pendrel/Include/Geometry/DXMesh.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "Pendrel/tests/ModelTestSupport.h"
#include "Pendrel/tests/ResourceTestSupport.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "world/Source/MovingObjects/MovingObjectStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/viObjectManager_Implement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

using scenetest::BoxObject;
using scenetest::MovingBall;
using worldtest::box;

namespace
{
// Each test gets a fresh register manager and an object manager whose world spans -1e6 to 1e6 on
// every axis; that manager becomes the global one.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    void TearDown() override
    {
        // Order: test objects go while the manager they were stored in still exists, then the
        // manager, then the register manager; the check covers a test that deleted the manager and
        // set it to null.
        objects.clear();
        balls.clear();
        if (manager) manager->deleteThis();
        globalRegisterManager->deleteThis();
    }
    // The fixture owns every object; all keeps plain pointers to boxes and balls alike for the
    // brute-force scan.
    BoxObject* add(int32_t type, const Box3& b)
    {
        objects.push_back(std::make_unique<BoxObject>(type, b));
        all.push_back(objects.back().get());
        return objects.back().get();
    }
    MovingBall* ball(int32_t type, const Vector3& at, float r)
    {
        balls.push_back(std::make_unique<MovingBall>(type, at, r));
        all.push_back(balls.back().get());
        return balls.back().get();
    }
    // The handler form, collecting into a set and checking that nothing comes twice.
    static bool collect(viObject* o, viSearch*, void* data)
    {
        // The set keeps each object once and the counter counts every call, so a counter above the
        // set's size means an object was handed over twice; every object gets true back.
        auto* seen = static_cast<std::pair<std::set<viObject*>, int>*>(data);
        seen->first.insert(o);
        ++seen->second;
        return true;
    }
    std::set<viObject*> expected(ClipVolume& v, int32_t mask)
    {
        // The volume is updated over the square from -1e6 to 1e6 before the scan over all of the
        // fixture's objects with the given mask gives the reference answer.
        v.update(-1000000, -1000000, 1000000, 1000000, 2);
        return scenetest::bruteForce(all, v, mask);
    }

    viObjectManager_Implement* manager = nullptr;
    std::vector<std::unique_ptr<BoxObject>> objects;
    std::vector<std::unique_ptr<MovingBall>> balls;
    std::vector<viObject*> all;
};

// Counts calls and returns whatever made points to, null unless a test sets it.
class CountingCreator : public viObjectCreator
{
public:
    lLandObject* create(wShape*, const Position&, int32_t, int32_t) override
    {
        ++calls;
        return made;
    }
    lLandObject* made = nullptr;
    int calls = 0;
};
} // namespace

TEST_F(ManagerTest, ObjectsGoToTheStorageOfTheirType)
{
    // The nine storages in fixed order: index 0 is the land storage, 1 the shape quad storage, 3 a
    // linear one; the cases below name further indices by the counts they change.
    const auto& s = manager->storages();
    ASSERT_EQ(s.size(), 9u);
    EXPECT_STREQ(s[0]->GetName(), "LandObjectStorage");
    EXPECT_STREQ(s[1]->GetName(), "ShapeQuadStorage");
    EXPECT_STREQ(s[3]->GetName(), "Linear Storage");
    EXPECT_EQ(globalObjectManager, manager);

    struct Case
    {
        const char* name;
        int32_t type;
        int storage; // -1: none
    };
    // Type 1 goes to storage 0, types 2 and 4 to storage 1, 0x80 to 4, 0x200 to 6, and 0x40 to
    // none.
    const Case cases[] = {{"land", 1, 0}, {"shape 2", 2, 1}, {"shape 4", 4, 1}, {"linear 0x80", 0x80, 4},
                          {"linear 0x200", 0x200, 6}, {"none", 0x40, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> before;
        for (viObjectStorage* st : s)
            before.push_back(st->GetCount());
        BoxObject* o = add(c.type, box(1, 0, 1, 2, 1, 2));
        // Every object gets a nonzero id, even one no storage takes.
        ASSERT_NE(o->getId(), 0);
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_EQ(s[i]->GetCount(), before[i] + (static_cast<int>(i) == c.storage ? 1 : 0)) << i;
    }
    // A moving ball of type 0x1000 goes to storage 7.
    ball(0x1000, Vector3(5, 0, 5), 1.0f);
    EXPECT_EQ(s[7]->GetCount(), 1);
    EXPECT_EQ(manager->storageByMask(1), s[0]);
    EXPECT_EQ(manager->storageByMask(0x1000), s[7]);
    // storageByMask finds the storage for a type's bit, and null for 0x40, which none takes.
    EXPECT_EQ(manager->storageByMask(0x40), nullptr);

    worldtest::OutputCapture out;
    manager->printStatistics();
    // Six boxes and one ball were made, but the 0x40 box was stored nowhere, so the total is 6.
    EXPECT_TRUE(out.printed("ObjectManager: total=6\n"));
}

TEST_F(ManagerTest, EveryVolumeKindMatchesBruteForceOnRandomScenes)
{
    // A fixed seed makes the scene and the queries the same on each run.
    std::mt19937 rng(1234);
    const int32_t types[] = {1, 2, 4, 0x80, 1 | 8};
    // 3000 boxes cycle through five types, 1 | 8 being one type with both bits; every fiftieth is
    // drawn with 900 in place of 40.
    for (int i = 0; i < 3000; ++i)
        add(types[i % 5], scenetest::randomBox(rng, 3000, i % 50 == 0 ? 900 : 40));
    std::uniform_real_distribution<float> pos(-3000, 3000), unit(0, 1);
    for (int i = 0; i < 150; ++i)
        ball(0x20, Vector3(pos(rng), 10.0f * unit(rng), pos(rng)), 1.0f + 20.0f * unit(rng));
    // Half of the balls move after they were stored.
    for (size_t i = 0; i < balls.size(); i += 2)
        balls[i]->moveTo(Vector3(pos(rng), 5.0f, pos(rng)));

    const int32_t masks[] = {-1, 1, 2 | 4, 0x20 | 1, 0x80};
    // items holds as many slots as there are objects, so a full answer is never cut short.
    std::vector<viObject*> items(all.size());
    for (int q = 0; q < 120; ++q)
    {
        SCOPED_TRACE(q);
        // Masks cycle by q % 5 and volume kinds by q % 3; as 5 and 3 share no factor, the 120
        // queries cover all 15 pairs, each 8 times.
        const int32_t mask = masks[q % 5];
        std::unique_ptr<ClipVolume> v;
        switch (q % 3)
        {
        case 0:
        {
            const Box3 b = scenetest::randomBox(rng, 3000, q % 2 ? 200 : 1500);
            // The box volume's floor is fixed at -10 whatever box was drawn.
            v = std::make_unique<ClipVolumeBox>(b.min.x, -10, b.min.z, b.max.x, b.max.y, b.max.z);
            break;
        }
        case 1:
        {
            Position cam;
            // A random heading over a full turn, the camera 15 up at a random point.
            cam.rotateY(6.2831853 * unit(rng));
            cam.origin = Vector3(pos(rng), 15.0f, pos(rng));
            v = std::make_unique<ClipVolumeCamera>(cam, 500.0f + 2000.0f * unit(rng), 0.3f + unit(rng), 1.3333334f);
            break;
        }
        default:
        {
            const Vector3 a(pos(rng), 40.0f * unit(rng), pos(rng));
            // The segment's far end lies within 400 of the start on x and z, both ends at heights
            // from 0 to 40.
            const Vector3 b(a.x + 800.0f * (unit(rng) - 0.5f), 40.0f * unit(rng), a.z + 800.0f * (unit(rng) - 0.5f));
            v = std::make_unique<ClipVolumeSegment>(a, b);
            break;
        }
        }
        const std::set<viObject*> want = expected(*v, mask);
        const int32_t n = manager->query(v.get(), items.data(), static_cast<int32_t>(items.size()), mask);
        const std::set<viObject*> got(items.begin(), items.begin() + n);
        // A duplicate would leave the set smaller than n.
        EXPECT_EQ(static_cast<size_t>(n), got.size()) << "an object was collected twice";
        EXPECT_EQ(got, want);

        std::pair<std::set<viObject*>, int> handled;
        // The handler form must return the number of objects it handed over and find the same set.
        EXPECT_EQ(manager->query(v.get(), &collect, &handled, mask), handled.second);
        EXPECT_EQ(handled.first, want);
    }
}

// A segment search prunes no cell that holds part of the segment: not one the segment crosses a
// face of while hardly moving across it, nor one it leaves through an edge.
TEST_F(ManagerTest, SegmentSearchesKeepEveryCellTheSegmentMeets)
{
    struct Ball
    {
        Vector3 at;
        float radius;
    };
    struct Case
    {
        const char* name;
        float extent; // of the manager's world, on every axis
        int32_t type;
        std::vector<Box3> boxes; // the first is the one the segment meets
        std::vector<Ball> balls; // likewise
        Vector3 from, to;
    };
    // The first box straddles z = 0 over x 609999..640001, where the segment, whose z only goes
    // from -1e-7 to 1e-7 over 615000 units of x, crosses it; twelve unit boxes 10 apart lie far
    // off near (-900000, -900000).
    std::vector<Box3> nearlyParallel = {box(609999, -100, -15001, 640001, 100, 15001)};
    for (int k = 0; k < 12; ++k)
        nearlyParallel.push_back(box(-900000.0f + 10.0f * k, 0, -900000, -899999.0f + 10.0f * k, 1, -899999));
    const Vector3 along(375000, 0, -1e-7f), alongEnd(990000, 0, 1e-7f);
    // The first ball, radius 57, sits almost at the segment's start near the corner (-1000, -1000)
    // of a world that ends at 1000; four unit balls at z 500 from x 500 to 650 are added after.
    std::vector<Ball> edge = {{Vector3(-999.999939f, 29.2693024f, -999.999878f), 57},
                              {Vector3(-500, -36.3087616f, -500), 10},
                              {Vector3(-400, 47.6597595f, -600), 10}};
    for (int k = 0; k < 4; ++k)
        edge.push_back({Vector3(500.0f + 50.0f * k, 0, 500), 1});
    const Case cases[] = {
        {"shape storage, nearly parallel to a face", 1e6f, 2, nearlyParallel, {}, along, alongEnd},
        {"land storage, nearly parallel to a face", 1e6f, 1, nearlyParallel, {}, along, alongEnd},
        {"moving storage, through a cell's edge", 1000, 0x20, {}, edge,
         Vector3(-999.999939f, 12.7082481f, -1000.00012f), Vector3(1000.00006f, 30.3037262f, 1000.00006f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        objects.clear();
        balls.clear();
        all.clear();
        // Each case builds a new manager of its own extent; the objects are dropped first, while
        // the old manager still exists.
        manager->deleteThis();
        manager = createObjectManager(-c.extent, -c.extent, -c.extent, c.extent, c.extent, c.extent);
        for (const Box3& b : c.boxes) add(c.type, b);
        for (const Ball& b : c.balls) ball(c.type, b.at, b.radius);
        ClipVolumeSegment v(c.from, c.to);
        const std::set<viObject*> want = expected(v, c.type);
        // Brute force must find the first object, so its absence from querySegment's answer would
        // mean a cell was pruned.
        ASSERT_EQ(want.count(all.front()), 1u);
        std::pair<std::set<viObject*>, int> seen;
        // The segment shorthand returns the number of handler calls.
        EXPECT_EQ(manager->querySegment(c.from, c.to, &collect, &seen, c.type), seen.second);
        EXPECT_EQ(seen.first, want);
    }
}

TEST_F(ManagerTest, ShorthandsAndCapacity)
{
    for (int i = 0; i < 10; ++i)
        add(2, box(10.0f * i, 0, 0, 10.0f * i + 1, 1, 1));
    viObject* items[3] = {};
    // The array form fills at most the capacity, 3, though all ten lie in the box.
    EXPECT_EQ(manager->queryBox(Vector3(-5, -5, -5), Vector3(200, 5, 5), items, 3, 2), 3);
    EXPECT_NE(items[2], nullptr);
    // Mask 0 matches no type.
    EXPECT_EQ(manager->queryBox(Vector3(-5, -5, -5), Vector3(200, 5, 5), items, 3, 0), 0);
    std::pair<std::set<viObject*>, int> seen;
    // The handler form has no capacity and reaches all ten.
    EXPECT_EQ(manager->queryBox(Vector3(-5, -5, -5), Vector3(200, 5, 5), &collect, &seen, 2), 10);
    // From x -5 to 15 the segment passes through the boxes at x 0..1 and 10..11: 2.
    EXPECT_EQ(manager->querySegment(Vector3(-5, 0.5f, 0.5f), Vector3(15, 0.5f, 0.5f), items, 3, 2), 2);
    Position cam; // along +x from the origin
    cam.origin = Vector3(-20, 0.5f, 0.5f);
    // All ten lie ahead of the camera within 1000.
    EXPECT_EQ(manager->queryCamera(cam, 1000, 1.0f, &collect, &seen, 2), 10);
    EXPECT_EQ(manager->queryCamera(cam, 1000, 1.0f, items, 3, 0), 0);
}

TEST_F(ManagerTest, PositionSearchFindsTheLandObjectStandingThere)
{
    std::mt19937 rng(99);
    // Two thirds of the 2000 boxes have type 1, the rest type 2.
    for (int i = 0; i < 2000; ++i)
        add(i % 3 ? 1 : 2, scenetest::randomBox(rng, 2000, 6));
    std::uniform_real_distribution<float> pos(-2000, 2000);
    int hits = 0;
    for (int q = 0; q < 400; ++q)
    {
        // Half of the points lie at an object's origin (give or take half a unit).
        float x = pos(rng), z = pos(rng);
        // For odd q the point is offset (0.5, -0.3) from the origin of the object at index q * 5
        // modulo the count, a squared distance of 0.34, within 1.
        if (q % 2)
        {
            const Position* p = all[static_cast<size_t>(q * 5) % all.size()]->getPosition(0);
            x = p->origin.x + 0.5f;
            z = p->origin.z - 0.3f;
        }
        std::set<viObject*> near;
        for (viObject* o : all)
        {
            const Vector3& at = o->getPosition(0)->origin;
            // Reference: every object with the type-1 bit whose origin lies within 1 of the point
            // on the ground plane; a type-2 object near the point does not count.
            if ((o->getType() & 1) && (at.x - x) * (at.x - x) + (at.z - z) * (at.z - z) <= 1.0f) near.insert(o);
        }
        // Any of those is an acceptable answer; with none, the search must return null.
        viObject* found = manager->findObjectAt("", x, z);
        SCOPED_TRACE(q);
        if (near.empty())
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(near.count(found), 1u);
        hits += found != nullptr;
    }
    // Guards against a search that passes by always returning null.
    EXPECT_GT(hits, 100);
}

TEST_F(ManagerTest, CreateRemoveAndMove)
{
    BoxObject* o = add(2, box(100, 0, 100, 101, 1, 101));
    viObject* items[4] = {};
    // Counts objects of any type in a box 4 wide and 3 high around (x, z).
    auto at = [&](float x, float z) {
        return manager->queryBox(Vector3(x - 2, -1, z - 2), Vector3(x + 2, 2, z + 2), items, 4, -1);
    };
    EXPECT_EQ(at(100, 100), 1);
    // Moving the box re-files it: nothing remains at the old place and the object is found at the
    // new one.
    o->moveBox(box(500, 0, 500, 501, 1, 501));
    EXPECT_EQ(at(100, 100), 0);
    EXPECT_EQ(at(500, 500), 1);
    EXPECT_EQ(items[0], o);
    EXPECT_EQ(manager->objectId(o), o->getId());

    MovingBall* b = ball(0x20, Vector3(-50, 0, -50), 1.0f);
    EXPECT_EQ(at(-50, -50), 1);
    b->moveTo(Vector3(-700, 0, 300));
    EXPECT_EQ(at(-50, -50), 0);
    EXPECT_EQ(at(-700, 300), 1);

    // A new type moves the object between storages; type 0 takes it out.
    o->setType(1);
    // Type 1 moves it from storage 1 to the land storage.
    EXPECT_EQ(manager->storages()[0]->GetCount(), 1);
    EXPECT_EQ(manager->storages()[1]->GetCount(), 0);
    o->setType(0);
    // After type 0 it is found nowhere and the land storage is empty again.
    EXPECT_EQ(at(500, 500), 0);
    EXPECT_EQ(manager->storages()[0]->GetCount(), 0);

    // Removal by mask takes the ball out and clears its node.
    manager->removeObjects(0x20);
    EXPECT_EQ(at(-700, 300), 0);
    EXPECT_EQ(b->getNode(), nullptr);
    // The ball leaves no tree when it goes.
    worldtest::AssertCapture asserts;
    // Destroying the removed ball raises an assertion whose text contains "found"; the capture
    // records it without stopping the test.
    balls.clear();
    EXPECT_TRUE(asserts.saw("found"));
}

// A flat object whose volume changes while it is stored is searched by the volume it has now, in
// a tree packed before the change: not from its old place, from cells partly or wholly inside the
// search box, and from its new one.
TEST_F(ManagerTest, AFlatObjectIsSearchedByTheVolumeItHasNow)
{
    // moved, type 2, starts inside the first query box; 400 more boxes of types 2 and 4 join it,
    // both types kept in storage 1.
    BoxObject* moved = add(2, box(10, 0, 12, 20, 5, 21));
    std::mt19937 rng(8);
    for (int i = 0; i < 400; ++i)
        add(i % 3 ? 2 : 4, scenetest::randomBox(rng, 700, 15));
    viObject* items[1024];
    // Each search is checked against brute force, and the result says whether moved was found.
    const auto query = [&](const Box3& b) {
        ClipVolumeBox v(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        const int32_t n = manager->query(&v, items, 1024, -1);
        const std::set<viObject*> got(items, items + n);
        EXPECT_EQ(got, expected(v, -1));
        return got.count(moved) == 1;
    };
    ASSERT_TRUE(query(box(5, -1, 5, 30, 10, 30)));
    // The storage's count before the move, to show the move neither adds nor loses an entry.
    const int32_t stored = manager->storages()[1]->GetCount();

    // The new box spans x 500..510, y 2..9, z 507..515.
    moved->moveBox(box(500, 2, 507, 510, 9, 515));
    struct Case
    {
        const char* what;
        Box3 query;
        bool found;
    };
    // Against that box, the corner query starts at (509, 8, 514), inside each upper bound, so it
    // overlaps; the beside query starts at x 511, past 510; the above query starts at y 9.5, past
    // 9.
    const Case cases[] = {
        {"its old place", box(5, -1, 5, 30, 10, 30), false},
        {"cells around its old place, wholly inside", box(-300, -50, -300, 300, 50, 300), false},
        {"its new place", box(495, 0, 505, 515, 10, 520), true},
        {"a corner of its new place", box(509, 8, 514, 600, 30, 600), true},
        {"beside its new place", box(511, 0, 505, 530, 10, 520), false},
        {"above its new place", box(495, 9.5f, 505, 515, 20, 520), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(query(c.query), c.found);
    }
    // Filed by its new box, where a removal looks for it.
    EXPECT_EQ(manager->storages()[1]->GetCount(), stored);
    EXPECT_TRUE(manager->storages()[1]->RemoveObject(moved));
    EXPECT_EQ(manager->storages()[1]->GetCount(), stored - 1);
    // Put back so the storage ends as it began.
    manager->storages()[1]->AddObject(moved);
}

TEST_F(ManagerTest, StorageListCreatorsAndScenes)
{
    CountingCreator first, second;
    // Creators are asked in the order added: first returns null, so second's object is used, and
    // both were asked.
    manager->addCreator(&first);
    manager->addCreator(&second);
    lLandObject made;
    second.made = &made;
    EXPECT_EQ(manager->createLandObject(nullptr, Position(), 0, 0), &made);
    EXPECT_EQ(first.calls, 1);
    // With only the creator that returns null left, the manager makes an object of its own, which
    // the test deletes.
    manager->removeCreator(&second);
    lLandObject* own = manager->createLandObject(nullptr, Position(), 0, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &made);
    own->deleteThis();

    worldtest::OutputCapture out;
    testing_support::TempDir dir;
    // The scene files are written to and read from a temporary working directory.
    testing_support::ScopedCwd cwd(dir.path());
    // Saving an empty scene succeeds while the land storage is first.
    EXPECT_TRUE(manager->saveScene("scene.bsf", 0, {}));
    EXPECT_EQ(manager->loadScene("missing.bsf", 0), 0);
    EXPECT_TRUE(out.printed("Error: scene file missing.bsf not found\n"));
    // An empty file under Vudur/Terrain/Scenes is found, as its "is empty" message shows, and
    // loads nothing.
    dir.write("Vudur/Terrain/Scenes/empty.bsf", "");
    EXPECT_EQ(manager->loadScene("empty.bsf", 0), 0);
    EXPECT_TRUE(out.printed("Error: scene file empty.bsf is empty\n"));
    viObject* links[2];
    // A default link end matches no object.
    EXPECT_EQ(manager->findLinks(ObjectLinkEnd(), links, 2, false), 0);

    // Without the land storage in front, the scene operations answer failure.
    viObjectStorage* land = manager->storages()[0];
    manager->removeStorage(land);
    EXPECT_FALSE(manager->saveScene("scene.bsf", 0, {}));
    EXPECT_EQ(manager->findObjectAt("", 0, 0), nullptr);
    // addStorage appends: land comes back at the end, and a null storage is not added, so there
    // are 9 again.
    manager->addStorage(land);
    manager->addStorage(nullptr);
    EXPECT_EQ(manager->storages().size(), 9u);
    EXPECT_EQ(manager->storages().back(), land);
}

TEST_F(ManagerTest, DestroyingTheManagerLeavesObjectsUsable)
{
    BoxObject* o = add(2, box(0, 0, 0, 1, 1, 1));
    // Deleting the manager clears the global; nulling the member keeps TearDown from deleting it
    // again.
    manager->deleteThis();
    manager = nullptr;
    EXPECT_EQ(globalObjectManager, nullptr);
    // Objects it stored can still move and change type afterwards, and setType reports true.
    o->moveBox(box(5, 0, 5, 6, 1, 6));
    EXPECT_TRUE(o->setType(4));
}

// ---- land objects made from shape names and seated on the terrain ----

namespace
{
// One shape per positioning mode, the mode names spelled as written here.
const char* const shapeTable = "StructureTable\n{\n"
                               " normal { file = \"normal.cmd\"; positioning = \"BYNORMAL\"; index = 1; }\n"
                               " height { file = \"height.cmd\"; positioning = \"ONLYHEIGTH\"; index = 2; }\n"
                               " shear { file = \"shear.cmd\"; positioning = \"BY_XZ\"; index = 3; }\n"
                               " keep { file = \"keep.cmd\"; positioning = \"NO\"; index = 4; }\n"
                               " raise { file = \"raise.cmd\"; positioning = \"ADD_HEIGTH\"; index = 5; }\n"
                               "}\n";

// The table is loaded and every model name is mapped to the one fake model before the base SetUp
// builds the managers.
class CreateTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        tables.write("objects.sht", shapeTable);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        for (const char* m : {"NORMAL.CMD", "HEIGHT.CMD", "SHEAR.CMD", "KEEP.CMD", "RAISE.CMD"})
            resources.models[m] = &small;
        ManagerTest::SetUp();
    }
    // Axis-wise comparison within eps, 1e-4 unless given.
    static bool near(const Vector3& a, const Vector3& b, float eps = 1e-4f)
    {
        return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
    }

    worldtest::OutputCapture out;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeModel small{box(-1, 0, -1, 1, 2, 1), 2.0f};
};
} // namespace

TEST_F(CreateTest, EachPositioningModeSeatsTheObject)
{
    // ground, computed below from the same coefficients, is the terrain's height at its centre.
    scenetest::PlaneTerrain terrain(0.1f, 0.05f, 20.0f);
    const Vector3 c = terrain.centre();
    const float ground = 0.1f * c.x + 0.05f * c.z + 20.0f;
    // A placement tilted about x and then y, 7 up at the centre, so each mode has both a height
    // and a tilt to change.
    Position tilted;
    tilted.rotateX(0.3);
    tilted.rotateY(0.5);
    tilted.origin = Vector3(c.x, 7.0f, c.z);

    lLandObject* keep = manager->createObject("keep.cmd", tilted, 1, 0);
    ASSERT_NE(keep, nullptr);
    // NO keeps the placement byte for byte, and the object goes into the land storage with an id.
    EXPECT_EQ(std::memcmp(keep->getPosition(0), &tilted, sizeof tilted), 0);
    EXPECT_NE(keep->getId(), 0);
    EXPECT_EQ(manager->storages()[0]->GetCount(), 1);

    lLandObject* raise = manager->createObject("raise.cmd", tilted, 1, 0);
    // ADD_HEIGTH adds the ground height to the given 7 and keeps the tilted axes.
    EXPECT_TRUE(near(raise->getPosition(0)->origin, Vector3(c.x, 7.0f + ground, c.z), 1e-2f));
    EXPECT_TRUE(near(raise->getPosition(0)->Y, tilted.Y));

    lLandObject* height = manager->createObject("height.cmd", tilted, 1, 0);
    const Position& h = *height->getPosition(0);
    // ONLYHEIGTH sets y to the ground, stands the object upright and keeps only the heading of its
    // z axis, now level.
    EXPECT_NEAR(h.origin.y, ground, 1e-2f);
    EXPECT_TRUE(near(h.Y, Vector3(0, 1, 0)));
    EXPECT_NEAR(h.Z.y, 0.0f, 1e-6f);
    EXPECT_NEAR(h.Z.heading(), tilted.Z.heading(), 1e-5);

    lLandObject* normal = manager->createObject("normal.cmd", tilted, 1, 0);
    // BYNORMAL turns the up axis to the terrain's normal.
    EXPECT_TRUE(near(normal->getPosition(0)->Y, terrain.normal()));

    lLandObject* shear = manager->createObject("shear.cmd", tilted, 1, 0);
    const Position& s = *shear->getPosition(0);
    // BY_XZ keeps Y vertical.
    EXPECT_TRUE(near(s.Y, Vector3(0, 1, 0)));
    // The sheared axes lie in the terrain's plane.
    EXPECT_NEAR(s.X.dot(terrain.normal()), 0.0f, 1e-5f);
    EXPECT_NEAR(s.Z.dot(terrain.normal()), 0.0f, 1e-5f);

    // A shape not in the table gives null.
    EXPECT_EQ(manager->createObject("nothing.cmd", tilted, 1, 0), nullptr);
}

TEST_F(CreateTest, WithoutTerrainObjectsAreRefused)
{
    // No terrain exists in this test, so creation is refused and reported.
    EXPECT_EQ(manager->createObject("keep.cmd", Position(), 1, 0), nullptr);
    EXPECT_TRUE(out.printed("no terrain surface"));
}

// ---- heights from the models' parts, models read from .cmd files through the model manager ----

namespace
{
// All but slab are seated by height alone; slab keeps its placement.
const char* const modelShapes = "StructureTable\n{\n"
                                " roof { file = \"roof.cmd\"; positioning = \"ONLYHEIGTH\"; index = 1; }\n"
                                " crate { file = \"crate.cmd\"; positioning = \"ONLYHEIGTH\"; index = 2; }\n"
                                " gate { file = \"gate.cmd\"; positioning = \"ONLYHEIGTH\"; index = 3; }\n"
                                " slab { file = \"slab.cmd\"; positioning = \"NO\"; index = 4; }\n"
                                "}\n";

// A material whose custom material description is a member of its own.
class DescribedMaterial : public modeltest::FakeMaterial
{
public:
    Graphics::CustomMaterial* GetCustomMaterial() override { return &description; }
    Graphics::CustomMaterial description;
};

// Each request gets a new mesh; the material factory below does the same for materials.
Resource* makeMesh(int, const std::string&)
{
    return new Graphics::DXMesh;
}
Resource* makeMaterial(int, const std::string&)
{
    return new DescribedMaterial;
}

// Two pillars 2 wide and 10 high at x -8 and 8, nothing between them.
demo::CmdModel gateModel()
{
    demo::CmdModel model;
    for (float x : {-8.0f, 8.0f})
    {
        demo::CmdNode pillar;
        pillar.kind = demo::CmdNode::mesh;
        pillar.meshData = demo::boxMesh(2, 10, 2);
        for (demo::Float3& p : pillar.meshData.positions) p[0] += x;
        model.root.children.push_back(pillar);
    }
    model.boxMin = {-9, 0, -1};
    model.boxMax = {9, 10, 1};
    return model;
}

// The model library over a resource manager of its own, with meshes that keep their triangles.
class ModelLibrary
{
public:
    // Registers the mesh kind and three material kinds, registers the model library and points the
    // global model manager at folder through a ModelPaths line; the destructor unregisters the
    // library.
    explicit ModelLibrary(const std::string& folder)
    {
        scope.manager.registerKind(resourceGeometry, "Standart", makeMesh);
        for (const char* kind : {"Standart", "Trees", "TreesUniform"})
            scope.manager.registerKind(resourceMaterial, kind, makeMaterial);
        registerModelLibrary();
        // The folder gets a trailing slash and the line ends with CRLF.
        const std::string text = "ModelPaths = { \"" + folder + "/\" };\r\n";
        EXPECT_TRUE(paths.parse(text.c_str(), static_cast<int32_t>(text.size())));
        Graphics::globalModelManager->OnInitialize(&paths);
    }
    ~ModelLibrary() { unregisterModelLibrary(); }

    restest::ManagerScope scope;
    ConfigParser paths;
};

class ModelHeightTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        // The roof is 40 by 12 by 40, so with the ground at 20 its top is at 32; the slab is 4
        // high, the height the tilted-roof test uses.
        models.write("ROOF.CMD", demo::encodeCmdFile(demo::boxModel(40, 12, 40)));
        models.write("CRATE.CMD", demo::encodeCmdFile(demo::boxModel(2, 2, 2)));
        models.write("GATE.CMD", demo::encodeCmdFile(gateModel()));
        models.write("SLAB.CMD", demo::encodeCmdFile(demo::boxModel(10, 4, 10)));
        tables.write("objects.sht", modelShapes);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        ManagerTest::SetUp();
    }
    static bool near(const Vector3& a, const Vector3& b, float eps = 1e-4f)
    {
        return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
    }

    worldtest::OutputCapture out;
    testing_support::TempDir models;
    // Declared after models, so the folder exists before the library is built with its path, since
    // members are constructed in declaration order.
    ModelLibrary library{models.path()};
    worldtest::ShapeTableFolder tables;
};
} // namespace

TEST_F(ModelHeightTest, HeightAtFindsTheTopmostPartAndType2SitsOnIt)
{
    scenetest::PlaneTerrain terrain(0.0f, 0.0f, 20.0f);
    const Vector3 c = terrain.centre();
    Vector3 n;
    // Over bare flat ground at 20 the height is 20 and the normal points straight up.
    EXPECT_FLOAT_EQ(manager->heightAt(c.x, c.z, 1, &n), 20.0f);
    EXPECT_TRUE(near(n, Vector3(0, 1, 0)));

    Position at;
    at.origin = c;
    lLandObject* building = manager->createObject("roof.cmd", at, 1, 0);
    ASSERT_NE(building, nullptr);
    ASSERT_NE(building->GetModel(), nullptr) << out.text();
    // Within the roof's footprint its top, 20 + 12 = 32, wins over the ground; 30 off centre lies
    // outside the roof, and mask 2 excludes the type-1 building, both giving 20.
    EXPECT_NEAR(manager->heightAt(c.x + 3, c.z - 5, 1, &n), 32.0f, 1e-2f);
    EXPECT_TRUE(near(n, Vector3(0, 1, 0)));
    EXPECT_FLOAT_EQ(manager->heightAt(c.x + 30, c.z, 1, nullptr), 20.0f);
    EXPECT_FLOAT_EQ(manager->heightAt(c.x, c.z, 2, nullptr), 20.0f);

    // Type 3, which includes bit 2, is seated on the roof top at 32 rather than the ground at 20,
    // and keeps type 3.
    lLandObject* onRoof = manager->createObject("crate.cmd", at, 3, 0);
    ASSERT_NE(onRoof, nullptr);
    EXPECT_NEAR(onRoof->getPosition(0)->origin.y, 32.0f, 1e-2f);
    EXPECT_EQ(onRoof->getType(), 3);

    // Between the pillars of a gate lies only its box: the ground shows through.
    Position gateAt;
    gateAt.origin = c + Vector3(100, 0, 0);
    ASSERT_NE(manager->createObject("gate.cmd", gateAt, 1, 0), nullptr);
    // In the gate's gap only the model box is there, no part, so the height is the ground's 20; at
    // offsets 108.3 and 92 the pillars, spanning 7..9 and -9..-7 from the gate's centre, rise 10
    // above the ground, giving 30.
    EXPECT_FLOAT_EQ(manager->heightAt(c.x + 100, c.z, 1, nullptr), 20.0f);
    EXPECT_NEAR(manager->heightAt(c.x + 108.3f, c.z + 0.4f, 1, nullptr), 30.0f, 1e-2f);
    EXPECT_NEAR(manager->heightAt(c.x + 92, c.z + 0.5f, 1, nullptr), 30.0f, 1e-2f);
}

TEST_F(ModelHeightTest, ATiltedRoofGivesItsWorldNormal)
{
    scenetest::PlaneTerrain terrain(0.0f, 0.0f, 20.0f);
    const Vector3 c = terrain.centre();
    Position tilted;
    tilted.rotateX(0.3);
    tilted.rotateY(0.7);
    tilted.origin = Vector3(c.x, 20.0f, c.z);
    // NO positioning keeps the tilt, so the slab's up axis leans; the ASSERT checks that it leans
    // enough to matter.
    lLandObject* slab = manager->createObject("slab.cmd", tilted, 1, 0);
    ASSERT_NE(slab, nullptr);
    const Vector3 up = slab->getPosition(0)->Y;
    ASSERT_LT(up.y, 0.99f);

    Vector3 n;
    // The top face: the plane through origin + 4 up with normal up, met straight above (x, z).
    const Vector3 top = tilted.origin + up * 4.0f;
    const float x = c.x + 0.7f, z = c.z + 1.3f;
    // Solving up · (p - top) = 0 for the height of p above (x, z).
    const float expected = top.y - (up.x * (x - top.x) + up.z * (z - top.z)) / up.y;
    EXPECT_NEAR(manager->heightAt(x, z, 1, &n), expected, 1e-2f);
    // The normal reported is the slab's up axis in world terms.
    EXPECT_TRUE(near(n, up, 1e-4f));
}
