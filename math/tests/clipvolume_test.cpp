// Clip volumes: result codes, touching boundaries, the frustum and the segment.
#include "TestHelpers.h"

#include "math/ClipVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(ClipVolumeBox, RectangleResults)
{
    // The arguments give min x, y, z then max x, y, z. update is called before any test, as
    // everywhere in this file.
    ClipVolumeBox v(0, 0, 0, 10, 10, 10);
    v.update(0, 0, 0, 0, 0);
    struct Case
    {
        const char* name;
        float x0, z0, x1, z1;
        ClipResult expected;
    } cases[] = {
        {"equal extent is inside", 0, 0, 10, 10, clipInside},
        {"within", 2, 2, 3, 3, clipInside},
        {"covers", -1, -1, 11, 11, clipVolumeInside},
        {"touching max x", 10, 2, 12, 3, clipIntersect},
        {"touching min x", -5, 2, 0, 3, clipIntersect},
        {"outside in x", 10.5f, 2, 12, 3, clipOutside},
        {"outside in z", 2, -3, 3, -0.5f, clipOutside},
        {"covers in x only", -1, 2, 11, 3, clipIntersect},
        // An axis that is inside does not also count as covering.
        {"equal extent in x, covers z", 0, -1, 10, 11, clipIntersect},
        {"covers x, equal extent in z", -1, 0, 11, 10, clipIntersect},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // clipInside means the rectangle lies within the volume's x-z extent, bounds included.
        // clipVolumeInside means it strictly covers the volume on both axes. A rectangle that only
        // touches an edge counts as intersecting.
        EXPECT_EQ(v.testRect(c.x0, c.z0, c.x1, c.z1), c.expected);
    }
}

TEST(ClipVolumeBox, BoxResultsNeverCoverInY)
{
    // No update is called here, and testBox still uses the extent given to the constructor.
    ClipVolumeBox v(0, 0, 0, 10, 10, 10);
    struct Case
    {
        const char* name;
        float x0, y0, z0, x1, y1, z1;
        ClipResult expected;
    } cases[] = {
        {"within", 1, 1, 1, 2, 2, 2, clipInside},
        {"covers x and z, overlaps y", -1, 5, -1, 11, 20, 11, clipVolumeInside},
        {"within x and z, exceeds y", 1, -5, 1, 2, 20, 2, clipIntersect},
        {"above", 1, 11, 1, 2, 12, 2, clipOutside},
        {"beyond z", 1, 1, 11, 2, 2, 12, clipOutside},
        {"equal extent in x, covers z", 0, 5, -1, 10, 6, 11, clipIntersect},
        {"covers x, equal extent in z", -1, 5, 0, 11, 6, 10, clipIntersect},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Covering in y never counts: the result is clipVolumeInside when x and z cover. A box
        // within in x and z but reaching beyond y intersects.
        EXPECT_EQ(v.testBox(c.x0, c.y0, c.z0, c.x1, c.y1, c.z1), c.expected);
    }
    ClipVolumeBox other(1, 1, 1, 2, 2, 2);
    // testBounds gives the same result as testBox on the other volume's extent.
    EXPECT_EQ(v.testBounds(other), v.testBox(1, 1, 1, 2, 2, 2));
    ClipVolumeBox wide(-1, 5, -1, 11, 20, 11);
    EXPECT_EQ(v.testBounds(wide), clipVolumeInside);
}

