// The terrain as the world objects read it: the height and the face under a ground point. Until
// the landscape library is linked here, its surface is published through this interface.
#pragma once

#include "math/Vector3.h"

namespace worldland
{
class lSurface
{
public:
    virtual ~lSurface() = default;
    // Height of the face under (x, z); 0 where there is no terrain.
    virtual float getHeight(float x, float z) const = 0;
    // The face under (x, z) in world space and its normal; zero vertices and (0, 1, 0) without one.
    virtual void getTriangleAt(float x, float z, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) = 0;
};

// The surface for the world objects' ground queries; null before one is published. One thread.
void setLandSurface(lSurface* surface);
lSurface* getLandSurface();

// A point on the published terrain; height 0 and normal (0, 1, 0) without a surface.
class lPointOnSurface
{
public:
    void SetXZ(float x, float z);
    float GetHeight();
    Vector3 GetNormal();
    void GetNormal(Vector3& normal) { normal = GetNormal(); }

private:
    void update();

    float x_ = 0.0f;
    float z_ = 0.0f;
    bool valid_ = false;
    float height_ = 0.0f;
    Vector3 normal_{0.0f, 1.0f, 0.0f};
};
} // namespace worldland
