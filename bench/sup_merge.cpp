// Surface-parts merge of generated regions of n by n squares with 64 buildings each; the time per
// square should stay flat as the region grows, for distinct squares and for repeating ones.
#include "common/include/dprintf.h"
#include "landscape/include/lSurfaceFootprints.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr int buildingsPerSquare = 64;

// Footprint items of the region in `pieces`; with `repeat` every square has the same layout.
std::vector<lSurfaceItem> region(int n, bool repeat, misc::ImageArena& pieces)
{
    // Placed in the arena, so it lives as long as pieces and is shared by every square's
    // footprints.
    SurfaceMaterial* material = new (pieces) SurfaceMaterial("Building_map", "Building");
    std::vector<lSurfaceItem> items;
    uint32_t seed = 12345;
    // A linear congruential step on a 32-bit unsigned seed, which wraps modulo 2^32. The top 24
    // bits divided by 2^24 give a value in [0, 1).
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // Reused for every square; each field is rewritten before addSquareFootprints reads it.
    std::vector<lFootprintObject> objects(buildingsPerSquare);
    for (int x = 0; x < n; ++x)
        for (int z = 0; z < n; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const Vector3 c = squareCenter(key);
            // With repeat, every square restarts the sequence and so gets the same layout around
            // its own center. The number of next() calls per object decides every later value, so
            // changing it changes every square after it.
            if (repeat) seed = 12345;
            for (lFootprintObject& o : objects)
            {
                o.drawOnMap = o.hasUserName = o.hasModel = true;
                o.userName = next() < 0.05f ? "bridge" : "house";
                o.vis = 1.01f + 4.0f * next();
                const float w = 5.0f + 20.0f * next(), d = 5.0f + 20.0f * next();
                o.modelBox = Box3(Vector3(-w, 0, -d), Vector3(w, 10, d));
                // A yaw angle over a full turn. The object is rotated about y by it and placed
                // within 4500 units of the square's center on x and z.
                const float a = 6.2831853f * next();
                o.placement = Matrix4(Vector3(std::cos(a), 0, -std::sin(a)), Vector3(0, 1, 0),
                                      Vector3(std::sin(a), 0, std::cos(a)),
                                      Vector3(c.x - 4500 + 9000 * next(), 0, c.z - 4500 + 9000 * next()));
            }
            addSquareFootprints(key, objects, *material, pieces, items);
        }
    return items;
}

void mergeRegion(benchmark::State& state, bool repeat)
{
    pDPrintOutputProc = nullptr;
    const int n = static_cast<int>(state.range(0));
    misc::ImageArena pieces(4);
    pieces.open("", 1 << 30);
    const std::vector<lSurfaceItem> items = region(n, repeat, pieces);
    int64_t bytes = 0;
    // The footprint items are built once. Each iteration merges them into a fresh arena of 1 << 28
    // bytes and then releases it, so only the merge is timed.
    for (auto _ : state)
    {
        misc::ImageArena out;
        out.open("", 1 << 28);
        benchmark::DoNotOptimize(mergeSurfaceParts(items, out));
        // Keeps the size of the last merge's output for image_MB.
        bytes = out.used();
        out.release();
    }
    // Arguments 16, 32 and 64 give 256, 1024 and 4096 squares.
    state.counters["squares"] = n * n;
    state.counters["image_MB"] = static_cast<double>(bytes) / 1048576.0;
}

void distinctSquares(benchmark::State& state)
{
    mergeRegion(state, false);
}

void repeatingSquares(benchmark::State& state)
{
    mergeRegion(state, true);
}
} // namespace

BENCHMARK(distinctSquares)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(repeatingSquares)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
