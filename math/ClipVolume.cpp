// Clip volume tests: cheap bounding-box rejections first, planes last.
#include "math/ClipVolume.h"

#include "math/MathConstants.h"

#include <cmath>
#include <utility>

ClipResult ClipVolume::testBounds(const ClipVolume& other) const
{
    const Box3& b = other.box;
    return testBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
}

// ---- box ----

ClipVolumeBox::ClipVolumeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    box = Box3(Vector3(x0, y0, z0), Vector3(x1, y1, z1));
}

ClipResult ClipVolumeBox::testRect(float x0, float z0, float x1, float z1) const
{
    return clipBoxRect(box, x0, z0, x1, z1);
}

ClipResult ClipVolumeBox::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    if (y1 < box.min.y || y0 > box.max.y) return clipOutside;
    const bool insideX = x0 >= box.min.x && x1 <= box.max.x;
    const bool insideY = y0 >= box.min.y && y1 <= box.max.y;
    const bool insideZ = z0 >= box.min.z && z1 <= box.max.z;
    const bool coverX = !insideX && x0 <= box.min.x && x1 >= box.max.x;
    const bool coverZ = !insideZ && z0 <= box.min.z && z1 >= box.max.z;
    if (insideX && insideY && insideZ) return clipInside;
    if (coverX && coverZ) return clipVolumeInside;
    return clipIntersect;
}

// ---- planes ----

ClipResult ClipVolumePlanes::testRect(float x0, float z0, float x1, float z1) const
{
    return testBox(x0, -1e10f, z0, x1, 1e10f, z1);
}

ClipResult ClipVolumePlanes::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    bool partial = false;
    for (const Plane& p : planes)
    {
        const ClipResult r = p.testBox(x0, y0, z0, x1, y1, z1);
        if (r == clipOutside) return clipOutside;
        if (r == clipIntersect) partial = true;
    }
    return partial ? clipIntersect : clipInside;
}

ClipResult ClipVolumePlanes::testTransformedBox(const Box3& b, const Matrix4& m) const
{
    // The products of each axis's two values with its matrix row, shared by the eight corners.
    const Vector3 xs[2] = {m.rot[0] * b.min.x, m.rot[0] * b.max.x};
    const Vector3 ys[2] = {m.rot[1] * b.min.y, m.rot[1] * b.max.y};
    const Vector3 zs[2] = {m.rot[2] * b.min.z, m.rot[2] * b.max.z};
    Vector3 corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = xs[(i >> 2) & 1] + ys[(i >> 1) & 1] + zs[i & 1] + m.translation;
    bool partial = false;
    for (const Plane& p : planes)
    {
        int out = 0;
        for (const Vector3& c : corners)
            if (p.distance(c) > 0.0f) ++out;
        if (out == 8) return clipOutside;
        if (out > 0) partial = true;
    }
    return partial ? clipIntersect : clipInside;
}

// ---- camera ----

ClipVolumeCamera::ClipVolumeCamera(const Position& cam, float far_, float angle_, float aspect_)
    : camera(cam.toMatrix4()), far(far_), angle(angle_), aspect(aspect_), near(0.0f)
{
}

ClipVolumeCamera::ClipVolumeCamera(const Matrix4& cam, float far_, float angle_, float aspect_)
    : camera(cam), far(far_), angle(angle_), aspect(aspect_), near(0.0f)
{
}

ClipVolumeCamera::ClipVolumeCamera(const Matrix4& cam, float near_, float far_, float angle_, float aspect_)
    : camera(cam), far(far_), angle(angle_), aspect(aspect_), near(near_)
{
}

void ClipVolumeCamera::update(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    const float t1 = mathf::tan(angle);
    const float t2 = mathf::tan(angle / aspect);
    // The edge directions at unit depth: the planes take their normals from these, since the
    // cross products of the far corners overflow a float long before far itself does.
    const Vector3 dp = camera.rot.transform(Vector3(1.0f, -t2, -t1));
    const Vector3 dq = camera.rot.transform(Vector3(1.0f, t2, -t1));
    const Vector3 dr = camera.rot.transform(Vector3(1.0f, -t2, t1));
    const Vector3 ds = camera.rot.transform(Vector3(1.0f, t2, t1));
    const Vector3 p = camera.transformPoint(Vector3(1.0f, -t2, -t1) * far);
    const Vector3 q = camera.transformPoint(Vector3(1.0f, t2, -t1) * far);
    const Vector3 r = camera.transformPoint(Vector3(1.0f, -t2, t1) * far);
    const Vector3 s = camera.transformPoint(Vector3(1.0f, t2, t1) * far);
    const Vector3 origin = camera.translation;
    box.extend(origin, true);
    box.extend(p);
    box.extend(q);
    box.extend(r);
    box.extend(s);

    planes.clear();
    planes.push_back(Plane::throughPoint(origin, dq.cross(dp)));
    planes.push_back(Plane::throughPoint(origin, ds.cross(dq)));
    planes.push_back(Plane::throughPoint(origin, dr.cross(ds)));
    planes.push_back(Plane::throughPoint(origin, dp.cross(dr)));
    planes.push_back(Plane::throughPoint(p, (dq - dp).cross(dr - dp).normalized()));
    const Vector3 axisX = camera.rot[0];
    if (near > 0.0f) planes.push_back(Plane::throughPoint(origin + axisX * near, axisX));

    // Every plane faces out of the frustum. The sides face away from the middle of the depth range;
    // the far plane away from the camera and the near plane towards it, which holds also when near
    // equals far and that middle lies on both.
    const float nearest = near > 0.0f ? near : 0.0f;
    const Vector3 centre = origin + axisX * ((nearest + far) / 2.0f);
    for (size_t i = 0; i < 4; ++i)
        if (planes[i].distance(centre) > 0.0f) planes[i] = planes[i].flipped();
    if (planes[4].distance(origin) > 0.0f) planes[4] = planes[4].flipped();
    if (near > 0.0f && planes[5].distance(origin) < 0.0f) planes[5] = planes[5].flipped();
}

