// The storages: linear table, moving-object tree, shape quad tree with its splits and merges,
// saved trees searched in place, and the land-object storage.
#include "SavedTreeSupport.h"
#include "SceneSupport.h"
#include "ShapeTableSupport.h"
#include "WorldTestSupport.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"
#include "world/Source/MovingObjects/MovingObjectStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/LinearStorage.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/Source/viSearch_Implement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using scenetest::BoxObject;
using scenetest::MovingBall;
using worldtest::box;

namespace
{
class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override { createRegisterManager(); }
    void TearDown() override
    {
        objects.clear();
        balls.clear();
        globalRegisterManager->deleteThis();
    }
    BoxObject* add(int32_t type, const Box3& b)
    {
        objects.push_back(std::make_unique<BoxObject>(type, b));
        return objects.back().get();
    }
    MovingBall* ball(float x, float z, float r = 1.0f, float y = 0.0f)
    {
        balls.push_back(std::make_unique<MovingBall>(0x20, Vector3(x, y, z), r));
        return balls.back().get();
    }
    // Every object the storage offers to a search over the volume.
    static std::set<viObject*> found(viObjectStorage& s, ClipVolume& v, int32_t mask = -1)
    {
        std::vector<viObject*> items(10000);
        viSearch_Implement search(&v, nullptr, nullptr, items.data(), static_cast<int32_t>(items.size()), mask);
        s.GetObjects(&search);
        return std::set<viObject*>(items.begin(), items.begin() + search.getCount());
    }
    std::vector<std::unique_ptr<BoxObject>> objects;
    std::vector<std::unique_ptr<MovingBall>> balls;
};

// Offers in order, never stops.
class RecordingSearch : public viSearch_Implement
{
public:
    explicit RecordingSearch(ClipVolume* v) : viSearch_Implement(v, nullptr, nullptr, nullptr, 0, -1) {}
    bool visit(viObject* o, bool whole) override
    {
        seen.push_back(o);
        wholeFlags.push_back(whole);
        return true;
    }
    std::vector<viObject*> seen;
    std::vector<bool> wholeFlags;
};

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

// ---- LinearStorage ----

TEST_F(StorageTest, LinearStorageOffersInIdOrderAndForgetsByMask)
{
    LinearStorage s(0x80);
    std::vector<BoxObject*> made;
    for (int i = 0; i < 3; ++i)
        made.push_back(add(0x80, box(0, 0, 0, 1, 1, 1)));
    // Entered out of id order.
    for (int i : {2, 0, 1})
        EXPECT_TRUE(s.AddObject(made[i]));
    ClipVolumeBox v(-5, -5, -5, 5, 5, 5);
    RecordingSearch r(&v);
    s.GetObjects(&r);
    EXPECT_EQ(r.seen, (std::vector<viObject*>{made[0], made[1], made[2]}));
    EXPECT_EQ(s.getObjectsStat().calls, 1);

    char line[256];
    s.Report(line);
    EXPECT_EQ(std::string(line).rfind("\tLinearStorage: objects=3,\t\tGetObjects(): ", 0), 0u) << line;

    EXPECT_TRUE(s.RemoveObject(made[1]));
    EXPECT_FALSE(s.RemoveObject(made[1]));
    s.RemoveObjects(0x1);
    EXPECT_EQ(s.GetCount(), 2);
    s.RemoveObjects(0x80);
    EXPECT_EQ(s.GetCount(), 0);
    s.Report(line);
    EXPECT_STREQ(line, "\tLinearStorage is empty\n");
}

// ---- MovingObjectTree ----

TEST_F(StorageTest, MovingTreeSplitsAtTheSixthHandle)
{
    MovingObjectTree root(0, 0, 100, 100);
    const float xs[] = {10, 60, 10, 60, 30};
    for (int i = 0; i < 5; ++i)
        root.insert(ball(xs[i], i < 2 ? 10.0f : 70.0f));
    EXPECT_FALSE(root.hasChildren());
    EXPECT_EQ(root.handles().size(), 5u);
    MovingBall* big = ball(20, 20, 60.0f);
    root.insert(big);
    ASSERT_TRUE(root.hasChildren());
    EXPECT_EQ(root.count(), 6);
    // Only the handle whose radius exceeds half the root's extent stays.
    ASSERT_EQ(root.handles().size(), 1u);
    EXPECT_EQ(root.handles()[0], big);
    EXPECT_EQ(root.child(0)->count(), 1); // (10, 10)
    EXPECT_EQ(root.child(2)->count(), 1); // (60, 10)
    EXPECT_EQ(root.child(1)->count(), 2); // (10, 70), (30, 70)
    EXPECT_EQ(root.child(3)->count(), 1); // (60, 70)
    EXPECT_EQ(balls[0]->getNode(), root.child(0));
}

TEST_F(StorageTest, MovingTreeQuadrantBoundaries)
{
    MovingObjectTree root(0, 0, 100, 100);
    MovingBall* mid = ball(50, 10);
    MovingBall* edge = ball(100, 10);
    EXPECT_EQ(root.quadrant(mid), 2);
    EXPECT_EQ(root.quadrant(edge), -1);
    root.insert(edge);
    for (int i = 0; i < 5; ++i)
        root.insert(ball(10.0f + i, 10));
    ASSERT_TRUE(root.hasChildren());
    root.insert(mid);
    EXPECT_EQ(mid->getNode(), root.child(2));
    EXPECT_EQ(edge->getNode(), &root);
}

TEST_F(StorageTest, MovingTreeMergesAndMoves)
{
    MovingObjectTree root(0, 0, 100, 100);
    std::vector<MovingBall*> b;
    for (int i = 0; i < 6; ++i)
    {
        b.push_back(ball(10.0f + i, 10.0f + 70.0f * (i % 2)));
        root.insert(b.back());
    }
    ASSERT_TRUE(root.hasChildren());
    // Leaving one leaf for its neighbour: the leaf loses it, the parent's count stays.
    MovingObjectTree* low = root.child(0);
    const int lowCount = low->count();
    b[0]->moveTo(Vector3(80, 0, 10));
    EXPECT_EQ(low->count(), lowCount - 1);
    EXPECT_EQ(b[0]->getNode(), root.child(2));
    EXPECT_EQ(root.count(), 6);

    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(MovingObjectTree::remove(b[i]));
    EXPECT_EQ(root.count(), 1);
    EXPECT_FALSE(root.hasChildren());
    EXPECT_EQ(b[5]->getNode(), &root);

    worldtest::AssertCapture asserts;
    EXPECT_FALSE(MovingObjectTree::remove(b[0]));
    EXPECT_TRUE(asserts.saw("found"));
}

TEST_F(StorageTest, AHandleSearchesFromTheNearestNodeHoldingTheVolume)
{
    MovingObjectTree root(0, 0, 100, 100);
    MovingBall* a = ball(10, 10);
    MovingBall* b = ball(20, 20);
    MovingBall* c = ball(10, 70);
    MovingBall* d = ball(60, 10);
    MovingBall* e = ball(70, 20);
    MovingBall* f = ball(60, 70);
    // Too big for any child: held by the root itself, so only a search from the root offers it.
    MovingBall* g = ball(50, 50, 60.0f);
    for (MovingBall* m : {a, b, c, d, e, f, g}) root.insert(m);
    ASSERT_TRUE(root.hasChildren());
    ASSERT_EQ(a->getNode(), root.child(0));
    ASSERT_EQ(f->getNode(), root.child(3));
    ASSERT_EQ(g->getNode(), &root);

    struct Case
    {
        const char* name;
        MovingBall* from;
        Box3 volume;
        bool searched;
        // Every object the search offered to its visit, and those it collected.
        std::set<viObject*> offered;
        std::set<viObject*> collected;
    };
    const Case cases[] = {
        {"inside its own leaf: that leaf only", a, box(5, -10, 5, 25, 10, 25), true, {a, b}, {a, b}},
        {"across two leaves: from the root", a, box(5, -10, 5, 65, 10, 25), true, {g, a, b, d, e}, {g, a, b, d}},
        {"in another leaf: up to the root and down", f, box(5, -10, 5, 25, 10, 25), true, {g, a, b}, {g, a, b}},
        {"larger than the tree: nothing", a, box(-10, -10, -10, 110, 10, 110), false, {}, {}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ClipVolumeBox v(k.volume.min.x, k.volume.min.y, k.volume.min.z, k.volume.max.x, k.volume.max.y, k.volume.max.z);
        RecordingSearch offered(&v);
        EXPECT_EQ(k.from->search(&offered), k.searched);
        EXPECT_EQ(std::set<viObject*>(offered.seen.begin(), offered.seen.end()), k.offered);
        std::vector<viObject*> items(16);
        viSearch_Implement collecting(&v, nullptr, nullptr, items.data(), 16, -1);
        EXPECT_EQ(k.from->search(&collecting), k.searched);
        EXPECT_EQ(std::set<viObject*>(items.begin(), items.begin() + collecting.getCount()), k.collected);
    }
    MovingBall* loose = ball(10, 10);
    ClipVolumeBox v(5, -10, 5, 25, 10, 25);
    RecordingSearch r(&v);
    EXPECT_FALSE(loose->search(&r));
    EXPECT_FALSE(a->search(nullptr));
    EXPECT_TRUE(r.seen.empty());
}

TEST_F(StorageTest, MovingTreeSearchGrowsChildBoxesByTheirRadius)
{
    MovingObjectTree root(0, 0, 100, 100);
    MovingBall* wide = ball(40, 40, 30.0f);
    root.insert(wide);
    for (int i = 0; i < 5; ++i)
        root.insert(ball(90.0f, 90.0f - i));
    ASSERT_TRUE(root.hasChildren());
    ASSERT_EQ(wide->getNode(), root.child(0));
    // Misses child 0's cell (x < 50) but meets it grown by 30.
    ClipVolumeBox v(60, -100, 20, 70, 100, 30);
    RecordingSearch r(&v);
    root.visit(&r, clipIntersect);
    EXPECT_NE(std::find(r.seen.begin(), r.seen.end(), wide), r.seen.end());
}

// Far from the origin the middle of a narrow cell rounds onto one of its edges: the tree stops
// splitting there, and a search finds every handle.
TEST_F(StorageTest, MovingTreeStopsSplittingWhereACellCannotBeHalved)
{
    struct Case
    {
        float half;  // the world spans -half..half
        float at;    // six handles at (at, 0, at)
    };
    const Case cases[] = {{1e9f, 9e8f}, {6e8f, 5.5e8f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.half);
        MovingObjectStorage s(box(-c.half, -c.half, -c.half, c.half, c.half, c.half), 0x20);
        std::set<viObject*> six;
        for (int i = 0; i < 6; ++i)
        {
            MovingBall* b = ball(c.at, c.at);
            ASSERT_TRUE(s.AddObject(b));
            six.insert(b);
        }
        EXPECT_EQ(s.GetCount(), 6);
        ClipVolumeBox near(c.at - 2, -2, c.at - 2, c.at + 2, 2, c.at + 2);
        EXPECT_EQ(found(s, near), six);
        ClipVolumeBox all(-c.half, -c.half, -c.half, c.half, c.half, c.half);
        EXPECT_EQ(found(s, all), six);
        for (viObject* o : six)
            EXPECT_TRUE(s.RemoveObject(o));
        EXPECT_EQ(s.GetCount(), 0);
    }
}

TEST_F(StorageTest, MovingStorageRefusesOthersAndMatchesBruteForce)
{
    MovingObjectStorage s(box(-1000, -1000, -1000, 1000, 1000, 1000), 0x20);
    EXPECT_FALSE(s.AddObject(add(2, box(0, 0, 0, 1, 1, 1))));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-900, 900), rad(0.5f, 40.0f);
    std::vector<viObject*> all;
    for (int i = 0; i < 400; ++i)
    {
        MovingBall* m = ball(pos(rng), pos(rng), rad(rng), pos(rng) / 10);
        ASSERT_TRUE(s.AddObject(m));
        all.push_back(m);
    }
    // Half of them move; the tree re-sorts them from where they are.
    for (int i = 0; i < 200; ++i)
        balls[static_cast<size_t>(i)]->moveTo(Vector3(pos(rng), pos(rng) / 10, pos(rng)));
    EXPECT_EQ(s.GetCount(), 400);
    for (int q = 0; q < 50; ++q)
    {
        SCOPED_TRACE(q);
        const Box3 b = scenetest::randomBox(rng, 900, 300);
        ClipVolumeBox v(b.min.x, -200, b.min.z, b.max.x, 200, b.max.z);
        EXPECT_EQ(found(s, v), scenetest::bruteForce(all, v, -1));
    }
    for (int i = 0; i < 400; i += 2)
        EXPECT_TRUE(s.RemoveObject(balls[static_cast<size_t>(i)].get()));
    EXPECT_EQ(s.GetCount(), 200);
    char line[8] = "x";
    worldtest::OutputCapture out;
    s.Report(line);
    EXPECT_STREQ(line, "");
    EXPECT_TRUE(out.printed("\t\tChangePos:\t\t"));
    s.RemoveObjects(0x20 | 1);
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_EQ(balls[1]->getNode(), nullptr);
}

