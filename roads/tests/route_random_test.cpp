// Route search on many small random networks against a plain search over crossroad links written
// here: free and turn-table crossings, air networks, loops, parallel roads, crowded crossroads,
// odd road lengths, searches repeated after a reload and interleaved on two networks.
#include "GridNetwork.h"

#include "roads/include/PathNetwork.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <set>

namespace
{
enum class Lengths
{
    asDrawn,      // the roads' own lengths, some zero, some shorter than their crossroads apart
    huge,         // lengths near the top of the float range: sums overflow to infinity
    notANumber,   // some roads without a usable length (not a number, infinite)
    negative,     // some roads of negative length
    infinite,     // some roads of infinite length either way, some not a number
};

struct Case
{
    const char* name;
    int32_t kind;
    Lengths lengths;
    int hubLinks; // crossroad 0 gets exactly this many links; 0: as drawn
    bool hubTable;
    uint32_t seeds = 60;
};

struct RandomNetwork
{
    fixture::NetworkSpec spec;
    // Road index and the length every segment end of it gets written.
    std::vector<std::pair<int, float>> lengths;
    std::vector<int> refusingCrossroads;
};

Vector3 randomPoint(fixture::Lcg& rng)
{
    return Vector3(static_cast<float>(rng.next() % 20) * 1000.0f, 0.0f, static_cast<float>(rng.next() % 20) * 1000.0f);
}

fixture::RoadSpec randomRoad(fixture::Lcg& rng, const fixture::NetworkSpec& spec, int from, int to)
{
    const Vector3 a = from >= 0 ? spec.crossroads[static_cast<size_t>(from)] : randomPoint(rng);
    const Vector3 b = to >= 0 ? spec.crossroads[static_cast<size_t>(to)] : randomPoint(rng);
    fixture::RoadSpec r;
    switch (rng.next() % 5)
    {
    case 0: r.segments = {RoadSegment(a, b)}; break;
    case 1:
    {
        const Vector3 mid = (a + b) * 0.5f + Vector3(static_cast<float>(rng.next() % 3000), 0.0f, 0.0f);
        r.segments = {RoadSegment(a, mid), RoadSegment(mid, b)};
        break;
    }
    case 2: // much shorter than its crossroads are apart
    {
        const Vector3 c = randomPoint(rng);
        r.segments = {RoadSegment(c, c + Vector3(static_cast<float>(1 + rng.next() % 400), 0.0f, 0.0f))};
        break;
    }
    case 3: r.segments = {RoadSegment(a, a)}; break; // no length at all
    default: r.segments = {RoadSegment(a, b), RoadSegment(b, a + Vector3(0.0f, 0.0f, 10.0f))}; break;
    }
    for (RoadSegment& s : r.segments) s.flags = 0u;
    r.startCrossroad = from;
    r.endCrossroad = to;
    return r;
}

RandomNetwork randomNetwork(uint32_t seed, const Case& c)
{
    fixture::Lcg rng(seed);
    RandomNetwork net;
    fixture::NetworkSpec& spec = net.spec;
    spec.kind = c.kind;
    const int crossroads = 1 + static_cast<int>(rng.next() % 7);
    for (int i = 0; i < crossroads; ++i) spec.crossroads.push_back(randomPoint(rng));
    // With a hub, crossroad 0 is left to it.
    const int first = c.hubLinks > 0 && crossroads > 1 ? 1 : 0;
    auto pick = [&] { return rng.next() % 8 == 0 ? -1 : first + static_cast<int>(rng.next() % static_cast<uint32_t>(crossroads - first)); };
    const int roads = 1 + static_cast<int>(rng.next() % 16);
    for (int i = 0; i < roads; ++i)
    {
        const int from = pick();
        const int to = rng.next() % 6 == 0 ? from : pick(); // loops at one crossroad
        spec.roads.push_back(randomRoad(rng, spec, from, to));
    }
    if (c.hubLinks > 0)
    {
        int links = 0;
        for (const fixture::RoadSpec& r : spec.roads) links += (r.startCrossroad == 0) + (r.endCrossroad == 0);
        while (links < c.hubLinks)
        {
            const int left = c.hubLinks - links;
            int to = -1;
            if (left >= 2 && rng.next() % 5 == 0) to = 0;
            else if (rng.next() % 6 != 0) to = first + static_cast<int>(rng.next() % static_cast<uint32_t>(crossroads - first));
            if (to == 0 && left < 2) to = -1;
            spec.roads.push_back(randomRoad(rng, spec, 0, to));
            links += to == 0 ? 2 : 1;
        }
    }
    for (size_t x = 0; x < spec.crossroads.size(); ++x)
    {
        const bool hub = c.hubLinks > 0 && x == 0;
        if (c.kind == 2 ? rng.next() % 5 == 0 : (hub ? c.hubTable : rng.next() % 3 == 0))
        {
            if (c.kind == 2)
            {
                net.refusingCrossroads.push_back(static_cast<int>(x));
                continue;
            }
            int links = 0;
            for (const fixture::RoadSpec& r : spec.roads)
                links += (r.startCrossroad == static_cast<int>(x)) + (r.endCrossroad == static_cast<int>(x));
            std::vector<std::pair<int, int>> allowed;
            for (int a = 0; a < links; ++a)
                for (int b = a + 1; b < links; ++b)
                    if (rng.next() % 4 != 0) allowed.emplace_back(a, b);
            spec.turns.emplace_back(static_cast<int>(x), allowed);
        }
    }
    for (size_t r = 0; r < spec.roads.size(); ++r)
    {
        if (c.kind == 2 && rng.next() % 4 == 0) spec.roads[r].attributes = 0x2;
        const uint32_t roll = rng.next() % 4;
        switch (c.lengths)
        {
        case Lengths::asDrawn: break;
        case Lengths::huge:
            if (roll != 0) net.lengths.emplace_back(static_cast<int>(r), 3e38f / static_cast<float>(1 + rng.next() % 8));
            break;
        case Lengths::notANumber:
            if (roll == 0) net.lengths.emplace_back(static_cast<int>(r), std::numeric_limits<float>::quiet_NaN());
            if (roll == 1 && rng.next() % 2 == 0) net.lengths.emplace_back(static_cast<int>(r), std::numeric_limits<float>::infinity());
            break;
        case Lengths::negative:
            if (roll == 0) net.lengths.emplace_back(static_cast<int>(r), -static_cast<float>(rng.next() % 5000));
            break;
        case Lengths::infinite:
            if (roll == 0) net.lengths.emplace_back(static_cast<int>(r), -std::numeric_limits<float>::infinity());
            if (roll == 1) net.lengths.emplace_back(static_cast<int>(r), std::numeric_limits<float>::infinity());
            if (roll == 2 && rng.next() % 4 == 0) net.lengths.emplace_back(static_cast<int>(r), std::numeric_limits<float>::quiet_NaN());
            break;
        }
    }
    return net;
}

// The least cost of a route by a plain label-setting search over crossroad links that asks the
// crossings and paths at every step and takes no move whose cost is not a number; -1 without a
// route. Seeds are final, and the goal road ends a route wherever it is entered.
double referenceCost(path::PathNetworkImpl& network, const RouteEnd& start, const RouteEnd& goal)
{
    std::map<const RoadLink*, float> cost;
    std::set<const RoadLink*> closed;
    using Entry = std::pair<float, const RoadLink*>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    const path::PathImpl* startPath = network.pathOfRoad(start.road);
    for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
    {
        const float c = start.distanceFromEnd(seed);
        if (!startPath || !network.crossOfCrossroad(seed->crossroad.get()) || std::isnan(c) ||
            !startPath->isPassable(seed->otherLink(), seed, 0))
            continue;
        cost[seed] = c;
        open.emplace(c, seed);
    }
    const std::set<const RoadLink*> seeds = [&] {
        std::set<const RoadLink*> s;
        for (const auto& [link, c] : cost) s.insert(link);
        return s;
    }();
    bool found = false;
    float best = 0.0f;
    while (!open.empty())
    {
        const auto [c, h] = open.top();
        open.pop();
        if (c != cost[h] || !closed.insert(h).second) continue;
        const CrossroadNode* node = h->crossroad.get();
        const path::CrossImpl* cross = network.crossOfCrossroad(node);
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            const path::PathImpl* p = network.pathOfRoad(u->road());
            if (u == h || !p || !cross->canTurn(h, u, 0) || !p->isPassable(u, u->otherLink(), 0)) continue;
            if (u->road() == goal.road)
            {
                const float total = goal.distanceFromEnd(u) + c;
                if (!std::isnan(total) && (!found || total < best)) best = total, found = true;
                continue;
            }
            const RoadLink* v = u->otherLink();
            if (!network.crossOfCrossroad(v->crossroad.get()) || seeds.count(v) || closed.count(v)) continue;
            const float next = u->road()->length() + c;
            if (std::isnan(next)) continue;
            const auto it = cost.find(v);
            if (it == cost.end() || next < it->second)
            {
                cost[v] = next;
                open.emplace(next, v);
            }
        }
    }
    return found ? static_cast<double>(best) : -1.0;
}

