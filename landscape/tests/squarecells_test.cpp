// SquareCellTable against the square's own walk, and the surface's answers before and after a
// square's table is made.
#include "TerrainFixture.h"

#include "common/include/dprintf.h"
#include "landscape/include/lSquareCells.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace terrain_test;

// Compares floats by bit pattern, so -0 and 0 differ and "equal" means bit for bit.
uint32_t bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}

// A fixed-seed linear congruential generator: each seed gives the same sequence on every run.
struct Lcg
{
    uint32_t r;
    float unit() // [0, 1)
    {
        // The update wraps modulo 2^32 through unsigned overflow.
        r = r * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 fit a float exactly, so the result lies in [0, 1) and never
        // rounds up to 1.
        return static_cast<float>(r >> 8) / 16777216.0f;
    }
};

// An n by n mesh whose inner vertices are moved off the grid, so walks take varied paths. Without
// checks the links are drawn at random (side 0, any triangle), so walks wander, stop in triangles
// that do not hold the point, and cycle.
Square* jittered(SquareMaker& maker, int n, uint32_t seed, bool randomLinks = false)
{
    misc::ImageArena& arena = maker.arena();
    SquareGeometry* g = new (arena) SquareGeometry();
    std::vector<Vector3> v;
    std::vector<IndexTriangle> t;
    // Cell width; with n = 7 it is 1428.57.
    const float step = 10000.0f / static_cast<float>(n);
    Lcg r{seed};
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
        {
            float x = -5000.0f + step * static_cast<float>(i), z = -5000.0f + step * static_cast<float>(j);
            // Only inner vertices move, each by at most 0.2 of a cell per axis. Border vertices
            // stay on the square's edges, and neighbours stay at least 0.6 of a cell apart, so no
            // triangle flips.
            if (i > 0 && i < n && j > 0 && j < n)
                x += (r.unit() - 0.5f) * 0.4f * step, z += (r.unit() - 0.5f) * 0.4f * step;
            // Height waves with x and rises linearly with z, so no two triangles share a plane.
            v.emplace_back(x, 3.0f * std::sin(x * 0.001f) + 0.7f * z, z);
        }
    // Same index layout and two triangles per cell as gridArrays; n = 20 needs 441 vertices, well
    // inside int16_t.
    auto at = [n](int i, int j) { return static_cast<int16_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            t.emplace_back(at(i, j), at(i, j + 1), at(i + 1, j));
            t.emplace_back(at(i + 1, j), at(i, j + 1), at(i + 1, j + 1));
        }
    g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
    g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
    SurfaceMaterial* m = new (arena) SurfaceMaterial("ground", "Land");
    SquarePart* p = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
    Square* s = new (arena) Square();
    // The first argument skips the mesh checks, which also leaves the square without links, so
    // random links are installed afterwards.
    s->BuildSquare(randomLinks, {g}, {p}, arena);
    if (randomLinks)
    {
        std::vector<TriangleLinks> links(t.size());
        for (TriangleLinks& l : links)
            for (FaceLink& e : l.edge)
                e.index = static_cast<int16_t>(r.unit() * static_cast<float>(t.size()));
        s->setLinks(links.data(), static_cast<int>(links.size()), &arena);
        // The walk starts in the middle triangle rather than at a border.
        s->startTriangle = static_cast<int32_t>(t.size() / 2);
    }
    return s;
}