// A handle whose point or radius is not a number meets boxes by its own test wherever it is: a
// search finds it whenever that test says so, however the tree has split, and it leaves again.
TEST_F(StorageTest, MovingTreeSearchFindsHandlesItCannotPlace)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vector3 at;
        float radius;
        // Placed at (600, 0, 700) first and moved to `at`.
        bool moved;
        Box3 query;
    };
    const Box3 nearHigh = box(500, -10, 500, 900, 10, 900);
    const Case cases[] = {
        {"NaN x", Vector3(nan, 0, 700), 1, false, nearHigh},
        {"NaN z", Vector3(600, 0, nan), 1, false, nearHigh},
        {"NaN y below a box above the tree's heights", Vector3(600, nan, 700), 1, false, box(500, 100, 500, 900, 200, 900)},
        {"NaN radius, box in another corner", Vector3(600, 0, 700), nan, false, box(-900, -10, -900, -500, 10, -500)},
        {"moved to NaN x, box on its z in the other x half", Vector3(nan, 0, 700), 1, true, box(-900, -10, 500, -500, 10, 900)},
        {"moved to NaN y", Vector3(600, nan, 700), 1, true, box(500, 100, 500, 900, 200, 900)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MovingObjectStorage s(box(-1000, -1000, -1000, 1000, 1000, 1000), 0x20);
        std::vector<viObject*> all;
        for (int i = 0; i < 8; ++i)
        {
            all.push_back(ball(-900.0f + 250.0f * static_cast<float>(i), -900.0f + 240.0f * static_cast<float>(i)));
            ASSERT_TRUE(s.AddObject(all.back()));
        }
        MovingBall* odd = c.moved ? ball(600, 700) : ball(c.at.x, c.at.z, c.radius, c.at.y);
        ASSERT_TRUE(s.AddObject(odd));
        if (c.moved) odd->moveTo(c.at);
        all.push_back(odd);
        ClipVolumeBox q(c.query.min.x, c.query.min.y, c.query.min.z, c.query.max.x, c.query.max.y, c.query.max.z);
        const std::set<viObject*> expected = scenetest::bruteForce(all, q, -1);
        ASSERT_EQ(expected.count(odd), 1u);
        EXPECT_EQ(found(s, q), expected);
        EXPECT_TRUE(s.RemoveObject(odd));
        EXPECT_EQ(s.GetCount(), 8);
        std::set<viObject*> rest = expected;
        rest.erase(odd);
        EXPECT_EQ(found(s, q), rest);
    }
}

// ---- ShapeQuadTree ----

TEST_F(StorageTest, ShapeTreeSplitsAtTheEleventhObject)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 6);
    for (int i = 0; i < 10; ++i)
        s.AddObject(add(2, box(10.0f + 40 * i, 0, 10, 12.0f + 40 * i, 5, 12)));
    EXPECT_FALSE(s.getRoot()->hasChildren());
    s.AddObject(add(2, box(900, 0, 900, 902, 5, 902)));
    ASSERT_TRUE(s.getRoot()->hasChildren());
    const QuadStatistics st = s.getRoot()->statistics();
    EXPECT_EQ(st.nodes, 5);
    EXPECT_EQ(st.maxlevel, 2);
    EXPECT_EQ(st.count, 11);
    char line[256];
    s.Report(line);
    EXPECT_STREQ(line, "\tShapeQuadStorage: count=11 nodes=5 references=11 maxlevel=2 per_node=10\n");
}

namespace
{
// A square turned by 45 degrees about (520, 530), 100 from its centre to each corner, 5 high: its
// plane tests meet cells beside a corner that its bounding box does not reach.
class Diamond : public ClipVolumePlanes
{
public:
    Diamond()
    {
        addPlane(Plane(1, 0, 1, -1150));
        addPlane(Plane(-1, 0, -1, 950));
        addPlane(Plane(1, 0, -1, -90));
        addPlane(Plane(-1, 0, 1, -110));
        addPlane(Plane(0, 1, 0, -5));
        addPlane(Plane(0, -1, 0, 0));
        box = Box3(Vector3(420, 0, 430), Vector3(620, 5, 630));
    }
};

class DiamondObject : public viObjectFlatShape
{
public:
    DiamondObject() : viObjectFlatShape(0)
    {
        position_.origin = Vector3(520, 0, 530);
        setType(2);
    }
    ~DiamondObject() override { setType(0); }
    const Position* getPosition(double) override { return &position_; }
    ClipVolume* getFlatVolume() override { return &volume_; }

private:
    Diamond volume_;
    Position position_;
};

bool collectObject(viObject* o, viSearch*, void* data)
{
    static_cast<std::vector<viObject*>*>(data)->push_back(o);
    return true;
}
} // namespace

// A search returns an object only when the object's own test meets the box, also from a cell that
// lies wholly inside the box.
TEST_F(StorageTest, ShapeTreeSearchReturnsOnlyObjectsMeetingTheBox)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 6);
    DiamondObject diamond;
    s.AddObject(&diamond);
    // Enough objects in cell [625, 750] x [500, 625] to split the tree down to it.
    for (int i = 0; i < 12; ++i)
        s.AddObject(add(2, box(630.0f + 5 * i, 0, 560, 632.0f + 5 * i, 1, 562)));
    struct Case
    {
        const char* what;
        Box3 query;
        bool diamondFound;
        size_t others;
    };
    const Case cases[] = {
        {"a cell beside the corner, wholly inside", box(624, -10, 499, 751, 10, 626), false, 12},
        {"the corner's own bounding box reached", box(619, -10, 499, 751, 10, 626), true, 12},
        {"only the diamond's middle", box(500, -10, 500, 540, 10, 540), true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<viObject*> got;
        ClipVolumeBox volume(c.query.min.x, c.query.min.y, c.query.min.z, c.query.max.x, c.query.max.y,
                             c.query.max.z);
        viSearch_Implement search(&volume, &collectObject, &got, nullptr, 0, 2);
        s.GetObjects(&search);
        const size_t diamonds = static_cast<size_t>(std::count(got.begin(), got.end(), &diamond));
        EXPECT_EQ(diamonds, c.diamondFound ? 1u : 0u);
        EXPECT_EQ(got.size() - diamonds, c.others);
    }
    s.RemoveObject(&diamond);
}

// Box searches deep in a tree over the manager's world, where a float step is 0.004 to 0.008:
// query edges on cell borders and one step beside object edges, heights that cut the objects. A
// search returns exactly the objects whose own test meets the box, also from cells that lie
// wholly inside it.
TEST_F(StorageTest, ShapeTreeBoxSearchReturnsExactlyWhatEachObjectsTestSelects)
{
    ShapeQuadStorage s(box(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f), 6);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(40000.0f, 41500.0f), edge(0.5f, 30.0f), height(1.0f, 20.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = pos(rng), z = pos(rng), e = edge(rng);
        s.AddObject(add(i % 7 ? 2 : 4, box(x, -height(rng) * 0.1f, z, x + e, height(rng), z + e)));
    }
    const auto step = [](float v, int dir) { return std::nextafter(v, dir > 0 ? 1e30f : -1e30f); };
    std::vector<Box3> queries;
    // Cells of a few hundred units, as they are, one step larger and one step smaller.
    std::vector<const ShapeQuadTree*> open{s.getRoot()};
    while (!open.empty())
    {
        const ShapeQuadTree* n = open.back();
        open.pop_back();
        if (n->maxX() - n->minX() < 1000.0f && n->count() > 0 && queries.size() < 300)
            for (int d : {0, 1, -1})
                queries.push_back(box(d ? step(n->minX(), -d) : n->minX(), d > 0 ? -50.0f : -1.0f,
                                      d ? step(n->minZ(), -d) : n->minZ(), d ? step(n->maxX(), d) : n->maxX(),
                                      d > 0 ? 50.0f : 10.0f, d ? step(n->maxZ(), d) : n->maxZ()));
        for (int i = 0; n->hasChildren() && i < 4; ++i)
            open.push_back(n->child(i));
    }
    ASSERT_GT(queries.size(), 30u);
    // Edges of objects, touched and missed by one step.
    for (size_t i = 0; i < 200; i += 2)
    {
        const Box3& b = objects[i]->box();
        queries.push_back(box(b.max.x, -1, b.max.z, b.max.x + 300, 30, b.max.z + 300));
        queries.push_back(box(step(b.max.x, 1), -1, b.min.z, b.max.x + 300, 30, b.max.z + 300));
        queries.push_back(box(b.min.x - 300, step(b.max.y, 1), b.min.z - 300, b.min.x, 40, b.min.z));
        queries.push_back(box(b.min.x - 300, -1, b.min.z - 300, b.min.x, 30, step(b.min.z, -1)));
    }
    for (const Box3& q : queries)
    {
        ClipVolumeBox v(q.min.x, q.min.y, q.min.z, q.max.x, q.max.y, q.max.z);
        std::set<viObject*> expected;
        for (const auto& o : objects)
            if (o->testVolume(v) != clipOutside) expected.insert(o.get());
        const std::set<viObject*> got = found(s, v);
        if (got == expected) continue;
        ADD_FAILURE() << "query " << q.min.x << ' ' << q.min.y << ' ' << q.min.z << " to " << q.max.x << ' '
                      << q.max.y << ' ' << q.max.z << ": " << got.size() << " returned, " << expected.size()
                      << " meet it";
        break;
    }
}

namespace
{
// The search through viSearch::visit alone, as any search class other than the plain one goes.
class VirtualVisitSearch : public viSearch_Implement
{
public:
    using viSearch_Implement::viSearch_Implement;
    bool visit(viObject* object, bool wholeNodeInside) override
    {
        return viSearch_Implement::visit(object, wholeNodeInside);
    }
};

struct Recorded
{
    std::vector<viObject*> offeredToHandler;
    std::vector<viObject*> stored;
    std::set<viObject*> marked;
};

bool acceptEverySecond(viObject* o, viSearch*, void* data)
{
    auto* r = static_cast<Recorded*>(data);
    r->offeredToHandler.push_back(o);
    return r->offeredToHandler.size() % 2 == 1;
}
} // namespace

// A plain box search takes each object's box from the tree; it must take, reject, count, store,
// stop and mark exactly the objects, in the order, that the object's own visit does.
TEST_F(StorageTest, ShapeTreeBoxSearchTakesWhatTheObjectsOwnVisitTakes)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 6);
    DiamondObject diamond;
    s.AddObject(&diamond);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(0.0f, 980.0f), edge(0.5f, 60.0f);
    for (int i = 0; i < 1500; ++i)
    {
        const float x = pos(rng), z = pos(rng), e = edge(rng);
        s.AddObject(add(i % 5 ? 2 : 4, box(x, 0, z, x + e, e * 0.2f, z + e)));
    }
    struct Case
    {
        const char* what;
        Box3 query;
        int32_t mask;
        int32_t capacity;
        bool handler;
    };
    const Case cases[] = {
        {"every type, no limit", box(100, -1, 200, 700, 5, 640), -1, 5000, false},
        {"one type", box(100, -1, 200, 700, 5, 640), 4, 5000, false},
        {"cut by height", box(0, 4, 0, 1000, 20, 1000), 2, 5000, false},
        {"stops when the array is full", box(250, -1, 250, 750, 5, 750), 6, 37, false},
        {"through a handler that refuses half", box(400, -1, 300, 900, 1, 800), -1, 5000, true},
        {"a cell deep inside, with the diamond", box(500, -1, 500, 540, 1, 540), -1, 5000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ClipVolumeBox volume(c.query.min.x, c.query.min.y, c.query.min.z, c.query.max.x, c.query.max.y,
                             c.query.max.z);
        const auto run = [&](auto& search, Recorded& r) {
            s.GetObjects(&search);
            r.stored.assign(search.getItems(), search.getItems() + search.getCount());
            for (const auto& o : objects)
                if (o->getSerial() == search.getSerial()) r.marked.insert(o.get());
            if (diamond.getSerial() == search.getSerial()) r.marked.insert(&diamond);
        };
        std::vector<viObject*> items(static_cast<size_t>(c.capacity));
        Recorded plain, reference;
        viSearch_Implement a(&volume, c.handler ? &acceptEverySecond : nullptr, &plain, items.data(), c.capacity,
                             c.mask);
        run(a, plain);
        VirtualVisitSearch b(&volume, c.handler ? &acceptEverySecond : nullptr, &reference, items.data(),
                             c.capacity, c.mask);
        run(b, reference);
        EXPECT_FALSE(plain.stored.empty());
        EXPECT_EQ(plain.stored, reference.stored);
        EXPECT_EQ(plain.offeredToHandler, reference.offeredToHandler);
        EXPECT_EQ(plain.marked, reference.marked);
        EXPECT_EQ(a.isStopped(), b.isStopped());
    }
    s.RemoveObject(&diamond);
}

namespace
{
std::string dumpText(const ShapeQuadTree& root)
{
    std::FILE* f = std::tmpfile();
    root.dump(f, 0);
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    return text;
}
} // namespace

