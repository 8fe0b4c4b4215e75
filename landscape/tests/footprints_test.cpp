// Building footprints per square: the shape tests, the quads, the square walk and the written file.
#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceFootprints.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace
{
std::string& console()
{
    static std::string text;
    return text;
}

void captureOutput(const char* text)
{
    console() += text;
}

class ConsoleCapture
{
public:
    ConsoleCapture() : saved_(pDPrintOutputProc)
    {
        console().clear();
        pDPrintOutputProc = captureOutput;
    }
    ~ConsoleCapture() { pDPrintOutputProc = saved_; }

private:
    DPrintOutputProc saved_;
};

// A building of the given vis and user name standing at world (x, z), turned by `turns` quarter
// turns about y; its model box spans (-w, 0, -d) to (w, h, d).
lFootprintObject building(float x, float z, float vis, const char* userName = "house", float w = 10, float d = 5,
                          int turns = 0)
{
    lFootprintObject o;
    o.drawOnMap = true;
    o.hasUserName = userName[0] != 0;
    o.userName = userName;
    o.vis = vis;
    o.hasModel = true;
    o.modelBox = Box3(Vector3(-w, 0, -d), Vector3(w, 12, d));
    const float c = std::round(std::cos(turns * 1.5707963f)), s = std::round(std::sin(turns * 1.5707963f));
    o.placement = Matrix4(Vector3(c, 0, -s), Vector3(0, 1, 0), Vector3(s, 0, c), Vector3(x, 3, z));
    return o;
}

class FootprintsTest : public testing::Test
{
protected:
    FootprintsTest() : arena_(4)
    {
        arena_.open("", 64 << 20);
        material_ = new (arena_) SurfaceMaterial("Building_map", "Building");
    }

    misc::ImageArena arena_;
    SurfaceMaterial* material_;
    std::vector<lSurfaceItem> items_;
};

TEST_F(FootprintsTest, ShapeTestsChooseNothingLowOrHigh)
{
    struct Case
    {
        const char* name;
        lFootprintObject object;
        int lowQuads, highQuads;
    };
    lFootprintObject hidden = building(0, 0, 5.0f);
    hidden.drawOnMap = false;
    lFootprintObject modelless = building(0, 0, 5.0f);
    modelless.hasModel = false;
    const Case cases[] = {
        {"vis 1.0 is never drawn", building(0, 0, 1.0f), 0, 0},
        {"vis 1.01 is low", building(0, 0, 1.01f), 1, 0},
        {"vis 2.99 is low", building(0, 0, 2.99f), 1, 0},
        {"vis 3.0 is high", building(0, 0, 3.0f), 0, 1},
        {"a bridge of vis 1.5 is high", building(0, 0, 1.5f, "bridge"), 0, 1},
        {"a bridge needs vis 1.01 too", building(0, 0, 1.0f, "bridge"), 0, 0},
        {"\"Bridge\" is no bridge", building(0, 0, 1.5f, "Bridge"), 1, 0},
        {"no user name", building(0, 0, 5.0f, ""), 0, 0},
        {"not on the map", hidden, 0, 0},
        {"no model", modelless, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        items_.clear();
        addSquareFootprints(SquareKey(10, 16), {c.object}, *material_, arena_, items_);
        ASSERT_EQ(items_.size(), static_cast<size_t>((c.lowQuads ? 1 : 0) + (c.highQuads ? 1 : 0)));
        for (const lSurfaceItem& item : items_)
        {
            EXPECT_EQ(item.id, 2);
            EXPECT_TRUE(item.key == SquareKey(10, 16));
            EXPECT_EQ(item.levelMask, c.lowQuads ? 1 : 3);
            EXPECT_EQ(item.part->triangleCount, 2);
            EXPECT_EQ(item.part->vertexCount, 4);
            EXPECT_EQ(item.part->material.get(), material_);
        }
    }
}

TEST_F(FootprintsTest, QuadCornersComeFromTheModelBoxThroughThePlacement)
{
    const SquareKey key(10, 16);
    Vector3 centre = squareCenter(key);
    lFootprintObject turned = building(centre.x + 100, centre.z + 200, 2.0f, "house", 10, 5, 1);
    lFootprintObject bridge = building(centre.x - 300, centre.z, 1.5f, "bridge", 10, 5, 0);
    addSquareFootprints(key, {turned, bridge}, *material_, arena_, items_);
    ASSERT_EQ(items_.size(), 2u);

    const SquareGeometry& low = *items_[0].part->geometry.get();
    ASSERT_EQ(low.vertices.size(), 4);
    // Model corners (-10, -5), (-10, 5), (10, -5), (10, 5) in that order, turned a quarter
    // ((x, z) -> (z, -x)) and moved to (100, 200) from the square's centre, at the box's min y.
    const Vector3 expected[4] = {{95, 3, 210}, {105, 3, 210}, {95, 3, 190}, {105, 3, 190}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(low.vertices[i].x, expected[i].x, 1e-3);
        EXPECT_NEAR(low.vertices[i].y, expected[i].y, 1e-3);
        EXPECT_NEAR(low.vertices[i].z, expected[i].z, 1e-3);
    }
    EXPECT_EQ(low.triangles[0].a, 0);
    EXPECT_EQ(low.triangles[1].a, 1);
    EXPECT_EQ(low.triangles[1].b, 3);
    EXPECT_EQ(low.triangles[1].c, 2);

    // The bridge's quad spans twice its model box.
    const SquareGeometry& high = *items_[1].part->geometry.get();
    EXPECT_EQ(items_[1].levelMask, 3);
    EXPECT_NEAR(high.vertices[0].x, -320, 1e-3);
    EXPECT_NEAR(high.vertices[3].x, -280, 1e-3);
    EXPECT_NEAR(high.vertices[3].z, 10, 1e-3);
}

TEST_F(FootprintsTest, EveryObjectOfACrowdedSquareIsKept)
{
    ConsoleCapture capture;
    // Past a hundred thousand objects: the last one still has its footprint.
    std::vector<lFootprintObject> many(100007, lFootprintObject());
    many[0] = building(0, 0, 2.0f);
    many.back() = building(300, 0, 2.0f);
    EXPECT_EQ(addSquareFootprints(SquareKey(-3, 4), many, *material_, arena_, items_), 1);
    ASSERT_EQ(items_.size(), 1u);
    EXPECT_EQ(items_[0].part->vertexCount, 8);
    EXPECT_NEAR(items_[0].part->geometry->vertices[4].x, 290 - squareCenter(SquareKey(-3, 4)).x, 1e-2);

    // More footprints than one part's 16-bit indices reach: further parts, none left out.
    items_.clear();
    std::vector<lFootprintObject> dense;
    for (int i = 0; i < 2 * footprintGroupCapacity + 3; ++i) dense.push_back(building(static_cast<float>(i % 1000), 0, 2.0f));
    dense.push_back(building(0, 0, 4.0f));
    EXPECT_EQ(addSquareFootprints(SquareKey(1, 2), dense, *material_, arena_, items_), 4);
    ASSERT_EQ(items_.size(), 4u);
    const int32_t expected[4] = {4 * footprintGroupCapacity, 4 * footprintGroupCapacity, 12, 4};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(items_[i].levelMask, i < 3 ? 1 : 3);
        EXPECT_EQ(items_[i].part->vertexCount, expected[i]);
        EXPECT_EQ(items_[i].part->triangleCount, expected[i] / 2);
        EXPECT_EQ(items_[i].part->geometry->vertices.size(), expected[i]);
    }
    EXPECT_NE(items_[0].part->geometry.get(), items_[1].part->geometry.get());
    EXPECT_EQ(items_[1].part->geometry->triangles[2 * footprintGroupCapacity - 1].b, static_cast<int16_t>(0xFFFF));
    // The last low footprint is object 2 * 16384 + 2, standing at x = 770.
    EXPECT_NEAR(items_[2].part->geometry->vertices[8].x, 770 - 10 - squareCenter(SquareKey(1, 2)).x, 1e-2);
    EXPECT_EQ(items_[2].part->geometry->triangles[5].b, 11);
    EXPECT_EQ(console(), "");
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A region of squares (0..3) by (0..2): buildings and bridges per square, some squares identical,
// square (2, 1) with objects that all fail, square (3, 2) empty.
std::map<std::pair<int, int>, std::vector<lFootprintObject>> region()
{
    std::map<std::pair<int, int>, std::vector<lFootprintObject>> objects;
    for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 3; ++z)
        {
            const Vector3 c = squareCenter(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
            auto& list = objects[{x, z}];
            if (x == 3 && z == 2) continue;
            if (x == 2 && z == 1)
            {
                list.push_back(building(c.x, c.z, 1.0f));
                continue;
            }
            // Squares of row 0 are alike; the others differ by their count.
            const int n = x == 0 ? 3 : 3 + x + z;
            for (int i = 0; i < n; ++i) list.push_back(building(c.x + 100.0f * i, c.z - 50.0f * i, i % 2 ? 1.5f : 4.0f));
            if (z == 1) list.push_back(building(c.x - 2000, c.z + 1000, 1.2f, "bridge", 40, 8, 1));
        }
    return objects;
}

TEST(FootprintsFile, RegionIsWalkedMergedAndReadBack)
{
    testing_support::TempDir dir;
    const auto objects = region();
    std::vector<SquareKey> queried;
    auto query = [&](SquareKey key, const Box3& volume, std::vector<lFootprintObject>& found) {
        queried.push_back(key);
        Box3 square;
        squareBox(key, square, 0);
        EXPECT_EQ(volume.min.x, square.min.x);
        EXPECT_EQ(volume.max.z, square.max.z);
        EXPECT_EQ(volume.min.y, -10000.0f);
        EXPECT_EQ(volume.max.y, 10000.0f);
        auto it = objects.find({key.x, key.z});
        if (it != objects.end()) found = it->second;
    };
    const std::string path = dir / "parts.sup";
    std::string first;
    {
        ConsoleCapture capture;
        buildSurfacePartsFile(SquareKey(0, 0), SquareKey(4, 3), query, path.c_str());
        first = console();
    }
    // One "." per square that had any object, rows ended by their x.
    EXPECT_EQ(first.substr(0, 16), "...\n0...\n1...\n2.");
    EXPECT_NE(first.find(".\n3Kelvan\n"), std::string::npos) << first;
    ASSERT_EQ(queried.size(), 12u);
    EXPECT_TRUE(queried[1] == SquareKey(0, 1));

    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->levels.size(), 2);
    EXPECT_EQ(root->dumpLevel(0), "0, 0 - 4, 3\n***\n***\n*.*\n**.\n");
    EXPECT_EQ(root->dumpLevel(1), "0, 0 - 4, 3\n***\n***\n*.*\n**.\n");
    EXPECT_EQ(root->named.size(), 0);

    // Row 0 squares are alike and share their cells.
    auto cell = [&](unsigned level, int x, int z) {
        return root->levels[static_cast<int32_t>(level)].cell(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)))->get();
    };
    EXPECT_EQ(cell(0, 0, 0), cell(0, 0, 2));
    for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 3; ++z)
        {
            if ((x == 2 && z == 1) || (x == 3 && z == 2)) continue;
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            const auto& list = objects.at({x, z});
            int low = 0, high = 0;
            for (const lFootprintObject& o : list) ++(footprintIsHigh(o) ? high : low);
            const lSurfaceCell* c0 = cell(0, x, z);
            const lSurfaceCell* c1 = cell(1, x, z);
            ASSERT_NE(c0, nullptr);
            ASSERT_NE(c1, nullptr);
            // Level 0: the low part (group 0x10002) then the high part (0x30002); level 1: the high.
            ASSERT_EQ(c0->parts.size(), 2);
            ASSERT_EQ(c1->parts.size(), 1);
            EXPECT_EQ(c0->parts[0].part.vertexCount, 4 * low);
            EXPECT_EQ(c0->parts[1].part.vertexCount, 4 * high);
            EXPECT_EQ(c1->parts[0].part.geometry.get(), c0->parts[1].part.geometry.get());
            EXPECT_STREQ(c0->parts[0].part.material->name, "Building_map");
            EXPECT_STREQ(c0->parts[0].part.material->name2, "Building");
            // The first building stands on the square's centre: its quad is (-10, -5) to (10, 5).
            const SquareGeometry& g = *c0->parts[1].part.geometry.get();
            EXPECT_NEAR(g.vertices[0].x, -10, 1e-3);
            EXPECT_NEAR(g.vertices[3].z, 5, 1e-3);
            EXPECT_NEAR(g.vertices[0].y, 3, 1e-3);
        }

    // A second run writes the same bytes.
    const std::string again = dir / "again.sup";
    {
        ConsoleCapture capture;
        buildSurfacePartsFile(SquareKey(0, 0), SquareKey(4, 3), query, again.c_str());
    }
    EXPECT_TRUE(readAll(path) == readAll(again));
}

