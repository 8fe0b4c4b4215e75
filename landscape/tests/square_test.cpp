// Square build, mesh checks, triangle walks, heights and segment walks.
#include "TerrainFixture.h"

#include "landscape/include/lSquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using terrain_test::SquareMaker;

// A square from explicit local vertices and triangles, one material.
Square* buildSquare(SquareMaker& maker, const std::vector<Vector3>& v, const std::vector<IndexTriangle>& t,
                    bool noCheck = false, const char* type = "Land")
{
    misc::ImageArena& arena = maker.arena();
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
    g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
    SurfaceMaterial* m = new (arena) SurfaceMaterial("mat", type);
    SquarePart* p = new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(t.size()), static_cast<int32_t>(v.size()), m);
    Square* s = new (arena) Square();
    s->BuildSquare(noCheck, {g}, {p}, arena);
    return s;
}

// The two triangles of the whole square, heights 0 at x = -5000 and 100 at x = +5000.
std::vector<Vector3> quadVertices()
{
    return {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(5000, 100, -5000), Vector3(5000, 100, 5000)};
}
std::vector<IndexTriangle> quadTriangles()
{
    return {IndexTriangle(0, 1, 2), IndexTriangle(2, 1, 3)};
}

std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const landscape::surface_error& e)
    {
        return std::string("surface_error:") + e.message();
    }
    catch (const char* text)
    {
        return std::string("text:") + text;
    }
    return "none";
}

TEST(Square, BuildLinksBordersAndStartTriangle)
{
    SquareMaker maker;
    Square* s = buildSquare(maker, quadVertices(), quadTriangles());
    ASSERT_EQ(s->triangleCount(), 2);
    ASSERT_EQ(s->links.size(), 2);
    // Triangle 0: (a,b) on -x, (b,c) shared with 1, (c,a) on -z.
    EXPECT_EQ(s->links[0].edge[0].side, 3);
    EXPECT_EQ(s->links[0].edge[1].side, 0);
    EXPECT_EQ(s->links[0].edge[1].index, 1);
    EXPECT_EQ(s->links[0].edge[2].side, 1);
    EXPECT_EQ(s->links[1].edge[0].side, 0);
    EXPECT_EQ(s->links[1].edge[0].index, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s->borders[k].size(), 1) << k;
    EXPECT_EQ(s->borders[0][0], 0); // -z
    EXPECT_EQ(s->borders[3][0], 1); // +x
    // The centre lies on the shared diagonal: the walk from 0 stops there.
    EXPECT_EQ(s->startTriangle, 0);
    EXPECT_EQ(s->maxHeight(), 100.0f);
    ASSERT_EQ(s->parts.size(), 1);
    EXPECT_EQ(s->faceType(0), 0);
    EXPECT_EQ(s->faceType(5), 33);
}

TEST(Square, BorderListsAreSortedAlongTheSide)
{
    SquareMaker maker;
    Square* s = maker.grid(SquareKey(0, 0), 4, terrain_test::flat);
    for (int k = 0; k < 4; ++k)
    {
        ASSERT_EQ(s->borders[k].size(), 4) << k;
        float last = -1e9f;
        for (int i = 0; i < 4; ++i)
        {
            const int t = s->borders[k][i];
            // Each listed triangle links back to its position through a border edge.
            int found = 0;
            Vector3 a, b, c, n;
            s->getTriangle(t, a, b, c, n);
            const Vector3 v[3] = {a, b, c};
            for (int e = 0; e < 3; ++e)
                if (s->links[t].edge[e].side == k + 1 && s->links[t].edge[e].index == i)
                {
                    const Vector3 mid = (v[e] + v[(e + 1) % 3]) * 0.5f;
                    const float along = k < 2 ? mid.x : mid.z;
                    EXPECT_GT(along, last);
                    last = along;
                    ++found;
                }
            EXPECT_EQ(found, 1) << "side " << k << " position " << i;
        }
    }
}

