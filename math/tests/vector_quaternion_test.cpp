// Vector3 and Quaternion: guards, exactness rules, conversions and interpolation.
#include "ReferenceTables.h"
#include "TestHelpers.h"

#include "math/MathConstants.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// A Vector3 copied byte for byte into three floats gives x, y, z in that order, so it can be
// passed wherever a float[3] is expected. A default-constructed Vector3 is exactly the zero
// vector.
TEST(Vector3, LayoutIsThreePackedFloats)
{
    Vector3 v(1.0f, 2.0f, 3.0f);
    float raw[3];
    std::memcpy(raw, &v, sizeof raw);
    EXPECT_EQ(raw[0], 1.0f);
    EXPECT_EQ(raw[2], 3.0f);
    EXPECT_EQ(v.data()[1], 2.0f);
    Vector3 zero;
    EXPECT_TRUE(zero.isSame(zeroVector()));
}

TEST(Vector3, ArithmeticAndProducts)
{
    const Vector3 a(1.0f, 2.0f, 3.0f), b(-4.0f, 0.5f, 2.0f);
    // The last argument of expectNear is the tolerance. 0.0 demands exact results, which holds
    // here because every sum and product is exactly representable in float.
    expectNear(a + b, -3.0, 2.5, 5.0, 0.0);
    expectNear(a - b, 5.0, 1.5, 1.0, 0.0);
    expectNear(-a, -1.0, -2.0, -3.0, 0.0);
    expectNear(2.0f * a, 2.0, 4.0, 6.0, 0.0);
    // Worked: 1*-4 + 2*0.5 + 3*2 = -4 + 1 + 6 = 3.
    EXPECT_EQ(a.dot(b), -4.0f + 1.0f + 6.0f);
    // Components by hand are (ay*bz - az*by, az*bx - ax*bz, ax*by - ay*bx) = (2.5, -14, 8.5).
    expectNear(a.cross(b), 2.0 * 2.0 - 3.0 * 0.5, 3.0 * -4.0 - 1.0 * 2.0, 1.0 * 0.5 - 2.0 * -4.0, 0.0);
    // 9 + 16 + 144 = 169, whose root 13 is exact in float, so EXPECT_EQ is safe to use here.
    EXPECT_EQ(Vector3(3.0f, 4.0f, 12.0f).length(), 13.0f);
}

TEST(Vector3, DivisionFormsDifferInRounding)
{
    // x / 3 and x * (1/3) round differently for x = 10.
    const Vector3 v(10.0f, 1.0f, 0.0f);
    const float reciprocal = 1.0f / 3.0f;
    // operator/ and /= multiply by the reciprocal, while divided() does a true division. Each form
    // is pinned to its exact rounding, so swapping the implementations fails this test.
    EXPECT_EQ((v / 3.0f).x, 10.0f * reciprocal);
    EXPECT_EQ(v.divided(3.0f).x, 10.0f / 3.0f);
    Vector3 w = v;
    w /= 3.0f;
    EXPECT_EQ(w.x, 10.0f * reciprocal);
}

