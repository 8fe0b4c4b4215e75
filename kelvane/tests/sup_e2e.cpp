// The surface-parts mode (-sup) run as a process on generated trees: the square walk's rows, the
// exit codes, the written file, and the runs that write none.
#include "kelvane/tests/ConfigEdit.h"
#include "image/include/MappedFile.h"
#include "landscape/include/lSurfaceParts.h"
#include "math/SquareGrid.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
struct SupRun
{
    int exitCode;
    std::string out;
};

SupRun kelvane(const TempDir& dir, const std::vector<std::string>& args)
{
    static TempDir registry;
    setenv("KELVANE_REGISTRY_DIR", registry.path().c_str(), 1);
    auto r = runProcess(KELVANE_TOOL, args, dir.path());
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return {r.exitCode, r.out};
}

// The x and z extent of a part's vertices around the square's centre, in world coordinates.
struct Extent
{
    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f, y = 0;
};
Extent extentOf(const SquareGeometry& g, int16_t x, int16_t z, int32_t first, int32_t count)
{
    Vector3 c;
    squareCenter(SquareKey(x, z), c, 0);
    Extent e;
    for (int32_t i = first; i < first + count; ++i)
    {
        const Vector3& v = g.vertices[i];
        e.minX = std::min(e.minX, v.x + c.x);
        e.maxX = std::max(e.maxX, v.x + c.x);
        e.minZ = std::min(e.minZ, v.z + c.z);
        e.maxZ = std::max(e.maxZ, v.z + c.z);
        e.y = v.y;
    }
    return e;
}

// What the tool prints after its land start-up.
std::string afterLand(const std::string& out)
{
    const std::string mark = "InitLand...\n";
    const size_t at = out.find(mark);
    return at == std::string::npos ? std::string() : out.substr(at + mark.size());
}
} // namespace

TEST(SurfacePartsMode, WalksTheTerrainRowsAndWritesTheFile)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));

    // No saved scene: the run fails on it and writes nothing.
    SupRun missing = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
    EXPECT_EQ(missing.exitCode, 3) << missing.out;
    EXPECT_EQ(afterLand(missing.out), "Error: scene file demo.bsf not found\nError: scene demo.bsf not found: neither "
                                      "VUDUR\\TERRAIN\\SCENES\\demo.bsf nor Vudur\\Terrain\\demo.bsf.dmf can be read\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.sup"));

    // A built scene: squares where objects stand print ".", each row ends with its x.
    SupRun build = kelvane(dir, {"Kelvane.cfg"});
    ASSERT_TRUE(std::filesystem::exists(dir / "demo.bsf")) << build.out;
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    SupRun full = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "scene.sup"});
    EXPECT_EQ(full.exitCode, 1) << full.out;
    EXPECT_EQ(full.out.find("ModelManager: can't find"), std::string::npos) << full.out;
    // The demo terrain spans squares 9 to 12 by 15 to 17; the merge's own progress follows.
    const std::string walk = afterLand(full.out);
    EXPECT_EQ(walk.substr(0, walk.find("Kelvan")), ".\n9..\n10.\n11\n12") << walk;
    EXPECT_EQ(full.out.find("Save scene"), std::string::npos);
    // An empty output name has no file to write to: a refusal, not a walk that ends as written.
    SupRun unnamed = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", ""});
    EXPECT_EQ(unnamed.exitCode, 3) << unnamed.out;
    EXPECT_EQ(afterLand(unnamed.out), "Error: the surface-parts file needs a name\n") << unnamed.out;

    // The demo's footprints: houses low (vis 1.5), the tower high (vis 3), the bridge high at twice
    // its 60 by 12 box. The bridge on the border z = 0 stands in (10, 15) and (10, 16).
    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open((dir / "scene.sup").c_str(), file);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->levels.size(), 2);
    EXPECT_EQ(root->named.size(), 0);
    auto cell = [&](int level, int16_t x, int16_t z) -> const lSurfaceCell* {
        const auto* link = root->levels[level].cell(SquareKey(x, z));
        return link ? link->get() : nullptr;
    };
    const lSurfaceCell* low = cell(0, 10, 16);
    ASSERT_NE(low, nullptr);
    ASSERT_EQ(low->parts.size(), 2);
    // Three houses: 12 vertices, 6 triangles, each 20 by 10 on the ground at 10.
    const SquarePart& houses = low->parts[0].part;
    EXPECT_EQ(houses.vertexCount, 12);
    EXPECT_EQ(houses.triangleCount, 6);
    EXPECT_STREQ(houses.material->name, "Building_map");
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        const Extent e = extentOf(*houses.geometry.get(), 10, 16, houses.firstVertex + 4 * k, 4);
        EXPECT_NEAR(e.maxX - e.minX, 20.0f, 1e-2f);
        EXPECT_NEAR(e.maxZ - e.minZ, 10.0f, 1e-2f);
        EXPECT_NEAR((e.minX + e.maxX) / 2, 120.0f + 40.0f * float(k), 1e-2f);
        EXPECT_NEAR((e.minZ + e.maxZ) / 2, 150.0f, 1e-2f);
        EXPECT_NEAR(e.y, 10.0f, 1e-2f);
    }
    // The tower (8 by 8 at its base 0, sunk) and the bridge (120 by 24 at 25).
    const SquarePart& high = low->parts[1].part;
    ASSERT_EQ(high.vertexCount, 8);
    const SquareGeometry& tall = *high.geometry.get();
    Extent tower = extentOf(tall, 10, 16, high.firstVertex, 4);
    Extent bridge = extentOf(tall, 10, 16, high.firstVertex + 4, 4);
    if (tower.maxX - tower.minX > 10) std::swap(tower, bridge);
    EXPECT_NEAR(tower.maxX - tower.minX, 8.0f, 1e-2f);
    EXPECT_NEAR((tower.minZ + tower.maxZ) / 2, 260.0f, 1e-2f);
    EXPECT_NEAR(tower.y, 0.0f, 1e-2f);
    EXPECT_NEAR(bridge.minX, -10.0f, 1e-2f);
    EXPECT_NEAR(bridge.maxX, 110.0f, 1e-2f);
    EXPECT_NEAR(bridge.minZ, -12.0f, 1e-2f);
    EXPECT_NEAR(bridge.maxZ, 12.0f, 1e-2f);
    EXPECT_NEAR(bridge.y, 25.0f, 1e-2f);
    // (10, 15) holds the bridge alone, high; (11, 16) one house, low.
    ASSERT_NE(cell(0, 10, 15), nullptr);
    ASSERT_EQ(cell(0, 10, 15)->parts.size(), 1);
    EXPECT_EQ(cell(0, 10, 15)->parts[0].part.vertexCount, 4);
    ASSERT_NE(cell(0, 11, 16), nullptr);
    ASSERT_EQ(cell(0, 11, 16)->parts.size(), 1);
    EXPECT_EQ(cell(0, 11, 16)->parts[0].part.vertexCount, 4);
    EXPECT_EQ(cell(0, 9, 15), nullptr);
    // Level 1 holds the high parts; a cell equal to one of level 0 is shared, not copied.
    const lSurfaceCell* bridgeOnly = cell(1, 10, 15);
    ASSERT_NE(bridgeOnly, nullptr);
    EXPECT_EQ(bridgeOnly, cell(0, 10, 15));
    const lSurfaceCell* highOnly = cell(1, 10, 16);
    ASSERT_NE(highOnly, nullptr);
    ASSERT_EQ(highOnly->parts.size(), 1);
    EXPECT_EQ(highOnly->parts[0].part.geometry.get(), high.geometry.get());
    EXPECT_EQ(cell(1, 11, 16), nullptr);
}

