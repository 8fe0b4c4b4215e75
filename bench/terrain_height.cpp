// Terrain queries over a 100 by 100 square terrain: heights at random points with cold and warm
// surface caches, points on surface, and segment walks.
#include "bench/Paired.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

namespace
{
constexpr int side = 100;   // squares per side
constexpr int quads = 4;    // quads per square side: 32 triangles a square
// Squares are 10000 units wide, so 100 of them span 1,000,000 units on x and on z.
constexpr float extent = side * 10000.0f;

float hills(float x, float z)
{
    // The waves vary by up to 300 either way, plus a slope of 0.002 per unit of x, which adds 2000
    // at x = 1,000,000.
    return 300.0f * std::sin(x * 0.00021f) * std::cos(z * 0.00017f) + 0.002f * x;
}

// Builds the terrain file once; keys 10.. and 16.. start at world (0, 0).
const std::string& terrainFile()
{
    // The static's initializer builds the file once per process. Because the name in the temp
    // folder is fixed, each process rewrites the same file.
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "kelvane_bench_terrain.bin").string();
        misc::ImageArena arena(8);
        arena.open("", 1 << 30);
        std::map<lSquareInputKey, const Square*> input;
        std::vector<Vector3> v;
        std::vector<IndexTriangle> t;
        for (int kx = 0; kx < side; ++kx)
            for (int kz = 0; kz < side; ++kz)
            {
                const SquareKey key(static_cast<int16_t>(10 + kx), static_cast<int16_t>(16 + kz));
                const Vector3 c = squareCenter(key);
                v.clear();
                t.clear();
                const float step = 10000.0f / quads;
                for (int i = 0; i <= quads; ++i)
                    for (int j = 0; j <= quads; ++j)
                    {
                        // Vertices are local to the square's center, from -5000 to 5000 in steps
                        // of 2500, while hills takes world coordinates. This way neighbouring
                        // squares agree along their shared edges.
                        const float x = -5000.0f + step * i, z = -5000.0f + step * j;
                        v.emplace_back(x, hills(x + c.x, z + c.z), z);
                    }
                for (int i = 0; i < quads; ++i)
                    for (int j = 0; j < quads; ++j)
                    {
                        // The vertex in row i, column j has index i * 5 + j. For i = 1, j = 2, p0
                        // = 7 and the quad splits into (7, 8, 12) and (12, 8, 13).
                        const int16_t p0 = static_cast<int16_t>(i * (quads + 1) + j);
                        const int16_t r = quads + 1;
                        t.emplace_back(p0, p0 + 1, p0 + r);
                        t.emplace_back(p0 + r, p0 + 1, p0 + r + 1);
                    }
                SquareGeometry* g = new (arena) SquareGeometry();
                g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
                g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
                // Squares whose kx + kz is a multiple of 7 get Field and the rest get Land; for
                // example, kx = 3, kz = 4 gives Field.
                SurfaceMaterial* m = new (arena) SurfaceMaterial("ground", (kx + kz) % 7 ? "Land" : "Field");
                SquarePart* part = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()),
                                                          static_cast<int32_t>(v.size()), m);
                Square* s = new (arena) Square();
                s->BuildSquare(false, {g}, {part}, arena);
                // Each square enters the build as one geometry with one part covering all its
                // triangles and vertices.
                input[lSquareInputKey{key, 0, 0}] = s;
            }
        std::string errors;
        std::set<SquareKey> failed;
        buildSquaresFile(p.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
        return p;
    }();
    return path;
}

std::vector<Vector3> randomPoints(size_t n)
{
    // The seed is fixed, so every call with the same n returns the same points and each benchmark,
    // and the peer, sees the same inputs.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, extent);
    std::vector<Vector3> pts(n);
    for (Vector3& p : pts) p = Vector3(u(rng), 0.0f, u(rng));
    return pts;
}

struct Terrain
{
    lTerraDispatch* dispatch = nullptr;
    landscape::lSurface* surface = nullptr;
    Terrain()
    {
        // Registers a fresh dispatch globally and opens the shared terrain file on a surface made
        // from it.
        dispatch = createTerraDispatch();
        setTerraDispatch(dispatch);
        surface = dispatch->createSurface();
        surface->open(nullptr, terrainFile().c_str());
    }
    ~Terrain()
    {
        // The dispatch is unregistered before the delete, so no global keeps pointing at the freed
        // object. It is deleted as its implementation type.
        setTerraDispatch(nullptr);
        delete static_cast<lTerraDispatchImpl*>(dispatch);
    }
};

