// The alpha-tested, two-sided variant of the default material.
#include "Pendrel/Include/Materials/DXHoledMaterial.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
namespace
{
DWORD byteOf(float v)
{
    // Saturated: a value past a byte (an opacity factor above 1, NaN) must not wrap round.
    const float t = !(v > 0.0f) ? 0.0f : v < 255.0f ? v : 255.0f;
    return static_cast<DWORD>(t);
}

void setState(D3DRENDERSTATETYPE state, DWORD value)
{
    renderer->SetRenderState(state, value);
}

void setStage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    renderer->SetTextureStageState(stage, type, value);
}

// The record with its diffuse alpha scaled for this one call, then put back; the renderer's
// record cache is bypassed on both sides, as the record's address does not change.
void setScaledMaterial(D3DMATERIAL8& material, float factor)
{
    const float alpha = material.Diffuse.a;
    material.Diffuse.a = alpha * factor;
    renderer->InvalidateMaterial();
    renderer->SetMaterial(&material);
    material.Diffuse.a = alpha;
    renderer->InvalidateMaterial();
}
} // namespace

const std::string& DXHoledMaterial::GetClassName() const
{
    static const std::string name = "holed standart";
    return name;
}

void DXHoledMaterial::LoadToStep(int step)
{
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    if (step <= 0)
        return;
    flags_ = materialBlended;
    if (!IsRegistered())
        Register();
}

void DXHoledMaterial::Unload(int step)
{
    DXDefMaterial::Unload(step);
    if (step <= 0 && IsRegistered())
        Unregister();
}

void DXHoledMaterial::Render(const RenderItem& item)
{
    if (baseTexture_)
        baseTexture_->Touch();
    if (!loaded_ || !item.geometry || !renderer || !renderer->GetDevice())
        return;
    const float a = item.arguments.size() >= 1 ? static_cast<float>(item.arguments.at(0)) : 1.0f;
    const bool lit = IsLighting();

    setStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ZBIAS, 0);
    setState(D3DRS_ZWRITEENABLE, 1);
    setState(D3DRS_ZENABLE, 1);
    setState(D3DRS_ALPHABLENDENABLE, 0);
    setState(D3DRS_ALPHATESTENABLE, 1);
    setState(D3DRS_ALPHAREF, 0);
    setStage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    setStage(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    setStage(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    setState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (lit)
    {
        setState(D3DRS_LIGHTING, 1);
        setState(D3DRS_SPECULARENABLE, specularPower_ > 1.0f ? 1u : 0u);
    }
    else
        setState(D3DRS_LIGHTING, 0);

    const bool opaque = a > 0.999f;
    auto* base = dynamic_cast<DXTexture*>(baseTexture_);
    if (base && base->GetD3DTexture())
    {
        setStage(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        base->Bind(0);
        if ((flags_ & (materialBlended | materialTransparent)) != 0 || !opaque)
        {
            setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            setStage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
        if (opaque)
        {
            renderer->SetMaterial(&texturedMaterial_);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        else if (lit)
        {
            setScaledMaterial(texturedMaterial_, a);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        else
        {
            setState(D3DRS_TEXTUREFACTOR, byteOf(a * opacity_ * 255.0f) << 24 | 0xFFFFFFu);
            setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        }
    }
    else if (lit)
    {
        setStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        if (opaque)
            renderer->SetMaterial(&plainMaterial_);
        else
            setScaledMaterial(plainMaterial_, a);
    }
    else
    {
        const Vector3& diffuse = *GetDiffuse();
        setState(D3DRS_TEXTUREFACTOR, byteOf(opacity_ * 255.0f * a) << 24 | byteOf(diffuse.x * 255.0f) << 16 |
                                          byteOf(diffuse.y * 255.0f) << 8 | byteOf(diffuse.z * 255.0f));
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }

    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    renderer->SetPixelShader(0);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}
} // namespace Graphics
