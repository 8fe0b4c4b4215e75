// The utility library's matrix and vector helpers, from their documented formulas.
#include "platform/d3dx/d3dx8math.h"

#include <cmath>
#include <limits>

// Arguments are taken in row order: mIJ lands in m[I-1][J-1]. The base is value-initialised first,
// then the loop overwrites all sixteen elements.
D3DXMATRIX::D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                       float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
    : D3DMATRIX{}
{
    const float v[16] = {m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44};
    // Flat index i maps to row i / 4 and column i % 4, so i = 6 (the argument m23) goes to
    // m[1][2].
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = v[i];
}

// The product is built in a local through D3DXMatrixMultiply, so *this is left unchanged.
// operator*= in the header depends on the whole product existing before it is assigned back.
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const
{
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, this, &o);
    return r;
}

// Compares every element exactly, with no tolerance. A NaN element makes a matrix unequal even to
// itself, and 0.0f compares equal to -0.0f.
bool D3DXMATRIX::operator==(const D3DXMATRIX& o) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m[i][j] != o.m[i][j]) return false;
    return true;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut)
{
    *pOut = D3DXMATRIX();
    // The default-constructed matrix is all zeros, so only the four diagonal entries need setting.
    pOut->_11 = pOut->_22 = pOut->_33 = pOut->_44 = 1.0f;
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2)
{
    // The result goes into a local and is copied out last, so pOut may be pM1 or pM2 without an
    // input being overwritten mid-product.
    D3DXMATRIX r;
    // Element (i, j) is row i of pM1 dotted with column j of pM2. With row vectors, v * (M1 * M2)
    // applies M1 first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = pM1->m[i][0] * pM2->m[0][j] + pM1->m[i][1] * pM2->m[1][j] + pM1->m[i][2] * pM2->m[2][j] +
                        pM1->m[i][3] * pM2->m[3][j];
    *pOut = r;
    return pOut;
}