TEST(ClipVolumePlanes, EmptyListAndPlaneOrder)
{
    ClipVolumePlanes none;
    // With no planes nothing can be outside, so even a huge box is inside.
    EXPECT_EQ(none.testBox(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f), clipInside);
    EXPECT_EQ(none.testRect(0, 0, 1, 1), clipInside);

    ClipVolumePlanes slab; // 0 <= x <= 10
    // The distance to the first plane is x - 10, and to the second it is -x. A box is outside
    // where either is positive, which leaves the slab 0 <= x <= 10.
    slab.addPlane(Plane(1, 0, 0, -10));
    slab.addPlane(Plane(-1, 0, 0, 0));
    EXPECT_EQ(slab.testBox(1, 0, 0, 2, 1, 1), clipInside);
    EXPECT_EQ(slab.testBox(-5, 0, 0, 5, 1, 1), clipIntersect);
    // A plane list never reports clipVolumeInside, even when the box spans the whole slab.
    EXPECT_EQ(slab.testBox(-5, 0, 0, 15, 1, 1), clipIntersect); // never clipVolumeInside
    EXPECT_EQ(slab.testBox(11, 0, 0, 12, 1, 1), clipOutside);
    EXPECT_EQ(slab.testRect(1, 0, 2, 1), clipInside);
}

TEST(ClipVolumePlanes, TransformedBoxCountsCorners)
{
    ClipVolumePlanes slab;
    slab.addPlane(Plane(1, 0, 0, -10));
    slab.addPlane(Plane(-1, 0, 0, 0));
    const Box3 b(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    Matrix3x4 r;
    // After a 45 degree turn about y, the corners of the ±1 box reach 1.414 from the centre in x.
    // At x = 1.5 the nearest corner is at 0.086, inside. At x = 9 the farthest is at 10.414,
    // crossing. At x = 12 the nearest is at 10.586, outside.
    r.setAxisAngle(Vector3(0, 1, 0), 0.7853982f); // corners reach sqrt(2) along x
    struct Case
    {
        const char* name;
        float x;
        ClipResult expected;
    } cases[] = {{"inside", 5, clipInside},
                 {"crossing the far plane", 9, clipIntersect},
                 {"beyond", 12, clipOutside},
                 {"corner just inside the near plane", 1.5f, clipInside}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4 m(r);
        m.translate(c.x, 0, 0);
        EXPECT_EQ(slab.testTransformedBox(b, m), c.expected);
    }
    // A corner exactly on the plane does not count as outside.
    Matrix4 touch(Vector3(11, 0, 0));
    EXPECT_EQ(slab.testTransformedBox(b, touch), clipIntersect);
    Matrix4 onPlane(Vector3(9, 0, 0));
    EXPECT_EQ(slab.testTransformedBox(b, onPlane), clipInside);
}

namespace
{
// A camera at the origin looking along +x, 45 degrees either side, far 100.
ClipVolumeCamera makeCamera(float nearDistance = 0.0f)
{
    Matrix4 cam;
    // A positive near distance selects the constructor that also adds a near plane.
    ClipVolumeCamera c = nearDistance > 0 ? ClipVolumeCamera(cam, nearDistance, 100.0f, 0.7853982f, 1.0f)
                                          : ClipVolumeCamera(cam, 100.0f, 0.7853982f, 1.0f);
    c.update(0, 0, 0, 0, 0);
    return c;
}
} // namespace

TEST(ClipVolumeCamera, FrustumPlanesAndBox)
{
    ClipVolumeCamera c = makeCamera();
    // Without a near distance there are five planes, with the far plane at index 4. makeCamera(5)
    // adds the near plane at index 5.
    ASSERT_EQ(c.getPlanes().size(), 5u);
    // At far 100 with a 45 degree half angle, the sides reach 100 * tan(45°) = 100. The box
    // therefore runs 0 to 100 in x and ±100 in y and z.
    expectNear(c.bounds().min, 0, -100, -100, 1e-3);
    expectNear(c.bounds().max, 100, 100, 100, 1e-3);
    // The inside is the negative side of every plane.
    for (const Plane& p : c.getPlanes()) EXPECT_LT(p.distance(Vector3(50, 0, 0)), 0.0f);
    const Plane& farP = c.getPlanes()[4];
    expectNear(farP.normal, 1, 0, 0, 1e-6);
    EXPECT_NEAR(farP.d, -100.0, 1e-4);

    ClipVolumeCamera n = makeCamera(5.0f);
    ASSERT_EQ(n.getPlanes().size(), 6u);
    const Plane& nearP = n.getPlanes()[5];
    expectNear(nearP.normal, -1, 0, 0, 1e-6); // faces away from the far plane
    // The near plane passes through x = 5 on the view axis.
    EXPECT_NEAR(nearP.distance(Vector3(5, 0, 0)), 0.0, 1e-5);

    // Updating again changes nothing.
    const Plane before = n.getPlanes()[2];
    // A second update with the same arguments must rebuild the same planes without adding more.
    n.update(0, 0, 0, 0, 0);
    ASSERT_EQ(n.getPlanes().size(), 6u);
    EXPECT_EQ(n.getPlanes()[2].d, before.d);
    expectNear(n.getPlanes()[2].normal, before.normal, 0.0);
}

TEST(ClipVolumeCamera, BoxAndRectangleResults)
{
    ClipVolumeCamera c = makeCamera();
    ClipVolumeCamera withNear = makeCamera(5.0f);
    struct Case
    {
        const char* name;
        const ClipVolumeCamera* cam;
        float x0, y0, z0, x1, y1, z1;
        ClipResult expected;
    } cases[] = {
        {"small box ahead", &c, 40, -1, -1, 41, 1, 1, clipInside},
        {"box behind the camera", &c, -20, -1, -1, -10, 1, 1, clipOutside},
        {"box beside the frustum", &c, 10, -1, 50, 12, 1, 52, clipOutside},
        {"box across the side plane", &c, 10, -1, 8, 12, 1, 12, clipIntersect},
        {"covers x and z, overlaps y", &c, -1, 0, -200, 200, 1, 200, clipVolumeInside},
        {"beyond far", &c, 101, -1, -1, 102, 1, 1, clipOutside},
        {"before near", &withNear, 1, -0.1f, -0.1f, 2, 0.1f, 0.1f, clipOutside},
        {"after near", &withNear, 6, -0.1f, -0.1f, 7, 0.1f, 0.1f, clipInside},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.cam->testBox(k.x0, k.y0, k.z0, k.x1, k.y1, k.z1), k.expected);
    }
    // testRect treats the rectangle as infinitely tall, so even a small rectangle ahead crosses
    // the top and bottom planes.
    EXPECT_EQ(c.testRect(40, -1, 41, 1), clipIntersect); // infinite height crosses the planes
    // A rectangle covering the frustum's x-z bounds on both axes gives clipVolumeInside.
    EXPECT_EQ(c.testRect(-1, -200, 200, 200), clipVolumeInside);
    EXPECT_EQ(c.testRect(-30, -1, -20, 1), clipOutside);
}

