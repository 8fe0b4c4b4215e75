// The cable material: flat sun-lit colour with distance fading.
#include "Pendrel/Include/Materials/DXFadeOutMaterial.h"

#include "MaterialCalls.h"
#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
using namespace matcalls;

namespace
{
// Camera-space position from c0-c3, projected by c6-c9; the vertex colour is c10 and its alpha
// clamp(c12.x / distance, c4.y, c4.w).
const char fadeOutProgram[] = "vs.1.0\n"
                              "mov r0.x, v0.x\nmov r0.y, v0.y\nmov r0.z, v0.z\nmov r0.w, c4.w\n"
                              "dp4 r1.x, r0, c0\ndp4 r1.y, r0, c1\ndp4 r1.z, r0, c2\ndp4 r1.w, r0, c3\n"
                              "dp3 r2.w, r1, r1\nrsq r3.w, r2.w\nmul r2.w, r2.w, r3.w\n"
                              "dp4 oPos.x, r1, c6\ndp4 oPos.y, r1, c7\ndp4 oPos.z, r1, c8\ndp4 oPos.w, r1, c9\n"
                              "rcp r2.w, r2.w\nmul r2.x, r2.w, c12.x\nmax r2.x, r2.x, c4.y\nmin r2.x, r2.x, c4.w\n"
                              "mov oD0.w, r2.x\nmov oD0.xyz, c10\n";
} // namespace

// Releases the vertex shader through Unload(0) when the material is destroyed.
DXFadeOutMaterial::~DXFadeOutMaterial()
{
    Unload(0);
}

bool DXFadeOutMaterial::Init(const std::string& name)
{
    SetName(name);
    return true;
}

const std::string& DXFadeOutMaterial::GetClassName() const
{
    static const std::string name = "DXFadeOutMaterial";
    return name;
}

// loading_ blocks re-entry while loading. The D3D material record is built from the stored
// colours, with opacity as diffuse alpha. The shader is compiled from the embedded program with
// one three-float stream register; with no device or a failed compile the error is logged, shader_
// stays 0 and Render uses the fixed pipeline, yet loaded_ is still set.
void DXFadeOutMaterial::LoadToStep(int)
{
    if (loaded_ || loading_)
        return;
    loading_ = true;
    material_.Diffuse = {diffuse_.x, diffuse_.y, diffuse_.z, opacity_};
    material_.Ambient = {ambient_.x, ambient_.y, ambient_.z, 0.0f};
    material_.Specular = {specular_.x, specular_.y, specular_.z, 0.0f};
    material_.Emissive = {emissive_.x, emissive_.y, emissive_.z, 0.0f};
    material_.Power = specularPower_;
    static const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    const HRESULT result = renderer && renderer->GetDevice()
                               ? renderer->CreateShader(shaderName, fadeOutProgram, sizeof fadeOutProgram - 1,
                                                        declaration, true, false, &shader_)
                               : E_FAIL;
    if (FAILED(result))
    {
        printDXError(renderer, result, "DXFadeOutMaterial: failed to create Vertex Shader, resorting to fixed pipeline");
        shader_ = 0;
    }
    loaded_ = true;
    loading_ = false;
}

// Only step 0 or below unloads; the shader is released by name, not by handle.
void DXFadeOutMaterial::Unload(int step)
{
    if (step > 0)
        return;
    if (shader_ && renderer)
        renderer->ReleaseShaderByName(shaderName);
    shader_ = 0;
    loaded_ = false;
}

// Loads the base texture to the same step as the material.
void DXFadeOutMaterial::LoadTo(int step)
{
    DXBrushedMaterial::LoadTo(step);
    if (baseTexture_)
        baseTexture_->LoadTo(step);
}

// Texture slot 0 is read back after the description so baseTexture_ matches what was serialized.
void DXFadeOutMaterial::serialize(Brastel::Common::Serializer& serializer)
{
    serializeDescription(serializer);
    baseTexture_ = CustomMaterial::GetTexture(0);
}

IDirect3DBaseTexture8* DXFadeOutMaterial::GetD3DTexture()
{
    auto* dx = dynamic_cast<DXTexture*>(baseTexture_);
    return dx ? dx->GetD3DTexture() : nullptr;
}

