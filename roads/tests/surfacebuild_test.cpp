// The road surface build: pieces cut per square, strips broken at raised segments and long runs,
// materials by road width and kind, strips lifted above the terrain, the merged image attached.
#include "NetworkFixture.h"

#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "landscape/tests/TerrainFixture.h"
#include "roads/include/RoadSurfaceBuild.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr float kZ = 15000.0f;

// Straight segments of `step` units from x0 to x1 along z = kZ; flags per segment index.
fixture::RoadSpec straight(float x0, float x1, float step, std::map<int, uint32_t> flags = {}, float width = 5.0f)
{
    fixture::RoadSpec r;
    int i = 0;
    for (float x = x0; x < x1 - 0.5f; x += step, ++i)
    {
        r.segments.emplace_back(Vector3(x, 0, kZ), Vector3(std::min(x + step, x1), 0, kZ));
        r.segments.back().flags = flags.count(i) ? flags[i] : 0u;
    }
    r.width = width;
    return r;
}

class RoadSurfaceBuild : public testing::Test
{
protected:
    // Flat terrain 10 high over world x and z from 0 to 30000: keys 10..12 by 16..18.
    void SetUp() override
    {
        terrain_test::TerrainSpec spec;
        const std::string file = dir_ / "terrain.bin";
        terrain_test::writeTerrain(file, spec);
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        dispatch_->createSurface()->open(nullptr, file.c_str());
    }
    void TearDown() override { setTerraDispatch(nullptr); }

    // The items of the network's image.
    std::vector<lSurfaceItem> collect(fixture::NetworkSpec spec)
    {
        const std::string file = dir_ / ("net" + std::to_string(count_++) + ".rn2");
        fixture::buildNetwork(file, spec);
        files_.emplace_back(std::make_unique<misc::MappedFile>());
        const RoadNetImageHeader* image = openRoadNetImage(file.c_str(), *files_.back());
        EXPECT_NE(image, nullptr);
        std::vector<lSurfaceItem> items;
        if (image) collectRoadSurfaceItems(*image, scratch_, items);
        return items;
    }

    static std::vector<const lSurfaceItem*> strips(const std::vector<lSurfaceItem>& items, SquareKey key)
    {
        std::vector<const lSurfaceItem*> out;
        for (const lSurfaceItem& i : items)
            if (i.levelMask == 1 && i.key == key) out.push_back(&i);
        return out;
    }

    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
    misc::ImageArena scratch_{4};
    std::vector<std::unique_ptr<misc::MappedFile>> files_;
    int count_ = 0;

public:
    RoadSurfaceBuild() { scratch_.open("", 64 << 20); }
};
} // namespace

TEST_F(RoadSurfaceBuild, MaterialsByWidthAndKind)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        float width;
        const char* material;
        bool coarse;   // centre lines on levels 2 and 3
        float lift;
    } cases[] = {
        {"width 10", 0, 10.0f, "Road_small", false, 0.3f},
        {"width 10.5", 0, 10.5f, "Road_big", true, 0.3f},
        {"rail", 1, 4.0f, "Rail", true, 0.1f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::NetworkSpec spec;
        spec.kind = c.kind;
        spec.roads = {straight(11000, 11900, 300, {}, c.width)};
        const std::vector<lSurfaceItem> items = collect(spec);
        std::map<int32_t, int> byLevel;
        for (const lSurfaceItem& i : items)
        {
            ++byLevel[i.levelMask];
            EXPECT_STREQ(i.part->material->name, c.material);
        }
        EXPECT_EQ(byLevel[1], 1);
        EXPECT_EQ(byLevel[2], 1);
        EXPECT_EQ(byLevel[4], c.coarse ? 1 : 0);
        EXPECT_EQ(byLevel[8], c.coarse ? 1 : 0);
        // Strips stand above the flat terrain by the lift.
        const lSurfaceItem& strip = *strips(items, SquareKey(11, 17)).at(0);
        const SquareGeometry& g = *strip.part->geometry;
        for (const Vector3& v : g.vertices) EXPECT_NEAR(v.y, 10.0f + c.lift, 1e-4f);
        const bool rail = c.kind == 1;
        float uMin = 1e9f, uMax = -1e9f;
        for (const auto& uv : g.uv[0])
        {
            uMin = std::min(uMin, uv.u);
            uMax = std::max(uMax, uv.u);
        }
        if (rail)
        {
            EXPECT_NEAR(uMin, 0.0f, 1e-5f);
            EXPECT_NEAR(uMax, 1.0f, 1e-5f);
        }
    }
}