// The storage takes its objects into the tree a level at a time; the tree is the one that
// inserting them one by one makes: the same cells, counts, heights, entries and covered flags,
// also when searches and removals come between additions.
TEST_F(StorageTest, ShapeStorageBuildsTheTreeThatSingleInsertsBuild)
{
    ShapeQuadStorage storage(box(-1000, -1000, -1000, 1000, 1000, 1000), 6);
    ShapeQuadTree single(-1000, 1000, -1000, 1000);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-990.0f, 900.0f), edge(0.5f, 40.0f);
    std::vector<BoxObject*> placed;
    const auto place = [&](const Box3& b) {
        BoxObject* o = add(2, b);
        storage.AddObject(o);
        single.insert(o);
        placed.push_back(o);
    };
    const auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(storage.GetCount(), single.count());
        EXPECT_EQ(dumpText(*storage.getRoot()), dumpText(single));
    };
    // Wider than the root, wider than a child, covering cells, outside the root, and many small.
    place(box(-1200, 0, -50, 1200, 9, 50));
    place(box(-600, 0, -600, 400, 3, 300));
    place(box(-1100, -5, -1100, -20, 12, 10));
    place(box(1500, 0, 1500, 1510, 2, 1510));
    for (int i = 0; i < 3000; ++i)
    {
        const float x = pos(rng), z = pos(rng), e = edge(rng);
        place(box(x, -e * 0.1f, z, x + e, e, z + e));
        if (i == 1500) same("after the first half");
    }
    ClipVolumeBox everywhere(-2000, -2000, -2000, 2000, 2000, 2000);
    EXPECT_EQ(found(storage, everywhere).size(), placed.size());
    for (size_t i = 0; i < placed.size(); i += 3)
    {
        EXPECT_TRUE(storage.RemoveObject(placed[i]));
        EXPECT_TRUE(single.remove(placed[i]));
    }
    for (int i = 0; i < 500; ++i)
    {
        const float x = pos(rng), z = pos(rng);
        place(box(x, 0, z, x + 2, 1, z + 2));
    }
    same("after removals and more additions");
}

namespace
{
// The search walk over the nodes, entry by entry, with the flag each offer carries.
void walkOffers(const ShapeQuadTree* n, const ClipVolumeBox& v, int state, std::vector<viObject*>& seen,
                std::vector<bool>& whole)
{
    if (n->count() <= 0) return;
    for (const ShapeQuadTree::Entry& e : n->entries())
    {
        seen.push_back(e.object);
        whole.push_back(state == clipInside && e.exact);
    }
    for (int i = 0; n->hasChildren() && i < 4; ++i)
    {
        const ShapeQuadTree* c = n->child(i);
        const int s = state == clipInside
                          ? clipInside
                          : v.testBox(c->minX(), c->minY(), c->minZ(), c->maxX(), c->maxY(), c->maxZ());
        if (s == clipOutside) continue;
        walkOffers(c, v, s, seen, whole);
        if (s == clipVolumeInside) break;
    }
}
} // namespace

// Searches offer every entry in the order of the walk over the nodes, with the same flags and
// duplicates, while the tree is freshly built, after a few changes, after many, and after more
// objects arrive; objects removed are no longer offered.
TEST_F(StorageTest, ShapeTreeSearchOffersInWalkOrderAcrossChanges)
{
    ShapeQuadStorage s(box(-1000, -1000, -1000, 1000, 1000, 1000), 6);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(-990.0f, 900.0f), edge(0.5f, 60.0f);
    std::vector<BoxObject*> placed;
    const auto place = [&](int n) {
        for (int i = 0; i < n; ++i)
        {
            const float x = pos(rng), z = pos(rng), e = edge(rng);
            placed.push_back(add(i % 3 ? 2 : 4, box(x, -e * 0.1f, z, x + e, e, z + e)));
            s.AddObject(placed.back());
        }
    };
    place(2500);
    s.AddObject(add(2, box(-1200, 0, -50, 1200, 9, 50)));
    const Box3 queries[] = {box(-2000, -2000, -2000, 2000, 2000, 2000), box(-400, -5, -300, 350, 20, 420),
                            box(10, -1, 10, 140, 3, 90), box(-990, 4, -990, 0, 8, 0)};
    const auto check = [&](const char* when, size_t removedUpTo) {
        SCOPED_TRACE(when);
        for (const Box3& q : queries)
        {
            ClipVolumeBox v(q.min.x, q.min.y, q.min.z, q.max.x, q.max.y, q.max.z);
            RecordingSearch search(&v);
            s.GetObjects(&search);
            std::vector<viObject*> seen;
            std::vector<bool> whole;
            walkOffers(s.getRoot(), v, clipIntersect, seen, whole);
            EXPECT_EQ(search.seen, seen);
            EXPECT_EQ(search.wholeFlags, whole);
            for (size_t i = 0; i < removedUpTo; i += 3)
                EXPECT_EQ(std::count(search.seen.begin(), search.seen.end(), placed[i]), 0);
            const std::set<viObject*> got = found(s, v);
            std::set<viObject*> expected;
            for (const auto& o : objects)
                if (o->testVolume(v) != clipOutside) expected.insert(o.get());
            for (size_t i = 0; i < removedUpTo; i += 3)
                expected.erase(placed[i]);
            EXPECT_EQ(got, expected);
        }
    };
    check("fresh", 0);
    for (size_t i = 0; i < 30; i += 3)
        ASSERT_TRUE(s.RemoveObject(placed[i]));
    check("after a few removals", 30);
    for (size_t i = 30; i < 2400; i += 3)
        ASSERT_TRUE(s.RemoveObject(placed[i]));
    check("after many removals", 2400);
    place(700);
    check("after more objects", 2400);
}

namespace
{
struct FarRemoval
{
    ShapeQuadStorage* storage;
    std::vector<BoxObject*> far;
    std::vector<viObject*> taken;
};

// On its 51st call, removes objects far from the search and searches the whole tree (node by
// node: the tree is not packed again during a walk), then takes everything.
bool removeFarOnce(viObject* o, viSearch*, void* data)
{
    auto* r = static_cast<FarRemoval*>(data);
    if (r->taken.size() == 50)
    {
        for (BoxObject* f : r->far)
            r->storage->RemoveObject(f);
        ClipVolumeBox v(-1000, -1000, -1000, 1000, 1000, 1000);
        viSearch_Implement inner(&v, nullptr, nullptr, nullptr, 0, -1);
        r->storage->GetObjects(&inner);
    }
    r->taken.push_back(o);
    return true;
}
} // namespace

// A handler that changes the tree in the middle of a search: the search still takes each object
// that meets its box once.
TEST_F(StorageTest, ShapeTreeSearchSurvivesAHandlerChangingTheTree)
{
    ShapeQuadStorage s(box(-1000, -1000, -1000, 1000, 1000, 1000), 6);
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> pos(-990.0f, 900.0f), edge(0.5f, 30.0f);
    FarRemoval r{&s, {}, {}};
    for (int i = 0; i < 3000; ++i)
    {
        const float x = pos(rng), z = pos(rng), e = edge(rng);
        BoxObject* o = add(2, box(x, 0, z, x + e, e, z + e));
        s.AddObject(o);
        if (x > 300) r.far.push_back(o);
    }
    ClipVolumeBox v(-900, -5, -900, -100, 100, -100);
    ASSERT_FALSE(found(s, v).empty());
    viSearch_Implement search(&v, &removeFarOnce, &r, nullptr, 0, -1);
    s.GetObjects(&search);
    std::set<viObject*> expected;
    for (const auto& o : objects)
        if (o->testVolume(v) != clipOutside) expected.insert(o.get());
    EXPECT_EQ(r.taken.size(), expected.size());
    EXPECT_EQ(std::set<viObject*>(r.taken.begin(), r.taken.end()), expected);
    EXPECT_EQ(found(s, v), expected);
    ClipVolumeBox farBox(300, -5, -1000, 1000, 100, 1000);
    for (viObject* o : found(s, farBox))
        EXPECT_LE(static_cast<BoxObject*>(o)->box().min.x, 300.0f);
}

namespace
{
// A tree of its own objects, made from a list of boxes (an object's index is its place in the
// list, objects added later follow), whose search handler may change it. An object removed from
// the tree is deleted at once, so that a later offer of it is a use after free.
struct ChangingTree
{
    using Change = std::function<void(ChangingTree&, size_t call)>;

    ChangingTree(const Box3& world, const std::vector<Box3>& boxes, Change c, unsigned seed)
        : tree(world.min.x, world.max.x, world.min.z, world.max.z), change(std::move(c)), random(seed)
    {
        for (const Box3& b : boxes)
            add(b);
    }
    void add(const Box3& b)
    {
        objects.push_back(std::make_unique<BoxObject>(2, b));
        tree.insert(objects.back().get());
    }
    void remove(size_t i)
    {
        if (i >= objects.size() || !objects[i]) return;
        EXPECT_TRUE(tree.remove(objects[i].get()));
        objects[i].reset();
    }
    size_t indexOf(viObject* o) const
    {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].get() == o) return i;
        ADD_FAILURE() << "an object no longer in the tree was offered";
        return SIZE_MAX;
    }
    // Ends the runs of the last pack: the next search walks the nodes one by one.
    void unpack()
    {
        const float x = tree.maxX() + 100, z = tree.maxZ() + 100;
        BoxObject away(2, box(x, 0, z, x + 1, 0, z + 1));
        tree.insert(&away);
        tree.remove(&away);
    }
    // The nodes with their counts and entries by index, depth first.
    std::string layout(const ShapeQuadTree* n) const
    {
        std::string out = "(" + std::to_string(n->count());
        for (const ShapeQuadTree::Entry& e : n->entries())
            out += " " + std::to_string(indexOf(e.object)) + (e.covered ? "c" : "");
        for (int i = 0; n->hasChildren() && i < 4; ++i)
            out += layout(n->child(i));
        return out + ")";
    }

    ShapeQuadTree tree;
    std::vector<std::unique_ptr<BoxObject>> objects;
    Change change;
    std::mt19937 random;
    std::vector<size_t> taken;
};

bool takeAndChange(viObject* o, viSearch*, void* data)
{
    auto* t = static_cast<ChangingTree*>(data);
    t->taken.push_back(t->indexOf(o));
    t->change(*t, t->taken.size());
    return true;
}

// Offers through the virtual visit, not the boxed one.
class VirtualSearch : public viSearch_Implement
{
public:
    VirtualSearch(ClipVolume* v, ChangingTree* t) : viSearch_Implement(v, &takeAndChange, t, nullptr, 0, -1) {}
    bool visit(viObject* o, bool whole) override { return viSearch_Implement::visit(o, whole); }
};

// The search walk written out over the nodes as the walk reaches them: a node offers the entries it
// held on arrival that it still holds at their turn, then its children as they are by then.
bool plainWalk(const ShapeQuadTree* n, const ClipVolumeBox& v, int state, viSearch& search)
{
    if (n->count() <= 0) return true;
    const std::vector<ShapeQuadTree::Entry> arrived(n->entries().begin(), n->entries().end());
    for (const ShapeQuadTree::Entry& e : arrived)
    {
        const ShapeQuadTree::Entry* now = n->findEntry(e.id);
        if (!now || now->object != e.object) continue;
        if (!search.visit(e.object, false)) return false;
    }
    for (int i = 0; n->hasChildren() && i < 4; ++i)
    {
        const ShapeQuadTree* c = n->child(i);
        const int s = state == clipInside
                          ? clipInside
                          : v.testBox(c->minX(), c->minY(), c->minZ(), c->maxX(), c->maxY(), c->maxZ());
        if (s == clipOutside) continue;
        if (!plainWalk(c, v, s, search)) return false;
        if (s == clipVolumeInside) break;
    }
    return true;
}

enum class Walk
{
    packed,
    packedVirtual,
    unpacked,
    unpackedVirtual,
    plain,
};

// What a search of the box takes from a fresh tree of the boxes whose handler makes the changes,
// and the tree's layout after it.
std::pair<std::vector<size_t>, std::string> takenWhileChanging(const Box3& world, const std::vector<Box3>& boxes,
                                                               const ChangingTree::Change& change, const Box3& q,
                                                               Walk walk, unsigned seed = 0)
{
    ChangingTree t(world, boxes, change, seed);
    ClipVolumeBox v(q.min.x, q.min.y, q.min.z, q.max.x, q.max.y, q.max.z);
    {
        // Packs the tree.
        ClipVolumeBox all(-1e9f, -1e9f, -1e9f, 1e9f, 1e9f, 1e9f);
        viSearch_Implement first(&all, nullptr, nullptr, nullptr, 0, -1);
        t.tree.search(&first, clipIntersect);
    }
    if (walk == Walk::unpacked || walk == Walk::unpackedVirtual) t.unpack();
    if (walk == Walk::plain)
    {
        viSearch_Implement search(&v, &takeAndChange, &t, nullptr, 0, -1);
        plainWalk(&t.tree, v, clipIntersect, search);
    }
    else if (walk == Walk::packedVirtual || walk == Walk::unpackedVirtual)
    {
        VirtualSearch search(&v, &t);
        t.tree.search(&search, clipIntersect);
    }
    else
    {
        viSearch_Implement search(&v, &takeAndChange, &t, nullptr, 0, -1);
        t.tree.search(&search, clipIntersect);
    }
    return {t.taken, t.layout(&t.tree)};
}
} // namespace

