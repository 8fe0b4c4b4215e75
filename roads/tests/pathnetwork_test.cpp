// Path networks: images taken into paths and crossings, the nearest road, route search against
// routes computed independently, and the roads built from routes.
#include "GridNetwork.h"

#include "roads/include/PathNetwork.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <queue>
#include <set>

namespace
{
struct RouteCase
{
    int startRoad;
    int goalRoad;
    double length;
};

const RouteCase kGridRoutes[] = {
#include "grid_routes.inc"
};

RouteEnd endAt(path::PathNetworkImpl& network, const Road& road, int segment, float parameter)
{
    RouteEnd end;
    static_cast<RoadPoint&>(end) = RoadPoint(&road, segment, parameter);
    end.path = network.pathOfRoad(&road);
    return end;
}

// Consecutive segments meet and the chainage adds up.
void expectContinuous(const Road& road)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < road.count(); ++i)
    {
        const RoadSegment& s = road.segments[i];
        sum += s.length();
        EXPECT_NEAR(s.lengthAtEnd, sum, 1e-3f * std::max(1.0f, sum)) << "segment " << i;
        if (i == 0) continue;
        const Vector3 a = road.segments[i - 1].end, b = s.start;
        EXPECT_LT((a - b).length(), 0.05f) << "gap before segment " << i;
    }
}

class PathNetworkTest : public testing::Test
{
protected:
    const RoadNetImageHeader* load(const fixture::NetworkSpec& spec, const char* name = "net.rn2")
    {
        const std::string file = dir_ / name;
        fixture::buildNetwork(file, spec);
        return network_.loadNetwork(file.c_str());
    }

    testing_support::TempDir dir_;
    path::PathNetworkImpl network_;
};

// A chain: start road 0 from (0,0,0) to crossroad 0 at (1000,0,0), roads between further
// crossroads every 1000 units along x, the last road ending in the open.
fixture::NetworkSpec chain(int roads, uint32_t middleFlags = 0u)
{
    fixture::NetworkSpec spec;
    for (int i = 0; i < roads; ++i)
    {
        fixture::RoadSpec r;
        const float x = 1000.0f * static_cast<float>(i);
        r.segments = {RoadSegment(Vector3(x, 0, 0), Vector3(x + 1000.0f, 0, 0))};
        r.segments[0].flags = i == roads / 2 ? middleFlags : 0u;
        r.startCrossroad = i - 1;
        r.endCrossroad = i + 1 < roads ? i : -1;
        spec.roads.push_back(r);
        if (i + 1 < roads) spec.crossroads.emplace_back(x + 1000.0f, 0.0f, 0.0f);
    }
    return spec;
}
} // namespace

TEST_F(PathNetworkTest, RoutesMatchIndependentShortestPaths)
{
    const fixture::GridNetwork grid(12);
    const RoadNetImageHeader* image = load(grid.spec);
    ASSERT_NE(image, nullptr);
    for (const RouteCase& c : kGridRoutes)
    {
        SCOPED_TRACE(testing::Message() << c.startRoad << " -> " << c.goalRoad);
        const RouteEnd start = endAt(network_, image->roads[c.startRoad], 0, 0.25f);
        const RouteEnd goal = endAt(network_, image->roads[c.goalRoad], 1, 0.5f);
        std::vector<const RoadLink*> links;
        const bool found = network_.shortestPath(start, goal, links, 0);
        ASSERT_EQ(found, c.length >= 0.0);
        if (!found) continue;
        // Links: the start road's, then pairs across roads, then the goal road's.
        ASSERT_EQ(links.size() % 2, 0u);
        EXPECT_EQ(links.front()->road(), &image->roads[c.startRoad]);
        EXPECT_EQ(links.back()->road(), &image->roads[c.goalRoad]);
        std::unique_ptr<Road> route(network_.buildRouteBetween(start, goal, 0.0f));
        ASSERT_NE(route, nullptr);
        EXPECT_NEAR(route->length(), c.length, 1e-5 * c.length + 0.05);
        expectContinuous(*route);
        Vector3 first = route->segments[0].start, last = route->segments.back().end;
        RoadPoint s = start, g = goal;
        s.updatePoint();
        g.updatePoint();
        EXPECT_LT((first - s.point.toVector3()).length(), 0.05f);
        EXPECT_LT((last - g.point.toVector3()).length(), 0.05f);
    }
}