// Random points, every vertex, points along every edge and a hair to either side of it, the
// corners and borders of the cells, and points outside the square.
std::vector<std::pair<float, float>> probes(const Square& s, uint32_t seed)
{
    std::vector<std::pair<float, float>> out;
    Lcg r{seed};
    // The first 3000 entries are uniform over the square; the test counts only these toward
    // provenAtLeast.
    for (int i = 0; i < 3000; ++i) out.emplace_back(r.unit() * 10000.0f - 5000.0f, r.unit() * 10000.0f - 5000.0f);
    for (int i = 0; i < s.triangleCount(); ++i)
    {
        Vector3 c[3], n;
        s.getTriangle(i, c[0], c[1], c[2], n);
        for (int k = 0; k < 3; ++k)
        {
            const Vector3& a = c[k];
            const Vector3& b = c[(k + 1) % 3];
            out.emplace_back(a.x, a.z);
            // Probes at the middle, a third and nearly the end of each edge, plus one float step
            // either way in x and in z. Each edge thus gets points on both sides where rounding
            // decides.
            for (float f : {0.5f, 1.0f / 3.0f, 0.999f})
            {
                const float x = a.x + (b.x - a.x) * f, z = a.z + (b.z - a.z) * f;
                out.emplace_back(x, z);
                out.emplace_back(std::nextafter(x, 1e9f), z);
                out.emplace_back(std::nextafter(x, -1e9f), z);
                out.emplace_back(x, std::nextafter(z, 1e9f));
                out.emplace_back(x, std::nextafter(z, -1e9f));
            }
        }
    }
    // Lines of 4, 5, 7 and 10 equal cells in both orientations, plus the neighbouring float, meet
    // cell borders a table could use.
    for (float cells : {4.0f, 5.0f, 7.0f, 10.0f})
        for (float i = 0.0f; i <= cells; ++i)
            for (float z : {-5000.0f, -1234.5f, 0.0f, 777.0f, 5000.0f})
        {
            const float x = -5000.0f + 10000.0f / cells * i;
            out.emplace_back(x, z);
            out.emplace_back(z, x);
            out.emplace_back(std::nextafter(x, 1e9f), z);
            out.emplace_back(z, std::nextafter(x, -1e9f));
        }
    // Points from 0.01 to 2000 beyond the square's borders.
    for (auto [x, z] : {std::pair{-5000.5f, 0.0f}, {5001.0f, 3.0f}, {0.0f, -7000.0f}, {200.0f, 5000.01f}})
        out.emplace_back(x, z);
    return out;
}

TEST(SquareCellTable, AnswersAreTheWalksBitForBit)
{
    // Cycling walks report themselves; the report is not what is tested here.
    const DPrintOutputProc sink = pDPrintOutputProc;
    // Silences the report output; the previous sink is put back at the end.
    pDPrintOutputProc = nullptr;
    SquareMaker maker;
    const Vector3 centre = squareCenter(SquareKey(10, 16));
    const struct
    {
        const char* name;
        Square* square;
        // With 3000 random points, grid 1 needs 2700 answered. 0.0 lets the table decline every
        // point.
        double provenAtLeast; // share of the random points the table answers itself
    } cases[] = {
        {"grid 1", maker.grid(SquareKey(10, 16), 1, [](float x, float z) { return 0.01f * x - 0.03f * z; }), 0.9},
        {"grid 3", maker.grid(SquareKey(10, 16), 3, [](float x, float z) { return std::sin(x * 0.0002f) * z; }), 0.8},
        {"grid 4", maker.grid(SquareKey(10, 16), 4, [](float x, float z) { return std::sin(x * 0.0002f) * z; }), 0.8},
        {"jittered 7", jittered(maker, 7, 1), 0.6},
        {"jittered 20", jittered(maker, 20, 99), 0.0},
        {"random links", jittered(maker, 6, 5, true), 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Square& s = *c.square;
        const landscape::SquareCellTable table(s);
        // Even a square whose walks wander or cycle must yield a non-empty table.
        ASSERT_FALSE(table.empty());
        const std::vector<std::pair<float, float>> points = probes(s, 7);
        int proven = 0, randomProven = 0;
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto [x, z] = points[i];
            int face = -1;
            // Null means the table declines the point; the check then asserts nothing about it.
            const landscape::SquareCellTable::Face* f = table.find(x, z, face);
            if (!f) continue;
            ++proven;
            randomProven += i < 3000;
            // Any point the table answers must name the triangle the walk from the start triangle
            // stops in, even where that triangle does not hold the point.
            ASSERT_EQ(face, s.findTrg(-1, x, z, centre)) << x << ", " << z;
            // Heights must match to the bit, not within a tolerance.
            ASSERT_EQ(bits(f->planeHeight(x, z)), bits(s.heightAt(x, z, centre))) << x << ", " << z;
            Vector3 a[4], b[4];
            // The four vectors are the three corners and the normal.
            s.getTriangle(face, a[0], a[1], a[2], a[3]);
            f->getTriangle(b[0], b[1], b[2], b[3]);
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_EQ(bits(a[k].x), bits(b[k].x));
                EXPECT_EQ(bits(a[k].y), bits(b[k].y));
                EXPECT_EQ(bits(a[k].z), bits(b[k].z));
            }
        }
        // Only the random points count, so edge and border probes the table declines cannot lower
        // the share.
        EXPECT_GE(randomProven, c.provenAtLeast * 3000) << "of " << proven << " proven";
    }
    pDPrintOutputProc = sink;
}

