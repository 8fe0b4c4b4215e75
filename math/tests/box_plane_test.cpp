// Box3 and Plane: the empty box, corners, bounds rules, segment crossings and plane tests.
#include "TestHelpers.h"

#include "math/Box3.h"
#include "math/Matrix.h"
#include "math/Plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// This box spans 0 to 1 on every axis and is the fixture for most Box3 tests below.
const Box3 unitBox(Vector3(0, 0, 0), Vector3(1, 1, 1));
}

TEST(Box3, EmptyBoxExtendsAndMergesToItsInput)
{
    const Box3 empty;
    // A default box is inverted, with min at 1e20 and max at -1e20, so the first extend sets both
    // corners to that point.
    EXPECT_EQ(empty.min.x, 1e20f);
    EXPECT_EQ(empty.max.z, -1e20f);
    Box3 b;
    b.extend(Vector3(2, -3, 4));
    expectNear(b.min, 2, -3, 4, 0.0);
    expectNear(b.max, 2, -3, 4, 0.0);
    b.extend(Vector3(-1, 5, 4));
    expectNear(b.min, -1, -3, 4, 0.0);
    expectNear(b.max, 2, 5, 4, 0.0);
    // With the flag true the box restarts from the point, so min drops its earlier (-1, -3, 4).
    b.extend(Vector3(9, 9, 9), true);
    expectNear(b.min, 9, 9, 9, 0.0);
    Box3 m = unitBox;
    // The empty box's inverted bounds lose every min and max comparison, so merging it leaves
    // unitBox unchanged.
    m.merge(Box3());
    expectNear(m.min, unitBox.min, 0.0);
    expectNear(m.max, unitBox.max, 0.0);
    Box3 e;
    e.merge(unitBox);
    expectNear(e.max, 1, 1, 1, 0.0);
    e.setEmpty();
    EXPECT_EQ(e.min.y, 1e20f);
    const Vector3 pair[2] = {Vector3(1, 2, 3), Vector3(4, 5, 6)};
    Box3 a;
    // assign takes the two array entries as min then max.
    a.assign(pair);
    expectNear(a.max, 4, 5, 6, 0.0);
}

TEST(Box3, CornersAndMeasures)
{
    const Box3 b(Vector3(-1, -2, -3), Vector3(4, 5, 6));
    expectNear(b.corner(0), b.min, 0.0);
    expectNear(b.corner(7), b.max, 0.0);
    // The corner index picks max on an axis by bit: 4 for x, 2 for y and 1 for z. So corner(4) is
    // (max.x, min.y, min.z).
    expectNear(b.corner(4), 4, -2, -3, 0.0);
    expectNear(b.corner(2), -1, 5, -3, 0.0);
    expectNear(b.corner(1), -1, -2, 6, 0.0);
    expectNear(b.cornerMinXMaxZ(), -1, -2, 6, 0.0);
    expectNear(b.cornerMaxXMinZ(), 4, -2, -3, 0.0);
    expectNear(b.cornerMaxXMaxZ(), 4, -2, 6, 0.0);
    expectNear(b.cornerMinXMinZ(), b.min, 0.0);
    expectNear(b.maxCorner(), b.max, 0.0);
    expectNear(b.center(), 1.5, 1.5, 1.5, 0.0);
    EXPECT_EQ(b.sizeX(), 5.0f);
    EXPECT_EQ(b.sizeY(), 7.0f);
    EXPECT_EQ(b.sizeZ(), 9.0f);
    // The expected radius, sqrt(77), is the length of the max corner (4, 5, 6). It is not half of
    // the diagonal sqrt(155).
    EXPECT_NEAR(b.diagonal(), std::sqrt(25.0 + 49 + 81), 1e-5);
    EXPECT_NEAR(b.radius(), std::sqrt(16.0 + 25 + 36), 1e-5);
    Box3 c;
    // A negative size still gives a cube of edge 4, running from centre - 2 to centre + 2 on each
    // axis.
    c.fromCenter(Vector3(10, 0, -10), -4.0f);
    expectNear(c.min, 8, -2, -12, 0.0);
    expectNear(c.max, 12, 2, -8, 0.0);
}

// Boxes far out keep a finite centre and radius: the float square of a length past about 1.8e19
// and the sum of two bounds near the float range overflow.
TEST(Box3, MeasuresOfFiniteBoxesStayFinite)
{
    const float most = std::numeric_limits<float>::max();
    struct Case
    {
        Box3 box;
        Vector3 centre;
        double radius;
    };
    // In the last two cases the expected radius is the float maximum, because the length of the
    // max corner exceeds it.
    const Case cases[] = {
        {Box3(Vector3(2e19f, -1, 0), Vector3(2e19f, 1, 0)), Vector3(2e19f, 0, 0), 2e19},
        {Box3(Vector3(-3e19f, 0, 0), Vector3(1, 4e19f, 0)), Vector3(-1.5e19f, 2e19f, 0), 4e19},
        {Box3(Vector3(3e38f, -3e38f, 0), Vector3(3e38f, -3e38f, 1)), Vector3(3e38f, -3e38f, 0.5f), most},
        {Box3(Vector3(-most, -most, -most), Vector3(most, most, most)), Vector3(0, 0, 0), most},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.box.max.y);
        expectNear(c.box.center(), c.centre, 0.0);
        // The tolerance is relative to the radius, because a fixed absolute tolerance means
        // nothing at 1e19.
        EXPECT_NEAR(c.box.radius(), c.radius, c.radius * 1e-6);
        EXPECT_TRUE(std::isfinite(c.box.radius()));
    }
}