// The search over crossroad links as the network is described to search: one label per link of
// every crossing, a frontier list scanned for the cheapest label (the earliest of equal costs),
// each crossroad's links tried in their sorted order, the goal kept unless a strictly cheaper one
// follows. Moves whose cost is not a number are not taken. False without a route.
bool listedSearch(path::PathNetworkImpl& network, const RouteEnd& start, const RouteEnd& goal,
                  std::vector<const RoadLink*>& links)
{
    links.clear();
    struct Label
    {
        float cost = 1e10f;
        const RoadLink* previous = nullptr;
        bool open = true;
    };
    std::map<const RoadLink*, Label> labels;
    for (const RoadNetImageHeader* image : network.images())
        for (int32_t x = 0; x < image->crossroads.size(); ++x)
            for (int32_t i = 0; i < image->crossroads[x].links.size(); ++i)
                if (const RoadLink* l = image->crossroads[x].links[i].get(); l && network.crossOfCrossroad(&image->crossroads[x]))
                    labels.emplace(l, Label());
    auto labelOf = [&](const RoadLink* l) -> Label* {
        const auto it = labels.find(l);
        return it == labels.end() ? nullptr : &it->second;
    };
    std::vector<const RoadLink*> frontier;
    const path::PathImpl* startPath = network.pathOfRoad(start.road);
    for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
    {
        Label* l = labelOf(seed);
        const float c = start.distanceFromEnd(seed);
        if (!l || !startPath || std::isnan(c) || !startPath->isPassable(seed->otherLink(), seed, 0)) continue;
        *l = {c, nullptr, false};
        frontier.push_back(seed);
    }
    const RoadLink* goalLink = nullptr;
    const RoadLink* goalPrevious = nullptr;
    float goalCost = 0.0f;
    while (!frontier.empty())
    {
        size_t best = 0;
        for (size_t i = 1; i < frontier.size(); ++i)
            if (labelOf(frontier[i])->cost < labelOf(frontier[best])->cost) best = i;
        const RoadLink* h = frontier[best];
        Label& hl = *labelOf(h);
        if (goalLink && goalCost < hl.cost) break;
        hl.open = false;
        frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(best));
        const CrossroadNode* node = h->crossroad.get();
        const path::CrossImpl* cross = network.crossOfCrossroad(node);
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            if (!u || u == h) continue;
            const RoadLink* v = u->otherLink();
            const path::PathImpl* p = network.pathOfRoad(u->road());
            if (!p || !cross->canTurn(h, u, 0) || !p->isPassable(u, v, 0)) continue;
            if (u->road() == goal.road)
            {
                const float c = goal.distanceFromEnd(u) + hl.cost;
                if (!std::isnan(c) && (!goalLink || c < goalCost)) goalLink = u, goalPrevious = h, goalCost = c;
                continue;
            }
            Label* vl = labelOf(v);
            if (!vl || !vl->open) continue;
            const float c = u->road()->length() + hl.cost;
            if (std::isnan(c)) continue;
            if (!vl->previous) frontier.push_back(v);
            if (!vl->previous || c < vl->cost) vl->cost = c, vl->previous = h;
        }
    }
    if (!goalLink) return false;
    std::deque<const RoadLink*> list{goalLink};
    for (const RoadLink* o = goalPrevious; o; o = labelOf(o)->previous)
    {
        list.push_front(o);
        list.push_front(o->otherLink());
    }
    list.pop_front();
    links.assign(list.begin(), list.end());
    return true;
}