// A handler that removes or adds objects during a search, before the walk's place, after it, in
// the cell being walked and inside a cell handed on whole: the rest of the walk follows the nodes
// as they are then, packed or not.
TEST_F(StorageTest, ShapeTreeSearchFollowsTheTreeAsAHandlerChangesIt)
{
    // Index 0 is wider than the root and stays its entry; 1..8 fill cell (0..250, 0..250) and 9..12
    // cell (250..500, 0..250) of child 0; 13..17 lie in child 3.
    const Box3 world = box(0, 0, 0, 1000, 0, 1000);
    std::vector<Box3> boxes{box(-5, 0, -5, 1005, 3, 1005)};
    for (int i = 0; i < 12; ++i)
        boxes.push_back(box(20.0f + 30 * i, 0, 40, 22.0f + 30 * i, 1, 42));
    for (int i = 0; i < 5; ++i)
        boxes.push_back(box(600.0f + 40 * i, 0, 700, 603.0f + 40 * i, 2, 703));
    const auto on = [](size_t when, std::function<void(ChangingTree&)> f) -> ChangingTree::Change {
        return [when, f](ChangingTree& t, size_t call) {
            if (call == when) f(t);
        };
    };
    const auto removeAll = [](std::vector<size_t> which) {
        return [which](ChangingTree& t) {
            for (size_t i : which)
                t.remove(i);
        };
    };
    const auto addBox = [](Box3 b) { return [b](ChangingTree& t) { t.add(b); }; };
    std::vector<size_t> allButTwo;
    for (size_t i = 2; i < boxes.size(); ++i)
        allButTwo.push_back(i);
    struct Case
    {
        const char* name;
        ChangingTree::Change change;
        std::vector<size_t> expected;
        // Merges free nodes under the plain walk: it is left out.
        bool merges;
    };
    const std::vector<Case> cases = {
        {"removes the last object of the next cell's run", on(1, removeAll({12})),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}, false},
        {"removes a later object of the run being offered", on(3, removeAll({10})),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17}, false},
        {"removes objects the run offered already", on(4, removeAll({1, 2})),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
        {"removes a later object of the cell being walked", on(3, removeAll({5})),
         {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
        {"removes the object it is handed and a later one", on(6, removeAll({5, 7})),
         {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
        {"removes from a later child", on(2, removeAll({15})),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17}, false},
        {"adds to a later child", on(2, addBox(box(900, 0, 900, 901, 1, 901))),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, false},
        {"adds to the cell being walked and to a later cell of its run",
         on(3,
            [](ChangingTree& t) {
                t.add(box(200, 0, 200, 201, 1, 201));
                t.add(box(400, 0, 200, 401, 1, 201));
            }),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 13, 14, 15, 16, 17}, false},
        {"adds to a cell walked already", on(15, addBox(box(30, 0, 30, 31, 1, 31))),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
        {"empties child 0 down to one object, which merges it", on(2, removeAll({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
         {0, 1, 13, 14, 15, 16, 17}, true},
        {"empties the tree", on(3, [](ChangingTree& t) { t.tree.clear(); }), {0, 1, 2}, true},
        {"removes all but two objects and then the one it is handed, which merges the root",
         on(2,
            [allButTwo](ChangingTree& t) {
                for (size_t i : allButTwo)
                    t.remove(i);
                t.remove(1);
            }),
         {0, 1}, true},
    };
    // Everything, and a box holding child 0 whole that meets the other children.
    const Box3 queries[] = {box(-2000, -2000, -2000, 2000, 2000, 2000), box(-10, -10, -10, 510, 10, 510)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const Box3& q : queries)
        {
            SCOPED_TRACE(q.max.x);
            const bool everything = q.max.x > 1000;
            std::vector<size_t> expected;
            for (size_t i : c.expected)
                if (everything || i <= 12 || i == 19) expected.push_back(i);
            const auto packed = takenWhileChanging(world, boxes, c.change, q, Walk::packed);
            EXPECT_EQ(packed.first, expected);
            for (Walk w : {Walk::packedVirtual, Walk::unpacked, Walk::unpackedVirtual, Walk::plain})
            {
                if (w == Walk::plain && c.merges) continue;
                SCOPED_TRACE(static_cast<int>(w));
                const auto other = takenWhileChanging(world, boxes, c.change, q, w);
                EXPECT_EQ(other.first, packed.first);
                EXPECT_EQ(other.second, packed.second);
            }
        }
    }
}

// Handlers that remove, add and empty parts of a larger tree at random during searches of many
// boxes: a packed tree takes what the same search takes node by node, and never an object it no
// longer holds.
TEST_F(StorageTest, ShapeTreeSearchMatchesTheNodeWalkUnderRandomChanges)
{
    const Box3 world = box(2800, 0, -2600, 4400, 0, -1000);
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> px(2790.0f, 4300.0f), pz(-2590.0f, -1100.0f), edge(0.5f, 80.0f);
    const auto randomBox = [&](std::mt19937& r) {
        const float x = px(r), z = pz(r), e = edge(r);
        return box(x, -e * 0.05f, z, x + e * 1.3f, e, z + e);
    };
    std::vector<Box3> boxes;
    for (int i = 0; i < 600; ++i)
        boxes.push_back(randomBox(rng));
    boxes.push_back(box(2700, 0, -1900, 4500, 4, -1800));
    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE(round);
        const unsigned seed = rng();
        const unsigned mode = static_cast<unsigned>(round % 3);
        // Each tree's handler draws from the tree's own generator, seeded alike, so that the trees
        // change alike while their searches take alike.
        const ChangingTree::Change change = [mode, randomBox](ChangingTree& t, size_t) {
            std::mt19937& r = t.random;
            const unsigned roll = r() % 100;
            const auto pick = [&] { return static_cast<size_t>(r() % t.objects.size()); };
            if (roll < 20)
                t.remove(pick());
            else if (roll < 30)
                t.add(randomBox(r));
            else if (roll < 32 + mode * 2)
                for (int k = 0; k < 60; ++k)
                    t.remove(pick());
        };
        const float x = px(rng), z = pz(rng);
        const float w = round % 4 == 0 ? 3000.0f : 60.0f + edge(rng) * 8;
        const Box3 q = box(x - w, -1, z - w * 0.7f, x + w, 30, z + w * 0.6f);
        const auto packed = takenWhileChanging(world, boxes, change, q, Walk::packed, seed);
        EXPECT_FALSE(packed.first.empty());
        for (Walk wk : {Walk::packedVirtual, Walk::unpacked, Walk::unpackedVirtual})
        {
            SCOPED_TRACE(static_cast<int>(wk));
            const auto other = takenWhileChanging(world, boxes, change, q, wk, seed);
            EXPECT_EQ(other.first, packed.first);
            EXPECT_EQ(other.second, packed.second);
        }
    }
}

// A handler that throws during a search, in a cell handed on whole or in cells walked one by one
// (their entries copied out by changes since the pack), or inside a search started by a handler:
// the walk lets go of the cells it held, and the tree searches and changes as before.
TEST_F(StorageTest, ShapeTreeSearchUnwoundByAThrowingHandler)
{
    struct Thrown
    {
    };
    const Box3 world = box(0, 0, 0, 1000, 0, 1000);
    std::mt19937 rng(5);
    std::vector<Box3> boxes;
    for (int i = 0; i < 60; ++i)
        boxes.push_back(scenetest::randomBox(rng, 1000, 30));
    struct Case
    {
        const char* name;
        bool copiedOut;
        size_t at;
        bool nested;
    };
    const Case cases[] = {
        {"the first offer of a packed run", false, 1, false},
        {"later in a packed run", false, 20, false},
        {"the first offer of cells walked one by one", true, 1, false},
        {"later in cells walked one by one", true, 7, false},
        {"a search started by the handler, packed", false, 5, true},
        {"a search started by the handler, one by one", true, 5, true},
    };
    const ClipVolumeBox all(-2000, -2000, -2000, 2000, 2000, 2000);
    const auto takesAll = [&](ChangingTree& t) {
        std::set<viObject*> live;
        for (const auto& o : t.objects)
            if (o) live.insert(o.get());
        ClipVolumeBox v = all;
        std::vector<viObject*> items(live.size() + 1);
        viSearch_Implement search(&v, nullptr, nullptr, items.data(), static_cast<int32_t>(items.size()), -1);
        t.tree.search(&search, clipIntersect);
        EXPECT_EQ(std::set<viObject*>(items.begin(), items.begin() + search.getCount()), live);
        EXPECT_EQ(t.tree.count(), static_cast<int32_t>(live.size()));
        EXPECT_FALSE(t.tree.walking());
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChangingTree t(world, boxes, nullptr, 0);
        takesAll(t);
        if (c.copiedOut)
            for (size_t k = 0; k < t.objects.size(); k += 12)
            {
                t.tree.remove(t.objects[k].get());
                t.tree.insert(t.objects[k].get());
            }
        t.change = [&c](ChangingTree& tree, size_t call) {
            if (c.nested && call == 2)
            {
                ClipVolumeBox part(0, -10, 0, 600, 100, 600);
                viSearch_Implement inner(&part, &takeAndChange, &tree, nullptr, 0, -1);
                EXPECT_THROW(tree.tree.search(&inner, clipIntersect), Thrown);
                EXPECT_TRUE(tree.tree.walking());
            }
            if (call == c.at) throw Thrown{};
        };
        ClipVolumeBox v = all;
        viSearch_Implement search(&v, &takeAndChange, &t, nullptr, 0, -1);
        if (c.nested)
            t.tree.search(&search, clipIntersect);
        else
            EXPECT_THROW(t.tree.search(&search, clipIntersect), Thrown);
        t.change = nullptr;
        takesAll(t);
        for (int i = 0; i < 40; ++i)
            t.add(scenetest::randomBox(rng, 1000, 30));
        for (size_t k = 0; k < t.objects.size(); k += 3)
            t.remove(k);
        takesAll(t);
    }
}

namespace
{
// Searches over everything whose handler starts another such search: what each search took, in
// the order it started.
struct NestedSearches
{
    // Walks one storage (or several) for the search.
    std::function<void(viSearch*)> walk;
    // Starts a search one level deeper when taken; null: every object does.
    viObject* trigger = nullptr;
    int depth = 0;
    std::vector<std::vector<viObject*>> taken;
    std::vector<int32_t> counts;

    struct Level
    {
        NestedSearches* all;
        size_t index;
        int level;
    };
    static bool take(viObject* o, viSearch*, void* data)
    {
        const Level& l = *static_cast<Level*>(data);
        l.all->taken[l.index].push_back(o);
        if (l.level < l.all->depth && (!l.all->trigger || o == l.all->trigger)) l.all->run(l.level + 1);
        return true;
    }
    void run(int level = 0)
    {
        const size_t index = taken.size();
        taken.emplace_back();
        counts.push_back(0);
        Level self{this, index, level};
        ClipVolumeBox everything(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        viSearch_Implement search(&everything, &take, &self, nullptr, 0, -1);
        walk(&search);
        counts[index] = search.getCount();
    }
};
} // namespace

// A handler that starts a search over the same storage: the outer search still takes each object
// once, and so does every search started inside it, however deep. The trees offer an object that
// straddles cells from each of them.
TEST_F(StorageTest, NestedSearchesEachTakeEveryObjectOnce)
{
    // A root split in four, one object across its centre and eleven small ones in its quarters.
    ShapeQuadStorage tree(box(0, 0, 0, 1000, 0, 1000), 6);
    std::vector<viObject*> shapes{add(2, box(490, 0, 490, 510, 5, 510))};
    for (int i = 0; i < 11; ++i)
    {
        const float x = (i % 4 < 2 ? 100.0f : 650.0f) + 200.0f * static_cast<float>(i % 2);
        const float z = 100.0f + 250.0f * static_cast<float>(i / 4);
        shapes.push_back(add(2, box(x, 0, z, x + 10, 1, z + 10)));
    }
    for (viObject* o : shapes)
        tree.AddObject(o);
    ASSERT_TRUE(tree.getRoot()->hasChildren());
    ASSERT_GT(tree.getRoot()->statistics().references, 12);
    // The same tree read in place from a scene image.
    const std::string image = savedtree::image(*tree.getRoot(), 6);
    ShapeQuadFileStorage saved;
    ASSERT_TRUE(saved.attachSceneImage(image.data(), static_cast<uint32_t>(image.size()), "image"));
    LinearStorage linear(2);
    for (viObject* o : shapes)
        linear.AddObject(o);
    MovingObjectStorage moving(box(0, -1000, 0, 1000, 1000, 1000), 0x20);
    std::vector<viObject*> movers;
    for (int i = 0; i < 12; ++i)
    {
        movers.push_back(ball(40.0f + 80.0f * static_cast<float>(i), 900.0f - 70.0f * static_cast<float>(i), 5.0f));
        ASSERT_TRUE(moving.AddObject(movers.back()));
    }
    ASSERT_TRUE(moving.getRoot()->hasChildren());

    struct Storage
    {
        const char* name;
        viObjectStorage* storage;
        const std::vector<viObject*>& objects;
    };
    const Storage storages[] = {
        {"shape tree", &tree, shapes},
        {"saved tree", &saved, shapes},
        {"linear storage", &linear, shapes},
        {"moving-object tree", &moving, movers},
    };
    struct Nesting
    {
        const char* name;
        int depth;
        bool atEveryObject;
    };
    const Nesting nestings[] = {
        {"one search started at the first object", 1, false},
        {"three levels, each started at the first object", 3, false},
        {"two levels, started at every object", 2, true},
    };
    for (const Storage& s : storages)
    {
        SCOPED_TRACE(s.name);
        const std::set<viObject*> all(s.objects.begin(), s.objects.end());
        for (const Nesting& n : nestings)
        {
            SCOPED_TRACE(n.name);
            NestedSearches searches;
            searches.walk = [&s](viSearch* search) { s.storage->GetObjects(search); };
            searches.trigger = n.atEveryObject ? nullptr : s.objects.front();
            searches.depth = n.depth;
            searches.run();
            const size_t expectedSearches = n.atEveryObject ? 1 + 12 + 144 : static_cast<size_t>(n.depth) + 1;
            ASSERT_EQ(searches.taken.size(), expectedSearches);
            for (size_t k = 0; k < searches.taken.size(); ++k)
            {
                SCOPED_TRACE(k);
                const std::vector<viObject*>& got = searches.taken[k];
                EXPECT_EQ(got.size(), 12u);
                EXPECT_EQ(searches.counts[k], 12);
                EXPECT_EQ(std::set<viObject*>(got.begin(), got.end()), all);
            }
        }
    }
}

namespace
{
struct Replacing
{
    ShapeQuadStorage* storage;
    BoxObject* first;
    // Where the first object lived; a new object is built there.
    void* place;
    std::vector<viObject*> inner;
    std::vector<viObject*> outer;
    BoxObject* replacement = nullptr;
};

bool collectInner(viObject* o, viSearch*, void* data)
{
    static_cast<Replacing*>(data)->inner.push_back(o);
    return true;
}

bool replaceAfterInnerSearch(viObject* o, viSearch*, void* data)
{
    auto* r = static_cast<Replacing*>(data);
    r->outer.push_back(o);
    if (o != r->first || r->replacement) return true;
    {
        ClipVolumeBox everything(-2000, -2000, -2000, 2000, 2000, 2000);
        viSearch_Implement inner(&everything, &collectInner, r, nullptr, 0, -1);
        r->storage->GetObjects(&inner);
    }
    // The object the outer search took goes, and a new one, at the same address, comes in where
    // the outer search has yet to walk.
    r->storage->RemoveObject(r->first);
    r->first->~BoxObject();
    r->replacement = new (r->place) BoxObject(2, box(900, 0, 900, 910, 1, 910));
    r->storage->getRoot()->insert(r->replacement);
    return true;
}
} // namespace

// A search started inside another marks objects for itself; an object that goes while the outer
// search runs takes its marks with it, so a new object at its address is no object seen before.
TEST_F(StorageTest, NestedSearchMarksGoWithTheirObject)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 6);
    alignas(BoxObject) unsigned char place[sizeof(BoxObject)];
    auto* first = new (place) BoxObject(2, box(10, 0, 10, 20, 1, 20));
    s.AddObject(first);
    std::vector<viObject*> others;
    for (int i = 0; i < 11; ++i)
    {
        others.push_back(add(2, box(600.0f + 20 * static_cast<float>(i), 0, 600, 605.0f + 20 * static_cast<float>(i), 1, 605)));
        s.AddObject(others.back());
    }
    ASSERT_TRUE(s.getRoot()->hasChildren());
    Replacing r{&s, first, place, {}, {}};
    ClipVolumeBox everything(-2000, -2000, -2000, 2000, 2000, 2000);
    viSearch_Implement outer(&everything, &replaceAfterInnerSearch, &r, nullptr, 0, -1);
    s.GetObjects(&outer);
    ASSERT_NE(r.replacement, nullptr);
    EXPECT_EQ(r.inner.size(), 12u);
    std::vector<viObject*> expected{first};
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back(r.replacement);
    EXPECT_EQ(r.outer, expected);
    s.RemoveObject(r.replacement);
    r.replacement->~BoxObject();
}

namespace
{
// One kind of object in the manager's storages, searched with a handler that changes them. Objects
// are known by index: a deleted one leaves an empty slot, so that an offer of it afterwards is a
// use after free, and one made later takes the next index. What a handler moves, deletes or makes
// is touched: it may be offered once or not at all.
struct ChangingStorage
{
    using Change = std::function<void(ChangingStorage&, size_t index, size_t call)>;

    int32_t type;
    bool balls;
    std::vector<std::unique_ptr<viObject>> objects;
    std::vector<Vector3> places;
    std::map<viObject*, size_t> live;
    std::vector<int> offers;
    std::set<size_t> touched;
    Change change;
    size_t calls = 0;
    // Runs a search with the handler over the storage.
    std::function<void(ChangingStorage&, viSearchHandler, void*)> run;
    // Blocks of a table entry's size made after deletes, so that freed entries are handed out again.
    std::vector<std::unique_ptr<char[]>> litter;

    size_t make(const Vector3& at)
    {
        if (balls)
            objects.push_back(std::make_unique<MovingBall>(type, at, 1.0f));
        else
            objects.push_back(std::make_unique<BoxObject>(type, box(at.x - 1, at.y - 1, at.z - 1, at.x + 1, at.y + 1, at.z + 1)));
        places.push_back(at);
        offers.push_back(0);
        live[objects.back().get()] = objects.size() - 1;
        return objects.size() - 1;
    }
    void remove(size_t i)
    {
        if (i >= objects.size() || !objects[i]) return;
        touched.insert(i);
        live.erase(objects[i].get());
        objects[i].reset();
        for (int k = 0; k < 8; ++k)
        {
            litter.push_back(std::make_unique<char[]>(48));
            std::memset(litter.back().get(), 0xA5, 48);
        }
    }
    void move(size_t i, const Vector3& to)
    {
        if (!objects[i]) return;
        touched.insert(i);
        places[i] = to;
        if (balls)
            static_cast<MovingBall*>(objects[i].get())->moveTo(to);
        else
            static_cast<BoxObject*>(objects[i].get())->moveBox(box(to.x - 1, to.y - 1, to.z - 1, to.x + 1, to.y + 1, to.z + 1));
    }
    size_t indexOf(viObject* o) const
    {
        const auto it = live.find(o);
        if (it != live.end()) return it->second;
        ADD_FAILURE() << "an object no longer held was offered";
        return SIZE_MAX;
    }
    static bool take(viObject* o, viSearch*, void* data)
    {
        auto* s = static_cast<ChangingStorage*>(data);
        const size_t i = s->indexOf(o);
        if (i == SIZE_MAX) return true;
        ++s->offers[i];
        if (s->change) s->change(*s, i, ++s->calls);
        return true;
    }
    static bool deleteOdd(viObject* o, viSearch*, void* data)
    {
        auto* s = static_cast<ChangingStorage*>(data);
        const size_t i = s->indexOf(o);
        if (i != SIZE_MAX && i % 2 == 1) s->remove(i);
        return true;
    }
    // Deletes every object but the next one after object i, of the storage or of i's quarter of
    // the world, so that the cells above it merge; then makes twelve objects in that quarter, which
    // split them again, and deletes the last of them, a change that puts the others in.
    void refill(size_t i, bool quarter)
    {
        const Vector3 at = places[i];
        const auto near = [&](size_t k) {
            return !quarter || ((places[k].x < 0) == (at.x < 0) && (places[k].z < 0) == (at.z < 0));
        };
        size_t keep = SIZE_MAX;
        for (size_t k = 1; k < objects.size() && keep == SIZE_MAX; ++k)
            if (const size_t j = (i + k) % objects.size(); objects[j] && near(j)) keep = j;
        for (size_t k = 0; k < objects.size(); ++k)
            if (k != keep && near(k)) remove(k);
        const float sx = at.x < 0 ? -1.0f : 1.0f, sz = at.z < 0 ? -1.0f : 1.0f;
        for (int k = 0; k < 12; ++k)
            touched.insert(make(Vector3(sx * (300.0f + 20.0f * static_cast<float>(k)), 0, sz * 300.0f)));
        remove(objects.size() - 1);
    }
    static bool refillOnce(viObject* o, viSearch*, void* data)
    {
        auto* s = static_cast<ChangingStorage*>(data);
        const size_t i = s->indexOf(o);
        if (i != SIZE_MAX && !s->refilled)
        {
            s->refilled = true;
            s->refill(i, false);
        }
        return true;
    }
    bool refilled = false;
};
} // namespace

// Handlers that delete the object they are handed or others, move objects to other cells, make
// objects, merge a cell's parent and split it again in one call, empty the storage or start a
// search that deletes, in each storage kind: every object held throughout and left alone is taken
// exactly once, no object after it left, and the storage then finds what it holds.
TEST_F(StorageTest, SearchesTakeEveryObjectHeldOnceWhateverTheHandlerDoes)
{
    struct Kind
    {
        const char* name;
        int32_t type;
        bool balls;
        // From a handle's node over one quarter of the world, not from the storage.
        bool fromHandle;
        // Over a box beyond the world, which holds every cell whole.
        bool wide;
    };
    const Kind kinds[] = {
        {"linear storage", 0x80, false, false, false},
        {"shape storage", 0x2, false, false, false},
        {"shape storage, searched beyond the world", 0x2, false, false, true},
        {"land storage", 0x1, false, false, false},
        {"land storage, searched beyond the world", 0x1, false, false, true},
        {"moving-object storage", 0x20, true, false, false},
        {"moving-object storage of two types", 0x1000, true, false, false},
        {"moving handle's search", 0x20, true, true, false},
    };
    // Seven in the low quarter (its cell splits in the moving tree), five in the others.
    std::vector<Vector3> twelve;
    for (int k = 0; k < 7; ++k)
        twelve.emplace_back(-100.0f - 110.0f * static_cast<float>(k), 0.0f, -90.0f - 100.0f * static_cast<float>(k));
    for (const Vector3& p : {Vector3(300, 0, -200), Vector3(600, 5, -500), Vector3(-300, 0, 400), Vector3(-600, 0, 700),
                             Vector3(500, -5, 500)})
        twelve.push_back(p);
    struct Layout
    {
        const char* name;
        std::vector<Vector3> places;
        // Deleted before the search.
        size_t keep;
    };
    const Layout layouts[] = {
        {"twelve objects", twelve, 12},
        {"six objects, the last four deleted",
         {Vector3(-500, 0, -500), Vector3(-400, 0, -400), Vector3(500, 0, 500), Vector3(400, 0, 400), Vector3(-500, 0, 500),
          Vector3(500, 0, -500)},
         2},
        {"two objects in one quarter, ten in another",
         {Vector3(-500, 0, 500), Vector3(-400, 0, 400), Vector3(500, 0, 500), Vector3(520, 0, 500), Vector3(540, 0, 500),
          Vector3(560, 0, 500), Vector3(580, 0, 500), Vector3(600, 0, 500), Vector3(620, 0, 500), Vector3(640, 0, 500),
          Vector3(660, 0, 500), Vector3(680, 0, 500)},
         12},
        {"two objects in one cell of a quarter, ten in another cell of it, two in another quarter",
         {Vector3(-700, 0, 700), Vector3(-600, 0, 600), Vector3(-400, 0, 300), Vector3(-380, 0, 300), Vector3(-360, 0, 300),
          Vector3(-340, 0, 300), Vector3(-320, 0, 300), Vector3(-300, 0, 300), Vector3(-280, 0, 300), Vector3(-260, 0, 300),
          Vector3(-240, 0, 300), Vector3(-220, 0, 300), Vector3(500, 0, -500), Vector3(600, 0, -600)},
         14},
    };
    const auto elsewhere = [](const Vector3& p) { return Vector3(-p.x, p.y, -p.z + 7.0f); };
    using S = ChangingStorage;
    struct Handler
    {
        const char* name;
        S::Change change;
    };
    const Handler handlers[] = {
        {"deletes every object it is handed", [](S& s, size_t i, size_t) { s.remove(i); }},
        {"deletes the first object it is handed",
         [](S& s, size_t i, size_t call) {
             if (call == 1) s.remove(i);
         }},
        {"deletes every third object but the one it is handed",
         [](S& s, size_t i, size_t call) {
             for (size_t k = 0; call == 1 && k < s.objects.size(); k += 3)
                 if (k != i) s.remove(k);
         }},
        {"deletes what it is handed and makes two objects",
         [](S& s, size_t i, size_t call) {
             if (call > 3) return;
             s.remove(i);
             s.touched.insert(s.make(Vector3(-20.0f * static_cast<float>(call), 0, -30)));
             s.touched.insert(s.make(Vector3(40, 0, 20.0f * static_cast<float>(call))));
         }},
        {"moves the first object it is handed to another cell",
         [elsewhere](S& s, size_t i, size_t call) {
             if (call == 1) s.move(i, elsewhere(s.places[i]));
         }},
        {"moves every object it is handed to another cell",
         [elsewhere](S& s, size_t i, size_t) { s.move(i, elsewhere(s.places[i])); }},
        {"makes an object at each of its first six calls",
         [](S& s, size_t, size_t call) {
             if (call <= 6) s.touched.insert(s.make(Vector3(-35.0f * static_cast<float>(call), 0, 15.0f * static_cast<float>(call))));
         }},
        {"deletes all but one object of a cell's parent, then makes enough objects to split it again and puts them in",
         [](S& s, size_t i, size_t call) {
             if (call == 1) s.refill(i, false);
         }},
        {"does so a level lower, in the quarter of the object it is handed",
         [](S& s, size_t i, size_t call) {
             if (call == 1) s.refill(i, true);
         }},
        {"does so in a search it starts",
         [](S& s, size_t, size_t call) {
             if (call == 1) s.run(s, &S::refillOnce, &s);
         }},
        {"empties the storage and fills it again",
         [](S& s, size_t, size_t call) {
             if (call != 2) return;
             globalObjectManager->removeObjects(globalObjectManager->storageByMask(s.type)->getTypeMask());
             std::vector<size_t> refused;
             for (const auto& [o, i] : s.live)
             {
                 // The land storage refuses objects once emptied: they are let go.
                 if (!globalObjectManager->addObject(o)) refused.push_back(i);
                 s.touched.insert(i);
             }
             for (size_t i : refused)
                 s.remove(i);
         }},
        {"adds storages to the manager and takes them out again",
         [](S&, size_t, size_t call) {
             if (call != 1) return;
             std::vector<viObjectStorage*> added;
             for (int k = 0; k < 20; ++k)
             {
                 added.push_back(new LinearStorage(0x40000000));
                 globalObjectManager->addStorage(added.back());
             }
             for (viObjectStorage* storage : added)
             {
                 globalObjectManager->removeStorage(storage);
                 storage->deleteThis();
             }
         }},
        {"starts a search that deletes every object of odd index",
         [](S& s, size_t, size_t call) {
             if (call == 1) s.run(s, &S::deleteOdd, &s);
         }},
    };
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        ClipVolumeBox volume = kind.fromHandle ? ClipVolumeBox(-999, -999, -999, -1, 999, -1)
                               : kind.wide     ? ClipVolumeBox(-2000, -2000, -2000, 2000, 2000, 2000)
                                               : ClipVolumeBox(-999, -999, -999, 999, 999, 999);
        for (const Layout& layout : layouts)
        {
            SCOPED_TRACE(layout.name);
            for (const Handler& handler : handlers)
            {
                SCOPED_TRACE(handler.name);
                viObjectManager_Implement* manager = createObjectManager(-1000, -1000, -1000, 1000, 1000, 1000);
                S s{kind.type, kind.balls, {}, {}, {}, {}, {}, nullptr, 0, nullptr, {}, false};
                s.run = [&kind, &volume](S& w, viSearchHandler h, void* data) {
                    viSearch_Implement search(&volume, h, data, nullptr, 0, kind.type);
                    if (!kind.fromHandle)
                    {
                        globalObjectManager->search(&search);
                        return;
                    }
                    // From the first ball held in the searched quarter, when one is left.
                    for (const auto& o : w.objects)
                        if (o && o->testVolume(volume) != clipOutside)
                        {
                            EXPECT_TRUE(static_cast<MovingBall*>(o.get())->search(&search));
                            return;
                        }
                };
                for (const Vector3& p : layout.places)
                    s.make(p);
                for (size_t i = layout.keep; i < layout.places.size(); ++i)
                    s.remove(i);
                s.touched.clear();
                s.change = handler.change;
                s.run(s, &S::take, &s);
                for (size_t i = 0; i < s.objects.size(); ++i)
                {
                    SCOPED_TRACE(i);
                    if (s.touched.count(i))
                        EXPECT_LE(s.offers[i], 1);
                    else
                        EXPECT_EQ(s.offers[i], s.objects[i] && s.objects[i]->testVolume(volume) != clipOutside ? 1 : 0);
                }
                // What the storage holds now, found by a search that changes nothing.
                s.change = nullptr;
                std::fill(s.offers.begin(), s.offers.end(), 0);
                s.run(s, &S::take, &s);
                for (size_t i = 0; i < s.objects.size(); ++i)
                    EXPECT_EQ(s.offers[i], s.objects[i] && s.objects[i]->testVolume(volume) != clipOutside ? 1 : 0) << i;
                s.objects.clear();
                manager->deleteThis();
            }
        }
    }
}

// The tree is not packed again while a search walks it: a handler that changes a quarter of a
// packed tree and starts a search would otherwise free the block the outer walk reads.
TEST_F(StorageTest, ShapeTreeIsNotPackedAgainDuringAWalk)
{
    // 8 objects wider than the root stay its entries; 32 small ones fill its quarters.
    const Box3 world = box(0, 0, 0, 1000, 0, 1000);
    std::vector<Box3> boxes;
    for (int i = 0; i < 8; ++i)
        boxes.push_back(box(-10.0f - static_cast<float>(i), 0, -10, 1010, 1, 1010));
    for (int i = 0; i < 32; ++i)
    {
        const float x = 20.0f + 30.0f * static_cast<float>(i), z = 30.0f * static_cast<float>(i % 8) + 10.0f;
        boxes.push_back(box(x, 0, z, x + 5, 1, z + 5));
    }
    std::vector<viObject*> inner;
    const ChangingTree::Change change = [&inner](ChangingTree& t, size_t call) {
        if (call != 1) return;
        for (size_t i = 8; i < 20; ++i)
            t.remove(i);
        ClipVolumeBox all(-2000, -2000, -2000, 2000, 2000, 2000);
        std::vector<viObject*> items(64);
        viSearch_Implement search(&all, nullptr, nullptr, items.data(), 64, -1);
        t.tree.search(&search, clipIntersect);
        inner.assign(items.begin(), items.begin() + search.getCount());
    };
    const Box3 everything = box(-2000, -2000, -2000, 2000, 2000, 2000);
    const auto [taken, layout] = takenWhileChanging(world, boxes, change, everything, Walk::packed);
    std::vector<size_t> expected;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (i < 8 || i >= 20) expected.push_back(i);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(inner.size(), 28u);
    EXPECT_EQ(layout.substr(0, 4), "(28 ");
}

TEST_F(StorageTest, ShapeTreeSplitKeepsWideAndStraddlingObjectsRight)
{
    ShapeQuadTree root(0, 1000, 0, 1000);
    // Straddles the centre: an entry of all four children after the split.
    BoxObject* centre = add(2, box(490, 0, 490, 510, 5, 510));
    // Wider than a child (500) but not than the root: passed down into the children it meets.
    BoxObject* wide = add(2, box(100, 0, 100, 700, 5, 300));
    // Wider than the root: stays an entry of the root.
    BoxObject* huge = add(2, box(-100, 0, 100, 1100, 5, 200));
    root.insert(centre);
    root.insert(wide);
    root.insert(huge);
    for (int i = 0; i < 8; ++i)
        root.insert(add(2, box(10.0f + i, 0, 10, 11.0f + i, 1, 11)));
    ASSERT_TRUE(root.hasChildren());
    EXPECT_TRUE(root.findEntry(static_cast<uint32_t>(huge->getId())));
    EXPECT_EQ(root.entries().size(), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(root.child(i)->findEntry(static_cast<uint32_t>(centre->getId()))) << i;
    EXPECT_TRUE(root.child(0)->findEntry(static_cast<uint32_t>(wide->getId())));
    EXPECT_TRUE(root.child(2)->findEntry(static_cast<uint32_t>(wide->getId())));
    EXPECT_FALSE(root.child(1)->findEntry(static_cast<uint32_t>(wide->getId())));
    const QuadStatistics st = root.statistics();
    EXPECT_GT(st.references, st.count);
}

TEST_F(StorageTest, ShapeTreeCoveredCellsAndMerging)
{
    ShapeQuadTree root(0, 1000, 0, 1000);
    std::vector<BoxObject*> small;
    for (int i = 0; i < 11; ++i)
    {
        small.push_back(add(2, box(10.0f + i, 0, 10, 11.0f + i, 1, 11)));
        root.insert(small.back());
    }
    ASSERT_TRUE(root.hasChildren());
    // Covers child 1 (x 0..500, z 500..1000) wholly, up to the root's edges, and meets child 3
    // partly.
    BoxObject* cover = add(2, box(0, 0, 490, 600, 4, 1000));
    root.insert(cover);
    const auto* e1 = root.child(1)->findEntry(static_cast<uint32_t>(cover->getId()));
    const auto* e3 = root.child(3)->findEntry(static_cast<uint32_t>(cover->getId()));
    ASSERT_TRUE(e1 && e3);
    EXPECT_TRUE(e1->covered);
    EXPECT_FALSE(e3->covered);

    EXPECT_TRUE(root.remove(cover));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(root.remove(small[static_cast<size_t>(i)]));
    EXPECT_EQ(root.count(), 1);
    EXPECT_FALSE(root.hasChildren());
    ASSERT_EQ(root.entries().size(), 1u);
    EXPECT_FALSE(root.entries().front().covered);
    EXPECT_FALSE(root.remove(small[0]));
}

TEST_F(StorageTest, ShapeTreeSplitsOnlyCellsWiderThan100)
{
    ShapeQuadTree root(0, 150, 0, 80);
    for (int i = 0; i < 40; ++i)
        root.insert(add(2, box(1.0f + i, 0, 1, 1.5f + i, 1, 1.5f)));
    ASSERT_TRUE(root.hasChildren());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(root.child(i)->hasChildren()) << i;
    EXPECT_EQ(root.child(0)->maxX(), 75.0f);
    EXPECT_EQ(root.child(0)->maxZ(), 40.0f);
}

TEST_F(StorageTest, ShapeTreeDepthStaysBoundedForAnyBox)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float half;  // the root spans -half..half on x and z
        Box3 object;
        int maxLevel;
    };
    const std::vector<Case> cases = {
        // Boxes that would meet every child at every level stay entries of the root.
        {"NaN box", 1.0e6f, box(nan, nan, nan, nan, nan, nan), 2},
        {"infinite box", 1.0e6f, box(inf, 0, inf, inf, 1, inf), 2},
        {"box reaching infinity", 1.0e6f, box(-inf, 0, 5, 6, 1, 6), 2},
        // Objects stacked at one spot in a root far wider than the world: the split stops at the
        // deepest level however wide the cells still are there.
        {"stacked in a huge root", 1.0e38f, box(5, 0, 5, 6, 1, 6), ShapeQuadTree::maxLevels},
        // The world box of the object manager splits to cells of at most 100 before the bound.
        {"stacked in the world box", 1.0e6f, box(5, 0, 5, 6, 1, 6), 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeQuadTree root(-c.half, c.half, -c.half, c.half);
        std::vector<BoxObject*> added;
        for (int i = 0; i < 50; ++i)
        {
            added.push_back(add(2, c.object));
            root.insert(added.back());
        }
        const QuadStatistics st = root.statistics();
        EXPECT_EQ(st.count, 50);
        EXPECT_EQ(st.maxlevel, c.maxLevel);
        EXPECT_LE(st.nodes, 4 * c.maxLevel);
        for (BoxObject* o : added) EXPECT_TRUE(root.remove(o));
        EXPECT_EQ(root.count(), 0);
    }
}

// Far from the origin a cell's middle plus its half may round short of the cell's end: the high
// children end where their cell ends, so that a search meeting an object only at that end finds it.
TEST_F(StorageTest, ShapeTreeChildrenEndWhereTheirCellEnds)
{
    // Over +-6e8 the cell x, z -537304640..-536718720 ends 32 beyond its children's halving.
    const float end = -536718720.0f;
    struct Kind
    {
        const char* name;
        int32_t type;
    };
    const Kind kinds[] = {{"shape storage", 0x2}, {"land storage", 0x1}};
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        viObjectManager_Implement* manager = createObjectManager(-6e8f, -6e8f, -6e8f, 6e8f, 6e8f, 6e8f);
        std::vector<viObject*> all;
        // Enough objects in the cell to split it and the cells above it.
        for (int i = 0; i < 10; ++i)
        {
            const float at = -537000000.0f + 1000.0f * static_cast<float>(i);
            all.push_back(add(k.type, box(at, 0, at, at + 1, 1, at + 1)));
        }
        BoxObject* edge = add(k.type, box(end - 64, 0, end - 64, end, 1, end));
        all.push_back(edge);
        ClipVolumeBox v(end, -10, end - 64, end + 64, 10, end);
        ASSERT_EQ(scenetest::bruteForce(all, v, -1), std::set<viObject*>{edge});
        std::vector<viObject*> items(16);
        const int32_t n = manager->query(&v, items.data(), 16, k.type);
        EXPECT_EQ(std::set<viObject*>(items.begin(), items.begin() + n), std::set<viObject*>{edge});
        objects.clear();
        manager->deleteThis();
    }
    // The children of every cell meet at its middle and end at its edges.
    ShapeQuadTree root(-6e8f, 6e8f, -6e8f, 6e8f);
    for (int i = 0; i < 40; ++i)
    {
        const float at = end - 100.0f * static_cast<float>(i);
        root.insert(add(2, box(at, 0, at, at + 1, 1, at + 1)));
    }
    std::vector<const ShapeQuadTree*> cells{&root};
    int split = 0;
    while (!cells.empty())
    {
        const ShapeQuadTree* n = cells.back();
        cells.pop_back();
        if (!n->hasChildren()) continue;
        ++split;
        SCOPED_TRACE(n->minX());
        EXPECT_EQ(n->child(0)->minX(), n->minX());
        EXPECT_EQ(n->child(0)->maxX(), n->child(2)->minX());
        EXPECT_EQ(n->child(2)->maxX(), n->maxX());
        EXPECT_EQ(n->child(0)->minZ(), n->minZ());
        EXPECT_EQ(n->child(0)->maxZ(), n->child(1)->minZ());
        EXPECT_EQ(n->child(1)->maxZ(), n->maxZ());
        for (int i = 0; i < 4; ++i)
            cells.push_back(n->child(i));
    }
    EXPECT_GT(split, 20);
}

