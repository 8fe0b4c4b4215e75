// Matrices in the row-vector convention (p' = p * M): 3x3, rotation rows, 4x4 float and double.
#pragma once

#include "math/Vector3.h"

#include <cstddef>

// Packed 3x3 floats, row after row.
struct Matrix3
{
    float m[3][3];

    Matrix3& setIdentity();
    Matrix3 transposed() const;
    // Row i multiplied by component i of v.
    Matrix3& scaleRows(const Vector3& v);
    // Row vector times matrix: out[i] = sum over r of v[r] * m[r][i]. out must not be in.
    void transform(const float* in, float* out) const;
    // Matrix times column vector: out[i] = sum over c of m[i][c] * v[c]. out must not be in.
    void transformColumn(const float* in, float* out) const;
    // Turns each row about the unit axis (ax, ay, az) by angle radians (right-hand rule).
    Matrix3& rotate(float ax, float ay, float az, float angle);
};
static_assert(sizeof(Matrix3) == 36);

// Three rotation rows, each a Vector3 followed by a float that is always 0; the first three
// rows of a Matrix4.
struct Matrix3x4
{
    struct Row
    {
        Vector3 v;
        float w;
    };
    Row rows[3];

    Vector3& operator[](int i) { return rows[i].v; }
    const Vector3& operator[](int i) const { return rows[i].v; }

    Matrix3x4& setIdentity();
    Matrix3x4& setRows(const Vector3& r0, const Vector3& r1, const Vector3& r2);
    Matrix3x4& setScale(const Vector3& s);
    // Rotation by angle about the unit axis n, right-hand rule for row vectors.
    Matrix3x4& setAxisAngle(const Vector3& n, float angle);
    Matrix3x4& setAxisAngle(float nx, float ny, float nz, float angle);
    // The same from the cosine and sine of the angle.
    Matrix3x4& setAxisCosSin(const Vector3& n, float c, float s);
    // Rotation turning direction a onto direction b (any lengths; identity for a zero one);
    // directions opposite up to rounding give a half turn about an axis perpendicular to them.
    Matrix3x4& setFromTo(const Vector3& a, const Vector3& b);
    Matrix3x4 transposed() const;
    Matrix3x4& transpose();
    Matrix3x4& scaleRows(float f);
    // this * diag(v).
    Matrix3x4& scaleColumns(const Vector3& v);
    Matrix3x4& scaleColumns(float x, float y, float z) { return scaleColumns(Vector3(x, y, z)); }
    // result = b * this (3x3 part; fourth floats 0). result may be this or b.
    void product(const Matrix3x4& b, Matrix3x4& result) const;
    // this = b * this.
    Matrix3x4& premultiply(const Matrix3x4& b);
    Matrix3x4& rotateX(float angle);
    Matrix3x4& rotateY(float angle);
    Matrix3x4& rotateZ(float angle);
    // this = axis-angle rotation * this.
    Matrix3x4& rotateAxis(const Vector3& n, float angle);
    Matrix3x4& rotateAxis(float nx, float ny, float nz, float angle) { return rotateAxis(Vector3(nx, ny, nz), angle); }
    // Row vector times the 3x3 part.
    Vector3 transform(const Vector3& p) const { return rows[0].v * p.x + rows[1].v * p.y + rows[2].v * p.z; }
};
static_assert(sizeof(Matrix3x4) == 48);
static_assert(offsetof(Matrix3x4, rows) == 0 && sizeof(Matrix3x4::Row) == 16);

Matrix3x4 scaleMatrix(const Vector3& s);
Matrix3x4 scaleMatrix(float x, float y, float z);
inline Vector3 transform(const Matrix3x4& m, const Vector3& p) { return m.transform(p); }

// Sixteen floats in the layout of the Direct3D matrix: rotation rows, translation row, 1.
struct Matrix4
{
    Matrix3x4 rot;
    Vector3 translation;
    float w;