// No footprint leaves nothing to merge: no file is written, and an earlier one stays as it was.
TEST(FootprintsFile, NothingToMergeWritesNoFile)
{
    testing_support::TempDir dir;
    const std::string path = dir / "empty.sup";
    ConsoleCapture capture;
    EXPECT_FALSE(buildSurfacePartsFile(SquareKey(5, 5), SquareKey(7, 6),
                                       [](SquareKey, const Box3&, std::vector<lFootprintObject>&) {}, path.c_str()));
    EXPECT_EQ(console(), "\n5\n6");
    EXPECT_FALSE(std::filesystem::exists(path));

    // Objects found but none drawn: "." for the square, still nothing to write.
    dir.write("empty.sup", "earlier");
    lFootprintObject undrawn;
    EXPECT_FALSE(buildSurfacePartsFile(SquareKey(5, 5), SquareKey(6, 6),
                                       [&](SquareKey, const Box3&, std::vector<lFootprintObject>& found) {
                                           found.push_back(undrawn);
                                       },
                                       path.c_str()));
    EXPECT_EQ(readAll(path), "earlier");
}

// Far out a square's centre is no float: the query volume of a square is its exact extent, border
// to border, so that neighbours meet where the lookups put the border.
TEST(FootprintsFile, FarSquaresAreQueriedOverTheirExactExtent)
{
    testing_support::TempDir dir;
    std::vector<Box3> volumes;
    ConsoleCapture capture;
    buildSurfacePartsFile(SquareKey(20010, 17), SquareKey(20012, 18),
                          [&](SquareKey, const Box3& volume, std::vector<lFootprintObject>&) { volumes.push_back(volume); },
                          (dir / "far.sup").c_str());
    ASSERT_EQ(volumes.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(volumes[i].min.x, 200000000.0f + 10000.0f * i);
        EXPECT_EQ(volumes[i].max.x, 200010000.0f + 10000.0f * i);
        EXPECT_EQ(volumes[i].min.z, 10000.0f);
        EXPECT_EQ(volumes[i].max.z, 20000.0f);
    }
}
} // namespace