TEST_F(StorageTest, ShapeTreeKeepsObjectsOutsideItsRectangle)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 6);
    BoxObject* outside = add(2, box(5000, 0, 5000, 5001, 1, 5001));
    s.AddObject(outside);
    for (int i = 0; i < 20; ++i)
        s.AddObject(add(2, box(10.0f + i, 0, 10, 11.0f + i, 1, 11)));
    ClipVolumeBox v(4990, -10, 4990, 5010, 10, 5010);
    EXPECT_EQ(found(s, v), std::set<viObject*>{outside});
    EXPECT_TRUE(s.RemoveObject(outside));
}

// An object that reaches past the root's rectangle is found by a search that meets only the part
// outside, and one whose height is not a number by a search above or below the tree's heights,
// whether unrelated objects split the root before or after it came, in the tree built one object
// at a time, a level at a time and saved.
TEST_F(StorageTest, ShapeTreeFindsObjectsStraddlingItsRectangle)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Box3 object;
        Box3 query;
    };
    const Case cases[] = {
        {"past max x", box(990, 0, 400, 1010, 2, 420), box(1002, -1, 405, 1008, 1, 410)},
        {"past min x", box(-10, 0, 600, 10, 2, 620), box(-8, -1, 605, -2, 1, 610)},
        {"past max z", box(300, 0, 995, 320, 2, 1003), box(305, -1, 1001, 310, 1, 1002)},
        {"past min z", box(700, 0, -30, 720, 2, 5), box(705, -1, -20, 710, 1, -1)},
        {"past a corner", box(980, 0, 980, 1020, 2, 1020), box(1005, -1, 1005, 1010, 1, 1010)},
        {"NaN height", box(400, nan, 400, 420, nan, 420), box(405, 100, 405, 410, 200, 410)},
        {"NaN top", box(400, 0, 400, 420, nan, 420), box(405, 100, 405, 410, 200, 410)},
    };
    const Box3 world = box(0, 0, 0, 1000, 0, 1000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClipVolumeBox q(c.query.min.x, c.query.min.y, c.query.min.z, c.query.max.x, c.query.max.y, c.query.max.z);
        for (bool beforeTheSplit : {true, false})
        {
            SCOPED_TRACE(beforeTheSplit ? "came before the split" : "came after the split");
            ShapeQuadTree single(world.min.x, world.max.x, world.min.z, world.max.z);
            ShapeQuadStorage levels(world, 6);
            const auto take = [&](BoxObject* o) {
                single.insert(o);
                levels.AddObject(o);
            };
            BoxObject* straddling = add(2, c.object);
            if (beforeTheSplit)
            {
                take(straddling);
                EXPECT_EQ(found(levels, q), std::set<viObject*>{straddling});
            }
            for (int i = 0; i < 11; ++i)
            {
                const float x = 100.0f + 80.0f * static_cast<float>(i), z = 100.0f + 70.0f * static_cast<float>(i);
                take(add(2, box(x, 0, z, x + 5, 1, z + 5)));
            }
            if (!beforeTheSplit) take(straddling);
            ASSERT_TRUE(single.hasChildren());
            ASSERT_TRUE(levels.getRoot()->hasChildren());

            std::vector<viObject*> items(32);
            viSearch_Implement search(&q, nullptr, nullptr, items.data(), 32, -1);
            single.search(&search, clipIntersect);
            EXPECT_EQ(std::vector<viObject*>(items.begin(), items.begin() + search.getCount()),
                      std::vector<viObject*>{straddling});
            EXPECT_EQ(found(levels, q), std::set<viObject*>{straddling});
            const std::string image = savedtree::image(*levels.getRoot(), 6);
            ShapeQuadFileStorage saved;
            ASSERT_TRUE(saved.attachSceneImage(image.data(), static_cast<uint32_t>(image.size()), "image"));
            EXPECT_EQ(found(saved, q), std::set<viObject*>{straddling});

            EXPECT_TRUE(single.remove(straddling));
            EXPECT_TRUE(levels.RemoveObject(straddling));
            EXPECT_EQ(levels.GetCount(), 11);
            EXPECT_TRUE(found(levels, q).empty());
        }
    }
}