namespace platform
{
// Forms six 2x2 minors from rows 0-1 (s0..s5) and six from rows 2-3 (c0..c5). The determinant is
// the sum of paired complementary minors, and each inverse entry is an adjugate cofactor built
// from the same twelve minors, times 1/det. For the identity, s0 = c5 = 1 and the other ten are 0,
// so det = 1 and r[0][0] = a[1][1] * c5 = 1.
double invert4x4(const double a[4][4], double out[4][4], double minAbsDeterminant)
{
    // Cofactor expansion through the 2x2 minors of the upper and lower row pairs.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // The negated >= test is also true for a NaN determinant, since every comparison with NaN is
    // false. In each refused case out is left untouched and the raw determinant is still returned.
    if (!(std::fabs(det) >= minAbsDeterminant) || !std::isfinite(det)) return det;
    const double k = 1.0 / det;
    // Every formula below reads a, so results are gathered in r and copied at the end; this is
    // what lets out be the same array as a.
    double r[4][4];
    r[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
    r[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
    r[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
    r[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
    r[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
    r[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
    r[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
    r[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
    r[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
    r[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
    r[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
    r[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
    r[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
    r[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
    r[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
    r[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = r[i][j];
    return det;
}
} // namespace platform

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM)
{
    // Widened to double so the cofactor products lose less precision than float arithmetic would.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = pM->m[i][j];
    double r[4][4];
    // With the smallest positive double as threshold, any non-zero finite determinant passes; only
    // zero, NaN and infinities are refused.
    const double det = platform::invert4x4(a, r, std::numeric_limits<double>::denorm_min());
    // The determinant is reported even when inversion fails. Narrowing to float can turn a tiny
    // double into 0 or a huge one into infinity.
    if (pDeterminant) *pDeterminant = static_cast<float>(det);
    // These are exactly the cases invert4x4 refuses, in which r was never written and must not be
    // read.
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    D3DXMATRIX out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            out.m[i][j] = static_cast<float>(r[i][j]);
            // An entry finite in double can still overflow float (beyond about 3.4e38), so each is
            // checked after narrowing. pOut stays untouched on that failure, because it is only
            // assigned below.
            if (!std::isfinite(out.m[i][j])) return nullptr;
        }
    *pOut = out;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM)
{
    // Built in a local, so pOut may be pM.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = pM->m[j][i];
    *pOut = r;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z)
{
    D3DXMatrixIdentity(pOut);
    // With row vectors the translation sits in the fourth row: (x0, y0, z0, 1) * M adds (x, y, z).
    pOut->_41 = x;
    pOut->_42 = y;
    pOut->_43 = z;
    return pOut;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz)
{
    D3DXMatrixIdentity(pOut);
    pOut->_11 = sx;
    pOut->_22 = sy;
    pOut->_33 = sz;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(pOut);
    // For a row vector, (0, 1, 0) becomes (0, c, s), so an angle of pi/2 maps +y to +z.
    pOut->_22 = c;
    pOut->_23 = s;
    pOut->_32 = -s;
    pOut->_33 = c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(pOut);
    // (0, 0, 1) becomes (s, 0, c), so pi/2 maps +z to +x.
    pOut->_11 = c;
    pOut->_13 = -s;
    pOut->_31 = s;
    pOut->_33 = c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(pOut);
    // (1, 0, 0) becomes (c, s, 0), so pi/2 maps +x to +y.
    pOut->_11 = c;
    pOut->_12 = s;
    pOut->_21 = -s;
    pOut->_22 = c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, float angle)
{
    float x = pV->x, y = pV->y, z = pV->z;
    const float l = std::sqrt(x * x + y * y + z * z);
    // A zero-length axis skips the division, and the upper 3x3 then becomes c times the identity.
    if (l > 0.0f)
    {
        x /= l;
        y /= l;
        z /= l;
    }
    const float c = std::cos(angle), s = std::sin(angle), g = 1.0f - c;
    D3DXMatrixIdentity(pOut);
    // Each entry is g times the axis outer product, plus c on the diagonal, plus s times the skew
    // terms. For axis (0, 0, 1) this reduces to RotationZ, for example _12 = s * z = s.
    pOut->_11 = g * x * x + c;
    pOut->_12 = g * x * y + s * z;
    pOut->_13 = g * x * z - s * y;
    pOut->_21 = g * x * y - s * z;
    pOut->_22 = g * y * y + c;
    pOut->_23 = g * y * z + s * x;
    pOut->_31 = g * x * z + s * y;
    pOut->_32 = g * y * z - s * x;
    pOut->_33 = g * z * z + c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect, float zn, float zf)
{
    // yScale is cot(fovy / 2): fovy = pi/2 gives 1, and aspect 2 then gives xScale 0.5.
    const float yScale = 1.0f / std::tan(fovy * 0.5f);
    const float xScale = yScale / aspect;
    *pOut = D3DXMATRIX();
    pOut->_11 = xScale;
    pOut->_22 = yScale;
    // _34 = 1 copies view-space z into w. Then z = zn gives (zn*zf - zn*zf) / (zf - zn) = 0, and z
    // = zf gives zf, which is 1 after dividing by w = zf.
    pOut->_33 = zf / (zf - zn);
    pOut->_34 = 1.0f;
    pOut->_43 = -zn * zf / (zf - zn);
    return pOut;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn, float zf)
{
    D3DXMatrixIdentity(pOut);
    // Maps x in [l, r] to [-1, 1] and z in [zn, zf] to [0, 1]. With l = 0 and r = 640, _11 = 2/640
    // and _41 = 640 / -640 = -1, so x = 0 goes to -1 and x = 640 goes to 1.
    pOut->_11 = 2.0f / (r - l);
    pOut->_22 = 2.0f / (t - b);
    pOut->_33 = 1.0f / (zf - zn);
    pOut->_41 = (l + r) / (l - r);
    pOut->_42 = (t + b) / (b - t);
    pOut->_43 = zn / (zn - zf);
    return pOut;
}

namespace
{
D3DXVECTOR3 normalised(const D3DXVECTOR3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero-length vector is returned unchanged instead of being divided by zero.
    return l > 0.0f ? v / l : v;
}
D3DXVECTOR3 cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp)
{
    const D3DXVECTOR3 eye = *pEye;
    // zaxis points from the eye to the target. If pUp is parallel to it, the cross product is
    // zero, normalised leaves it zero, and the matrix degenerates.
    const D3DXVECTOR3 zaxis = normalised(*pAt - eye);
    const D3DXVECTOR3 xaxis = normalised(cross(*pUp, zaxis));
    // Needs no normalising: its two inputs are unit length and perpendicular.
    const D3DXVECTOR3 yaxis = cross(zaxis, xaxis);
    *pOut = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f, xaxis.y, yaxis.y, zaxis.y, 0.0f, xaxis.z, yaxis.z, zaxis.z, 0.0f,
                       -dot(xaxis, eye), -dot(yaxis, eye), -dot(zaxis, eye), 1.0f);
    return pOut;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM)
{
    // The input is copied before pOut is written, so pOut may be pV.
    const D3DXVECTOR4 v = *pV;
    const float(*m)[4] = pM->m;
    *pOut = D3DXVECTOR4(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + v.w * m[3][0],
                        v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + v.w * m[3][1],
                        v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + v.w * m[3][2],
                        v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + v.w * m[3][3]);
    return pOut;
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    // w = 1 brings in the fourth (translation) row.
    const D3DXVECTOR4 v(pV->x, pV->y, pV->z, 1.0f);
    D3DXVECTOR4 r;
    D3DXVec4Transform(&r, &v, pM);
    *pOut = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
    return pOut;
}

D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    const D3DXVECTOR3 v = *pV;
    const float(*m)[4] = pM->m;
    *pOut = D3DXVECTOR3(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                        v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]);
    return pOut;
}