TEST(ClipVolumeCamera, NearPlaneFacesOutForEveryNearBelowFar)
{
    // Camera at the origin along +x, 45 degrees either side, far 100.
    for (float nearDistance : {1.0f, 30.0f, 49.0f, 50.0f, 51.0f, 60.0f, 90.0f, 99.0f})
    {
        SCOPED_TRACE(nearDistance);
        const ClipVolumeCamera c = makeCamera(nearDistance);
        ASSERT_EQ(c.getPlanes().size(), 6u);
        // For every near distance below 100, the midpoint of the depth range lies strictly between
        // the near and far planes.
        const float middle = (nearDistance + 100.0f) / 2.0f;
        for (const Plane& p : c.getPlanes()) EXPECT_LT(p.distance(Vector3(middle, 0, 0)), 0.0f);
        expectNear(c.getPlanes()[5].normal, -1, 0, 0, 1e-6);
        const auto at = [&](float x0, float x1) { return c.testBox(x0, -0.1f, -0.1f, x1, 0.1f, 0.1f); };
        EXPECT_EQ(at(nearDistance + 0.25f, nearDistance + 0.5f), clipInside);
        EXPECT_EQ(at(99.5f, 99.75f), clipInside);
        EXPECT_EQ(at(nearDistance - 0.5f, nearDistance - 0.25f), clipOutside);
        EXPECT_EQ(at(0.25f, 0.5f), clipOutside);
        // The box spans depths near - 0.5 to near + 0.5, straddling the near plane.
        EXPECT_EQ(at(nearDistance - 0.5f, nearDistance + 0.5f), clipIntersect);
        EXPECT_EQ(at(100.25f, 100.5f), clipOutside);
    }
}