// getHeight reads the file directly: no cache in the way.
void BM_HeightFromFile(benchmark::State& state)
{
    Terrain terrain;
    const std::vector<Vector3> pts = randomPoints(1 << 16);
    size_t i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index. The point count is a power of two, 65536 here, so i & 65535
        // cycles through every point.
        const Vector3& p = pts[i++ & (pts.size() - 1)];
        benchmark::DoNotOptimize(terrain.surface->getHeight(p.x, p.z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightFromFile);

// Triangle under a point through the square cache, the cache emptied before every batch.
void BM_TriangleAtColdCache(benchmark::State& state)
{
    Terrain terrain;
    const std::vector<Vector3> pts = randomPoints(4096);
    Vector3 a, b, c, n;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Reopening the surface is what empties the square cache; it happens outside the timing,
        // before each batch of 4096 points.
        terrain.surface->open(nullptr, terrainFile().c_str());
        state.ResumeTiming();
        for (const Vector3& p : pts) terrain.surface->getTriangleAt(p.x, p.z, a, b, c, n);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_TriangleAtColdCache)->Unit(benchmark::kMillisecond);

void BM_TriangleAtWarmCache(benchmark::State& state)
{
    Terrain terrain;
    const std::vector<Vector3> pts = randomPoints(1 << 16);
    Vector3 a, b, c, n;
    // One pass over every point before timing loads the squares those points fall in, so the timed
    // calls hit the cache.
    for (const Vector3& p : pts) terrain.surface->getTriangleAt(p.x, p.z, a, b, c, n);
    size_t i = 0;
    for (auto _ : state)
    {
        const Vector3& p = pts[i++ & (pts.size() - 1)];
        terrain.surface->getTriangleAt(p.x, p.z, a, b, c, n);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriangleAtWarmCache);

// A point moved in small steps walks from its last face.
void BM_PointOnSurfaceWalk(benchmark::State& state)
{
    Terrain terrain;
    lPointOnSurface point;
    float x = 5000.0f, z = 5000.0f;
    for (auto _ : state)
    {
        // Steps of 37 and 23 units, about 44 units long, so each new point is close to the last
        // one. Near the far edges each axis wraps back to 1000.
        x += 37.0f;
        z += 23.0f;
        if (x > extent - 1000.0f) x = 1000.0f;
        if (z > extent - 1000.0f) z = 1000.0f;
        point.SetXZ(x, z);
        benchmark::DoNotOptimize(point.GetHeight());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointOnSurfaceWalk);

// Slanted segments of about 50000 units that meet the ground, and ground-track crossings.
void BM_SegmentIntersect(benchmark::State& state)
{
    Terrain terrain;
    const std::vector<Vector3> pts = randomPoints(1024);
    size_t i = 0;
    Vector3 hit;
    for (auto _ : state)
    {
        const Vector3& p = pts[i++ & 1023];
        // The start is clamped to extent - 60000, so the end point, 40000 further on x and 30000
        // on z, stays at least 20000 inside the terrain. The segment drops from y = 2000 to y =
        // -2000.
        const Vector3 from(std::min(p.x, extent - 60000.0f), 2000.0f, std::min(p.z, extent - 60000.0f));
        benchmark::DoNotOptimize(terrain.surface->intersect(from, from + Vector3(40000.0f, -4000.0f, 30000.0f), &hit));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentIntersect);

void BM_SegmentCrossings(benchmark::State& state)
{
    Terrain terrain;
    const std::vector<Vector3> pts = randomPoints(1024);
    std::vector<Vector3> out(512);
    size_t i = 0;
    for (auto _ : state)
    {
        const Vector3& p = pts[i++ & 1023];
        // The segment is level at y = 0, so it crosses the ground wherever the hills rise above
        // zero; up to 512 crossings fit in out.
        const Vector3 from(std::min(p.x, extent - 60000.0f), 0.0f, std::min(p.z, extent - 60000.0f));
        benchmark::DoNotOptimize(
            terrain.surface->intersectAll(from, from + Vector3(40000.0f, 0.0f, 30000.0f), out.data(), 512));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentCrossings);

// The peer: the same triangles in world coordinates, a flat array per square, and a loop over the
// square's triangles until one holds the point.
struct TriangleLoop
{
    // 32 triangles of 9 floats make 288 floats per square, and squares are stored in kx-major
    // order, as height() indexes them.
    std::vector<float> tri; // per triangle x, y, z of three corners

    TriangleLoop()
    {
        const float step = 10000.0f / quads;
        for (int kx = 0; kx < side; ++kx)
            for (int kz = 0; kz < side; ++kz)
            {
                const Vector3 c = squareCenter(SquareKey(static_cast<int16_t>(10 + kx), static_cast<int16_t>(16 + kz)));
                auto corner = [&](int i, int j) {
                    const float x = -5000.0f + step * i, z = -5000.0f + step * j;
                    tri.insert(tri.end(), {x + c.x, hills(x + c.x, z + c.z), z + c.z});
                };
                for (int i = 0; i < quads; ++i)
                    for (int j = 0; j < quads; ++j)
                    {
                        // Builds the same two triangles per quad, with the same corner order, as
                        // the file's (p0, p0+1, p0+r) and (p0+r, p0+1, p0+r+1).
                        for (const auto& [di, dj] :
                             std::initializer_list<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}})
                            corner(i + di, j + dj);
                    }
            }
    }
    float height(float x, float z) const
    {
        // Square kx starts at world x = kx * 10000, as the file's keys do. Points outside the
        // terrain are clamped to the edge square.
        const int kx = std::clamp(static_cast<int>(x / 10000.0f), 0, side - 1);
        const int kz = std::clamp(static_cast<int>(z / 10000.0f), 0, side - 1);
        const float* t = &tri[static_cast<size_t>(kx * side + kz) * 2 * quads * quads * 9];
        for (int k = 0; k < 2 * quads * quads; ++k, t += 9)
        {
            // Computes barycentric weights in x and z: a for the first corner, b for the second
            // and 1 - a - b for the third. The height is then interpolated from the corners' y
            // values.
            const float d = (t[5] - t[8]) * (t[0] - t[6]) + (t[6] - t[3]) * (t[2] - t[8]);
            const float a = ((t[5] - t[8]) * (x - t[6]) + (t[6] - t[3]) * (z - t[8])) / d;
            const float b = ((t[8] - t[2]) * (x - t[6]) + (t[0] - t[6]) * (z - t[8])) / d;
            // The small tolerance keeps a point on a shared edge from being rejected by both
            // triangles. Each square is searched one triangle at a time, up to 32 tests.
            if (a < -1e-6f || b < -1e-6f || a + b > 1.000001f) continue;
            return a * t[1] + b * t[4] + (1 - a - b) * t[7];
        }
        // No triangle of the square holds the point.
        return 0.0f;
    }
};

// Warm heights at random points: ours (from the file, and the triangle under the point through
// the square cache) beside the triangle loop on the same points; items are heights a second.
void BM_HeightBesideTriangleLoop(benchmark::State& state)
{
    Terrain terrain;
    const TriangleLoop loop;
    const std::vector<Vector3> pts = randomPoints(1 << 18);
    Vector3 a, b, c, n;
    // Warms the square cache for all 262,144 points before any timing.
    for (const Vector3& p : pts) terrain.surface->getTriangleAt(p.x, p.z, a, b, c, n);
    // Every height and normal y is added here and passed to DoNotOptimize at the end, so no loop's
    // work can be dropped.
    float sum = 0;
    for (auto _ : state)
    {
        // The same loop is the peer of both pairs, so it runs in both.
        const auto peer = [&] {
            for (const Vector3& p : pts) sum += loop.height(p.x, p.z);
        };
        const bench::Pair h = bench::paired(5, [&] {
            for (const Vector3& p : pts) sum += terrain.surface->getHeight(p.x, p.z);
        }, peer);
        const bench::Pair t = bench::paired(5, [&] {
            for (const Vector3& p : pts)
            {
                terrain.surface->getTriangleAt(p.x, p.z, a, b, c, n);
                sum += n.y;
            }
        }, peer);
        // Each rate is the point count divided by one side's time, scaled by 1e-6. A ratio below 1
        // means ours took less time than the loop.
        const double count = static_cast<double>(pts.size());
        state.counters["height_Mps"] = count / h.ours * 1e-6;
        state.counters["triangleAt_Mps"] = count / t.ours * 1e-6;
        state.counters["loop_Mps"] = count / h.peer * 1e-6;
        state.counters["height_ours/loop"] = h.ours / h.peer;
        state.counters["triangleAt_ours/loop"] = t.ours / t.peer;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_HeightBesideTriangleLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
