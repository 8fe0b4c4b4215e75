// Clip volumes: the regions of spatial queries, tested against ground rectangles and boxes.
#pragma once

#include "math/Box3.h"
#include "math/Matrix.h"
#include "math/Plane.h"
#include "math/Position.h"

#include <cstdint>
#include <vector>

class ClipVolume
{
public:
    // Recomputes the derived data (box, planes, length); the arguments are unused, pass 0.
    virtual void update(int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
    virtual ~ClipVolume() = default;
    // The ground rectangle [x0, x1] x [z0, z1] against the volume.
    virtual ClipResult testRect(float x0, float z0, float x1, float z1) const = 0;
    virtual ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const = 0;
    // testBox with the bounding box of another volume.
    virtual ClipResult testBounds(const ClipVolume& other) const;

    const Box3& bounds() const { return box; }

protected:
    ClipVolume() = default;
    ClipVolume(const ClipVolume&) = default;
    ClipVolume& operator=(const ClipVolume&) = default;

    Box3 box;
};

// A ground rectangle against a box's x and z extent, as ClipVolumeBox::testRect answers.
inline ClipResult clipBoxRect(const Box3& box, float x0, float z0, float x1, float z1)
{
    if (x1 < box.min.x || x0 > box.max.x) return clipOutside;
    if (z1 < box.min.z || z0 > box.max.z) return clipOutside;
    const bool insideX = x0 >= box.min.x && x1 <= box.max.x;
    const bool coverX = !insideX && x0 <= box.min.x && x1 >= box.max.x;
    const bool insideZ = z0 >= box.min.z && z1 <= box.max.z;
    const bool coverZ = !insideZ && z0 <= box.min.z && z1 >= box.max.z;
    if (insideX && insideZ) return clipInside;
    if (coverX && coverZ) return clipVolumeInside;
    return clipIntersect;
}

class ClipVolumeBox : public ClipVolume
{
public:
    ClipVolumeBox(float x0, float y0, float z0, float x1, float y1, float z1);
    void update(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    ClipResult testRect(float x0, float z0, float x1, float z1) const override;
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const override;
};

// A convex set: the points on the negative side of every plane.
class ClipVolumePlanes : public ClipVolume
{
public:
    ClipVolumePlanes() = default;
    void update(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    ClipResult testRect(float x0, float z0, float x1, float z1) const override;
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const override;
    void addPlane(const Plane& p) { planes.push_back(p); }
    // The box placed by m against the planes (corners exactly on a plane count as inside).
    ClipResult testTransformedBox(const Box3& b, const Matrix4& m) const;
    const std::vector<Plane>& getPlanes() const { return planes; }

protected:
    std::vector<Plane> planes;
};

// A view frustum along the camera's local +x axis; update() must run before the first test.
class ClipVolumeCamera : public ClipVolumePlanes
{
public:
    ClipVolumeCamera(const Position& camera, float far, float angle, float aspect);
    ClipVolumeCamera(const Matrix4& camera, float far, float angle, float aspect);
    ClipVolumeCamera(const Matrix4& camera, float near, float far, float angle, float aspect);
    void update(int32_t, int32_t, int32_t, int32_t, int32_t) override;
    ClipResult testRect(float x0, float z0, float x1, float z1) const override;
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const override;

    Matrix4 camera;
    float far;
    float angle;
    float aspect;
    float near;
};

// A line segment; update() must run before the first test.
class ClipVolumeSegment : public ClipVolume
{
public:
    ClipVolumeSegment(const Vector3& p0, const Vector3& p1);
    void update(int32_t, int32_t, int32_t, int32_t, int32_t) override;
    ClipResult testRect(float x0, float z0, float x1, float z1) const override;
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const override;

    Vector3 p0;
    Vector3 p1;
    float length;
};
