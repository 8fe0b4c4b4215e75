// Frames, axis turns, view planes, oriented boxes, triangle clipping, torus and jitter.
#include "ReferenceTables.h"
#include "TestHelpers.h"

#include "math/Frames.h"
#include "math/MathConstants.h"
#include "platform/win32/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

// Each helper gets hand-worked input: (2,0,0)×(0,3,0) is (0,0,6), which normalises to +z. (3,0,4)
// has length 5, so x becomes 0.6. addVector4 adds in place, so a[1] is 2 + -2 = 0 and a[3] keeps
// 4.
TEST(Frames, SmallOperations)
{
    Vector3 n;
    crossNormalized(n, Vector3(2, 0, 0), Vector3(0, 3, 0));
    expectNear(n, 0, 0, 1, 0.0);
    float v[3] = {3, 0, 4};
    normalize3(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    float a[4] = {1, 2, 3, 4};
    const float b[4] = {0.5f, -2, 1, 0};
    addVector4(a, b);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[3], 4.0f);
    // The edges from the first corner are (1,0,0) and (0,2,0), whose cross is +z. The test expects
    // d to stay 0 even though the triangle lies at z = 5, so only the normal is checked for
    // position.
    const Plane t = triangleNormal(Vector3(5, 5, 5), Vector3(6, 5, 5), Vector3(5, 7, 5));
    expectNear(t.normal, 0, 0, 1, 0.0);
    EXPECT_EQ(t.d, 0.0f);
    // Only checks that the clock never goes backwards between two reads; no unit or rate is
    // tested.
    const double s0 = performanceSeconds();
    EXPECT_GE(performanceSeconds(), s0);
}