namespace
{
bool emptyStorage(viObject*, viSearch*, void* data)
{
    static_cast<ShapeQuadStorage*>(data)->RemoveObjects(6);
    return true;
}
} // namespace

// A handler that empties the storage ends what the search takes; the storage is usable after.
TEST_F(StorageTest, ShapeStorageEmptiedByASearchHandler)
{
    ShapeQuadStorage s(box(-500, 0, -300, 700, 0, 900), 6);
    for (int i = 0; i < 40; ++i)
        s.AddObject(add(2, box(-400.0f + 25 * i, 0, -200.0f + 20 * i, -390.0f + 25 * i, 3, -185.0f + 20 * i)));
    ClipVolumeBox all(-1000, -10, -1000, 1000, 10, 1000);
    ASSERT_EQ(found(s, all).size(), 40u);
    viSearch_Implement search(&all, &emptyStorage, &s, nullptr, 0, -1);
    s.GetObjects(&search);
    EXPECT_EQ(search.getCount(), 1);
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_TRUE(found(s, all).empty());
    BoxObject* again = add(2, box(10, 0, 10, 12, 1, 12));
    s.AddObject(again);
    EXPECT_EQ(found(s, all), std::set<viObject*>{again});
}

TEST_F(StorageTest, ShapeStorageRemoveObjectsNeedsItsExactMask)
{
    ShapeQuadStorage s(box(0, 0, 0, 1000, 0, 1000), 9);
    s.AddObject(add(1, box(1, 0, 1, 2, 1, 2)));
    s.RemoveObjects(0xFFFF);
    EXPECT_EQ(s.GetCount(), 1);
    s.RemoveObjects(9);
    EXPECT_EQ(s.GetCount(), 0);
    char line[128];
    s.Report(line);
    EXPECT_STREQ(line, "\tShapeQuadStorage is empty\n");
}