TEST(Square, FindTrgAndHeights)
{
    SquareMaker maker;
    Square* s = buildSquare(maker, quadVertices(), quadTriangles());
    const Vector3 centre;
    EXPECT_EQ(s->findTrg(-1, -4000, -4000, centre), 0);
    EXPECT_EQ(s->findTrg(-1, 4000, 4000, centre), 1);
    EXPECT_EQ(s->findTrg(1, -4000, -4000, centre), 0);
    EXPECT_EQ(s->findTrg(2, 0, 0, centre), -1);
    // Outside the square the walk stops at the border triangle on the way.
    EXPECT_EQ(s->findTrg(-1, 9000, 9000, centre), 1);
    EXPECT_FLOAT_EQ(s->heightAt(0, 0, centre), 50.0f);
    EXPECT_FLOAT_EQ(s->heightAt(2500, -4000, centre), 75.0f);
    EXPECT_FLOAT_EQ(s->planeHeight(1, -5000, 123), 0.0f);

    Vector3 a, b, c, n;
    s->getTriangle(0, a, b, c, n);
    EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
    EXPECT_GT(n.y, 0.99f);
    EXPECT_LT(n.x, 0.0f); // rising towards +x leans the normal to -x
}

TEST(Square, OneTriangleSquareAndFlatDeterminant)
{
    SquareMaker maker;
    // A single triangle without checks: no links, so the walk cannot run.
    Square* s = buildSquare(maker, {Vector3(-5000, 7, -5000), Vector3(-5000, 7, 5000), Vector3(5000, 7, -5000)},
                            {IndexTriangle(0, 1, 2)}, true);
    EXPECT_EQ(s->findTrg(-1, -4000, -4000, Vector3()), -1);
    EXPECT_EQ(s->faceType(0), 33); // no triangle-to-part table either

    // A sliver whose determinant is below 0.00001 answers the first vertex's height.
    Square* sliver = buildSquare(maker, {Vector3(0, 3, 0), Vector3(0.001f, 9, 0.002f), Vector3(0.004f, 11, 0.0035f)},
                                 {IndexTriangle(0, 1, 2)}, true);
    EXPECT_EQ(sliver->planeHeight(0, 0.001f, 0.001f), 3.0f);
}

TEST(Square, SnapAndWeld)
{
    SquareMaker maker;
    // The second triangle's corners lie 0.5 from the first's and 0.7 inside the border.
    Square* s = buildSquare(maker,
                            {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(4999.3f, 0, -5000),
                             Vector3(4999.5f, 0, -5000), Vector3(-5000, 0, 4999.5f), Vector3(5000, 0, 5000)},
                            {IndexTriangle(0, 1, 2), IndexTriangle(3, 4, 5)});
    EXPECT_EQ(s->geometry.vertices[2].x, 5000.0f);
    EXPECT_EQ(s->geometry.vertices[3].x, 5000.0f);
    EXPECT_EQ(s->geometry.vertices[4].z, 5000.0f);
    // Welded vertices link the two triangles across the diagonal.
    EXPECT_EQ(s->links[0].edge[1].side, 0);
    EXPECT_EQ(s->links[0].edge[1].index, 1);
}

TEST(Square, MeshErrorsKeepTheirCodePageBytes)
{
    SquareMaker maker;
    struct Case
    {
        const char* name;
        std::vector<Vector3> v;
        std::vector<IndexTriangle> t;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"repeated vertex",
         {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(5000, 0, -5000)},
         {IndexTriangle(0, 0, 2), IndexTriangle(0, 0, 2)},
         "surface_error:\xc2\xfb\xf0\xee\xe6\xe4\xe5\xed\xed\xfb\xe9 \xf2\xf0-\xea #0 \xf1\xec. {-5000, 0, -5000}"},
        {"segment",
         {Vector3(-5000, 0, -5000), Vector3(-4900, 0, -4999.6f), Vector3(-4800, 0, -5000)},
         {IndexTriangle(0, 1, 2)},
         "surface_error:\xc2\xfb\xf0\xee\xe6\xe4\xe5\xed\xed\xfb\xe9 \xf2\xf0-\xea (\xe2 \xee\xf2\xf0\xe5\xe7\xee\xea) #0 "
         "\xf1\xec. {-4900, 0, -5000}"},
        {"duplicate",
         {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(5000, 0, -5000)},
         {IndexTriangle(0, 1, 2), IndexTriangle(1, 2, 0)},
         "surface_error:\xc4\xf3\xe1\xeb\xe8\xf0\xf3\xfe\xf9\xe8\xe5\xf1\xff \xf2\xf0\xe5\xf3\xe3\xee\xeb\xfc\xed\xe8\xea\xe8 "
         "\xf2\xf0-\xea #0 \xe8 #1 \xf1\xec. {-1666, 0, -1666}"},
        {"open edge",
         {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(1000, 0, -5000)},
         {IndexTriangle(0, 1, 2)},
         "surface_error:FaceNeighbour::FindNeighbour() \xcd\xe5 \xed\xe0\xe9\xe4\xe5\xed \xf1\xec\xe5\xe6\xed\xfb\xe9 "
         "\xf2\xf0-\xea 0 (-5000, 5000)-(1000, -5000)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf([&] { buildSquare(maker, c.v, c.t); }), c.expected);
    }
}

