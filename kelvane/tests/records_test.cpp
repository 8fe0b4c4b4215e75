// The normal build kept as compact records: the scene image it saves is byte for byte the one that
// live objects save, and it steps aside whenever live objects are needed.
#include "KelvaneTestSupport.h"

#include "kelvane/Source/ObjectCreation.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/demo/DemoTree.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/LandSceneRecords.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/tests/ShapeTableSupport.h"
#include "world/tests/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

namespace
{
// Shapes with a model, a large one, one whose life is 0 (its world box is a point), one without
// a model file, and seating by the terrain's default.
const char* const shapeTable =
    "StructureTable\n{\n"
    " default { life = 100; }\n"
    " house { file = \"house.cmd\"; name = \"house\"; positioning = \"NO\"; }\n"
    " tower { file = \"tower.cmd\"; name = \"tower\"; }\n"
    " bridge { file = \"bridge.cmd\"; name = \"bridge\"; positioning = \"NO\"; }\n"
    " ruin { file = \"ruin.cmd\"; name = \"ruin\"; life = 0; positioning = \"NO\"; }\n"
    " plain { name = \"plain\"; positioning = \"NO\"; }\n"
    "}\n";

// Reads the file in binary mode so every byte takes part in the comparison; a file that cannot be
// opened reads as an empty string, which the size check in the test then rejects.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object to place: its shape name as the shape table spells it, its x and z offset from the
// centre of square (10, 16), and its turn about the vertical axis in radians.
struct Placed
{
    const char* shape;
    float dx, dz;
    float turn;
};

// A box search after loading the image, and the placement it must find.
struct Beyond
{
    // The box handed to queryBox; it touches only the part of the footprint that lies outside the
    // world box.
    Box3 query;
    // Index into the case's placements; the id that the live list's entry at this index received
    // is the one the search must return.
    size_t placement;
};

// placements is a function, so each case builds its list only when the test reaches it; a case
// with no searches skips the loading step.
struct Case
{
    const char* name;
    std::function<std::vector<Placed>()> placements;
    std::vector<Beyond> searches;
};

// Lays out n objects in rows of 60, step apart, from offset (-3000, -1500); each i with i % 7 == 3
// is a tower, the rest houses. For example rows(3000, 30) puts i = 61 at (30 - 3000, 30 - 1500) =
// (-2970, -1470) and makes 50 rows; rows(1200, 4) makes 20 rows only 236 units wide.
std::vector<Placed> rows(int n, float step)
{
    std::vector<Placed> out;
    for (int i = 0; i < n; ++i)
        out.push_back({i % 7 == 3 ? "tower" : "house", static_cast<float>(i % 60) * step - 3000.0f,
                       static_cast<float>(i / 60) * step - 1500.0f, 0.0f});
    return out;
}

std::vector<Placed> mixed()
{
    // A fixed seed gives the same 1500 placements on every run, so an image that differs can be
    // reproduced.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> at(-4500.0f, 4500.0f), angle(0.0f, 6.2831853f);
    // "unknown" has no row in the shape table and "plain" has no model file, so both paths must
    // agree on how such entries are counted.
    const char* const shapes[] = {"house", "tower", "bridge", "ruin", "plain", "unknown"};
    std::vector<Placed> out;
    // i % 6 takes the six names in turn, 250 of each; the braced list draws x, then z, then the
    // angle from the one generator, in that order.
    for (int i = 0; i < 1500; ++i) out.push_back({shapes[i % 6], at(rng), at(rng), angle(rng)});
    // Two at one spot, and objects on the square's middle lines, where the cells meet.
    out.push_back({"house", 100.0f, 100.0f, 0.0f});
    out.push_back({"bridge", 100.0f, 100.0f, 0.0f});
    // The z offset runs from -700 (i = 0) to 743 (i = 39) in steps of 37, all at x offset 0.
    for (int i = 0; i < 40; ++i) out.push_back({"house", 0.0f, static_cast<float>(i) * 37.0f - 700.0f, 0.0f});
    // Off the terrain, and outside the world's rectangle, where the tree's root keeps it.
    out.push_back({"tower", 40000.0f, 0.0f, 0.0f});
    // 2.5e6 from the square's centre lies past the 1e6 half-size of the world box that makeWorld
    // creates.
    out.push_back({"house", 2.5e6f, 0.0f, 0.0f});
    return out;
}

// A placement at the world point (x, z).
Placed atWorld(const char* shape, float x, float z)
{
    // Subtracts the same centre that listOf adds back, so the entry lands at world (x, z) itself.
    const Vector3 c = squareCenter(SquareKey(10, 16));
    return {shape, x - c.x, z - c.z, 0.0f};
}

// Rows that split the tree, then houses (20 by 10) whose origins lie inside the world box and
// whose footprints reach past it.
std::vector<Placed> rowsAnd(std::vector<Placed> edge)
{
    // The 200 row placements come first, so the edge placements passed in get indices 200 and up,
    // the ones the cases' searches name.
    std::vector<Placed> out = rows(200, 30.0f);
    out.insert(out.end(), edge.begin(), edge.end());
    return out;
}

// The house model spans -10..10 in x and -5..5 in z: centred at x 1e6 it reaches 1000010, so the
// query 1000002..1000008 meets only the part past the edge; at x -999995 it reaches -1000005, met
// by -1000004..-1000001; at z 999998 it reaches 1000003, met by z 1000001..1000002.
const Case cases[] = {
    {"nothing", [] { return std::vector<Placed>(); }, {}},
    {"one house", [] { return std::vector<Placed>{{"house", 10.0f, -20.0f, 0.0f}}; }, {}},
    {"rows of houses several cells deep", [] { return rows(3000, 30.0f); }, {}},
    {"dense rows closer than an object", [] { return rows(1200, 4.0f); }, {}},
    {"mixed shapes, turns and unknown names", mixed, {}},
    {"a house centred on the world's +x edge", [] { return rowsAnd({atWorld("house", 1e6f, 2500.0f)}); },
     {{worldtest::box(1000002.0f, 0, 2499.0f, 1000008.0f, 100, 2501.0f), 200}}},
    {"origins inside, footprints past -x and +z",
     [] { return rowsAnd({atWorld("house", -999995.0f, 2500.0f), atWorld("house", 2500.0f, 999998.0f)}); },
     {{worldtest::box(-1000004.0f, 0, 2499.0f, -1000001.0f, 100, 2501.0f), 200},
      {worldtest::box(2499.0f, 0, 1000001.0f, 2501.0f, 100, 1000002.0f), 201}}},
};

// SetUp prepares the shape table, models and terrain once per test; makeWorld replaces the
// registry and object manager, so one case can build a world, save, and start again from nothing.
class SceneRecords : public testing::Test
{
protected:
    void SetUp() override
    {
        tables.write("objects.sht", shapeTable);
        // An assert in SetUp stops the test; the captured output is attached so a table that fails
        // to load shows its messages.
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        resources.models["HOUSE.CMD"] = &house;
        resources.models["TOWER.CMD"] = &tower;
        resources.models["BRIDGE.CMD"] = &bridge;
        // The ruin uses the house's model; it differs from the house only in its table row.
        resources.models["RUIN.CMD"] = &house;
        ASSERT_TRUE(demo::writeTerrain(dir / "land.sqr", 9, 12, 15, 17, 10.0f));
        // The scene images are saved under this folder, which must exist before saveScene writes
        // to it.
        dir.mkdir("Vudur/Terrain/Scenes");
        // The dispatch is owned here and set as the global one before the surface is created
        // through it; TearDown clears both globals again.
        dispatch.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch.get());
        landscape::lSurface* surface = dispatch->createSurface();
        surface->open(nullptr, (dir / "land.sqr").c_str());
        setLandSurface(surface);
    }
    void TearDown() override
    {
        // The world is dropped first, while the surface and dispatch it was made with are still
        // set.
        dropWorld();
        setLandSurface(nullptr);
        setTerraDispatch(nullptr);
    }
    void makeWorld()
    {
        // Any previous world goes first, so each world starts with an empty registry; its box runs
        // from -1e6 to 1e6 on every axis.
        dropWorld();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    void dropWorld()
    {
        // Each pointer is cleared after deleteThis, so a second call, as from TearDown after
        // makeWorld, does nothing.
        if (manager) manager->deleteThis();
        manager = nullptr;
        if (globalRegisterManager) globalRegisterManager->deleteThis();
        globalRegisterManager = nullptr;
    }
public:
    // The land storage is the one the manager returns for mask 9, the same mask queryBox is given
    // in the load check.
    LandObjectStorage& land() { return *dynamic_cast<LandObjectStorage*>(manager->storageByMask(9)); }

    // Each entry gets its shape name and a placement turned by p.turn about y, with X = (cos, 0,
    // -sin) and Z = (sin, 0, cos), so a turn of 0 gives the unit axes; the origin stands at height
    // 10 over the square's centre plus the offset.
    SceneObjectList listOf(const std::vector<Placed>& placements)
    {
        const Vector3 c = squareCenter(SquareKey(10, 16));
        SceneObjectList list;
        for (const Placed& p : placements)
        {
            SceneObjectEntry& e = list.emplace_back();
            e.shapeName = p.shape;
            const float cs = std::cos(p.turn), sn = std::sin(p.turn);
            e.placement = Position(Vector3(cs, 0, -sn), Vector3(0, 1, 0), Vector3(sn, 0, cs),
                                   Vector3(c.x + p.dx, 10.0f, c.z + p.dz));
        }
        return list;
    }
    // Links from the first and last entries to one file, as the road importer makes them.
    static SceneLinkList linksOf(SceneObjectList& list)
    {
        SceneLinkList links;
        if (list.empty()) return links;
        for (SceneObjectEntry* e : {&list.front(), &list.back()})
            links.push_back({{SceneLinkEnd::Object, "", e}, {SceneLinkEnd::File, "network", nullptr}});
        return links;
    }
    // Converts each link collectLinks returns into the ObjectLink pair that saveScene and
    // saveRecords take, field by field; it is called after creation or recording, once the entries
    // carry their ids.
    static std::vector<ObjectLink> saved(const SceneLinkList& links)
    {
        std::vector<ObjectLink> out;
        for (const kelvane::SavedLink& l : kelvane::collectLinks(links))
            out.push_back({{l.first.kind, l.first.name, l.first.id}, {l.second.kind, l.second.name, l.second.id}});
        return out;
    }

    worldtest::OutputCapture out;
    testing_support::TempDir dir;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    // The house's box spans 20 in x and 10 in z, the footprint the edge searches rely on.
    worldtest::FakeModel house{worldtest::box(-10, 0, -5, 10, 8, 5), 12.0f};
    worldtest::FakeModel tower{worldtest::box(-4, -1, -4, 4, 30, 4), 30.0f};
    worldtest::FakeModel bridge{worldtest::box(-300, 0, -6, 300, 5, 6), 301.0f};
    std::unique_ptr<lTerraDispatchImpl> dispatch;
    viObjectManager_Implement* manager = nullptr;
};
} // namespace