// Each setter unloads first so the next LoadToStep rebuilds material_ and the shader from the new
// values.
void DXFadeOutMaterial::SetAmbient(const Vector3& color)
{
    Unload(0);
    CustomMaterial::SetAmbient(color);
}

void DXFadeOutMaterial::SetDiffuse(const Vector3& color)
{
    Unload(0);
    CustomMaterial::SetDiffuse(color);
}

void DXFadeOutMaterial::SetSpecular(const Vector3& color)
{
    Unload(0);
    CustomMaterial::SetSpecular(color);
}

void DXFadeOutMaterial::SetOpacity(float opacity)
{
    Unload(0);
    CustomMaterial::SetOpacity(opacity);
}

void DXFadeOutMaterial::SetSpecularPower(float power)
{
    Unload(0);
    CustomMaterial::SetSpecularPower(power);
}

void DXFadeOutMaterial::SetTexture(unsigned index, Texture* texture)
{
    Unload(0);
    CustomMaterial::SetTexture(index, texture);
    if (index == 0)
        baseTexture_ = texture;
}

void DXFadeOutMaterial::Render(const RenderItem& item)
{
    if (!loaded_ || !item.geometry || !renderer || !renderer->GetDevice())
        return;
    // Without a sun the cable takes white light.
    D3DCOLORVALUE sun{1, 1, 1, 1};
    if (DXLight* light = renderer->GetSun())
    {
        D3DLIGHT8 record{};
        light->GetD3DLight(record);
        sun = record.Diffuse;
    }
    // Sun diffuse times material diffuse: a sun of (1, 0.5, 0.5) on diffuse (0.8, 0.8, 0.8) gives
    // (0.8, 0.4, 0.4).
    float color[4] = {sun.r * material_.Diffuse.r, sun.g * material_.Diffuse.g, sun.b * material_.Diffuse.b, 1.0f};

    if (shader_)
    {
        const D3DXMATRIX worldView = product(worldOf(item), toD3DX(renderer->GetView()));
        transposedConstant(0, worldView);
        // c4.y = 0 and c4.w = 1 bound the alpha clamp, and c4.w also gives the position its w of
        // 1.
        vertexConstant(4, 0, 0, 0.5f, 1);
        const Vector3& eye = renderer->GetViewParams().frame.translation;
        vertexConstant(5, eye.x, eye.y, eye.z, 0);
        transposedConstant(6, deviceTransform(D3DTS_PROJECTION));
        vertexConstant(10, color, 1);
        float nearDistance = 200.0f;
        float farDistance = 1000.0f;
        // Distances come from arguments 1 and 2 only when there are at least three; otherwise 200
        // and 1000 are used.
        if (item.arguments.size() > 2)
        {
            nearDistance = static_cast<float>(item.arguments.at(1));
            farDistance = static_cast<float>(item.arguments.at(2));
        }
        // c12.x is the near distance, so alpha = clamp(near / distance, 0, 1): with near 200 a
        // cable 400 away gets 0.5 and one 100 away gets 1.
        vertexConstant(12, nearDistance, inverseOf(farDistance - nearDistance), 0, 0);
        renderer->SetVertexShader(shader_);
    }
    else
    {
        // Without the shader there is no distance fading: alpha comes from argument 0, or 0 when
        // there are none, and colour and alpha are both taken from the texture factor.
        color[3] = item.arguments.size() >= 1 ? static_cast<float>(item.arguments.at(0)) : 0.0f;
        setState(D3DRS_TEXTUREFACTOR, packColor(color[3], color[0], color[1], color[2]));
        setStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        setStage(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        setStage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        setStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        setStage(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        setStage(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        setStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        auto* geometry = dynamic_cast<DXGeometry*>(item.geometry);
        renderer->SetVertexShader(geometry ? geometry->GetFVF() : 0);
    }

    // Both paths blend by source alpha with no alpha test, so the computed alpha sets how strongly
    // the cable shows.
    renderer->SetPixelShader(0);
    renderer->ApplyTextures();
    setState(D3DRS_STENCILENABLE, 0);
    setState(D3DRS_ALPHABLENDENABLE, 1);
    setState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    setState(D3DRS_ALPHATESTENABLE, 0);
    setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    item.geometry->Draw(item);
}

Resource* createDXFadeOutMaterial(int, const std::string&)
{
    return new DXFadeOutMaterial;
}
} // namespace Graphics