TEST_F(PathNetworkTest, ImagesBecomePathsAndCrossings)
{
    for (int32_t kind : {0, 2})
    {
        SCOPED_TRACE(kind);
        path::PathNetworkImpl network;
        fixture::NetworkSpec spec = chain(5);
        spec.kind = kind;
        const std::string file = dir_ / ("kind" + std::to_string(kind) + ".rn2");
        fixture::buildNetwork(file, spec);
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(network.pathCount(), 5u);
        EXPECT_EQ(network.crossCount(), 4u);
        int32_t previous = -1;
        for (int32_t j = 0; j < 5; ++j)
        {
            path::PathImpl* p = network.pathOfRoad(&image->roads[j]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->userValue(), static_cast<int32_t>(static_cast<float>(j * 16777215) / 5.0f));
            EXPECT_GT(p->userValue(), previous);
            previous = p->userValue();
            EXPECT_EQ(dynamic_cast<path::AirPathImpl*>(p) != nullptr, kind == 2);
            EXPECT_EQ(p->startCross(), j == 0 ? nullptr : network.crossOfCrossroad(&image->crossroads[j - 1]));
            EXPECT_EQ(p->endCross(), j == 4 ? nullptr : network.crossOfCrossroad(&image->crossroads[j]));
        }
        EXPECT_EQ(dynamic_cast<path::AirCrossImpl*>(network.crossOfCrossroad(&image->crossroads[0])) != nullptr,
                  kind == 2);
        EXPECT_TRUE(network.isOnRoad(Vector3(1500, 0, 1)));
        EXPECT_FALSE(network.isOnRoad(Vector3(1500, 0, 400)));
        network.clear();
        EXPECT_EQ(network.pathCount(), 0u);
        EXPECT_EQ(network.pathOfRoad(&image->roads[0]), nullptr);
        EXPECT_EQ(network.images().size(), 1u);
    }
}

TEST_F(PathNetworkTest, FailedLoadsKeepNothing)
{
    EXPECT_EQ(network_.loadNetwork((dir_ / "missing.rn2").c_str()), nullptr);
    dir_.write("foreign.rn2", std::string(400, 'x'));
    const std::string foreign = dir_ / "foreign.rn2";
    EXPECT_EQ(network_.loadNetwork(foreign.c_str()), nullptr);
    EXPECT_TRUE(network_.images().empty());
    EXPECT_EQ(network_.pathCount(), 0u);
}

TEST_F(PathNetworkTest, NearestRoadSearchesTheNextRingToo)
{
    // The point's square holds a road 4000 units away; the next square holds one 1000 away.
    fixture::NetworkSpec spec;
    Vector3 centre;
    squareCenter(SquareKey(3, 3), centre, 0);
    const float x = centre.x, z = centre.z;
    fixture::RoadSpec inSquare, nextSquare, raised;
    inSquare.segments = {RoadSegment(Vector3(x - 4000, 0, z - 4000), Vector3(x - 4000, 0, z + 4000))};
    nextSquare.segments = {RoadSegment(Vector3(x + 6000, 0, z - 4000), Vector3(x + 6000, 0, z + 4000))};
    raised.segments = {RoadSegment(Vector3(x + 4500, 0, z - 4000), Vector3(x + 4500, 0, z + 4000))};
    for (auto* r : {&inSquare, &nextSquare}) r->segments[0].flags = 0u;
    raised.segments[0].flags = 0x02u;
    spec.roads = {inSquare, nextSquare, raised};
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);

    RouteEnd end;
    path::PathImpl* p = network_.nearestRoadPoint(Vector3(x + 5000 - 1, 0, z), end, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(end.road, &image->roads[1]);
    EXPECT_EQ(end.path, p);
    EXPECT_NEAR(end.parameter, 0.5f, 1e-4f);
    EXPECT_NEAR(end.point.x, x + 6000, 0.01);

    EXPECT_NE(network_.nearestRoadPoint(Vector3(x + 5000 - 1, 0, z), end, false), nullptr);
    EXPECT_EQ(end.road, &image->roads[2]);

    // Nine rings of squares are searched, the tenth is not.
    EXPECT_NE(network_.nearestRoadPoint(Vector3(x + 100000, 0, z), end, false), nullptr);
    EXPECT_EQ(end.road, &image->roads[1]);
    EXPECT_EQ(network_.nearestRoadPoint(Vector3(x + 110000, 0, z), end, false), nullptr);
    // Nor the square whose key a square beyond every key would be cut to.
    EXPECT_EQ(network_.nearestRoadPoint(Vector3(x + 6.5536e8f, 0, z), end, false), nullptr);
}