// Each case is built twice from the same placements in a fresh world: once as live objects saved
// by saveScene, once as records saved by saveRecords; the two files must match byte for byte, with
// equal counts and ids.
TEST_F(SceneRecords, SaveTheImageThatLiveObjectsSave)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The placements are made once and used for both worlds, so both paths see the same list.
        const std::vector<Placed> placements = c.placements();

        makeWorld();
        SceneObjectList live = listOf(placements);
        SceneLinkList liveLinks = linksOf(live);
        const kelvane::CreationCounts liveCounts = kelvane::createSceneObjects(manager, live);
        const std::string livePath = dir / "Vudur/Terrain/Scenes/live.bsf";
        ASSERT_TRUE(manager->saveScene(livePath.c_str(), 0, saved(liveLinks)));

        makeWorld();
        SceneObjectList compact = listOf(placements);
        SceneLinkList compactLinks = linksOf(compact);
        kelvane::CreationCounts counts;
        // A null result would mean the recording path refused this list, which the second test
        // covers.
        std::unique_ptr<LandSceneRecords> records = kelvane::recordSceneObjects(manager, compact, counts);
        ASSERT_NE(records, nullptr);
        const std::string compactPath = dir / "Vudur/Terrain/Scenes/compact.bsf";
        ASSERT_TRUE(land().saveRecords(compactPath.c_str(), *records, saved(compactLinks)));

        EXPECT_EQ(counts.created, liveCounts.created);
        EXPECT_EQ(counts.notCreated, liveCounts.notCreated);
        EXPECT_EQ(counts.fixed, 0);
        auto a = live.begin();
        // Both lists come from the same placements, so they have the same length and a advances in
        // step with b; each entry's id must match its live twin.
        for (auto b = compact.begin(); b != compact.end(); ++a, ++b) ASSERT_EQ(a->id, b->id);
        const std::string expected = readAll(livePath), got = readAll(compactPath);
        // The size floor keeps two empty or unreadable files from passing as equal.
        ASSERT_GT(expected.size(), 64u);
        EXPECT_TRUE(expected == got) << "the images differ (" << expected.size() << " and " << got.size() << " bytes)";

        // Each image loaded: a search that meets only the part of a footprint past the world's
        // edge finds that object.
        if (c.searches.empty()) continue;
        // loadScene gets only a file name, so the working directory moves to the temp folder for
        // the rest of this case and is restored when the iteration ends.
        const testing_support::ScopedCwd cwd(dir.path());
        for (const char* image : {"live.bsf", "compact.bsf"})
        {
            SCOPED_TRACE(image);
            // A fresh world for each image, so objects loaded from the other image cannot be
            // found.
            makeWorld();
            ASSERT_TRUE(land().loadScene(image));
            for (const Beyond& b : c.searches)
            {
                // Room for eight results though exactly one id is expected, so a second object
                // found shows up in ids.
                std::vector<viObject*> items(8);
                const int32_t n = manager->queryBox(b.query.min, b.query.max, items.data(), 8, 9);
                std::vector<int32_t> ids;
                for (int32_t i = 0; i < n; ++i) ids.push_back(items[static_cast<size_t>(i)]->getId());
                EXPECT_EQ(ids, std::vector<int32_t>{std::next(live.begin(), static_cast<ptrdiff_t>(b.placement))->id});
            }
        }
    }
}