// Near equal to far leaves the slice at that depth: the middle of the depth range then lies on the
// near and far planes and cannot tell which way they face.
TEST(ClipVolumeCamera, NearEqualToFarIsTheSliceAtThatDepth)
{
    // The turned camera uses the rows of a 0.7 rad turn about y as its axes and (30, -4, 12) as
    // its position.
    Matrix3x4 turn = identityMatrix3x4;
    turn.rotateY(0.7f);
    const struct
    {
        const char* name;
        Matrix4 camera;
    } cameras[] = {{"along +x", Matrix4()}, {"turned and moved", Matrix4(turn.rows[0].v, turn.rows[1].v, turn.rows[2].v, Vector3(30, -4, 12))}};
    for (const auto& k : cameras)
    {
        SCOPED_TRACE(k.name);
        ClipVolumeCamera c(k.camera, 50.0f, 50.0f, 0.7853982f, 1.0f);
        c.update(0, 0, 0, 0, 0);
        // A small box centred on the view axis at a depth, in world coordinates.
        const auto at = [&](float depth, float half) {
            // transformPoint maps a depth along the camera's view axis to world coordinates.
            const Vector3 m = k.camera.transformPoint(Vector3(depth, 0, 0));
            return c.testBox(m.x - half, m.y - half, m.z - half, m.x + half, m.y + half, m.z + half);
        };
        EXPECT_EQ(at(10.0f, 0.25f), clipOutside);
        EXPECT_EQ(at(49.0f, 0.25f), clipOutside);
        // Only the box straddling depth 50 touches the slice. Depths 49 and 51 lie wholly on one
        // side of it.
        EXPECT_EQ(at(50.0f, 0.25f), clipIntersect);
        EXPECT_EQ(at(51.0f, 0.25f), clipOutside);
    }
}

// The planes keep their directions for any far distance a float holds: built from points far
// away, their normals' squared lengths overflow from a far of about 1e10 on, and every box near
// the frustum then crosses it.
TEST(ClipVolumeCamera, HugeFarKeepsThePlanes)
{
    // A camera at (1000, 20, -500) looking along +x, 45 degrees either side.
    Matrix4 cam(Vector3(1000, 20, -500));
    // The far values run up to 1e38, near the float maximum.
    for (float far : {100.0f, 1e6f, 1e10f, 1e15f, 1e20f, 1e30f, 1e38f})
    {
        SCOPED_TRACE(far);
        ClipVolumeCamera c(cam, 5.0f, far, 0.7853982f, 1.0f);
        c.update(0, 0, 0, 0, 0);
        ASSERT_EQ(c.getPlanes().size(), 6u);
        for (const Plane& p : c.getPlanes())
        {
            // Every plane must keep a unit normal and a finite d, whatever the far distance.
            EXPECT_NEAR(p.normal.length(), 1.0, 1e-6);
            EXPECT_TRUE(std::isfinite(p.d));
        }
        const auto at = [&](float x0, float z0, float x1, float z1) { return c.testBox(x0, 19, z0, x1, 21, z1); };
        // The camera sits at (1000, 20, -500). This box lies about 40 ahead, within 1 of the
        // camera in z and within 1 of its height.
        EXPECT_EQ(at(1040, -501, 1041, -499), clipInside);
        // At depths 10 to 12 the box lies 50 to 52 off the axis in z. That is more than its depth,
        // so it is outside the 45 degree side.
        EXPECT_EQ(at(1010, -450, 1012, -448), clipOutside);   // beside the frustum
        // At depths 10 to 12 the box lies 8 to 12 off the axis, straddling the line where offset
        // equals depth.
        EXPECT_EQ(at(1010, -492, 1012, -488), clipIntersect);   // across a side plane
        // Depths 1 to 2 fall short of the near distance 5.
        EXPECT_EQ(at(1001, -501, 1002, -499), clipOutside);   // before the near plane
        EXPECT_EQ(at(980, -501, 990, -499), clipOutside);   // behind the camera
    }
}