TEST(SquareCellTable, SquaresThatCannotWalkHaveNoTable)
{
    SquareMaker maker;
    // Without the mesh checks a square has no links.
    Square* noLinks = maker.grid(SquareKey(0, 0), 3, flat, "Land", true);
    Square* badStart = jittered(maker, 3, 2);
    // A start triangle one past the last names no triangle.
    badStart->startTriangle = badStart->triangleCount();
    Square* farCorner = jittered(maker, 3, 2);
    // One corner thrown 3e6 out, far beyond the square.
    farCorner->geometry.vertices[0].x = 3e6f;
    for (const Square* s : {noLinks, badStart, farCorner})
    {
        SCOPED_TRACE(s == noLinks ? "no links" : s == badStart ? "bad start" : "far corner");
        const landscape::SquareCellTable table(*s);
        EXPECT_TRUE(table.empty());
        // Preset to 7 to show that a declined find leaves face unwritten.
        int face = 7;
        EXPECT_EQ(table.find(0.0f, 0.0f, face), nullptr);
        EXPECT_EQ(face, 7);
    }
    // A default square has no triangles and so no table.
    EXPECT_TRUE(landscape::SquareCellTable(Square()).empty());
}

// Heights, triangles, faces and types at the same points, once while the squares are new and again
// after many queries have given them their tables.
TEST(SquareCellTable, SurfaceAnswersDoNotChangeOnceTablesExist)
{
    testing_support::TempDir dir;
    TerrainSpec spec;
    spec.quads = 5;
    // A smooth wave with amplitude 300, so heights and planes differ across the terrain.
    spec.height = [](float x, float z) { return 300.0f * std::sin(x * 0.00021f) * std::cos(z * 0.00017f); };
    const std::string path = dir / "terrain.bin";
    writeTerrain(path, spec);
    std::unique_ptr<lTerraDispatchImpl> dispatch(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
    landscape::lSurface* surface = dispatch->createSurface();
    surface->open(nullptr, path.c_str());

    std::vector<std::pair<float, float>> points;
    Lcg r{3};
    // Random points from -2000 to 32000 on each axis.
    for (int i = 0; i < 2000; ++i) points.emplace_back(r.unit() * 34000.0f - 2000.0f, r.unit() * 34000.0f - 2000.0f);
    // Each v pairs with every w in both orders, landing on mesh vertices and edges.
    for (float v = 0.0f; v <= 30000.0f; v += 2000.0f) // the mesh's vertices and edges
        for (float w : {0.0f, 1000.0f, 2000.0f, 6000.0f, 9999.0f, 10000.0f, 25000.0f})
            points.emplace_back(v, w), points.emplace_back(w, v);
    // Stores results as bit patterns so the defaulted == compares exactly. The twelve corner words
    // are four vectors of three coordinates.
    struct Answer
    {
        uint32_t height;
        uint32_t corner[12];
        int face;
        int type;
        bool operator==(const Answer&) const = default;
    };
    const auto ask = [&] {
        std::vector<Answer> out;
        for (const auto& [x, z] : points)
        {
            // Zero-initialised so fields a call leaves unset still compare equal.
            Answer a{};
            a.height = bits(surface->getHeight(x, z));
            Vector3 v[4];
            surface->getTriangleAt(x, z, v[0], v[1], v[2], v[3]);
            for (int k = 0; k < 4; ++k)
                a.corner[k * 3] = bits(v[k].x), a.corner[k * 3 + 1] = bits(v[k].y), a.corner[k * 3 + 2] = bits(v[k].z);
            SquareKey key;
            // The key is written but not compared; face is.
            surface->findFace(x, z, a.face, key);
            a.type = surface->getSurfaceType(x, z);
            out.push_back(a);
        }
        return out;
    };
    // fresh is taken before any table exists. Eight more rounds give the surface time to make
    // them, and warm must match point for point.
    const std::vector<Answer> fresh = ask();
    for (int round = 0; round < 8; ++round) ask();
    const std::vector<Answer> warm = ask();
    ASSERT_EQ(fresh.size(), warm.size());
    for (size_t i = 0; i < fresh.size(); ++i)
        EXPECT_TRUE(fresh[i] == warm[i]) << points[i].first << ", " << points[i].second;
}
} // namespace

