// The clip-plane effect.
#include "Pendrel/Include/Lights/DXClipPlane.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/Serializer/Serializer.h"

namespace Graphics
{
const std::string& DXClipPlane::GetClassName() const
{
    static const std::string name = "DXClipPlane";
    return name;
}

void DXClipPlane::serialize(Brastel::Common::Serializer& serializer)
{
    Resource::serialize(serializer);
    serializer << plane_.normal.x << plane_.normal.y << plane_.normal.z << plane_.d;
}

void DXClipPlane::SetTransform(const Matrix4& transform)
{
    DXVolumeEffect::SetTransform(transform);
    // A zero normal would make the plane NaN on the device.
    if (transform.rot[0].lengthSquared() > 0.0f)
        plane_ = Plane::throughPoint(transform.translation, transform.rot[0]);
    else
        plane_ = Plane();
}

void DXClipPlane::Apply(int)
{
    DXRenderer* r = globalRendererRef ? *globalRendererRef : nullptr;
    if (!r) return;
    const UINT index = r->AddClipPlane();
    if (IDirect3DDevice8* device = r->GetDevice())
    {
        const float plane[4] = {plane_.normal.x, plane_.normal.y, plane_.normal.z, plane_.d};
        const HRESULT result = device->SetClipPlane(index, plane);
        if (FAILED(result)) printDXError(r, result, "DXClipPlane::Apply() - SetClipPlane(%u) failed", index);
    }
}

Resource* createDXClipPlane(int, const std::string&) { return new DXClipPlane; }
} // namespace Graphics