TEST(ClipVolumeCamera, FromPositionMatchesMatrix)
{
    Position p;
    // The calls chain: a 1 rad turn about y, then a move to (100, 5, -50).
    p.rotateY(1.0).translate(Vector3(100, 5, -50));
    ClipVolumeCamera a(p, 50.0f, 0.5f, 1.5f);
    ClipVolumeCamera b(p.toMatrix4(), 50.0f, 0.5f, 1.5f);
    a.update(0, 0, 0, 0, 0);
    b.update(0, 0, 0, 0, 0);
    expectNear(a.bounds().min, b.bounds().min, 0.0);
    // The point 25 along the camera's x axis lies inside the frustum, whose far distance is 50.
    const Vector3 ahead = p.transform(Vector3(25, 0, 0));
    EXPECT_EQ(a.testBox(ahead.x - 0.1f, ahead.y - 0.1f, ahead.z - 0.1f, ahead.x + 0.1f, ahead.y + 0.1f, ahead.z + 0.1f),
              clipInside);
    // This is the same frustum built and updated through the base ClipVolume pointer. Testing
    // another volume with identical bounds gives clipVolumeInside.
    std::unique_ptr<ClipVolume> owned = std::make_unique<ClipVolumeCamera>(p, 50.0f, 0.5f, 1.5f);
    owned->update(0, 0, 0, 0, 0);
    EXPECT_EQ(owned->testBounds(a), clipVolumeInside);
}

TEST(ClipVolumeSegment, RectangleResults)
{
    struct Case
    {
        const char* name;
        Vector3 p0, p1;
        float x0, z0, x1, z1;
        ClipResult expected;
    } cases[] = {
        {"within", Vector3(1, 0, 1), Vector3(2, 5, 2), 0, 0, 10, 10, clipVolumeInside},
        {"one end inside", Vector3(5, 0, 5), Vector3(15, 0, 6), 0, 0, 10, 10, clipIntersect},
        {"parallel to z, crossing", Vector3(5, 0, -5), Vector3(5, 0, 15), 0, 0, 10, 10, clipIntersect},
        {"diagonal missing the corner", Vector3(-2, 0, 9), Vector3(2, 0, 13), 0, 0, 10, 10, clipOutside},
        {"point inside on the edge", Vector3(10, 0, 3), Vector3(10, 0, 3), 0, 0, 10, 10, clipVolumeInside},
        {"point outside", Vector3(11, 0, 3), Vector3(11, 0, 3), 0, 0, 10, 10, clipOutside},
        {"box apart", Vector3(20, 0, 20), Vector3(30, 0, 30), 0, 0, 10, 10, clipOutside},
        {"nearly parallel to x, across a z edge", Vector3(2, 0, -1e-7f), Vector3(8, 0, 1e-7f), 0, 0, 10, 10,
         clipIntersect},
        {"nearly parallel to z, across an x edge", Vector3(-1e-7f, 0, 2), Vector3(1e-7f, 0, 8), 0, 0, 10, 10,
         clipIntersect},
        {"flat rectangle on the segment", Vector3(2, 0, -1e-7f), Vector3(8, 0, 1e-7f), 0, 0, 10, 0, clipIntersect},
        {"an undefined end", Vector3(5, 0, 5), Vector3(NAN, 0, 6), 0, 0, 10, 10, clipOutside},
        {"infinite along x", Vector3(-INFINITY, 0, 5), Vector3(INFINITY, 0, 5), 0, 0, 10, 10, clipIntersect},
        {"infinite along x, beside", Vector3(-INFINITY, 0, 11), Vector3(INFINITY, 0, 11), 0, 0, 10, 10, clipOutside},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The segment is the volume here. A segment lying wholly in the rectangle gives
        // clipVolumeInside, with bounds inclusive. A NaN end gives clipOutside.
        ClipVolumeSegment s(c.p0, c.p1);
        s.update(0, 0, 0, 0, 0);
        EXPECT_EQ(s.testRect(c.x0, c.z0, c.x1, c.z1), c.expected);
    }
}

