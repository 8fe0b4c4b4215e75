// Utility-library matrix helpers: documented formulas, aliasing and singular inverses.
#include "platform/d3dx/d3dx8math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Compares all sixteen elements, each within tol, and streams the row and column so a failure
// names the element; a tol of 0.0 demands identical values.
void expectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, double tol)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << i << "," << j;
}

// Returned by value so it can be passed straight into expectMatrixNear as the expected matrix.
D3DXMATRIX identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// The sixteen arguments fill the matrix row by row, as m(3, 2) == -30 and _14 == 1 below confirm.
// The nonzero _14 and _34 make the fourth output component depend on the input, so coordinate
// transforms through this matrix need a divide by w.
const D3DXMATRIX general(2, 0.5f, 0, 1, 0, 3, 0.25f, 0, 1, 0, 4, 0.5f, 10, 20, -30, 1);
} // namespace

TEST(D3DXMath, TypesExtendTheDirect3DStructures)
{
    // Equal sizes let the extended types stand in for the base structures wherever those are
    // expected.
    static_assert(sizeof(D3DXMATRIX) == sizeof(D3DMATRIX));
    static_assert(sizeof(D3DXVECTOR3) == sizeof(D3DVECTOR));
    D3DXVECTOR3 v(1, 2, 3);
    const D3DVECTOR& base = v;
    EXPECT_EQ(base.z, 3.0f);
    // The float* conversion exposes the members in order, so index 1 is y.
    EXPECT_EQ(static_cast<float*>(v)[1], 2.0f);
    D3DXMATRIX m = general;
    EXPECT_EQ(m(3, 2), -30.0f);
    EXPECT_EQ(m._14, 1.0f);
    // Flat index 4 is _21, the first element of the second row, which is 0 here; column-major
    // storage would give _12 = 0.5 instead.
    EXPECT_EQ(static_cast<float*>(m)[4], 0.0f);
    EXPECT_TRUE(m == general);
    EXPECT_EQ(D3DXVECTOR2(1, 2) + D3DXVECTOR2(3, 4), D3DXVECTOR2(4, 6));
    EXPECT_EQ((v - D3DXVECTOR3(1, 1, 1)) * 2.0f, D3DXVECTOR3(0, 2, 4));
}

TEST(D3DXMath, MultiplyIsSafeWhenTheOutputIsAnInput)
{
    D3DXMATRIX t, r, expected;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixRotationY(&r, 0.7f);
    D3DXMatrixMultiply(&expected, &t, &r);
    // Row 3 of t*r is the translation turned by r.
    EXPECT_NEAR(expected._41, 1 * std::cos(0.7) + 3 * std::sin(0.7), 1e-6);
    // Output aliased with the first input; the exact == comparison requires the aliased product to
    // equal the separate one bit for bit.
    D3DXMATRIX a = t;
    // The return value is the output pointer.
    EXPECT_EQ(D3DXMatrixMultiply(&a, &a, &r), &a);
    EXPECT_TRUE(a == expected);
    // Aliased with the second input, the other case where an overwritten element could be read
    // again.
    D3DXMATRIX b = r;
    D3DXMatrixMultiply(&b, &t, &b);
    EXPECT_TRUE(b == expected);
    EXPECT_TRUE(t * r == expected);
}

TEST(D3DXMath, InverseAndDeterminant)
{
    D3DXMATRIX inv;
    float det = 0;
    // On success the output pointer comes back and the determinant is written through the second
    // argument.
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &general), &inv);
    EXPECT_FLOAT_EQ(det, -96.5f); // by exact expansion
    expectMatrixNear(general * inv, identity(), 1e-5);
    expectMatrixNear(inv * general, identity(), 1e-5);
    D3DXMATRIX self = general;
    // A null determinant pointer is accepted and the output may alias the input; the 0.0 tolerance
    // below requires exactly the non-aliased result.
    ASSERT_NE(D3DXMatrixInverse(&self, nullptr, &self), nullptr);
    expectMatrixNear(self, inv, 0.0);

    D3DXMATRIX s;
    // Scaling by 2, 4 and 0.5 gives determinant 2 × 4 × 0.5 = 4 and an inverse whose _22 is 1 / 4
    // = 0.25.
    D3DXMatrixScaling(&s, 2, 4, 0.5f);
    ASSERT_NE(D3DXMatrixInverse(&inv, &det, &s), nullptr);
    EXPECT_FLOAT_EQ(det, 4.0f);
    EXPECT_FLOAT_EQ(inv._22, 0.25f);
}

