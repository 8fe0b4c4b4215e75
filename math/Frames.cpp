// Frames, axis turns, view planes, oriented boxes, triangle clipping, torus and jitter.
#include "math/Frames.h"

#include "math/MathConstants.h"
#include "platform/d3dx/d3dx8math.h"
#include "platform/win32/debug.h"

#include <chrono>
#include <cmath>

void crossNormalized(Vector3& out, const Vector3& a, const Vector3& b)
{
    // The cross product is taken before normalizing, so swapping a and b flips the resulting
    // normal.
    out = a.cross(b).normalized();
}

void normalize3(float* v)
{
    // Only the first three floats are divided by their Euclidean length; a fourth float, where
    // callers pass one, is left as it is.
    const float l = mathf::sqrt(v[0] * v[0] + (v[1] * v[1] + v[2] * v[2]));
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
}

void addVector4(float* dst, const float* src)
{
    for (int i = 0; i < 4; ++i) dst[i] += src[i];
}

Plane triangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    Plane p;
    // The normal is (p1 - p0) x (p2 - p0), and d is set to 0, so the plane passes through the
    // origin rather than through the triangle.
    crossNormalized(p.normal, p1 - p0, p2 - p0);
    p.d = 0.0f;
    return p;
}

float distancePointSegment(const Vector3& p, const Vector3& a, const Vector3& b)
{
    const Vector3 ab = b - a;
    const float l2 = ab.lengthSquared();
    // A zero-length or NaN segment fails this test and falls back to the distance from a.
    if (!(l2 > 0.0f)) return (p - a).length();
    // The projection parameter is clamped to the segment: a = 0, b = (2,0,0), p = (3,1,0) give t =
    // 6 / 4 = 1.5, clamped to 1, so the distance is sqrt(2).
    float t = (p - a).dot(ab) / l2;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return (p - (a + ab * t)).length();
}