TEST(Square, BuildRejectsMismatchedInputs)
{
    SquareMaker maker;
    misc::ImageArena& arena = maker.arena();
    SquareGeometry* g1 = new (arena) SquareGeometry();
    SquareGeometry* g2 = new (arena) SquareGeometry();
    const std::vector<Vector3> v = quadVertices();
    const std::vector<IndexTriangle> t = quadTriangles();
    g1->setVertices(v.data(), 4, &arena);
    g1->setTriangles(t.data(), 2, &arena);
    g2->setVertices(v.data(), 4, &arena);
    g2->setTriangles(t.data(), 2, &arena);
    g2->setNormals(v.data(), 4, &arena);
    SquarePart* p1 = new (arena) SquarePart(g1, 0, 0, 2, 4, nullptr);
    SquarePart* p2 = new (arena) SquarePart(g2, 0, 0, 2, 4, nullptr);
    Square* s = new (arena) Square();
    EXPECT_EQ(messageOf([&] { s->BuildSquare(false, {g1}, {p1, p2}, arena); }),
              "text:Square::BuildSquare() \xed\xe5\xe2\xe5\xf0\xed\xfb\xe5 \xe4\xe0\xed\xed\xfb\xe5");
    EXPECT_EQ(messageOf([&] { s->BuildSquare(false, {g1, g2}, {p1, p2}, arena); }),
              "text:Square::BuildSquare() \xed\xe5 \xf1\xee\xe2\xef\xe0\xe4\xe0\xfe\xf2 \xf4\xee\xf0\xec\xe0\xf2\xfb "
              "\xf7\xe0\xf1\xf2\xe5\xe9");
    // An index outside its part's vertex range is bad data, not a read past the array.
    SquarePart* p3 = new (arena) SquarePart(g1, 0, 0, 2, 3, nullptr);
    EXPECT_EQ(messageOf([&] { s->BuildSquare(false, {g1}, {p3}, arena); }),
              "text:Square::BuildSquare() \xed\xe5\xe2\xe5\xf0\xed\xfb\xe5 \xe4\xe0\xed\xed\xfb\xe5");
}

TEST(Square, PartsAreGroupedByMaterial)
{
    SquareMaker maker;
    misc::ImageArena& arena = maker.arena();
    const std::vector<Vector3> v = quadVertices();
    std::vector<SquareGeometry*> geometries;
    std::vector<SquarePart*> parts;
    const char* types[] = {"Sea", "Land"};
    for (int i = 0; i < 2; ++i)
    {
        SquareGeometry* g = new (arena) SquareGeometry();
        const Vector3 three[3] = {v[i == 0 ? 0 : 2], v[1], v[i == 0 ? 2 : 3]};
        const IndexTriangle tri(0, 1, 2);
        g->setVertices(three, 3, &arena);
        g->setTriangles(&tri, 1, &arena);
        geometries.push_back(g);
        parts.push_back(new (arena) SquarePart(g, 0, 0, 1, 3, new (arena) SurfaceMaterial(types[i], types[i])));
    }
    Square* s = new (arena) Square();
    s->BuildSquare(false, geometries, parts, arena);
    ASSERT_EQ(s->parts.size(), 2);
    // Material order puts "Land" first; its triangle comes first in the square's geometry.
    EXPECT_STREQ(s->parts[0].material->name, "Land");
    EXPECT_EQ(s->faceType(0), 0);
    EXPECT_EQ(s->faceType(1), 1);
    EXPECT_EQ(s->findTrg(-1, -4000, -4000, Vector3()), 1);
}

