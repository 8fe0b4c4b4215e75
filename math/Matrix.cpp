// Matrix operations; Matrix4 products and general inverses go through the utility library.
#include "math/Matrix.h"

#include "math/DirectionTurn.h"
#include "math/MathConstants.h"
#include "platform/d3dx/d3dx8math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// ---- Matrix3 ----

Matrix3& Matrix3::setIdentity()
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
    return *this;
}

Matrix3 Matrix3::transposed() const
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
    return r;
}

// Multiplying row i by v[i] is diag(v) * this, so under p' = p * M it scales input component i
// before the rows are summed.
Matrix3& Matrix3::scaleRows(const Vector3& v)
{
    const float s[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] *= s[i];
    return *this;
}

// Each input component weights one row: in = (1, 0, 0) gives row 0, and in = (0, 2, 0) gives twice
// row 1.
void Matrix3::transform(const float* in, float* out) const
{
    for (int i = 0; i < 3; ++i) out[i] = m[0][i] * in[0] + m[1][i] * in[1] + m[2][i] * in[2];
}

// The transpose of transform: in = (1, 0, 0) gives column 0, that is (m[0][0], m[1][0], m[2][0]).
void Matrix3::transformColumn(const float* in, float* out) const
{
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

Matrix3& Matrix3::rotate(float ax, float ay, float az, float angle)
{
    const float c = mathf::cos(angle), s = mathf::sin(angle), g = 1.0f - c;
    // Each row is turned as a vector by the right-hand axis-angle matrix. Axis (0, 0, 1) and angle
    // pi/2 give c = 0, s = 1, g = 1, and turn a row (1, 0, 0) into (0, 1, 0). The axis is not
    // normalized here.
    for (auto& row : m)
    {
        // The old components are copied first because each new one reads all three.
        const float x = row[0], y = row[1], z = row[2];
        row[0] = x * (c + g * ax * ax) + y * (g * ax * ay - az * s) + z * (g * ax * az + ay * s);
        row[1] = x * (g * ax * ay + az * s) + y * (c + g * ay * ay) + z * (g * ay * az - ax * s);
        row[2] = x * (g * ax * az - ay * s) + y * (g * ay * az + ax * s) + z * (c + g * az * az);
    }
    return *this;
}

// ---- Matrix3x4 ----

Matrix3x4& Matrix3x4::setIdentity()
{
    return *this = identityMatrix3x4;
}

Matrix3x4& Matrix3x4::setRows(const Vector3& r0, const Vector3& r1, const Vector3& r2)
{
    // Every row's fourth float is set to 0, which keeps the Matrix3x4 invariant for any matrix
    // built through setRows.
    rows[0] = {r0, 0.0f};
    rows[1] = {r1, 0.0f};
    rows[2] = {r2, 0.0f};
    return *this;
}

Matrix3x4& Matrix3x4::setScale(const Vector3& s)
{
    return setRows(Vector3(s.x, 0.0f, 0.0f), Vector3(0.0f, s.y, 0.0f), Vector3(0.0f, 0.0f, s.z));
}

Matrix3x4 scaleMatrix(const Vector3& s)
{
    Matrix3x4 m;
    m.setScale(s);
    return m;
}

Matrix3x4 scaleMatrix(float x, float y, float z)
{
    return scaleMatrix(Vector3(x, y, z));
}

Matrix3x4& Matrix3x4::setAxisCosSin(const Vector3& n, float c, float s)
{
    // The rows are the columns of the right-hand rotation, so p * M turns p. With n = (0, 0, 1), c
    // = 0 and s = 1, row 0 is (0, 1, 0), sending (1, 0, 0) to (0, 1, 0). n must already be unit,
    // and c and s are not checked against each other.
    const float g = 1.0f - c;
    const float nx = n.x, ny = n.y, nz = n.z;
    return setRows(Vector3(c + g * nx * nx, g * nx * ny + s * nz, g * nx * nz - s * ny),
                   Vector3(g * ny * nx - s * nz, c + g * ny * ny, g * ny * nz + s * nx),
                   Vector3(g * nz * nx + s * ny, g * nz * ny - s * nx, c + g * nz * nz));
}

Matrix3x4& Matrix3x4::setAxisAngle(const Vector3& n, float angle)
{
    return setAxisCosSin(n, mathf::cos(angle), mathf::sin(angle));
}

Matrix3x4& Matrix3x4::setAxisAngle(float nx, float ny, float nz, float angle)
{
    return setAxisAngle(Vector3(nx, ny, nz), angle);
}

Matrix3x4& Matrix3x4::setFromTo(const Vector3& a, const Vector3& b)
{
    // The axis comes from the cross product in double: in float, that of nearly opposite
    // directions is rounding noise and not perpendicular to them.
    const DirectionTurn t = turnBetween(a, b);
    if (t.angle == 0.0) return *this = identityMatrix3x4;
    const Vector3 n(static_cast<float>(t.axis[0]), static_cast<float>(t.axis[1]), static_cast<float>(t.axis[2]));
    // The half turn uses exactly -1 and 0 rather than the cosine and sine of the double angle, so
    // no rounding residue of the sine enters the off-diagonal terms.
    if (t.halfTurn) return setAxisCosSin(n, -1.0f, 0.0f);
    // The cosine and sine are taken in double and rounded to float once each.
    return setAxisCosSin(n, static_cast<float>(std::cos(t.angle)), static_cast<float>(std::sin(t.angle)));
}

Matrix3x4 Matrix3x4::transposed() const
{
    Matrix3x4 r = *this;
    return r.transpose();
}

Matrix3x4& Matrix3x4::transpose()
{
    std::swap(rows[0].v.y, rows[1].v.x);
    std::swap(rows[0].v.z, rows[2].v.x);
    std::swap(rows[1].v.z, rows[2].v.y);
    return *this;
}

Matrix3x4& Matrix3x4::scaleRows(float f)
{
    for (Row& r : rows) r.v *= f;
    return *this;
}

Matrix3x4& Matrix3x4::scaleColumns(const Vector3& v)
{
    // Component j of every row is multiplied by v[j], giving this * diag(v): the outputs are
    // scaled, not the inputs.
    for (Row& r : rows) r.v.set(r.v.x * v.x, r.v.y * v.y, r.v.z * v.z);
    return *this;
}

void Matrix3x4::product(const Matrix3x4& b, Matrix3x4& result) const
{
    // Row i of b * this is b's row i taken as a row vector through this.
    const Vector3 r0 = transform(b[0]), r1 = transform(b[1]), r2 = transform(b[2]);
    // All three rows are computed before any is written, which lets result alias this or b.
    result.setRows(r0, r1, r2);
}

Matrix3x4& Matrix3x4::premultiply(const Matrix3x4& b)
{
    // In row-vector order, p * (b * this) applies b first, so a premultiplied turn acts before the
    // existing rotation.
    product(b, *this);
    return *this;
}

Matrix3x4& Matrix3x4::rotateX(float angle)
{
    const float c = mathf::cos(angle), s = mathf::sin(angle);
    Matrix3x4 r;
    // For row vectors this turns by -angle in the right-hand sense. Angle pi/2 sends (0, 1, 0) to
    // (0, 0, -1), whereas setAxisAngle about (1, 0, 0) sends it to (0, 0, 1). rotateY and rotateZ
    // follow the same sign.
    r.setRows(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, c, -s), Vector3(0.0f, s, c));
    return premultiply(r);
}