double performanceSeconds()
{
    // The steady clock never goes backwards, but its epoch is unspecified, so only the difference
    // between two readings means anything.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

// ---- view-space planes ----

Plane frustumLeftPlane(float angle)
{
    // The angle spans the whole view, so each side plane leans by half of it; the normals are not
    // unit length.
    const float t = mathf::tan(angle / 2.0f);
    return Plane(-1.0f, 0.0f, -t, 0.0f);
}

Plane frustumRightPlane(float angle)
{
    const float t = mathf::tan(angle / 2.0f);
    return Plane(1.0f, 0.0f, -t, 0.0f);
}

Plane frustumTopPlane(float angle)
{
    const float t = mathf::tan(angle / 2.0f);
    return Plane(0.0f, 1.0f, -t, 0.0f);
}

Plane frustumBottomPlane(float angle)
{
    const float t = mathf::tan(angle / 2.0f);
    return Plane(0.0f, -1.0f, -t, 0.0f);
}

Plane farPlane(float distance)
{
    Plane p;
    p.normal.set(0.0f, 0.0f, 1.0f);
    // With normal +z and d = -distance, normal·p + d is zero on z = distance and positive beyond
    // it.
    p.d = -distance;
    return p;
}

Plane nearPlane(float distance)
{
    Plane p;
    p.normal.set(0.0f, 0.0f, -1.0f);
    // This mirrors farPlane: with normal -z and d = distance, normal·p + d is zero on z = distance
    // and positive nearer the eye.
    p.d = distance;
    return p;
}

// ---- frames from a direction ----

namespace
{
void setRows3(Matrix3x4& m, const Vector3& r0, const Vector3& r1, const Vector3& r2)
{
    m[0] = r0;
    m[1] = r1;
    m[2] = r2;
}
} // namespace

void basisFromDirection(const Vector3& dir, Matrix3x4& m)
{
    const Vector3 v = dir.normalized();
    Vector3 r0, r2;
    // Row 1 is the unit direction; the reference axis switches from x to z when the direction is
    // within about 8 degrees of x, where its cross product with x would be short.
    if (mathf::fabs(v.x) < 0.99f)
    {
        r2 = Vector3(1.0f, 0.0f, 0.0f).cross(v).normalized();
        r0 = v.cross(r2).normalized();
    }
    else
    {
        // Row 2 = row 0 x row 1 keeps this branch right-handed like the main one.
        r0 = v.cross(Vector3(0.0f, 0.0f, 1.0f)).normalized();
        r2 = r0.cross(v).normalized();
    }
    setRows3(m, r0, v, r2);
}

void basisFromDirectionZ(const Vector3& dir, Matrix3x4& m)
{
    const Vector3 v = dir.normalized();
    Vector3 r0, r1;
    // Same scheme as basisFromDirection, but row 2 is the direction and y is the reference axis,
    // switching to x near the vertical.
    if (mathf::fabs(v.y) < 0.99f)
    {
        r0 = Vector3(0.0f, 1.0f, 0.0f).cross(v).normalized();
        r1 = v.cross(r0).normalized();
    }
    else
    {
        r1 = v.cross(Vector3(1.0f, 0.0f, 0.0f)).normalized();
        r0 = r1.cross(v).normalized();
    }
    setRows3(m, r0, r1, v);
}

void basisFromDirectionFlat(const Vector3& dir, Matrix3x4& m)
{
    const Vector3 v = dir.normalized();
    Vector3 r0, r1;
    if (mathf::fabs(v.y) < 0.98f)
    {
        // (-z, 0, x) is horizontal and perpendicular to the direction, since their dot product -xz
        // + zx is zero; the 0.98 threshold switches to the x reference near the vertical.
        r0 = Vector3(-v.z, 0.0f, v.x).normalized();
        r1 = v.cross(r0).normalized();
    }
    else
    {
        r1 = v.cross(Vector3(1.0f, 0.0f, 0.0f)).normalized();
        r0 = r1.cross(v).normalized();
    }
    setRows3(m, r0, r1, v);
}

void basisColumnsFromDirection(const Vector3& dir, Matrix3x4& m)
{
    const Vector3 c0 = dir.normalized();
    const Vector3 c2 = c0.cross(Vector3(0.0f, 1.0f, 0.0f)).normalized();
    const Vector3 c1 = c2.cross(c0).normalized();
    // The frame is built as columns and stored transposed, so the direction becomes the first
    // column.
    setRows3(m, Vector3(c0.x, c1.x, c2.x), Vector3(c0.y, c1.y, c2.y), Vector3(c0.z, c1.z, c2.z));
}

void headingBasis(const Matrix3x4& src, Matrix3x4& out)
{
    const Vector3 x = src[0];
    // Row 0 keeps only the heading of src's row 0 in the x-z plane; y x (x, 0, z) = (z, 0, -x) is
    // also horizontal, so row 2, the cross product of the two, comes out as world up (0, 1, 0).
    const Vector3 r0 = Vector3(x.x, 0.0f, x.z).divided(mathf::sqrt(x.x * x.x + x.z * x.z));
    const Vector3 r1 = Vector3(0.0f, 1.0f, 0.0f).cross(r0).normalized();
    const Vector3 r2 = r0.cross(r1).normalized();
    setRows3(out, r0, r1, r2);
}

// ---- turns about an arbitrary axis ----

namespace
{
// An axis with zero x and y (either sign of zero) is a z axis.
bool isZAxis(const Vector3& a)
{
    // Negative zero compares equal to zero, so (-0, 0, z) also takes this path.
    return a.x == 0.0f && a.y == 0.0f;
}

struct AxisFrame
{
    // e1 and e2 span the plane of the turn and e3 is the unit axis; together they form a
    // right-handed orthonormal frame.
    double e1[3], e2[3], e3[3];
};

// The frame e1, e2, e3 of a general axis, computed in double so tiny x and y do not underflow.
AxisFrame axisFrame(const Vector3& a)
{
    const double ax = a.x, ay = a.y, az = a.z;
    const double r2 = ax * ax + ay * ay;
    const double r = std::sqrt(r2);
    const double L = std::sqrt(r2 + az * az);
    const double k = 1.0 / (r * L);
    // e2 = (-ay, ax, 0) / r is horizontal and e1 = e2 x e3; for a = (1, 0, 1), r = 1 and L =
    // sqrt(2) give e1 = (0.707, 0, -0.707), e2 = (0, 1, 0), e3 = (0.707, 0, 0.707).
    return AxisFrame{{ax * az * k, ay * az * k, -r2 * k}, {-ay / r, ax / r, 0.0}, {ax / L, ay / L, az / L}};
}
} // namespace

void rotateAroundAxis(Vector3& v, const Vector3& axis, float sine, float cosine)
{
    if (isZAxis(axis))
    {
        // A downward axis turns the other way round.
        const float s = axis.z < 0.0f ? -sine : sine;
        // This is a plain turn in the x-y plane, counter-clockwise seen from +z when the axis
        // points up.
        v.set(cosine * v.x - s * v.y, s * v.x + cosine * v.y, v.z);
        return;
    }
    const AxisFrame f = axisFrame(axis);
    const double p[3] = {v.x, v.y, v.z};
    // v is written in the axis frame: u1 and u2 lie in the plane of the turn, and u3 lies along
    // the axis and is kept as is.
    const double u1 = p[0] * f.e1[0] + p[1] * f.e1[1] + p[2] * f.e1[2];
    const double u2 = p[0] * f.e2[0] + p[1] * f.e2[1] + p[2] * f.e2[2];
    const double u3 = p[0] * f.e3[0] + p[1] * f.e3[1] + p[2] * f.e3[2];
    const double c = cosine, s = sine;
    // The in-plane pair is turned by the given sine and cosine; a pair that is not of unit length
    // also scales this in-plane part.
    const double w1 = c * u1 - s * u2;
    const double w2 = s * u1 + c * u2;
    v.set(static_cast<float>(w1 * f.e1[0] + w2 * f.e2[0] + u3 * f.e3[0]),
          static_cast<float>(w1 * f.e1[1] + w2 * f.e2[1] + u3 * f.e3[1]),
          static_cast<float>(w1 * f.e1[2] + w2 * f.e2[2] + u3 * f.e3[2]));
}

void rotateAroundAxisDegrees(Vector3& v, const Vector3& axis, float degrees)
{
    // The angle is converted in double before sin and cos, then narrowed to float for the shared
    // turn.
    const double a = degrees * degToRad;
    rotateAroundAxis(v, axis, static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)));
}