namespace
{
// The file of a walk over (0, 0) to max whose query answers `objects(key)`.
std::string buildFile(const testing_support::TempDir& dir, const char* name, SquareKey max,
                      const std::function<std::vector<lFootprintObject>(SquareKey)>& objects)
{
    const std::string path = dir / name;
    ConsoleCapture capture;
    buildSurfacePartsFile(SquareKey(0, 0), max, [&](SquareKey key, const Box3&, std::vector<lFootprintObject>& found) {
        found = objects(key);
    }, path.c_str());
    return path;
}
} // namespace

TEST(FootprintsFile, CrowdedSquareKeepsEveryFootprint)
{
    testing_support::TempDir dir;
    const int32_t count = 2 * footprintGroupCapacity + 3;
    const Vector3 c = squareCenter(SquareKey(0, 0));
    const std::string path = buildFile(dir, "crowded.sup", SquareKey(1, 1), [&](SquareKey) {
        std::vector<lFootprintObject> list;
        for (int32_t i = 0; i < count; ++i)
            list.push_back(building(c.x + static_cast<float>(i % 200) * 40, c.z + static_cast<float>(i / 200) * 40, 2.0f));
        return list;
    });
    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
    ASSERT_NE(root, nullptr);
    const lSurfaceCell* cell = root->levels[0].cell(SquareKey(0, 0))->get();
    ASSERT_NE(cell, nullptr);
    // Each geometry holds what 16-bit indices reach; together they hold every footprint.
    ASSERT_EQ(cell->parts.size(), 3);
    int32_t vertices = 0;
    for (int32_t i = 0; i < cell->parts.size(); ++i)
    {
        const SquarePart& part = cell->parts[i].part;
        EXPECT_LE(part.geometry->vertices.size(), 65536);
        EXPECT_EQ(part.firstVertex, 0);
        vertices += part.vertexCount;
    }
    EXPECT_EQ(vertices, 4 * count);
    EXPECT_NE(cell->parts[0].part.geometry.get(), cell->parts[1].part.geometry.get());
    // The last footprint stands at (i % 200, i / 200) * 40 for i = count - 1.
    const SquareGeometry& last = *cell->parts[2].part.geometry.get();
    const int32_t i = count - 1;
    EXPECT_NEAR(last.vertices[8].x, static_cast<float>(i % 200) * 40 - 10, 1e-2);
    EXPECT_NEAR(last.vertices[8].z, static_cast<float>(i / 200) * 40 - 5, 1e-2);
}