TEST_F(PathNetworkTest, RouteOnOneRoadIsOnePieceOffsetSideways)
{
    const RoadNetImageHeader* image = load(chain(3));
    ASSERT_NE(image, nullptr);
    const Road& road = image->roads[1];
    std::vector<Road*> pieces;
    ASSERT_TRUE(network_.findRoute(endAt(network_, road, 0, 0.2f), endAt(network_, road, 0, 0.7f), 3.0f, 0, pieces));
    ASSERT_EQ(pieces.size(), 1u);
    std::unique_ptr<Road> piece(pieces[0]);
    EXPECT_NEAR(piece->length(), 500.0f, 0.01f);
    EXPECT_NEAR(std::fabs(piece->segments[0].start.get().z), 3.0f, 1e-3f);
    EXPECT_NEAR(piece->segments[0].start.get().x, 1200.0f, 0.01f);
}

TEST_F(PathNetworkTest, RouteOverARoadOfManyShortPiecesIsBuiltQuickly)
{
    // The middle road of a chain is 40,000 pieces of 0.5: cutting it into the route and folding
    // its short pieces takes linear passes, far inside the bound below.
    const auto startTime = std::chrono::steady_clock::now();
    fixture::NetworkSpec spec = chain(3);
    std::vector<RoadSegment>& middle = spec.roads[1].segments;
    middle.clear();
    for (int i = 0; i < 40000; ++i)
        middle.emplace_back(Vector3(1000.0f + 0.5f * static_cast<float>(i), 0, 0),
                            Vector3(1000.0f + 0.5f * static_cast<float>(i + 1), 0, 0));
    for (RoadSegment& s : middle) s.flags = 0u;
    spec.roads[2].segments = {RoadSegment(Vector3(21000, 0, 0), Vector3(22000, 0, 0))};
    spec.roads[2].segments[0].flags = 0u;
    spec.crossroads[1] = Vector3(21000, 0, 0);
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);
    const RouteEnd start = endAt(network_, image->roads[0], 0, 0.5f);
    const RouteEnd goal = endAt(network_, image->roads[2], 0, 0.5f);
    std::unique_ptr<Road> route(network_.buildRouteBetween(start, goal, 0.0f));
    ASSERT_NE(route, nullptr);
    EXPECT_NEAR(route->length(), 21000.0f, 5.0f);
    expectContinuous(*route);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count(), 20.0);
}

TEST_F(PathNetworkTest, RefusedRoutesFreeTheirPieces)
{
    // The middle road's segment flags were never set: the route is refused as a whole; the
    // pieces built before the refusal are freed (the leak checker sees the rest).
    const RoadNetImageHeader* image = load(chain(5, roadDefaultFlags));
    ASSERT_NE(image, nullptr);
    const RouteEnd start = endAt(network_, image->roads[0], 0, 0.5f);
    const RouteEnd goal = endAt(network_, image->roads[4], 0, 0.5f);
    std::vector<Road*> pieces;
    EXPECT_FALSE(network_.findRoute(start, goal, 0.0f, 0, pieces));
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(network_.buildRouteBetween(start, goal, 0.0f), nullptr);
    RouteEnd a, b;
    EXPECT_EQ(network_.buildRoute(Vector3(500, 0, 20), Vector3(4500, 0, 20), 0.0f, a, b), nullptr);
}