TEST_F(RoadSurfaceBuild, PiecesStayInTheirSquares)
{
    fixture::NetworkSpec spec;
    spec.roads = {straight(2000, 28000, 13000)};
    const std::vector<lSurfaceItem> items = collect(spec);
    for (int16_t x = 0; x < 3; ++x)
    {
        SCOPED_TRACE(x);
        const SquareKey key(static_cast<int16_t>(10 + x), 17);
        const auto in = strips(items, key);
        ASSERT_FALSE(in.empty());
        Vector3 centre;
        squareCenter(key, centre, 0);
        for (const lSurfaceItem* item : in)
            for (const Vector3& v : item->part->geometry->vertices)
            {
                EXPECT_GE(v.x + centre.x, 10000.0f * x - 0.01f);
                EXPECT_LE(v.x + centre.x, 10000.0f * (x + 1) + 0.01f);
            }
    }
}

// Far out a square's centre is no float: the strips and centre lines of a road across the border
// at x 200,000,000 lie in the frames of the squares' exact centres, each cut at the border.
TEST_F(RoadSurfaceBuild, FarPiecesLieInTheirSquaresExactFrames)
{
    fixture::NetworkSpec spec;
    spec.roads = {straight(199998000.0f, 200002000.0f, 1000.0f)};
    const std::vector<lSurfaceItem> items = collect(spec);
    struct Row
    {
        SquareKey key;
        float low, high; // the road's ends in the square's frame: its start or the border
    };
    const Row rows[] = {{SquareKey(20009, 17), 3000.0f, 5000.0f}, {SquareKey(20010, 17), -5000.0f, -3000.0f}};
    for (const Row& r : rows)
        for (int32_t level : {1, 2})
        {
            SCOPED_TRACE(testing::Message() << r.key.x << ", level mask " << level);
            float low = INFINITY, high = -INFINITY;
            for (const lSurfaceItem& i : items)
                if (i.levelMask == level && i.key == r.key)
                    for (const Vector3& v : i.part->geometry->vertices)
                    {
                        low = std::min(low, v.x);
                        high = std::max(high, v.x);
                    }
            EXPECT_EQ(low, r.low);
            EXPECT_EQ(high, r.high);
        }
}

TEST_F(RoadSurfaceBuild, StripsBreakAtRaisedSegmentsAndLongRuns)
{
    // Each strip's stretch along x in world units; raised, span and ramp segments carry none,
    // and a run is closed by the piece that takes it past 1000.
    using Spans = std::vector<std::pair<float, float>>;
    struct Case
    {
        const char* name;
        fixture::RoadSpec road;
        Spans spans;
    } cases[] = {
        {"raised in the middle", straight(11000, 14000, 1000, {{1, 0x02}}), {{11000, 12000}, {13000, 14000}}},
        {"ramp at the start", straight(11000, 14000, 1000, {{0, 0x40}}), {{12000, 14000}}},
        {"span at the end", straight(11000, 14000, 1000, {{2, 0x08}}), {{11000, 13000}}},
        {"2500 straight in steps of 100", straight(11000, 13500, 100), {{11000, 12100}, {12100, 13200}, {13200, 13500}}},
        {"one short run", straight(11000, 11900, 100), {{11000, 11900}}},
        {"runs of 1500 in steps of 500", straight(11000, 14000, 500), {{11000, 12500}, {12500, 14000}}},
    };
    const SquareKey key(11, 17);
    Vector3 centre;
    squareCenter(key, centre, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::NetworkSpec spec;
        spec.roads = {c.road};
        Spans spans;
        const std::vector<lSurfaceItem> items = collect(spec);
        for (const lSurfaceItem* item : strips(items, key))
        {
            float lo = 1e30f, hi = -1e30f;
            for (const Vector3& v : item->part->geometry->vertices)
            {
                lo = std::min(lo, v.x + centre.x);
                hi = std::max(hi, v.x + centre.x);
            }
            spans.emplace_back(lo, hi);
        }
        std::sort(spans.begin(), spans.end());
        ASSERT_EQ(spans.size(), c.spans.size());
        for (size_t i = 0; i < spans.size(); ++i)
        {
            EXPECT_NEAR(spans[i].first, c.spans[i].first, 0.01f) << "strip " << i;
            EXPECT_NEAR(spans[i].second, c.spans[i].second, 0.01f) << "strip " << i;
        }
    }
}