TEST_F(StorageTest, ShapeTreeDump)
{
    testing_support::TempDir dir;
    ShapeQuadTree root(0, 1000, 0, 1000);
    BoxObject* a = add(2, box(1, 0, 1, 2, 1, 2));
    BoxObject* b = add(2, box(-10, 0, -10, 2000, 3, 2000));
    root.insert(a);
    root.insert(b);
    std::string path = dir.path() + "/dump.txt";
    {
        platform::AtomicFileWriter w(path);
        root.dump(w.file(), 0);
        ASSERT_TRUE(w.commit());
    }
    const std::string text = readText(path);
    const std::string expected = "(0, 0)\nObjCount:\t2\nX: 0.000000 - 1000.000000\nY: 0.000000 - 3.000000\n"
                                 "Z: 0.000000 - 1000.000000\nLocal(2)\n{\n\t" +
                                 std::to_string(a->getId()) + ", false\n\t" + std::to_string(b->getId()) +
                                 ", false\n}\n";
    EXPECT_EQ(text, expected);
}

// ---- saved trees ----

namespace
{
bool acceptAll(int32_t, void*)
{
    return true;
}

class SavedTreeTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        std::mt19937 rng(11);
        // Covers a cell two levels down, so the trees hold a covered entry.
        BoxObject* cover = add(2, box(-1000, 0, -1000, -400, 5, -400));
        memory.AddObject(cover);
        all.push_back(cover);
        for (int i = 0; i < 300; ++i)
        {
            BoxObject* o = add(2, scenetest::randomBox(rng, 900, i % 10 == 0 ? 400 : 30));
            memory.AddObject(o);
            all.push_back(o);
        }
        ASSERT_GT(memory.getRoot()->statistics().maxlevel, 2);
        csfPath = dir.path() + "/scene.csf";
        const std::string bytes = savedtree::csf(*memory.getRoot(), 6);
        ASSERT_TRUE(platform::writeFileAtomic(csfPath, bytes.data(), bytes.size()));
        imageBytes = savedtree::image(*memory.getRoot(), 6);
    }
    testing_support::TempDir dir;
    ShapeQuadStorage memory{box(-1000, 0, -1000, 1000, 0, 1000), 6};
    std::vector<viObject*> all;
    std::string csfPath;
    std::string imageBytes;
    const uint32_t stamp[2] = {0, 0};
};
} // namespace

TEST_F(SavedTreeTest, SearchesInPlaceMatchTheMemoryTreeAndBruteForce)
{
    ShapeQuadFileStorage fromCsf;
    ASSERT_TRUE(fromCsf.openCsf(csfPath.c_str(), stamp));
    ShapeQuadFileStorage fromImage;
    ASSERT_TRUE(fromImage.attachSceneImage(imageBytes.data(), static_cast<uint32_t>(imageBytes.size()), "image"));
    EXPECT_EQ(fromCsf.getTypeMask(), 6);
    EXPECT_EQ(fromImage.GetCount(), 301);
    EXPECT_EQ(fromCsf.GetCount(), 301);
    std::mt19937 rng(5);
    for (int q = 0; q < 60; ++q)
    {
        SCOPED_TRACE(q);
        const Box3 b = scenetest::randomBox(rng, 1000, q % 3 == 0 ? 600 : 120);
        ClipVolumeBox v(b.min.x, b.min.y - 20, b.min.z, b.max.x, b.max.y, b.max.z);
        const std::set<viObject*> expected = scenetest::bruteForce(all, v, -1);
        EXPECT_EQ(found(memory, v), expected);
        EXPECT_EQ(found(fromCsf, v), expected);
        EXPECT_EQ(found(fromImage, v), expected);
    }
    ClipVolumeBox everything(-2000, -2000, -2000, 2000, 2000, 2000);
    const QuadStatistics st = memory.getRoot()->statistics();
    EXPECT_EQ(fromCsf.GetObjectsFiltered(&everything, &acceptAll, nullptr), st.references);
    EXPECT_EQ(fromImage.GetObjectsFiltered(&everything, &acceptAll, nullptr), st.references);

    char a[256], b[256], c[256];
    memory.Report(a);
    fromCsf.Report(b);
    fromImage.Report(c);
    const std::string fileLine = std::string("\tShapeQuadFileStorage") + (a + std::strlen("\tShapeQuadStorage"));
    EXPECT_EQ(b, fileLine);
    EXPECT_EQ(c, fileLine);
}

TEST_F(SavedTreeTest, DumpsOfTheSavedTreesEqualTheMemoryTreeDump)
{
    ShapeQuadFileStorage fromCsf;
    ASSERT_TRUE(fromCsf.openCsf(csfPath.c_str(), stamp));
    const std::string m = dir.path() + "/memory.txt", f = dir.path() + "/file.txt";
    ASSERT_EQ(memory.Dump(m.c_str()), 1);
    ASSERT_EQ(fromCsf.Dump(f.c_str()), 1);
    EXPECT_EQ(readText(f), readText(m));
    EXPECT_NE(readText(m).find(", true\n"), std::string::npos);
    EXPECT_EQ(fromCsf.Dump((dir.path() + "/missing/x.txt").c_str()), 0);
}

TEST_F(SavedTreeTest, SavedTreesAreReadOnly)
{
    ShapeQuadFileStorage s;
    worldtest::AssertCapture asserts;
    EXPECT_FALSE(s.AddObject(all[0]));
    EXPECT_FALSE(s.RemoveObject(all[0]));
    EXPECT_TRUE(asserts.saw("false"));
    char line[128];
    s.Report(line);
    EXPECT_STREQ(line, "\tShapeQuadFileStorage is empty\n");
    ClipVolumeBox v(-1, -1, -1, 1, 1, 1);
    EXPECT_EQ(s.GetObjectsFiltered(&v, &acceptAll, nullptr), 0);
}

TEST_F(SavedTreeTest, WithoutARegistryTheWalkFindsNothing)
{
    ShapeQuadFileStorage s;
    ASSERT_TRUE(s.openCsf(csfPath.c_str(), stamp));
    RegisterManager* registry = globalRegisterManager;
    globalRegisterManager = nullptr;
    ClipVolumeBox v(-2000, -2000, -2000, 2000, 2000, 2000);
    const size_t n = found(s, v).size();
    globalRegisterManager = registry;
    EXPECT_EQ(n, 0u);
}

