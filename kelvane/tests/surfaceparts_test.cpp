// The surface-parts mode over the real object manager and terrain, with models from a fake
// resource manager: the file read back part by part.
#include "kelvane/Source/SurfacePartsBuilder.h"

#include "landscape/include/lSurface.h"
#include "landscape/include/lSurfaceParts.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/demo/DemoTree.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/viObjectManager_Implement.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/tests/ShapeTableSupport.h"
#include "world/tests/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace
{
// Houses are low, towers high, bridges high at twice their box; lamps are below the visibility
// threshold and signs are not drawn on the map.
const char* const shapeTable =
    "StructureTable\n{\n"
    " default { life = 100; }\n"
    " house { file = \"house.cmd\"; drawonmap = true; username = \"house\"; vis = 1.5; positioning = \"NO\"; }\n"
    " tower { file = \"tower.cmd\"; drawonmap = true; username = \"tower\"; vis = 3.0; positioning = \"NO\"; }\n"
    " bridge { file = \"bridge.cmd\"; drawonmap = true; username = \"bridge\"; vis = 1.2; positioning = \"NO\"; }\n"
    " lamp { file = \"lamp.cmd\"; drawonmap = true; username = \"lamp\"; vis = 1.0; positioning = \"NO\"; }\n"
    " sign { file = \"sign.cmd\"; drawonmap = false; username = \"sign\"; vis = 5.0; positioning = \"NO\"; }\n"
    "}\n";

class SurfacePartsMode : public testing::Test
{
protected:
    void SetUp() override
    {
        tables.write("objects.sht", shapeTable);
        ASSERT_TRUE(tables.load()) << worldtest::OutputCapture::text();
        resources.models["HOUSE.CMD"] = &house;
        resources.models["TOWER.CMD"] = &tower;
        resources.models["BRIDGE.CMD"] = &bridge;
        resources.models["LAMP.CMD"] = &house;
        resources.models["SIGN.CMD"] = &house;
        ASSERT_TRUE(demo::writeTerrain(dir / "land.sqr", 9, 12, 15, 17, 10.0f));
        dispatch.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch.get());
        landscape::lSurface* surface = dispatch->createSurface();
        surface->open(nullptr, (dir / "land.sqr").c_str());
        setLandSurface(surface);
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    void TearDown() override
    {
        if (manager) manager->deleteThis();
        if (globalRegisterManager) globalRegisterManager->deleteThis();
        globalRegisterManager = nullptr;
        setLandSurface(nullptr);
        setTerraDispatch(nullptr);
    }

    // An object at (dx, dz) from the centre of square (x, z), turned by `turns` quarter turns.
    void place(const char* shape, int x, int z, float dx, float dz, int turns = 0)
    {
        const Vector3 c = squareCenter(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
        const float cs = std::round(std::cos(turns * 1.5707963f)), sn = std::round(std::sin(turns * 1.5707963f));
        const Position at(Vector3(cs, 0, -sn), Vector3(0, 1, 0), Vector3(sn, 0, cs), Vector3(c.x + dx, 10.0f, c.z + dz));
        ASSERT_NE(manager->createObject(shape, at, 1, 0), nullptr) << shape;
    }

    worldtest::OutputCapture out;
    testing_support::TempDir dir;
    worldtest::ShapeTableFolder tables;
    worldtest::FakeResourceManager resources;
    worldtest::FakeModel house{worldtest::box(-10, 0, -5, 10, 8, 5), 12.0f};
    worldtest::FakeModel tower{worldtest::box(-4, -1, -4, 4, 30, 4), 30.0f};
    worldtest::FakeModel bridge{worldtest::box(-30, 0, -6, 30, 5, 6), 31.0f};
    std::unique_ptr<lTerraDispatchImpl> dispatch;
    viObjectManager_Implement* manager = nullptr;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SurfacePartsMode, FootprintsOfARegionAreMergedPerSquareAndLevel)
{
    place("house.cmd", 10, 16, 100, 200);
    place("house.cmd", 10, 16, -300, 0);
    place("house.cmd", 10, 16, 2000, -1500);
    place("tower.cmd", 10, 16, 0, 0);
    place("lamp.cmd", 10, 16, 500, 500);
    place("sign.cmd", 10, 16, 700, 500);
    place("house.cmd", 11, 16, 0, 0, 1);
    place("bridge.cmd", 11, 16, -1000, 40);
    place("tower.cmd", 12, 17, 10, 10);
    place("tower.cmd", 12, 17, -10, -10);
    place("lamp.cmd", 9, 15, 0, 0);

    const std::string path = dir / "region.sup";
    ASSERT_EQ(kelvane::BuildSurfaceParts(manager, "none.bsf", path.c_str()), kelvane::SurfacePartsResult::Written);
    // Squares with objects print "."; rows end with their x; then the merge's progress.
    const std::string& text = worldtest::OutputCapture::text();
    // Five distinct cells: level 1 of (12, 17) equals its level 0.
    const std::string walk = ".\n9.\n10.\n11.\n12Kelvan\n.....";
    ASSERT_GE(text.size(), walk.size());
    EXPECT_EQ(text.substr(text.size() - walk.size()), walk) << text;

    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->levels.size(), 2);
    EXPECT_EQ(root->dumpLevel(0), "10, 16 - 13, 18\n*.\n*.\n.*\n");
    EXPECT_EQ(root->dumpLevel(1), "10, 16 - 13, 18\n*.\n*.\n.*\n");
    EXPECT_EQ(root->named.size(), 0);
    auto cell = [&](unsigned level, int x, int z) -> const lSurfaceCell* {
        const auto* link = root->levels[static_cast<int32_t>(level)].cell(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
        return link ? link->get() : nullptr;
    };
    auto near = [](const Vector3& v, float x, float y, float z) {
        return std::fabs(v.x - x) < 1e-2f && std::fabs(v.y - y) < 1e-2f && std::fabs(v.z - z) < 1e-2f;
    };

    // (10, 16): three houses low, the tower high; the lamp and the sign are left out.
    const lSurfaceCell* a0 = cell(0, 10, 16);
    ASSERT_EQ(a0->parts.size(), 2);
    EXPECT_EQ(a0->parts[0].groupCode, 2);
    EXPECT_EQ(a0->parts[0].part.vertexCount, 12);
    EXPECT_EQ(a0->parts[0].part.triangleCount, 6);
    EXPECT_EQ(a0->parts[1].part.vertexCount, 4);
    EXPECT_STREQ(a0->parts[0].part.material->name, "Building_map");
    const SquareGeometry& lowA = *a0->parts[0].part.geometry.get();
    EXPECT_TRUE(near(lowA.vertices[0], 90, 10, 195));
    EXPECT_TRUE(near(lowA.vertices[3], 110, 10, 205));
    EXPECT_TRUE(near(lowA.vertices[4], -310, 10, -5));
    EXPECT_EQ(lowA.triangles[5].b, 11);
    // The tower's quad lies at its box's bottom, 1 below its origin.
    EXPECT_TRUE(near(a0->parts[1].part.geometry->vertices[0], -4, 9, -4));
    ASSERT_EQ(cell(1, 10, 16)->parts.size(), 1);
    EXPECT_EQ(cell(1, 10, 16)->parts[0].part.geometry.get(), a0->parts[1].part.geometry.get());

    // (11, 16): the turned house low, the bridge high at twice its box.
    const lSurfaceCell* b0 = cell(0, 11, 16);
    ASSERT_EQ(b0->parts.size(), 2);
    const SquareGeometry& lowB = *b0->parts[0].part.geometry.get();
    EXPECT_TRUE(near(lowB.vertices[0], -5, 10, 10));
    EXPECT_TRUE(near(lowB.vertices[3], 5, 10, -10));
    const SquareGeometry& highB = *b0->parts[1].part.geometry.get();
    EXPECT_TRUE(near(highB.vertices[0], -1060, 10, 28));
    EXPECT_TRUE(near(highB.vertices[3], -940, 10, 52));

    // (12, 17): two towers, high only: one part at each level.
    ASSERT_EQ(cell(0, 12, 17)->parts.size(), 1);
    EXPECT_EQ(cell(0, 12, 17)->parts[0].part.vertexCount, 8);
    EXPECT_EQ(cell(0, 9, 15), nullptr);

    // The same scene writes the same bytes.
    const std::string again = dir / "again.sup";
    ASSERT_EQ(kelvane::BuildSurfaceParts(manager, "none.bsf", again.c_str()), kelvane::SurfacePartsResult::Written);
    EXPECT_TRUE(readAll(path) == readAll(again));
}

// A saved scene is read from its image records without live objects; the file and the walk's
// lines are those of the same scene searched through live objects.
TEST_F(SurfacePartsMode, ASavedSceneWritesWhatItsLiveObjectsWrite)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-5200.0f, 5200.0f);
    const char* const shapes[] = {"house.cmd", "tower.cmd", "bridge.cmd", "lamp.cmd", "sign.cmd"};
    // Many objects on and near the squares' borders, some on top of each other.
    for (int i = 0; i < 600; ++i)
        place(shapes[i % 5], 10 + i % 2, 16, i % 3 == 0 ? 4990.0f + static_cast<float>(i % 20) : at(rng), at(rng), i % 4);
    for (int i = 0; i < 12; ++i) place("house.cmd", 11, 17, 0, 0);
    testing_support::ScopedCwd cwd(dir.path());
    std::filesystem::create_directories(dir / "VUDUR/TERRAIN/SCENES");
    ASSERT_TRUE(manager->saveScene("VUDUR/TERRAIN/SCENES/scene.bsf", 0, {}));

    auto build = [&](bool withLiveObject, const char* name) {
        manager->deleteThis();
        globalRegisterManager->deleteThis();
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        // One object of this run, far from the squares, makes the search go through live objects.
        if (withLiveObject)
        {
            const Position far(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(9e5f, 0, 9e5f));
            lLandObject* object = manager->createLandObject(getShapeByName("house.cmd"), far, 1, 0);
            ASSERT_NE(object, nullptr);
            // Above the scene's ids, so that every object of the scene can still be made.
            ASSERT_TRUE(object->registerWithId(1, 1999999));
        }
        worldtest::OutputCapture::text().clear();
        ASSERT_EQ(kelvane::BuildSurfaceParts(manager, "scene.bsf", name), kelvane::SurfacePartsResult::Written);
        const int32_t held = globalRegisterManager->storageByMask(9)->GetCount();
        EXPECT_EQ(held, withLiveObject ? 601 + 12 : 0) << "objects made by the walk";
    };
    build(true, "live.sup");
    const std::string liveText = worldtest::OutputCapture::text();
    build(false, "records.sup");
    EXPECT_EQ(worldtest::OutputCapture::text(), liveText);
    const std::string live = readAll(dir / "live.sup");
    ASSERT_GT(live.size(), 1000u);
    EXPECT_TRUE(live == readAll(dir / "records.sup"));
}

