// Start grids of the triangle walk: every answer equals the walk from the square's start triangle,
// on edges, vertices, cell borders and outside the square, and through the surface's caches.
#include "TerrainFixture.h"

#include "landscape/include/lSquareStartGrid.h"
#include "landscape/include/lSurface.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
using namespace terrain_test;
using landscape::SquareStartGrid;

float hills(float x, float z)
{
    return 300.0f * std::sin(x * 0.00021f) * std::cos(z * 0.00017f) + 0.002f * x;
}

// Points where walks part ways: every vertex and points along every edge (exactly on it and a
// float step to either side), the borders of the grid's cells, the square's border and beyond,
// and random points.
std::vector<std::pair<float, float>> probePoints(const Square& s, int cellsPerSide)
{
    std::vector<std::pair<float, float>> p;
    const auto near = [&](float x, float z) {
        for (float dx : {-1.0f, 0.0f, 1.0f})
            for (float dz : {-1.0f, 0.0f, 1.0f})
                p.emplace_back(dx ? std::nextafter(x, dx * 1e9f) : x, dz ? std::nextafter(z, dz * 1e9f) : z);
    };
    for (int i = 0; i < s.geometry.vertices.size(); ++i) near(s.geometry.vertices[i].x, s.geometry.vertices[i].z);
    for (int t = 0; t < s.triangleCount(); ++t)
    {
        const IndexTriangle& tri = s.geometry.triangles[t];
        const int16_t idx[3] = {tri.a, tri.b, tri.c};
        for (int k = 0; k < 3; ++k)
        {
            const Vector3& a = s.geometry.vertices[idx[k]];
            const Vector3& b = s.geometry.vertices[idx[(k + 1) % 3]];
            for (float f : {0.25f, 0.5f, 0.7f}) near(a.x + (b.x - a.x) * f, a.z + (b.z - a.z) * f);
        }
    }
    const float w = 10000.0f / static_cast<float>(std::max(cellsPerSide, 1));
    for (int i = 0; i <= cellsPerSide; ++i)
        for (float z : {-5000.0f, -1234.5f, 0.0f, 777.0f, 5000.0f})
        {
            near(-5000.0f + w * static_cast<float>(i), z);
            near(z, -5000.0f + w * static_cast<float>(i));
        }
    for (float far : {-5000.5f, 5000.25f, 7000.0f, -1e6f, 3e9f})
        for (float other : {-4999.0f, 0.0f, 4321.0f})
        {
            p.emplace_back(far, other);
            p.emplace_back(other, far);
        }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    p.emplace_back(nan, 0.0f);
    p.emplace_back(0.0f, nan);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-5000.0f, 5000.0f);
    for (int i = 0; i < 3000; ++i) p.emplace_back(u(rng), u(rng));
    return p;
}

void expectSameAnswers(const Square& s, const Vector3& centre)
{
    const SquareStartGrid grid(s);
    for (const auto& [x, z] : probePoints(s, grid.side()))
    {
        const int expected = s.findTrg(-1, x, z, centre);
        ASSERT_EQ(grid.findTrg(x, z, centre), expected) << "at " << x << ", " << z;
    }
}

TEST(SquareStartGrid, AnswersAsTheWalkFromTheStartTriangle)
{
    struct Case
    {
        const char* name;
        int quads;
        HeightFn height;
        bool jitter;       // vertices moved off the regular lattice
        bool scrambleLinks; // links redrawn at random: odd walks and cycles
    };
    const Case cases[] = {
        {"two quads", 2, flat, false, false},
        {"four quads on hills", 4, hills, false, false},
        {"seven quads", 7, hills, false, false},
        {"jittered twelve quads", 12, hills, true, false},
        {"scrambled links", 6, hills, false, true},
        {"jittered, scrambled links", 9, flat, true, true},
    };
    SquareMaker maker;
    const SquareKey key(11, 17);
    const Vector3 centre = squareCenter(key);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Square* s = maker.grid(key, c.quads, c.height);
        std::mt19937 rng(11);
        if (c.jitter)
        {
            // Inner vertices only, so the square still tiles; a third of a quad keeps triangles whole.
            const float reach = 10000.0f / static_cast<float>(c.quads) / 3.0f;
            std::uniform_real_distribution<float> d(-reach, reach);
            for (int i = 0; i < s->geometry.vertices.size(); ++i)
            {
                Vector3& v = s->geometry.vertices[i];
                if (std::fabs(v.x) < 4999.0f && std::fabs(v.z) < 4999.0f) v.x += d(rng), v.z += d(rng);
            }
        }
        if (c.scrambleLinks)
        {
            std::uniform_int_distribution<int> t(0, s->triangleCount() - 1);
            for (int i = 0; i < s->links.size(); ++i)
                for (FaceLink& l : s->links[i].edge)
                    if (l.side == 0) l.index = static_cast<int16_t>(t(rng));
        }
        expectSameAnswers(*s, centre);
    }
}

