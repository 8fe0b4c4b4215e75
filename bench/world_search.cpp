// The world object manager filled with 100,000 and 1,000,000 land objects over a region of 10 by
// 10 terrain squares: creation should grow linearly with the count, and a box search should cost
// in proportion to the objects it returns, not to the objects stored. Beside it, on the same
// boxes: an R-tree bulk-loaded and one built by single inserts, and a linear scan.
#include "bench/Paired.h"
#include "math/ClipVolume.h"
#include "math/Position.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObject.h"
#include "world/Source/viObjectManager_Implement.h"

#include <benchmark/benchmark.h>
#include <boost/function_output_iterator.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr float squareSize = 10000.0f;
constexpr float region = 10 * squareSize;

// A placed land object whose volume is its box.
class Building : public viObjectFlatShape
{
public:
    Building(float x, float z, float edge) : viObjectFlatShape(0), box_(x, 0.0f, z, x + edge, edge, z + edge)
    {
        position_.origin = Vector3(x + edge * 0.5f, 0.0f, z + edge * 0.5f);
        setType(1);
    }
    ~Building() override { setType(0); }
    const Position* getPosition(double) override { return &position_; }
    ClipVolume* getFlatVolume() override { return &box_; }
    const Box3& box() const { return box_.bounds(); }

private:
    ClipVolumeBox box_;
    Position position_;
};

struct Placement
{
    float x, z, edge;
};

std::vector<Placement> placements(int64_t count)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(0.0f, region), edge(5.0f, 40.0f);
    std::vector<Placement> out(static_cast<size_t>(count));
    for (Placement& p : out)
    {
        p.x = pos(rng);
        p.z = pos(rng);
        p.edge = edge(rng);
    }
    return out;
}

struct World
{
    explicit World(int64_t count) : World(placements(count)) {}
    explicit World(const std::vector<Placement>& at)
    {
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        objects.reserve(at.size());
        for (const Placement& p : at)
            objects.push_back(std::make_unique<Building>(p.x, p.z, p.edge));
    }
    ~World()
    {
        objects.clear();
        manager->deleteThis();
        globalRegisterManager->deleteThis();
    }
    viObjectManager_Implement* manager;
    std::vector<std::unique_ptr<Building>> objects;
};

bool countAll(viObject*, viSearch*, void*)
{
    return true;
}

// A search that finds nothing: storages finish taking in what was added, so the index is ready.
void makeReady(World& w)
{
    w.manager->queryBox(Vector3(-5.0f, -5.0f, -5.0f), Vector3(-4.0f, -4.0f, -4.0f), &countAll, nullptr, 1);
}

void BM_CreateLandObjects(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto w = std::make_unique<World>(state.range(0));
        makeReady(*w);
        benchmark::DoNotOptimize(w->manager->storages()[0]->GetCount());
        // The teardown is not timed.
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Boxes of side `squares` terrain squares at random places; items are the objects returned.
void searchBoxes(benchmark::State& state, float side)
{
    static std::unique_ptr<World> world;
    static int64_t built = 0;
    if (built != state.range(0))
    {
        world.reset();
        world = std::make_unique<World>(state.range(0));
        makeReady(*world);
        built = state.range(0);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, region - side);
    int64_t returned = 0;
    for (auto _ : state)
    {
        const float x = pos(rng), z = pos(rng);
        returned += world->manager->queryBox(Vector3(x, -10.0f, z), Vector3(x + side, 100.0f, z + side), &countAll,
                                             nullptr, 1);
    }
    state.SetItemsProcessed(returned);
    state.counters["returned_per_search"] =
        benchmark::Counter(static_cast<double>(returned) / static_cast<double>(state.iterations()));
}

void BM_SearchTwoByTwoSquares(benchmark::State& state)
{
    searchBoxes(state, 2 * squareSize);
}

void BM_SearchQuarterSquare(benchmark::State& state)
{
    searchBoxes(state, 0.25f * squareSize);
}
} // namespace

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using RPoint = bg::model::point<float, 3, bg::cs::cartesian>;
using RBox = bg::model::box<RPoint>;
using RValue = std::pair<RBox, uint32_t>;
using RTree = bgi::rtree<RValue, bgi::rstar<16>>;

RBox rbox(const Box3& b)
{
    return RBox(RPoint(b.min.x, b.min.y, b.min.z), RPoint(b.max.x, b.max.y, b.max.z));
}

// The search's own test of a flat object against a box: closed intervals on every axis.
bool meets(const Box3& a, const Box3& q)
{
    return !(a.max.x < q.min.x || a.min.x > q.max.x || a.max.z < q.min.z || a.min.z > q.max.z ||
             a.max.y < q.min.y || a.min.y > q.max.y);
}