Matrix3x4& Matrix3x4::rotateY(float angle)
{
    const float c = mathf::cos(angle), s = mathf::sin(angle);
    Matrix3x4 r;
    r.setRows(Vector3(c, 0.0f, s), Vector3(0.0f, 1.0f, 0.0f), Vector3(-s, 0.0f, c));
    return premultiply(r);
}

Matrix3x4& Matrix3x4::rotateZ(float angle)
{
    const float c = mathf::cos(angle), s = mathf::sin(angle);
    Matrix3x4 r;
    r.setRows(Vector3(c, -s, 0.0f), Vector3(s, c, 0.0f), Vector3(0.0f, 0.0f, 1.0f));
    return premultiply(r);
}

Matrix3x4& Matrix3x4::rotateAxis(const Vector3& n, float angle)
{
    Matrix3x4 r;
    r.setAxisAngle(n, angle);
    return premultiply(r);
}

// ---- Matrix4 ----

namespace
{
D3DXMATRIX toD3DX(const Matrix4& m)
{
    D3DXMATRIX r;
    // The static_asserts fix Matrix4 as sixteen contiguous floats in the order of D3DXMATRIX, so a
    // flat copy converts both ways.
    std::memcpy(&r.m[0][0], m.data(), sizeof(float) * 16);
    return r;
}

Matrix4 fromD3DX(const D3DXMATRIX& d)
{
    Matrix4 r;
    std::memcpy(r.data(), &d.m[0][0], sizeof(float) * 16);
    return r;
}
} // namespace

