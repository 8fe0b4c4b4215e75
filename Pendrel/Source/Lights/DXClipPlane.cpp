// The clip-plane effect.
#include "Pendrel/Include/Lights/DXClipPlane.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/Serializer/Serializer.h"

#include <cmath>

namespace Graphics
{
namespace
{
bool isFinite(const Plane& p)
{
    return std::isfinite(p.normal.x) && std::isfinite(p.normal.y) && std::isfinite(p.normal.z) && std::isfinite(p.d);
}

// An axis whose square over- or underflows in floats is normalised in double; a zero, infinite or
// NaN placement gives the zero plane, which clips nothing, rather than NaN on the device.
Plane planeThrough(const Vector3& point, const Vector3& axis)
{
    // The float path is tried first; a non-finite result falls through to the double path.
    const float squared = axis.lengthSquared();
    if (squared > 0.0f && std::isfinite(squared))
        if (const Plane p = Plane::throughPoint(point, axis); isFinite(p)) return p;
    // For example, axis (1e20, 0, 0) squares to infinity in float, but in double its length is
    // 1e20, giving normal (1, 0, 0) and d = -point.x.
    const double x = axis.x, y = axis.y, z = axis.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0) || !std::isfinite(length)) return Plane();
    Plane p;
    p.normal.set(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
    p.d = static_cast<float>(-(x * point.x + y * point.y + z * point.z) / length);
    return isFinite(p) ? p : Plane();
}
} // namespace

const std::string& DXClipPlane::GetClassName() const
{
    static const std::string name = "DXClipPlane";
    return name;
}

void DXClipPlane::serialize(Brastel::Common::Serializer& serializer)
{
    Resource::serialize(serializer);
    // The base resource data is written first, then the normal's three components and d.
    serializer << plane_.normal.x << plane_.normal.y << plane_.normal.z << plane_.d;
}

void DXClipPlane::SetTransform(const Matrix4& transform)
{
    DXVolumeEffect::SetTransform(transform);
    // The plane passes through the transform's translation, with its normal along the first
    // rotation row.
    plane_ = planeThrough(transform.translation, transform.rot[0]);
}

void DXClipPlane::Apply(int)
{
    DXRenderer* r = globalRendererRef ? *globalRendererRef : nullptr;
    if (!r) return;
    // The clip-plane slot is taken from the renderer even when no device is present to receive it.
    const UINT index = r->AddClipPlane();
    if (IDirect3DDevice8* device = r->GetDevice())
    {
        const float plane[4] = {plane_.normal.x, plane_.normal.y, plane_.normal.z, plane_.d};
        const HRESULT result = device->SetClipPlane(index, plane);
        // A failure is reported through printDXError; the slot stays taken.
        if (FAILED(result)) printDXError(r, result, "DXClipPlane::Apply() - SetClipPlane(%u) failed", index);
    }
}

Resource* createDXClipPlane(int, const std::string&) { return new DXClipPlane; }
} // namespace Graphics
