// Routes over degenerate networks and between odd points: roads without segments, loops at one
// crossroad, points on top of each other, far away or unreachable, searches after a clear.
#include "NetworkFixture.h"

#include "roads/include/PathNetwork.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
using fixture::roadThrough;

bool finiteRoad(const Road& road)
{
    for (const RoadSegment& s : road.segments)
        for (const Vector3& v : {Vector3(s.start), Vector3(s.end)})
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    return std::isfinite(road.length());
}

// Crossroads 0 at (1000, 0, 0) and 1 at (2000, 0, 0); road 0 comes in from the west, road 2 goes
// on east, road 1 joins the two crossroads; road 3 is a loop from crossroad 1 back to itself; road
// 4 lies apart, reached from nowhere.
fixture::NetworkSpec withLoop()
{
    fixture::NetworkSpec spec;
    spec.crossroads = {Vector3(1000, 0, 0), Vector3(2000, 0, 0)};
    spec.roads = {roadThrough({Vector3(0, 0, 0), Vector3(1000, 0, 0)}, -1, 0),
                  roadThrough({Vector3(1000, 0, 0), Vector3(2000, 0, 0)}, 0, 1),
                  roadThrough({Vector3(2000, 0, 0), Vector3(3000, 0, 0)}, 1, -1),
                  roadThrough({Vector3(2000, 0, 0), Vector3(2300, 0, 300), Vector3(2000, 0, 600), Vector3(2000, 0, 0)}, 1, 1),
                  roadThrough({Vector3(0, 0, 5000), Vector3(3000, 0, 5000)}, -1, -1)};
    return spec;
}

class DegenerateRoutes : public testing::Test
{
protected:
    const RoadNetImageHeader* load(const fixture::NetworkSpec& spec)
    {
        const std::string file = dir_ / "net.rn2";
        fixture::buildNetwork(file, spec);
        return network_.loadNetwork(file.c_str());
    }

    testing_support::TempDir dir_;
    path::PathNetworkImpl network_;
};
} // namespace

TEST_F(DegenerateRoutes, OddEndsGiveRoutesOrNothingButNeverBadRoads)
{
    const RoadNetImageHeader* image = load(withLoop());
    ASSERT_NE(image, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vector3 from, to;
        bool routed;
        float length; // along the route, when routed (approach and departure included)
    } cases[] = {
        {"along the network", Vector3(500, 0, 0), Vector3(2500, 0, 0), true, 2000.0f},
        {"one point twice", Vector3(500, 0, 0), Vector3(500, 0, 0), false, 0},
        {"less than a unit apart on one road", Vector3(500, 0, 0), Vector3(500.5f, 0, 0), false, 0},
        {"unreachable road", Vector3(500, 0, 0), Vector3(1500, 0, 5000), false, 0},
        {"farther than the rings reach", Vector3(500, 0, 0), Vector3(500, 0, 200000), false, 0},
        {"not a number", Vector3(500, 0, 0), Vector3(nan, 0, 0), false, 0},
        {"far beyond the grid", Vector3(500, 0, 0), Vector3(3e38f, 0, -3e38f), false, 0},
    };
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            RouteEnd a, b;
            std::unique_ptr<Road> route(network_.buildRoute(c.from, c.to, 0.0f, a, b));
            EXPECT_EQ(route != nullptr, c.routed);
            if (!route) continue;
            EXPECT_TRUE(finiteRoad(*route));
            EXPECT_NEAR(route->length(), c.length, 1.0f);
        }
}