TEST(Square, SegmentWalksAndCrossings)
{
    SquareMaker maker;
    Square* s = buildSquare(maker, quadVertices(), quadTriangles());
    // Falling onto the slope inside triangle 0.
    SquareCursor cursor;
    cursor.side = 0;
    cursor.index = 0;
    Vector3 hit;
    ASSERT_TRUE(s->segmentWalk(Vector3(-2500, 500, -2500), Vector3(-2500, -500, -2500), cursor, &hit));
    EXPECT_NEAR(hit.y, 25.0f, 1e-3f);

    // High above: leaves through the +x border at the position of triangle 1.
    cursor.side = 0;
    cursor.index = 0;
    EXPECT_FALSE(s->segmentWalk(Vector3(-4000, 1000, -2500), Vector3(9000, 1000, -2500), cursor, &hit));
    EXPECT_EQ(cursor.side, 4);
    EXPECT_EQ(cursor.index, 0);

    cursor.side = 0;
    cursor.index = 0;
    Vector3 pts[8];
    const int n = s->collectCrossings(Vector3(-4000, 0, -2500), Vector3(9000, 0, -2500), pts, 8, cursor);
    ASSERT_EQ(n, 2);
    EXPECT_FLOAT_EQ(pts[0].x, 2500.0f);
    EXPECT_FLOAT_EQ(pts[0].y, 75.0f);
    EXPECT_FLOAT_EQ(pts[1].x, 5000.0f);
    EXPECT_FLOAT_EQ(pts[1].y, 100.0f);
    // A limit of one stops after the first crossing.
    cursor.side = 0;
    cursor.index = 0;
    EXPECT_EQ(s->collectCrossings(Vector3(-4000, 0, -2500), Vector3(9000, 0, -2500), pts, 1, cursor), 1);
    // Entering through an edge does not cross it: the walk from outside meets no edge of 0.
    EXPECT_EQ(s->exitEdge(Vector3(-9000, 0, -2500), Vector3(-4000, 0, -2500), 0, nullptr), 0);
    // A segment that ends inside the triangle leaves through no edge.
    EXPECT_EQ(s->exitEdge(Vector3(-4000, 0, -4500), Vector3(-4000, 0, -4000), 0, nullptr), 0);
}

TEST(Square, GeometryVectorsCompareByValue)
{
    // Vertices and normals are equal when their difference has length 0, so -0 equals 0; the
    // colours compare as numbers.
    struct Case
    {
        const char* name;
        Vector3 vertex, normal;
        uint32_t colour;
        bool equal;
    } cases[] = {
        {"same", Vector3(0, 1, 2), Vector3(0, 1, 0), 7, true},
        {"negative zero vertex", Vector3(-0.0f, 1, 2), Vector3(0, 1, 0), 7, true},
        {"negative zero normal", Vector3(0, 1, 2), Vector3(-0.0f, 1, -0.0f), 7, true},
        {"vertex one bit off", Vector3(0, std::nextafter(1.0f, 2.0f), 2), Vector3(0, 1, 0), 7, false},
        {"normal differs", Vector3(0, 1, 2), Vector3(0, 1, 1e-6f), 7, false},
        {"colour differs", Vector3(0, 1, 2), Vector3(0, 1, 0), 8, false},
    };
    misc::ImageArena arena(1);
    ASSERT_TRUE(arena.open("", 1 << 20));
    const auto make = [&](const Vector3& vertex, const Vector3& normal, uint32_t colour) {
        SquareGeometry* g = new (arena) SquareGeometry();
        const Vector3 v[2] = {Vector3(5, 5, 5), vertex};
        const Vector3 n[2] = {Vector3(0, 1, 0), normal};
        const uint32_t c[2] = {1, colour};
        g->setVertices(v, 2, &arena);
        g->setNormals(n, 2, &arena);
        g->setColours(c, 2, &arena);
        return g;
    };
    const SquareGeometry* reference = make(Vector3(0, 1, 2), Vector3(0, 1, 0), 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SquareGeometry* g = make(c.vertex, c.normal, c.colour);
        EXPECT_EQ(*g == *reference, c.equal);
        EXPECT_EQ(*reference == *g, c.equal);
    }
}