TEST(ClipVolumeSegment, BoxResultsAndUpdate)
{
    ClipVolumeSegment s(Vector3(3, 4, 0), Vector3(0, 0, 12));
    s.update(0, 0, 0, 0, 0);
    // After update, length is sqrt(9 + 16 + 144) = 13, and the bounds span the two end points.
    EXPECT_EQ(s.length, 13.0f);
    expectNear(s.bounds().min, 0, 0, 0, 0.0);
    expectNear(s.bounds().max, 3, 4, 12, 0.0);
    struct Case
    {
        const char* name;
        Vector3 p0, p1;
        float b[6];
        ClipResult expected;
    } cases[] = {
        {"within", Vector3(1, 1, 1), Vector3(2, 2, 2), {0, 0, 0, 10, 10, 10}, clipVolumeInside},
        {"through x faces", Vector3(-5, 5, 5), Vector3(15, 5, 5), {0, 0, 0, 10, 10, 10}, clipIntersect},
        {"vertical through y faces", Vector3(5, -5, 5), Vector3(5, 15, 5), {0, 0, 0, 10, 10, 10}, clipIntersect},
        {"along z through z faces", Vector3(5, 5, -5), Vector3(5, 5, 15), {0, 0, 0, 10, 10, 10}, clipIntersect},
        {"passes over", Vector3(-5, 12, 5), Vector3(15, 11, 5), {0, 0, 0, 10, 10, 10}, clipOutside},
        {"misses an edge", Vector3(-2, 5, 9), Vector3(2, 5, 13), {0, 0, 0, 10, 10, 10}, clipOutside},
        // An end inside, the other far out along x; across a z face while hardly moving along z.
        {"nearly parallel to x, across a z face", Vector3(375000, 0, -1e-7f), Vector3(990000, 0, 1e-7f),
         {0, -100, 0, 1e6f, 100, 1e6f}, clipIntersect},
        {"nearly parallel to x, through z faces", Vector3(-5, 5, -1e-7f), Vector3(15, 5, 1e-7f),
         {0, 0, 0, 10, 10, 0}, clipIntersect},
        {"nearly parallel to y, across an x face", Vector3(-1e-7f, 2, 5), Vector3(1e-7f, 8, 5), {0, 0, 0, 10, 10, 10},
         clipIntersect},
        {"nearly parallel to z, across a y face", Vector3(5, -1e-7f, 2), Vector3(5, 1e-7f, 8), {0, 0, 0, 10, 10, 10},
         clipIntersect},
        {"leaving through an edge", Vector3(-999.999939f, 12.7082481f, -1000.00012f),
         Vector3(1000.00006f, 30.3037262f, 1000.00006f), {-1114, -150.308762f, -1114, 114, 161.65976f, 114},
         clipIntersect},
        {"through an edge from outside", Vector3(-5, 5, 5), Vector3(5, 5, 15), {0, 0, 0, 10, 10, 10}, clipIntersect},
        {"an undefined end", Vector3(5, 5, 5), Vector3(5, NAN, 6), {0, 0, 0, 10, 10, 10}, clipOutside},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClipVolumeSegment v(c.p0, c.p1);
        v.update(0, 0, 0, 0, 0);
        // The nearly parallel cases change the crossed axis by only 2e-7 over the segment, yet
        // must still report a crossing.
        EXPECT_EQ(v.testBox(c.b[0], c.b[1], c.b[2], c.b[3], c.b[4], c.b[5]), c.expected);
        // None of these cases may report clipInside: a segment cannot contain a box.
        EXPECT_NE(v.testBox(c.b[0], c.b[1], c.b[2], c.b[3], c.b[4], c.b[5]), clipInside);
    }
}
