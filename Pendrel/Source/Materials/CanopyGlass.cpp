// The glass material: its shaders, constants and the two-sided draw.
#include "Pendrel/Include/Materials/CanopyGlass.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "math/Frames.h"
#include "math/Matrix.h"
#include "platform/d3dx/d3dx8math.h"
#include "platform/win32/debug.h"

#include <cmath>
#include <cstring>

namespace Graphics
{
using namespace matcalls;

namespace
{
// Minimum vertex and pixel shader versions. LoadToStep compares them with the device caps, and a
// device below either one leaves shadersUsable_ false.
constexpr DWORD vertexShader11 = 0xFFFE0101;
constexpr DWORD pixelShader11 = 0xFFFF0101;
// Index passed to GetGlossLookup in Render. The first time the returned lookup is not loaded,
// Render gives it exponent 64.
constexpr int glossIndex = 64;

// Vertex layout for the shader, read from stream 0. Registers 0 and 1 take three floats each and
// register 2 takes two. Render checks that the geometry FVF has a position and a normal before
// using it.
const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                             D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_END()};
} // namespace

// Inside the destructor this call resolves to this class's Unload, so the shaders are released
// here.
CanopyGlass::~CanopyGlass()
{
    Unload(0);
}

bool CanopyGlass::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& CanopyGlass::GetClassName() const
{
    static const std::string canopy = "CanopyGlass";
    static const std::string helmet = "HelmetGlass";
    // createHelmetGlass sets helmetFlag, so one class reports one of two names depending on how it
    // was created.
    return (flags_ & helmetFlag) ? helmet : canopy;
}

void CanopyGlass::LoadToStep(int step)
{
    if (loaded_)
        return;
    DXDefMaterial::LoadToStep(step);
    BuildD3DMaterial();
    // Starts out usable and is cleared by each failed check below. While it is false, Render sends
    // every item to renderPlain.
    shadersUsable_ = true;
    device_ = renderer ? renderer->GetDevice() : nullptr;
    if (!device_)
        shadersUsable_ = false;
    else
    {
        const D3DCAPS8& caps = renderer->GetCaps();
        if (caps.VertexShaderVersion < vertexShader11 || caps.PixelShaderVersion < pixelShader11)
            shadersUsable_ = false;
    }
    // Creation is tried even when the caps are too low. The shaders then exist but shadersUsable_
    // stays false, and Unload releases them either way.
    if (renderer)
    {
        HRESULT result = renderer->CreateShader(pixelShaderFile, nullptr, 0, nullptr, false, false, &pixelShader_);
        if (FAILED(result) || pixelShader_ == 0)
        {
            printDXError(renderer, result, "CanopyGlass: failed to create pixel shader");
            pixelShader_ = 0;
            shadersUsable_ = false;
        }
        // The true flag matches the one Unload passes when releasing vertexShader_; the pixel
        // shader uses false in both places.
        result = renderer->CreateShader(vertexShaderFile, nullptr, 0, declaration, true, false, &vertexShader_);
        if (FAILED(result) || vertexShader_ == 0)
        {
            printDXError(renderer, result, "CanopyGlass: failed to create vertex shader");
            vertexShader_ = 0;
            shadersUsable_ = false;
        }
    }
    // Set even when a shader failed, so a failed load is not tried again until Unload clears it.
    loaded_ = true;
}

void CanopyGlass::Unload(int step)
{
    // Only a full unload (step 0 or below) releases anything; higher steps leave everything in
    // place.
    if (step > 0)
        return;
    DXDefMaterial::Unload(0);
    if (renderer)
    {
        if (pixelShader_)
            renderer->ReleaseShader(pixelShader_, false);
        if (vertexShader_)
            renderer->ReleaseShader(vertexShader_, true);
    }
    pixelShader_ = vertexShader_ = 0;
    // These pointers are cleared, not released. Render looks the cube and the gloss lookup up
    // again on its next draw.
    environment_ = nullptr;
    gloss_ = nullptr;
    loaded_ = false;
}