TEST(Square, CopyAndEquality)
{
    SquareMaker maker;
    Square* a = maker.grid(SquareKey(0, 0), 2, terrain_test::flat);
    Square* b = maker.grid(SquareKey(3, 3), 2, terrain_test::flat);
    Square* c = maker.grid(SquareKey(0, 0), 2, [](float, float) { return 11.0f; });
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
    SurfaceMaterialMap materials;
    Square* copy = new (maker.arena()) Square();
    copy->copyFrom(*a, materials, maker.arena());
    EXPECT_TRUE(*copy == *a);
    EXPECT_NE(copy->parts[0].geometry.get(), a->parts[0].geometry.get());
    EXPECT_EQ(copy->parts[0].geometry.get(), &copy->geometry);
    EXPECT_FLOAT_EQ(copy->heightAt(123, 456, Vector3()), 10.0f);
}
} // namespace

namespace
{
// Triangle and vertex arrays of an n by n grid over the whole square, as SquareMaker builds it.
void gridArrays(int n, std::vector<Vector3>& v, std::vector<IndexTriangle>& t)
{
    const float step = 10000.0f / static_cast<float>(n);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) v.emplace_back(-5000.0f + step * i, 0.0f, -5000.0f + step * j);
    auto at = [n](int i, int j) { return static_cast<int16_t>(static_cast<uint16_t>(i * (n + 1) + j)); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            t.emplace_back(at(i, j), at(i, j + 1), at(i + 1, j));
            t.emplace_back(at(i + 1, j), at(i, j + 1), at(i + 1, j + 1));
        }
}
} // namespace

TEST(Square, LinkedSquaresHoldWhatSixteenBitLinksReach)
{
    SquareMaker maker;
    std::vector<Vector3> v;
    std::vector<IndexTriangle> t;
    gridArrays(128, v, t);
    ASSERT_EQ(t.size(), size_t(squareMaxLinkedTriangles));

    // 32768 triangles: the last one is linked and found like any other.
    Square* full = buildSquare(maker, v, t);
    ASSERT_EQ(full->links.size(), squareMaxLinkedTriangles);
    const int last = squareMaxLinkedTriangles - 1;
    EXPECT_EQ(full->findTrg(-1, 4990.0f, 4990.0f, Vector3()), last);
    EXPECT_EQ(full->links[last].edge[0].side, 0);
    EXPECT_EQ(full->links[last - 1].edge[1].index, last);
    EXPECT_EQ(full->entryTriangle(FaceLink{4, 127}), last);

    // One more would wrap the links: refused as bad data, before any mesh check.
    t.push_back(t.back());
    EXPECT_EQ(messageOf([&] { buildSquare(maker, v, t); }),
              "text:Square::BuildSquare() \xed\xe5\xe2\xe5\xf0\xed\xfb\xe5 \xe4\xe0\xed\xed\xfb\xe5");
    // Without links nothing is addressed by 16 bits: such a square still builds.
    Square* unlinked = buildSquare(maker, v, t, true);
    EXPECT_EQ(unlinked->triangleCount(), squareMaxLinkedTriangles + 1);
    EXPECT_EQ(unlinked->links.size(), 0);
}

TEST(Square, BoundsAreThoseOfTheVerticesAsGiven)
{
    SquareMaker maker;
    // Corners 0.5 inside the border are snapped onto it; the bounds keep the given extent.
    Square* s = buildSquare(maker,
                            {Vector3(-4999.5f, 1, -4999.5f), Vector3(-4999.5f, 2, 4999.5f), Vector3(4999.5f, 3, -4999.5f),
                             Vector3(4999.5f, 4, 4999.5f)},
                            quadTriangles());
    EXPECT_EQ(s->geometry.vertices[3].x, 5000.0f);
    EXPECT_EQ(s->bounds.box.max.x, 4999.5f);
    EXPECT_EQ(s->bounds.box.min.z, -4999.5f);
    EXPECT_EQ(s->parts[0].bounds.box.max.z, 4999.5f);
    EXPECT_EQ(s->parts[0].bounds.box.max.y, 4.0f);
}