Matrix4::Matrix4() : rot(identityMatrix3x4), translation(), w(1.0f) {}

Matrix4::Matrix4(const Vector3& t) : rot(identityMatrix3x4), translation(t), w(1.0f) {}

Matrix4::Matrix4(const Matrix3x4& rotation) : rot(rotation), translation(), w(1.0f) {}

Matrix4::Matrix4(const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& t) : translation(t), w(1.0f)
{
    rot.setRows(x, y, z);
}

Matrix4& Matrix4::setRotation(const Matrix4& o)
{
    for (int i = 0; i < 3; ++i) rot[i] = o.rot[i];
    return *this;
}

Matrix4& Matrix4::normalizeRows()
{
    for (int i = 0; i < 3; ++i) rot[i].normalize();
    return *this;
}

Matrix4 Matrix4::translated(const Vector3& v) const
{
    Matrix4 r = *this;
    r.translation += v;
    return r;
}

Matrix4 Matrix4::untranslated(const Vector3& v) const
{
    Matrix4 r = *this;
    r.translation -= v;
    return r;
}

Matrix4& Matrix4::scale(float f)
{
    // Scaling the rows and the translation by f is this * diag(f, f, f, 1), so every transformed
    // point is scaled by f.
    rot.scaleRows(f);
    translation *= f;
    return *this;
}

Matrix4& Matrix4::scale(const Vector3& v)
{
    rot.scaleColumns(v);
    translation.set(translation.x * v.x, translation.y * v.y, translation.z * v.z);
    return *this;
}

Matrix4 Matrix4::operator*(const Matrix4& o) const
{
    const D3DXMATRIX a = toD3DX(*this), b = toD3DX(o);
    D3DXMATRIX r;
    // D3DXMatrixMultiply gives a * b, so under p' = p * M the result applies this first and then
    // o.
    D3DXMatrixMultiply(&r, &a, &b);
    return fromD3DX(r);
}

Matrix4 Matrix4::inverseRigid() const
{
    Matrix4 r;
    // This holds only for orthonormal rotation rows, whose transpose is their inverse. From p' = p
    // * R + t follows p = p' * R^T - t * R^T, which gives the new translation.
    r.rot = rot.transposed();
    r.translation = r.rot.transform(-translation);
    return r;
}

Matrix4 Matrix4::inverse() const
{
    const D3DXMATRIX a = toD3DX(*this);
    D3DXMATRIX r;
    // D3DXMatrixInverse returns null for a singular matrix, and that case becomes the identity.
    if (!D3DXMatrixInverse(&r, nullptr, &a)) return Matrix4();
    return fromD3DX(r);
}

namespace
{
// out1 = a1 x b1, then out2 = a2 x b2, then all three rows normalized.
Matrix4& rebuild(Matrix4& m, int a1, int b1, int out1, int a2, int b2, int out2)
{
    // The second cross product reads the row written by the first, so the order of the two steps
    // decides which rows keep their direction.
    m.rot[out1] = m.rot[a1].cross(m.rot[b1]);
    m.rot[out2] = m.rot[a2].cross(m.rot[b2]);
    return m.normalizeRows();
}
} // namespace