TEST_F(PathNetworkTest, PointToPointRouteHasApproachAndDeparture)
{
    const RoadNetImageHeader* image = load(chain(5));
    ASSERT_NE(image, nullptr);
    RouteEnd a, b;
    const Vector3 from(300, 0, 30), to(4600, 0, -40);
    std::unique_ptr<Road> route(network_.buildRoute(from, to, 0.0f, a, b));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(a.road, &image->roads[0]);
    EXPECT_EQ(b.road, &image->roads[4]);
    EXPECT_LT((Vector3(route->segments[0].start) - from).length(), 0.05f);
    EXPECT_LT((Vector3(route->segments.back().end) - to).length(), 0.05f);
    expectContinuous(*route);
    EXPECT_TRUE(route->hasNoDefaultSegments());
    // Fillets put arcs between the approach lines and the road.
    int arcs = 0;
    for (const RoadSegment& s : route->segments) arcs += s.isArc();
    EXPECT_EQ(arcs, 2);
    network_.deleteRoute(route.release());
    network_.deleteRoute(nullptr);
}

TEST_F(PathNetworkTest, EqualRoutesKeepTheFirstFound)
{
    // Crossroad 0 (where the start road ends) leads by roads of 1000 to crossroads 1 and 2; of two
    // routes of equal cost the one through the first of those roads in crossroad 0's order comes
    // back, however near the other lies to the goal.
    struct Case
    {
        const char* name;
        Vector3 c1, c2, c3;
        // Roads after the start road and the two from crossroad 0: (from, to) crossroads; the last
        // one is the goal road, entered at its middle.
        std::vector<std::pair<int, int>> roads;
        // The roads of the route after the start road when it goes through crossroad 1 first and
        // when through crossroad 2 first.
        std::vector<int> through1, through2;
    };
    const Case cases[] = {
        // A diamond whose far crossroad lies much nearer to crossroad 1 than to 2 in a straight line.
        {"diamond to a goal road leaving the far crossroad", Vector3(6000, 0, 2000), Vector3(5000, 0, 3000),
         Vector3(6400, 0, 2600), {{1, 3}, {2, 3}, {3, -1}}, {1, 3, 5}, {2, 4, 5}},
        // The goal road joins crossroads 1 and 2: entered at either end for the same cost.
        {"goal road between the two crossroads", Vector3(6000, 0, 2000), Vector3(5000, 0, 3000), Vector3(9000, 0, 9000),
         {{1, 2}}, {1, 3}, {2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::NetworkSpec spec;
        spec.crossroads = {Vector3(5000, 0, 2000), c.c1, c.c2, c.c3};
        auto at = [&](int x) { return x < 0 ? Vector3(7500, 0, 1500) : spec.crossroads[static_cast<size_t>(x)]; };
        spec.roads = {fixture::roadThrough({Vector3(4000, 0, 2000), at(0)}, -1, 0),
                      fixture::roadThrough({at(0), at(1)}, 0, 1), fixture::roadThrough({at(0), at(2)}, 0, 2)};
        for (const auto& [from, to] : c.roads) spec.roads.push_back(fixture::roadThrough({at(from), at(to)}, from, to));
        const std::string file = dir_ / (std::string(c.name) + ".rn2");
        // Every road but the goal road counts 1000, whatever its ends' distance.
        fixture::buildNetwork(file, spec, 1 << 20, [](RoadNetImageHeader& image) {
            for (int32_t r = 0; r + 1 < image.roads.size(); ++r) image.roads[r].segments[0].lengthAtEnd = 1000.0f;
        });
        path::PathNetworkImpl network;
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        const CrossroadNode& c0 = image->crossroads[0];
        const bool oneFirst = c0.indexOfLink(&image->roads[1].startLink) < c0.indexOfLink(&image->roads[2].startLink);
        const Road& goalRoad = image->roads[image->roads.size() - 1];
        std::vector<const RoadLink*> links;
        ASSERT_TRUE(network.shortestPath(endAt(network, image->roads[0], 0, 0.5f), endAt(network, goalRoad, 0, 0.5f),
                                         links, 0));
        std::vector<int> roads;
        for (size_t i = 1; i < links.size(); i += 2) roads.push_back(static_cast<int>(links[i]->road() - &image->roads[0]));
        EXPECT_EQ(roads, oneFirst ? c.through1 : c.through2);
    }
}

TEST_F(PathNetworkTest, RoutesNeverLeaveByTheRoadTheyArrivedOn)
{
    // A road leaving crossroad 1 comes back to itself only around the loop of roads 1 and 2
    // between crossroads 0 and 1; on a plain chain it cannot come back at all.
    fixture::NetworkSpec spec;
    spec.crossroads = {Vector3(1000, 0, 0), Vector3(2000, 0, 0)};
    const auto& c = spec.crossroads;
    spec.roads = {fixture::roadThrough({Vector3(0, 0, 0), c[0]}, -1, 0),
                  fixture::roadThrough({c[0], c[1]}, 0, 1),
                  fixture::roadThrough({c[0], Vector3(1500, 0, 800), c[1]}, 0, 1),
                  fixture::roadThrough({c[1], Vector3(3000, 0, 0)}, 1, -1)};
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);
    std::vector<const RoadLink*> links;
    ASSERT_TRUE(network_.shortestPath(endAt(network_, image->roads[3], 0, 0.25f),
                                      endAt(network_, image->roads[3], 0, 0.75f), links, 0));
    ASSERT_EQ(links.size(), 6u);
    EXPECT_EQ(links.front(), &image->roads[3].startLink);
    EXPECT_EQ(links.back(), &image->roads[3].startLink);
    EXPECT_NE(links[1]->road(), links[3]->road());

    path::PathNetworkImpl chained;
    const std::string file = dir_ / "chain.rn2";
    fixture::buildNetwork(file, chain(3));
    const RoadNetImageHeader* line = chained.loadNetwork(file.c_str());
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(chained.shortestPath(endAt(chained, line->roads[0], 0, 0.25f), endAt(chained, line->roads[0], 0, 0.75f),
                                      links, 0));
    EXPECT_TRUE(links.empty());
}

TEST(CrossTurns, TurnsWithoutTablesAndAirCrossings)
{
    std::unique_ptr<CrossroadNode> node(new CrossroadNode());
    path::CrossImpl plain(node.get());
    path::AirCrossImpl air(node.get());
    EXPECT_TRUE(plain.canTurn(nullptr, nullptr, 0));
    EXPECT_EQ(plain.turn(nullptr, nullptr), nullptr);
    EXPECT_TRUE(air.canTurn(nullptr, nullptr, 0));
    node->flags = CrossroadNode::noAirTurns;
    EXPECT_FALSE(air.canTurn(nullptr, nullptr, 0));
    EXPECT_TRUE(plain.canTurn(nullptr, nullptr, 0));
    EXPECT_FALSE(path::AirCrossImpl(nullptr).canTurn(nullptr, nullptr, 0));
}

TEST(CrossTurns, MadeTurnsAreLinesOrFilletedCorners)
{
    path::CrossImpl cross(nullptr);
    std::unique_ptr<Road> in(Road::newLineRoad(Vector3(0, 0, 0), Vector3(100, 0, 0), 0));
    std::unique_ptr<Road> ahead(Road::newLineRoad(Vector3(120, 0, 0), Vector3(300, 0, 0), 0));
    std::unique_ptr<Road> straight(cross.makeTurn(*in, *ahead));
    ASSERT_NE(straight, nullptr);
    EXPECT_EQ(straight->count(), 1);
    EXPECT_EQ(static_cast<uint32_t>(straight->attributes.get()), roadDefaultFlags);

    // Right-angle corners to either side: both tangent lines keep the default flags, the arc
    // between has no attributes, and the arc runs from the first line's end to the second's
    // start in the lines' directions, so a walk along the turn never jumps.
    struct Corner
    {
        const char* name;
        Vector3 outStart, outEnd;
    };
    const Corner corners[] = {
        {"left, towards +z", Vector3(150, 0, 50), Vector3(150, 0, 300)},
        {"right, towards -z", Vector3(140, 0, -60), Vector3(140, 0, -300)},
    };
    for (const Corner& c : corners)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Road> out(Road::newLineRoad(c.outStart, c.outEnd, 0));
        std::unique_ptr<Road> corner(cross.makeTurn(*in, *out));
        ASSERT_NE(corner, nullptr);
        ASSERT_EQ(corner->count(), 3);
        const RoadSegment &f = corner->segments[0], &arc = corner->segments[1], &g = corner->segments[2];
        EXPECT_EQ(static_cast<uint32_t>(f.flags), roadDefaultFlags);
        EXPECT_TRUE(arc.isArc());
        EXPECT_EQ(arc.flags & ~uint32_t(RoadSegment::Reversed), 0u);
        EXPECT_EQ(static_cast<uint32_t>(g.flags), roadDefaultFlags);
        expectContinuous(*corner);
        EXPECT_LT((Vector3(f.start) - Vector3(100, 0, 0)).length(), 0.01f);
        EXPECT_LT((Vector3(g.end) - c.outStart).length(), 0.01f);
        EXPECT_LT((arc.pointAt(0.0f).toVector3() - Vector3(f.end)).length(), 0.01f);
        EXPECT_LT((arc.pointAt(1.0f).toVector3() - Vector3(g.start)).length(), 0.01f);
        EXPECT_LT((arc.startDirection() - f.endDirection()).length(), 1e-3f);
        EXPECT_LT((arc.endDirection() - g.startDirection()).length(), 1e-3f);
        // Just past the first line the walk is on the arc, beside where the line ended.
        Vector3 at;
        ASSERT_TRUE(corner->positionAtDistance(f.lengthAtEnd + 0.5f, at));
        EXPECT_LT((at - Vector3(f.end)).length(), 0.6f);
    }
    std::unique_ptr<Road> left(Road::newLineRoad(Vector3(150, 0, 50), Vector3(150, 0, 300), 0));
    EXPECT_EQ(path::AirCrossImpl(nullptr).makeTurn(*in, *left), nullptr);
}

