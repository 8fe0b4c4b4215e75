// The depth-only material.
#include "Pendrel/Include/Materials/DXZWriterMaterial.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"

namespace Graphics
{
const std::string& DXZWriterMaterial::GetClassName() const
{
    static const std::string name = "ZWriter";
    return name;
}

// The description is read into a temporary CustomMaterial that is then dropped, so the stream
// moves past it and nothing read is kept.
void DXZWriterMaterial::serialize(Brastel::Common::Serializer& serializer)
{
    CustomMaterial description;
    description.Serialize(serializer);
}

// Only depth is drawn: colour writes are off, depth bias is 0 and culling follows globalCullMode.
// Writes to all four colour channels (mask 15) come back after the draw.
void DXZWriterMaterial::Render(const RenderItem& item)
{
    if (!item.geometry || !renderer)
        return;
    renderer->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    renderer->SetRenderState(D3DRS_ZBIAS, 0);
    renderer->SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(globalCullMode));
    auto* dx = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(dx ? dx->GetFVF() : 0);
    renderer->SetPixelShader(0);
    item.geometry->Draw(item);
    renderer->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
}
} // namespace Graphics
