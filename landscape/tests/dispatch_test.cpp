// Terrain dispatcher and point on surface.
#include "TerrainFixture.h"

#include "common/include/ConfigParser.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurfaceParts.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

// The road library's image root, as far as this test's fake road services need it.
struct RoadNetImageHeader
{
    int kind;
    const lSurfaceParts* parts;
};

namespace
{
using namespace terrain_test;

// Road services that load fake images by file name and count their calls.
struct FakeRoads : lRoadNetworkServices
{
    std::map<std::string, RoadNetImageHeader> files;
    int created = 0, destroyed = 0, roadQueries = 0;
    float roadMinX = 1e9f;

    int imageKind(const RoadNetImageHeader& image) const override { return image.kind; }
    const lSurfaceParts* embeddedSurfaceParts(const RoadNetImageHeader& image) const override { return image.parts; }
    path::PathNetwork* createPathNetwork() override
    {
        ++created;
        return reinterpret_cast<path::PathNetwork*>(new int(created));
    }
    void destroyPathNetwork(path::PathNetwork* n) override
    {
        ++destroyed;
        delete reinterpret_cast<int*>(n);
    }
    const RoadNetImageHeader* loadNetwork(path::PathNetwork&, const char* fileName) override
    {
        auto it = files.find(fileName);
        return it == files.end() ? nullptr : &it->second;
    }
    bool roadAt(const RoadNetImageHeader&, const Vector3& point, lRoadPosition& position) const override
    {
        ++const_cast<FakeRoads*>(this)->roadQueries;
        if (point.x < roadMinX) return false;
        position.road = this;
        position.point = point;
        return true;
    }
    bool stillOnRoad(const lRoadPosition&, const Vector3& point) const override { return point.x >= roadMinX; }
};

class DispatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
    }
    void TearDown() override
    {
        setTerraDispatch(nullptr);
        setRoadNetworkServices(nullptr);
        setLandSurface(nullptr);
    }
    // Opens a terrain through the dispatcher from the file named by "landfile2", as the land
    // start-up does.
    void openTerrain(const TerrainSpec& spec)
    {
        dir_.mkdir("Vudur");
        writeTerrain(dir_ / "Vudur/land.bin", spec);
        dir_.write("land.cfg", "result = \"out.bsf\";\r\nlandfile2 = \"" + dir_.path() + "\\\\vudur\\\\LAND.bin\";\r\n");
        ConfigParser config;
        ASSERT_TRUE(config.parse(dir_ / "land.cfg"));
        ConfigParser::iterator item = config.find("landfile2");
        ASSERT_TRUE(item != config.end());
        landscape::lSurface* s = dispatch_->createSurface();
        s->open(nullptr, item.getString().c_str());
        setLandSurface(s);
    }

    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
};

TEST_F(DispatchTest, SurfaceLifecycle)
{
    EXPECT_EQ(dispatch_->getSquaresFile(), nullptr);
    EXPECT_EQ(dispatch_->getSurface(), nullptr);
    EXPECT_EQ(getTerraDispatch(), dispatch_.get());
    TerrainSpec spec;
    openTerrain(spec);
    ASSERT_NE(dispatch_->getSquaresFile(), nullptr);
    EXPECT_EQ(getLandSurface(), dispatch_->getSurface());
    EXPECT_EQ(getLandSurface()->getHeight(5000, 5000), 10.0f);
    // A new surface replaces the old one, which is released (the leak checker would see it
    // otherwise) and no longer published.
    landscape::lSurface* second = dispatch_->createSurface();
    EXPECT_EQ(dispatch_->getSurface(), second);
    EXPECT_EQ(getLandSurface(), nullptr);
    EXPECT_EQ(dispatch_->getSquaresFile(), nullptr);
    EXPECT_EQ(dispatch_->getReserved(), 0);
    dispatch_->addId(7);
    dispatch_->addId(3);
    EXPECT_EQ(dispatch_->getIdList(), (std::vector<int32_t>{7, 3}));
}

TEST_F(DispatchTest, SurfacePartsFiles)
{
    dispatch_->loadSurfaceParts((dir_ / "missing.sup").c_str());
    dir_.write("foreign.sup", std::string("sup3") + std::string(20, '\0'));
    dispatch_->loadSurfaceParts((dir_ / "foreign.sup").c_str());
    std::string v1("sup2\x01", 5);
    dir_.write("v1.sup", v1 + std::string(19, '\0'));
    dispatch_->loadSurfaceParts((dir_ / "v1.sup").c_str());
    EXPECT_TRUE(dispatch_->getSurfacePartsList().empty());

    // An empty image built in an arena.
    const std::string good = dir_ / "empty.sup";
    {
        misc::ImageArena arena(1);
        arena.open(good.c_str(), 1 << 20);
        new (arena) lSurfaceParts();
        arena.writeFile();
    }
    dispatch_->loadSurfaceParts(good.c_str());
    ASSERT_EQ(dispatch_->getSurfacePartsList().size(), 1u);
    EXPECT_FALSE(dispatch_->getSurfacePartsList()[0]->containsPoint("Runway", Vector3()));
}