Vector3 axisNormal1(const Vector3& axis)
{
    // A z axis gets the fixed x and y normals, matching the plane of the turn used on that path.
    if (isZAxis(axis)) return Vector3(1.0f, 0.0f, 0.0f);
    const AxisFrame f = axisFrame(axis);
    return Vector3(static_cast<float>(f.e1[0]), static_cast<float>(f.e1[1]), static_cast<float>(f.e1[2]));
}

Vector3 axisNormal2(const Vector3& axis)
{
    if (isZAxis(axis)) return Vector3(0.0f, 1.0f, 0.0f);
    const AxisFrame f = axisFrame(axis);
    return Vector3(static_cast<float>(f.e2[0]), static_cast<float>(f.e2[1]), static_cast<float>(f.e2[2]));
}

namespace
{
void rotateTwoRows(Matrix3x4& frame, int axisRow, int first, int second, float degrees)
{
    // The axis row is copied first, so both rows turn about the same fixed axis.
    const Vector3 axis = frame[axisRow];
    rotateAroundAxisDegrees(frame[first], axis, degrees);
    rotateAroundAxisDegrees(frame[second], axis, degrees);
}

// Turns rows first and second about row axisRow by a sine and cosine pair of any length and
// normalizes them again. A zero pair has no direction; it counts as no turn.
void turnRows(Matrix3x4& m, int axisRow, int first, int second, float sine, float cosine)
{
    // A zero pair would collapse both rows onto their axis components; a cosine of 1 makes it the
    // identity turn.
    if (sine == 0.0f && cosine == 0.0f) cosine = 1.0f;
    const Vector3 axis = m[axisRow];
    rotateAroundAxis(m[first], axis, sine, cosine);
    rotateAroundAxis(m[second], axis, sine, cosine);
    // Renormalizing removes the scale a non-unit pair adds, so callers can pass raw coordinates
    // such as (x, -y) in place of a sine and cosine.
    normalize3(m[first].data());
    normalize3(m[second].data());
}
} // namespace

void rotateFrameAboutX(Matrix3x4& frame, float degrees)
{
    // Rows 1 and 2 turn about row 0; the next two functions turn rows 0 and 2 about row 1, and
    // rows 0 and 1 about row 2.
    rotateTwoRows(frame, 0, 1, 2, degrees);
}

void rotateFrameAboutY(Matrix3x4& frame, float degrees)
{
    rotateTwoRows(frame, 1, 0, 2, degrees);
}