TEST_F(PathNetworkTest, TurnPiecesRunFromTheLinkArrivedOnToTheLinkLeftBy)
{
    // A junction away from the origin whose table holds one piece, from its first exit to its
    // second; the fixture's template exits lie at (10k, 0, 5(k mod 2)) about the crossroad.
    const Vector3 at(3000, 0, 2000);
    fixture::NetworkSpec spec;
    spec.crossroads = {at};
    spec.roads = {fixture::roadThrough({Vector3(0, 0, 2000), at}, -1, 0),
                  fixture::roadThrough({at, Vector3(3000, 0, 5000)}, 0, -1),
                  fixture::roadThrough({at, Vector3(6000, 0, 2000)}, 0, -1)};
    spec.turns = {{0, {{0, 1}}}};
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);
    const CrossroadNode& node = image->crossroads[0];
    const path::CrossImpl* cross = network_.crossOfCrossroad(&node);
    ASSERT_NE(cross, nullptr);
    const Vector3 exit0 = at, exit1 = at + Vector3(10, 0, 5);
    struct Case
    {
        const char* name;
        int from, to;
        Vector3 start, end;
    };
    for (const Case& c : {Case{"as stored", 0, 1, exit0, exit1}, Case{"reversed", 1, 0, exit1, exit0}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Road> piece(cross->turn(node.links[c.from].get(), node.links[c.to].get()));
        ASSERT_NE(piece, nullptr);
        EXPECT_LT((Vector3(piece->segments[0].start) - c.start).length(), 1e-3f);
        EXPECT_LT((Vector3(piece->segments[piece->count() - 1].end) - c.end).length(), 1e-3f);
        Vector3 d = c.end - c.start;
        d.y = 0.0f;
        d.normalize();
        EXPECT_LT((piece->startDirection() - d).length(), 1e-4f);
    }
}