namespace
{
// A square over the given mesh whose links join the triangles that share an edge.
Square* meshed(SquareMaker& maker, const std::vector<Vector3>& v, const std::vector<IndexTriangle>& t, int start)
{
    misc::ImageArena& arena = maker.arena();
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
    g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
    SurfaceMaterial* m = new (arena) SurfaceMaterial("ground", "Land");
    SquarePart* p = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
    Square* s = new (arena) Square();
    // Checks are skipped, so the square has no links until they are set below.
    s->BuildSquare(true, {g}, {p}, arena);
    std::vector<TriangleLinks> links(t.size());
    for (size_t i = 0; i < t.size(); ++i)
    {
        const int16_t a[3] = {t[i].a, t[i].b, t[i].c};
        for (int k = 0; k < 3; ++k)
        {
            // -1 marks an edge no other triangle shares, a border edge.
            links[i].edge[k].index = -1;
            for (size_t j = 0; j < t.size(); ++j)
            {
                const int16_t b[3] = {t[j].a, t[j].b, t[j].c};
                for (int l = 0; l < 3; ++l)
                    if (j != i && b[l] == a[(k + 1) % 3] && b[(l + 1) % 3] == a[k])
                        links[i].edge[k].index = static_cast<int16_t>(j);
            }
        }
    }
    s->setLinks(links.data(), static_cast<int>(links.size()), &arena);
    s->startTriangle = start;
    return s;
}

// The 2 by 2 grid with its centre vertex split in two a few float steps apart (subnormal
// offsets), along the diagonal x + z = 0: two sliver triangles join the halves. Edge tests of
// the slivers' short edge lose their relative precision to underflow.
Square* splitCentre(SquareMaker& maker, float dx, float dz, int start)
{
    std::vector<Vector3> v;
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) v.emplace_back(-5000.0f + 5000.0f * i, 0.1f * i + 0.2f * j, -5000.0f + 5000.0f * j);
    // The twin takes the plane's height at the centre, so the slivers do not bend the surface.
    v.emplace_back(dx, 0.3f, dz); // 9: the centre's twin on the side x + z > 0
    auto at = [](int i, int j) { return static_cast<int16_t>(i * 3 + j); };
    std::vector<IndexTriangle> t;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
        {
            IndexTriangle q[2] = {{at(i, j), at(i, j + 1), at(i + 1, j)},
                                  {at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)}};
            for (IndexTriangle& u : q)
            {
                // The coordinate sums are three times the centroid, summed in double. For cell (0,
                // 1)'s second triangle, corners (0, 0), (-5000, 5000) and (0, 5000) sum to -5000
                // in x and 10000 in z. That total is 5000 > 0, so its reference to 4 becomes 9.
                double sx = 0.0, sz = 0.0;
                for (int16_t c : {u.a, u.b, u.c}) sx += v[static_cast<size_t>(c)].x, sz += v[static_cast<size_t>(c)].z;
                if (sx + sz > 0.0)
                    for (int16_t* c : {&u.a, &u.b, &u.c})
                        if (*c == 4) *c = 9;
                t.push_back(u);
            }
        }
    // The slivers keep the mesh's winding: (centre, twin, corner) for one corner, reversed for the other.
    t.push_back({4, at(0, 2), 9});
    t.push_back({4, 9, at(2, 0)});
    // With 10 triangles, start -1 names triangle 9, the second sliver, and -2 names the first
    // sliver.
    return meshed(maker, v, t, start < 0 ? static_cast<int>(t.size()) + start : start);
}
} // namespace

