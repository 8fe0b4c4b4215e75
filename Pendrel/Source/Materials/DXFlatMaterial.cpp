// The flat overlay material.
#include "Pendrel/Include/Materials/DXFlatMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/CustomGeometry.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using matcalls::setStage;
using matcalls::setState;

namespace
{
// Scales a level in [0, 1] to a byte for the texture factor: 0.5 gives 127.5, truncated to 127.
// The test !(v > 0) also catches NaN, which fails every comparison.
DWORD byteOf(float v)
{
    // Saturated: a component above 1 or NaN must not wrap round.
    const float t = !(v > 0.0f) ? 0.0f : v < 1.0f ? v * 255.0f : 255.0f;
    return static_cast<DWORD>(t);
}
} // namespace

const std::string& DXFlatMaterial::GetClassName() const
{
    static const std::string name = "DXFlatMaterial";
    return name;
}

// The index is ignored: every slot reports the texture in slot 0.
Texture* DXFlatMaterial::GetMaterialTexture(int /*index*/)
{
    return CustomMaterial::GetTexture(0);
}

// False when slot 0 is empty or holds a texture that is not a DXTexture.
bool DXFlatMaterial::HasAlphaTexture()
{
    auto* dx = dynamic_cast<DXTexture*>(CustomMaterial::GetTexture(0));
    return dx && dx->HasAlpha();
}

// One colour feeds both colour paths in Render: color_ is packed into the texture factor when
// there is a texture, and the emissive term lights untextured geometry. hasColor_ stays set from
// then on, which moves Render off the vertex-colour path.
void DXFlatMaterial::SetDiffuse(const Vector3& color)
{
    color_ = color;
    colorMaterial_.Emissive = {color.x, color.y, color.z, 0.0f};
    hasColor_ = true;
}

void DXFlatMaterial::Render(const RenderItem& item)
{
    // Without geometry, renderer or device nothing is touched or set.
    if (!item.geometry || !renderer || !renderer->GetDevice())
        return;
    Texture* texture = CustomMaterial::GetTexture(0);
    if (texture)
        texture->Touch();
    CustomGeometry* custom = item.geometry->GetCustomGeometry();

    // Overlays are drawn two-sided.
    setState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Blending is on when the texture carries alpha or the geometry has translucent vertex
    // colours.
    if (HasAlphaTexture() || (custom && custom->HasTranslucentColors()))
    {
        // Alpha comes from the texture when it has alpha; otherwise it comes from the vertex
        // diffuse alpha.
        const bool fromTexture = HasAlphaTexture();
        setState(D3DRS_ALPHABLENDENABLE, 1);
        setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        setStage(0, D3DTSS_ALPHAARG1, fromTexture ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
        setStage(0, D3DTSS_ALPHAARG2, fromTexture ? D3DTA_DIFFUSE : D3DTA_CURRENT);
    }
    else
    {
        setState(D3DRS_ALPHABLENDENABLE, 0);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }

    // With no colour set, lighting is off and the texture is modulated by the vertex colours.
    if (!hasColor_)
    {
        setState(D3DRS_LIGHTING, 0);
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    }
    else if (texture)
    {
        // The factor is opaque, with color_ in the low three bytes. For example, (1, 0.5, 0) packs
        // to 0xFFFF7F00.
        setState(D3DRS_TEXTUREFACTOR,
                 0xFF000000u | byteOf(color_.x) << 16 | byteOf(color_.y) << 8 | byteOf(color_.z));
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }
    else
    {
        // A colour but no texture: fixed lighting shows the colour through the emissive term of
        // colorMaterial_.
        setState(D3DRS_LIGHTING, 1);
        renderer->SetMaterial(&colorMaterial_);
    }

    // Render mode 0 samples by point and other modes sample linearly. Mipmaps are off and
    // addressing is clamped, so the overlay does not repeat at its edges.
    const bool pointSampled = renderer->GetRenderMode() == 0;
    setState(D3DRS_ALPHATESTENABLE, 0);
    setState(D3DRS_FILLMODE, D3DFILL_SOLID);
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    setStage(0, D3DTSS_MINFILTER, pointSampled ? D3DTEXF_POINT : D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MAGFILTER, pointSampled ? D3DTEXF_POINT : D3DTEXF_LINEAR);
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    setStage(0, D3DTSS_TEXCOORDINDEX, 0);
    setStage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // Stage 1 is disabled, so stage 0 alone gives the result.
    setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    setStage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    if (texture)
        renderer->SetTexture(0, texture);
    renderer->ApplyTextures();
    // In render mode 1 depth and stencil are switched off, and they are not switched back on after
    // the draw.
    if (renderer->GetRenderMode() == 1)
    {
        setState(D3DRS_ZENABLE, 0);
        setState(D3DRS_ZWRITEENABLE, 0);
        setState(D3DRS_STENCILENABLE, 0);
    }

    // Geometry that is not a DXGeometry is drawn with vertex format 0.
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    item.geometry->Draw(item);
    // Clamped addressing is put back to wrap after the draw; the other states set here stay as
    // they are.
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
}
} // namespace Graphics