TEST_F(DegenerateRoutes, LoopsAtOneCrossroadAreNoShortcut)
{
    const RoadNetImageHeader* image = load(withLoop());
    ASSERT_NE(image, nullptr);
    auto end = [&](int road, float parameter) {
        RouteEnd e;
        static_cast<RoadPoint&>(e) = RoadPoint(&image->roads[road], 0, parameter);
        e.path = network_.pathOfRoad(&image->roads[road]);
        return e;
    };
    std::vector<const RoadLink*> links;
    // Onto the loop from road 2 and off it again.
    ASSERT_TRUE(network_.shortestPath(end(0, 0.5f), end(3, 0.0f), links, 0));
    EXPECT_EQ(links.back()->road(), &image->roads[3]);
    ASSERT_TRUE(network_.shortestPath(end(3, 0.0f), end(2, 0.5f), links, 0));
    EXPECT_EQ(links.front()->road(), &image->roads[3]);
    EXPECT_EQ(links.back(), &image->roads[2].startLink);
    // Along the loop from its start to its end: one piece, the loop itself.
    std::vector<Road*> pieces;
    RouteEnd last = end(3, 0.0f);
    static_cast<RoadPoint&>(last) = image->roads[3].endPoint();
    ASSERT_TRUE(network_.findRoute(end(3, 0.0f), last, 0.0f, 0, pieces));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_NEAR(pieces[0]->length(), image->roads[3].length(), 0.5f);
    for (Road* p : pieces) network_.deleteRoute(p);
}

TEST_F(DegenerateRoutes, SearchesAfterClearAndReload)
{
    const RoadNetImageHeader* image = load(withLoop());
    ASSERT_NE(image, nullptr);
    RouteEnd a, b;
    std::unique_ptr<Road> before(network_.buildRoute(Vector3(500, 0, 0), Vector3(2500, 0, 0), 0.0f, a, b));
    ASSERT_NE(before, nullptr);
    network_.clear();
    // The images stay, their roads have no paths any more: nothing is routed through them.
    EXPECT_EQ(network_.nearestRoadPoint(Vector3(500, 0, 0), a, false), nullptr);
    EXPECT_EQ(network_.buildRoute(Vector3(500, 0, 0), Vector3(2500, 0, 0), 0.0f, a, b), nullptr);
    // Taken in again, the same image routes as before.
    ASSERT_TRUE(network_.addNetwork(image));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        std::unique_ptr<Road> after(network_.buildRoute(Vector3(500, 0, 0), Vector3(2500, 0, 0), 0.0f, a, b));
        ASSERT_NE(after, nullptr);
        EXPECT_NEAR(after->length(), before->length(), 0.01f);
    }
}

// A road without segments between two crossroads: the route through it must not read a first
// segment that it does not have.
TEST_F(DegenerateRoutes, RoadsWithoutSegmentsOnTheRoute)
{
    fixture::NetworkSpec spec;
    spec.crossroads = {Vector3(1000, 0, 0), Vector3(1000, 0, 0)};
    spec.roads = {roadThrough({Vector3(0, 0, 0), Vector3(1000, 0, 0)}, -1, 0), roadThrough({}, 0, 1),
                  roadThrough({Vector3(1000, 0, 0), Vector3(2000, 0, 0)}, 1, -1)};
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);
    RouteEnd a, b;
    // The start lies less than a unit before the end of road 0, which leaves no piece of it: the
    // route begins with the empty road.
    std::unique_ptr<Road> route(network_.buildRoute(Vector3(999.5f, 0, 30), Vector3(1500, 0, 30), 0.0f, a, b));
    EXPECT_EQ(a.road, &image->roads[0]);
    if (route)
    {
        EXPECT_TRUE(finiteRoad(*route));
        EXPECT_GT(route->count(), 0);
    }
    RouteEnd start;
    static_cast<RoadPoint&>(start) = image->roads[0].endPoint();
    start.path = network_.pathOfRoad(&image->roads[0]);
    RouteEnd goal;
    static_cast<RoadPoint&>(goal) = RoadPoint(&image->roads[2], 0, 0.5f);
    goal.path = network_.pathOfRoad(&image->roads[2]);
    std::unique_ptr<Road> between(network_.buildRouteBetween(start, goal, 0.0f));
    ASSERT_NE(between, nullptr);
    EXPECT_NEAR(between->length(), 500.0f, 1.0f);
}