void CanopyGlass::Render(const RenderItem& item)
{
    // Each missing shader, renderer or device falls back to renderPlain instead of drawing
    // nothing.
    if (!shadersUsable_ || !pixelShader_ || !vertexShader_ || !renderer || !renderer->GetDevice())
        return renderPlain(item);
    if (!item.geometry)
        return;
    auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
    const uint32_t format = geometry ? geometry->GetFVF() : 0;
    // Geometry that is not a DXGeometry counts as format 0 and also takes the plain path.
    if ((format & D3DFVF_XYZ) == 0 || (format & D3DFVF_NORMAL) == 0)
        return renderPlain(item);

    if (baseTexture_)
        baseTexture_->Touch();
    // The cube is fetched by name once and kept until Unload clears it.
    if (!environment_ && resourcer)
        environment_ = dynamic_cast<DXCubeTexture*>(resourcer->getResource(resourceTexture, "EnvCube"));
    DXCubeTexture* rs = environment_;
    if (!DEBUG_CHECK(rs))
        return renderPlain(item);
    rs->LoadToStep(1);
    // A cube still at step 0 after LoadToStep(1) is not ready, so the item is drawn plain instead.
    if (rs->GetStep() == 0)
        return renderPlain(item);

    gloss_ = renderer->GetGlossLookup(glossIndex);
    if (gloss_)
    {
        // Step 0 means the lookup has not been built. Its size (128 by 1), format and exponent are
        // set before LoadToStep so the build uses them.
        if (gloss_->GetStep() == 0)
        {
            gloss_->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
            gloss_->SetExponent(64.0f);
            gloss_->LoadToStep(1);
        }
        gloss_->Touch();
    }

    IDirect3DDevice8* device = renderer->GetDevice();
    setState(D3DRS_ALPHABLENDENABLE, 1);
    setState(D3DRS_ZENABLE, 1);
    setState(D3DRS_WRAP0, 0);
    setState(D3DRS_WRAP1, 0);
    setState(D3DRS_WRAP2, 0);
    // Wrap addressing and linear filtering on stages 0 to 3. Mip filtering is linear on stage 0
    // and off on stage 3, where the cube is bound.
    for (DWORD stage = 0; stage < 4; ++stage)
    {
        setStage(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        setStage(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        setStage(stage, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        setStage(stage, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    }
    setStage(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    setStage(3, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    // The same stage-3 setting is also sent straight to the device, outside the setStage call.
    device->SetTextureStageState(3, D3DTSS_MIPFILTER, D3DTEXF_NONE);

    renderer->SetTexture(0, baseTexture_);
    renderer->SetTexture(1, nullptr);
    renderer->SetTexture(2, gloss_);
    renderer->SetTexture(3, rs);
    // Stage 3 takes three texture coordinates to address the cube. It is put back to two after the
    // draws.
    setStage(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    renderer->ApplyTextures();
    renderer->SetVertexShader(vertexShader_);
    renderer->SetPixelShader(pixelShader_);

    // The world matrix is identity when the item has none; otherwise the item's sixteen floats are
    // copied into it directly.
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (item.world)
        std::memcpy(world.m, item.world->data(), sizeof world.m);
    D3DXMATRIX view, projection, product, transposed;
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixMultiply(&product, &world, &view);
    D3DXMatrixMultiply(&product, &product, &projection);
    // world·view·projection is transposed into c0–c3, and the world matrix is transposed into
    // c9–c12. c4 holds (0, 0, 0.5, 1).
    D3DXMatrixTranspose(&transposed, &product);
    device->SetVertexShaderConstant(0, &transposed, 4);
    vertexConstant(4, 0, 0, 0.5f, 1);
    D3DXMatrixTranspose(&transposed, &world);
    device->SetVertexShaderConstant(9, &transposed, 4);

    DXLight* sun = renderer->GetSun();
    // Without a sun the light vector falls back to (0, -0.9, -0.3, 1). c13 receives it
    // unnormalised, and c14 receives the eye position.
    D3DXVECTOR4 light = sun ? sun->GetLightVector() : D3DXVECTOR4(0, -0.9f, -0.3f, 1);
    vertexConstant(13, light.x, light.y, light.z, light.w);
    const Vector3& eye = renderer->GetViewParams().frame[3];
    vertexConstant(14, eye.x, eye.y, eye.z, 1);
    // A sun without a direction would divide by zero: the highlight takes the default direction.
    float length = std::sqrt(light.x * light.x + light.y * light.y + light.z * light.z);
    if (!(length > 0.0f) || !std::isfinite(length))
    {
        light = D3DXVECTOR4(0, -0.9f, -0.3f, 1);
        // The fallback length is sqrt(0.81 + 0.09) ≈ 0.949, so the direction passed below is still
        // unit length.
        length = std::sqrt(0.9f * 0.9f + 0.3f * 0.3f);
    }
    Matrix3x4 basis;
    basis.setIdentity();
    // The basis is built from the unit light direction, and its three rows go to c30–c32 with w 0.
    basisFromDirection(Vector3(light.x / length, light.y / length, light.z / length), basis);
    for (int row = 0; row < 3; ++row)
        vertexConstant(30 + row, basis[row].x, basis[row].y, basis[row].z, 0);

    // c0 holds weights that sum to 1 (0.299 + 0.587 + 0.114), with 0.1 in w. c1 is a flat 0.1 grey
    // with alpha 1. c2 is the sun's specular colour, or white when there is no sun.
    pixelConstant(0, 0.299f, 0.587f, 0.114f, 0.1f);
    pixelConstant(1, 0.1f, 0.1f, 0.1f, 1);
    if (sun)
    {
        D3DLIGHT8 record{};
        sun->GetD3DLight(record);
        pixelConstant(2, record.Specular.r, record.Specular.g, record.Specular.b, record.Specular.a);
    }
    else
        pixelConstant(2, 1, 1, 1, 1);

    // With D3D's default clockwise front faces, culling CW first draws the back faces, and culling
    // CCW then draws the front faces over them. The cull mode is left at CCW afterwards.
    setState(D3DRS_CULLMODE, D3DCULL_CW);
    setState(D3DRS_COLORWRITEENABLE, 0xFFFFFFFF);
    setState(D3DRS_ZWRITEENABLE, 1);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    item.geometry->Draw(item);
    setState(D3DRS_CULLMODE, D3DCULL_CCW);
    item.geometry->Draw(item);

    // Resets the coordinate index of stages 1 to 7 and stage 3's two-coordinate transform for the
    // materials drawn after this one.
    for (DWORD stage = 1; stage < 8; ++stage)
        setStage(stage, D3DTSS_TEXCOORDINDEX, 0);
    setStage(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

Resource* createCanopyGlass(int, const std::string&)
{
    return new CanopyGlass;
}

Resource* createHelmetGlass(int, const std::string&)
{
    auto* glass = new CanopyGlass;
    // The helmet variant differs only by this flag, which GetClassName reads.
    glass->AddFlags(CanopyGlass::helmetFlag);
    return glass;
}
} // namespace Graphics