TEST(Square, FindTrgCrossesEdgesInTheirOrder)
{
    SquareMaker maker;
    Square* quad = buildSquare(maker, quadVertices(), quadTriangles());
    Square* grid = maker.grid(SquareKey(0, 0), 2, terrain_test::flat);
    // The 2 by 2 grid: triangle 2 lies in cell (0, 1); its edge 1 is the -x border at position 1,
    // its edge 3 leads back to triangle 1.
    ASSERT_EQ(grid->links[2].edge[0].side, 3);
    ASSERT_EQ(grid->links[2].edge[0].index, 1);
    ASSERT_EQ(grid->links[2].edge[2].index, 1);
    struct Case
    {
        const char* name;
        const Square* square;
        int start;
        float x, z;
        int expected;
    };
    const std::vector<Case> cases = {
        // Outside edges 1 and 2 of triangle 0: edge 1 (a border) comes first, the walk stops.
        {"first triangle, edge 1 before edge 2", quad, 0, -6000, 9000, 0},
        // Outside edges 1 and 3 of triangle 1: edge 1 leads into triangle 0, whose edge 3 ends it.
        {"first triangle, edge 1 before edge 3", quad, 1, 6000, -9000, 0},
        {"inside", quad, 0, 4000, 4000, 1},
        // Entering triangle 2 from 1, the entry edge is the first whose index is 1: the border
        // edge 1, so edge 2 is crossed before edge 1 and the walk ends in triangle 3.
        {"entry edge by index alone", grid, 1, -6000, 7000, 3},
        {"start past the triangles", quad, 2, 0, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.square->findTrg(c.start, c.x, c.z, Vector3()), c.expected);
    }
}

TEST(Square, SegmentsTouchingAPlaneOrAnEdgeEnd)
{
    SquareMaker maker;
    Square* slope = buildSquare(maker, quadVertices(), quadTriangles());
    struct EdgeCase
    {
        const char* name;
        Vector3 s0, s1;
        int edge;
        Vector3 point;
    };
    // Triangle 0: edge 1 from a (-5000, -5000) to b (-5000, 5000), edge 2 from b to c
    // (5000, -5000), edge 3 from c to a; y is 0 at a and b, 100 at c.
    const std::vector<EdgeCase> edges = {
        {"through the middle of edge 3", {0, 0, -4000}, {0, 0, -6000}, 3, {0, 50, -5000}},
        {"ending on edge 3", {0, 0, -4000}, {0, 0, -5000}, 3, {0, 50, -5000}},
        // Through a vertex: the edge that ends there counts, the edge that starts there does not.
        {"through c: edge 2 ends there", {4000, 0, -4500}, {6000, 0, -5500}, 2, {5000, 100, -5000}},
        {"through a: edge 3 ends there, edge 1 starts there", {-4000, 0, -4500}, {-6000, 0, -5500}, 3, {-5000, 0, -5000}},
        {"parallel to the diagonal through c", {4000, 0, -4000}, {6000, 0, -6000}, 0, {}},
        {"entering through edge 3", {0, 0, -6000}, {0, 0, -4000}, 0, {}},
    };
    for (const EdgeCase& c : edges)
    {
        SCOPED_TRACE(c.name);
        Vector3 p(-1, -1, -1);
        EXPECT_EQ(slope->exitEdge(c.s0, c.s1, 0, &p), c.edge);
        if (c.edge == 0) continue;
        EXPECT_NEAR(p.x, c.point.x, 1e-2f);
        EXPECT_NEAR(p.y, c.point.y, 1e-2f);
        EXPECT_NEAR(p.z, c.point.z, 1e-2f);
    }

    // A flat square at height 7: a segment that only touches the plane still hits it.
    Square* flat = maker.grid(SquareKey(0, 0), 1, [](float, float) { return 7.0f; });
    struct PlaneCase
    {
        const char* name;
        Vector3 s0, s1;
        bool hit;
        float y;
    };
    const std::vector<PlaneCase> planes = {
        {"ending on the plane", {-2500, 20, -2500}, {-2500, 7, -2500}, true, 7},
        {"starting on the plane", {-2500, 7, -2500}, {-2500, 20, -2500}, true, 7},
        {"crossing it", {-2500, 10, -2500}, {-2000, 4, -2000}, true, 7},
        {"stopping short", {-2500, 20, -2500}, {-2500, 7.01f, -2500}, false, 0},
        {"crossing beside the triangle", {2500, 10, 2500}, {2500, 4, 2500}, false, 0},
    };
    for (const PlaneCase& c : planes)
    {
        SCOPED_TRACE(c.name);
        Vector3 p;
        EXPECT_EQ(flat->planeHit(c.s0, c.s1, 0, &p), c.hit);
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(p.y, c.y);
        }
    }
}