TEST(Box3, ContainmentIncludesBounds)
{
    EXPECT_TRUE(unitBox.contains(Vector3(1, 0, 1)));
    // The bounds are inclusive: 1 on every axis is inside, and 1.0001 in y is not.
    EXPECT_FALSE(unitBox.contains(Vector3(1, 1.0001f, 1)));
    // containsXZ ignores y, so a point 50 above the box still counts.
    EXPECT_TRUE(unitBox.containsXZ(Vector3(1, 50, 0)));
    EXPECT_FALSE(unitBox.containsXZ(Vector3(-0.001f, 0, 0)));
}

TEST(Box3, IntersectionInTheGroundPlane)
{
    struct Case
    {
        const char* name;
        Box3 other;
        bool expected;
    } cases[] = {
        {"overlap", Box3(Vector3(0.5f, 0, 0.5f), Vector3(2, 1, 2)), true},
        {"shared x edge", Box3(Vector3(1, 0, 0), Vector3(2, 1, 1)), false},
        {"shared z edge", Box3(Vector3(0, 0, 1), Vector3(1, 1, 2)), false},
        {"disjoint in y only", Box3(Vector3(0.2f, 5, 0.2f), Vector3(0.8f, 6, 0.8f)), true},
        {"apart in z", Box3(Vector3(0, 0, 3), Vector3(1, 1, 4)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // out starts with y from 7 to 8, which shows that intersection writes only x and z.
        Box3 out(Vector3(0, 7, 0), Vector3(0, 8, 0));
        // Boxes that merely share an edge do not intersect here, while boxes apart only in y do,
        // since y is not compared.
        EXPECT_EQ(unitBox.intersection(c.other, out), c.expected);
        if (c.expected)
        {
            EXPECT_EQ(out.min.y, 7.0f); // y untouched
            EXPECT_GT(out.max.x, out.min.x);
        }
    }
    Box3 out;
    // The expected overlap is [0.5, 1] in x and [0, 0.25] in z: [0, 1] clipped by [0.5, 3] and by
    // [-1, 0.25].
    ASSERT_TRUE(unitBox.intersection(Box3(Vector3(0.5f, 0, -1), Vector3(3, 1, 0.25f)), out));
    EXPECT_EQ(out.min.x, 0.5f);
    EXPECT_EQ(out.max.x, 1.0f);
    EXPECT_EQ(out.min.z, 0.0f);
    EXPECT_EQ(out.max.z, 0.25f);
}

TEST(Box3, SegmentCrossings)
{
    struct Case
    {
        const char* name;
        Vector3 p0, p1;
        bool expected;
        float t; // -1: not checked
    } cases[] = {
        {"through x faces", Vector3(-1, 0.5f, 0.5f), Vector3(2, 0.5f, 0.5f), true, 1.0f / 3.0f},
        {"reports the min x face though max x is nearer", Vector3(3, 0.5f, 0.5f), Vector3(-1, 0.5f, 0.5f), true, 0.75f},
        {"end point inside", Vector3(0.5f, 0.5f, 0.5f), Vector3(5, 5, 5), true, -1},
        {"both below", Vector3(-2, -1, 0), Vector3(-1, -1, 0), false, -1},
        {"misses a corner", Vector3(-1, 0.5f, 3.2f), Vector3(3.2f, 0.5f, -1), false, -1},
        {"through y faces only", Vector3(0.5f, -1, 0.5f), Vector3(0.5f, 2, 0.5f), true, 1.0f / 3.0f},
        {"diagonal through z face", Vector3(0.5f, 0.5f, -1), Vector3(0.6f, 0.4f, 2), true, -1},
        {"in a face plane, outside its bounds", Vector3(-1, 1, 2), Vector3(2, 1, 2), false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float t = -99.0f;
        // From x = 3 to x = -1 the segment meets x = 1 at t = 0.5 and x = 0 at t = 0.75, and the
        // expected t is 0.75.
        EXPECT_EQ(unitBox.intersectsSegment(c.p0, c.p1, &t), c.expected);
        if (c.t >= 0.0f) { EXPECT_NEAR(t, c.t, 1e-6); }
        // The overload without a t pointer must give the same answer.
        EXPECT_EQ(unitBox.intersectsSegment(c.p0, c.p1), c.expected);
    }
    // An end point on the surface returns at once and leaves t alone.
    float t = -99.0f;
    // The start lies on the x = 1 face.
    EXPECT_TRUE(unitBox.intersectsSegment(Vector3(1, 0.5f, 0.5f), Vector3(3, 0.5f, 0.5f), &t));
    EXPECT_EQ(t, -99.0f);
}

TEST(Box3, DistanceToPoints)
{
    EXPECT_EQ(unitBox.distance(Vector3(0.5f, 0.5f, 0.5f)), 0.0f);
    EXPECT_EQ(unitBox.distance(Vector3(1, 1, 1)), 0.0f);
    EXPECT_EQ(unitBox.distance(Vector3(4, 0.5f, 0.5f)), 3.0f);
    // The nearest box point is (0, 1, 0.5), so the offset is (3, 4, 0) and its length is 5.
    EXPECT_EQ(unitBox.distance(Vector3(-3, 5, 0.5f)), 5.0f);
}

TEST(Plane, ConstructionsNormalise)
{
    // The normal (0, 3, 4) has length 5, so it and d are divided by 5, giving (0, 0.6, 0.8) and 2.
    // The distance of the origin is then d.
    const Plane p(0, 3, 4, 10);
    expectNear(p.normal, 0, 0.6, 0.8, 1e-7);
    EXPECT_NEAR(p.d, 2.0, 1e-6);
    EXPECT_NEAR(p.distance(Vector3(0, 0, 0)), 2.0, 1e-6);
    const Plane t = Plane::throughPoint(Vector3(0, 5, 0), Vector3(0, 2, 0));
    // The normal (0, 2, 0) becomes (0, 1, 0) through y = 5, and a point at y = 7 lies 2 above it.
    EXPECT_NEAR(t.distance(Vector3(3, 7, 1)), 2.0, 1e-6);
    // Counter-clockwise seen from +y gives the +y normal.
    const Plane f = Plane::fromPoints(Vector3(0, 1, 0), Vector3(0, 1, 1), Vector3(1, 1, 0));
    expectNear(f.normal, 0, 1, 0, 0.0);
    // With normal (0, 1, 0) and d = -1 the plane is y = 1, and a point's distance is normal · p +
    // d.
    EXPECT_EQ(f.d, -1.0f);
    const Plane g = f.flipped();
    expectNear(g.normal, 0, -1, 0, 0.0);
    EXPECT_EQ(g.d, 1.0f);
    // project moves the point along the normal onto y = 1.
    expectNear(f.project(Vector3(3, 9, 4)), 3, 1, 4, 0.0);
    Plane s;
    s.set(2, 0, 0, -4);
    // set normalises as the constructor does: (2, 0, 0, -4) becomes d = -2.
    EXPECT_EQ(s.d, -2.0f);
    // Degenerate input has no direction.
    EXPECT_TRUE(std::isnan(Plane(0, 0, 0, 1).normal.x));
    EXPECT_TRUE(std::isnan(Plane::fromPoints(Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2)).normal.x));
}

TEST(Plane, ToLocalMatchesWorldDistances)
{
    Matrix3x4 r;
    r.setAxisAngle(Vector3(0, 1, 0), 0.7f);
    Matrix4 m(r);
    m.translate(4, -2, 9);
    const Plane world(0.3f, 0.9f, -0.2f, 1.5f);
    // For each sample point, its distance to the local plane must equal the transformed point's
    // distance to the world plane.
    const Plane local = world.toLocal(m);
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1, 2, 3), Vector3(-5, 0.5f, 2)})
        EXPECT_NEAR(local.distance(p), world.distance(m.transformPoint(p)), 1e-5);
}

TEST(Plane, BoxTestsTouchingIsPartial)
{
    const Plane p(1, 0, 0, -1); // outside where x > 1
    struct Case
    {
        const char* name;
        float x0, x1;
        ClipResult expected;
    } cases[] = {
        {"beyond", 2, 3, clipOutside},
        {"behind", -3, -2, clipInside},
        {"straddling", 0, 2, clipIntersect},
        {"nearest corner on the plane", 1, 2, clipIntersect},
        {"farthest corner on the plane", 0, 1, clipIntersect},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Arguments are the min corner then the max corner. A box that only touches the plane from
        // either side counts as intersecting.
        EXPECT_EQ(p.testBox(c.x0, -1, -1, c.x1, 1, 1), c.expected);
    }
    const Plane diag(-1, -1, 0, 0); // outside where x + y < 0
    // The normal (-1, -1, 0) is normalised, so the distance is negative (inside) where x + y > 0.
    EXPECT_EQ(diag.testBox(-2, -2, 0, -1, -1, 1), clipOutside);
    EXPECT_EQ(diag.testBox(1, 1, 0, 2, 2, 1), clipInside);
}
