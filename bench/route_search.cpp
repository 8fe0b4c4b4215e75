// Route searches on generated grid networks of 10,000 and 100,000 crossroads, with the Boost Graph
// Library's A* run on the same network and the same queries as the peer; `ratio` is our time over
// the peer's (below 1: faster).
#include "roads/include/PathNetwork.h"
#include "roads/tests/GridNetwork.h"
#include "tools/testing/TempDir.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, float>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

// Thrown by GoalVisitor to end a Boost A* search early; it carries nothing, since the result is
// read afterwards from the distance map.
struct Found
{
};

// Boost's astar_search has no stop condition of its own, so this visitor throws Found when the
// goal vertex comes off the queue. By then distance[goal] is final, and the catch in searchPeer
// swallows the throw.
class GoalVisitor : public boost::default_astar_visitor
{
public:
    explicit GoalVisitor(Vertex goal) : goal_(goal) {}
    void examine_vertex(Vertex u, const Graph&)
    {
        if (u == goal_) throw Found();
    }

private:
    Vertex goal_;
};

// The A* heuristic is the straight-line distance between the position of vertex u and that of the
// goal. Both positions are looked up in the crossroad positions by vertex number.
class Distance : public boost::astar_heuristic<Graph, float>
{
public:
    Distance(const std::vector<Vector3>& at, Vertex goal) : at_(at), goal_(goal) {}
    float operator()(Vertex u) const { return (at_[u] - at_[goal_]).length(); }

private:
    // Refers to grid.spec.crossroads, which the owning Network keeps alive for every search.
    const std::vector<Vector3>& at_;
    Vertex goal_;
};

struct Network
{
    testing_support::TempDir dir;
    fixture::GridNetwork grid;
    path::PathNetworkImpl ours;
    const RoadNetImageHeader* image = nullptr;
    // Declared after grid, so grid is built first and the constructor can size the peer with one
    // vertex per crossroad.
    Graph peer;
    std::vector<std::pair<int, int>> queries;

    explicit Network(int size) : grid(size), peer(grid.spec.crossroads.size())
    {
        const std::string file = dir / "grid.rn2";
        fixture::buildNetwork(file, grid.spec, size_t(1) << 30);
        image = ours.loadNetwork(file.c_str());
        // Each road of the loaded image becomes one undirected edge between its start and end
        // crossroads, weighted by the image's length, so both searches work on the same costs.
        for (int32_t k = 0; k < image->roads.size(); ++k)
            boost::add_edge(static_cast<Vertex>(grid.spec.roads[static_cast<size_t>(k)].startCrossroad),
                            static_cast<Vertex>(grid.spec.roads[static_cast<size_t>(k)].endCrossroad),
                            image->roads[k].length(), peer);
        const uint32_t n = static_cast<uint32_t>(image->roads.size());
        // Draws pairs of road numbers until 20 pairs with different roads are kept; a draw with a
        // equal to b is dropped and drawn again.
        while (queries.size() < 20)
        {
            const int a = static_cast<int>(grid.rng.next() % n), b = static_cast<int>(grid.rng.next() % n);
            if (a != b) queries.emplace_back(a, b);
        }
        // Our search makes its view of the network at its first search, as the peer's graph is
        // made above: outside the timing.
        searchOurs();
    }

    void searchOurs()
    {
        for (const auto& [a, b] : queries)
        {
            RouteEnd start, goal;
            static_cast<RoadPoint&>(start) = RoadPoint(&image->roads[a], 0, 0.25f);
            static_cast<RoadPoint&>(goal) = RoadPoint(&image->roads[b], 1, 0.5f);
            std::vector<const RoadLink*> links;
            benchmark::DoNotOptimize(ours.shortestPath(start, goal, links, 0));
        }
    }

    void searchPeer()
    {
        const size_t n = boost::num_vertices(peer);
        // Allocated once per call and reused by every query's search.
        std::vector<Vertex> previous(n);
        std::vector<float> distance(n);
        for (const auto& [a, b] : queries)
        {
            // The peer searches between crossroads, from road a's start to road b's end, not
            // between points along the roads.
            const Vertex s = static_cast<Vertex>(grid.spec.roads[static_cast<size_t>(a)].startCrossroad);
            const Vertex g = static_cast<Vertex>(grid.spec.roads[static_cast<size_t>(b)].endCrossroad);
            try
            {
                boost::astar_search(peer, s, Distance(grid.spec.crossroads, g),
                                    boost::predecessor_map(previous.data()).distance_map(distance.data()).visitor(GoalVisitor(g)));
            }
            catch (const Found&)
            {
            }
            benchmark::DoNotOptimize(distance[g]);
        }
    }
};

// Keeps one Network per size, built at first use and reused by every later run of that size, so
// the build stays out of all timings.
Network& network(int size)
{
    // Never destroyed: the platform's table of mapped views may be gone by the time static
    // objects made before it are destroyed at exit.
    static auto* networks = new std::map<int, std::unique_ptr<Network>>();
    auto& n = (*networks)[size];
    if (!n) n = std::make_unique<Network>(size);
    return *n;
}

void RouteSearch(benchmark::State& state)
{
    Network& n = network(static_cast<int>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, peer{};
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        n.searchOurs();
        const auto t1 = Clock::now();
        n.searchPeer();
        // Both query sets run in each iteration, ours first, and their times add up over all
        // iterations.
        ours += t1 - t0;
        peer += Clock::now() - t1;
    }
    // Converts total seconds to microseconds per query: with 10 iterations of 20 queries and 0.2 s
    // in all, 0.2 × 1e6 / 200 gives 1000 µs.
    const double perQuery = 1e6 / static_cast<double>(state.iterations() * n.queries.size());
    state.counters["crossroads"] = static_cast<double>(n.grid.spec.crossroads.size());
    state.counters["ours_us"] = std::chrono::duration<double>(ours).count() * perQuery;
    state.counters["peer_us"] = std::chrono::duration<double>(peer).count() * perQuery;
    // Total time over total time, so the iteration count cancels out.
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
}
// The crossroads counter reports the actual crossroad count that each argument produces.
BENCHMARK(RouteSearch)->Arg(100)->Arg(317)->Unit(benchmark::kMillisecond);
} // namespace