// The first letter names the row whose direction is kept, the second the row kept in its plane. In
// XY, z = x × y and then y = z × x, so y becomes the part of the old y perpendicular to x.
Matrix4& Matrix4::orthonormalizeXY() { return rebuild(*this, 0, 1, 2, 2, 0, 1); }
Matrix4& Matrix4::orthonormalizeXZ() { return rebuild(*this, 2, 0, 1, 0, 1, 2); }
Matrix4& Matrix4::orthonormalizeYX() { return rebuild(*this, 0, 1, 2, 1, 2, 0); }
Matrix4& Matrix4::orthonormalizeYZ() { return rebuild(*this, 1, 2, 0, 0, 1, 2); }
Matrix4& Matrix4::orthonormalizeZX() { return rebuild(*this, 2, 0, 1, 1, 2, 0); }
Matrix4& Matrix4::orthonormalizeZY() { return rebuild(*this, 1, 2, 0, 2, 0, 1); }

Matrix4& Matrix4::orthogonalizeAroundY()
{
    Vector3& x = rot[0];
    // y is used as is and never normalized. The projection removes z's component along y exactly
    // only when y has unit length.
    const Vector3& y = rot[1];
    Vector3& z = rot[2];
    z -= y * z.dot(y);
    z = z.normalizedSafe();
    // These two cross products build a right-handed frame around the unchanged y. Both new rows
    // are unit only when y is unit.
    x = y.cross(z);
    z = x.cross(y);
    return *this;
}

// ---- Matrix4d ----

void Matrix4d::setIdentity()
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

void Matrix4d::multiply(const Matrix4d& a, const Matrix4d& b, Matrix4d& out)
{
    // Each entry is b's row i times a's column j, so r = b * a. Building it in a local lets out
    // alias a or b.
    Matrix4d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = b.m[i][0] * a.m[0][j] + b.m[i][1] * a.m[1][j] + b.m[i][2] * a.m[2][j] + b.m[i][3] * a.m[3][j];
    out = r;
}

void Matrix4d::transform(float x, float y, float z, float out[4]) const
{
    // The fourth column is included and w is not divided out. Each component is summed in double
    // and then rounded once to float.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(x * m[0][i] + y * m[1][i] + z * m[2][i] + m[3][i]);
}

namespace
{
bool isPositiveZero(double v)
{
    // This is a bit test, so only +0.0 passes: -0.0 and NaN send the matrix to the general path.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0;
}

double det3(const double a[4][4])
{
    // This is a cofactor expansion of the upper-left 3x3 along row 0; for an affine matrix it
    // equals the full 4x4 determinant.
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Determinants this small (about 2^-1042, either sign) count as singular.
constexpr double singularLimit = 0x1p-1042;
} // namespace

void Matrix4d::inverse(Matrix4d& out) const
{
    const double(*a)[4] = m;
    Matrix4d r;
    double det;
    // In the affine case, with last column exactly (+0, +0, +0, 1), the inverse is the 3x3 inverse
    // A^-1 plus the translation row -t * A^-1.
    if (isPositiveZero(a[0][3]) && isPositiveZero(a[1][3]) && isPositiveZero(a[2][3]) && a[3][3] == 1.0)
    {
        det = det3(a);
        // The test is a negated >=, so a NaN determinant, which compares false, also gives the
        // identity. The limit is a subnormal double.
        if (!(std::fabs(det) >= singularLimit))
        {
            out.setIdentity();
            return;
        }
        // Each entry below is a transposed cofactor times 1/det; for example, r[0][0] is the minor
        // of rows and columns 1 to 2.
        const double k = 1.0 / det;
        r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * k;
        r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
        r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
        r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * k;
        r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
        r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
        r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * k;
        r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
        r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
        for (int j = 0; j < 3; ++j)
            r.m[3][j] = -(a[3][0] * r.m[0][j] + a[3][1] * r.m[1][j] + a[3][2] * r.m[2][j]);
        r.m[0][3] = r.m[1][3] = r.m[2][3] = 0.0;
        r.m[3][3] = 1.0;
    }
    else
    {
        // The returned value is treated as the determinant, and a tiny or non-finite one gives the
        // identity.
        det = platform::invert4x4(a, r.m, singularLimit);
        if (!(std::fabs(det) >= singularLimit) || !std::isfinite(det))
        {
            out.setIdentity();
            return;
        }
    }
    // Overflow in the cofactors (huge or NaN entries) must not leak out either.
    for (auto& row : r.m)
        for (double v : row)
            if (!std::isfinite(v))
            {
                out.setIdentity();
                return;
            }
    // out is written only here, after every read of a, so out may be this.
    out = r;
}