TEST(SquareStartGrid, SquaresWithoutLinksTakeThePlainWalk)
{
    SquareMaker maker;
    const Square* s = maker.grid(SquareKey(10, 16), 3, hills, "Land", true);
    const SquareStartGrid grid(*s);
    EXPECT_EQ(grid.side(), 0);
    EXPECT_EQ(grid.findTrg(100.0f, 100.0f, Vector3()), -1);
}

TEST(SquareStartGrid, CellsAwayFromTheStartBeginPartWay)
{
    // The point of the grid: a query away from the start triangle does not walk from it.
    SquareMaker maker;
    const Square* s = maker.grid(SquareKey(10, 16), 4, hills);
    const SquareStartGrid grid(*s);
    ASSERT_GT(grid.side(), 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-5000.0f, 5000.0f);
    int away = 0, begunPartWay = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const float x = u(rng), z = u(rng);
        if (s->findTrg(-1, x, z, Vector3()) == s->startTriangle) continue;
        ++away;
        if (grid.stepsAt(x, z) > 0) ++begunPartWay;
    }
    EXPECT_GT(begunPartWay, away * 3 / 4);
}

// The surface's cached queries and its heights read before and after the squares are cached.
TEST(SquareStartGrid, SurfaceQueriesKeepTheirBits)
{
    testing_support::TempDir dir;
    const std::string path = dir / "terrain.bin";
    TerrainSpec spec;
    spec.quads = 5;
    spec.height = hills;
    writeTerrain(path, spec);
    landscape::lSurfaceImpl surface;
    surface.open(nullptr, path.c_str());

    std::vector<std::pair<float, float>> points;
    for (int i = 0; i <= 60; ++i)
        for (int j = 0; j <= 60; ++j)
            points.emplace_back(-2000.0f + 575.0f * static_cast<float>(i), -2000.0f + 575.0f * static_cast<float>(j));
    for (float edge : {0.0f, 10000.0f, 20000.0f, 30000.0f, 2000.0f, 4000.0f})
        for (float along : {1.0f, 4000.0f, 15000.0f, 29999.0f}) points.emplace_back(edge, along), points.emplace_back(along, edge);
    std::vector<float> cold;
    for (const auto& [x, z] : points) cold.push_back(surface.getHeight(x, z));
    ASSERT_EQ(surface.cachedSquares(), 0u);

    Vector3 a, b, c, n;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto [x, z] = points[i];
        SCOPED_TRACE(testing::Message() << x << ", " << z);
        // The face the walk from the start triangle gives, from the file's own square.
        Vector3 centre;
        const SquareKey key = worldToSquare(x, z, &centre);
        const Square* file = surface.findSquare(key, 0);
        const int expected = file ? file->findTrg(-1, x - centre.x, z - centre.z, centre) : -1;
        int face = -2;
        SquareKey faceKey;
        surface.findFace(x, z, face, faceKey);
        EXPECT_EQ(face, expected);
        surface.getTriangleAt(x, z, a, b, c, n);
        Vector3 ea, eb, ec, en;
        surface.getTriangle(key, expected, ea, eb, ec, en);
        EXPECT_EQ(std::memcmp(&a, &ea, sizeof a), 0);
        EXPECT_EQ(std::memcmp(&n, &en, sizeof n), 0);
        const float warm = surface.getHeight(x, z);
        EXPECT_EQ(std::memcmp(&warm, &cold[i], sizeof warm), 0);
    }
    EXPECT_GT(surface.cachedSquares(), 9u);
    surface.close();
    EXPECT_EQ(surface.cachedSquares(), 0u);
    EXPECT_EQ(surface.getHeight(5000.0f, 5000.0f), 0.0f);
}
} // namespace