namespace
{
TEST_F(PathNetworkTest, RoadsShorterThanTheirCrossroadsApartStillGiveTheShortestRoute)
{
    // Crossroad 1 stands far out, yet the roads through it are the short way from 0 to 3; a
    // search that judged the distance left by the crossroads' places alone would take the long
    // way through 2. Searched twice, with the network grown in between.
    fixture::NetworkSpec spec;
    spec.crossroads = {Vector3(0, 0, 0), Vector3(50000, 0, 0), Vector3(1000, 0, 100), Vector3(2000, 0, 0)};
    spec.roads = {fixture::roadThrough({Vector3(-500, 0, 0), Vector3(0, 0, 0)}, -1, 0),
                  fixture::roadThrough({Vector3(0, 0, 0), Vector3(1000, 0, -50)}, 0, 1),
                  fixture::roadThrough({Vector3(1000, 0, -50), Vector3(2000, 0, 0)}, 1, 3),
                  fixture::roadThrough({Vector3(0, 0, 0), Vector3(0, 0, 1400), Vector3(1000, 0, 100)}, 0, 2),
                  fixture::roadThrough({Vector3(1000, 0, 100), Vector3(2000, 0, 1400), Vector3(2000, 0, 0)}, 2, 3),
                  fixture::roadThrough({Vector3(2000, 0, 0), Vector3(2500, 0, 0)}, 3, -1)};
    const RoadNetImageHeader* image = load(spec);
    ASSERT_NE(image, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<const RoadLink*> links;
        ASSERT_TRUE(network_.shortestPath(endAt(network_, image->roads[0], 0, 0.5f),
                                          endAt(network_, image->roads[5], 0, 0.5f), links, 0));
        ASSERT_EQ(links.size(), 6u);
        EXPECT_EQ(links[1]->road(), &image->roads[1]);
        EXPECT_EQ(links[3]->road(), &image->roads[2]);
        if (round == 0)
        {
            ASSERT_NE(load(chain(3), "more.rn2"), nullptr);
        }
    }
}
} // namespace