TEST(Vector3, GuardedNormalisationLeavesTinyVectors)
{
    // Each case records whether the guarded operations should alter the input. The lengths sit on
    // either side of the guard: 1e-5 is still left alone, while 2e-5 is rescaled.
    struct Case
    {
        const char* name;
        Vector3 in;
        bool changes;
    } cases[] = {
        {"zero", Vector3(), false},
        {"length 1e-5 exactly", Vector3(1e-5f, 0.0f, 0.0f), false},
        {"just above the guard", Vector3(2e-5f, 0.0f, 0.0f), true},
        {"ordinary", Vector3(3.0f, 0.0f, 4.0f), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector3 n = c.in;
        // normalize, setLength and normalizedSafe share the same guard, so one table drives all
        // three.
        n.normalize();
        Vector3 l = c.in;
        l.setLength(5.0f);
        const Vector3 s = c.in.normalizedSafe();
        if (c.changes)
        {
            EXPECT_NEAR(n.length(), 1.0, 1e-6);
            // The tolerance is looser than for unit length because float rounding error grows with
            // the target length of 5.
            EXPECT_NEAR(l.length(), 5.0, 1e-5);
            EXPECT_NEAR(s.length(), 1.0, 1e-6);
        }
        else
        {
            // isSame is exact, so below the guard the input must come back unchanged, not merely
            // close.
            EXPECT_TRUE(n.isSame(c.in));
            EXPECT_TRUE(l.isSame(c.in));
            EXPECT_TRUE(s.isSame(c.in));
        }
    }
    // The unguarded forms turn the zero vector into NaN.
    EXPECT_TRUE(std::isnan(Vector3().normalized().x));
    // z starts as zero, so the unguarded form yields NaN. Checking y shows the NaN is not confined
    // to x.
    Vector3 z;
    z.normalizeUnguarded();
    EXPECT_TRUE(std::isnan(z.y));
}

TEST(Vector3, SameIsExactAndComparisonsAreStrict)
{
    const Vector3 a(1.0f, 2.0f, 3.0f);
    Vector3 b = a;
    EXPECT_TRUE(a.isSame(b));
    // nextafter gives the smallest float above 2, so b differs from a by one ulp in y only.
    b.y = std::nextafter(2.0f, 3.0f);
    EXPECT_FALSE(a.isSame(b));
    // anyLess and anyGreater are strict, so equal components never count: a against itself is
    // false both ways, and the one-ulp step makes only anyLess true.
    EXPECT_TRUE(a.anyLess(b));
    EXPECT_FALSE(a.anyGreater(b));
    EXPECT_FALSE(a.anyLess(a));
    EXPECT_FALSE(a.anyGreater(a));
}

TEST(Vector3, RotateYAndHeading)
{
    struct Case
    {
        Vector3 v;
        double angle;
    } cases[] = {{Vector3(1.0f, 2.0f, 0.0f), 0.5}, {Vector3(0.0f, -1.0f, 1.0f), -2.0}, {Vector3(3.0f, 0.0f, 4.0f), 3.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        // rotateY leaves y unchanged and maps x to x cos + z sin and z to z cos - x sin, which
        // preserves length.
        const Vector3 r = c.v.rotateY(c.angle);
        const double ca = std::cos(c.angle), sa = std::sin(c.angle);
        expectNear(r, c.v.x * ca + c.v.z * sa, c.v.y, c.v.z * ca - c.v.x * sa);
        EXPECT_NEAR(r.length(), c.v.length(), 1e-5);
    }
    // heading is measured in the xz plane from +z towards +x and lands in [0, 2pi): +z gives 0, +x
    // gives pi/2, -z gives pi, and -x gives 3pi/2, not -pi/2.
    EXPECT_EQ(Vector3(0.0f, 0.0f, 1.0f).heading(), 0.0);
    EXPECT_NEAR(Vector3(1.0f, 0.0f, 0.0f).heading(), M_PI / 2, 1e-12);
    EXPECT_NEAR(Vector3(-1.0f, 0.0f, 0.0f).heading(), 6.2831853072 - M_PI / 2, 1e-12);
    EXPECT_NEAR(Vector3(0.0f, 0.0f, -1.0f).heading(), M_PI, 1e-12);
    // This direction lies a hair past +z on the negative-x side, so its angle is just under 2pi.
    // The result must neither wrap below 0 nor round up to 2pi.
    const double h = Vector3(-1e-7f, 0.0f, 1.0f).heading();
    EXPECT_GE(h, 0.0);
    EXPECT_LT(h, 2 * M_PI);
}

TEST(Vector3, FreeFunctions)
{
    const Vector3 a(1.0f, 5.0f, 1.0f), b(4.0f, -7.0f, 5.0f);
    // The differences are (3, -12, 4), giving 9 + 144 + 16 = 169 and a distance of 13. The XZ
    // forms drop y, giving 9 + 16 = 25 and 5.
    EXPECT_EQ(distanceSquared(a, b), 9.0f + 144.0f + 16.0f);
    EXPECT_EQ(distance(a, b), 13.0f);
    EXPECT_EQ(distanceXZSquared(a, b), 25.0f);
    EXPECT_EQ(distanceXZ(a, b), 5.0f);
    // directionTo is the unit vector from a to b: (3, -12, 4) / 13.
    expectNear(directionTo(a, b), 3.0 / 13, -12.0 / 13, 4.0 / 13, 1e-6);
    // For coincident points directionTo returns exactly the unit x vector instead of dividing by
    // zero.
    expectNear(directionTo(a, a), 1.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(nearlyEqual(a, a, 0.0f));
    // With tolerance 0, a one-ulp difference in z is already rejected.
    EXPECT_FALSE(nearlyEqual(a, Vector3(1.0f, 5.0f, std::nextafter(1.0f, 2.0f)), 0.0f));
    EXPECT_TRUE(nearlyEqual(Vector3(0.5f, 0.0f, 0.0f), Vector3(0.75f, 0.0f, 0.0f), 0.25f)); // inclusive
    EXPECT_FALSE(nearlyEqual(Vector3(0.5f, 0.0f, 0.0f), Vector3(0.75f, 0.0f, 0.0f), 0.2499f));
}

TEST(Quaternion, LayoutAndIdentity)
{
    // A Quaternion is exactly four floats with no padding, stored w first and then x, y, z.
    static_assert(sizeof(Quaternion) == 16);
    // Default construction gives the identity rotation, w = 1 with a zero vector part.
    Quaternion q;
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_TRUE(q.v.isSame(Vector3()));
    q.set(0.5f, 1.0f, 2.0f, 3.0f);
    float raw[4];
    std::memcpy(raw, &q, sizeof raw);
    EXPECT_EQ(raw[0], 0.5f); // w first
    EXPECT_EQ(raw[3], 3.0f);
    EXPECT_EQ(identityQuaternion.w, 1.0f);
}

TEST(Quaternion, ProductsAndConjugates)
{
    const Quaternion p = quat(1.0f, 2.0f, 3.0f, 4.0f), q = quat(-0.5f, 1.0f, 0.0f, 2.0f);
    // Worked: w = -0.5 - (2 + 0 + 8) = -10.5, and v = (1 - 1 + 6, 0 - 1.5 + 0, 2 - 2 - 3) = (6,
    // -1.5, -3).
    const Quaternion pq = p * q;
    // Hamilton product expanded by hand.
    EXPECT_EQ(pq.w, 1 * -0.5f - (2 * 1.0f + 3 * 0.0f + 4 * 2.0f));
    expectNear(pq.v, 1 * 1.0 + -0.5 * 2 + (3 * 2.0 - 4 * 0.0), 1 * 0.0 + -0.5 * 3 + (4 * 1.0 - 2 * 2.0),
               1 * 2.0 + -0.5 * 4 + (2 * 0.0 - 3 * 1.0), 0.0);
    const Quaternion viaConj = p * q.conjugated();
    // multiplyConjugate must match p * q.conjugated() exactly. q is not unit (its norm squared is
    // 5.25), so /= here is p times the conjugate, not p times the inverse.
    const Quaternion direct = p.multiplyConjugate(q);
    EXPECT_EQ(direct.w, viaConj.w);
    expectNear(direct.v, viaConj.v, 0.0);
    Quaternion r = p;
    r /= q;
    EXPECT_EQ(r.w, direct.w);
    r = p;
    r *= q;
    EXPECT_EQ(r.w, pq.w);
    // Addition is per component, (2+1, 3+0, 4+2). Scaling by 2 doubles the vector part.
    expectNear((p + q).v, 3.0, 3.0, 6.0, 0.0);
    expectNear((p * 2.0f).v, 4.0, 6.0, 8.0, 0.0);
    // Division by a scalar scales w as well: 1 becomes 0.5.
    const Quaternion half = p / 2.0f;
    EXPECT_EQ(half.w, 0.5f);
    expectNear(half.v, 1.0, 1.5, 2.0, 0.0);
}

TEST(Quaternion, NormalisationGuards)
{
    // (0, 3, 0, 4) has length 5, so normalizing makes x equal to 3/5.
    Quaternion q = quat(0.0f, 3.0f, 0.0f, 4.0f);
    q.normalize();
    EXPECT_FLOAT_EQ(q.v.x, 0.6f);
    // The length is about 1.41e-6, small enough that both normalize and normalized return the
    // components unchanged.
    Quaternion tiny = quat(1e-6f, 0.0f, 1e-6f, 0.0f);
    const Quaternion before = tiny;
    tiny.normalize();
    EXPECT_EQ(tiny.w, before.w);
    EXPECT_EQ(tiny.normalized().v.y, before.v.y);
}

TEST(Quaternion, AngleAndAxis)
{
    Quaternion q;
    EXPECT_EQ(q.angle(), 0.0f);
    // w near -1 is, like w near 1, almost no rotation. The angle is reported as exactly 0 there,
    // not near 2pi.
    EXPECT_EQ(quat(-0.9999995f, 0.001f, 0.0f, 0.0f).angle(), 0.0f);
    // The axis need not be unit: (0, 0, 2) is read back as (0, 0, 1).
    q.setAxisAngle(Vector3(0.0f, 0.0f, 2.0f), 1.0f);
    EXPECT_NEAR(q.angle(), 1.0, 1e-6);
    expectNear(q.axis(), 0.0, 0.0, 1.0);
    q.setAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 5.0f); // beyond pi: reported as 5 - 2pi
    // 5 - 2pi is about -1.2832: the same rotation, expressed through a negative angle.
    EXPECT_NEAR(q.angle(), 5.0 - 2.0 * 3.1415927, 1e-5);
    q.setAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 0.4f);
    // setAngle keeps the axis and replaces the angle. setAxis keeps the angle and normalizes the
    // new axis, so (0, 0, -3) reads back as (0, 0, -1).
    q.setAngle(1.2f);
    EXPECT_NEAR(q.angle(), 1.2, 1e-5);
    expectNear(q.axis(), 0.0, 1.0, 0.0);
    q.setAxis(Vector3(0.0f, 0.0f, -3.0f));
    EXPECT_NEAR(q.angle(), 1.2, 1e-5);
    expectNear(q.axis(), 0.0, 0.0, -1.0);
}

TEST(Quaternion, EulerAndMatrixAgainstReference)
{
    // Each reference case builds q from Euler angles passed in z, y, x order. It then checks the
    // quaternion, the matrix rows and the round trips back from the matrix and, where possible, to
    // the angles.
    for (const auto& c : reference::eulerCases)
    {
        SCOPED_TRACE(testing::Message() << c.az << " " << c.ay << " " << c.ax);
        Quaternion q;
        q.fromEuler(c.az, c.ay, c.ax);
        expectNear(q, c.q);
        Matrix3x4 m;
        q.toMatrix(m);
        expectRows(m, c.rows);
        // The fourth column of every row is zero: a pure rotation carries no translation.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.rows[i].w, 0.0f);
        float rows[3][4] = {};
        // The free function fills a raw float[3][4] from v and w and must agree with toMatrix. One
        // off-diagonal entry is checked.
        quaternionToMatrix(rows, q.v, q.w);
        EXPECT_EQ(rows[1][2], m[1].z);

        // Back from the matrix: the same unit quaternion up to sign.
        Quaternion back;
        back.fromMatrix(m);
        // q and -q give the same matrix, so the recovered quaternion's sign is matched to q before
        // comparing with the reference.
        const float sign = back.w * q.w < 0.0f ? -1.0f : 1.0f;
        const double e[4] = {c.q[0] * sign, c.q[1] * sign, c.q[2] * sign, c.q[3] * sign};
        expectNear(back, e, 2e-5);

        // toEuler uses atan: exact inverse while the angles stay within (-pi/2, pi/2).
        if (std::fabs(c.az) < 1.5f && std::fabs(c.ay) < 1.5f && std::fabs(c.ax) < 1.5f)
        {
            float az, ay, ax;
            q.toEuler(az, ay, ax);
            EXPECT_NEAR(az, c.az, 1e-5);
            EXPECT_NEAR(ay, c.ay, 1e-5);
            EXPECT_NEAR(ax, c.ax, 1e-5);
        }
    }
}

TEST(Quaternion, FromMatrixBranches)
{
    // Each largest-diagonal branch and the trace-zero case that takes the w branch.
    struct Case
    {
        const char* name;
        Vector3 axis;
        // The trace of a rotation matrix is 1 + 2cos(angle). An angle of 3.0 gives about -0.98, so
        // the largest diagonal entry selects the branch. For axis (1,1,1) at 2pi/3 (2.0943952) the
        // trace is exactly 0.
        float angle;
    } cases[] = {{"x branch", Vector3(1, 0, 0), 3.0f},
                 {"y branch", Vector3(0, 1, 0), 3.0f},
                 {"z branch", Vector3(0, 0, 1), 3.0f},
                 {"trace zero", Vector3(1, 1, 1), 2.0943952f},
                 {"general", Vector3(1, -2, 0.5f), 2.8f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quaternion q;
        q.setAxisAngle(c.axis, c.angle);
        Matrix3x4 m;
        q.toMatrix(m);
        Quaternion back;
        back.fromMatrix(m);
        // The diagonal branches make their own component positive: the same turn, maybe negated.
        const float sign = back.w * q.w + back.v.dot(q.v) < 0.0f ? -1.0f : 1.0f;
        const double e[4] = {q.w * sign, q.v.x * sign, q.v.y * sign, q.v.z * sign};
        expectNear(back, e, 1e-4);
    }
    // Through the trace branch the sign is kept.
    Quaternion q;
    // An angle of 1.0 gives a trace of 1 + 2cos 1, about 2.08, so the trace branch is taken. Its w
    // stays positive, matching q's cos 0.5, about 0.878, with no sign flip and a tight tolerance.
    q.setAxisAngle(Vector3(1, -2, 0.5f), 1.0f);
    Matrix3x4 m;
    q.toMatrix(m);
    Quaternion back;
    back.fromMatrix(m);
    const double e[4] = {q.w, q.v.x, q.v.y, q.v.z};
    expectNear(back, e, 1e-6);
}

TEST(Quaternion, MatrixTurnsRowVectorsByTheConjugate)
{
    Quaternion q;
    q.setAxisAngle(Vector3(0.0f, 0.0f, 1.0f), 0.5f);
    Matrix3x4 m;
    // The test name says the matrix turns vectors by the conjugate. So +x is sent to (cos 0.5,
    // -sin 0.5, 0), the opposite sense to the quaternion's own 0.5 rad about z.
    q.toMatrix(m);
    // Right-hand turn of x by -0.5 about z.
    expectNear(m.transform(Vector3(1.0f, 0.0f, 0.0f)), std::cos(0.5), -std::sin(0.5), 0.0);
}

TEST(Quaternion, FromToTurnsAOntoB)
{
    struct Case
    {
        const char* name;
        Vector3 a, b;
        // When set, fromTo normalizes its inputs itself. Every case with non-unit vectors, and
        // every nearly or exactly opposite case apart from the one along x, sets it.
        bool normalizeFirst;
    } cases[] = {
        {"perpendicular", Vector3(1, 0, 0), Vector3(0, 1, 0), false},
        {"oblique, normalised first", Vector3(1, 2, 3), Vector3(-2, 0.5f, 1), true},
        {"equal", Vector3(0, 0, 1), Vector3(0, 0, 1), false},
        {"equal after rounding", Vector3(1, 1, 1), Vector3(1, 1, 1), true},
        {"nearly opposite", Vector3(1, 0, 0), Vector3(-1, 1e-4f, 0), true},
        {"opposite along x", Vector3(1, 0, 0), Vector3(-1, 0, 0), false},
        {"opposite along z", Vector3(0, 0, 2), Vector3(0, 0, -2), true},
        {"opposite oblique", Vector3(1, 2, 3), Vector3(-1, -2, -3), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quaternion q;
        q.fromTo(c.a, c.b, c.normalizeFirst);
        // ASSERT stops a case on a non-finite result before NaN spreads into the checks that
        // follow. Opposite inputs are where that risk lies.
        ASSERT_TRUE(std::isfinite(q.w) && isFinite(q.v));
        EXPECT_NEAR(q.w * q.w + q.v.dot(q.v), 1.0, 1e-4);
        Matrix3x4 m;
        q.toMatrix(m);
        // The rotation, applied through the matrix, must carry the unit direction of a onto the
        // unit direction of b.
        expectNear(m.transform(c.a.normalizedSafe()), c.b.normalizedSafe(), 2e-4);
    }
    Quaternion same;
    same.fromTo(Vector3(0, 1, 0), Vector3(0, 1, 0), false);
    // Identical unit directions give exactly the identity.
    EXPECT_EQ(same.w, 1.0f);
    EXPECT_TRUE(same.v.isSame(Vector3()));
    // The half turn of opposite directions is about an axis perpendicular to them.
    Quaternion half;
    half.fromTo(Vector3(0, 1, 0), Vector3(0, -1, 0), false);
    EXPECT_EQ(half.w, 0.0f);
    EXPECT_NEAR(half.v.length(), 1.0, 1e-6);
    // For a = (0,1,0) the half turn is w = 0 exactly, with a unit axis whose y component is
    // exactly 0.
    EXPECT_EQ(half.v.y, 0.0f);
}

TEST(Quaternion, FromToNearlyOppositeIsAUnitTurnOntoB)
{
    // Each pair supplies a, a b close to -a separated by delta, and "to", the expected image of a.
    for (const NearOppositePair& c : nearOppositePairs())
    {
        SCOPED_TRACE(testing::Message() << "a " << c.a.x << " " << c.a.y << " " << c.a.z << ", delta " << c.delta);
        for (bool normalizeFirst : {false, true})
        {
            Quaternion q;
            q.fromTo(c.a, c.b, normalizeFirst);
            // The norm is summed in double so the rounding of the check itself does not use up the
            // 1e-6 tolerance.
            EXPECT_NEAR(double(q.w) * q.w + double(q.v.x) * q.v.x + double(q.v.y) * q.v.y + double(q.v.z) * q.v.z, 1.0,
                        1e-6);
            // The axis of a turn this close to half is perpendicular to a.
            EXPECT_NEAR(q.v.dot(c.a), 0.0, 1e-6);
            Matrix3x4 m;
            q.toMatrix(m);
            expectNear(m.transform(c.a), c.to[0], c.to[1], c.to[2], 2e-6);
        }
    }
    // Opposite directions: exactly a half turn about a unit axis perpendicular to them.
    for (const Vector3& a : {Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0.6f, 0, 0.8f), Vector3(1, 2, 3).normalized()})
    {
        SCOPED_TRACE(testing::Message() << a.x << " " << a.y << " " << a.z);
        Quaternion q;
        q.fromTo(a, -a, false);
        EXPECT_EQ(q.w, 0.0f);
        EXPECT_NEAR(q.v.length(), 1.0, 1e-7);
        EXPECT_NEAR(q.v.dot(a), 0.0, 1e-7);
    }
}

// A zero direction is no turn, also when the dot product comes out as a negative zero (a zero
// vector negated, or every product of signed zeros negative).
TEST(Quaternion, FromToWithAZeroDirectionIsNoTurn)
{
    const Vector3 zero;
    const struct
    {
        const char* name;
        Vector3 a, b;
    } cases[] = {
        {"zero to x", zero, Vector3(1, 0, 0)},
        {"x to zero", Vector3(1, 0, 0), zero},
        {"zero to zero", zero, zero},
        {"zero to negated zero", zero, -zero},
        {"negated zero to zero", -zero, zero},
        {"oblique to negated zero", Vector3(1, 2, 3), -zero},
        {"negated zero to oblique", -zero, Vector3(1, 2, 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool normalizeFirst : {false, true})
        {
            Quaternion q;
            // Both the normalized and the raw path must give the identity exactly, whatever the
            // signs of the zeros.
            q.fromTo(c.a, c.b, normalizeFirst);
            EXPECT_EQ(q.w, 1.0f);
            EXPECT_TRUE(q.v.isSame(Vector3()));
        }
        Matrix3x4 m;
        // setFromTo on a matrix follows the same rule and must produce the identity rows with zero
        // tolerance.
        m.setFromTo(c.a, c.b);
        for (int i = 0; i < 3; ++i) expectNear(m[i], identityMatrix3x4[i], 0.0);
    }
}

TEST(Quaternion, SlerpAgainstReference)
{
    for (const auto& c : reference::slerpCases)
    {
        SCOPED_TRACE(c.t);
        // The reference arrays hold w, x, y, z in that order, matching quat's arguments.
        const Quaternion q0 = quat(c.q0[0], c.q0[1], c.q0[2], c.q0[3]);
        const Quaternion q1 = quat(c.q1[0], c.q1[1], c.q1[2], c.q1[3]);
        expectNear(slerp(q0, q1, c.t), c.expected);
    }
}

TEST(Quaternion, SlerpEnds)
{
    Quaternion q0, q1;
    q0.setAxisAngle(Vector3(0, 1, 0), 0.3f);
    q1.setAxisAngle(Vector3(1, 0, 0), 1.0f);
    const double e0[4] = {q0.w, q0.v.x, q0.v.y, q0.v.z};
    const double e1[4] = {q1.w, q1.v.x, q1.v.y, q1.v.z};
    // slerp returns q0 at t = 0 and q1 at t = 1, to within 1e-6.
    expectNear(slerp(q0, q1, 0.0f), e0, 1e-6);
    expectNear(slerp(q0, q1, 1.0f), e1, 1e-6);
    // A negative dot product interpolates towards -q1.
    const Quaternion neg = q1 * -1.0f;
    // For neg = -q1 the dot product is negative, so slerp aims at -neg = q1 and t = 1 still yields
    // q1. With -q0 the flip makes both ends q0, so any t stays at q0.
    expectNear(slerp(q0, neg, 1.0f), e1, 1e-6);
    // q1 = -q0: the same rotation, so the path stays at q0 (linear weights).
    expectNear(slerp(q0, q0 * -1.0f, 0.4f), e0, 1e-6);
}
