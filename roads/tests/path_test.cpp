// Paths of a network and the heights and normals of road points over a terrain: ordinary road,
// raised segments, ramps and spans.
#include "NetworkFixture.h"

#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "landscape/tests/TerrainFixture.h"
#include "roads/include/PathNetwork.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// A valley along z whose floor runs through x = 15000: exact on the terrain's 5000-unit mesh.
float valley(float x, float)
{
    // Slope of 0.05 on each side of x = 15000, where the height is 0: x = 11000 gives 200, 12000
    // gives 150, 13000 and 17000 give 100, 19000 gives 200.
    return 0.05f * std::fabs(x - 15000.0f);
}

// Every test segment runs along x on this one z line.
constexpr float kZ = 15000.0f;

RoadSegment line(float x0, float y0, float x1, float y1, uint32_t flags)
{
    RoadSegment s(Vector3(x0, y0, kZ), Vector3(x1, y1, kZ));
    s.flags = flags;
    return s;
}

std::unique_ptr<Road> roadOf(std::initializer_list<RoadSegment> list)
{
    auto road = std::make_unique<Road>();
    std::vector<RoadSegment> v(list);
    // Segments are inserted at index 0 of a new, empty road.
    road->insertSegments(v.data(), static_cast<int32_t>(v.size()), 0);
    return road;
}

float heightAt(const Road& road, int segment, float t)
{
    RoadSurfacePoint p(RoadPoint(&road, segment, t));
    return p.height();
}

class RoadHeights : public testing::Test
{
protected:
    // Writes the valley terrain, installs a new dispatcher globally and opens its surface, so
    // height queries go to this terrain; TearDown clears the global pointer before the unique_ptr
    // destroys the dispatcher.
    void SetUp() override
    {
        terrain_test::TerrainSpec spec;
        spec.height = valley;
        const std::string file = dir_ / "terrain.bin";
        terrain_test::writeTerrain(file, spec);
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        dispatch_->createSurface()->open(nullptr, file.c_str());
    }
    void TearDown() override { setTerraDispatch(nullptr); }

    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
};
} // namespace

TEST_F(RoadHeights, OrdinaryRoadFollowsTheTerrain)
{
    // Its own y (2 above the terrain) is ignored.
    auto road = roadOf({line(11000, 2, 13000, 2, 0)});
    for (float t : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(t);
        // At t = 0.3 the point is at x = 11600, where the terrain is 0.05 × 3400 = 170.
        EXPECT_NEAR(heightAt(*road, 0, t), valley(11000 + 2000 * t, kZ), 0.01f);
    }
    RoadSurfacePoint p(RoadPoint(road.get(), 0, 0.5f));
    const Vector3 n = p.normal();
    // The terrain's slope of 0.05 tilts the normal: y = 1/√1.0025 ≈ 0.99875.
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(1.0f + 0.05f * 0.05f), 1e-4f);
    // A default-constructed point has height 0.
    EXPECT_FLOAT_EQ(RoadSurfacePoint().height(), 0.0f);
}

TEST_F(RoadHeights, RaisedSegmentsRampsAndSpans)
{
    // Ordinary road, a ramp up, a raised deck 40 above the terrain at its middle, a ramp down,
    // ordinary road.
    auto bridge = roadOf({line(9000, 0, 11000, 0, 0), line(11000, 0, 13000, 0, 0x40), line(13000, 40, 17000, 40, 0x02),
                          line(17000, 0, 19000, 0, 0x40), line(19000, 0, 21000, 0, 0)});
    // The deck's height is the terrain under its middle plus its own y: 0 + 40 = 40, the same at
    // every t.
    const float deck = valley(15000, kZ) + 40.0f;
    struct Case
    {
        const char* name;
        int segment;
        float t;
        float expected;
    } cases[] = {
        {"deck start", 2, 0.0f, deck},
        {"deck middle", 2, 0.5f, deck},
        {"deck end", 2, 1.0f, deck},
        {"ramp up, outer end", 1, 0.0f, valley(11000, kZ)},
        {"ramp up, inner end", 1, 1.0f, deck},
        {"ramp up, halfway", 1, 0.5f, valley(12000, kZ) + 0.5f * (deck - valley(13000, kZ))},
        {"ramp down, inner end", 3, 0.0f, deck},
        {"ramp down, outer end", 3, 1.0f, valley(19000, kZ)},
        {"ramp down, quarter", 3, 0.25f, valley(17500, kZ) + 0.75f * (deck - valley(17000, kZ))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(heightAt(*bridge, c.segment, c.t), c.expected, 0.01f);
    }
    RoadSurfacePoint onDeck(RoadPoint(bridge.get(), 2, 0.3f));
    // Deck and ramp normals point straight up, unlike the tilted normal of ordinary road over the
    // same slope.
    EXPECT_EQ(onDeck.normal().y, 1.0f);
    RoadSurfacePoint onRamp(RoadPoint(bridge.get(), 1, 0.3f));
    EXPECT_EQ(onRamp.normal().y, 1.0f);
    // Only the ramps carry bit 6; the deck's bit 1 is not it.
    for (int segment = 0; segment < 5; ++segment)
    {
        SCOPED_TRACE(segment);
        // 0x40 is bit 6, so only the two ramps answer true.
        EXPECT_EQ(RoadSurfacePoint(RoadPoint(bridge.get(), segment, 0.5f)).bit6(), segment == 1 || segment == 3);
    }
    EXPECT_FALSE(RoadSurfacePoint().bit6());

    // A run of three spanning segments between the valley's two rims: the height runs straight
    // from one rim to the other, plus the segments' own y.
    auto span = roadOf({line(8000, 0, 12000, 0, 0), line(12000, 5, 14000, 5, 0x08), line(14000, 5, 16000, 5, 0x08),
                        line(16000, 5, 18000, 5, 0x08), line(18000, 0, 20000, 0, 0)});
    // Both rims, at x = 12000 and 18000, lie at 150, so the straight run between them is flat and
    // every point is 150 + 5 = 155.
    const float rim = valley(12000, kZ);
    for (int segment : {1, 2, 3})
        for (float t : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << segment << " " << t);
            EXPECT_NEAR(heightAt(*span, segment, t), rim + 5.0f, 0.01f);
        }
}