TEST(SquareCellTable, SliversWithSubnormalEdgesKeepTheWalksAnswers)
{
    const DPrintOutputProc sink = pDPrintOutputProc;
    pDPrintOutputProc = nullptr;
    SquareMaker maker;
    const Vector3 centre = squareCenter(SquareKey(10, 16));
    // The smallest positive subnormal float; the offsets are small multiples of it.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct
    {
        const char* name;
        float dx, dz;
    } cases[] = {
        {"7 steps", 7 * tiny, -7 * tiny},  {"1 step", tiny, -tiny},          {"100 steps", 100 * tiny, -100 * tiny},
        {"uneven", 9 * tiny, -3 * tiny},   {"near normal", 1e-38f, -1e-38f}, {"along x", 5 * tiny, 0.0f},
    };
    for (const auto& c : cases)
        for (int start : {0, 3, 5, -1, -2})
        {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
            const Square& s = *splitCentre(maker, c.dx, c.dz, start);
            const landscape::SquareCellTable table(s);
            // Points near the line through both centres, where the short edge decides, and near
            // the diagonal the slivers lie along.
            const double len = std::hypot(static_cast<double>(c.dx), static_cast<double>(c.dz));
            for (const auto& [ux, uz] : {std::pair{c.dx / len, c.dz / len}, std::pair{std::sqrt(0.5), -std::sqrt(0.5)}})
                for (double a = -4999.0; a < 5000.0; a += 37.3)
                    for (double off : {0.0, 1e-3, 3e-3, 0.01, 0.03, 0.06, 0.1, 0.3, 1.0})
                        for (double sign : {1.0, -1.0})
                        {
                            // A point a along the direction and off across it, on either side: the
                            // perpendicular is (-uz, ux).
                            const float x = static_cast<float>(a * ux - sign * off * uz),
                                        z = static_cast<float>(a * uz + sign * off * ux);
                            // Points beyond the square's border are skipped.
                            if (std::fabs(x) > 5000.0f || std::fabs(z) > 5000.0f) continue;
                            int face = -1;
                            if (!table.find(x, z, face)) continue;
                            // Wherever the table answers, it must agree with the walk, even where
                            // the sliver's short edge decides.
                            ASSERT_EQ(face, s.findTrg(-1, x, z, centre)) << x << ", " << z;
                        }
        }
    pDPrintOutputProc = sink;
}

// The same slivers under links drawn at random, so that walks stop where a link leads nowhere:
// a short edge's test that underflows then decides which triangle the walk stops in.
TEST(SquareCellTable, SubnormalEdgesUnderRandomLinksKeepTheWalksAnswers)
{
    const DPrintOutputProc sink = pDPrintOutputProc;
    pDPrintOutputProc = nullptr;
    const Vector3 centre = squareCenter(SquareKey(10, 16));
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Found by the sweep below: the table answered 3 where the walk stops in the sliver 9.
    const int16_t pinned[10][3] = {{-1, 8, -1}, {0, 2, 4}, {-1, 8, 1}, {9, 1, 6}, {1, 9, 2},
                                   {9, 9, -1},  {3, 7, 3}, {6, 4, -1}, {2, 3, 7}, {4, 5, 4}};
    Lcg r{77};
    for (int trial = -1; trial < 300; ++trial)
    {
        SCOPED_TRACE(trial);
        // A fresh maker per trial keeps each square's arena separate.
        SquareMaker maker;
        const bool pin = trial < 0;
        // dx takes 1 to 20 steps and dz 0 to -19, so len is never zero at the division below.
        const float dx = pin ? 13 * tiny : static_cast<float>(1 + static_cast<int>(r.unit() * 20)) * tiny;
        const float dz = pin ? -13 * tiny : -static_cast<float>(static_cast<int>(r.unit() * 20)) * tiny;
        Square& s = *splitCentre(maker, dx, dz, pin ? 5 : static_cast<int>(r.unit() * 10));
        // Starts from the links meshed() drew, then redraws some.
        std::vector<TriangleLinks> links(s.links.begin(), s.links.end());
        for (size_t i = 0; i < links.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (pin)
                    links[i].edge[k].index = pinned[i][k];
                else if (r.unit() < 0.3f)
                    links[i].edge[k].index = static_cast<int16_t>(static_cast<int>(r.unit() * 11.0f) - 1);
        s.setLinks(links.data(), static_cast<int>(links.size()), &maker.arena());
        const landscape::SquareCellTable table(s);
        const double len = std::hypot(static_cast<double>(dx), static_cast<double>(dz));
        const double ux = dx / len, uz = dz / len;
        // One fixed point, then 400 points within ±4995 along the twin's offset and ±0.1 across
        // it.
        std::vector<std::pair<float, float>> points = {{-1598.23486328125f, 1598.26904296875f}};
        for (int k = 0; k < 400; ++k)
        {
            const double a = (r.unit() - 0.5) * 9990.0, off = (r.unit() - 0.5) * 0.2;
            points.emplace_back(static_cast<float>(a * ux - off * uz), static_cast<float>(a * uz + off * ux));
        }
        for (const auto& [x, z] : points)
        {
            int face = -1;
            if (!table.find(x, z, face)) continue;
            ASSERT_EQ(face, s.findTrg(-1, x, z, centre)) << x << ", " << z;
        }
    }
    pDPrintOutputProc = sink;
}