TEST_F(DispatchTest, RoadNetworksWithoutTheRoadLibrary)
{
    EXPECT_FALSE(dispatch_->loadPathNetwork("roads.rn2"));
    EXPECT_EQ(dispatch_->getRoadPathNetwork(), nullptr);
    EXPECT_TRUE(dispatch_->getRoadNetworks().empty());
    lPointOnSurface p;
    p.SetXZ(1, 2);
    EXPECT_FALSE(p.IsRoad());
}

TEST_F(DispatchTest, RoadNetworksByKind)
{
    FakeRoads roads;
    setRoadNetworkServices(&roads);
    lSurfaceParts embedded;
    roads.files["roads"] = {0, nullptr};
    roads.files["rails"] = {1, nullptr};
    roads.files["other"] = {2, &embedded};

    EXPECT_FALSE(dispatch_->loadPathNetwork("missing"));
    EXPECT_EQ(roads.destroyed, 1);

    ASSERT_TRUE(dispatch_->loadPathNetwork("other"));
    EXPECT_EQ(dispatch_->getKind2Networks().size(), 1u);
    EXPECT_EQ(dispatch_->getSurfacePartsList().size(), 1u);
    EXPECT_EQ(dispatch_->getRoadPathNetwork(), nullptr);
    EXPECT_EQ(dispatch_->getRailPathNetwork(), nullptr);
    // The kind-2 network is kept: its image stays registered.
    EXPECT_EQ(roads.destroyed, 1);

    ASSERT_TRUE(dispatch_->loadPathNetwork("roads"));
    ASSERT_TRUE(dispatch_->loadPathNetwork("rails"));
    EXPECT_NE(dispatch_->getRoadPathNetwork(), nullptr);
    EXPECT_NE(dispatch_->getRailPathNetwork(), nullptr);
    EXPECT_EQ(dispatch_->getRoadNetworks().size(), 1u);

    // Kind 5: only its embedded surface parts are listed.
    RoadNetImageHeader odd{5, &embedded};
    dispatch_->addRoadNetwork(&odd);
    EXPECT_EQ(dispatch_->getSurfacePartsList().size(), 2u);
    EXPECT_EQ(dispatch_->getKind2Networks().size(), 1u);

    dispatch_.reset();
    setTerraDispatch(nullptr);
    EXPECT_EQ(roads.destroyed, roads.created);
}

TEST_F(DispatchTest, PointOnRoadIsSearchedOncePerPosition)
{
    FakeRoads roads;
    roads.roadMinX = 100.0f;
    setRoadNetworkServices(&roads);
    roads.files["roads"] = {0, nullptr};
    ASSERT_TRUE(dispatch_->loadPathNetwork("roads"));
    lPointOnSurface p;
    p.SetXZ(150, 0);
    EXPECT_TRUE(p.IsRoad());
    EXPECT_TRUE(p.IsRoad());
    EXPECT_EQ(roads.roadQueries, 1);
    // Still on the same road after a move: no new search.
    p.SetXZ(160, 0);
    EXPECT_TRUE(p.IsRoad());
    EXPECT_EQ(roads.roadQueries, 1);
    p.SetXZ(50, 0);
    EXPECT_FALSE(p.IsRoad());
    EXPECT_EQ(roads.roadQueries, 2);
    dispatch_.reset();
}

TEST_F(DispatchTest, PrefetchTouchesTheSquare)
{
    TerrainSpec spec;
    openTerrain(spec);
    dispatch_->prefetchSquare(SquareKey(11, 17), 0);
    EXPECT_NE(dispatch_->lastPrefetchSum(), 0u);
    dispatch_->prefetchSquare(SquareKey(-100, 17), 0);
    EXPECT_EQ(dispatch_->lastPrefetchSum(), 0u);
}

TEST_F(DispatchTest, PointOnSurfaceStartsEmpty)
{
    // No surface at all.
    lPointOnSurface p;
    EXPECT_EQ(p.GetType(), 0);
    EXPECT_EQ(p.GetNormal().y, 1.0f);
    EXPECT_EQ(p.GetHeight(), 0.0f);
    EXPECT_EQ(p.GetFace(), -1);
    EXPECT_FALSE(p.Intersect(Vector3(0, 10, 0), Vector3(0, -10, 0), nullptr));
}

