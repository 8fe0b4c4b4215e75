// The shader variant of the holed material.
#include "Pendrel/Include/Materials/DXLightingMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using namespace matcalls;

namespace
{
constexpr DWORD vertexShader10 = 0xFFFE0100;
constexpr DWORD pixelShader10 = 0xFFFF0100;
} // namespace

const std::string& DXLightingMaterial::GetClassName() const
{
    static const std::string name = "lighting  standart";
    return name;
}

void DXLightingMaterial::releaseShaders()
{
    if (vertexShader_ && renderer)
        renderer->ReleaseShader(vertexShader_, true);
    if (pixelShader_ && renderer)
        renderer->ReleaseShader(pixelShader_, false);
    vertexShader_ = pixelShader_ = 0;
}

void DXLightingMaterial::LoadToStep(int step)
{
    if (GetStep() == 1 || failed_)
        return;
    DXDefMaterial::LoadToStep(step);
    // Without the fog maps the default load waits for a later touch; shaders come with it.
    if (step <= 0 || !loaded_)
        return;
    flags_ = materialBlended;
    const D3DCAPS8& caps = renderer->GetCaps();
    if (!renderer->GetDevice() || caps.PixelShaderVersion < pixelShader10 || caps.VertexShaderVersion < vertexShader10)
    {
        failed_ = true;
        loaded_ = false;
        return;
    }
    static const DWORD declaration[] = {D3DVSD_STREAM(0),
                                        D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(7, D3DVSDT_FLOAT2),
                                        D3DVSD_REG(8, D3DVSDT_FLOAT2),
                                        D3DVSD_END()};
    HRESULT result = renderer->CreateShader(vertexShaderFile, nullptr, 0, declaration, true, false, &vertexShader_);
    if (FAILED(result))
    {
        printDXError(renderer, result, "DXLightingMaterial: failed to create shader %s", vertexShaderFile);
        vertexShader_ = 0;
    }
    result = renderer->CreateShader(pixelShaderFile, nullptr, 0, nullptr, false, false, &pixelShader_);
    if (FAILED(result))
    {
        printDXError(renderer, result, "DXLightingMaterial: failed to create shader %s", pixelShaderFile);
        pixelShader_ = 0;
    }
    if (!vertexShader_ || !pixelShader_)
    {
        // Drawing with a missing shader would hand the device handle 0.
        releaseShaders();
        failed_ = true;
        loaded_ = false;
        return;
    }
    if (!IsRegistered())
        Register();
}

void DXLightingMaterial::Unload(int step)
{
    DXDefMaterial::Unload(step);
    if (step > 0)
        return;
    releaseShaders();
    failed_ = false;
    if (IsRegistered())
        Unregister();
}

void DXLightingMaterial::Render(const RenderItem& item)
{
    if (baseTexture_)
        baseTexture_->Touch();
    if (GetStep() != 1 || !renderer || !renderer->GetDevice())
        return;
    const D3DXMATRIX world = deviceTransform(D3DTS_WORLD);
    const D3DXMATRIX projection = deviceTransform(D3DTS_PROJECTION);
    const D3DXMATRIX view = deviceTransform(D3DTS_VIEW);
    transposedConstant(0, product(product(world, view), projection));
    vertexConstant(4, 1, 1, 1, 0.5f);
    if (!item.geometry)
        return;

    const float a = factorOf(item);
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
            const D3DCOLORVALUE& ambient = texturedMaterial_.Ambient;
            pixelConstant(0, ambient.r, ambient.g, ambient.b, ambient.a);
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
        setState(D3DRS_TEXTUREFACTOR, packColor(opacity_ * a, diffuse.x, diffuse.y, diffuse.z));
        setStage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_COLORARG1, D3DTA_CURRENT);
        setStage(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }

    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}

Resource* createDXLightingMaterial(int, const std::string&)
{
    return new DXLightingMaterial;
}
} // namespace Graphics