TEST(D3DXMath, SingularInverseReturnsNullAndLeavesTheOutput)
{
    // The second case's second row is twice its first, so its determinant is 0; the third holds a
    // NaN; the fourth has determinant 1e-39, whose reciprocal 1e39 exceeds the largest float,
    // about 3.4e38.
    const D3DXMATRIX cases[] = {
        D3DXMATRIX(),
        D3DXMATRIX(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 2),
        D3DXMATRIX(NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
        D3DXMATRIX(1e-39f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), // inverse beyond float
    };
    for (const D3DXMATRIX& m : cases)
    {
        // out starts as general so that any write on failure shows in the comparison; det is
        // preset to 5 but not checked afterwards.
        D3DXMATRIX out = general;
        float det = 5;
        EXPECT_EQ(D3DXMatrixInverse(&out, &det, &m), nullptr);
        EXPECT_TRUE(out == general);
    }
}

TEST(D3DXMath, TransposeAndVectorTransforms)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &general);
    EXPECT_EQ(t._12, general._21);
    EXPECT_EQ(t._41, general._14);
    D3DXMATRIX self = general;
    // In-place transpose must equal the transposed copy.
    D3DXMatrixTranspose(&self, &self);
    EXPECT_TRUE(self == t);

    const D3DXVECTOR4 v(1, 2, 3, 1);
    D3DXVECTOR4 o;
    // Row vector times matrix: o.x = 1·2 + 2·0 + 3·1 + 1·10 = 15 and o.w = 1·1 + 2·0 + 3·0.5 + 1·1
    // = 3.5.
    D3DXVec4Transform(&o, &v, &general);
    EXPECT_FLOAT_EQ(o.x, 2 + 0 + 3 + 10.0f);
    EXPECT_FLOAT_EQ(o.w, 1 + 0 + 1.5f + 1);
    D3DXVECTOR4 same = v;
    D3DXVec4Transform(&same, &same, &general);
    EXPECT_TRUE(same == o);

    const D3DXVECTOR3 p(1, 2, 3);
    D3DXVECTOR3 c, n;
    // TransformCoord takes w = 1 and divides by the resulting w, so c.x = 15 / 3.5.
    D3DXVec3TransformCoord(&c, &p, &general);
    EXPECT_FLOAT_EQ(c.x, o.x / o.w);
    EXPECT_FLOAT_EQ(c.z, o.z / o.w);
    // TransformNormal uses only the upper 3×3 part, with no fourth row and no divide, so n.x = 2 +
    // 0 + 3 = 5.
    D3DXVec3TransformNormal(&n, &p, &general);
    EXPECT_FLOAT_EQ(n.x, 2 + 0 + 3.0f); // no translation
}