void rotateFrameAboutZ(Matrix3x4& frame, float degrees)
{
    rotateTwoRows(frame, 2, 0, 1, degrees);
}

void orientationFromDirection(const float dir[4], Matrix4& out)
{
    float d[4] = {dir[0], dir[1], dir[2], dir[3]};
    // All four components, w included, are divided by the length of x, y and z.
    const float l = mathf::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d) c /= l;
    const float x = d[0], y = d[1], z = d[2];
    // h is the length of the direction in the x-y plane; each pair below sets an angle by its
    // ratio, so no trigonometric function is called.
    const float h = mathf::sqrt(x * x + y * y);
    out = Matrix4();
    turnRows(out.rot, 2, 0, 1, x, -y);
    turnRows(out.rot, 0, 1, 2, h, z);
    // E.g. dir = (0, 0, 1, 0) gives x = y = h = 0: the first and third pairs are zero and count as
    // no turn, and the second pair (0, 1) is also no turn, so out stays as Matrix4() builds it.
    turnRows(out.rot, 2, 0, 1, -y, x);
}

void turnFrameTowards(const float dir[4], const Matrix4& m, Matrix4& frame)
{
    D3DXMATRIX dm, t;
    for (int i = 0; i < 4; ++i)
    {
        const Vector3& row = m[i];
        dm.m[i][0] = row.x;
        dm.m[i][1] = row.y;
        dm.m[i][2] = row.z;
        // Row i is copied with its w in the fourth column; row 3 is the translation with m.w.
        dm.m[i][3] = i < 3 ? m.rot.rows[i].w : m.w;
    }
    D3DXMatrixTranspose(&t, &dm);
    const D3DXVECTOR4 v(dir[0], dir[1], dir[2], dir[3]);
    D3DXVECTOR4 q;
    // D3DX transforms a row vector, so multiplying by the transpose makes component i equal to row
    // i of m dotted with dir.
    D3DXVec4Transform(&q, &v, &t);
    const float l = mathf::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    q = D3DXVECTOR4(q.x / l, q.y / l, q.z / l, q.w / l);
    // The vector is normalized by the length of x, y and z only, with w divided too; h is its
    // length in the x-z plane.
    const float h = mathf::sqrt(q.x * q.x + q.z * q.z);
    // The first turn is about row 1 by the pair (q.x, q.z), the second about row 0 by (-q.y, h);
    // the pairs need not be unit length because turnRows renormalizes.
    turnRows(frame.rot, 1, 0, 2, q.x, q.z);
    turnRows(frame.rot, 0, 1, 2, -q.y, h);
    // The fourth column and the translation are cleared, leaving only the turned rotation.
    for (auto& row : frame.rot.rows) row.w = 0.0f;
    frame.translation.setZero();
}

// ---- oriented boxes ----

bool orientedBoxesIntersect(const Box3& boxA, const Matrix4& mA, const Box3& boxB, const Matrix4& mB)
{
    const Vector3 hA(boxA.sizeX() / 2.0f, boxA.sizeY() / 2.0f, boxA.sizeZ() / 2.0f);
    const Vector3 hB(boxB.sizeX() / 2.0f, boxB.sizeY() / 2.0f, boxB.sizeZ() / 2.0f);
    // Each frame is moved to its box's centre, rotated by its own matrix, so both boxes become
    // centred with the half sizes above.
    const Matrix4 frameA = mA.translated(mA.rot.transform(boxA.center()));
    const Matrix4 frameB = mB.translated(mB.rot.transform(boxB.center()));
    // frameB times the rigid inverse of frameA places B in A's frame, which is the form obbOverlap
    // expects.
    return obbOverlap(frameB * frameA.inverseRigid(), hA, hB);
}