// For each way of needing live objects, recordSceneObjects must return null and leave every
// entry's id as it found it.
TEST_F(SceneRecords, StepAsideWhenLiveObjectsAreNeeded)
{
    struct Refusal
    {
        const char* name;
        std::function<void(SceneRecords&, SceneObjectList&)> arrange;
    };
    const Refusal refusals[] = {
        {"an entry carries a saved id", [](SceneRecords&, SceneObjectList& list) { list.back().id = 5; }},
        {"the registry already holds a land object",
         [](SceneRecords& t, SceneObjectList&) {
             // A land object made in the registry before recording starts.
             ASSERT_NE(t.manager->createObject("house", Position(), 1, 0), nullptr);
         }},
        {"the land storage takes no objects", [](SceneRecords& t, SceneObjectList&) { t.land().RemoveObjects(9); }},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.name);
        makeWorld();
        SceneObjectList list = listOf({{"house", 0, 0, 0}, {"tower", 50, 0, 0}});
        r.arrange(*this, list);
        // The ids are read after arrange, so a preset id of 5 is part of what must stay unchanged.
        const std::vector<int32_t> before{list.front().id, list.back().id};
        kelvane::CreationCounts counts;
        EXPECT_EQ(kelvane::recordSceneObjects(manager, list, counts), nullptr);
        EXPECT_EQ((std::vector<int32_t>{list.front().id, list.back().id}), before);
    }
}