TEST(Paths, CrossingsPassabilityAndEnds)
{
    testing_support::TempDir dir;
    fixture::NetworkSpec spec;
    for (int i = 0; i < 3; ++i)
    {
        fixture::RoadSpec r;
        r.segments = {RoadSegment(Vector3(1000.0f * i, 0, 0), Vector3(1000.0f * (i + 1), 0, 0))};
        r.startCrossroad = i - 1;
        r.endCrossroad = i < 2 ? i : -1;
        r.attributes = i == 1 ? 2 : 0;
        spec.roads.push_back(r);
    }
    spec.crossroads = {Vector3(1000, 0, 0), Vector3(2000, 0, 0)};
    for (int32_t kind : {0, 2})
    {
        SCOPED_TRACE(kind);
        spec.kind = kind;
        const std::string file = dir / ("net" + std::to_string(kind) + ".rn2");
        fixture::buildNetwork(file, spec);
        path::PathNetworkImpl network;
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        path::PathImpl* middle = network.pathOfRoad(&image->roads[1]);
        path::PathImpl* first = network.pathOfRoad(&image->roads[0]);
        path::Cross* c0 = network.crossOfCrossroad(&image->crossroads[0]);
        path::Cross* c1 = network.crossOfCrossroad(&image->crossroads[1]);
        // The middle road has attribute 2: it is impassable in a kind-2 network and passable in
        // kind 0.
        EXPECT_EQ(middle->isPassable(nullptr, nullptr, 0), kind != 2);
        EXPECT_TRUE(first->isPassable(nullptr, nullptr, 0));
        EXPECT_TRUE(middle->touchesCross(c0));
        EXPECT_FALSE(first->touchesCross(c1));
        // At t = 0.4 the point is nearer the start crossroad c0, and at 0.6 nearer c1.
        EXPECT_EQ(middle->nearerCross(RoadPoint(&image->roads[1], 0, 0.4f)), c0);
        EXPECT_EQ(middle->nearerCross(RoadPoint(&image->roads[1], 0, 0.6f)), c1);
        EXPECT_EQ(c1->position().x, 2000.0f);

        RouteEnd end;
        // The middle road meets c1 at its end, giving segment 0 and parameter 1; for a crossroad
        // the path does not touch, or for null, the call returns false and leaves end unchanged.
        EXPECT_TRUE(middle->pointAtCross(c1, end));
        EXPECT_EQ(end.path, middle);
        EXPECT_EQ(end.segment, 0);
        EXPECT_EQ(end.parameter, 1.0f);
        RouteEnd untouched;
        EXPECT_FALSE(first->pointAtCross(c1, untouched));
        EXPECT_FALSE(first->pointAtCross(nullptr, untouched));
        EXPECT_EQ(untouched.path, nullptr);

        const path::PathImpl* all[] = {first, middle, network.pathOfRoad(&image->roads[2])};
        path::PathImpl joined;
        // Joining the three one-segment paths gives a road of 3 segments and 3 × 1000 = 3000
        // length.
        ASSERT_TRUE(joined.concatenate(all, 3));
        ASSERT_EQ(joined.road()->count(), 3);
        EXPECT_FLOAT_EQ(joined.road()->length(), 3000.0f);
    }
}