// The route's links form a chain of allowed turns and passable roads from the start road to the
// goal road; returns its cost, summed as the search sums it.
float checkChain(path::PathNetworkImpl& network, const RouteEnd& start, const RouteEnd& goal,
                 const std::vector<const RoadLink*>& links)
{
    EXPECT_FALSE(links.empty());
    EXPECT_EQ(links.size() % 2, 0u);
    if (links.empty() || links.size() % 2 != 0) return 0.0f;
    EXPECT_EQ(links.front()->road(), start.road);
    EXPECT_EQ(links.back()->road(), goal.road);
    EXPECT_TRUE(network.pathOfRoad(start.road)->isPassable(links.front()->otherLink(), links.front(), 0));
    float cost = start.distanceFromEnd(links.front());
    for (size_t i = 0; i + 1 < links.size(); ++i)
    {
        const RoadLink* from = links[i];
        const RoadLink* to = links[i + 1];
        const path::PathImpl* toPath = network.pathOfRoad(to->road());
        EXPECT_NE(toPath, nullptr);
        if (!toPath) return cost;
        if (i % 2 == 0)
        {
            EXPECT_EQ(from->crossroad.get(), to->crossroad.get()) << "turn " << i;
            EXPECT_NE(from, to) << "left by the link it arrived on, turn " << i;
            EXPECT_TRUE(network.crossOfCrossroad(from->crossroad.get())->canTurn(from, to, 0)) << "turn " << i;
            EXPECT_TRUE(toPath->isPassable(to, to->otherLink(), 0)) << "road after turn " << i;
        }
        else
        {
            EXPECT_EQ(to, from->otherLink());
            EXPECT_NE(from->road(), goal.road) << "through the goal road";
            EXPECT_NE(to->crossroad.get(), nullptr);
            cost = from->road()->length() + cost;
        }
    }
    return goal.distanceFromEnd(links.back()) + cost;
}

