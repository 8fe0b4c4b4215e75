// The world object manager filled with 100,000 and 1,000,000 land objects over a region of 10 by
// 10 terrain squares: creation should grow linearly with the count, and a box search should cost
// in proportion to the objects it returns, not to the objects stored.
#include "math/ClipVolume.h"
#include "math/Position.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObject.h"
#include "world/Source/viObjectManager_Implement.h"

#include <benchmark/benchmark.h>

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

private:
    ClipVolumeBox box_;
    Position position_;
};

struct World
{
    explicit World(int64_t count)
    {
        createRegisterManager();
        manager = createObjectManager(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(0.0f, region), edge(5.0f, 40.0f);
        objects.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            objects.push_back(std::make_unique<Building>(pos(rng), pos(rng), edge(rng)));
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

void BM_CreateLandObjects(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto w = std::make_unique<World>(state.range(0));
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

BENCHMARK(BM_CreateLandObjects)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchTwoByTwoSquares)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchQuarterSquare)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