namespace
{
float comp(const Vector3& v, int i)
{
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
} // namespace

bool obbOverlap(const Matrix4& rel, const Vector3& a3, const Vector3& b3)
{
    // B[i][j] = A's axis i . B's axis j: row j of rel holds B's axis j in A's frame.
    float B[3][3], absB[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            B[i][j] = comp(rel.rot[j], i);
            // The small bias on each absolute term keeps nearly parallel edges, whose cross axes
            // are almost zero, from showing a separation caused only by rounding.
            absB[i][j] = std::fabs(B[i][j]) + 1e-6f;
        }
    const float T[3] = {rel.translation.x, rel.translation.y, rel.translation.z};
    const float a[3] = {a3.x, a3.y, a3.z};
    const float b[3] = {b3.x, b3.y, b3.z};

    const auto separatedOnA = [&](int i) {
        // Along A's axis i, B's half sizes project through absB; a centre offset beyond the sum of
        // both projections separates the boxes.
        return std::fabs(T[i]) > a[i] + b[0] * absB[i][0] + b[1] * absB[i][1] + b[2] * absB[i][2];
    };
    const auto separatedOnB = [&](int j) {
        // Along B's axis j, the offset is first projected onto that axis through column j of B.
        return std::fabs(T[0] * B[0][j] + T[1] * B[1][j] + T[2] * B[2][j]) >
               b[j] + a[0] * absB[0][j] + a[1] * absB[1][j] + a[2] * absB[2][j];
    };
    if (separatedOnA(0) || separatedOnB(0) || separatedOnA(1) || separatedOnA(2) || separatedOnB(1) ||
        separatedOnB(2))
        return false;
    // These are the nine axes A_i x B_j, one per pair of edges; any separating axis means no
    // overlap, and passing all fifteen tests means the boxes overlap.
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float dist = std::fabs(T[i2] * B[i1][j] - T[i1] * B[i2][j]);
            const float radius = a[i1] * absB[i2][j] + a[i2] * absB[i1][j] + b[j1] * absB[i][j2] + b[j2] * absB[i][j1];
            if (dist > radius) return false;
        }
    }
    return true;
}

// ---- triangle clipping ----

bool clipVertexToPlane(Vector3& vertex, int8_t& flag, const Plane& plane)
{
    // flag caches each vertex's result (0 untested, 1 kept, -1 already moved), so a vertex shared
    // by several triangles is tested and moved only once.
    if (flag > 0) return false;
    if (flag < 0) return true;
    const float d = plane.distance(vertex);
    // A distance of 0 or NaN fails the test, so such a vertex counts as kept.
    if (!(d > 0.0f))
    {
        flag = 1;
        return false;
    }
    flag = -1;
    // Subtracting normal * distance moves the vertex onto the plane; it lands exactly on the plane
    // only when the normal has unit length.
    vertex -= plane.normal * d;
    return true;
}

void clipTrianglesByPlane(std::vector<Vector3>& vertices, std::vector<uint16_t>& indices, const Plane& plane)
{
    // There is one flag per vertex, fresh for each plane and shared by every triangle that uses
    // the vertex.
    std::vector<int8_t> flags(vertices.size(), 0);
    std::vector<uint16_t> kept;
    const size_t triangles = indices.size() / 3;
    kept.reserve(triangles * 3);
    for (size_t t = 0; t < triangles; ++t)
    {
        const uint16_t* tri = &indices[t * 3];
        // A triangle with an index past the end of the vertices is skipped, so it is left out of
        // the result.
        if (!DEBUG_CHECK(tri[0] < vertices.size() && tri[1] < vertices.size() && tri[2] < vertices.size())) continue;
        int outside = 0;
        for (int k = 0; k < 3; ++k)
            if (clipVertexToPlane(vertices[tri[k]], flags[tri[k]], plane)) ++outside;
        // Only triangles with all three vertices outside are dropped; partly outside ones keep
        // their indices, with their outside vertices already pressed onto the plane.
        if (outside < 3) kept.insert(kept.end(), tri, tri + 3);
    }
    // A trailing pair or single index that does not form a triangle is lost with the old list.
    indices.swap(kept);
}

// ---- torus ----