TEST(FootprintsFile, LargeRegionIsWrittenWhole)
{
    // 64 by 64 squares of 80 buildings each, every square's quads its own: past 16 MiB of file.
    testing_support::TempDir dir;
    const std::string path = buildFile(dir, "large.sup", SquareKey(64, 64), [](SquareKey key) {
        const Vector3 c = squareCenter(key);
        const float shift = static_cast<float>(key.x * 64 + key.z) * 0.25f;
        std::vector<lFootprintObject> list;
        for (int i = 0; i < 80; ++i) list.push_back(building(c.x + 100.0f * i + shift, c.z - shift, 2.0f));
        return list;
    });
    EXPECT_GT(readAll(path).size(), size_t(16) << 20);
    misc::MappedFile file;
    const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
    ASSERT_NE(root, nullptr);
    for (SquareKey key : {SquareKey(0, 0), SquareKey(63, 63), SquareKey(40, 7)})
    {
        SCOPED_TRACE(testing::Message() << key.x << ", " << key.z);
        const lSurfaceCell* cell = root->levels[0].cell(key)->get();
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(cell->parts.size(), 1);
        EXPECT_EQ(cell->parts[0].part.vertexCount, 320);
        const float shift = static_cast<float>(key.x * 64 + key.z) * 0.25f;
        EXPECT_NEAR(cell->parts[0].part.geometry->vertices[316].x, 7900 + shift - 10, 1e-2);
    }
}