// A model whose file failed to load answers a zero box; its object leaves no footprint.
TEST_F(SurfacePartsMode, AModelThatDidNotLoadLeavesNoFootprint)
{
    struct FailedModel : worldtest::FakeModel
    {
        FailedModel() : FakeModel(Box3(Vector3(0, 0, 0), Vector3(0, 0, 0)), 0.0f) {}
        int GetMaxStep() const override { return 0; }
    } failed;
    resources.models["HOUSE.CMD"] = &failed;
    place("house.cmd", 10, 16, 100, 200);
    place("tower.cmd", 10, 16, 0, 0);
    const std::string path = dir / "failed.sup";
    ASSERT_EQ(kelvane::BuildSurfaceParts(manager, "none.bsf", path.c_str()), kelvane::SurfacePartsResult::Written);
    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
    ASSERT_NE(root, nullptr);
    const auto* link = root->levels[0].cell(SquareKey(10, 16));
    ASSERT_NE(link, nullptr);
    const lSurfaceCell* cell = link->get();
    ASSERT_EQ(cell->parts.size(), 1);
    EXPECT_EQ(cell->parts[0].part.vertexCount, 4);
}

TEST_F(SurfacePartsMode, WithoutTerrainNothingIsWritten)
{
    setTerraDispatch(nullptr);
    const std::string path = dir / "none.sup";
    EXPECT_EQ(kelvane::BuildSurfaceParts(manager, "none.bsf", path.c_str()), kelvane::SurfacePartsResult::NoTerrain);
    EXPECT_TRUE(out.printed("Error: no terrain surface (\"landfile2\") to take the squares from; " + path + " not written\n"));
    EXPECT_FALSE(std::filesystem::exists(path));
}
} // namespace