class RandomRoutes : public testing::TestWithParam<Case>
{
protected:
    const RoadNetImageHeader* load(path::PathNetworkImpl& network, const RandomNetwork& net, const std::string& name)
    {
        const std::string file = dir_ / name;
        fixture::buildNetwork(file, net.spec, 1 << 24, [&](RoadNetImageHeader& image) {
            for (const auto& [r, length] : net.lengths)
                for (RoadSegment& s : image.roads[r].segments) s.lengthAtEnd = length;
            for (int x : net.refusingCrossroads) image.crossroads[x].flags = image.crossroads[x].flags | CrossroadNode::noAirTurns;
        });
        return network.loadNetwork(file.c_str());
    }

    testing_support::TempDir dir_;
};

RouteEnd endAt(path::PathNetworkImpl& network, const Road& road, int segment, float parameter)
{
    RouteEnd end;
    static_cast<RoadPoint&>(end) = RoadPoint(&road, segment, parameter);
    end.path = network.pathOfRoad(&road);
    return end;
}
} // namespace

TEST_P(RandomRoutes, MatchAPlainSearchOverLinks)
{
    const Case& c = GetParam();
    const float parameters[] = {0.0f, 0.25f, 0.5f, 1.0f};
    int found = 0, refused = 0;
    for (uint32_t seed = 1; seed <= c.seeds; ++seed)
    {
        // Two networks searched in turn; the first is cleared and taken in again half-way.
        path::PathNetworkImpl networks[2];
        const RoadNetImageHeader* images[2];
        for (int k = 0; k < 2; ++k)
        {
            images[k] = load(networks[k], randomNetwork(seed * 2 + static_cast<uint32_t>(k), c), "net" + std::to_string(k) + ".rn2");
            ASSERT_NE(images[k], nullptr);
        }
        fixture::Lcg rng(seed);
        for (int q = 0; q < 160; ++q)
        {
            const int k = q % 2;
            if (q == 80)
            {
                networks[0].clear();
                ASSERT_TRUE(networks[0].addNetwork(images[0]));
            }
            path::PathNetworkImpl& network = networks[k];
            const RoadNetImageHeader& image = *images[k];
            const uint32_t n = static_cast<uint32_t>(image.roads.size());
            const Road& a = image.roads[static_cast<int32_t>(rng.next() % n)];
            const Road& b = image.roads[static_cast<int32_t>(rng.next() % n)];
            const RouteEnd start = endAt(network, a, static_cast<int>(rng.next() % static_cast<uint32_t>(a.count())), parameters[rng.next() % 4]);
            const RouteEnd goal = endAt(network, b, static_cast<int>(rng.next() % static_cast<uint32_t>(b.count())), parameters[rng.next() % 4]);
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", network " << k << ", query " << q << ": road "
                                            << &a - &image.roads[0] << " -> " << &b - &image.roads[0]);
            std::vector<const RoadLink*> links, listed;
            const bool routed = network.shortestPath(start, goal, links, 0);
            // Lengths below zero leave the least cost, and whether there is a route at all, to the
            // listed search alone.
            const bool falling = c.lengths == Lengths::negative || c.lengths == Lengths::infinite;
            const double expected = falling ? 0.0 : referenceCost(network, start, goal);
            ASSERT_EQ(routed, falling ? listedSearch(network, start, goal, listed) : expected >= 0.0);
            if (!routed)
            {
                ++refused;
                continue;
            }
            ++found;
            if (!falling) { ASSERT_TRUE(listedSearch(network, start, goal, listed)); }
            EXPECT_EQ(links, listed);
            const float cost = checkChain(network, start, goal, links);
            if (HasFatalFailure()) return;
            if (!falling)
            {
                if (std::isinf(expected)) EXPECT_EQ(cost, expected);
                else EXPECT_NEAR(cost, expected, 1e-5 * std::abs(expected) + 1e-3);
            }
            if (c.lengths == Lengths::asDrawn && &a != &b)
            {
                std::unique_ptr<Road> route(network.buildRouteBetween(start, goal, 0.0f));
                EXPECT_NE(route, nullptr);
            }
        }
    }
    // A case must not pass by routing nothing or everything.
    EXPECT_GT(found, static_cast<int>(c.seeds) * 3);
    EXPECT_GT(refused, static_cast<int>(c.seeds) / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Networks, RandomRoutes,
    testing::Values(Case{"free_and_table_crossings", 0, Lengths::asDrawn, 0, false},
                    Case{"air_networks", 2, Lengths::asDrawn, 0, false},
                    Case{"huge_lengths", 0, Lengths::huge, 0, false},
                    Case{"lengths_not_a_number_or_infinite", 0, Lengths::notANumber, 0, false},
                    Case{"negative_lengths", 0, Lengths::negative, 0, false},
                    Case{"infinite_lengths_either_way", 0, Lengths::infinite, 0, false},
                    Case{"hub_of_1", 0, Lengths::asDrawn, 1, false}, Case{"hub_of_2", 0, Lengths::asDrawn, 2, false},
                    Case{"hub_of_63", 0, Lengths::asDrawn, 63, false, 15}, Case{"hub_of_64", 0, Lengths::asDrawn, 64, false, 15},
                    Case{"hub_of_65", 0, Lengths::asDrawn, 65, false, 15},
                    Case{"hub_of_63_with_table", 0, Lengths::asDrawn, 63, true, 15},
                    Case{"hub_of_65_with_table", 0, Lengths::asDrawn, 65, true, 15},
                    Case{"air_hub_of_64", 2, Lengths::asDrawn, 64, false, 15}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A road whose length is not a number lies beside a usable one between the same two crossroads:
// whichever of the two the search meets first, the route takes the usable one.
TEST(DamagedLengths, ParallelRoadWithoutALengthLeavesTheOtherUsable)
{
    testing_support::TempDir dir;
    for (bool damagedFirst : {true, false})
        for (bool table : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (damagedFirst ? "damaged road listed first" : "damaged road listed last")
                                            << (table ? ", turn tables" : ""));
            fixture::NetworkSpec spec;
            spec.crossroads = {Vector3(1000, 0, 0), Vector3(2000, 0, 0)};
            auto road = [](Vector3 a, Vector3 b, int from, int to) { return fixture::roadThrough({a, b}, from, to); };
            const fixture::RoadSpec parallel[2] = {road(Vector3(1000, 0, 0), Vector3(2000, 0, 0), 0, 1),
                                                   road(Vector3(1000, 0, 0), Vector3(2000, 0, 0), 0, 1)};
            spec.roads = {road(Vector3(0, 0, 0), Vector3(1000, 0, 0), -1, 0), parallel[0], parallel[1],
                          road(Vector3(2000, 0, 0), Vector3(3000, 0, 0), 1, -1)};
            if (table) spec.turns = {{0, {{0, 1}, {0, 2}, {1, 2}}}, {1, {{0, 1}, {0, 2}, {1, 2}}}};
            const int damaged = damagedFirst ? 1 : 2;
            const std::string file = dir / "damaged.rn2";
            fixture::buildNetwork(file, spec, 1 << 20, [&](RoadNetImageHeader& image) {
                image.roads[damaged].segments[0].lengthAtEnd = std::numeric_limits<float>::quiet_NaN();
            });
            path::PathNetworkImpl network;
            const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
            ASSERT_NE(image, nullptr);
            std::vector<const RoadLink*> links;
            ASSERT_TRUE(network.shortestPath(endAt(network, image->roads[0], 0, 0.5f),
                                             endAt(network, image->roads[3], 0, 0.5f), links, 0));
            ASSERT_EQ(links.size(), 4u);
            EXPECT_EQ(links[1]->road(), &image->roads[3 - damaged]);
        }
}

// The start road's far end lies at minus infinity: from there the road of infinite length gives a
// cost that is not a number and is not taken; from the start road's near end, across a detour,
// the same road still leads on to the goal.
TEST(DamagedLengths, MoveRefusedFromOneLinkIsTakenFromTheNext)
{
    testing_support::TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    for (bool table : {false, true})
    {
        SCOPED_TRACE(table ? "turn tables" : "free crossings");
        fixture::NetworkSpec spec;
        spec.crossroads = {Vector3(0, 0, 0), Vector3(1000, 0, 0), Vector3(2000, 0, 0), Vector3(3000, 0, 0)};
        spec.roads = {fixture::roadThrough({Vector3(0, 0, 0), Vector3(0, 0, 100), Vector3(1000, 0, 0)}, 0, 1),
                      fixture::roadThrough({Vector3(0, 0, 0), Vector3(1000, 0, 0)}, 0, 1),
                      fixture::roadThrough({Vector3(1000, 0, 0), Vector3(2000, 0, 0)}, 1, 2),
                      fixture::roadThrough({Vector3(2000, 0, 0), Vector3(3000, 0, 0)}, 2, 3)};
        if (table) spec.turns = {{0, {{0, 1}}}, {1, {{0, 1}, {0, 2}, {1, 2}}}, {2, {{0, 1}}}};
        const std::string file = dir / "infinite.rn2";
        fixture::buildNetwork(file, spec, 1 << 20, [&](RoadNetImageHeader& image) {
            image.roads[0].segments[1].lengthAtEnd = -inf;
            image.roads[2].segments[0].lengthAtEnd = inf;
        });
        path::PathNetworkImpl network;
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        const RouteEnd start = endAt(network, image->roads[0], 0, 0.5f), goal = endAt(network, image->roads[3], 0, 0.5f);
        ASSERT_EQ(start.distanceFromEnd(&image->roads[0].endLink), -inf);
        std::vector<const RoadLink*> links, listed;
        ASSERT_TRUE(listedSearch(network, start, goal, listed));
        ASSERT_TRUE(network.shortestPath(start, goal, links, 0));
        EXPECT_EQ(links, listed);
        const std::vector<const RoadLink*> expected = {&image->roads[0].startLink, &image->roads[1].startLink,
                                                       &image->roads[1].endLink,   &image->roads[2].startLink,
                                                       &image->roads[2].endLink,   &image->roads[3].startLink};
        EXPECT_EQ(links, expected);
    }
}

// Grids where many routes cost the same to the last bit: every route comes back as the listed
// search finds it, link for link.
TEST(EqualCosts, RoutesAreTheListedSearchsLinkForLink)
{
    struct Grid
    {
        const char* name;
        int32_t kind;
        float jitter;        // crossroads moved by up to this much; every road then counts 1000
        int turnTableEvery;  // every n-th crossroad gets a table; 0: none
        int closedRoadEvery; // every n-th road refuses passage (air networks); 0: none
    };
    const Grid grids[] = {{"straight roads of 1000", 0, 0.0f, 0, 0},
                          {"crossroads moved about, roads of 1000", 0, 400.0f, 0, 0},
                          {"turn tables at every third crossroad", 0, 0.0f, 3, 0},
                          {"air network with closed roads", 2, 250.0f, 0, 7}};
    testing_support::TempDir dir;
    for (const Grid& g : grids)
    {
        SCOPED_TRACE(g.name);
        fixture::Lcg rng(11);
        fixture::NetworkSpec spec;
        spec.kind = g.kind;
        constexpr int size = 6;
        auto jitter = [&] { return g.jitter * (static_cast<float>(rng.next() % 2001) / 1000.0f - 1.0f); };
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                spec.crossroads.emplace_back(7000.0f + 1000.0f * static_cast<float>(i) + jitter(), 0.0f,
                                             -3000.0f + 1000.0f * static_cast<float>(j) + jitter());
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                for (const auto& [di, dj] : {std::pair{1, 0}, std::pair{0, 1}})
                {
                    if (i + di >= size || j + dj >= size || rng.next() % 7 == 0) continue;
                    const int a = j * size + i, b = (j + dj) * size + i + di;
                    spec.roads.push_back(fixture::roadThrough({spec.crossroads[static_cast<size_t>(a)],
                                                               spec.crossroads[static_cast<size_t>(b)]}, a, b));
                }
        for (size_t r = 0; g.closedRoadEvery && r < spec.roads.size(); r += static_cast<size_t>(g.closedRoadEvery))
            spec.roads[r].attributes = 0x2;
        for (int x = 0; g.turnTableEvery && x < size * size; x += g.turnTableEvery)
        {
            int links = 0;
            for (const fixture::RoadSpec& r : spec.roads) links += (r.startCrossroad == x) + (r.endCrossroad == x);
            std::vector<std::pair<int, int>> allowed;
            for (int a = 0; a < links; ++a)
                for (int b = a + 1; b < links; ++b)
                    if (rng.next() % 4 != 0) allowed.emplace_back(a, b);
            spec.turns.emplace_back(x, allowed);
        }
        const std::string file = dir / "ties.rn2";
        fixture::buildNetwork(file, spec, 1 << 24, [](RoadNetImageHeader& image) {
            for (int32_t r = 0; r < image.roads.size(); ++r) image.roads[r].segments[0].lengthAtEnd = 1000.0f;
        });
        path::PathNetworkImpl network;
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        int routes = 0;
        for (int32_t a = 0; a < image->roads.size(); ++a)
            for (int32_t b = 0; b < image->roads.size(); ++b)
            {
                if (a == b) continue;
                const RouteEnd start = endAt(network, image->roads[a], 0, 0.25f);
                const RouteEnd goal = endAt(network, image->roads[b], 0, (a + b) % 2 ? 0.5f : 0.75f);
                std::vector<const RoadLink*> links, listed;
                const bool routed = network.shortestPath(start, goal, links, 0);
                ASSERT_EQ(routed, listedSearch(network, start, goal, listed)) << "road " << a << " -> " << b;
                EXPECT_EQ(links, listed) << "road " << a << " -> " << b;
                routes += routed;
            }
        EXPECT_GT(routes, static_cast<int>(image->roads.size() * image->roads.size()) / 2);
    }
}

// The generated grid of the route bench: road lengths repeat, so some routes tie by chance among
// many that do not.
TEST(EqualCosts, RoutesOnTheGeneratedGridAreTheListedSearchs)
{
    testing_support::TempDir dir;
    fixture::GridNetwork grid(16, 5);
    const std::string file = dir / "grid.rn2";
    fixture::buildNetwork(file, grid.spec);
    path::PathNetworkImpl network;
    const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
    ASSERT_NE(image, nullptr);
    const uint32_t n = static_cast<uint32_t>(image->roads.size());
    for (int q = 0; q < 300; ++q)
    {
        const int a = static_cast<int>(grid.rng.next() % n), b = static_cast<int>(grid.rng.next() % n);
        if (a == b) continue;
        const RouteEnd start = endAt(network, image->roads[a], 0, 0.25f);
        const RouteEnd goal = endAt(network, image->roads[b], 1, 0.5f);
        std::vector<const RoadLink*> links, listed;
        ASSERT_EQ(network.shortestPath(start, goal, links, 0), listedSearch(network, start, goal, listed));
        EXPECT_EQ(links, listed) << "road " << a << " -> " << b;
    }
}


// Two chains of roads of 60 lead from the start road's two ends to the crossroad the goal road
// leaves; the start road is 2^31 long and starts half-way, where a float cost adds 60 and stays
// the same. Every route costs the same, and the search by cost order takes the chain it reaches
// the goal by first: the one of fewer roads, lying far from the goal. With a detour, the far chain
// ends at a crossroad P beside the goal's, which a road of 200 (one float step up) also joins to
// the near chain's end, and P reaches the goal's crossroad by two more roads of 60.
TEST(EqualCosts, RoutesAlongRoadsTooShortToAddToTheCost)
{
    struct Case
    {
        const char* name;
        int farRoads, nearRoads; // the far chain runs straight away from the goal, the near one beside it
        bool farEndFirst;        // the start road starts at the far chain's end
        bool detour;
    };
    const Case cases[] = {{"far chain at the start road's start", 200, 260, true, false},
                          {"far chain at the start road's end", 200, 260, false, false},
                          {"far chain longer", 260, 200, true, false},
                          {"far chain through a crossroad first met one step up", 200, 260, true, true}};
    testing_support::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Vector3 w(1000, 0, 1000);
        fixture::NetworkSpec spec;
        spec.crossroads.push_back(w);
        for (int i = 1; i <= c.farRoads; ++i) spec.crossroads.push_back(w + Vector3(60.0f * static_cast<float>(i), 0, 0));
        for (int i = 1; i <= c.nearRoads; ++i) spec.crossroads.push_back(w + Vector3(0, 0, 0.25f * static_cast<float>(i)));
        const int farEnd = c.farRoads, nearEnd = c.farRoads + c.nearRoads, p = nearEnd + 1, q = nearEnd + 2;
        spec.crossroads.push_back(w + Vector3(0, 0, -1));
        spec.crossroads.push_back(w + Vector3(0, 0, -2));
        auto at = [&](int x) { return spec.crossroads[static_cast<size_t>(x)]; };
        auto road = [&](int from, int to) { spec.roads.push_back(fixture::roadThrough({at(from), at(to)}, from, to)); };
        const int from = c.farEndFirst ? farEnd : nearEnd, to = c.farEndFirst ? nearEnd : farEnd;
        spec.roads.push_back(fixture::roadThrough({at(from), (at(from) + at(to)) * 0.5f, at(to)}, from, to));
        for (int x = 1; x <= nearEnd; ++x) road(x, x == c.farRoads + 1 ? 0 : x == 1 && c.detour ? p : x - 1);
        if (c.detour)
        {
            road(p, q);
            road(q, 0);
            road(nearEnd, p);
        }
        spec.roads.push_back(fixture::roadThrough({w, w + Vector3(-100, 0, 0)}, 0, -1));
        const std::string file = dir / "short.rn2";
        constexpr float half = 1073741824.0f;
        fixture::buildNetwork(file, spec, 1 << 22, [&](RoadNetImageHeader& image) {
            for (int32_t r = 1; r + 1 < image.roads.size(); ++r) image.roads[r].segments[0].lengthAtEnd = 60.0f;
            if (c.detour) image.roads[image.roads.size() - 2].segments[0].lengthAtEnd = 200.0f;
            image.roads[0].segments[0].lengthAtEnd = half;
            image.roads[0].segments[1].lengthAtEnd = 2 * half;
        });
        path::PathNetworkImpl network;
        const RoadNetImageHeader* image = network.loadNetwork(file.c_str());
        ASSERT_NE(image, nullptr);
        const RouteEnd start = endAt(network, image->roads[0], 0, 1.0f);
        const RouteEnd goal = endAt(network, image->roads[image->roads.size() - 1], 0, 0.5f);
        std::vector<const RoadLink*> links, listed;
        ASSERT_TRUE(network.shortestPath(start, goal, links, 0));
        ASSERT_TRUE(listedSearch(network, start, goal, listed));
        EXPECT_EQ(links.size(), 2u * static_cast<size_t>(std::min(c.farRoads, c.nearRoads) + (c.detour ? 3 : 1)));
        EXPECT_EQ(links, listed);
    }
}