ClipResult ClipVolumeCamera::testRect(float x0, float z0, float x1, float z1) const
{
    return testBox(x0, -1e10f, z0, x1, 1e10f, z1);
}

ClipResult ClipVolumeCamera::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    if (y1 < box.min.y || y0 > box.max.y) return clipOutside;
    if (x0 <= box.min.x && x1 >= box.max.x && z0 <= box.min.z && z1 >= box.max.z) return clipVolumeInside;
    return ClipVolumePlanes::testBox(x0, y0, z0, x1, y1, z1);
}

// ---- segment ----

ClipVolumeSegment::ClipVolumeSegment(const Vector3& a, const Vector3& b) : p0(a), p1(b), length(0.0f) {}

void ClipVolumeSegment::update(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    length = (p1 - p0).length();
    box.min.set(p0.x < p1.x ? p0.x : p1.x, p0.y < p1.y ? p0.y : p1.y, p0.z < p1.z ? p0.z : p1.z);
    box.max.set(p0.x < p1.x ? p1.x : p0.x, p0.y < p1.y ? p1.y : p0.y, p0.z < p1.z ? p1.z : p0.z);
}

namespace
{
// Whether the segment a-b meets the closed box lo-hi on the first `axes` of x, z, y. The caller
// has found the segment's own box overlapping the tested one on those axes. An end inside is
// enough; otherwise the stretches of the segment within each slab are cut in double precision.
// An axis along which the segment does not move (or that runs to infinity) is judged by that
// overlap alone. The slack keeps a segment leaving exactly through an edge or a corner from
// being lost to rounding; it can only add a box the segment passes within a rounding step of.
bool segmentMeetsBox(const Vector3& a, const Vector3& b, const float (&lo)[3], const float (&hi)[3], int axes)
{
    const float pa[3] = {a.x, a.z, a.y}, pb[3] = {b.x, b.z, b.y};
    bool endInside = true;
    for (int i = 0; i < axes; ++i) endInside = endInside && pa[i] >= lo[i] && pa[i] <= hi[i];
    if (endInside) return true;
    endInside = true;
    for (int i = 0; i < axes; ++i) endInside = endInside && pb[i] >= lo[i] && pb[i] <= hi[i];
    if (endInside) return true;
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < axes; ++i)
    {
        const double d = static_cast<double>(pb[i]) - pa[i];
        if (d == 0.0 || !std::isfinite(d)) continue;
        double ta = (lo[i] - static_cast<double>(pa[i])) / d, tb = (hi[i] - static_cast<double>(pa[i])) / d;
        if (ta > tb) std::swap(ta, tb);
        if (ta > t0) t0 = ta;
        if (tb < t1) t1 = tb;
    }
    return t0 <= t1 + 1e-12;
}

bool hasNaN(const Vector3& v)
{
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}
} // namespace

ClipResult ClipVolumeSegment::testRect(float x0, float z0, float x1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    // A segment without a defined end holds no point.
    if (hasNaN(p0) || hasNaN(p1)) return clipOutside;
    if (box.min.x >= x0 && box.max.x <= x1 && box.min.z >= z0 && box.max.z <= z1) return clipVolumeInside;
    const float lo[3] = {x0, z0, 0.0f}, hi[3] = {x1, z1, 0.0f};
    return segmentMeetsBox(p0, p1, lo, hi, 2) ? clipIntersect : clipOutside;
}

ClipResult ClipVolumeSegment::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    if (y1 < box.min.y || y0 > box.max.y) return clipOutside;
    if (hasNaN(p0) || hasNaN(p1)) return clipOutside;
    if (box.min.x >= x0 && box.max.x <= x1 && box.min.z >= z0 && box.max.z <= z1 && box.min.y >= y0 &&
        box.max.y <= y1)
        return clipVolumeInside;
    const float lo[3] = {x0, z0, y0}, hi[3] = {x1, z1, y1};
    return segmentMeetsBox(p0, p1, lo, hi, 3) ? clipIntersect : clipOutside;
}