std::vector<Box3> queries(float side, int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.0f, region - side);
    std::vector<Box3> out;
    for (int i = 0; i < n; ++i)
    {
        const float x = pos(rng), z = pos(rng);
        out.emplace_back(Vector3(x, -10.0f, z), Vector3(x + side, 100.0f, z + side));
    }
    return out;
}

bool collect(viObject* o, viSearch*, void* data)
{
    static_cast<std::vector<const Building*>*>(data)->push_back(static_cast<const Building*>(o));
    return true;
}

// Index building and box searches, ours beside the peers, medians of paired rounds. Every
// search's result is also checked against the linear scan; `mismatches` counts the searches
// whose objects differ.
void BM_PeersIndexAndSearch(benchmark::State& state)
{
    const std::vector<Placement> at = placements(state.range(0));
    std::vector<Box3> boxes;
    std::vector<RValue> values;
    for (const Placement& p : at)
    {
        boxes.emplace_back(Vector3(p.x, 0.0f, p.z), Vector3(p.x + p.edge, p.edge, p.z + p.edge));
        values.emplace_back(rbox(boxes.back()), static_cast<uint32_t>(values.size()));
    }
    // The peers that are searched are built first, in a fresh heap: built after our world, their
    // nodes would land in the holes our tree leaves when its first search packs its entries.
    const RTree bulkSearched(values.begin(), values.end());
    RTree singleSearched;
    for (const RValue& v : values) singleSearched.insert(v);
    for (auto _ : state)
    {
        std::unique_ptr<World> world;
        std::unique_ptr<RTree> bulk, single;
        // Each build starts from nothing and ends with an index ready to search; tearing the
        // previous one down is timed on its own.
        std::vector<double> ourBuild, peerBuild, teardown;
        for (int round = 0; round < 3; ++round)
        {
            if (world) teardown.push_back(bench::timed([&] { world.reset(); }));
            bulk.reset();
            ourBuild.push_back(bench::timed([&] {
                world = std::make_unique<World>(at);
                makeReady(*world);
            }));
            peerBuild.push_back(bench::timed([&] { bulk = std::make_unique<RTree>(values.begin(), values.end()); }));
        }
        const bench::Pair build{bench::median(ourBuild), bench::median(peerBuild)};
        state.counters["ours_teardown_ms"] = bench::median(teardown) * 1e3;
        const bench::Pair built = bench::paired(1, [] {}, [&] {
            single = std::make_unique<RTree>();
            for (const RValue& v : values) single->insert(v);
        });
        bench::report(state, "bulkload", build, 1e3, "build_ms");
        state.counters["singleinsert_build_ms"] = built.peer * 1e3;

        int mismatches = 0;
        for (const auto& [name, side] : {std::pair<std::string, float>{"2x2", 2 * squareSize},
                                         std::pair<std::string, float>{"quarter", 0.25f * squareSize}})
        {
            const std::vector<Box3> qs = queries(side, side > squareSize ? 32 : 256);
            int64_t found = 0;
            auto ours = [&] {
                for (const Box3& q : qs) found += world->manager->queryBox(q.min, q.max, &countAll, nullptr, 1);
            };
            auto inTree = [&](const RTree& t) {
                return [&] {
                    for (const Box3& q : qs)
                        t.query(bgi::intersects(rbox(q)), boost::make_function_output_iterator(
                                                               [&](const RValue&) { ++found; }));
                };
            };
            auto scan = [&] {
                for (const Box3& q : qs)
                    for (const Box3& b : boxes) found += meets(b, q);
            };
            const double per = 1e6 / static_cast<double>(qs.size());
            bench::report(state, "rtree_" + name, bench::paired(5, ours, inTree(bulkSearched)), per, name + "_us");
            const bench::Pair s = bench::paired(3, ours, inTree(singleSearched));
            state.counters["ours/rtree1by1_" + name] = s.ours / s.peer;
            const bench::Pair l = bench::paired(1, ours, scan);
            state.counters["ours/scan_" + name] = l.ours / l.peer;
            benchmark::DoNotOptimize(found);

            for (const Box3& q : qs)
            {
                std::vector<const Building*> got;
                world->manager->queryBox(q.min, q.max, &collect, &got, 1);
                size_t expected = 0;
                for (const auto& o : world->objects) expected += meets(o->box(), q);
                bool same = got.size() == expected;
                for (const Building* o : got)
                    if (!meets(o->box(), q)) same = false;
                if (same) continue;
                if (++mismatches == 1)
                    std::fprintf(stderr, "search of %s boxes: %zu objects returned, %zu meet the box\n",
                                 name.c_str(), got.size(), expected);
            }
        }
        state.counters["mismatches"] = mismatches;
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PeersIndexAndSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CreateLandObjects)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchTwoByTwoSquares)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchQuarterSquare)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
