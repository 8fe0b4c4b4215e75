// Clip volume tests: cheap bounding-box rejections first, planes last.
#include "math/ClipVolume.h"

#include "math/MathConstants.h"

#include <cmath>
#include <initializer_list>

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

ClipResult ClipVolumeSegment::testRect(float x0, float z0, float x1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    if (box.min.x >= x0 && box.max.x <= x1 && box.min.z >= z0 && box.max.z <= z1) return clipVolumeInside;
    const Vector3 d = p1 - p0;
    if (std::fabs(d.x) > 1e-6f)
    {
        for (float edge : {x0, x1})
        {
            const float t = (edge - p0.x) / d.x;
            if (t < 0.0f || t > 1.0f) continue;
            const float z = p0.z + d.z * t;
            if (z >= z0 && z <= z1) return clipIntersect;
        }
    }
    if (!(std::fabs(d.z) > 1e-6f)) return clipOutside;
    for (float edge : {z0, z1})
    {
        const float t = (edge - p0.z) / d.z;
        if (t < 0.0f || t > 1.0f) continue;
        const float x = p0.x + d.x * t;
        if (x >= x0 && x <= x1) return clipIntersect;
    }
    return clipOutside;
}

namespace
{
float component(const Vector3& v, int i)
{
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
} // namespace

ClipResult ClipVolumeSegment::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    if (y1 < box.min.y || y0 > box.max.y) return clipOutside;
    if (box.min.x >= x0 && box.max.x <= x1 && box.min.z >= z0 && box.max.z <= z1 && box.min.y >= y0 &&
        box.max.y <= y1)
        return clipVolumeInside;
    const Vector3 d = p1 - p0;
    const Vector3 lo(x0, y0, z0), hi(x1, y1, z1);
    // Face axes x, y, z with the two other axes in the order they are compared.
    static const int others[3][2] = {{2, 1}, {2, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const float di = component(d, i);
        if (!(std::fabs(di) > 1e-6f))
        {
            if (i == 2) return clipOutside;
            continue;
        }
        const float inv = 1.0f / di;
        for (float face : {component(lo, i), component(hi, i)})
        {
            const float t = (face - component(p0, i)) * inv;
            if (t < 0.0f || t > 1.0f) continue;
            bool inside = true;
            for (int o : others[i])
            {
                const float c = component(p0, o) + component(d, o) * t;
                if (c < component(lo, o) || c > component(hi, o))
                {
                    inside = false;
                    break;
                }
            }
            if (inside) return clipIntersect;
        }
    }
    return clipOutside;
}