namespace
{
// The least cost of a route by a plain search over every crossroad link, asking the crossings and
// paths at each step; -1 without a route.
double referenceCost(path::PathNetworkImpl& network, const RouteEnd& start, const RouteEnd& goal)
{
    std::map<const RoadLink*, float> cost;
    std::set<const RoadLink*> closed;
    using Entry = std::pair<float, const RoadLink*>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
        if (seed->crossroad.get() && network.pathOfRoad(start.road)->isPassable(seed->otherLink(), seed, 0))
        {
            cost[seed] = start.distanceFromEnd(seed);
            open.emplace(cost[seed], seed);
        }
    double best = -1.0;
    while (!open.empty())
    {
        const auto [c, h] = open.top();
        open.pop();
        if (!closed.insert(h).second) continue;
        const CrossroadNode* node = h->crossroad.get();
        const path::CrossImpl* cross = network.crossOfCrossroad(node);
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            const path::PathImpl* p = network.pathOfRoad(u->road());
            if (u == h || !cross->canTurn(h, u, 0) || !p || !p->isPassable(u, u->otherLink(), 0)) continue;
            if (u->road() == goal.road)
            {
                const float total = goal.distanceFromEnd(u) + c;
                if (best < 0.0 || total < best) best = total;
                continue;
            }
            const RoadLink* v = u->otherLink();
            if (!v->crossroad.get()) continue;
            const float next = u->road()->length() + c;
            const auto it = cost.find(v);
            if (it == cost.end() || next < it->second)
            {
                cost[v] = next;
                open.emplace(next, v);
            }
        }
    }
    return best;
}
} // namespace

