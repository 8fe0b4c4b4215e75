// Matrices and placements: conventions, products, inverses and re-orthonormalisation.
#include "ReferenceTables.h"
#include "TestHelpers.h"

#include "math/MathConstants.h"
#include "math/Matrix.h"
#include "math/Position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Copies a row-major 4×4 double array into the matrix storage byte for byte.
Matrix4d toD(const double m[4][4])
{
    Matrix4d r;
    std::memcpy(r.m, m, sizeof r.m);
    return r;
}

bool allFinite(const Matrix4d& m)
{
    for (auto& row : m.m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool isIdentity(const Matrix4d& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m.m[i][j] != (i == j ? 1.0 : 0.0)) return false;
    return true;
}

// A fixed turn about X, then Y, then Z, followed by a translation, shared by several tests.
Position samplePosition()
{
    Position p;
    p.rotateX(0.3).rotateY(-1.1).rotateZ(0.7);
    p.translate(Vector3(10.0f, -20.0f, 5.5f));
    return p;
}
} // namespace

// Matrix4 is three rotation rows and a translation, each padded to four floats with 0 and a final
// 1, sixteen floats in all. Position packs X, Y, Z and origin as twelve floats, so floats 9 to 11
// are the origin.
TEST(Matrix, LayoutsMatchTheDirect3DMatrix)
{
    Matrix4 m(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9), Vector3(10, 11, 12));
    float raw[16];
    std::memcpy(raw, &m, sizeof raw);
    const float expected[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[i], expected[i]) << i;
    Position p(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9), Vector3(10, 11, 12));
    float praw[12];
    std::memcpy(praw, &p, sizeof praw);
    EXPECT_EQ(praw[9], 10.0f);
    EXPECT_EQ(praw[11], 12.0f);
    const Matrix4 id;
    EXPECT_EQ(id.w, 1.0f);
    EXPECT_EQ(id[1].y, 1.0f);
    EXPECT_EQ(id.rot.rows[0].w, 0.0f);
}

// Worked: transform treats v as a row vector, so row[0] = 1·1 − 1·4 + 2·7 = 11. transformColumn
// treats it as a column, giving 1·1 − 1·2 + 2·3 = 5.
TEST(Matrix3, TransformsRotateAndScale)
{
    Matrix3 m = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    const float v[3] = {1, -1, 2};
    float row[3], col[3];
    m.transform(v, row);
    m.transformColumn(v, col);
    EXPECT_EQ(row[0], 1 - 4 + 14.0f);
    EXPECT_EQ(col[0], 1 - 2 + 6.0f);
    // Transforming by the transpose must equal the column transform.
    const Matrix3 t = m.transposed();
    float colT[3];
    t.transform(v, colT);
    EXPECT_EQ(colT[2], col[2]);
    Matrix3 s = m;
    // Row i is scaled by component i: row 0 ×2 gives 6 at [0][2], row 1 ×0 gives 0, and row 2 ×−1
    // gives −7.
    s.scaleRows(Vector3(2, 0, -1));
    EXPECT_EQ(s.m[0][2], 6.0f);
    EXPECT_EQ(s.m[1][1], 0.0f);
    EXPECT_EQ(s.m[2][0], -7.0f);

    for (const auto& c : reference::axisAngleCases)
    {
        SCOPED_TRACE(c.angle);
        Matrix3 r;
        r.setIdentity();
        r.rotate(c.n[0], c.n[1], c.n[2], c.angle);
        for (int i = 0; i < 3; ++i)
            expectNear(Vector3(r.m[i][0], r.m[i][1], r.m[i][2]), c.rows[i][0], c.rows[i][1], c.rows[i][2]);
    }
}

TEST(Matrix3x4, AxisAngleAgainstReference)
{
    for (const auto& c : reference::axisAngleCases)
    {
        SCOPED_TRACE(c.angle);
        Matrix3x4 m;
        m.setAxisAngle(Vector3(c.n[0], c.n[1], c.n[2]), c.angle);
        expectRows(m, c.rows);
        Matrix3x4 r = identityMatrix3x4;
        r.rotateAxis(c.n[0], c.n[1], c.n[2], c.angle);
        expectRows(r, c.rows);
    }
}

