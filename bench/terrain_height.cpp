// Terrain queries over a 100 by 100 square terrain: heights at random points with cold and warm
// surface caches, points on surface, and segment walks.
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>

namespace
{
constexpr int side = 100;   // squares per side
constexpr int quads = 4;    // quads per square side: 32 triangles a square
constexpr float extent = side * 10000.0f;

float hills(float x, float z)
{
    return 300.0f * std::sin(x * 0.00021f) * std::cos(z * 0.00017f) + 0.002f * x;
}

// Builds the terrain file once; keys 10.. and 16.. start at world (0, 0).
const std::string& terrainFile()
{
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
                        const float x = -5000.0f + step * i, z = -5000.0f + step * j;
                        v.emplace_back(x, hills(x + c.x, z + c.z), z);
                    }
                for (int i = 0; i < quads; ++i)
                    for (int j = 0; j < quads; ++j)
                    {
                        const int16_t p0 = static_cast<int16_t>(i * (quads + 1) + j);
                        const int16_t r = quads + 1;
                        t.emplace_back(p0, p0 + 1, p0 + r);
                        t.emplace_back(p0 + r, p0 + 1, p0 + r + 1);
                    }
                SquareGeometry* g = new (arena) SquareGeometry();
                g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
                g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
                SurfaceMaterial* m = new (arena) SurfaceMaterial("ground", (kx + kz) % 7 ? "Land" : "Field");
                SquarePart* part = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()),
                                                          static_cast<int32_t>(v.size()), m);
                Square* s = new (arena) Square();
                s->BuildSquare(false, {g}, {part}, arena);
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
        dispatch = createTerraDispatch();
        setTerraDispatch(dispatch);
        surface = dispatch->createSurface();
        surface->open(nullptr, terrainFile().c_str());
    }
    ~Terrain()
    {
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
        const Vector3 from(std::min(p.x, extent - 60000.0f), 0.0f, std::min(p.z, extent - 60000.0f));
        benchmark::DoNotOptimize(
            terrain.surface->intersectAll(from, from + Vector3(40000.0f, 0.0f, 30000.0f), out.data(), 512));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentCrossings);
} // namespace