TEST_F(PathNetworkTest, RoutesMatchAPlainSearchWhereTurnsAndPathsAreLimited)
{
    // Grids whose crossings let every move through, some with turn tables that allow only some
    // turns, and air networks whose closed roads refuse passage: every route is a chain of
    // allowed moves and costs what the plain search finds.
    struct Case
    {
        const char* name;
        int32_t kind;
        int turnTableEvery;  // every n-th crossroad gets a table; 0: none
        int closedRoadEvery; // every n-th road refuses passage (air networks); 0: none
    };
    const Case cases[] = {{"free crossings", 0, 0, 0},
                          {"turn tables among free crossings", 0, 3, 0},
                          {"turn tables everywhere", 0, 1, 0},
                          {"air network with closed roads", 2, 0, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::GridNetwork grid(12, 23);
        grid.spec.kind = c.kind;
        for (size_t r = 0; c.closedRoadEvery && r < grid.spec.roads.size(); r += static_cast<size_t>(c.closedRoadEvery))
            grid.spec.roads[r].attributes = 0x2;
        for (int x = 0; c.turnTableEvery && x < static_cast<int>(grid.spec.crossroads.size()); x += c.turnTableEvery)
        {
            int links = 0;
            for (const fixture::RoadSpec& r : grid.spec.roads)
                links += (r.startCrossroad == x) + (r.endCrossroad == x);
            std::vector<std::pair<int, int>> allowed;
            for (int a = 0; a < links; ++a)
                for (int b = a + 1; b < links; ++b)
                    if (grid.rng.next() % 4 != 0) allowed.emplace_back(a, b);
            grid.spec.turns.emplace_back(x, allowed);
        }
        path::PathNetworkImpl network;
        const std::string file = dir_ / (std::string(c.name) + ".rn2");
        fixture::buildNetwork(file, grid.spec);
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        const uint32_t n = static_cast<uint32_t>(image->roads.size());
        int found = 0;
        for (int q = 0; q < 80; ++q)
        {
            const int a = static_cast<int>(grid.rng.next() % n), b = static_cast<int>(grid.rng.next() % n);
            if (a == b) continue;
            SCOPED_TRACE(testing::Message() << a << " -> " << b);
            const RouteEnd start = endAt(network, image->roads[a], 0, 0.25f);
            const RouteEnd goal = endAt(network, image->roads[b], 1, 0.5f);
            const double expected = referenceCost(network, start, goal);
            std::vector<const RoadLink*> links;
            ASSERT_EQ(network.shortestPath(start, goal, links, 0), expected >= 0.0);
            if (expected < 0.0) continue;
            ++found;
            ASSERT_EQ(links.size() % 2, 0u);
            ASSERT_EQ(links.front()->road(), start.road);
            ASSERT_EQ(links.back()->road(), goal.road);
            float cost = start.distanceFromEnd(links.front());
            for (size_t i = 0; i + 1 < links.size(); ++i)
            {
                const RoadLink* from = links[i];
                const RoadLink* to = links[i + 1];
                if (i % 2 == 0)
                {
                    ASSERT_EQ(from->crossroad.get(), to->crossroad.get());
                    ASSERT_NE(from, to);
                    EXPECT_TRUE(network.crossOfCrossroad(from->crossroad.get())->canTurn(from, to, 0));
                }
                else
                {
                    ASSERT_EQ(to, from->otherLink());
                    EXPECT_TRUE(network.pathOfRoad(from->road())->isPassable(from, to, 0));
                    cost = from->road()->length() + cost;
                }
            }
            cost = goal.distanceFromEnd(links.back()) + cost;
            EXPECT_NEAR(cost, expected, 1e-6 * expected);
        }
        // The case must not pass by finding nothing.
        EXPECT_GE(found, 20);
    }
}