// Each single-axis turn by +0.4 must equal an axis-angle turn by −0.4, so the two APIs turn in
// opposite senses.
TEST(Matrix3x4, RotateXYZTurnOppositeToAxisAngle)
{
    struct Case
    {
        int axis;
        Vector3 n;
    } cases[] = {{0, Vector3(1, 0, 0)}, {1, Vector3(0, 1, 0)}, {2, Vector3(0, 0, 1)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.axis);
        Matrix3x4 r = identityMatrix3x4;
        if (c.axis == 0) r.rotateX(0.4f);
        if (c.axis == 1) r.rotateY(0.4f);
        if (c.axis == 2) r.rotateZ(0.4f);
        Matrix3x4 a;
        a.setAxisAngle(c.n, -0.4f);
        for (int i = 0; i < 3; ++i) expectNear(r[i], a[i]);
    }
}

TEST(Matrix3x4, ProductsScalesAndTransposes)
{
    Matrix3x4 a, b;
    a.setAxisAngle(Vector3(0, 1, 0), 0.3f);
    b.setAxisAngle(Vector3(1, 0, 0), 0.9f);
    Matrix3x4 ba;
    // a.product(b, out) stores the product that applies b before a.
    a.product(b, ba);
    const Vector3 p(1, 2, 3);
    // b * a applies b first.
    expectNear(ba.transform(p), a.transform(b.transform(p)));
    Matrix3x4 pre = a;
    // Premultiplying by b must give the same matrix as product.
    pre.premultiply(b);
    expectNear(pre[2], ba[2], 0.0);
    a.product(b, a); // result may be the receiver
    expectNear(a[1], ba[1], 0.0);

    Matrix3x4 s = scaleMatrix(2, 3, 4);
    expectNear(s.transform(Vector3(1, 1, 1)), 2, 3, 4, 0.0);
    Matrix3x4 m;
    m.setRows(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
    Matrix3x4 sc = m;
    // Column j is scaled by argument j, so row 1 (4,5,6) becomes (4,50,600).
    sc.scaleColumns(1, 10, 100);
    expectNear(sc[1], 4, 50, 600, 0.0);
    Matrix3x4 sr = m;
    sr.scaleRows(2.0f);
    expectNear(sr[2], 14, 16, 18, 0.0);
    const Matrix3x4 t = m.transposed();
    expectNear(t[0], 1, 4, 7, 0.0);
    expectNear(t[2], 3, 6, 9, 0.0);
    Vector3 v(0, 1, 0);
    // Rotating (0,1,0) by the matrix as a row vector picks out row 1.
    v.rotateBy(m);
    expectNear(v, 4, 5, 6, 0.0);
}

// setFromTo must map a onto b with a proper rotation, opposite pairs included. Identical
// directions must give the identity exactly.
TEST(Matrix3x4, SetFromToTurnsAOntoB)
{
    struct Case
    {
        const char* name;
        Vector3 a, b;
    } cases[] = {
        {"perpendicular", Vector3(1, 0, 0), Vector3(0, 0, 1)},
        {"oblique", Vector3(1, 2, 2) * (1.0f / 3.0f), Vector3(0, 0.6f, 0.8f)},
        {"opposite x", Vector3(1, 0, 0), Vector3(-1, 0, 0)},
        {"opposite y", Vector3(0, -1, 0), Vector3(0, 1, 0)},
        {"opposite oblique", Vector3(0, 0.6f, 0.8f), Vector3(0, -0.6f, -0.8f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix3x4 m;
        m.setFromTo(c.a, c.b);
        expectNear(m.transform(c.a), c.b);
        expectRightHandedFrame(m);
    }
    Matrix3x4 same;
    same.setFromTo(Vector3(0, 1, 0), Vector3(0, 1, 0));
    for (int i = 0; i < 3; ++i) expectNear(same[i], identityMatrix3x4[i], 0.0);
}

TEST(Matrix3x4, SetFromToNearlyOppositeTurnsAOntoB)
{
    // The near-opposite pairs and their expected images come from the shared test helpers.
    for (const NearOppositePair& c : nearOppositePairs())
    {
        SCOPED_TRACE(testing::Message() << "a " << c.a.x << " " << c.a.y << " " << c.a.z << ", delta " << c.delta);
        Matrix3x4 m;
        m.setFromTo(c.a, c.b);
        expectRightHandedFrame(m, 1e-6);
        expectNear(m.transform(c.a), c.to[0], c.to[1], c.to[2], 2e-6);
    }
    // Opposite directions: a half turn (trace -1) about an axis perpendicular to them.
    for (const Vector3& a : {Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0.6f, 0, 0.8f), Vector3(1, 2, 3).normalized()})
    {
        SCOPED_TRACE(testing::Message() << a.x << " " << a.y << " " << a.z);
        Matrix3x4 m;
        m.setFromTo(a, -a);
        expectRightHandedFrame(m, 1e-6);
        // A half turn has trace 1 + 2·cos π = −1.
        EXPECT_NEAR(m[0].x + m[1].y + m[2].z, -1.0, 1e-6);
        expectNear(m.transform(a), -a, 1e-6);
    }
}

TEST(Matrix4, ConstructionTranslationAndScale)
{
    Matrix4 t(Vector3(1, 2, 3));
    expectNear(t.transformPoint(Vector3(1, 1, 1)), 2, 3, 4, 0.0);
    Matrix3x4 r;
    r.setAxisAngle(Vector3(0, 0, 1), 0.5f);
    Matrix4 rot(r);
    expectNear(rot.translation, 0, 0, 0, 0.0);
    Matrix4 m = rot;
    // Worked: +(1,0,0), +(0,2,0), then −(0,0,3) gives (1,2,−3).
    m.translate(1, 0, 0).translate(Vector3(0, 2, 0)).untranslate(Vector3(0, 0, 3));
    expectNear(m.translation, 1, 2, -3, 0.0);
    // translated and untranslated return copies; m itself stays at (1,2,−3).
    expectNear(m.translated(Vector3(1, 1, 1)).translation, 2, 3, -2, 0.0);
    expectNear(m.untranslated(Vector3(1, 1, 1)).translation, 0, 1, -4, 0.0);
    Vector3 p(1, 0, 0);
    m.transformPointInPlace(p);
    // (1,0,0) turned 0.5 rad about z is (cos 0.5, sin 0.5, 0), and the translation is then added.
    expectNear(p, 1 + std::cos(0.5), 2 + std::sin(0.5), -3);
    Matrix4 s = m;
    // Uniform scale also scales the translation: (1,2,−3) becomes (2,4,−6).
    s.scale(2.0f);
    expectNear(s.translation, 2, 4, -6, 0.0);
    Matrix4 sv = m;
    // Per-axis scale multiplies each row's components and the translation: x ×1, y ×10, z ×100.
    sv.scale(1, 10, 100);
    expectNear(sv.translation, 1, 20, -300, 0.0);
    expectNear(sv[0], m[0].x, m[0].y * 10, 0);
    Matrix4 other;
    // Only the rotation is copied; the translation of the receiver becomes zero.
    other.setRotation(m);
    expectNear(other[1], m[1], 0.0);
    expectNear(other.translation, 0, 0, 0, 0.0);
}

TEST(Matrix4, ProductAppliesLeftFirst)
{
    Matrix4 a(Vector3(5, 0, 0));
    Matrix3x4 r;
    r.setAxisAngle(Vector3(0, 1, 0), 1.0f);
    Matrix4 b(r);
    const Vector3 p(1, 2, 3);
    // a * b applies a first and then b, the reverse of the Matrix3x4 product order above.
    expectNear((a * b).transformPoint(p), b.transformPoint(a.transformPoint(p)));
    Matrix4 c = a;
    c *= b;
    expectNear(c.translation, (a * b).translation, 0.0);
}

// The rigid inverse is expected to undo rotation plus translation only; after scaling by 2 it
// misses by more than 0.1, while the general inverse still round-trips.
TEST(Matrix4, RigidAndGeneralInverses)
{
    Matrix3x4 r;
    r.setAxisAngle(Vector3(1, 2, -1).normalized(), 0.8f);
    Matrix4 m(r);
    m.translate(3, -4, 5);
    const Vector3 p(1, 2, 3);
    expectNear(m.inverseRigid().transformPoint(m.transformPoint(p)), p);
    expectNear(m.inverse().transformPoint(m.transformPoint(p)), p);
    Matrix4 q = m;
    q.invertRigid();
    expectNear(q.translation, m.inverseRigid().translation, 0.0);
    expectNear(m.multipliedInverseRigid(m).transformPoint(p), p);
    Matrix4 mm = m;
    mm.multiplyInverseRigid(m);
    expectNear(mm.translation, 0, 0, 0);

    // A scaled rotation: only the general inverse undoes it.
    Matrix4 scaled = m;
    scaled.scale(2.0f);
    expectNear(scaled.inverse().transformPoint(scaled.transformPoint(p)), p, 1e-4);
    EXPECT_FALSE(nearlyEqual(scaled.inverseRigid().transformPoint(scaled.transformPoint(p)), p, 0.1f));

    // A singular matrix inverts to the identity instead of garbage.
    Matrix4 singular(Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(0, 0, 1), Vector3(1, 2, 3));
    const Matrix4 inv = singular.inverse();
    expectNear(inv.transformPoint(p), p, 0.0);
    singular.invert();
    expectNear(singular.translation, 0, 0, 0, 0.0);
}

// Each variant normalises the kept row. The second named row stays in the plane it spanned with
// the kept row, on its own side. The result is right-handed and the translation is untouched.
TEST(Matrix4, OrthonormalizeKeepsTheFirstRowAndThePlaneOfTheSecond)
{
    struct Case
    {
        const char* name;
        // A pointer to a member function so one loop covers all six variants.
        Matrix4& (Matrix4::*op)();
        int kept;
        int second;
    } cases[] = {{"XY", &Matrix4::orthonormalizeXY, 0, 1}, {"XZ", &Matrix4::orthonormalizeXZ, 0, 2},
                 {"YX", &Matrix4::orthonormalizeYX, 1, 0}, {"YZ", &Matrix4::orthonormalizeYZ, 1, 2},
                 {"ZX", &Matrix4::orthonormalizeZX, 2, 0}, {"ZY", &Matrix4::orthonormalizeZY, 2, 1}};
    const Matrix4 skew(Vector3(2, 0.1f, 0), Vector3(0.2f, 3, 0.1f), Vector3(0, -0.1f, 0.5f), Vector3(7, 8, 9));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4 m = skew;
        (m.*c.op)();
        expectRightHandedFrame(m.rot);
        expectNear(m[c.kept], skew[c.kept].normalized());
        // The second named row stays in the plane it spanned with the first, on its own side.
        const Vector3 plane = skew[c.kept].cross(skew[c.second]).normalized();
        EXPECT_NEAR(m[c.second].dot(plane), 0.0, 1e-5);
        EXPECT_GT(m[c.second].dot(skew[c.second]), 0.0f);
        expectNear(m.translation, skew.translation, 0.0);
    }
    Matrix4 g = skew;
    g.rot[1] = Vector3(0, 1, 0);
    // With row 1 already unit, it must come back unchanged.
    g.orthogonalizeAroundY();
    expectRightHandedFrame(g.rot);
    expectNear(g[1], 0, 1, 0, 0.0);
    Matrix4 n = skew;
    // A zero row is too short to normalise and must stay zero.
    n.rot[2] = Vector3();
    n.normalizeRows();
    EXPECT_NEAR(n[0].length(), 1.0, 1e-6);
    expectNear(n[2], 0, 0, 0, 0.0); // too short to normalize
}

TEST(Matrix4d, InverseAgainstExactReference)
{
    for (const auto& c : reference::inverseCases)
    {
        SCOPED_TRACE(c.name);
        Matrix4d inv;
        toD(c.m).inverse(inv);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(inv.m[i][j], c.inv[i][j], 1e-12) << i << "," << j;
        Matrix4d same = toD(c.m);
        // Output and input may be the same object.
        same.inverse(same); // out may be the input
        EXPECT_NEAR(same.m[3][0], c.inv[3][0], 1e-12);
    }
}

TEST(Matrix4d, NegativeZeroColumnTakesTheGeneralPath)
{
    const auto& c = reference::inverseCases[1];
    Matrix4d m = toD(c.m);
    // −0.0 compares equal to 0.0 but carries a sign bit; the inverse must still match the
    // reference.
    m.m[0][3] = -0.0;
    Matrix4d inv;
    m.inverse(inv);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(inv.m[i][j], c.inv[i][j], 1e-12);
}

TEST(Matrix4d, DegenerateDeterminantsGiveTheIdentity)
{
    // 2^−1060 lies below the smallest normal double, 2^−1022, so it is subnormal.
    const double tiny = std::ldexp(1.0, -1060);
    struct Case
    {
        const char* name;
        Matrix4d m;
    } cases[] = {
        {"zero axes", {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 1}}}},
        {"negative zero determinant", {{{-0.0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {"tiny positive determinant", {{{tiny, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {"tiny negative determinant", {{{-tiny, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {"tiny negative, general path", {{{-tiny, 0, 0, 0.5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {"singular general", {{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {1, 0, 0, 2}}}},
        {"NaN entry", {{{std::nan(""), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {"cofactors overflow", {{{1e200, 0, 0, 0.5}, {0, 1e200, 0, 0}, {0, 0, 1e200, 0}, {0, 0, 0, 1}}}},
    };
    // Every degenerate case, including NaN input and overflowing cofactors, must give the exact
    // identity with finite entries.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4d inv;
        c.m.inverse(inv);
        EXPECT_TRUE(allFinite(inv));
        EXPECT_TRUE(isIdentity(inv));
    }
}

TEST(Matrix4d, MultiplyAndTransform)
{
    const auto& c = reference::inverseCases[2];
    const Matrix4d m = toD(c.m), inv = toD(c.inv);
    Matrix4d prod;
    // A matrix times its reference inverse must be the identity within 1e-12.
    Matrix4d::multiply(m, inv, prod);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(prod.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
    Matrix4d alias = m;
    // The output may alias the first input.
    Matrix4d::multiply(alias, inv, alias);
    EXPECT_NEAR(alias.m[2][2], 1.0, 1e-12);
    float out[4];
    m.transform(1.0f, 2.0f, 3.0f, out);
    // (1, 2, 3, 1) times the general matrix.
    EXPECT_FLOAT_EQ(out[0], 1 + 0 + 6 + 1.0f);
    EXPECT_FLOAT_EQ(out[3], 1 + 0 + 1.5f + 2);
}

TEST(Position, TransformAndConversions)
{
    const Position p = samplePosition();
    const Vector3 local(1, -2, 3);
    // Converting to Matrix4 must transform points the same way as the placement itself.
    expectNear(p.toMatrix4().transformPoint(local), p.transform(local));
    Matrix4d d;
    p.toMatrix4d(d);
    // The double matrix gets 1 in the corner and 0 down the last column, and converting back is
    // exact.
    EXPECT_EQ(d.m[3][3], 1.0);
    EXPECT_EQ(d.m[1][3], 0.0);
    const Position back(d);
    expectNear(back.Y, p.Y, 0.0);
    expectNear(back.origin, p.origin, 0.0);
    const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(0, -1, 0)};
    const Position fromArray(axes, Vector3(1, 1, 1));
    // Local (0,1,0) maps to the Y axis (0,0,1) plus the origin (1,1,1), giving (1,1,2).
    expectNear(fromArray.transform(Vector3(0, 1, 0)), 1, 1, 2, 0.0);
    Position id = p;
    id.setIdentity();
    expectNear(id.transform(local), local, 0.0);
}

TEST(Position, MultiplyComposesAndInverseUndoes)
{
    const Position a = samplePosition();
    Position b;
    b.rotateY(0.4).translate(Vector3(-3, 1, 2));
    b.scaleAxes(1.5f);
    const Vector3 p(2, 3, -1);
    // a.multiply(b) applies b first, then a. b carries a scale of 1.5 and its inverse must still
    // undo it.
    expectNear(a.multiply(b).transform(p), a.transform(b.transform(p)), 1e-4);
    expectNear(a.multiply(identityPosition).transform(p), a.transform(p), 1e-5);
    expectNear(identityPosition.multiply(a).origin, a.origin, 1e-5);
    expectNear(a.inverse().transform(a.transform(p)), p, 1e-4);
    expectNear(b.inverse().transform(b.transform(p)), p, 1e-4);
    // With all axes zero, the inverse must leave points exactly where they are.
    const Position zero(Vector3(), Vector3(), Vector3(), Vector3(4, 5, 6));
    const Position inv = zero.inverse();
    expectNear(inv.transform(p), p, 0.0);
}

TEST(Position, RotationsAreRightHandedAboutOwnAxes)
{
    Position p;
    // A right-handed quarter turn about Z takes X to +y and Y to −x.
    p.rotateZ(M_PI / 2);
    expectNear(p.X, 0, 1, 0, 1e-7);
    expectNear(p.Y, -1, 0, 0, 1e-7);
    Position q;
    q.rotateX(M_PI / 2);
    expectNear(q.Y, 0, 0, 1, 1e-7);
    Position r;
    // A 90° turn about Y takes Z to +x and X to −z.
    r.rotateYDegrees(90.0);
    expectNear(r.Z, 1, 0, 0, 1e-6);
    expectNear(r.X, 0, 0, -1, 1e-6);
    // About the placement's own axis: after a turn about Z, rotateX turns about the new X.
    Position s;
    s.rotateZ(M_PI / 2).rotateX(M_PI / 2);
    expectNear(s.X, 0, 1, 0, 1e-6);
    expectNear(s.Y, 0, 0, 1, 1e-6);
}

TEST(Position, IsOrthonormalTolerance)
{
    // Length 1.00004 must be accepted and 1.0001 rejected, so the length tolerance lies between
    // them; a 1e-3 skew is rejected.
    struct Case
    {
        const char* name;
        Position p;
        bool expected;
    } cases[] = {
        {"identity", Position(), true},
        {"X length 1.00004", Position(Vector3(1.00004f, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3()), true},
        {"X length 1.0001", Position(Vector3(1.0001f, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3()), false},
        {"skew 1e-3", Position(Vector3(1, 0, 0), Vector3(1e-3f, 1, 0), Vector3(0, 0, 1), Vector3()), false},
        {"rotated", samplePosition(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.p.isOrthonormal(), c.expected);
    }
}

TEST(Position, OrthonormalizeStraightenAndBalance)
{
    const Position skew(Vector3(2, 0.1f, 0), Vector3(0.3f, 3, 0.2f), Vector3(0.1f, 0, 4), Vector3(1, 2, 3));
    struct Case
    {
        const char* name;
        Position& (Position::*op)();
        Vector3 Position::*first;
        Vector3 Position::*second;
        bool straighten;
    } cases[] = {{"orthonormalizeXY", &Position::orthonormalizeXY, &Position::X, &Position::Y, false},
                 {"orthonormalizeYZ", &Position::orthonormalizeYZ, &Position::Y, &Position::Z, false},
                 {"orthonormalizeZX", &Position::orthonormalizeZX, &Position::Z, &Position::X, false},
                 {"straightenXY", &Position::straightenXY, &Position::X, &Position::Y, true},
                 {"straightenYZ", &Position::straightenYZ, &Position::Y, &Position::Z, true},
                 {"straightenZX", &Position::straightenZX, &Position::Z, &Position::X, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Straightening keeps the first axis as it is, so it squares up only a unit one.
        Position p = skew;
        if (c.straighten) (p.*c.first).normalize();
        // Records the first axis before the call to compare it afterwards.
        const Vector3 first = p.*c.first;
        (p.*c.op)();
        EXPECT_NEAR(p.X.dot(p.Y), 0.0, 1e-5);
        EXPECT_NEAR(p.Y.dot(p.Z), 0.0, 1e-5);
        EXPECT_NEAR(p.Z.dot(p.X), 0.0, 1e-5);
        EXPECT_GT(p.X.cross(p.Y).dot(p.Z), 0.0f);
        EXPECT_TRUE(p.isOrthonormal());
        // The orthonormalize variants normalise the first axis; the straighten variants leave it
        // bit-for-bit as given.
        expectNear(p.*c.first, c.straighten ? first : first.normalized(), c.straighten ? 0.0 : 1e-6);
        // The second axis stays in the plane it spanned with the first, on its own side.
        const Vector3 plane = (skew.*c.first).cross(skew.*c.second).normalized();
        EXPECT_NEAR((p.*c.second).dot(plane), 0.0, 1e-5);
        EXPECT_GT((p.*c.second).dot(skew.*c.second), 0.0f);
        expectNear(p.origin, skew.origin, 0.0);
    }
    Position s = skew;
    s.straightenXY();
    expectNear(s.X, skew.X, 0.0); // the first axis keeps its length
    EXPECT_NEAR(s.Y.length(), 1.0, 1e-6);

    // balanceXY moves nearly orthonormal axes towards orthonormal, sharing the correction.
    Position b(Vector3(1.001f, 0.01f, 0), Vector3(0.01f, 0.999f, 0), Vector3(0, 0, 1), Vector3());
    const float before = std::fabs(b.X.dot(b.Y));
    b.balanceXY();
    EXPECT_LT(std::fabs(b.X.dot(b.Y)), before / 10);
    EXPECT_LT(std::fabs(b.X.length() - 1.0f), 1e-3f / 2);
    EXPECT_LT(std::fabs(b.Y.length() - 1.0f), 1e-3f / 2);
    // Z is rebuilt as exactly X × Y from the balanced axes.
    expectNear(b.Z, b.X.cross(b.Y), 0.0);
}
