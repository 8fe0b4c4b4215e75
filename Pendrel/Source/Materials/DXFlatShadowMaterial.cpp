// The flat projected-shadow material.
#include "Pendrel/Include/Materials/DXFlatShadowMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "common/include/ConfigParser.h"

#include <algorithm>
#include <cmath>

namespace Graphics
{
using matcalls::setStage;
using matcalls::setState;

namespace
{
// The base texture of a blended caster when it has alpha, else null.
DXTexture* casterTexture(const RenderItem& item)
{
    // Argument slot 1 carries the caster material as a pointer; with fewer than two arguments
    // there is no caster.
    if (item.arguments.size() < 2)
        return nullptr;
    // The dynamic_cast rejects materials that are not DXMaterials.
    auto* caster = dynamic_cast<DXMaterial*>(
        static_cast<Material*>(const_cast<void*>(item.arguments.at(1).pointer())));
    // Only blended casters cut holes in the shadow; opaque ones give a solid shadow.
    if (!caster || (caster->GetFlags() & materialBlended) == 0)
        return nullptr;
    auto* texture = dynamic_cast<DXTexture*>(caster->GetBaseTexture());
    return texture && texture->HasAlpha() ? texture : nullptr;
}
} // namespace

// The material is always blended. density_ keeps its default unless the renderer's configuration
// has a ShadowDensity entry that parses as a float.
DXFlatShadowMaterial::DXFlatShadowMaterial()
{
    flags_ = materialBlended;
    if (!renderer)
        return;
    ConfigParser* configuration = nullptr;
    renderer->GetParams(&configuration);
    if (!configuration)
        return;
    ConfigParser::iterator density = configuration->find("ShadowDensity");
    float value = 0.0f;
    if (!density.isEnd() && density.get(value))
        density_ = value;
}

const std::string& DXFlatShadowMaterial::GetClassName() const
{
    static const std::string name = "FlatShadow";
    return name;
}

void DXFlatShadowMaterial::Render(const RenderItem& item)
{
    if (!item.geometry || !renderer || !renderer->GetDevice())
        return;
    DXTexture* caster = casterTexture(item);
    const bool stencil = renderer->GetStencilBits() != 0;

    // The shared state is set only when the previous material was a different one, so a run of
    // shadow items skips it.
    if (renderer->GetLastMaterial() != this)
    {
        setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        setStage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        setState(D3DRS_ZBIAS, 2);
        setState(D3DRS_ZWRITEENABLE, 0);
        setState(D3DRS_ALPHABLENDENABLE, 1);
        setState(D3DRS_ALPHAREF, 128);
        setState(D3DRS_CULLMODE, D3DCULL_NONE);
        setState(D3DRS_LIGHTING, 0);
        if (stencil)
        {
            // Stencil bit 1 marks a shadowed pixel: a pixel passes only while the bit is clear,
            // and passing sets it. Overlapping shadows therefore darken each pixel once.
            setState(D3DRS_STENCILENABLE, 1);
            setState(D3DRS_STENCILMASK, 1);
            setState(D3DRS_STENCILWRITEMASK, 1);
            setState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
            setState(D3DRS_STENCILREF, 1);
            setState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        }
        // Colour comes from the texture factor alone, and alpha from the bound texture for the
        // alpha test.
        setStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        renderer->SetPixelShader(0);
    }

    // Without stencil the factor stays 0, so the multiplying blend draws the shadow fully black.
    DWORD factor = 0;
    if (stencil)
    {
        // Argument 0 scales the density. For example, density 0.6 and argument 0.5 give d = 0.3
        // and grey 178.5, truncated to 178, so every byte of the factor is 0xB2.
        const float d = item.arguments.size() > 0 ? density_ * static_cast<float>(item.arguments.at(0)) : density_;
        // A density beyond 0..1 darkens fully or not at all rather than wrapping round.
        const float grey = std::isnan(d) ? 0.0f : std::clamp((1.0f - d) * 255.0f, 0.0f, 255.0f);
        const DWORD v = static_cast<DWORD>(grey);
        factor = v << 24 | v << 16 | v << 8 | v;
    }
    setState(D3DRS_TEXTUREFACTOR, factor);
    // The blend result is destination times source, so the grey factor darkens what is already
    // drawn.
    setState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    setState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    // The alpha test runs only with a caster texture: pixels whose texture alpha is 128 or below
    // are dropped, which leaves holes where the caster is transparent.
    setState(D3DRS_ALPHATESTENABLE, caster ? 1u : 0u);
    setState(D3DRS_ALPHAREF, 128);
    setState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    if (caster)
        caster->Bind(0);

    renderer->ApplyTextures();
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    item.geometry->Draw(item);
    // After the draw the usual source-alpha blend factors are put back.
    setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}
} // namespace Graphics
