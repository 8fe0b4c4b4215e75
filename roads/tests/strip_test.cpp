// Road meshes: the centre line and the strip built from a road's approximation.
#include "landscape/include/lSquare.h"
#include "landscape/include/lTerraDispatch.h"
#include "roads/include/Road.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Builds an L-shaped road of two 100-long lines: along +x, then along +z from (100, 0, 0),
// inserted at index 0.
std::unique_ptr<Road> corner()
{
    std::unique_ptr<Road> r(new Road());
    const RoadSegment list[2] = {RoadSegment(Vector3(0, 0, 0), Vector3(100, 0, 0)),
                                 RoadSegment(Vector3(100, 0, 0), Vector3(100, 0, 100))};
    r->insertSegments(list, 2, 0);
    return r;
}

// A frame centred at the world point (x, z).
SquareSpot frameAt(double x, double z)
{
    SquareSpot frame;
    frame.px = x;
    frame.pz = z;
    frame.finite = true;
    return frame;
}

void expectNear(const Vector3& a, const Vector3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Publishes a dispatcher for the test's scope.
struct ScopedDispatch
{
    // Saves the global dispatcher and installs d, and the destructor puts the old one back, even
    // when an assert leaves the test early.
    explicit ScopedDispatch(lTerraDispatch* d) : old(getTerraDispatch()) { setTerraDispatch(d); }
    ~ScopedDispatch() { setTerraDispatch(old); }
    lTerraDispatch* old;
};
} // namespace

TEST(RoadMesh, CentreLine)
{
    // Both the part and the material are placed in this arena, which is opened with 1 MiB.
    misc::ImageArena arena(4);
    arena.open("", 1 << 20);
    SurfaceMaterial* material = new (arena) SurfaceMaterial("road", "Road");
    const SquareSpot origin = frameAt(50, 50);
    // The corner's three points become vertices relative to the frame at (50, 50), so (100, 0, 0)
    // lands at (50, 0, -50). Each road line becomes one indexed segment and no triangles.
    SquarePart* part = corner()->buildCentreLine(origin, 0.5f, material, arena);
    ASSERT_NE(part, nullptr);
    const SquareGeometry& g = *part->geometry;
    ASSERT_EQ(g.vertices.size(), 3);
    ASSERT_EQ(g.segments.size(), 2);
    EXPECT_EQ(g.triangles.size(), 0);
    expectNear(g.vertices[1], Vector3(50, 0, -50), 0.0f);
    EXPECT_EQ(g.segments[1].a, 1);
    EXPECT_EQ(g.segments[1].b, 2);
    EXPECT_EQ(part->triangleCount, 2);
    EXPECT_EQ(part->vertexCount, 3);
    EXPECT_EQ(part->material.get(), material);

    std::unique_ptr<Road> empty(new Road());
    // A road with no segments builds no part.
    EXPECT_EQ(empty->buildCentreLine(origin, 0.5f, material, arena), nullptr);
}

TEST(RoadMesh, StripWithAndWithoutASurface)
{
    lTerraDispatchImpl closed;
    closed.createSurface();
    // The same strip must come out with no dispatcher and with one whose surface was created.
    for (lTerraDispatch* d : {static_cast<lTerraDispatch*>(nullptr), static_cast<lTerraDispatch*>(&closed)})
    {
        SCOPED_TRACE(d ? "closed surface" : "no dispatcher");
        ScopedDispatch scope(d);
        misc::ImageArena arena(4);
        arena.open("", 1 << 20);
        std::unique_ptr<Road> r = corner();
        // The strip covers points 0 to 2 of the corner at width 10, so each point gets a pair of
        // vertices 5 to either side, and there are two triangles per gap between pairs.
        SquarePart* part = r->buildStrip(0, 2, frameAt(0, 0), 0.5f, 10.0f, 0.01f, 0.25f, nullptr, arena);
        ASSERT_NE(part, nullptr);
        const SquareGeometry& g = *part->geometry;
        ASSERT_EQ(g.vertices.size(), 6);
        ASSERT_EQ(g.uv[0].size(), 6);
        ASSERT_EQ(g.triangles.size(), 4);
        EXPECT_EQ(part->triangleCount, 4);
        EXPECT_EQ(part->vertexCount, 6);
        // Ends square to the road's own directions; the corner along the bisector.
        expectNear(g.vertices[0], Vector3(0, 0, -5), 1e-5f);
        expectNear(g.vertices[1], Vector3(0, 0, 5), 1e-5f);
        // The corner pair lies on the bisector of +x and +z, so its outer vertex is offset by
        // 5·(0.7071, -0.7071).
        expectNear(g.vertices[2], Vector3(100 + 5 * 0.70710678f, 0, -5 * 0.70710678f), 1e-4f);
        expectNear(g.vertices[5], Vector3(95, 0, 100), 1e-5f);
        for (int i = 0; i < 6; ++i)
        {
            // The two sides of each pair get the fixed u values 0.25 and 0.75.
            EXPECT_FLOAT_EQ(g.uv[0][i].u, i % 2 ? 0.75f : 0.25f);
        }
        // v grows with distance along the road: 1 at the corner, 100 along, and 2 at the end, 200
        // along.
        EXPECT_FLOAT_EQ(g.uv[0][2].v, 1.0f);
        EXPECT_FLOAT_EQ(g.uv[0][5].v, 2.0f);
        const IndexTriangle& t = g.triangles[1];
        EXPECT_EQ(t.a, 1);
        EXPECT_EQ(t.b, 3);
        EXPECT_EQ(t.c, 2);
        // A range without two points builds nothing.
        EXPECT_EQ(r->buildStrip(1, 1, frameAt(0, 0), 0.5f, 10.0f, 0.01f, 0.25f, nullptr, arena), nullptr);
    }
}