TEST_F(DispatchTest, PointOnSurfaceTypesAndMoves)
{
    TerrainSpec spec;
    spec.type = [](SquareKey k) { return k.x == 12 ? "Sea" : (k.z == 18 ? "River" : "Land"); };
    spec.height = [](float x, float) { return x * 0.01f; };
    openTerrain(spec);

    lPointOnSurface p;
    p.SetXZ(25000, 5000);
    EXPECT_EQ(p.GetType(), 1);
    EXPECT_TRUE(p.IsSea());
    EXPECT_TRUE(p.IsWater());
    EXPECT_TRUE(p.IsWaterArea());
    EXPECT_FALSE(p.IsRunway());
    EXPECT_NEAR(p.GetHeight(), 250.0f, 0.01f);
    EXPECT_EQ(p.GetKey(), SquareKey(12, 16));

    // A river triangle is river and water area without any surface-parts image.
    p.SetXZ(5000, 25000);
    EXPECT_TRUE(p.IsRiver());
    EXPECT_TRUE(p.IsWaterArea());
    EXPECT_FALSE(p.IsSea());

    // Off the terrain the point has no face and the type of no square.
    p.SetXZ(25000, 5000);
    EXPECT_EQ(p.GetType(), 1);
    p.SetXZ(-50000, 5000);
    EXPECT_EQ(p.GetType(), 0);
    EXPECT_EQ(p.GetFace(), -1);
    EXPECT_EQ(p.GetNormal().y, 1.0f);
    EXPECT_EQ(p.GetHeight(), 0.0f);

    // Small moves walk from the last face; the same position keeps its answers.
    p.SetXZ(12000, 12000);
    const float h = p.GetHeight();
    const Vector3 n = p.GetNormal();
    EXPECT_NEAR(h, 120.0f, 0.01f);
    EXPECT_LT(n.x, 0.0f);
    p.SetPosition(Vector3(12000, 999, 12000));
    EXPECT_EQ(p.GetPosition().y, h);
    p.MoveBy(Vector3(1000, 0, 0));
    EXPECT_NEAR(p.GetHeight(), 130.0f, 0.01f);
    p.MoveBack(Vector3(1000, 0, 0));
    EXPECT_NEAR(p.GetHeight(), 120.0f, 0.01f);
}

TEST_F(DispatchTest, PointOnSurfaceIntersect)
{
    TerrainSpec spec;
    spec.height = [](float x, float) { return x * 0.01f; };
    openTerrain(spec);
    lPointOnSurface p;
    Vector3 hit;
    ASSERT_TRUE(p.Intersect(Vector3(5000, 1000, 5000), Vector3(25000, -1000, 5000), &hit));
    // y = 1000 - 0.1 (x - 5000) meets y = 0.01 x at x = 1500 / 0.11.
    EXPECT_NEAR(hit.x, 1500.0f / 0.11f, 0.5f);
    EXPECT_NEAR(hit.y, hit.x * 0.01f, 0.05f);
    ASSERT_TRUE(p.Intersect(Vector3(5000, 10, 5000), Vector3(6000, 10, 5000), &hit));
    EXPECT_EQ(hit.x, 5000.0f);
    EXPECT_FALSE(p.Intersect(Vector3(5000, 2000, 5000), Vector3(45000, 2000, 5000), &hit));
}
} // namespace

namespace
{
// A grid of m rows of n cells in an arena, as the bitmap writer lays it out.
template <int CellBytes> matrixMN<CellBytes>* makeGrid(misc::ImageArena& arena, int32_t m, int32_t n)
{
    auto* grid = new (arena) matrixMN<CellBytes>();
    grid->m = m;
    grid->n = n;
    const size_t rowBytes = 8 + static_cast<size_t>(n) * CellBytes;
    uint8_t* rows = new (arena) uint8_t[rowBytes * m];
    for (int32_t j = 0; j < m; ++j) std::memcpy(rows + j * rowBytes + 4, &n, 4);
    grid->rows = rows;
    return grid;
}

TEST_F(DispatchTest, RastersPaintTypesAndFlags)
{
    TerrainSpec spec;
    spec.type = [](SquareKey k) { return k.x == 12 ? "Sea" : (k.x == 11 ? "Town" : "Field"); };
    openTerrain(spec);
    misc::ImageArena arena(1);
    arena.open("", 1 << 20);
    const Box3 box(Vector3(0, 0, 0), Vector3(30000, 0, 30000));

    matrixMN<3>* colours = makeGrid<3>(arena, 3, 3);
    drawSurfaceTypeMap(box, *colours);
    // Row i runs along x: Field (0x006200), Town (0x0000FF), Sea as water area (0x0000FF).
    const uint8_t* field = colours->row(0).at(1);
    EXPECT_EQ(field[0], 0x00);
    EXPECT_EQ(field[1], 0x62);
    EXPECT_EQ(field[2], 0x00);
    EXPECT_EQ(colours->row(2).at(0)[0], 0xFF);

    matrixMN<1>* flags = makeGrid<1>(arena, 3, 3);
    drawSurfaceFlagMap(box, *flags);
    EXPECT_EQ(*flags->row(0).at(2), 0);
    EXPECT_EQ(*flags->row(1).at(2), 4);
    EXPECT_EQ(*flags->row(2).at(2), 1);

    try
    {
        flags->row(3);
        FAIL() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_STREQ(e.message(), "matrixMN: j=3, index<0 or index>=3");
    }
    try
    {
        flags->row(0).at(-1);
        FAIL() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_STREQ(e.message(), "matrixMN: i=-1, index<0 or index>=3");
    }
    // Rows are walked up to n and cells up to m: a grid whose sides differ fails before it is filled.
    matrixMN<1>* wide = makeGrid<1>(arena, 2, 3);
    EXPECT_THROW(drawSurfaceFlagMap(box, *wide), misc::error);
}
} // namespace