    Matrix4();
    explicit Matrix4(const Vector3& t);
    // The rotation part of a matrix with zero translation.
    explicit Matrix4(const Matrix3x4& rotation);
    Matrix4(const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& t);

    // Rows 0 to 2 are the axes, row 3 the translation.
    Vector3& operator[](int i) { return i < 3 ? rot[i] : translation; }
    const Vector3& operator[](int i) const { return i < 3 ? rot[i] : translation; }
    float* data() { return &rot.rows[0].v.x; }
    const float* data() const { return &rot.rows[0].v.x; }

    Matrix4& setRotation(const Matrix4& o);
    // Normalizes the three axis rows (rows of length 1e-5 or less stay).
    Matrix4& normalizeRows();
    Matrix4& translate(const Vector3& v)
    {
        translation += v;
        return *this;
    }
    Matrix4& translate(float x, float y, float z) { return translate(Vector3(x, y, z)); }
    Matrix4& untranslate(const Vector3& v)
    {
        translation -= v;
        return *this;
    }
    Matrix4 translated(const Vector3& v) const;
    Matrix4 untranslated(const Vector3& v) const;
    Matrix4& scale(float f);
    Matrix4& scale(const Vector3& v);
    Matrix4& scale(float x, float y, float z) { return scale(Vector3(x, y, z)); }

    Vector3 transformPoint(const Vector3& p) const { return rot.transform(p) + translation; }
    void transformPointInPlace(Vector3& p) const { p = transformPoint(p); }

    Matrix4 operator*(const Matrix4& o) const;
    Matrix4& operator*=(const Matrix4& o) { return *this = *this * o; }

    // Inverse of a rotation plus translation (the rotation is transposed).
    Matrix4 inverseRigid() const;
    Matrix4& invertRigid() { return *this = inverseRigid(); }
    // General inverse; a singular matrix gives the identity.
    Matrix4 inverse() const;
    Matrix4& invert() { return *this = inverse(); }
    // this * inverseRigid(o).
    Matrix4 multipliedInverseRigid(const Matrix4& o) const { return *this * o.inverseRigid(); }
    Matrix4& multiplyInverseRigid(const Matrix4& o) { return *this = multipliedInverseRigid(o); }

    Matrix4& orthonormalizeXY();
    Matrix4& orthonormalizeXZ();
    Matrix4& orthonormalizeYX();
    Matrix4& orthonormalizeYZ();
    Matrix4& orthonormalizeZX();
    Matrix4& orthonormalizeZY();
    Matrix4& orthogonalizeAroundY();
};
static_assert(sizeof(Matrix4) == 64);
static_assert(offsetof(Matrix4, rot) == 0 && offsetof(Matrix4, translation) == 48 && offsetof(Matrix4, w) == 60);

// Sixteen doubles, row after row, in the same convention as Matrix4.
struct Matrix4d
{
    double m[4][4];

    // out = b * a. out may be a or b.
    static void multiply(const Matrix4d& a, const Matrix4d& b, Matrix4d& out);
    // Homogeneous image of the row vector (x, y, z, 1): four floats.
    void transform(float x, float y, float z, float out[4]) const;
    // Inverse into out (which may be this). A singular matrix, or one whose inverse is not
    // finite, gives the identity.
    void inverse(Matrix4d& out) const;
    void setIdentity();
};
static_assert(sizeof(Matrix4d) == 128);

inline constexpr Matrix3x4 identityMatrix3x4{{{Vector3(1.0f, 0.0f, 0.0f), 0.0f},
                                             {Vector3(0.0f, 1.0f, 0.0f), 0.0f},
                                             {Vector3(0.0f, 0.0f, 1.0f), 0.0f}}};
inline constexpr Matrix3x4 zeroMatrix3x4{{{Vector3(), 0.0f}, {Vector3(), 0.0f}, {Vector3(), 0.0f}}};
