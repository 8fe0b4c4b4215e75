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
// Shader version 1.0 tokens, compared below against the device caps.
constexpr DWORD vertexShader10 = 0xFFFE0100;
constexpr DWORD pixelShader10 = 0xFFFF0100;
} // namespace

const std::string& DXLightingMaterial::GetClassName() const
{
    static const std::string name = "lighting  standart";
    return name;
}

// Both handles are zeroed even when there is no renderer to release them.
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
    // A material at step 1 returns at once, and so does one that has failed. failed_ stays set
    // until a full Unload, so a device without shader support is not probed again.
    if (GetStep() == 1 || failed_)
        return;
    DXDefMaterial::LoadToStep(step);
    // Without the fog maps the default load waits for a later touch; shaders come with it.
    if (step <= 0 || !loaded_)
        return;
    flags_ = materialBlended;
    const D3DCAPS8& caps = renderer->GetCaps();
    // A missing device or pixel or vertex shader support below 1.0 marks the material failed and
    // unloaded, so Render never draws it.
    if (!renderer->GetDevice() || caps.PixelShaderVersion < pixelShader10 || caps.VertexShaderVersion < vertexShader10)
    {
        failed_ = true;
        loaded_ = false;
        return;
    }
    // Stream 0 maps a float3 to v0, a float3 to v3 and two float2 values to v7 and v8.
    static const DWORD declaration[] = {D3DVSD_STREAM(0),
                                        D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                        D3DVSD_REG(7, D3DVSDT_FLOAT2),
                                        D3DVSD_REG(8, D3DVSDT_FLOAT2),
                                        D3DVSD_END()};
    // Both shaders are always attempted, so a failure in either is logged before the two are
    // checked together.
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

// A partial unload, at a step above 0, is left to the base class. A full unload releases the
// shaders and clears failed_, so a later load tries again, then unregisters.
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
    // The texture is touched before the checks, so it is kept alive even when nothing is drawn.
    if (baseTexture_)
        baseTexture_->Touch();
    if (GetStep() != 1 || !renderer || !renderer->GetDevice())
        return;
    // Vertex constants c0 to c3 receive the transposed world-view-projection product and c4
    // receives (1, 1, 1, 0.5). This happens before the geometry check, so it runs even with no
    // geometry.
    const D3DXMATRIX world = deviceTransform(D3DTS_WORLD);
    const D3DXMATRIX projection = deviceTransform(D3DTS_PROJECTION);
    const D3DXMATRIX view = deviceTransform(D3DTS_VIEW);
    transposedConstant(0, product(product(world, view), projection));
    vertexConstant(4, 1, 1, 1, 0.5f);
    if (!item.geometry)
        return;

    // Pixel constant c0 receives the textured material's ambient colour only when the alpha-tested
    // state setup returns true.
    const float a = factorOf(item);
    if (SetAlphaTestedStates(a))
    {
        const D3DCOLORVALUE& ambient = texturedMaterial_.Ambient;
        pixelConstant(0, ambient.r, ambient.g, ambient.b, ambient.a);
    }

    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);
    renderer->ApplyTextures();
    item.geometry->Draw(item);
}

// The arguments are ignored: every call makes a new material.
Resource* createDXLightingMaterial(int, const std::string&)
{
    return new DXLightingMaterial;
}
} // namespace Graphics