TEST(SurfacePartsMode, WithoutTerrainTheFileIsNotWritten)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    // The scene stays; the configuration loses "landfile2".
    tree.withLand = false;
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find("Error: no terrain surface (\"landfile2\") to take the squares from; out.sup not written\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.sup"));
}

// Footprints are model boxes, and models load only through the renderer: without it the mode says
// so and the earlier file stays.
TEST(SurfacePartsMode, WithoutTheRendererTheEarlierFileStays)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    const std::string withRenderer = dir.read("Kelvane.cfg");
    for (const std::string block : {"", "DisplayMode\r\n{\r\n    resolution = {320, 0};\r\n}\r\n"})
    {
        SCOPED_TRACE(block);
        std::string config = withRenderer;
        ASSERT_TRUE(kelvanetest::replaceDisplayMode(config, block));
        dir.write("Kelvane.cfg", config);
        dir.write("out.sup", "earlier parts");
        SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_NE(r.out.find("renderer->initialize failed\nInitLand...\nError: the surface-parts builder needs the "
                             "renderer, which did not start; out.sup is not written\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("ModelManager:"), std::string::npos) << r.out;
        EXPECT_TRUE(dir.read("out.sup") == "earlier parts");
    }
}

// A scene where no object makes a footprint has nothing to write: the format has no empty file, so
// none is written, an earlier file stays, and the exit code says so.
TEST(SurfacePartsMode, NoFootprintWritesNoFile)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // Drawn objects need a user name and vis of at least 1.01; the sign has no model at all.
    tree.shapeKeys["house"] = "drawonmap = true; vis = 1.5;";
    tree.shapeKeys["tower"] = "drawonmap = true; username = \"tower\"; vis = 1.0; positioning = \"NO\";";
    tree.shapeKeys["bridge"] = "drawonmap = false; username = \"bridge\"; vis = 1.5; positioning = \"NO\";";
    tree.shapeKeys["sign"] = "drawonmap = true; username = \"sign\"; vis = 2.0;";
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    dir.write("out.sup", "earlier parts");
    for (const char* name : {"out.sup", "new.sup"})
    {
        SCOPED_TRACE(name);
        SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", name});
        EXPECT_EQ(r.exitCode, 4) << r.out;
        // The walk still shows the squares where objects stand.
        EXPECT_EQ(afterLand(r.out), std::string(".\n9..\n10.\n11\n12\nNo object of demo.bsf makes a footprint; ") +
                                        name + " is not written\n")
            << r.out;
    }
    EXPECT_TRUE(dir.read("out.sup") == "earlier parts");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.sup"));

    // Without a shape table no object has a shape: the line names the folder.
    std::filesystem::remove(dir / "Vudur/objects.sht");
    SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
    EXPECT_EQ(r.exitCode, 4) << r.out;
    EXPECT_NE(r.out.find("\nNo object of demo.bsf makes a footprint; out.sup is not written\nError: Vudur\\ holds no "
                         "shape table (no .sht file other than shadows.sht)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(dir.read("out.sup") == "earlier parts");
}