void buildTorus(uint32_t rings, uint32_t segments, float R, float r, std::vector<float>& vertices,
                std::vector<uint16_t>& indices, uint32_t& vertexCount, uint32_t& triangleCount)
{
    vertexCount = 0;
    triangleCount = 0;
    vertices.clear();
    indices.clear();
    if (rings == 0 || segments == 0) return;
    // Indices are uint16, so capping rings * segments at 65536 keeps the largest index at 65535;
    // e.g. 256 by 256 just fits.
    if (!DEBUG_CHECK(static_cast<uint64_t>(rings) * segments <= 65536)) return;

    const float ringStep = static_cast<float>(6.283185307179586 / rings);
    const float segmentStep = static_cast<float>(6.283185307179586 / segments);
    // Each vertex takes eight floats: position, unit normal, and u, v texture coordinates in [0,
    // 1).
    vertices.reserve(static_cast<size_t>(rings) * segments * 8);
    float phi = 0.0f;
    for (uint32_t i = 0; i < rings; ++i)
    {
        const float cp = mathf::cos(phi), sp = mathf::sin(phi);
        float theta = 0.0f;
        for (uint32_t j = 0; j < segments; ++j)
        {
            const float ct = mathf::cos(theta), st = mathf::sin(theta);
            const float e = r * ct;
            const Vector3 n = Vector3(e * cp, r * st, e * sp).normalized();
            // phi turns the ring about y at radius R + r cos theta; the normal points away from
            // the tube's centre circle, and each angle divided by 2 pi gives its texture
            // coordinate.
            const float v[8] = {cp * (e + R), r * st, sp * (e + R), n.x, n.y, n.z, phi / 6.2831855f, theta / 6.2831855f};
            vertices.insert(vertices.end(), v, v + 8);
            ++vertexCount;
            theta += segmentStep;
        }
        phi += ringStep;
    }
    indices.reserve(static_cast<size_t>(rings) * segments * 6);
    for (uint32_t j = 0; j < rings; ++j)
    {
        // The seam vertices are not duplicated: the last ring and the last segment wrap back to
        // index 0 through the modulo.
        const uint32_t j1 = (j + 1) % rings;
        for (uint32_t k = 0; k < segments; ++k)
        {
            const uint32_t k1 = (k + 1) % segments;
            // The quad at ring j and segment k becomes two triangles that share the diagonal from
            // (k, j) to (k1, j1).
            const uint16_t tri[6] = {static_cast<uint16_t>(k + segments * j), static_cast<uint16_t>(k + segments * j1),
                                     static_cast<uint16_t>(k1 + segments * j1), static_cast<uint16_t>(k + segments * j),
                                     static_cast<uint16_t>(k1 + segments * j1), static_cast<uint16_t>(k1 + segments * j)};
            indices.insert(indices.end(), tri, tri + 6);
            triangleCount += 2;
        }
    }
}

// ---- jitter ----

namespace
{
// The classic run-time generator (15-bit results), so the jitter is the same on every platform.
class JitterRandom
{
public:
    explicit JitterRandom(uint32_t seed) : state(seed) {}
    int next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, and bits 16 to 30 give a value from
        // 0 to 32767.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fffu);
    }

private:
    uint32_t state;
};
} // namespace

void jitterDirections(float* records, int stride, int count, float amount)
{
    if (count <= 0) return;
    if (!DEBUG_CHECK(records != nullptr && stride >= 4)) return;
    // A fixed seed and one discarded draw give the same offsets on every call.
    JitterRandom random(0);
    random.next();
    D3DXMATRIX m;
    m.m[3][3] = 1.0f;
    for (int i = 0; i < count; ++i)
    {
        // stride counts floats between records; each record starts with x, y, z and a fourth
        // float.
        float* rec = records + static_cast<ptrdiff_t>(i) * stride;
        Matrix3x4 basis;
        basisFromDirection(Vector3(rec[0], rec[1], rec[2]), basis);
        for (int r = 0; r < 3; ++r)
        {
            m.m[r][0] = basis[r].x;
            m.m[r][1] = basis[r].y;
            m.m[r][2] = basis[r].z;
        }
        // % 1000 keeps each draw in 0 to 999, so ox and oz fall in -2000 to -1001 and len is never
        // zero.
        const double ox = random.next() % 1000 - 2000.0;
        const double oz = random.next() % 1000 - 2000.0;
        const double len = std::sqrt(ox * ox + oz * oz);
        // The x-z part of the offset has length amount and is turned into the plane of basis rows
        // 0 and 2, which are perpendicular to the direction held in row 1.
        const D3DXVECTOR4 o(static_cast<float>(ox / len * amount), 0.0f, static_cast<float>(oz / len * amount),
                            static_cast<float>(len / len * amount));
        D3DXVECTOR4 turned;
        D3DXVec4Transform(&turned, &o, &m);
        float sum[4] = {rec[0], rec[1], rec[2], rec[3]};
        addVector4(sum, &turned.x);
        // Only x, y and z are normalized and written back; the record's fourth float is left
        // unchanged.
        normalize3(sum);
        rec[0] = sum[0];
        rec[1] = sum[1];
        rec[2] = sum[2];
    }
}