TEST_F(RoadSurfaceBuild, ArcsAreBuiltInTheSquaresTheirBulgeReaches)
{
    // A half circle of radius 3000 about (11000, 15000) whose ends both lie in square (11, 17)
    // and whose bulge reaches x 8000 in square (10, 17), its angles stored in several ways.
    const float pi = 3.1415927f, twoPi = 6.2831855f;
    const Vector3 centre(11000, 0, 15000);
    struct Case
    {
        const char* name;
        float startAngle, endAngle;
        bool reversed;
    } cases[] = {
        {"from pi across heading 0", pi, 0.0f, false},
        {"from pi to 2pi", pi, twoPi, false},
        {"from -pi to 0", -pi, 0.0f, false},
        {"from 3pi to 4pi", 3.0f * pi, 2.0f * twoPi, false},
        {"from -pi to 0, reversed", -pi, 0.0f, true},
    };
    Vector3 bulgeCentre;
    squareCenter(SquareKey(10, 17), bulgeCentre, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::RoadSpec road;
        road.segments = {fixture::arcSegment(pi, 0.0f, 3000.0f, centre, c.reversed)};
        road.segments[0].startAngle = c.startAngle;
        road.segments[0].endAngle = c.endAngle;
        fixture::NetworkSpec spec;
        spec.roads = {road};
        const std::vector<lSurfaceItem> items = collect(spec);
        EXPECT_FALSE(strips(items, SquareKey(11, 17)).empty());
        const auto bulge = strips(items, SquareKey(10, 17));
        ASSERT_FALSE(bulge.empty());
        float westmost = 1e30f;
        for (const lSurfaceItem* item : bulge)
            for (const Vector3& v : item->part->geometry->vertices)
            {
                const Vector3 p = v + bulgeCentre;
                westmost = std::min(westmost, p.x);
                EXPECT_LE(p.x, 10000.0f + 10.5f);
                EXPECT_NEAR(distanceXZ(p, centre), 3000.0f, 10.5f);
            }
        // The strip reaches round the bulge, half its width of 20 beyond it.
        EXPECT_NEAR(westmost, 7990.0f, 1.0f);
    }
}

TEST_F(RoadSurfaceBuild, RoadOfManyShortPiecesIsBuiltQuickly)
{
    // 40,000 pieces of 0.5 from x 5000 to 25000, over three squares: the pieces cut per square,
    // their centre lines and their strips all take linear passes, far inside the bound below.
    const auto start = std::chrono::steady_clock::now();
    fixture::RoadSpec road;
    for (int i = 0; i < 40000; ++i)
        road.segments.emplace_back(Vector3(5000.0f + 0.5f * static_cast<float>(i), 0, kZ),
                                   Vector3(5000.0f + 0.5f * static_cast<float>(i + 1), 0, kZ));
    for (RoadSegment& s : road.segments) s.flags = 0u;
    fixture::NetworkSpec spec;
    spec.roads = {road};
    const std::vector<lSurfaceItem> items = collect(spec);
    float covered = 0.0f;
    int lines = 0;
    for (const lSurfaceItem& item : items)
    {
        const auto& vertices = item.part->geometry->vertices;
        if (item.levelMask == 2)
        {
            ++lines;
            EXPECT_EQ(vertices.size(), 2);
            continue;
        }
        if (item.levelMask != 1) continue;
        float lo = 1e30f, hi = -1e30f;
        for (const Vector3& v : vertices)
        {
            lo = std::min(lo, v.x);
            hi = std::max(hi, v.x);
        }
        covered += hi - lo;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_NEAR(covered, 20000.0f, 1.0f);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}

TEST_F(RoadSurfaceBuild, MergedImageIsAttachedAndChecked)
{
    fixture::NetworkSpec spec;
    spec.roads = {straight(2000, 28000, 1000)};
    spec.buildSurface = true;
    const std::string file = dir_ / "built.rn2";
    fixture::buildNetwork(file, spec);
    misc::MappedFile mapped;
    const RoadNetImageHeader* image = openRoadNetImage(file.c_str(), mapped);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->surfaceParts.get(), nullptr);
    // Small roads: strips on level 0, centre lines on level 1.
    EXPECT_EQ(image->surfaceParts->levels.size(), 2);

    fixture::NetworkSpec empty;
    empty.buildSurface = true;
    fixture::buildNetwork(dir_ / "empty.rn2", empty);
    misc::MappedFile emptyFile;
    const RoadNetImageHeader* none = openRoadNetImage((dir_ / "empty.rn2").c_str(), emptyFile);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->surfaceParts.get(), nullptr);
}
