// The published terrain surface and points on it.
#include "world/Source/WorldTerrain.h"

namespace worldland
{
namespace
{
// The one published surface, not owned here; null until setLandSurface is called.
lSurface* published = nullptr;
}

void setLandSurface(lSurface* surface)
{
    published = surface;
}

lSurface* getLandSurface()
{
    return published;
}

void lPointOnSurface::SetXZ(float x, float z)
{
    // Resetting the same point keeps a valid cache; any other call marks it stale, so the next
    // read queries the surface again.
    if (valid_ && x == x_ && z == z_) return;
    x_ = x;
    z_ = z;
    valid_ = false;
}

void lPointOnSurface::update()
{
    // Defaults apply without a surface; the triangle corners are discarded and only normal and
    // height kept.
    if (valid_) return;
    height_ = 0.0f;
    normal_ = Vector3(0.0f, 1.0f, 0.0f);
    if (lSurface* s = getLandSurface())
    {
        Vector3 a, b, c;
        s->getTriangleAt(x_, z_, a, b, c, normal_);
        height_ = s->getHeight(x_, z_);
    }
    valid_ = true;
}

float lPointOnSurface::GetHeight()
{
    update();
    return height_;
}

Vector3 lPointOnSurface::GetNormal()
{
    update();
    return normal_;
}
} // namespace worldland