TEST(D3DXMath, RotationsTurnClockwiseLookingTowardsTheOrigin)
{
    const float a = 0.6f;
    struct Case
    {
        const char* name;
        // The signature shared by the three axis builders, so one table drives them all.
        D3DXMATRIX* (*build)(D3DXMATRIX*, float);
        D3DXVECTOR3 in, out;
    } cases[] = {
        {"x: y towards z", D3DXMatrixRotationX, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, std::cos(a), std::sin(a))},
        {"y: z towards x", D3DXMatrixRotationY, D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(std::sin(a), 0, std::cos(a))},
        {"z: x towards y", D3DXMatrixRotationZ, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(std::cos(a), std::sin(a), 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3DXMATRIX m;
        c.build(&m, a);
        D3DXVECTOR3 r;
        D3DXVec3TransformNormal(&r, &c.in, &m);
        EXPECT_NEAR(r.x, c.out.x, 1e-6);
        EXPECT_NEAR(r.y, c.out.y, 1e-6);
        EXPECT_NEAR(r.z, c.out.z, 1e-6);
    }
    // About a long axis: the same as about the unit axis.
    const D3DXVECTOR3 axes[] = {D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(0, -2, 0)};
    D3DXMATRIX z, x, y, m;
    D3DXMatrixRotationZ(&z, a);
    D3DXMatrixRotationX(&x, a);
    // The axis (0, -2, 0) points along -y, so turning by a about it equals turning by -a about +y;
    // the lengths 5, 3 and 2 show that the axis is normalised.
    D3DXMatrixRotationY(&y, -a);
    const D3DXMATRIX* expected[] = {&z, &x, &y};
    for (int i = 0; i < 3; ++i)
    {
        D3DXMatrixRotationAxis(&m, &axes[i], a);
        expectMatrixNear(m, *expected[i], 1e-6);
    }
    // A general axis stays fixed, and the matrix is orthonormal.
    const D3DXVECTOR3 axis(1, 2, -2);
    // The axis (1, 2, -2) has length 3, and a rotation leaves vectors along its axis unchanged, so
    // the axis comes back as itself.
    D3DXMatrixRotationAxis(&m, &axis, 1.3f);
    D3DXVECTOR3 r;
    D3DXVec3TransformNormal(&r, &axis, &m);
    EXPECT_NEAR(r.x, 1, 1e-5);
    EXPECT_NEAR(r.z, -2, 1e-5);
    D3DXMATRIX mt;
    D3DXMatrixTranspose(&mt, &m);
    mt._14 = mt._24 = mt._34 = mt._41 = mt._42 = mt._43 = 0;
    expectMatrixNear(m * mt, identity(), 1e-6);
}

TEST(D3DXMath, ProjectionAndViewMatrices)
{
    D3DXMATRIX p;
    // Field of view about π/2, aspect 2, near 1, far 101: yScale = cot(π/4) = 1, xScale = 1 / 2 =
    // 0.5, _33 = 101 / 100 and _43 = -1 · 101 / 100.
    D3DXMatrixPerspectiveFovLH(&p, 1.5707964f, 2.0f, 1.0f, 101.0f);
    EXPECT_NEAR(p._22, 1.0, 1e-6); // cot(45 degrees)
    EXPECT_NEAR(p._11, 0.5, 1e-6);
    EXPECT_NEAR(p._33, 101.0 / 100.0, 1e-6);
    // _34 = 1 copies view z into w and _44 = 0 drops the constant, which makes the later divide by
    // w a perspective divide.
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_NEAR(p._43, -101.0 / 100.0, 1e-6);
    EXPECT_EQ(p._44, 0.0f);
    // Near and far map to depth 0 and 1.
    D3DXVECTOR3 nearP(0, 0, 1), farP(0, 0, 101), out;
    // Near gives (1 · 1.01 - 1.01) / 1 = 0 and far gives (101 · 1.01 - 1.01) / 101 = 1.
    EXPECT_NEAR(D3DXVec3TransformCoord(&out, &nearP, &p)->z, 0.0, 1e-6);
    EXPECT_NEAR(D3DXVec3TransformCoord(&out, &farP, &p)->z, 1.0, 1e-6);

    D3DXMATRIX o;
    // Left 0, right 800, bottom 600, top 0: pixel coordinates with y growing downwards map onto
    // -1..1, so x 800 becomes 1 and y 600 becomes -1.
    D3DXMatrixOrthoOffCenterLH(&o, 0, 800, 600, 0, 0, 1);
    D3DXVECTOR3 corner(800, 600, 1);
    D3DXVec3TransformCoord(&out, &corner, &o);
    EXPECT_NEAR(out.x, 1.0, 1e-6);
    EXPECT_NEAR(out.y, -1.0, 1e-6);
    EXPECT_NEAR(out.z, 1.0, 1e-6);
    D3DXVECTOR3 origin(0, 0, 0);
    D3DXVec3TransformCoord(&out, &origin, &o);
    EXPECT_NEAR(out.x, -1.0, 1e-6);
    EXPECT_NEAR(out.y, 1.0, 1e-6);

    D3DXMATRIX v;
    const D3DXVECTOR3 eye(10, 5, 0), at(10, 5, 20), up(0, 1, 0);
    // Eye (10, 5, 0) looking along +z: the view moves the eye to the origin, so the target lands
    // 20 straight ahead.
    D3DXMatrixLookAtLH(&v, &eye, &at, &up);
    D3DXVec3TransformCoord(&out, &at, &v);
    EXPECT_NEAR(out.x, 0.0, 1e-5);
    EXPECT_NEAR(out.y, 0.0, 1e-5);
    EXPECT_NEAR(out.z, 20.0, 1e-5);
    const D3DXVECTOR3 right(11, 5, 0);
    // One unit along world +x is one unit along view +x in this left-handed view.
    D3DXVec3TransformCoord(&out, &right, &v);
    EXPECT_NEAR(out.x, 1.0, 1e-5);
    const D3DXVECTOR3 eye2(0, 0, 0), at2(1, 0, 0);
    // Looking along world +x, a point 3 units ahead gets view z = 3 on the centre line.
    D3DXMatrixLookAtLH(&v, &eye2, &at2, &up);
    const D3DXVECTOR3 ahead(3, 0, 0);
    D3DXVec3TransformCoord(&out, &ahead, &v);
    EXPECT_NEAR(out.z, 3.0, 1e-5);
    EXPECT_NEAR(out.x, 0.0, 1e-5);
}