TEST_F(SavedTreeTest, DamagedFilesRaiseErrors)
{
    const std::string good = savedtree::csf(*memory.getRoot(), 6);
    auto rootAt = [&](const std::string& b) {
        int32_t r;
        std::memcpy(&r, &b[32], 4);
        return static_cast<size_t>(r);
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than its header", good.substr(0, 20), "try outside file access"});
    std::string rootOutside = good;
    savedtree::put<int32_t>(rootOutside, 32, static_cast<int32_t>(good.size()));
    cases.push_back({"root outside", rootOutside, "try outside file access"});
    std::string itemsOutside = good;
    savedtree::put<int32_t>(itemsOutside, rootAt(good) + 40, 1 << 20);
    cases.push_back({"items outside", itemsOutside, "bad quad tree items"});
    std::string childOutside = good;
    int32_t table;
    std::memcpy(&table, &good[rootAt(good) + 36], 4);
    savedtree::put<int32_t>(childOutside, rootAt(good) + static_cast<size_t>(table), 0x7fff0000);
    cases.push_back({"child outside", childOutside, "bad quad tree child"});
    std::string cycle = good;
    int32_t firstChild;
    std::memcpy(&firstChild, &good[rootAt(good) + static_cast<size_t>(table)], 4);
    const size_t child = rootAt(good) + static_cast<size_t>(firstChild);
    // The first child gets a child table whose entries all lead back to the root.
    const size_t back = savedtree::grow(cycle, 16);
    for (int i = 0; i < 4; ++i)
        savedtree::put<int32_t>(cycle, back + 4 * i, static_cast<int32_t>(rootAt(good)) - static_cast<int32_t>(child));
    savedtree::put<int32_t>(cycle, child + 36, static_cast<int32_t>(back) - static_cast<int32_t>(child));
    cases.push_back({"cycle", cycle, "bad quad tree"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/bad.csf";
        ASSERT_TRUE(platform::writeFileAtomic(path, c.bytes.data(), c.bytes.size()));
        ShapeQuadFileStorage s;
        try
        {
            s.openCsf(path.c_str(), stamp);
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::string(e.message()).find(c.message), std::string::npos) << e.message();
        }
        EXPECT_EQ(s.GetCount(), 0);
    }
    ShapeQuadFileStorage s;
    EXPECT_FALSE(s.openCsf((dir.path() + "/none.csf").c_str(), stamp));
    EXPECT_THROW(s.attachSceneImage(imageBytes.data(), 40, "short"), misc::error);
}

// ---- LandObjectStorage ----

TEST_F(StorageTest, LandStorageKeepsItsObjectsUntilReset)
{
    LandObjectStorage s(box(-1000, -1000, -1000, 1000, 1000, 1000));
    BoxObject* o = add(1, box(1, 0, 1, 2, 1, 2));
    EXPECT_TRUE(s.AddObject(o));
    EXPECT_EQ(s.GetCount(), 1);
    char line[256];
    s.Report(line);
    EXPECT_STREQ(line, "\tShapeQuadStorage: count=1 nodes=1 references=1 maxlevel=1 per_node=1\n");
    ClipVolumeBox v(0, 0, 0, 3, 3, 3);
    EXPECT_EQ(found(s, v), std::set<viObject*>{o});

    enableLandStorageBypass();
    EXPECT_TRUE(s.AddObject(add(1, box(5, 0, 5, 6, 1, 6))));
    disableLandStorageBypass();
    EXPECT_EQ(s.GetCount(), 1);

    s.RemoveObjects(1);
    EXPECT_EQ(s.GetCount(), 1);
    s.RemoveObjects(0xFFFF);
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_FALSE(s.isInitialised());
    EXPECT_FALSE(s.AddObject(o));
    EXPECT_FALSE(s.RemoveObject(o));
    s.Report(line);
    EXPECT_STREQ(line, "LandObjectStorage is not initialized\n");
    EXPECT_EQ(s.loadedFileStorage(), nullptr);
}

namespace
{
// A flat box that a test moves while it is out of the storage.
class MovableBox : public viObjectFlatShape
{
public:
    MovableBox(int32_t type, const Box3& b) : viObjectFlatShape(0), volume(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z)
    {
        setType(type);
    }
    ~MovableBox() override { setType(0); }
    const Position* getPosition(double) override { return &position_; }
    ClipVolume* getFlatVolume() override { return &volume; }
    ClipVolumeBox volume;

private:
    Position position_;
};

// One storage and its objects; two of them are built alike so that a search that changes its
// storage can be run the plain way in one and the virtual way in the other.
struct MovingScene
{
    explicit MovingScene(const std::vector<Box3>& boxes) : storage(box(0, 0, 0, 1000, 0, 1000), 6)
    {
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            objects.push_back(std::make_unique<MovableBox>(i % 3 ? 2 : 4, boxes[i]));
            storage.AddObject(objects.back().get());
        }
    }
    ~MovingScene()
    {
        for (auto& o : objects) storage.RemoveObject(o.get());
    }
    void move(size_t i, const Box3& b)
    {
        MovableBox* o = objects[i].get();
        storage.RemoveObject(o);
        o->volume = ClipVolumeBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        storage.AddObject(o);
    }
    size_t indexOf(viObject* o) const
    {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].get() == o) return i;
        return SIZE_MAX;
    }
    ShapeQuadStorage storage;
    std::vector<std::unique_ptr<MovableBox>> objects;
};

struct MovingRun
{
    MovingScene* scene;
    std::vector<size_t> offered;
    bool moveOffered;
};

// Takes every object; moves every third one it is offered far off and back in beside where it was.
bool moveWhileSearching(viObject* o, viSearch*, void* data)
{
    auto* r = static_cast<MovingRun*>(data);
    const size_t i = r->scene->indexOf(o);
    r->offered.push_back(i);
    if (r->moveOffered && r->offered.size() % 3 == 0)
    {
        const Box3 b = r->scene->objects[i]->volume.bounds();
        r->scene->move(i, box(b.min.x + 7.0f, b.min.y, b.min.z - 3.0f, b.max.x + 7.0f, b.max.y, b.max.z - 3.0f));
    }
    return true;
}
} // namespace

// Boxes that are not finite, empty, inverted or outside the tree, boxes moved between searches and
// during them, and queries of the same kinds: the plain box search takes what the objects' own
// visits take.
TEST_F(StorageTest, ShapeTreeBoxSearchMatchesOwnVisitsForOddAndMovingBoxes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<Box3> boxes;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0.0f, 980.0f), edge(0.0f, 40.0f);
    for (int i = 0; i < 600; ++i)
    {
        const float x = pos(rng), z = pos(rng), e = edge(rng);
        boxes.push_back(box(x, 0, z, x + e, e * 0.2f, z + e));
    }
    for (const Box3& b : {box(nan, 0, 10, 20, 1, 20), box(10, 0, 10, nan, 1, 20), box(10, nan, 10, 20, nan, 20),
                          box(-inf, 0, 100, inf, 1, 110), box(300, -inf, 300, 301, inf, 301), box(500, 0, 500, 500, 0, 500),
                          box(600, 1, 600, 590, 0, 590), box(-50, 0, -50, 1050, 1, 1050), box(2000, 0, 2000, 2010, 1, 2010),
                          box(999.999f, 0, 999.999f, 1000.0f, 0, 1000.0f), box(inf, 0, inf, inf, 0, inf)})
        boxes.push_back(b);
    const Box3 queries[] = {box(100, -1, 200, 700, 5, 640),  box(500, 0, 500, 500, 0, 500),
                            box(0, -inf, 0, 1000, inf, 1000), box(nan, 0, 0, 1000, 1, 1000),
                            box(-inf, -inf, -inf, inf, inf, inf), box(250, 0.5f, 250, 260, 0.5f, 900),
                            box(600, 0, 600, 590, 1, 590),   box(1000, -1, 1000, 3000, 1, 3000)};
    MovingScene plainScene(boxes), virtualScene(boxes);
    for (int round = 0; round < 4; ++round)
        for (const Box3& q : queries)
            for (bool moveOffered : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "round " << round << " query " << (&q - queries) << " moving "
                                                << moveOffered);
                ClipVolumeBox volume(q.min.x, q.min.y, q.min.z, q.max.x, q.max.y, q.max.z);
                MovingRun a{&plainScene, {}, moveOffered}, b{&virtualScene, {}, moveOffered};
                viSearch_Implement plain(&volume, &moveWhileSearching, &a, nullptr, 0, 6);
                plainScene.storage.GetObjects(&plain);
                VirtualVisitSearch reference(&volume, &moveWhileSearching, &b, nullptr, 0, 6);
                virtualScene.storage.GetObjects(&reference);
                ASSERT_EQ(a.offered, b.offered);
                if (&q == queries)
                {
                    EXPECT_FALSE(a.offered.empty());
                }
                EXPECT_EQ(plain.getCount(), reference.getCount());
                // Between searches some objects move, in both scenes alike.
                for (size_t i = static_cast<size_t>(round); i < boxes.size(); i += 37)
                {
                    const Box3 now = plainScene.objects[i]->volume.bounds();
                    const Box3 to = box(now.min.z, now.min.y, now.min.x, now.max.z, now.max.y, now.max.x);
                    plainScene.move(i, to);
                    virtualScene.move(i, to);
                }
            }
}

namespace
{
// Counts every offer the walk makes, taken or not.
class CountingSearch : public viSearch_Implement
{
public:
    CountingSearch(ClipVolume* v, viSearchHandler h, void* d) : viSearch_Implement(v, h, d, nullptr, 0, -1) {}
    bool visit(viObject* o, bool whole) override
    {
        ++offers;
        return viSearch_Implement::visit(o, whole);
    }
    size_t offers = 0;
};

// Handed one of its drivers, splits the cell x, z 0..1000 with eleven objects and merges it again
// by taking them out; handed the last driver, fills that cell with many objects.
struct MergingOften
{
    ShapeQuadTree* tree;
    std::function<BoxObject*(float, float)> make;
    std::set<viObject*> drivers;
    int many = 0;
    bool nested = false;
    int calls = 0;
    void cycle()
    {
        const bool last = ++calls == static_cast<int>(drivers.size());
        std::vector<BoxObject*> made;
        for (int k = 0; k < (last ? many : 11); ++k)
        {
            const float x = 100.0f + 0.5f * static_cast<float>(k % 1000), z = 100.0f + static_cast<float>(k / 1000);
            made.push_back(make(x, z));
            tree->insert(made.back());
        }
        if (!last)
            for (BoxObject* b : made)
                tree->remove(b);
    }
    static bool handle(viObject* o, viSearch*, void* data)
    {
        auto* m = static_cast<MergingOften*>(data);
        if (!m->drivers.count(o)) return true;
        if (!m->nested)
        {
            m->cycle();
            return true;
        }
        // A search of its own over the driver, whose handler does the change.
        const Box3 b = static_cast<BoxObject*>(o)->getFlatVolume()->bounds();
        ClipVolumeBox around(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        viSearch_Implement inner(&around, &cycleOnce, m, nullptr, 0, -1);
        m->tree->search(&inner, clipIntersect);
        return true;
    }
    static bool cycleOnce(viObject*, viSearch* search, void* data)
    {
        static_cast<MergingOften*>(data)->cycle();
        search->stop();
        return true;
    }
};
} // namespace

// A handler that merges the same cell again and again, then fills it: the search still costs in
// proportion to what it takes, each object offered a few times at most.
TEST_F(StorageTest, ShapeTreeSearchCostStaysLinearWhenAHandlerMergesOften)
{
    const int drivers = 200, many = 2000;
    for (const bool nested : {false, true})
    {
        SCOPED_TRACE(nested ? "in searches the handler starts" : "in the handler");
        ShapeQuadTree root(-1000, 1000, -1000, 1000);
        MergingOften m;
        m.tree = &root;
        m.make = [this](float x, float z) { return add(2, box(x, 0, z, x + 0.25f, 1, z + 0.25f)); };
        m.many = many;
        m.nested = nested;
        for (int i = 0; i < drivers; ++i)
        {
            const float x = -900.0f + 2.0f * static_cast<float>(i % 400), z = -900.0f + 2.0f * static_cast<float>(i / 400);
            BoxObject* b = add(2, box(x, 0, z, x + 0.5f, 1, z + 0.5f));
            root.insert(b);
            m.drivers.insert(b);
        }
        ClipVolumeBox all(-2000, -2000, -2000, 2000, 2000, 2000);
        {
            // Packs the tree.
            viSearch_Implement first(&all, nullptr, nullptr, nullptr, 0, -1);
            root.search(&first, clipIntersect);
        }
        CountingSearch s(&all, &MergingOften::handle, &m);
        root.search(&s, clipIntersect);
        EXPECT_EQ(s.getCount(), drivers + many);
        EXPECT_LE(s.offers, 3u * static_cast<size_t>(drivers + many));
    }
}