// Worked distances: (-3,4,0) lies before a, so it measures to a and gives 5. (7,0,4) lies past b =
// (4,0,0), leaving an offset of (3,0,4) and a distance of 5. A segment with equal ends acts as a
// point.
TEST(Frames, DistancePointSegment)
{
    struct Case
    {
        const char* name;
        Vector3 p, a, b;
        float expected;
    } cases[] = {
        {"beside the middle", Vector3(1, 2, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 2.0f},
        {"before the start", Vector3(-3, 4, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 5.0f},
        {"past the end", Vector3(7, 0, 4), Vector3(0, 0, 0), Vector3(4, 0, 0), 5.0f},
        {"equal ends", Vector3(3, 4, 0), Vector3(0, 0, 0), Vector3(0, 0, 0), 5.0f},
        {"on the segment", Vector3(2, 0, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        // Tags any failure below with the case name so the failing row of the table is visible.
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(distancePointSegment(c.p, c.a, c.b), c.expected, 1e-6);
    }
}

// With a half-angle tangent of 1 the side planes lie on x = ±z and y = ±z. At z = 1 the points at
// 0.9 fall inside and those at 1.1 fall outside. The far plane at 50 and the near plane at 2 are
// probed one unit to each side.
TEST(Frames, ViewSpacePlanes)
{
    const float angle = 1.5707964f; // 90 degrees: t = 1
    struct Case
    {
        const char* name;
        Plane plane;
        Vector3 in, out;
    } cases[] = {
        {"left", frustumLeftPlane(angle), Vector3(-0.9f, 0, 1), Vector3(-1.1f, 0, 1)},
        {"right", frustumRightPlane(angle), Vector3(0.9f, 0, 1), Vector3(1.1f, 0, 1)},
        {"top", frustumTopPlane(angle), Vector3(0, 0.9f, 1), Vector3(0, 1.1f, 1)},
        {"bottom", frustumBottomPlane(angle), Vector3(0, -0.9f, 1), Vector3(0, -1.1f, 1)},
        {"far", farPlane(50.0f), Vector3(0, 0, 49), Vector3(0, 0, 51)},
        {"near", nearPlane(2.0f), Vector3(0, 0, 3), Vector3(0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.plane.normal.length(), 1.0, 1e-6);
        // The sign convention under test: inside points give a negative signed distance, outside
        // points a positive one.
        EXPECT_LT(c.plane.distance(c.in), 0.0f);
        EXPECT_GT(c.plane.distance(c.out), 0.0f);
    }
}

// Each builder must write a right-handed orthonormal frame with the normalised direction in its
// own row (or column 0). The table mixes general directions with ones lying on or very near an
// axis, the cases labelled fallback.
TEST(Frames, BasesFromDirectionsAreRightHanded)
{
    struct Case
    {
        const char* name;
        void (*build)(const Vector3&, Matrix3x4&);
        int row; // the row holding the direction; -1: column 0
        Vector3 dir;
    } cases[] = {
        {"basis, main", basisFromDirection, 1, Vector3(0.3f, 2, -1)},
        {"basis, +x fallback", basisFromDirection, 1, Vector3(1, 0, 0)},
        {"basis, -x fallback", basisFromDirection, 1, Vector3(-1, 0.05f, 0)},
        {"Z, main", basisFromDirectionZ, 2, Vector3(1, 0.5f, 2)},
        {"Z, fallback", basisFromDirectionZ, 2, Vector3(0, -3, 0.01f)},
        {"Flat, main", basisFromDirectionFlat, 2, Vector3(1, 0.5f, 2)},
        {"Flat, fallback", basisFromDirectionFlat, 2, Vector3(0.01f, 1, 0)},
        {"columns", basisColumnsFromDirection, -1, Vector3(1, 0.5f, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix3x4 m = zeroMatrix3x4;
        // Clears the planted 7 again so it cannot reach the transpose or the frame checks below.
        m.rows[0].w = 7.0f; // only the 3x3 part is written
        c.build(c.dir, m);
        EXPECT_EQ(m.rows[0].w, 7.0f);
        m.rows[0].w = 0.0f;
        const Vector3 unit = c.dir.normalized();
        // A negative row marks a builder that stores the direction as column 0, so that case is
        // checked through the transpose.
        if (c.row >= 0)
        {
            expectRightHandedFrame(m);
            expectNear(m[c.row], unit);
        }
        else
        {
            const Matrix3x4 t = m.transposed();
            expectRightHandedFrame(t);
            expectNear(t[0], unit);
        }
    }
    // A direction already on a builder's own axis must give the identity frame.
    Matrix3x4 m;
    basisFromDirection(Vector3(0, 1, 0), m);
    for (int i = 0; i < 3; ++i) expectNear(m[i], identityMatrix3x4[i]);
    basisFromDirectionZ(Vector3(0, 0, 1), m);
    for (int i = 0; i < 3; ++i) expectNear(m[i], identityMatrix3x4[i]);
}

// Built from a general rotation; the result must be a level frame. Row 0 is the horizontal part of
// src row 0, normalised. Row 1 has no y, and row 2 is +y.
TEST(Frames, HeadingBasis)
{
    Matrix3x4 src;
    src.setAxisAngle(Vector3(1, 2, 3).normalized(), 0.9f);
    Matrix3x4 out;
    headingBasis(src, out);
    expectRightHandedFrame(out);
    // Row 0 keeps the heading, row 1 stays level, row 2 is up.
    expectNear(out[0], Vector3(src[0].x, 0, src[0].z).normalized());
    EXPECT_EQ(out[1].y, 0.0f);
    expectNear(out[2], 0, 1, 0);
    // Source and destination may be the same matrix; the in-place result must match the separate
    // one exactly.
    headingBasis(src, src); // in place
    expectNear(src[2], out[2], 0.0);
}

// The reference cases go through both entry points. The sine/cosine form gets the angle in
// radians. The degree form gets it times 57.29578, radians to degrees, and that extra rounding is
// why it has the looser 1e-5 tolerance.
TEST(Frames, RotateAroundAxisAgainstReference)
{
    for (const auto& c : reference::axisTurnCases)
    {
        SCOPED_TRACE(testing::Message() << c.axis[0] << "," << c.axis[1] << "," << c.axis[2]);
        Vector3 v(c.v[0], c.v[1], c.v[2]);
        rotateAroundAxis(v, Vector3(c.axis[0], c.axis[1], c.axis[2]), std::sin(c.angle), std::cos(c.angle));
        expectNear(v, c.expected[0], c.expected[1], c.expected[2]);
        Vector3 d(c.v[0], c.v[1], c.v[2]);
        rotateAroundAxisDegrees(d, Vector3(c.axis[0], c.axis[1], c.axis[2]), c.angle * 57.29578f);
        expectNear(d, c.expected[0], c.expected[1], c.expected[2], 1e-5);
    }
    // The z branch does not normalise: the sine and cosine are used as given.
    Vector3 v(1, 0, 0);
    // Worked: x' = x·cos − y·sin = 0 and y' = x·sin + y·cos = 2, so (1,0,0) becomes (0,2,0) with
    // the axis length 5 ignored.
    rotateAroundAxis(v, Vector3(0, 0, 5), 2.0f, 0.0f);
    expectNear(v, 0, 2, 0, 0.0);
}

// For an axis along +z the two normals are exactly +x and +y. For the other axes both are unit and
// perpendicular to the axis, and e1×e2 gives the normalised axis, so (e1, e2, axis) is
// right-handed.
TEST(Frames, AxisNormals)
{
    expectNear(axisNormal1(Vector3(0, 0, 3)), 1, 0, 0, 0.0);
    expectNear(axisNormal2(Vector3(0, 0, 3)), 0, 1, 0, 0.0);
    for (const Vector3& axis : {Vector3(1, 2, 3), Vector3(0, -1, 0), Vector3(-0.5f, 0.1f, -2)})
    {
        const Vector3 e1 = axisNormal1(axis), e2 = axisNormal2(axis);
        EXPECT_NEAR(e1.length(), 1.0, 1e-6);
        EXPECT_NEAR(e2.length(), 1.0, 1e-6);
        EXPECT_NEAR(e1.dot(axis), 0.0, 1e-6);
        EXPECT_NEAR(e2.dot(axis), 0.0, 1e-6);
        expectNear(e1.cross(e2), axis.normalized());
    }
}

// The angle is in degrees: turning by 30 must leave the row of the turning axis bit-for-bit
// unchanged. Each of the other two rows must move by 30°, so its dot with its old self is cos 30°
// ≈ 0.866.
TEST(Frames, RotateFrameAboutItsRows)
{
    struct Case
    {
        void (*turn)(Matrix3x4&, float);
        int axis;
    } cases[] = {{rotateFrameAboutX, 0}, {rotateFrameAboutY, 1}, {rotateFrameAboutZ, 2}};
    Matrix3x4 start;
    start.setAxisAngle(Vector3(1, 1, 0).normalized(), 0.6f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.axis);
        Matrix3x4 f = start;
        c.turn(f, 30.0f);
        expectNear(f[c.axis], start[c.axis], 0.0);
        expectRightHandedFrame(f);
        for (int i = 0; i < 3; ++i)
            if (i != c.axis) { EXPECT_NEAR(f[i].dot(start[i]), std::cos(30.0 * M_PI / 180), 1e-5); }
    }
}

// The fourth float of each direction differs between cases, and only the first three feed the
// expected row.
TEST(Frames, OrientationFromDirection)
{
    struct Case
    {
        const char* name;
        float dir[4];
    } cases[] = {
        {"oblique", {1, 2, -3, 4}},
        {"horizontal", {0, 5, 0, 1}},
        {"straight up", {0, 0, 2, 1}},
        {"straight down", {0, 0, -1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4 m;
        // A translation is planted first to show the call clears it while leaving w at 1.
        m.translate(1, 2, 3);
        orientationFromDirection(c.dir, m);
        expectRightHandedFrame(m.rot);
        expectNear(m.translation, 0, 0, 0, 0.0);
        EXPECT_EQ(m.w, 1.0f);
        // Row 2, the frame's z, ends up along the direction.
        expectNear(m[2], Vector3(c.dir[0], c.dir[1], c.dir[2]).normalized(), 1e-5);
    }
}

// The view is a 0.5 rad turn about y. Setting w to 3 and a translation shows the call zeroes the
// translation but keeps w.
TEST(Frames, TurnFrameTowards)
{
    struct Case
    {
        const char* name;
        float dir[4];
    } cases[] = {
        {"oblique", {1, 2, -3, 0}},
        {"along z", {0, 0, 4, 0}},
        {"straight up", {0, 1, 0, 0}},
    };
    Matrix3x4 r;
    r.setAxisAngle(Vector3(0, 1, 0), 0.5f);
    const Matrix4 view(r);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4 frame;
        frame.translate(5, 5, 5);
        frame.w = 3.0f;
        turnFrameTowards(c.dir, view, frame);
        expectRightHandedFrame(frame.rot);
        expectNear(frame.translation, 0, 0, 0, 0.0);
        EXPECT_EQ(frame.w, 3.0f);
        // The frame's z row points along the direction taken through the transpose of m.
        const Vector3 q = view.rot.transposed().transform(Vector3(c.dir[0], c.dir[1], c.dir[2])).normalized();
        expectNear(frame[2], q, 1e-5);
    }
}

// Unit cubes with half size 0.5. An offset of exactly 1 makes the faces meet, and that counts as
// intersecting; 1.01 does not. Turned 45° about y, a corner sits 0.5·√2 ≈ 0.707 from its centre.
// At 1.2 it reaches x ≈ 0.493 < 0.5 (overlap), and at 1.3 it reaches ≈ 0.593 (apart).
TEST(Frames, OrientedBoxes)
{
    const Box3 unit(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    Matrix3x4 r45;
    r45.setAxisAngle(Vector3(0, 1, 0), 0.7853982f);
    struct Case
    {
        const char* name;
        Box3 b;
        Matrix4 mB;
        bool expected;
    } cases[] = {
        {"same place", unit, Matrix4(), true},
        {"touching along x", unit, Matrix4(Vector3(1, 0, 0)), true},
        {"apart along x", unit, Matrix4(Vector3(1.01f, 0, 0)), false},
        {"apart along z", unit, Matrix4(Vector3(0, 0, -1.2f)), false},
        {"turned, corner reaching in", unit, Matrix4(r45).translated(Vector3(1.2f, 0, 0)), true},
        {"turned, corner short", unit, Matrix4(r45).translated(Vector3(1.3f, 0, 0)), false},
        {"off-centre box", Box3(Vector3(2, 0, 0), Vector3(3, 1, 1)), Matrix4(Vector3(-2.2f, 0, 0)), true},
        {"edge-edge separation", unit,
         Matrix4(Matrix3x4().setAxisAngle(Vector3(1, 0, 1).normalized(), 0.7853982f)).translated(Vector3(1.0f, 1.0f, 0)),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both argument orders must agree, so the answer cannot depend on which box is treated as
        // the reference.
        EXPECT_EQ(orientedBoxesIntersect(unit, Matrix4(), c.b, c.mB), c.expected);
        EXPECT_EQ(orientedBoxesIntersect(c.b, c.mB, unit, Matrix4()), c.expected);
    }
    const Vector3 h(0.5f, 0.5f, 0.5f);
    // obbOverlap takes B's placement relative to A and the two half sizes; coincident boxes and
    // boxes touching at offset 1 both count as overlapping.
    EXPECT_TRUE(obbOverlap(Matrix4(), h, h));
    EXPECT_TRUE(obbOverlap(Matrix4(Vector3(1, 0, 0)), h, h));
}

namespace
{
// Independent of obbOverlap: both boxes' corners in A's frame, projected in double on the fifteen
// candidate axes (A's and B's axes and their cross products). The result is the widest gap
// between the projections; boxes with a positive gap are apart, with a negative one they overlap.
struct Gap
{
    // Starts far below any real gap so the first projected axis always replaces it.
    double widest = -1e300;
    // Kept over the six face axes only, so a caller can spot pairs that only an edge cross-product
    // axis separates.
    double widestFaceAxis = -1e300;
};

// rel gives B's axes as its rotation rows and B's centre as its translation, both in A's frame; a
// and b are half sizes. Every axis is tried, and the largest signed gap between the two projected
// corner intervals is returned.
Gap separatingGap(const Matrix4& rel, const Vector3& a, const Vector3& b)
{
    // Room for all fifteen axes; n counts those actually filled, fewer when a cross product
    // vanishes.
    double axes[15][3];
    int n = 0;
    double bAxes[3][3];
    for (int j = 0; j < 3; ++j)
    {
        bAxes[j][0] = rel.rot[j].x;
        bAxes[j][1] = rel.rot[j].y;
        bAxes[j][2] = rel.rot[j].z;
    }
    for (int i = 0; i < 3; ++i)
    {
        for (int k = 0; k < 3; ++k) axes[n][k] = i == k ? 1.0 : 0.0;
        ++n;
    }
    for (int j = 0; j < 3; ++j)
    {
        for (int k = 0; k < 3; ++k) axes[n][k] = bAxes[j][k];
        ++n;
    }
    // Axes below this index are the six face normals; widestFaceAxis reads only those.
    const int faceAxes = n;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // e is A's i-th unit axis, crossed with B's j-th axis below.
            const double e[3] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
            const double* f = bAxes[j];
            const double c[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
            const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (l < 1e-9) continue; // parallel axes: covered by the face axes
            for (int k = 0; k < 3; ++k) axes[n][k] = c[k] / l;
            ++n;
        }
    double cornersA[8][3], cornersB[8][3];
    const double ha[3] = {a.x, a.y, a.z}, hb[3] = {b.x, b.y, b.z};
    const double t[3] = {rel.translation.x, rel.translation.y, rel.translation.z};
    for (int c = 0; c < 8; ++c)
    {
        // Bits 0 to 2 of c pick the sign per axis, so c from 0 to 7 lists every corner; for
        // example, c = 5 (binary 101) gives (+,−,+).
        const double s[3] = {c & 1 ? 1.0 : -1.0, c & 2 ? 1.0 : -1.0, c & 4 ? 1.0 : -1.0};
        for (int k = 0; k < 3; ++k)
        {
            cornersA[c][k] = s[k] * ha[k];
            cornersB[c][k] = t[k];
            // B's corner is its centre plus, for each of B's axes, plus or minus the half size
            // times that axis row.
            for (int j = 0; j < 3; ++j) cornersB[c][k] += s[j] * hb[j] * bAxes[j][k];
        }
    }
    Gap g;
    for (int i = 0; i < n; ++i)
    {
        // Slot 0 holds A's projected interval, slot 1 holds B's.
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (int c = 0; c < 8; ++c)
        {
            const double pa = cornersA[c][0] * axes[i][0] + cornersA[c][1] * axes[i][1] + cornersA[c][2] * axes[i][2];
            const double pb = cornersB[c][0] * axes[i][0] + cornersB[c][1] * axes[i][1] + cornersB[c][2] * axes[i][2];
            lo[0] = std::min(lo[0], pa), hi[0] = std::max(hi[0], pa);
            lo[1] = std::min(lo[1], pb), hi[1] = std::max(hi[1], pb);
        }
        // Positive when one interval starts after the other ends, e.g. A on [−1,1] and B on
        // [1.5,3] gives 0.5. Overlapping intervals give a negative value, whose size is the
        // overlap depth.
        const double gap = std::max(lo[1] - hi[0], lo[0] - hi[1]);
        g.widest = std::max(g.widest, gap);
        if (i < faceAxes) g.widestFaceAxis = std::max(g.widestFaceAxis, gap);
    }
    return g;
}
} // namespace

TEST(Frames, ObbOverlapAgreesWithProjectedCorners)
{
    // Fixed-seed boxes of 0.05 to 3 half size, any turn, centres within 6 of each other; pairs
    // closer than 1e-3 to touching are left out.
    std::mt19937 random(17);
    // mt19937 yields 32-bit values, so dividing by 2^32 maps them into [0,1) before scaling to
    // [lo,hi).
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (random() / 4294967296.0); };
    int apart = 0, overlapping = 0, apartOnlyByEdgeAxes = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const Vector3 a(uniform(0.05, 3), uniform(0.05, 3), uniform(0.05, 3));
        const Vector3 b(uniform(0.05, 3), uniform(0.05, 3), uniform(0.05, 3));
        Vector3 axis;
        // Rejects short random axes so normalising them stays well conditioned.
        do
            axis.set(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
        while (axis.length() < 0.1f);
        Matrix3x4 turn;
        turn.setAxisAngle(axis.normalized(), static_cast<float>(uniform(0, 6.2831853)));
        // The rows of the random turn become B's axes, and B's centre lands anywhere within ±6 of
        // A's.
        const Matrix4 rel(turn[0], turn[1], turn[2], Vector3(uniform(-6, 6), uniform(-6, 6), uniform(-6, 6)));
        const Gap g = separatingGap(rel, a, b);
        // Near-touching pairs are skipped because the float routine and this double reference may
        // disagree within rounding there.
        if (std::fabs(g.widest) < 1e-3) continue;
        const bool expected = g.widest < 0.0;
        SCOPED_TRACE(testing::Message() << "box " << i << ", gap " << g.widest);
        // Stops at the first disagreement; the trace shows the box index and its reference gap.
        ASSERT_EQ(obbOverlap(rel, a, b), expected);
        expected ? ++overlapping : ++apart;
        // An apart pair whose widest face-axis gap is not positive is separated only by an edge
        // axis.
        if (!expected && g.widestFaceAxis <= 0.0) ++apartOnlyByEdgeAxes;
    }
    // The sample reaches every kind of answer, edge-edge separations included.
    EXPECT_GT(overlapping, 1000);
    EXPECT_GT(apart, 1000);
    EXPECT_GT(apartOnlyByEdgeAxes, 50);
}

TEST(Frames, ClipTrianglesByPlane)
{
    // Plane x = 1, outside where x > 1.
    const Plane plane(1, 0, 0, -1);
    std::vector<Vector3> v = {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(2, 1, 0), Vector3(3, 0, 1),
                              Vector3(0, 1, 0), Vector3(0.5f, 2, 0)};
    std::vector<uint16_t> idx = {
        0, 1, 2, // two outside: kept, flattened
        1, 2, 3, // all outside: dropped
        0, 4, 5, // all inside: kept
        0, 1, 9, // index beyond the vertices: dropped
        4, 5,    // incomplete: dropped
    };
    // The hook lambda captures nothing, so the report count lives in a static.
    static int reports = 0;
    // The assert hook is swapped in only around the call and restored after, so the single
    // bad-input report is counted instead of reaching the default handler.
    auto old = platform::setAssertReportHook([](const char*, int, const char*) { ++reports; });
    reports = 0;
    clipTrianglesByPlane(v, idx, plane);
    platform::setAssertReportHook(old);
    EXPECT_EQ(reports, 1);
    // Surviving triangles keep their original indices in order, and the dropped ones are removed
    // from the list.
    EXPECT_EQ(idx, (std::vector<uint16_t>{0, 1, 2, 0, 4, 5}));
    expectNear(v[1], 1, 0, 0, 0.0); // shared vertex moved once
    expectNear(v[2], 1, 1, 0, 0.0);
    // Vertex 3 belongs only to the dropped triangle yet is still moved: (3,0,1) goes along the
    // plane normal onto x = 1, becoming (1,0,1). Vertex 5 lies inside and stays put.
    expectNear(v[3], 1, 0, 1, 0.0);
    expectNear(v[5], 0.5f, 2, 0, 0.0);

    // Flag 0 means not yet decided: the point (4,0,0) is found outside, moved to (1,0,0), its flag
    // is set to −1, and the call returns true.
    Vector3 p(4, 0, 0);
    int8_t flag = 0;
    EXPECT_TRUE(clipVertexToPlane(p, flag, plane));
    EXPECT_EQ(flag, -1);
    expectNear(p, 1, 0, 0, 0.0);
    Vector3 q(4, 0, 0);
    int8_t inside = 1;
    EXPECT_FALSE(clipVertexToPlane(q, inside, plane)); // the cache wins
    expectNear(q, 4, 0, 0, 0.0);
}

// Three rings of four segments give 12 vertices and 24 triangles. Each vertex has eight floats
// (position, normal, two texture coordinates), so 96 floats. Each triangle has three indices, so
// 72.
TEST(Frames, Torus)
{
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // Counts are preset to 99 to show the call overwrites them.
    uint32_t vertexCount = 99, triangleCount = 99;
    buildTorus(3, 4, 2.0f, 0.5f, vertices, indices, vertexCount, triangleCount);
    EXPECT_EQ(vertexCount, 12u);
    EXPECT_EQ(triangleCount, 24u);
    ASSERT_EQ(vertices.size(), 96u);
    ASSERT_EQ(indices.size(), 72u);
    // Ring 0, segment 0: the outer point on +x with its outward normal.
    const float* v0 = &vertices[0];
    expectNear(Vector3(v0[0], v0[1], v0[2]), 2.5, 0, 0, 1e-6);
    expectNear(Vector3(v0[3], v0[4], v0[5]), 1, 0, 0, 1e-6);
    EXPECT_EQ(v0[6], 0.0f);
    // Ring 1, segment 1: phi 2pi/3, theta pi/2.
    const float* v5 = &vertices[5 * 8];
    // Vertex 5 is ring 1·4 + segment 1. At theta π/2 the tube offset points straight up, giving y
    // = r = 0.5 and a horizontal distance of R = 2. Its texture coordinates are 1/3 and 1/4.
    expectNear(Vector3(v5[0], v5[1], v5[2]), 2 * std::cos(2 * M_PI / 3), 0.5, 2 * std::sin(2 * M_PI / 3), 1e-5);
    EXPECT_NEAR(v5[6], 1.0 / 3, 1e-6);
    EXPECT_NEAR(v5[7], 0.25, 1e-6);
    for (int i = 0; i < 12; ++i)
    {
        const float* v = &vertices[i * 8];
        // Every point lies r away from the centre circle of radius R.
        const double ring = std::hypot(v[0], v[2]) - 2.0;
        EXPECT_NEAR(std::hypot(ring, v[1]), 0.5, 1e-5) << i;
    }
    for (uint16_t k : indices) EXPECT_LT(k, 12);
    // The first quad joins vertex 0 with 4 and 5, the same and next segment one ring on.
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 4);
    EXPECT_EQ(indices[2], 5);
    EXPECT_EQ(indices[5], 1);
    // The last ring wraps to the first.
    EXPECT_EQ(indices[(2 * 4 + 3) * 6 + 1], 3);

    // Zero rings empties the outputs instead of failing.
    buildTorus(0, 4, 2.0f, 0.5f, vertices, indices, vertexCount, triangleCount);
    EXPECT_EQ(vertexCount, 0u);
    EXPECT_TRUE(vertices.empty());

    static int reports = 0;
    auto old = platform::setAssertReportHook([](const char*, int, const char*) { ++reports; });
    reports = 0;
    // 300×300 = 90,000 vertices cannot be addressed by 16-bit indices, so the call reports once
    // and returns no triangles.
    buildTorus(300, 300, 2.0f, 0.5f, vertices, indices, vertexCount, triangleCount);
    platform::setAssertReportHook(old);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(triangleCount, 0u);
    EXPECT_TRUE(indices.empty());
}

TEST(Frames, JitterIsReproducible)
{
    const int stride = 5;
    std::vector<float> records;
    for (const auto& c : reference::jitterCases)
    {
        records.insert(records.end(), c.in, c.in + 4);
        records.push_back(-1.0f); // padding beyond the four floats stays
    }
    // Each record takes five floats: four inputs plus the padding value.
    const int count = static_cast<int>(records.size() / stride);
    std::vector<float> again = records;
    // Two runs on identical copies must match exactly, so the jitter depends only on its inputs.
    jitterDirections(records.data(), stride, count, reference::jitterAmount);
    jitterDirections(again.data(), stride, count, reference::jitterAmount);
    EXPECT_EQ(records, again);
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        const float* r = &records[i * stride];
        const auto& c = reference::jitterCases[i];
        expectNear(Vector3(r[0], r[1], r[2]), c.out[0], c.out[1], c.out[2], 2e-6);
        EXPECT_EQ(r[3], 7.0f);
        EXPECT_EQ(r[4], -1.0f);
        const Vector3 in = Vector3(c.in[0], c.in[1], c.in[2]).normalized();
        // Every direction is tilted by the same angle, atan(0.1) ≈ 5.71°. The min keeps a rounded
        // dot above 1 from turning acos into NaN.
        EXPECT_NEAR(std::acos(std::min(1.0f, in.dot(Vector3(r[0], r[1], r[2])))), std::atan(0.1), 1e-3);
    }
}
